// Careless and hostile peers over real loopback connections: lengths announced and never sent,
// messages and queues beyond the held limit, a peer that never stops sending, cut length
// words, closes and half-closes, a failed accept, a full handle table, and many connections
// at once. WinSock's receive and accept calls go through watching wrappers: they count the
// receive calls of each socket, note how deep the stack is in them, and fail accepts on request.
#include <cstdint>
#include <map>

#include "network_loopback.h"

using namespace network_test;

namespace {
struct CALL_WATCH {
  std::map<SOCKET, int> recvCalls;
  int recvCallLimit = 1 << 30;  // per socket
  char* deepest = (char*)UINTPTR_MAX;
  int acceptCalls = 0;
  int acceptFailures = 0;  // accept calls still to fail
} Watch;

decltype(WinApi.ws2.recv) RealRecv;
decltype(WinApi.ws2.accept) RealAccept;
void(WSAAPI* SetSocketError)(int);

// Past its limit of calls a socket's receive answers "would block" without reaching WinSock,
// so that a layer reading the same bytes again and again ends (and its test fails) rather than
// hanging the program.
int WSAAPI WatchedRecv(SOCKET s, char* buffer, int length, int flags) {
  char here;
  if (&here < Watch.deepest) Watch.deepest = &here;
  if (++Watch.recvCalls[s] > Watch.recvCallLimit) {
    SetSocketError(WSAEWOULDBLOCK);
    return SOCKET_ERROR;
  }
  return RealRecv(s, buffer, length, flags);
}

// A failing accept takes no connection, as WinSock's own does when the one it announced has
// gone: WinSock then announces no further connection by itself.
SOCKET WSAAPI WatchedAccept(SOCKET s, sockaddr* address, int* length) {
  Watch.acceptCalls++;
  if (Watch.acceptFailures > 0) {
    Watch.acceptFailures--;
    SetSocketError(WSAECONNRESET);
    return INVALID_SOCKET;
  }
  return RealAccept(s, address, length);
}

class HostilePeers : public LoopbackNetwork {
 protected:
  void SetUp() override {
    LoopbackNetwork::SetUp();
    Watch = CALL_WATCH{};
    RealRecv = savedWs2.recv;
    RealAccept = savedWs2.accept;
    SetSocketError = calls.WSASetLastError;
    WinApi.ws2.recv = WatchedRecv;
    WinApi.ws2.accept = WatchedAccept;
  }

  // The log line of a connection whose received bytes would go beyond the limit.
  static std::string RefusedLine(uint32_t length) {
    return "受信データを保存するリングバッファのリサイズに失敗しました(データサイズ " + std::to_string(length) +
           " byte)\r\n";
  }
};

std::string LengthWord(uint32_t length) { return std::string((const char*)&length, 4); }

// A length announcing far more than follows: the ring holds what arrived, not what was announced.
// (The whole announced length was once reserved at once: 10 bytes held 2 GB.)
TEST_F(HostilePeers, RingGrowsWithTheBytesThatArrive) {
  SOCKET peers2[2];
  NETWORK_HANDLE_RECORD* records[2];
  for (int i = 0; i < 2; i++) {
    HANDLE_VALUE h;
    ASSERT_TRUE(Connect(&peers2[i], &h, &records[i]));
    ASSERT_TRUE(PeerSend(peers2[i], LengthWord(48u << 20) + "sixbyt"));
  }
  ASSERT_TRUE(PumpUntil([&] { return records[0]->receiveRing.held == 6 && records[1]->receiveRing.held == 6; }));
  for (NETWORK_HANDLE_RECORD* r : records) {
    EXPECT_EQ(r->error, 0);
    EXPECT_EQ(r->bytesExpected, (48 << 20) - 6);
    EXPECT_LT(r->receiveRing.size, 256 << 10);
  }
}

// A message longer than the held limit puts the connection into error with the refused
// length's line; the next automatic delete ends it. (Messages that only go beyond it together
// with those not yet taken wait instead: see the flow tests.)
TEST_F(HostilePeers, ReceivedBytesBeyondTheLimitPutTheConnectionInError) {
  NetworkState.heldLimit = 1 << 20;
  auto message = [](uint32_t announced, size_t sent) { return LengthWord(announced) + Pattern(sent, 3); };
  struct ROW {
    const char* name;
    std::string wire;
    uint32_t refusedLength;  // 0: not refused
    int held;
  };
  const ROW rows[] = {
      {"a message of the limit", message(1 << 20, 1 << 20), 0, 1 << 20},
      {"a message one byte beyond", message((1 << 20) + 1, 100), (1 << 20) + 1, 0},
      {"a length of 2^31 - 1000", message(0x7FFFFC18u, 6), 0x7FFFFC18u, 0},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    SOCKET peer;
    HANDLE_VALUE h;
    NETWORK_HANDLE_RECORD* r;
    ASSERT_TRUE(Connect(&peer, &h, &r));
    size_t mark = LogMark();
    PeerSend(peer, row.wire, [&] { return r->error == 1; });
    ASSERT_TRUE(PumpUntil([&] { return r->error == 1 || r->receiveRing.held == row.held; }));
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(r->error, row.refusedLength != 0 ? 1 : 0);
    EXPECT_EQ(r->receiveRing.held, row.held);
    EXPECT_LE(r->receiveRing.size, row.held + row.held / 2 + (128 << 10));
    if (row.refusedLength == 0) {
      EXPECT_EQ(LogSince(mark), "");
      EXPECT_EQ(DeleteHandle(h), 0);
      continue;
    }
    EXPECT_NE(LogSince(mark).find(RefusedLine(row.refusedLength)), std::string::npos) << LogSince(mark);
    EXPECT_EQ(PumpNetworkMessages(1), 0);
    EXPECT_EQ(LookupHandleRecord(h), nullptr);
    EXPECT_TRUE(PeerSeesClose(peer));
  }
}

// What a connection holds of queued bytes not yet sent stays within the held limit too: the
// pump puts a connection whose queue went beyond it into error with its line and ends it.
TEST_F(HostilePeers, QueueBeyondTheLimitPutsTheConnectionInError) {
  NetworkState.heldLimit = 1 << 20;
  SOCKET peer;
  HANDLE_VALUE h;
  NETWORK_HANDLE_RECORD* r;
  ASSERT_TRUE(Connect(&peer, &h, &r));
  std::string data = Pattern(1 << 20, 4);
  QueueBytes(&r->sendRing, data);
  EXPECT_EQ(SendSocket(h), 0);
  EXPECT_TRUE(PeerReceive(peer, data.size() + 4) == Framed(data));

  // The peer reads no more; the owner queues beyond the limit.
  size_t mark = LogMark();
  QueueBytes(&r->sendRing, data + "!");
  EXPECT_EQ(PumpNetworkMessages(1), 0);
  EXPECT_EQ(LogSince(mark), "送信データを保存するリングバッファが上限を超えました(データサイズ 1048577 byte)\r\n");
  EXPECT_EQ(LookupHandleRecord(h), nullptr);
  EXPECT_TRUE(PeerSeesClose(peer));
}

// A peer that sends without pause cannot hold a pump call: each call moves at most its bytes
// (the rest waits for the next call), and every byte still arrives in order. (A pump call
// once went on for as long as the peer sent.)
struct FLOOD {
  SOCKET peer;
  std::string wire;
  volatile LONG stop;
  volatile LONG done;
};

DWORD WINAPI FloodThread(LPVOID parameter) {
  FLOOD* flood = (FLOOD*)parameter;
  for (size_t at = 0; at < flood->wire.size() && !flood->stop;) {
    int sent = WinApi.ws2.send(flood->peer, flood->wire.data() + at, (int)std::min<size_t>(flood->wire.size() - at, 256 << 10), 0);
    if (sent > 0) at += (size_t)sent;
    else Sleep(0);
  }
  flood->done = 1;
  return 0;
}

TEST_F(HostilePeers, OnePumpCallDoesBoundedWork) {
  SOCKET peer;
  HANDLE_VALUE h;
  NETWORK_HANDLE_RECORD* r;
  ASSERT_TRUE(Connect(&peer, &h, &r));
  const int kMessage = 1000, kMessages = 40000;
  const std::string data = Pattern(kMessage, 9);
  FLOOD flood{peer, "", 0, 0};
  for (int i = 0; i < kMessages; i++) flood.wire += Framed(data);
  HANDLE thread = CreateThread(nullptr, 0, FloodThread, &flood, 0, nullptr);
  ASSERT_NE(thread, nullptr);

  long long taken = 0;
  int most = 0, calls = 0;
  bool inOrder = true;
  std::vector<char> out;
  for (DWORD start = GetTickCount(); taken < (long long)kMessage * kMessages && GetTickCount() - start < kWaitLimitMs;) {
    PumpNetworkMessages(0);
    calls++;
    int held = r->receiveRing.held;
    most = std::max(most, held);
    out.resize((size_t)held);
    if (held > 0) ReadRingBuffer(&r->receiveRing, out.data(), held, 0);
    for (int i = 0; i < held && inOrder; i++) inOrder = out[(size_t)i] == data[(size_t)((taken + i) % kMessage)];
    taken += held;
  }
  flood.stop = 1;
  WaitForSingleObject(thread, kWaitLimitMs);
  CloseHandle(thread);
  EXPECT_EQ(taken, (long long)kMessage * kMessages);
  EXPECT_TRUE(inOrder);
  EXPECT_LE(most, NETWORK_PUMP_BYTES + NETWORK_PASS_BYTES) << "bytes taken by one pump call, in " << calls << " calls";
  EXPECT_EQ(r->error, 0);
}

// Peers that close or half-close (send FIN and keep reading), after nothing, a cut length word
// or a cut message, all at once: each connection takes the bytes into its own state and ends
// in its close handling (giving back the part of a cut message), no socket is read again and
// again, a healthy connection is served meanwhile, half-closed peers still get replies, and
// the shut-down ends. (A cut length word
// was once left in the socket and peeked at: under Wine each peek brought another read event
// at once, 4,700 peeks a second; two such peers hung the pump for good.)
TEST_F(HostilePeers, ClosedAndHalfClosedPeersEndInCloseHandling) {
  Watch.recvCallLimit = 20000;
  struct ROW {
    const char* name;
    std::string sent;
    bool halfClose;  // else closed
    int lengthHeld, received;
  };
  const ROW rows[] = {
      {"a cut length word, closed", "\x05", false, 1, 0},
      {"another cut length word, closed", "\x05", false, 1, 0},
      {"three bytes of a length word, closed", std::string("\x05\x00\x00", 3), false, 3, 0},
      {"a cut message, closed", Framed(Pattern(100, 1)).substr(0, 50), false, 0, 0},
      {"a message and a cut length word, half-closed", Framed("last") + "\x05", true, 1, 4},
      {"nothing, half-closed", "", true, 0, 0},
  };
  const int kRows = (int)(sizeof(rows) / sizeof(rows[0]));
  SOCKET peerOf[kRows];
  NETWORK_HANDLE_RECORD* recordOf[kRows];
  for (int i = 0; i < kRows; i++) {
    HANDLE_VALUE h;
    ASSERT_TRUE(Connect(&peerOf[i], &h, &recordOf[i]));
  }
  SOCKET healthy;
  HANDLE_VALUE healthyHandle;
  NETWORK_HANDLE_RECORD* healthyRecord;
  ASSERT_TRUE(Connect(&healthy, &healthyHandle, &healthyRecord));
  for (int i = 0; i < kRows; i++) {
    if (!rows[i].sent.empty()) {
      ASSERT_TRUE(PeerSend(peerOf[i], rows[i].sent));
    }
    if (rows[i].halfClose) WinApi.ws2.shutdown(peerOf[i], SD_SEND);
    else ClosePeer(peerOf[i]);
  }
  ASSERT_TRUE(PeerSend(healthy, Framed("still served")));

  auto allClosed = [&] {
    for (NETWORK_HANDLE_RECORD* r : recordOf)
      if (r->connected) return false;
    return healthyRecord->totalReceived == 12;
  };
  EXPECT_TRUE(PumpUntil(allClosed));
  std::map<SOCKET, int> callsBefore = Watch.recvCalls;
  PumpUntil([] { return false; }, 300);
  for (int i = 0; i < kRows; i++) {
    SCOPED_TRACE(rows[i].name);
    NETWORK_HANDLE_RECORD* r = recordOf[i];
    EXPECT_EQ(r->connected, 0);
    EXPECT_EQ(r->error, 0);
    EXPECT_EQ(r->lengthHeld, rows[i].lengthHeld);
    if (r->lengthHeld > 0) {
      EXPECT_EQ(r->lengthBytes[0], 5);
    }
    EXPECT_EQ(r->bytesExpected, 0) << "an unfinished message is given back";
    EXPECT_EQ(r->totalReceived, rows[i].received);
    EXPECT_EQ(r->receiveRing.held, rows[i].received);
    EXPECT_EQ(Waiting(r->socket), 0u);
    EXPECT_LE(Watch.recvCalls[r->socket], 8) << "the socket was read again and again";
    EXPECT_LE(Watch.recvCalls[r->socket] - callsBefore[r->socket], 1) << "reads went on after the close";
    if (!rows[i].halfClose) continue;
    QueueBytes(&r->sendRing, "reply");
    EXPECT_EQ(SendSocket(r->head.handle), 0);
    EXPECT_EQ(PeerReceive(peerOf[i], 9), Framed("reply"));
  }
  EXPECT_EQ(ShutDownNetwork(), 0);
  for (int i = 0; i < kRows; i++) {
    if (rows[i].halfClose) {
      EXPECT_TRUE(PeerSeesClose(peerOf[i])) << rows[i].name;
    }
  }
}

// An accept that fails leaves the listener accepting: the connection it missed is announced
// again and accepted, and so is the next. (WinSock announces no connection after an accept that
// failed inside it; once, after 1,500 connections opened and dropped, one accept failed and
// the listener answered no more.)
TEST_F(HostilePeers, FailedAcceptLeavesTheListenerAccepting) {
  Watch.acceptFailures = 1;
  size_t mark = LogMark();
  ASSERT_NE(ConnectPeer(), INVALID_SOCKET);
  ASSERT_TRUE(PumpUntil([&] { return Watch.acceptCalls >= 1; }));
  EXPECT_NE(LogSince(mark).find("ネットワークログ。acceptに失敗しました[10054]\r\n"), std::string::npos) << LogSince(mark);
  EXPECT_TRUE(PumpUntil([&] { return ConnectionCount() == 2; })) << "the waiting connection was not accepted";
  SOCKET next;
  HANDLE_VALUE h;
  NETWORK_HANDLE_RECORD* r;
  EXPECT_TRUE(Connect(&next, &h, &r)) << "the next connection was not accepted";
}

// Many connections whose messages all wait at once: the stack of the pump does not grow with
// their number. (Each pass pumped the window again, one level per waiting event: 1,600
// connections took 1.98 MB of the 2 MB stack, 1,700 overflowed it.)
class ManyPeers : public HostilePeers {
 protected:
  ManyPeers() { maxConnections = 64; }

  // How deep below this call the receive calls ran while n connections' messages were read.
  ptrdiff_t DepthWith(int n) {
    std::vector<SOCKET> sockets((size_t)n);
    std::vector<NETWORK_HANDLE_RECORD*> records((size_t)n);
    std::vector<HANDLE_VALUE> handles((size_t)n);
    for (int i = 0; i < n; i++)
      if (!Connect(&sockets[(size_t)i], &handles[(size_t)i], &records[(size_t)i])) return -1;
    const std::string ping = Framed("ping");
    for (SOCKET s : sockets)
      if (WinApi.ws2.send(s, ping.data(), (int)ping.size(), 0) != (int)ping.size()) return -1;
    // Every message waits in its socket, and its read event in the queue, before the pump.
    for (DWORD start = GetTickCount(); GetTickCount() - start < kWaitLimitMs; Sleep(1)) {
      bool all = true;
      for (NETWORK_HANDLE_RECORD* r : records) all = all && Waiting(r->socket) == 8;
      if (all) break;
    }
    Sleep(50);
    char top;
    Watch.deepest = &top;
    bool read = PumpUntil([&] {
      for (NETWORK_HANDLE_RECORD* r : records)
        if (r->totalReceived != 4) return false;
      return true;
    });
    ptrdiff_t depth = &top - Watch.deepest;
    for (size_t i = 0; i < sockets.size(); i++) {
      ClosePeer(sockets[i]);
      DeleteHandle(handles[i]);
    }
    return read ? depth : -1;
  }
};

TEST_F(ManyPeers, StackDoesNotGrowWithTheConnections) {
  ptrdiff_t one = DepthWith(1), many = DepthWith(48);
  ASSERT_GT(one, 0);
  ASSERT_GT(many, 0);
  EXPECT_LT(many - one, 2048) << "one connection " << one << " bytes deep, 48 connections " << many;
}

// With the handle table full, each new connection is accepted and closed again with the
// line, and the listener goes on: once the owner ends a connection, the next one is accepted.
// (A full table once returned before accept(); WinSock then announced no connection again.)
class SmallTable : public HostilePeers {
 protected:
  SmallTable() { maxConnections = 16; }
};

TEST_F(SmallTable, FullTableRefusesEachNewConnectionAndTheListenerGoesOn) {
  std::vector<HANDLE_VALUE> accepted;
  // 26 connections opened and closed, whose handles their owner has not ended.
  for (int i = 0; i < 26; i++) {
    SCOPED_TRACE(i);
    size_t mark = LogMark();
    bool fits = ConnectionCount() < maxConnections;
    HANDLE_VALUE before = NewestConnection();
    SOCKET peer = ConnectPeer();
    ASSERT_NE(peer, INVALID_SOCKET);
    if (fits) {
      ASSERT_TRUE(PumpUntil([&] { return NewestConnection() != before; }));
      accepted.push_back(NewestConnection());
    } else {
      ASSERT_TRUE(PumpUntil([&] { return LogSince(mark).find("accept 用のハンドル作成に失敗しました \r\n") != std::string::npos; }));
      ASSERT_TRUE(PeerSeesClose(peer)) << "the refused connection was left waiting";
    }
    ClosePeer(peer);
  }
  EXPECT_EQ(ConnectionCount(), maxConnections);
  ASSERT_EQ(DeleteHandle(accepted[0]), 0);
  SOCKET next;
  HANDLE_VALUE h;
  NETWORK_HANDLE_RECORD* r;
  EXPECT_TRUE(Connect(&next, &h, &r)) << "the listener answered no more";
}
}  // namespace
