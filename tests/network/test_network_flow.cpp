// Connections that come and go and peers that send faster than their owner takes, over real
// loopback connections: late events of a socket value handed out again, bursts of events for
// sockets nobody holds, a pipelining peer held back rather than dropped, many connections
// holding messages under one receive budget, and a flood of connections waiting to be accepted.
#include <algorithm>
#include <vector>

#include "network_loopback.h"

using namespace network_test;

namespace {
int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// Takes count bytes out of a connection's receive ring.
std::string Take(NETWORK_HANDLE_RECORD* r, int count) {
  std::string out((size_t)count, '\0');
  EXPECT_EQ(ReadRingBuffer(&r->receiveRing, &out[0], count, 0), 0);
  return out;
}

// A thread that writes each socket's bytes (round robin, as fast as the sockets take them) and
// reads what comes back on each, until all is sent and the expected bytes came back, or it is
// told to stop. The test's thread meanwhile pumps and plays the owner.
struct PEER_TRAFFIC {
  struct PEER {
    SOCKET socket;
    std::string out;
    size_t sent = 0;
    size_t expectBack = 0;
    std::string back;
  };
  std::vector<PEER> peers;
  volatile LONG stop = 0;
  volatile LONG done = 0;
};

DWORD WINAPI PeerTrafficThread(LPVOID parameter) {
  PEER_TRAFFIC* t = (PEER_TRAFFIC*)parameter;
  std::vector<char> buffer(1 << 16);
  for (bool busy = true; busy && !t->stop;) {
    busy = false;
    bool moved = false;
    for (PEER_TRAFFIC::PEER& p : t->peers) {
      if (p.sent < p.out.size()) {
        busy = true;
        int n = WinApi.ws2.send(p.socket, p.out.data() + p.sent, (int)std::min<size_t>(p.out.size() - p.sent, 256 << 10), 0);
        if (n > 0) p.sent += (size_t)n, moved = true;
      }
      if (p.back.size() < p.expectBack) {
        busy = true;
        int n = WinApi.ws2.recv(p.socket, buffer.data(), (int)std::min(buffer.size(), p.expectBack - p.back.size()), 0);
        if (n > 0) p.back.append(buffer.data(), (size_t)n), moved = true;
      }
    }
    if (!moved) Sleep(1);
  }
  t->done = 1;
  return 0;
}

class FlowNetwork : public LoopbackNetwork {
 protected:
  FlowNetwork() { maxConnections = 64; }

  void StartTraffic() {
    thread = CreateThread(nullptr, 0, PeerTrafficThread, &traffic, 0, nullptr);
    ASSERT_NE(thread, nullptr);
  }
  void TearDown() override {
    if (thread != nullptr) {
      traffic.stop = 1;
      WaitForSingleObject(thread, kWaitLimitMs);
      CloseHandle(thread);
    }
    LoopbackNetwork::TearDown();
  }

  PEER_TRAFFIC traffic;
  HANDLE thread = nullptr;
};

// A connection closed while events of its socket still wait in the window's queue, and a new
// connection accepted at once into the same socket value: the old events reach the dispatcher
// after the new connection exists. They are dropped; the new connection stays open, its
// messages arrive and its replies leave. (The old FD_CLOSE once closed the new connection, and
// its owner dropped a live peer.)
TEST_F(FlowNetwork, LateEventsOfAReusedSocketLeaveTheNewConnectionOpen) {
  SOCKET oldPeer;
  HANDLE_VALUE oldHandle;
  NETWORK_HANDLE_RECORD* oldRecord;
  ASSERT_TRUE(Connect(&oldPeer, &oldHandle, &oldRecord));
  SOCKET reused = oldRecord->socket;
  // Events of the old connection wait in the queue: those WinSock posts for its last message and
  // its close, and the same posted here, so that they are there whatever WinSock's timing.
  ASSERT_TRUE(PeerSend(oldPeer, Framed("old")));
  ClosePeer(oldPeer);
  Sleep(50);
  for (LPARAM event : {FD_READ, FD_CLOSE, FD_READ, FD_CLOSE})
    ASSERT_TRUE(PostMessageA(window, NETWORK_SOCKET_MESSAGE, (WPARAM)reused, WSAMAKESELECTREPLY(event, 0)));
  ASSERT_EQ(DeleteHandle(oldHandle), 0);

  SOCKET peer = ConnectPeer();
  ASSERT_NE(peer, INVALID_SOCKET);
  ASSERT_EQ(AcceptNetWork(), 1);
  HANDLE_VALUE h = NewestConnection();
  NETWORK_HANDLE_RECORD* r = RecordOf(h);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->socket, reused) << "WinSock handed out another socket value; nothing is late";

  size_t mark = LogMark();
  ASSERT_TRUE(PeerSend(peer, Framed("new one")));
  EXPECT_TRUE(PumpUntil([&] { return r->totalReceived == 7; }));
  PumpUntil([] { return false; }, 200);
  EXPECT_EQ(r->connected, 1) << "a late close event closed the new connection";
  EXPECT_EQ(r->error, 0);
  EXPECT_EQ(PumpNetworkMessages(1), 0);
  ASSERT_EQ(LookupHandleRecord(h), (HANDLE_HEAD*)r);
  EXPECT_EQ(TakeBytes(&r->receiveRing), "new one");
  QueueBytes(&r->sendRing, "reply");
  EXPECT_EQ(SendSocket(h), 0);
  EXPECT_EQ(PeerReceive(peer, 9), Framed("reply"));
  EXPECT_LE(CountOf(LogSince(mark), "通信エラー No.1"), 1) << LogSince(mark);
}

// Events of sockets no connection holds are dropped with one line per burst: a peer opening
// and closing connections cannot fill the log. A burst ends once such events stop for a while.
// (Each wrote its line: 11,000 to 16,000 lines in 30 s of such a flood.)
TEST_F(FlowNetwork, UnknownSocketEventsLogOneLinePerBurst) {
  // Connections closed with their events still queued, and events posted for other values.
  std::vector<HANDLE_VALUE> closed;
  for (int i = 0; i < 8; i++) {
    SOCKET peer;
    HANDLE_VALUE h;
    NETWORK_HANDLE_RECORD* r;
    ASSERT_TRUE(Connect(&peer, &h, &r));
    ASSERT_TRUE(PeerSend(peer, Framed("bye")));
    ClosePeer(peer);
    closed.push_back(h);
  }
  Sleep(50);
  for (HANDLE_VALUE h : closed) ASSERT_EQ(DeleteHandle(h), 0);
  for (int burst = 0; burst < 2; burst++) {
    SCOPED_TRACE(burst);
    size_t mark = LogMark();
    for (int i = 0; i < 300; i++)
      ASSERT_TRUE(PostMessageA(window, NETWORK_SOCKET_MESSAGE, (WPARAM)(0x7F01 + 2 * i), WSAMAKESELECTREPLY(FD_CLOSE, 0)));
    for (int i = 0; i < 10; i++) PumpNetworkMessages(1);
    EXPECT_EQ(CountOf(LogSince(mark), "通信エラー No.1"), 1) << LogSince(mark).substr(0, 200);
    // The next burst, after a quiet second.
    NetworkState.unknownEventTick -= NETWORK_UNKNOWN_BURST_MILLISECONDS;
  }
}

// A peer that sends messages back to back while reading every echo, with an owner that takes
// one message at a time: the connection is slowed, not dropped. Its received bytes stay within
// the held limit, its peer waits in TCP, and every echo arrives. (The connection was put into
// error once its owner fell the limit behind, and every message it held was lost.)
TEST_F(FlowNetwork, PipeliningPeerIsSlowedNotDropped) {
  NetworkState.heldLimit = 1 << 20;
  const int kMessage = 64 << 10, kMessages = 64;
  SOCKET peer;
  HANDLE_VALUE h;
  NETWORK_HANDLE_RECORD* r;
  ASSERT_TRUE(Connect(&peer, &h, &r));
  std::string wire;
  for (int i = 0; i < kMessages; i++) wire += Framed(Pattern(kMessage, i));
  traffic.peers.push_back({peer, wire, 0, wire.size(), ""});
  StartTraffic();

  int taken = 0, mostHeld = 0;
  bool inOrder = true;
  for (DWORD start = GetTickCount(); taken < kMessages && GetTickCount() - start < kWaitLimitMs; Sleep(1)) {
    PumpNetworkMessages(1);
    if (LookupHandleRecord(h) == nullptr) break;
    mostHeld = std::max(mostHeld, r->receiveRing.held);
    // One message per turn, and only once the last echo has left.
    if (r->totalReceived - taken * kMessage < kMessage || r->sendRing.held > 0) continue;
    std::string message = Take(r, kMessage);
    inOrder = inOrder && message == Pattern(kMessage, taken);
    QueueBytes(&r->sendRing, message);
    SendSocket(h);
    taken++;
  }
  ASSERT_NE(LookupHandleRecord(h), nullptr) << "the connection was dropped after " << taken << " messages";
  EXPECT_EQ(r->error, 0);
  EXPECT_EQ(taken, kMessages);
  EXPECT_TRUE(inOrder);
  EXPECT_LE(mostHeld, NetworkState.heldLimit);
  EXPECT_TRUE(PumpUntil([&] { return traffic.done != 0; }));
  EXPECT_TRUE(traffic.peers[0].back == wire) << "echoes: " << traffic.peers[0].back.size() << " of " << wire.size() << " bytes";
}

// Many connections each hold part of a long message under a small receive budget: together
// they hold no more than the budget and the one message let past it to finish (the rest
// waits in TCP), the memory of their rings stays near it, a connection with short messages
// goes on flowing, and once the peers send the rest every message completes as the owner
// takes the finished ones. (Nothing bounded the bytes held across connections: 22 peers with
// 60 MB each exhausted a 32-bit process.)
TEST_F(FlowNetwork, ManyHoldersShareTheReceiveBudget) {
  const int kBudget = 4 << 20, kLength = 1536 << 10, kFirstPart = 1 << 20, kHolders = 12;
  NetworkState.receiveBudget = kBudget;
  NetworkState.heldLimit = 2 << 20;
  std::vector<SOCKET> holderPeers(kHolders);
  std::vector<HANDLE_VALUE> holders(kHolders);
  std::vector<NETWORK_HANDLE_RECORD*> records(kHolders);
  for (int i = 0; i < kHolders; i++) ASSERT_TRUE(Connect(&holderPeers[i], &holders[i], &records[i]));
  SOCKET flowingPeer;
  HANDLE_VALUE flowing;
  NETWORK_HANDLE_RECORD* flowingRecord;
  ASSERT_TRUE(Connect(&flowingPeer, &flowing, &flowingRecord));

  std::vector<std::string> messages;
  for (int i = 0; i < kHolders; i++) {
    messages.push_back(Pattern(kLength, 100 + i));
    traffic.peers.push_back({holderPeers[i], Framed(messages[i]).substr(0, 4 + kFirstPart), 0, 0, ""});
  }
  StartTraffic();
  long long mostHeld = 0, mostRingBytes = 0;
  auto measure = [&] {
    long long held = 0, ringBytes = 0;
    for (NETWORK_HANDLE_RECORD* r : records) {
      held += r->receiveRing.held;
      ringBytes += r->receiveRing.size;
    }
    mostHeld = std::max(mostHeld, held);
    mostRingBytes = std::max(mostRingBytes, ringBytes);
    return held;
  };
  // The holders take in what they may; the rest waits in TCP.
  long long settled = -1;
  for (DWORD start = GetTickCount(), still = start; GetTickCount() - still < 300 && GetTickCount() - start < 10000;) {
    PumpNetworkMessages(1);
    long long held = measure();
    if (held != settled) settled = held, still = GetTickCount();
    Sleep(1);
  }
  // Unfinished messages alone fill the budget: one of them is let past it to finish.
  const int kFinishing = NetworkState.heldLimit;
  EXPECT_LE(mostHeld, kBudget + kFinishing);
  EXPECT_LE(mostRingBytes, kBudget + kFinishing + kHolders * (128 << 10)) << "memory of the holders' rings";
  for (NETWORK_HANDLE_RECORD* r : records) EXPECT_EQ(r->error, 0);

  // Short messages of another connection fit in the room left, and flow.
  std::string shortMessages;
  for (int i = 0; i < 50; i++) shortMessages += Framed(Pattern(1000, i));
  ASSERT_TRUE(PeerSend(flowingPeer, shortMessages));
  EXPECT_TRUE(PumpUntil([&] { return flowingRecord->totalReceived == 50 * 1000; }));
  EXPECT_EQ(TakeBytes(&flowingRecord->receiveRing).size(), 50u * 1000u);

  // The rest of every message: each completes as the owner takes the finished ones.
  traffic.stop = 1;
  WaitForSingleObject(thread, kWaitLimitMs);
  CloseHandle(thread);
  traffic.stop = 0;
  for (int i = 0; i < kHolders; i++) {
    PEER_TRAFFIC::PEER& p = traffic.peers[(size_t)i];
    p.out = Framed(messages[(size_t)i]);
  }
  StartTraffic();
  int completed = 0;
  std::vector<bool> taken(kHolders, false);
  for (DWORD start = GetTickCount(); completed < kHolders && GetTickCount() - start < kWaitLimitMs; Sleep(1)) {
    PumpNetworkMessages(1);
    measure();
    for (int i = 0; i < kHolders; i++) {
      if (taken[(size_t)i] || records[(size_t)i]->totalReceived != kLength) continue;
      EXPECT_TRUE(Take(records[(size_t)i], kLength) == messages[(size_t)i]) << "holder " << i;
      taken[(size_t)i] = true;
      completed++;
    }
  }
  EXPECT_EQ(completed, kHolders);
  EXPECT_LE(mostHeld, kBudget + kFinishing);
  EXPECT_LE(mostRingBytes, kBudget + kFinishing + kHolders * (128 << 10));
  for (NETWORK_HANDLE_RECORD* r : records) EXPECT_EQ(r->error, 0);
}

// A ring that fills grows without copying most of what it holds inside one pump call, whether
// one long message fills it or many messages its owner does not take: the bytes copied from
// old storage to new by any one call stay within the pump's bytes and a step or two, and all
// the copying comes to a small multiple of what arrived. (The ring grew by half at each step,
// so its last step copied two thirds of tens of MB inside one pump call, which then took 58 to
// 490 ms; later a long message grew its ring to the whole announced length at once, which a
// peer could announce and never send.)
TEST_F(FlowNetwork, FillingRingGrowsWithoutCopyingMostOfIt) {
  const int kBytes = 32 << 20;
  struct ROW {
    const char* name;
    int messages;
  };
  for (const ROW& row : {ROW{"one 32 MB message", 1}, ROW{"32 messages of 1 MB", 32}}) {
    SCOPED_TRACE(row.name);
    SOCKET peer;
    HANDLE_VALUE h;
    NETWORK_HANDLE_RECORD* r;
    ASSERT_TRUE(Connect(&peer, &h, &r));
    std::string wire, all;
    for (int i = 0; i < row.messages; i++) {
      std::string message = Pattern((size_t)(kBytes / row.messages), i);
      wire += Framed(message);
      all += message;
    }
    traffic = PEER_TRAFFIC{};
    traffic.peers.push_back({peer, wire, 0, 0, ""});
    StartTraffic();
    uint32_t mostCopied = 0, copied = NetworkState.copiedBytes, start = copied;
    for (DWORD begin = GetTickCount(); r->totalReceived < kBytes && GetTickCount() - begin < kWaitLimitMs;) {
      PumpNetworkMessages(1);
      mostCopied = std::max(mostCopied, NetworkState.copiedBytes - copied);
      copied = NetworkState.copiedBytes;
    }
    ASSERT_EQ(r->totalReceived, kBytes);
    EXPECT_LE(mostCopied, (uint32_t)(NETWORK_PUMP_BYTES + 2 * NETWORK_MOVE_SLICE_BYTES)) << "bytes copied by one pump call";
    EXPECT_LE(copied - start, 3u * kBytes) << "bytes copied in all";
    EXPECT_LE(r->receiveRing.size, 2 * kBytes) << "storage of the ring";
    EXPECT_TRUE(Take(r, kBytes) == all);
    traffic.stop = 1;
    WaitForSingleObject(thread, kWaitLimitMs);
    CloseHandle(thread);
    thread = nullptr;
    DeleteHandle(h);
  }
}

// A flood of connections waiting, their accept events queued behind many other events: once
// the accept event ahead of those has come, pump calls take in more of the waiting
// connections (as far as the accept pacing lets them) while the queued events still wait, so
// none waits behind the queue for an accept event of its own.
// (One connection was accepted per accept event, and the next event queued behind all the
// others: new connections waited up to 5 s for their first echo.)
TEST_F(FlowNetwork, WaitingConnectionsAreTakenInWhileTheQueueIsLong) {
  const int kWaiting = 48;
  SOCKET listener = RecordOf(NetworkState.listenHandle)->socket;
  // The first connection's accept event comes before the queued events, those of the others
  // after them.
  ASSERT_NE(ConnectPeer(), INVALID_SOCKET);
  Sleep(50);
  const int kQueued = 8000;
  for (int i = 0; i < kQueued; i++)
    ASSERT_TRUE(PostMessageA(window, NETWORK_SOCKET_MESSAGE, (WPARAM)listener, WSAMAKESELECTREPLY(FD_OOB, 0)));
  for (int i = 1; i < kWaiting; i++) ASSERT_NE(ConnectPeer(), INVALID_SOCKET);
  Sleep(50);
  // Every pump call dispatches a few events at least: within kQueued calls the queue is empty.
  for (int calls = 0; ConnectionCount() < kWaiting + 1 && calls < kQueued; calls++) PumpNetworkMessages(1);
  EXPECT_EQ(ConnectionCount(), kWaiting + 1);
  // Some of the queued events still wait once every connection is in: counted in the queue
  // itself, not in pump calls, whose number follows the machine's speed. The other events
  // (the new connections' own) go to the dispatcher in their order.
  int left = 0;
  MSG msg;
  while (PeekMessageA(&msg, window, NETWORK_SOCKET_MESSAGE, NETWORK_SOCKET_MESSAGE, PM_REMOVE)) {
    if (msg.wParam == (WPARAM)listener && WSAGETSELECTEVENT(msg.lParam) == FD_OOB) left++;
    else DispatchMessageA(&msg);
  }
  EXPECT_GT(left, 0) << "queued events still waiting when every waiting connection was accepted";
  // Every one of them is served.
  int served = 0;
  for (size_t i = 0; i < peers.size(); i++) {
    if (WinApi.ws2.send(peers[i], Framed("ping").data(), 8, 0) != 8) continue;
  }
  PumpUntil([&] {
    served = 0;
    int cursor = -1;
    while (HANDLE_HEAD* head = NextHandleRecord(HANDLE_TYPE_NETWORK, &cursor))
      if (((NETWORK_HANDLE_RECORD*)head)->totalReceived == 4) served++;
    return served == kWaiting;
  });
  EXPECT_EQ(served, kWaiting);
}
}  // namespace
