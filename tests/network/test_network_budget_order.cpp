// Who goes first when a budget is used up, over real loopback connections: beyond the send
// budget the connections queueing the most are ended (not those with the largest storage), and
// the connection let past the receive budget to finish its message neither keeps that role
// while it makes no progress nor waits for complete messages the owner leaves in place.
#include <cstdlib>

#include "core/memory.h"
#include "network_clients.h"
#include "network_loopback.h"

using namespace network_test;
using namespace network_clients;

namespace {
const int kFloor = 64 << 10;

class BudgetOrder : public LoopbackNetwork {
 protected:
  BudgetOrder() { maxConnections = 32; }

  void TearDown() override {
    for (ROUND_TRIPS& t : longTrips) StopThread(&t.thread, &t.stop);
    StopThread(&trips.thread, &trips.stop);
    StopThread(&senders.thread, &senders.stop);
    LoopbackNetwork::TearDown();
  }

  bool ConnectMany(int n, std::vector<SOCKET>* sockets, std::vector<NETWORK_HANDLE_RECORD*>* records) {
    for (int i = 0; i < n; i++) {
      SOCKET s;
      HANDLE_VALUE h;
      NETWORK_HANDLE_RECORD* r;
      if (!Connect(&s, &h, &r)) return false;
      sockets->push_back(s);
      records->push_back(r);
    }
    return true;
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
// little. Each line names the bytes the ended connection queued, and the draining answer
// arrives whole. (The connection with the largest storage was ended: the draining one, while
// the peers that never read kept their queues.)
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
  ASSERT_LT(d->sendRing.held, 1 << 20);
  ASSERT_GE(d->sendRing.size, 6 << 20);

  // Peers that never read: 2 MB queued each, most of it staying in the ring.
  for (size_t i = 0; i < deaf.size(); i++) {
    QueueBytes(&deaf[i]->sendRing, std::string(2 << 20, 'q'));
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
  EXPECT_LE(NetworkState.sendCounted, NetworkState.sendBudget);

  got += PeerReceive(drainingPeer, answer.size() + 4 - got.size());
  EXPECT_TRUE(got == Framed(answer)) << "the draining answer, " << got.size() << " bytes arrived";
}

}  // namespace
