// Accepting under churn, over real loopback connections with an owner that echoes every
// message and ends closed connections: a client connecting and closing a few hundred times a
// second, run after run, must never leave the listener deaf; a flood of connections opened
// and closed as fast as they can be must leave the established connections served and every
// new connection answered; and a new connection whose fresh-socket marker cannot be posted is
// closed again with its line.
#include "network_clients.h"
#include "network_loopback.h"

using namespace network_test;
using namespace network_clients;

namespace {
class AcceptingNetwork : public LoopbackNetwork {
 protected:
  AcceptingNetwork() { maxConnections = 256; }

  void TearDown() override {
    for (CHURN& c : churn) StopThread(&c.thread, &c.stop);
    for (ROUND_TRIPS& t : trips) StopThread(&t.thread, &t.stop);
    LoopbackNetwork::TearDown();
  }

  // Connections accepted so far (the layer's handles made).
  long long Accepted() const { return owner.ended + ConnectionCount(); }

  ECHO_OWNER owner;
  CHURN churn[2];
  ROUND_TRIPS trips[4];
};

// A client connecting and closing about every 3 ms: in every run every connection is accepted
// and ended, and a last connection after the run is answered. (Under such a client the
// listener stopped hearing of new connections for good after a few hundred to a few thousand
// accepts: an accept batch that ended on "would block" left the accept event unselected.)
TEST_F(AcceptingNetwork, ListenerKeepsAcceptingRunAfterRun) {
  const int kRuns = 20;
  const DWORD kRunMs = 1200;
  int deafRuns = 0;
  for (int run = 0; run < kRuns; run++) {
    SCOPED_TRACE(run);
    churn[0] = CHURN{};
    churn[0].port = port;
    churn[0].pauseMs = 3;
    StartChurn(&churn[0]);
    long long acceptedBefore = Accepted();
    DWORD start = GetTickCount();
    while (GetTickCount() - start < kRunMs) ServeOnce(&owner);
    StopThread(&churn[0].thread, &churn[0].stop);
    long long made = churn[0].made;
    // Every connection made is accepted and ended soon after the run.
    bool all = ServeUntil(&owner, [&] { return Accepted() - acceptedBefore >= made && ConnectionCount() == 1; }, 3000);
    SOCKET last = ConnectLoopback(port);
    ASSERT_NE(last, INVALID_SOCKET);
    peers.push_back(last);
    ROUND_TRIPS one;
    one.socket = last;
    StartRoundTrips(&one);
    bool answered = ServeUntil(&owner, [&] { return one.trips > 0; }, 3000);
    StopThread(&one.thread, &one.stop);
    ClosePeer(last);
    ServeUntil(&owner, [&] { return ConnectionCount() == 1; }, 3000);
    if (!all || !answered) {
      deafRuns++;
      ADD_FAILURE() << "accepted " << Accepted() - acceptedBefore << " of " << made << " connections; the next one "
                    << (answered ? "answered" : "not answered");
      // The test goes on with a listener selected again, so that later runs are counted too.
      WinApi.ws2.WSAAsyncSelect(RecordOf(NetworkState.listenHandle)->socket, window, NETWORK_SOCKET_MESSAGE, FD_ACCEPT);
    }
  }
  EXPECT_EQ(deafRuns, 0);
}

// Two threads connecting and closing as fast as they can: the established connections keep
// being served at a fair share of their rate without the flood, and a new connection gets its
// first echo within a bound. (An accept event took up to 256 connections, and the pump went on
// with the batch before any queued event: the established echoes fell from thousands to a few a
// second.)
TEST_F(AcceptingNetwork, ChurnFloodLeavesEstablishedConnectionsServed) {
  for (ROUND_TRIPS& t : trips) {
    HANDLE_VALUE h;
    NETWORK_HANDLE_RECORD* r;
    ASSERT_TRUE(Connect(&t.socket, &h, &r));
    t.pauseMs = 0;
    StartRoundTrips(&t);
  }
  auto echoes = [&] {
    long long n = 0;
    for (ROUND_TRIPS& t : trips) n += t.trips;
    return n;
  };
  const DWORD kMeasureMs = 2000;
  long long before = echoes();
  ServeUntil(&owner, [] { return false; }, kMeasureMs);
  double quietRate = (echoes() - before) * 1000.0 / kMeasureMs;

  for (CHURN& c : churn) {
    c.port = port;
    StartChurn(&c);
  }
  ServeUntil(&owner, [] { return false; }, 300);
  before = echoes();
  ROUND_TRIPS newcomer;
  newcomer.socket = ConnectLoopback(port);
  ASSERT_NE(newcomer.socket, INVALID_SOCKET);
  peers.push_back(newcomer.socket);
  StartRoundTrips(&newcomer);
  ServeUntil(&owner, [] { return false; }, kMeasureMs);
  double floodRate = (echoes() - before) * 1000.0 / kMeasureMs;
  StopThread(&newcomer.thread, &newcomer.stop);
  long long made = churn[0].made + churn[1].made;
  for (CHURN& c : churn) StopThread(&c.thread, &c.stop);

  EXPECT_GT(quietRate, 0);
  EXPECT_GE(floodRate, quietRate / 5) << "echoes a second of the established connections, " << made << " connections churned";
  EXPECT_GT(newcomer.trips, 0) << "a connection made during the flood was not answered";
  EXPECT_LT(newcomer.first, 3.0) << "first echo of a connection made during the flood, in s";
}

// Connections waiting on the listener are taken in at the pace of serving: no pump call takes
// in more than its share, and a message of an established connection that waits in the queue
// is read by the first pump call, before the flood is taken in. (An accept event took in up to
// 256 connections, going on with the batch at the start of every pump call before any queued
// event.)
TEST_F(AcceptingNetwork, AcceptsArePacedAgainstServing) {
  SOCKET established;
  HANDLE_VALUE h;
  NETWORK_HANDLE_RECORD* r;
  ASSERT_TRUE(Connect(&established, &h, &r));
  const int kWaiting = 60;  // within the listener's backlog
  for (int i = 0; i < kWaiting; i++) {
    SOCKET s = ConnectPeer();
    ASSERT_NE(s, INVALID_SOCKET);
    ClosePeer(s);
    if (i == 0) {
      // The accept event comes first, then the established connection's message.
      Sleep(20);
      ASSERT_TRUE(PeerSend(established, Framed("served first"), [] { return false; }));
    }
  }
  Sleep(100);
  int most = 0, calls = 0, readAt = -1;
  for (int before = ConnectionCount(); ConnectionCount() < kWaiting + 2 && calls < 200; calls++, before = ConnectionCount()) {
    PumpNetworkMessages(0);
    most = std::max(most, ConnectionCount() - before);
    if (readAt < 0 && r->totalReceived == 12) readAt = calls;
  }
  EXPECT_EQ(ConnectionCount(), kWaiting + 2) << "connections taken in after " << calls << " pump calls";
  EXPECT_LE(most, NETWORK_ACCEPTS_PER_PUMP + 1) << "connections one pump call took in";
  EXPECT_EQ(readAt, 0) << "pump call that read the established connection's message";
}

// When the marker of a new connection cannot be posted to the network window, the connection
// is closed again with one line rather than kept without the guard against earlier events of
// its socket value. (It was kept, and nothing said so.)
TEST_F(AcceptingNetwork, ConnectionWhoseMarkerCannotBePostedIsClosed) {
  SOCKET peer = ConnectPeer();
  ASSERT_NE(peer, INVALID_SOCKET);
  Sleep(50);
  // A window that has gone takes no posted message.
  HWND gone = CreateNetworkWindow();
  DestroyWindow(gone);
  NetworkState.window = gone;
  int before = ConnectionCount();
  size_t mark = LogMark();
  EXPECT_EQ(AcceptNetWork(), -1);
  NetworkState.window = window;
  EXPECT_EQ(ConnectionCount(), before);
  std::string log = LogSince(mark);
  EXPECT_EQ(log, "新しい接続の目印を送れなかったため、接続を閉じました\r\n");
  EXPECT_TRUE(PeerSeesClose(peer));
  // The listener goes on.
  SOCKET next;
  HANDLE_VALUE h;
  NETWORK_HANDLE_RECORD* r;
  EXPECT_TRUE(Connect(&next, &h, &r));
}
}  // namespace
