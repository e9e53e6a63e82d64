// Peers that try to stop the others through the receive budget, over real loopback
// connections with an owner that echoes every message: length words announcing long messages
// and nothing more, long messages sent in part and stalled, peers that send without end and
// never read their echoes, visitors that leave while the budget is used up, and peers that
// close in the middle of a message, and long downloads to peers that read as fast as they can.
// Meanwhile another connection makes round trips of 100-byte messages, whose requests must be
// read within a pump call per connection, and the memory the layer holds is measured against
// what arrived.
#include "core/memory.h"
#include "network_clients.h"
#include "network_loopback.h"

using namespace network_test;
using namespace network_clients;

namespace {
const int kFloor = 64 << 10;
const int kTrips = 3;
const DWORD kTripsMs = 1500;

class OverloadNetwork : public LoopbackNetwork {
 protected:
  OverloadNetwork() { maxConnections = 300; }

  void TearDown() override {
    StopThread(&trips.thread, &trips.stop);
    StopThread(&senders.thread, &senders.stop);
    StopReaders(&readers);
    LoopbackNetwork::TearDown();
  }


  void ServeFor(DWORD ms) {
    ServeUntil(&owner, [] { return false; }, ms);
  }

  // Serves until the bytes the records hold stop changing for a while with no ring moving (or
  // the limit is up).
  void ServeUntilSettled(const std::vector<NETWORK_HANDLE_RECORD*>& records, DWORD limitMs = 60000) {
    long long last = -1;
    for (DWORD start = GetTickCount(), still = start; GetTickCount() - still < 400 && GetTickCount() - start < limitMs;) {
      ServeOnce(&owner);
      long long held = 0;
      for (NETWORK_HANDLE_RECORD* r : records) held += r->receiveRing.held + r->totalReceived;
      // A ring growing into new storage holds both until its move ends, and reads wait on the
      // move meanwhile: on a slow machine the bytes can stand still for a while mid-move.
      if (held != last || NetworkState.ringMoves > 0) last = held, still = GetTickCount();
    }
  }

  // Round trips of 100-byte messages on a connection of their own while the owner serves: for
  // kTripsMs, and on until kTrips have come back, since a loaded machine can take long over
  // them (a connection kept waiting for good makes none), kWaitLimitMs at most. Each request
  // is counted in readCalls by the pump calls that left it unread once its bytes were in the
  // layer's socket (0: read in the turn it came); one still unread at the end counts too.
  void RoundTripsFor() {
    SOCKET s;
    HANDLE_VALUE h;
    NETWORK_HANDLE_RECORD* r;
    trips = ROUND_TRIPS{};
    readCalls.clear();
    ASSERT_TRUE(Connect(&s, &h, &r));
    trips.socket = s;
    trips.pauseMs = 50;
    StartRoundTrips(&trips);
    long long waitingSince = -1;  // the owner's pump count when the request was seen waiting
    int read = r->totalReceived;
    auto count = [&] {
      if (r->totalReceived != read) {
        readCalls.push_back(waitingSince < 0 ? 0 : owner.pumps - waitingSince);
        read = r->totalReceived;
        waitingSince = -1;
      }
      if (waitingSince < 0 && Waiting(r->socket) > 0) waitingSince = owner.pumps;
    };
    ServeUntil(&owner, [&] { count(); return false; }, kTripsMs);
    ServeUntil(&owner, [&] { count(); return trips.trips >= kTrips; }, kWaitLimitMs);
    StopThread(&trips.thread, &trips.stop);
    if (waitingSince >= 0) readCalls.push_back(owner.pumps - waitingSince);
  }

  // The layer's handles: the connections and the listener.
  static int Connections() {
    int n = 0, cursor = -1;
    while (NextHandleRecord(HANDLE_TYPE_NETWORK, &cursor) != nullptr) n++;
    return n;
  }

  // The round trips with the peers there came back, and the middle request was read within a
  // pump call per connection once it had arrived. Before a request's event stand at most a read
  // and a write event of each other connection and the layer's wake-ups: a layer that serves
  // some of its queue every call, whatever its passes took, reads most requests in the next
  // call, and one that lets the passes take whole calls leaves them unread as long as the
  // passes go on. Counted in pump calls, the bound does not move with the machine's load, and a
  // lone request held up (a machine busy for a second) does not move the middle one.
  void ExpectRoundTripsFlowed() {
    EXPECT_FALSE(trips.wrongEcho);
    EXPECT_GE(trips.trips, kTrips) << "round trips of the other connection in " << kTripsMs << " ms and up to "
                                   << kWaitLimitMs << " ms more; longest " << trips.longest
                                   << " s, longest pump call " << owner.longestPump << " s";
    std::vector<long long> calls = readCalls;
    std::sort(calls.begin(), calls.end());
    long long middle = calls.empty() ? -1 : calls[calls.size() / 2];
    EXPECT_LE(middle, Connections()) << "pump calls the middle of " << calls.size() << " requests waited to be read (the "
                                     << "longest " << (calls.empty() ? -1 : calls.back()) << ") with " << Connections()
                                     << " connections; longest round trip " << trips.longest << " s, longest pump call "
                                     << owner.longestPump << " s";
    EXPECT_FALSE(calls.empty()) << "no request of the other connection arrived";
  }

  ECHO_OWNER owner;
  ROUND_TRIPS trips;
  std::vector<long long> readCalls;
  SENDERS senders;
  READERS readers;
};

// Peers that send a length word announcing a long message and nothing more reserve nothing:
// another connection's round trips go on and memory does not grow with the announced lengths.
// (Each announced length was counted against the receive budget as soon as it came: 4 words
// of 64 MB, 16 bytes in all, stopped every other connection for good.)
TEST_F(OverloadNetwork, LengthWordsAloneHoldNothing) {
  struct ROW {
    int peers;
    uint32_t announced;
  };
  const ROW rows[] = {{4, 64u << 20}, {16, 16u << 20}, {256, 1u << 20}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(testing::Message() << row.peers << " peers announcing " << (row.announced >> 20) << " MB");
    uint32_t memoryBefore = GetAllocTotalSize();
    std::vector<SOCKET> sockets;
    std::vector<NETWORK_HANDLE_RECORD*> records;
    ASSERT_TRUE(ConnectMany(row.peers, &sockets, &records));
    for (SOCKET s : sockets) ASSERT_EQ(WinApi.ws2.send(s, LengthWord(row.announced).data(), 4, 0), 4);
    EXPECT_TRUE(ServeUntil(&owner, [&] {
      for (NETWORK_HANDLE_RECORD* r : records)
        if (r->bytesExpected != (int)row.announced) return false;
      return true;
    }, kWaitLimitMs)) << "the length words were not read";
    RoundTripsFor();
    ExpectRoundTripsFlowed();
    EXPECT_LT((long long)GetAllocTotalSize() - memoryBefore, 4 << 20) << "bytes the layer took for " << row.peers << " length words";
    for (SOCKET s : sockets) ClosePeer(s);
    ServeFor(300);
  }
}

// Peers that send part of a long message and stall hold what arrived, not what they announced,
// and the budget they use up leaves room for the other connection. (The whole announced length
// was counted at once, and the ring grew to all of it after its first megabyte: 4 peers
// sending 16 MB of 64 MB messages held 256 MB and stopped the others.)
TEST_F(OverloadNetwork, StalledLongMessagesHoldWhatArrived) {
  struct ROW {
    const char* name;
    int budget, limit;  // 0: the defaults
    uint32_t announced;
    int sent;
  };
  const ROW rows[] = {
      {"16 MB of 64 MB messages, default settings", 0, 0, 64u << 20, 16 << 20},
      {"12 MB of 16 MB messages, a 32 MB budget", 32 << 20, 16 << 20, 16u << 20, 12 << 20},
  };
  const int kPeers = 4;
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    NetworkState.receiveBudget = row.budget;
    NetworkState.heldLimit = row.limit;
    uint32_t memoryBefore = GetAllocTotalSize();
    std::vector<SOCKET> sockets;
    std::vector<NETWORK_HANDLE_RECORD*> records;
    ASSERT_TRUE(ConnectMany(kPeers, &sockets, &records));
    senders = SENDERS{};
    senders.sockets = sockets;
    senders.opening = LengthWord(row.announced) + std::string((size_t)row.sent, 's');
    StartSenders(&senders);
    ServeUntilSettled(records);
    long long arrived = 0;
    for (NETWORK_HANDLE_RECORD* r : records) {
      EXPECT_EQ(r->error, 0);
      arrived += r->receiveRing.held;
    }
    // At most twice what arrived (rings grow by half), and no more than the budget with the one
    // message let past it when unfinished messages alone fill it.
    long long budget = row.budget > 0 ? row.budget : NETWORK_DEFAULT_RECEIVE_BUDGET;
    long long longest = std::min<long long>(budget, row.limit > 0 ? row.limit : NETWORK_DEFAULT_HELD_LIMIT);
    long long memory = (long long)GetAllocTotalSize() - memoryBefore;
    EXPECT_LE(memory, std::min(2 * arrived, budget + longest) + (kPeers + 1) * (long long)kFloor + (1 << 20))
        << "bytes the layer took, with " << arrived << " arrived";
    RoundTripsFor();
    ExpectRoundTripsFlowed();
    StopThread(&senders.thread, &senders.stop);
    for (SOCKET s : sockets) ClosePeer(s);
    ServeFor(300);
  }
}

// Peers that send messages back to back and never read their echoes: the owner takes a
// connection's messages only once its last echo has left, so their receive rings fill. They
// hold the budget, the other connection's round trips go on, and the memory of the receive
// rings stays under the budget plus a floor per connection (and one message finishing past
// it). (The first peers to fill the budget held it until they closed: the other connection
// waited for its echo all along.)
TEST_F(OverloadNetwork, PeersThatNeverReadLeaveRoomForOthers) {
  const int kBudget = 32 << 20, kLimit = 8 << 20;
  const std::string message = FramedMessage(std::string(256 << 10, 'n'));
  for (int peers : {4, 50}) {
    SCOPED_TRACE(testing::Message() << peers << " peers");
    NetworkState.receiveBudget = kBudget;
    NetworkState.heldLimit = kLimit;
    std::vector<SOCKET> sockets;
    std::vector<NETWORK_HANDLE_RECORD*> records;
    ASSERT_TRUE(ConnectMany(peers, &sockets, &records));
    senders = SENDERS{};
    senders.sockets = sockets;
    senders.repeated = message;
    StartSenders(&senders);
    ServeUntilSettled(records, 5000);  // the echoes they take in TCP keep it moving
    RoundTripsFor();
    ExpectRoundTripsFlowed();
    // The budget, a floor per connection, and the one message let past the budget to finish
    // when unfinished messages alone fill it.
    long long receiveStorage = RingBytes().receive;
    EXPECT_LE(receiveStorage, kBudget + kLimit + (long long)(peers + 2) * kFloor) << "bytes of the receive rings";
    for (NETWORK_HANDLE_RECORD* r : records) EXPECT_EQ(r->error, 0);
    StopThread(&senders.thread, &senders.stop);
    for (SOCKET s : sockets) ClosePeer(s);
    ServeFor(300);
  }
}

// An owner that queues every byte it receives for sending back, to peers that never read: the
// send rings of all connections stay within the send budget (the connections queueing the
// most wait, and any that go beyond end with one line each), and another connection's round
// trips go on. (Nothing bounded the send rings across connections: 50 such peers held 1.4 GB
// after 40 s, past what a 32-bit process can hold.)
TEST_F(OverloadNetwork, SendQueuesStayWithinTheSendBudget) {
  const int kSendBudget = 16 << 20, kPeers = 8;
  NetworkState.sendBudget = kSendBudget;
  owner.atOnce = true;
  std::vector<SOCKET> sockets;
  std::vector<NETWORK_HANDLE_RECORD*> records;
  ASSERT_TRUE(ConnectMany(kPeers, &sockets, &records));
  std::vector<HANDLE_VALUE> handles;
  for (NETWORK_HANDLE_RECORD* r : records) handles.push_back(r->head.handle);
  senders.sockets = sockets;
  senders.repeated = FramedMessage(std::string(256 << 10, 'q'));
  size_t mark = LogMark();
  StartSenders(&senders);
  long long mostSend = 0;
  for (DWORD start = GetTickCount(); GetTickCount() - start < 4000;) {
    ServeOnce(&owner);
    mostSend = std::max(mostSend, RingBytes().send);
  }
  RoundTripsFor();
  ExpectRoundTripsFlowed();
  mostSend = std::max(mostSend, RingBytes().send);
  EXPECT_LE(mostSend, kSendBudget + (1 << 20)) << "bytes of the send rings";
  std::string log = LogSince(mark);
  int lines = 0, ended = 0;
  const std::string line = "送信待ちデータの合計が上限を超えた";
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) lines++;
  for (HANDLE_VALUE h : handles) {
    NETWORK_HANDLE_RECORD* r = RecordOf(h);
    ended += r == nullptr || r->error ? 1 : 0;
  }
  EXPECT_EQ(lines, ended) << log.substr(0, 400);
}

// An owner streaming long downloads to peers that read as fast as they can: each pump call
// takes up again the sends that stopped at their pass's byte limit, and they alone would use up
// the call's bytes or time. Another connection's requests are still read, a call or so after
// they arrive, and the downloads go on beside them. The round trips start once the downloads
// are under way (their peers have read a download's bytes for each), and the downloads are
// then waited for again: how much they move in the round trips' time is the machine's. (With
// the passes taken up given the whole call, and no window message dispatched once its budget
// was spent, a request went unread for as long as the downloads went on: 31 s.)
TEST_F(OverloadNetwork, DownloadsLeaveRoomForOtherConnections) {
  const int kDownloads = 16;
  std::vector<SOCKET> sockets;
  std::vector<NETWORK_HANDLE_RECORD*> records;
  ASSERT_TRUE(ConnectMany(kDownloads, &sockets, &records));
  for (NETWORK_HANDLE_RECORD* r : records) owner.downloads.push_back(r->head.handle);
  readers.sockets = sockets;
  StartReaders(&readers);
  const LONG64 kRound = (LONG64)kDownloads * owner.downloadBytes;
  ASSERT_TRUE(ServeUntil(&owner, [&] { return readers.received >= kRound; }, kWaitLimitMs))
      << readers.received << " bytes the downloads' peers read before the round trips";
  LONG64 before = readers.received;
  RoundTripsFor();
  ExpectRoundTripsFlowed();
  LONG64 during = readers.received - before;
  EXPECT_TRUE(ServeUntil(&owner, [&] { return readers.received - before >= kRound; }, kWaitLimitMs))
      << readers.received - before << " bytes the downloads' peers read after the round trips began (" << during
      << " while they went on)";
  for (NETWORK_HANDLE_RECORD* r : records) EXPECT_EQ(r->error, 0);
  StopReaders(&readers);
  owner.downloads.clear();
  for (SOCKET s : sockets) ClosePeer(s);
  ServeFor(300);
}

// Visitors that send a request and leave while the budget is used up are noticed as closed:
// the owner ends them and their handles are free again. (Their requests waited unread for room,
// and WinSock tells of a close only after the data before it: every visitor kept its handle.)
TEST_F(OverloadNetwork, VisitorsLeavingDuringAStallAreNoticed) {
  NetworkState.receiveBudget = 8 << 20;
  NetworkState.heldLimit = 2 << 20;
  std::vector<SOCKET> sockets;
  std::vector<NETWORK_HANDLE_RECORD*> records;
  ASSERT_TRUE(ConnectMany(4, &sockets, &records));
  senders.sockets = sockets;
  senders.opening = LengthWord(2u << 20) + std::string((size_t)(1800 << 10), 'h');
  StartSenders(&senders);
  ServeUntilSettled(records);
  int before = ConnectionCount();
  const int kVisitors = 20;
  for (int i = 0; i < kVisitors; i++) {
    SOCKET s = ConnectLoopback(port);
    ASSERT_NE(s, INVALID_SOCKET);
    std::string request = FramedMessage(std::string(100, 'v'));
    ASSERT_EQ(WinApi.ws2.send(s, request.data(), (int)request.size(), 0), (int)request.size());
    WinApi.ws2.shutdown(s, SD_SEND);
    peers.push_back(s);
    ServeFor(20);
  }
  EXPECT_TRUE(ServeUntil(&owner, [&] { return owner.ended >= kVisitors; }, kWaitLimitMs))
      << owner.ended << " of " << kVisitors << " visitors ended";
  EXPECT_EQ(ConnectionCount(), before);
}

// A peer that closes in the middle of a message gives back what that message held: its
// complete messages stay for the owner, the part of the unfinished one goes, and so does the
// storage that held it.
TEST_F(OverloadNetwork, CloseInTheMiddleOfAMessageGivesItsBytesBack) {
  struct ROW {
    const char* name;
    bool halfClose;
  };
  for (const ROW& row : {ROW{"closed", false}, ROW{"half-closed", true}}) {
    SCOPED_TRACE(row.name);
    SOCKET peer;
    HANDLE_VALUE h;
    NETWORK_HANDLE_RECORD* r;
    ASSERT_TRUE(Connect(&peer, &h, &r));
    std::string wire = Framed(Pattern(1000, 1)) + Framed(Pattern(4 << 20, 2)).substr(0, 3 << 20);
    ASSERT_TRUE(PeerSend(peer, wire));
    ASSERT_TRUE(PumpUntil([&] { return r->receiveRing.held >= 1000 + (3 << 20) - 4; }));
    if (row.halfClose) WinApi.ws2.shutdown(peer, SD_SEND);
    else ClosePeer(peer);
    ASSERT_TRUE(PumpUntil([&] { return r->connected == 0; }));
    PumpNetworkMessages(1);
    EXPECT_EQ(r->totalReceived, 1000);
    EXPECT_EQ(r->receiveRing.held, 1000) << "bytes of the unfinished message kept";
    EXPECT_EQ(r->bytesExpected, 0);
    EXPECT_TRUE(TakeBytes(&r->receiveRing) == Pattern(1000, 1));
    EXPECT_EQ(r->error, 0);
    PumpNetworkMessages(1);
    EXPECT_LE(r->receiveRing.size, kFloor) << "storage kept once the bytes went";
    DeleteHandle(h);
  }
}
}  // namespace
