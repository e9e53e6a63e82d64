// Who goes first when a budget is used up, over real loopback connections: storage a ring no
// longer needs is given back before anyone is ended, beyond the send budget the connections
// queueing the most are ended (not those with the largest storage), and the connection let past
// the receive budget to finish its message neither keeps that role while it makes no progress
// (nor loses it for a pause of the owner's own) nor waits for complete messages the owner
// leaves in place.
#include <cstdlib>

#include "core/memory.h"
#include "network_clients.h"
#include "network_loopback.h"

using namespace network_test;
using namespace network_clients;

namespace {
const int kFloor = 64 << 10;

// A peer that sends its opening and then one byte every pauseMs, to look like progress.
struct TRICKLE {
  SOCKET socket = INVALID_SOCKET;
  std::string opening;
  DWORD pauseMs = 200;
  volatile LONG stop = 0;
  HANDLE thread = nullptr;
};

DWORD WINAPI TrickleThread(LPVOID parameter) {
  TRICKLE* t = (TRICKLE*)parameter;
  for (size_t at = 0; at < t->opening.size() && !t->stop;) {
    int n = WinApi.ws2.send(t->socket, t->opening.data() + at, (int)std::min<size_t>(t->opening.size() - at, 1 << 20), 0);
    if (n > 0) at += (size_t)n;
    else if (!WouldBlock()) return 0;
    else Sleep(1);
  }
  while (!t->stop) {
    for (DWORD start = GetTickCount(); GetTickCount() - start < t->pauseMs && !t->stop;) Sleep(1);
    if (!t->stop) WinApi.ws2.send(t->socket, "t", 1, 0);
  }
  return 0;
}

class BudgetOrder : public LoopbackNetwork {
 protected:
  BudgetOrder() { maxConnections = 32; }

  void TearDown() override {
    for (ROUND_TRIPS& t : longTrips) StopThread(&t.thread, &t.stop);
    StopThread(&trips.thread, &trips.stop);
    StopThread(&senders.thread, &senders.stop);
    StopThread(&trickle.thread, &trickle.stop);
    LoopbackNetwork::TearDown();
  }

  // Small socket buffers on both ends of a connection, so that what the system takes in
  // flight stays far below what the tests queue (the loopback's own buffers grow to MBs).
  void SmallBuffers(NETWORK_HANDLE_RECORD* r, SOCKET peer) {
    auto setOption = (int(WSAAPI*)(SOCKET, int, int, const char*, int))(void*)GetProcAddress(WinApi.ws2.module, "setsockopt");
    ASSERT_NE(setOption, nullptr);
    int size = 16 << 10;
    setOption(r->socket, SOL_SOCKET, SO_SNDBUF, (const char*)&size, sizeof(size));
    setOption(peer, SOL_SOCKET, SO_RCVBUF, (const char*)&size, sizeof(size));
  }

  // Bytes queued in the send rings of the connections not in error.
  long long QueuedToSend() {
    long long queued = 0;
    int cursor = -1;
    while (HANDLE_HEAD* head = NextHandleRecord(HANDLE_TYPE_NETWORK, &cursor)) {
      NETWORK_HANDLE_RECORD* r = (NETWORK_HANDLE_RECORD*)head;
      if (r->error == 0) queued += r->sendRing.held;
    }
    return queued;
  }

  // Serves while measuring the receive storage, until the condition holds or the limit is up.
  template <class CONDITION>
  bool ServeMeasuring(CONDITION condition, DWORD limitMs) {
    return ServeUntil(&owner, [&] {
      mostReceive = std::max(mostReceive, RingBytes().receive);
      return condition();
    }, limitMs);
  }

  // Honest peers, one thread each: a long message, then its echo read back whole.
  void StartLongRoundTrips(const std::vector<SOCKET>& sockets, int size) {
    longTrips.resize(sockets.size());
    for (size_t i = 0; i < sockets.size(); i++) {
      longTrips[i].socket = sockets[i];
      longTrips[i].size = size;
      longTrips[i].pauseMs = 600000;  // one trip each
      StartRoundTrips(&longTrips[i]);
    }
  }

  bool LongTripsDone() {
    for (ROUND_TRIPS& t : longTrips)
      if (t.trips < 1) return false;
    return true;
  }

  int LongTripsDoneCount() {
    int done = 0;
    for (ROUND_TRIPS& t : longTrips) done += t.trips >= 1;
    return done;
  }

  // Two connections whose peers send a long message of the given size at full speed, under a
  // receive budget and a held limit of the given size.
  void StartTwoLongMessages(int budget, int size, std::vector<NETWORK_HANDLE_RECORD*>* records) {
    NetworkState.receiveBudget = budget;
    NetworkState.heldLimit = budget;
    std::vector<SOCKET> sockets;
    ASSERT_TRUE(ConnectMany(2, &sockets, records));
    senders.sockets = sockets;
    senders.opening = Framed(Pattern(size, 4));
    StartSenders(&senders);
  }

  // The receive storage of all connections stays under the budget, a floor per connection, and
  // the one message let past the budget (with a margin for its ring's growth).
  void ExpectReceiveBound(long long budget, long long longest, int connections) {
    EXPECT_LE(mostReceive, budget + longest + (long long)(connections + 2) * kFloor + (64 << 10))
        << "most bytes of the receive rings";
  }

  ECHO_OWNER owner;
  ROUND_TRIPS trips;
  std::vector<ROUND_TRIPS> longTrips;
  SENDERS senders;
  TRICKLE trickle;
  long long mostReceive = 0;
};

// The figures of the send-budget log lines written since the mark.
std::vector<long long> EndedQueueFigures(const std::string& log) {
  std::vector<long long> figures;
  const std::string line = "送信待ちデータの合計が上限を超えたため接続を終了しました(データサイズ ";
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
    figures.push_back(atoll(log.c_str() + at + line.size()));
  return figures;
}

// Beyond the send budget, peers that never read are ended before a connection draining a large
// answer it once queued: that one's ring keeps its old storage while not empty, but it queues
// little. Each line names the bytes the ended connection queued, the draining ring gives its
// spare storage back, and the draining answer arrives whole. (The connection with the largest
// storage was ended: the draining one, while the peers that never read kept their queues.)
TEST_F(BudgetOrder, PeersQueueingTheMostAreEndedFirst) {
  NetworkState.sendBudget = 12 << 20;
  SOCKET drainingPeer;
  HANDLE_VALUE draining;
  NETWORK_HANDLE_RECORD* d;
  ASSERT_TRUE(Connect(&drainingPeer, &draining, &d));
  SmallBuffers(d, drainingPeer);
  std::vector<SOCKET> sockets;
  std::vector<NETWORK_HANDLE_RECORD*> deaf;
  ASSERT_TRUE(ConnectMany(4, &sockets, &deaf));
  std::vector<HANDLE_VALUE> deafHandles;
  for (size_t i = 0; i < deaf.size(); i++) {
    SmallBuffers(deaf[i], sockets[i]);
    deafHandles.push_back(deaf[i]->head.handle);
  }

  // A 6 MB answer, read by its peer up to its last MB.
  const std::string answer = Pattern(6 << 20, 3);
  QueueBytes(&d->sendRing, answer);
  SendSocket(draining);
  std::string got = PeerReceive(drainingPeer, 4 + (5 << 20));
  ASSERT_EQ(got.size(), (size_t)(4 + (5 << 20)));
  ASSERT_GT(d->sendRing.held, 512 << 10) << "the draining connection still queues";
  ASSERT_LE(d->sendRing.held, 1 << 20);
  ASSERT_GE(d->sendRing.size, 6 << 20);

  // Peers that never read: 3.5 MB queued each, most of it staying in the ring, so that the bytes
  // queued pass the budget.
  for (size_t i = 0; i < deaf.size(); i++) {
    QueueBytes(&deaf[i]->sendRing, std::string(7 << 19, 'q'));
    SendSocket(deafHandles[i]);
  }
  size_t mark = LogMark();
  PumpNetworkMessages(0);

  EXPECT_EQ(d->error, 0) << "the draining connection was ended";
  int ended = 0;
  for (NETWORK_HANDLE_RECORD* r : deaf) ended += r->error;
  EXPECT_GE(ended, 1);
  std::vector<long long> figures = EndedQueueFigures(LogSince(mark));
  EXPECT_EQ((int)figures.size(), ended);
  for (long long figure : figures) EXPECT_GT(figure, 1 << 20) << "bytes named by a line: what the ended one queued";
  EXPECT_LE(QueuedToSend(), NetworkState.sendBudget);
  EXPECT_LT(d->sendRing.size, 2 << 20) << "storage the draining answer kept";

  got += PeerReceive(drainingPeer, answer.size() + 4 - got.size());
  EXPECT_TRUE(got == Framed(answer)) << "the draining answer, " << got.size() << " bytes arrived";
}

// The storage of a draining answer ends nobody: with a 12 MB send budget, a connection that
// has sent most of an 11 MB answer (its ring keeps the answer's storage) and another whose
// peer reads a 1 MB answer pass the budget in storage but not in bytes queued. The draining
// ring gives its spare storage back, both answers arrive whole, and no line is written. (The
// reading connection, queueing more than the draining one, was ended: its peer got 64 KB of
// its answer.)
TEST_F(BudgetOrder, StorageOfADrainingAnswerEndsNoReader) {
  NetworkState.sendBudget = 12 << 20;
  SOCKET drainingPeer, readerPeer;
  HANDLE_VALUE draining, reader;
  NETWORK_HANDLE_RECORD *d, *n;
  ASSERT_TRUE(Connect(&drainingPeer, &draining, &d));
  ASSERT_TRUE(Connect(&readerPeer, &reader, &n));
  SmallBuffers(d, drainingPeer);
  SmallBuffers(n, readerPeer);

  const std::string large = Pattern(11 << 20, 5), answer = Pattern(1 << 20, 6);
  QueueBytes(&d->sendRing, large);
  ASSERT_GE(d->sendRing.size, 11 << 20);
  SendSocket(draining);
  std::string drained = PeerReceive(drainingPeer, 4 + large.size() - (256 << 10));
  ASSERT_EQ(drained.size(), 4 + large.size() - (256 << 10));
  ASSERT_GT(d->sendRing.held, 0) << "the draining connection still queues";

  QueueBytes(&n->sendRing, answer);
  SendSocket(reader);
  ASSERT_LT(QueuedToSend(), NetworkState.sendBudget);
  size_t mark = LogMark();
  PumpNetworkMessages(0);
  EXPECT_EQ(n->error, 0) << "the reading connection was ended";
  EXPECT_EQ(d->error, 0) << "the draining connection was ended";
  EXPECT_LE(NetworkState.sendCounted, NetworkState.sendBudget) << "storage after the pump";

  std::string got = PeerReceive(readerPeer, answer.size() + 4);
  EXPECT_TRUE(got == Framed(answer)) << "the reader's answer, " << got.size() << " bytes arrived";
  drained += PeerReceive(drainingPeer, large.size() + 4 - drained.size());
  EXPECT_TRUE(drained == Framed(large)) << "the draining answer, " << drained.size() << " bytes arrived";
  EXPECT_TRUE(EndedQueueFigures(LogSince(mark)).empty()) << LogSince(mark);
}

// The same for the receive rings: a ring that held a long message and keeps a few bytes of the
// next one once its owner has taken it (its peer quiet since) gives its spare storage back under
// pressure, and another long message finishes within the budget rather than past it. (The ring
// kept all of its storage while a byte was in it: the other message was let past the budget on
// top of it.)
TEST_F(BudgetOrder, ARingHoldingLittleGivesItsReceiveStorageBack) {
  const int kBudget = 8 << 20, kLimit = 8 << 20, kFirst = 6 << 20, kSecond = 4 << 20;
  NetworkState.receiveBudget = kBudget;
  NetworkState.heldLimit = kLimit;
  SOCKET firstPeer, secondPeer;
  HANDLE_VALUE first, second;
  NETWORK_HANDLE_RECORD *a, *b;
  ASSERT_TRUE(Connect(&firstPeer, &first, &a));
  ASSERT_TRUE(Connect(&secondPeer, &second, &b));
  const std::string next = Framed(Pattern(1000, 8)).substr(0, 100);
  ASSERT_TRUE(PeerSend(firstPeer, Framed(Pattern(kFirst, 7)) + next));
  ASSERT_TRUE(PumpUntil([&] { return a->receiveRing.held == kFirst + 96 && NetworkState.ringMoves == 0; }));
  std::string taken(kFirst, '\0');
  ASSERT_EQ(ReadRingBuffer(&a->receiveRing, &taken[0], kFirst, 0), 0);
  ASSERT_GE(a->receiveRing.size, kFirst) << "the storage the first message took";
  // The first peer stays quiet for a while before the second sends.
  PumpUntil([] { return false; }, 1200);

  senders.sockets = {secondPeer};
  senders.opening = Framed(Pattern(kSecond, 9));
  StartSenders(&senders);
  mostReceive = 0;
  EXPECT_TRUE(PumpUntil([&] {
    mostReceive = std::max(mostReceive, RingBytes().receive);
    return b->totalReceived == kSecond;
  })) << b->totalReceived << " bytes of the second message";
  EXPECT_LE(mostReceive, kBudget + 4LL * kFloor) << "most bytes of the receive rings";
  EXPECT_EQ(a->receiveRing.held, 96) << "the start of the next message";
  EXPECT_TRUE(TakeBytes(&b->receiveRing) == Pattern(kSecond, 9));
}

// A finisher whose peer sends at full speed keeps its role across a pause of the owner's own
// loop (no pump for a second and a half), and both long messages then finish. (Progress was
// measured at the first pump after the pause, before anything was read: the role went to the
// other waiting connection.)
TEST_F(BudgetOrder, AFinisherKeepsItsRoleAcrossAPauseOfTheOwner) {
  const int kLong = 15 << 20;
  std::vector<NETWORK_HANDLE_RECORD*> records;
  StartTwoLongMessages(16 << 20, kLong, &records);
  if (HasFatalFailure()) return;
  // Once the finisher's ring holds room for its whole message, the other has room to be let
  // past the budget in its place.
  NETWORK_HANDLE_RECORD* finisher = nullptr;
  ASSERT_TRUE(PumpUntil([&] {
    finisher = NetworkState.finisher != 0 ? RecordOf(NetworkState.finisher) : nullptr;
    return finisher != nullptr && NetworkState.ringMoves == 0 &&
           finisher->receiveRing.size >= finisher->receiveRing.held + finisher->bytesExpected;
  })) << "no connection was let past the budget";
  ASSERT_GE(finisher->bytesExpected, 1 << 20) << "the finisher's message is still well under way";
  HANDLE_VALUE role = NetworkState.finisher;
  DWORD idleBefore = NetworkState.finisherIdle;
  u_long waiting = Waiting(finisher->socket);
  Sleep(1500);
  PumpNetworkMessages(0);
  EXPECT_EQ(NetworkState.finisher, role) << "the role after the owner's pause; " << idleBefore << " ms idle counted before it, "
                                         << waiting << " bytes waiting in the finisher's socket";
  EXPECT_TRUE(PumpUntil([&] { return records[0]->totalReceived == kLong && records[1]->totalReceived == kLong; }))
      << records[0]->totalReceived << " and " << records[1]->totalReceived << " bytes of the long messages";
  for (NETWORK_HANDLE_RECORD* r : records) EXPECT_TRUE(TakeBytes(&r->receiveRing) == Pattern(kLong, 4));
}

// A finisher whose peer sends at full speed keeps its role while its ring grows into new storage,
// which the layer copies a part per pump call without reading the connection meanwhile, also
// for an owner whose loop pumps four times a second. (The time of the copy counted as the
// peer's idle time: after four pump calls of copying the role went to the other connection.)
TEST_F(BudgetOrder, AFinisherKeepsItsRoleWhileItsRingMoves) {
  const int kLong = 7 << 20;
  std::vector<NETWORK_HANDLE_RECORD*> records;
  StartTwoLongMessages(8 << 20, kLong, &records);
  if (HasFatalFailure()) return;
  // The owner's loop: a pump call, a quarter of a second of other work. Until the first
  // connection let past the budget has its whole message.
  HANDLE_VALUE role = 0;
  NETWORK_HANDLE_RECORD* finisher = nullptr;
  int movingPumps = 0;
  std::string lost;
  for (DWORD start = GetTickCount(); GetTickCount() - start < (DWORD)kWaitLimitMs; Sleep(250)) {
    PumpNetworkMessages(0);
    if (role == 0) role = NetworkState.finisher;
    if (role == 0) continue;
    finisher = RecordOf(role);
    if (finisher == nullptr || finisher->totalReceived == kLong) break;
    if (NetworkState.finisher != role) {
      lost = "the role went from a connection with " + std::to_string(finisher->bytesExpected) + " bytes to come";
      break;
    }
    if (finisher->receiveMove.next != nullptr) movingPumps++;
  }
  ASSERT_NE(finisher, nullptr) << "no connection was let past the budget";
  EXPECT_TRUE(lost.empty()) << lost << " (" << movingPumps << " pump calls ended with its ring moving)";
  EXPECT_EQ(finisher->totalReceived, kLong) << "bytes of its message";
  EXPECT_GE(movingPumps, 4) << "pump calls that ended with the finisher's ring moving";
  EXPECT_TRUE(TakeBytes(&finisher->receiveRing) == Pattern(kLong, 4));
}

// A connection let past the receive budget to finish its message that then stops sending, or
// sends a byte now and then to look like progress, gives the role up: the honest long messages
// beside it finish and are echoed, the stalled peer keeps its connection, and the storage stays
// within the budget and the one message let past it. (It kept the role as long as its message
// was unfinished: every other long message waited for as long as it stayed connected.)
TEST_F(BudgetOrder, AStalledFinisherGivesTheRoleUp) {
  const int kBudget = 8 << 20, kLimit = 8 << 20, kLong = 3 << 20;
  for (bool trickles : {false, true}) {
    SCOPED_TRACE(trickles ? "a byte now and then" : "stops sending");
    NetworkState.receiveBudget = kBudget;
    NetworkState.heldLimit = kLimit;
    mostReceive = 0;
    SOCKET stalledPeer;
    HANDLE_VALUE stalled;
    NETWORK_HANDLE_RECORD* s;
    ASSERT_TRUE(Connect(&stalledPeer, &stalled, &s));
    std::vector<SOCKET> sockets;
    std::vector<NETWORK_HANDLE_RECORD*> records;
    ASSERT_TRUE(ConnectMany(3, &sockets, &records));

    // The stalled peer fills the budget alone, is let past it, and stops short of its end.
    trickle = TRICKLE{};
    trickle.socket = stalledPeer;
    trickle.opening = LengthWord((uint32_t)kLimit) + std::string((size_t)(kLimit - (512 << 10)), 's');
    trickle.pauseMs = trickles ? 200 : 600000;
    trickle.thread = CreateThread(nullptr, 0, TrickleThread, &trickle, 0, nullptr);
    ASSERT_TRUE(ServeMeasuring([&] { return s->bytesExpected > 0 && s->bytesExpected <= 512 << 10; }, kWaitLimitMs))
        << "the stalled peer's bytes were not all read: " << s->bytesExpected << " expected";

    StartLongRoundTrips(sockets, kLong);
    EXPECT_TRUE(ServeMeasuring([&] { return LongTripsDone(); }, kWaitLimitMs))
        << LongTripsDoneCount() << " of " << longTrips.size() << " long messages echoed";
    for (ROUND_TRIPS& t : longTrips) EXPECT_FALSE(t.wrongEcho);
    EXPECT_EQ(s->error, 0);
    EXPECT_NE(s->bytesExpected, 0) << "the stalled message is still under way";
    ExpectReceiveBound(kBudget, kLimit, 5);

    for (ROUND_TRIPS& t : longTrips) StopThread(&t.thread, &t.stop);
    longTrips.clear();
    StopThread(&trickle.thread, &trickle.stop);
    ClosePeer(stalledPeer);
    for (SOCKET p : sockets) ClosePeer(p);
    ServeUntil(&owner, [] { return ConnectionCount() == 1; }, 5000);
  }
}

// Peers picked as finishers one after another, each stopping short of its end: the storage let
// past the budget is one message in all, not one per stalled peer, and another connection's
// small round trips go on.
TEST_F(BudgetOrder, StalledFinishersTakeOneMessagePastTheBudgetInAll) {
  const int kBudget = 8 << 20, kLimit = 8 << 20, kPeers = 3;
  NetworkState.receiveBudget = kBudget;
  NetworkState.heldLimit = kLimit;
  std::vector<SOCKET> sockets;
  std::vector<NETWORK_HANDLE_RECORD*> records;
  ASSERT_TRUE(ConnectMany(kPeers, &sockets, &records));
  senders.sockets = sockets;
  senders.opening = LengthWord((uint32_t)kLimit) + std::string((size_t)(kLimit - (512 << 10)), 'z');
  StartSenders(&senders);
  // Until the first peer let past the budget has stalled and given the role up (a loaded
  // machine can take long over its message), then long enough for each of the others to be
  // given the role and give it up, were they let past the budget too.
  HANDLE_VALUE first = 0;
  EXPECT_TRUE(ServeMeasuring([&] {
    if (first == 0) first = NetworkState.finisher;
    return first != 0 && NetworkState.finisher != first;
  }, kWaitLimitMs)) << "no peer let past the budget gave the role up";
  ServeMeasuring([] { return false; }, 3000 * (kPeers - 1));
  SOCKET tripPeer;
  HANDLE_VALUE tripHandle;
  NETWORK_HANDLE_RECORD* tripRecord;
  ASSERT_TRUE(Connect(&tripPeer, &tripHandle, &tripRecord));
  trips.socket = tripPeer;
  trips.pauseMs = 50;
  StartRoundTrips(&trips);
  // For a while, and on until three have come back: a loaded machine can take long over them.
  ServeMeasuring([] { return false; }, 1500);
  EXPECT_TRUE(ServeMeasuring([&] { return trips.trips >= 3; }, kWaitLimitMs))
      << trips.trips << " round trips of the other connection; longest " << trips.longest << " s";
  StopThread(&trips.thread, &trips.stop);
  EXPECT_FALSE(trips.wrongEcho);
  ExpectReceiveBound(kBudget, kLimit, kPeers + 2);
  for (NETWORK_HANDLE_RECORD* r : records) EXPECT_EQ(r->error, 0);
}

// A complete message the owner leaves in place (it answers only once its last answer has
// left, and that peer never reads) does not keep a long honest message waiting for room from
// being let past the budget to finish. (No connection was let past while any complete byte
// was held: the long message waited for as long as the other peer stayed.)
TEST_F(BudgetOrder, AMessageLeftByTheOwnerHoldsNoLongOneBack) {
  const int kBudget = 8 << 20, kLimit = 8 << 20;
  NetworkState.receiveBudget = kBudget;
  NetworkState.heldLimit = kLimit;
  SOCKET deafPeer;
  HANDLE_VALUE deaf;
  NETWORK_HANDLE_RECORD* c;
  ASSERT_TRUE(Connect(&deafPeer, &deaf, &c));
  SmallBuffers(c, deafPeer);
  // An answer its peer never reads: the owner takes nothing more of this connection.
  QueueBytes(&c->sendRing, std::string(1 << 20, 'a'));
  SendSocket(deaf);
  ASSERT_TRUE(PeerSend(deafPeer, FramedMessage(std::string(6 << 20, 'c'))));
  ASSERT_TRUE(ServeMeasuring([&] { return c->totalReceived == 6 << 20; }, kWaitLimitMs));
  ASSERT_GT(c->sendRing.held, 0);

  SOCKET longPeer;
  HANDLE_VALUE longHandle;
  NETWORK_HANDLE_RECORD* l;
  ASSERT_TRUE(Connect(&longPeer, &longHandle, &l));
  StartLongRoundTrips({longPeer}, 3 << 20);
  EXPECT_TRUE(ServeMeasuring([&] { return LongTripsDone(); }, kWaitLimitMs)) << "the long message was not echoed";
  EXPECT_FALSE(longTrips[0].wrongEcho);
  EXPECT_EQ(c->receiveRing.held, 6 << 20) << "the message left by the owner";
  EXPECT_EQ(c->error, 0);
  ExpectReceiveBound(kBudget, kLimit, 3);
}
// A peer that sends the last bytes of a message one at a time into a ring already as large as
// the message needs costs no copying: the ring does not grow into new storage of the same size
// at every byte. (Each read of a ring more than three quarters full began a move to storage
// no larger, which copied all it held and held it twice meanwhile: a byte now and then from a
// stalled finisher kept its storage doubled, and the room it left for other long messages
// gone.)
TEST_F(BudgetOrder, ATrickleIntoAFullRingCopiesNothing) {
  const int kLimit = 4 << 20, kLeft = 32;
  NetworkState.heldLimit = kLimit;
  SOCKET peer;
  HANDLE_VALUE h;
  NETWORK_HANDLE_RECORD* r;
  ASSERT_TRUE(Connect(&peer, &h, &r));
  ASSERT_TRUE(PeerSend(peer, LengthWord((uint32_t)kLimit) + std::string((size_t)(kLimit - kLeft), 'b')));
  ASSERT_TRUE(PumpUntil([&] { return r->bytesExpected == kLeft && NetworkState.ringMoves == 0; }));
  uint32_t copied = NetworkState.copiedBytes;
  for (int i = 0; i < kLeft - 1; i++) {
    ASSERT_EQ(WinApi.ws2.send(peer, "b", 1, 0), 1);
    ASSERT_TRUE(PumpUntil([&] { return r->bytesExpected == kLeft - 1 - i && NetworkState.ringMoves == 0; }));
  }
  EXPECT_LT(NetworkState.copiedBytes - copied, 1u << 20) << "bytes copied into new storage for " << kLeft - 1 << " bytes";
  EXPECT_LE(r->receiveRing.size, kLimit + (64 << 10));
}
}  // namespace
