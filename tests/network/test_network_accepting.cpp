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

  // Serves until `made` connections more than `before` are accepted and all but the listener
  // ended. A loaded machine can take long over them: the wait goes on while connections are
  // accepted or ended, and ends once none was for kWaitLimitMs (a deaf listener accepts none).
  bool ServeUntilAllTakenIn(long long before, long long made) {
    long long accepted = -1;
    int open = -1;
    for (DWORD still = GetTickCount();;) {
      ServeOnce(&owner);
      if (Accepted() - before >= made && ConnectionCount() == 1) return true;
      if (Accepted() != accepted || ConnectionCount() != open) {
        accepted = Accepted();
        open = ConnectionCount();
        still = GetTickCount();
      } else if (GetTickCount() - still > kWaitLimitMs) {
        return false;
      }
    }
  }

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
    // Every connection made is accepted and ended after the run.
    bool all = ServeUntilAllTakenIn(acceptedBefore, made);
    SOCKET last = ConnectLoopback(port);
    ASSERT_NE(last, INVALID_SOCKET);
    peers.push_back(last);
    ROUND_TRIPS one;
    one.socket = last;
    StartRoundTrips(&one);
    // One accept and one echo: a listener that hears answers well within the bound, however
    // loaded the machine; a deaf one never does.
    bool answered = ServeUntil(&owner, [&] { return one.trips > 0; }, kWaitLimitMs);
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

// Two threads connecting and closing: the established connections keep being served at a fair
// share of their rate without the flood, whether the clients close each socket as soon as its
// connect has started (a flood well beyond what the layer can take in) or wait for each
// connection, and a new connection made during the latter gets its first echo within a bound.
// (An accept event took in up to 256 connections, and the pump went on with the batch before
// any queued event: the established echoes fell to a few in a hundred of their rate.) The
// share asked is a tenth: the churning threads run in this process and take processor time
// themselves, which on a loaded or emulated machine costs the echoes a share of their own
// (a fifth of the quiet rate was kept under 32-bit emulation at a load of 23).
TEST_F(AcceptingNetwork, ChurnFloodLeavesEstablishedConnectionsServed) {
  for (ROUND_TRIPS& t : trips) {
    HANDLE_VALUE h;
    NETWORK_HANDLE_RECORD* r;
    ASSERT_TRUE(Connect(&t.socket, &h, &r));
    t.pauseMs = 0;
    StartRoundTrips(&t);
  }
  auto echoRate = [&](DWORD ms) {
    long long before = 0, after = 0;
    for (ROUND_TRIPS& t : trips) before += t.trips;
    ServeUntil(&owner, [] { return false; }, ms);
    for (ROUND_TRIPS& t : trips) after += t.trips;
    return (after - before) * 1000.0 / ms;
  };
  auto stopChurn = [&] {
    for (CHURN& c : churn) {
      c.stop = 1;
      ServeUntil(&owner, [&] { return WaitForSingleObject(c.thread, 0) == WAIT_OBJECT_0; }, 5000);
      StopThread(&c.thread, &c.stop);
    }
  };
  const DWORD kMeasureMs = 2000;
  double quietRate = echoRate(kMeasureMs);
  EXPECT_GT(quietRate, 0);

  struct ROW {
    const char* name;
    bool noWait;
  };
  for (const ROW& row : {ROW{"connect and close at once", true}, ROW{"connect, wait and close", false}}) {
    SCOPED_TRACE(row.name);
    for (CHURN& c : churn) {
      c = CHURN{};
      c.port = port;
      c.noWait = row.noWait;
      c.pauseMs = row.noWait ? 1 : 0;
      StartChurn(&c);
    }
    ServeUntil(&owner, [] { return false; }, 300);
    ROUND_TRIPS newcomer;
    newcomer.port = port;
    StartRoundTrips(&newcomer);
    double floodRate = echoRate(kMeasureMs);
    long long made = churn[0].made + churn[1].made;
    stopChurn();
    StopThread(&newcomer.thread, &newcomer.stop);
    if (newcomer.socket != INVALID_SOCKET) peers.push_back(newcomer.socket);
    EXPECT_GE(floodRate, quietRate / 10) << "echoes a second of the established connections (" << quietRate
                                        << " without the flood), " << made << " connections churned";
    if (row.noWait) continue;
    EXPECT_GT(newcomer.trips, 0) << "a connection made during the flood was not answered";
    EXPECT_LT(newcomer.first, 3.0) << "first echo of a connection made during the flood, in s";
  }
}

// Connections waiting on the listener are taken in after serving: a message of an established
// connection that waits in the queue is read by the first pump call, and every waiting
// connection is taken in soon after.
TEST_F(AcceptingNetwork, EstablishedConnectionIsServedBeforeTheWaitingOnes) {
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
  int calls = 0, readAt = -1;
  for (DWORD start = GetTickCount(); ConnectionCount() < kWaiting + 2 && GetTickCount() - start < kWaitLimitMs; calls++) {
    PumpNetworkMessages(0);
    if (readAt < 0 && r->totalReceived == 12) readAt = calls;
    Sleep(1);
  }
  EXPECT_EQ(ConnectionCount(), kWaiting + 2) << "connections taken in after " << calls << " pump calls";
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
