// The network layer over scripted WinSock entries: a fake stream for recv (bytes arrive when
// the test says), a fake send with a byte budget per event, and scripted accept and
// WSAAsyncSelect. They reach what loopback sockets do not produce on demand: partial headers,
// short reads at the ring's wrap, one-byte sends, failing calls.
#include <algorithm>
#include <functional>
#include <vector>

#include "core/memory.h"
#include "network_fixture.h"
#include "seeded_random.h"

using namespace network_test;

namespace {
const SOCKET kFakeSocket = 0x7001;  // odd: never the value of a real socket
const SOCKET kFakeAccepted = 0x7003;
const SOCKET kFakeListener = 0x7005;
const int kWouldBlock = 10035;     // WSAEWOULDBLOCK

struct FAKE_WINSOCK {
  std::string incoming;          // bytes that have arrived and are not yet taken
  std::string otherIncoming;     // the same for every socket but kFakeSocket
  std::vector<int> recvLimits;   // per recv call (peeks too): most bytes it may give
  std::vector<std::pair<int, int>> recvCalls;  // (asked, flags)
  std::function<void()> onRecv;  // runs inside each recv
  std::string outgoing;          // bytes sent
  int sendCalls = 0;
  int sendBudget = 1 << 30;      // bytes the socket takes until the next event
  std::function<void()> onSend;
  int lastError = 0;
  std::vector<SOCKET> closed;
  // accept and WSAAsyncSelect
  SOCKET acceptResult = kFakeAccepted;
  int acceptWaiting = 1 << 30;   // connections waiting; after them accept would block
  int acceptLengthSeen = 0;
  sockaddr_in6 peer6{};
  sockaddr_in peer4{};
  int selectResult = 0;
  long selectEvents = 0;
  HWND selectWindow = nullptr;
} Fake;

int WSAAPI FakeRecv(SOCKET s, char* buffer, int length, int flags) {
  Fake.recvCalls.push_back({length, flags});
  if (Fake.onRecv) Fake.onRecv();
  std::string& incoming = s == kFakeSocket ? Fake.incoming : Fake.otherIncoming;
  size_t n = std::min((size_t)length, incoming.size());
  if (!Fake.recvLimits.empty()) {
    n = std::min(n, (size_t)Fake.recvLimits.front());
    Fake.recvLimits.erase(Fake.recvLimits.begin());
  }
  if (n == 0 && length > 0) {
    Fake.lastError = kWouldBlock;
    return SOCKET_ERROR;
  }
  memcpy(buffer, incoming.data(), n);
  if (!(flags & MSG_PEEK)) incoming.erase(0, n);
  return (int)n;
}

int WSAAPI FakeSend(SOCKET, const char* buffer, int length, int) {
  Fake.sendCalls++;
  if (Fake.onSend) Fake.onSend();
  int n = std::min(length, Fake.sendBudget);
  if (n == 0 && length > 0) {
    Fake.lastError = kWouldBlock;
    return SOCKET_ERROR;
  }
  Fake.outgoing.append(buffer, (size_t)n);
  Fake.sendBudget -= n;
  return n;
}

int WSAAPI FakeGetLastError() { return Fake.lastError; }
int WSAAPI FakeCloseSocket(SOCKET s) {
  Fake.closed.push_back(s);
  return 0;
}

SOCKET WSAAPI FakeAccept(SOCKET, sockaddr* address, int* length) {
  Fake.acceptLengthSeen = *length;
  if (Fake.acceptResult == INVALID_SOCKET || Fake.acceptWaiting == 0) {
    Fake.lastError = kWouldBlock;
    return INVALID_SOCKET;
  }
  if (*length == (int)sizeof(sockaddr_in6)) memcpy(address, &Fake.peer6, sizeof(sockaddr_in6));
  else memcpy(address, &Fake.peer4, sizeof(sockaddr_in));
  Fake.acceptWaiting--;
  return Fake.acceptResult;
}

int WSAAPI FakeAsyncSelect(SOCKET, HWND window, u_int, long events) {
  Fake.selectWindow = window;
  Fake.selectEvents = events;
  if (Fake.selectResult == SOCKET_ERROR) Fake.lastError = 10038;  // WSAENOTSOCK
  return Fake.selectResult;
}

class ScriptedNetwork : public NetworkLayerTest {
 protected:
  void SetUp() override {
    NetworkLayerTest::SetUp();
    Fake = FAKE_WINSOCK{};
    WinApi.ws2.recv = FakeRecv;
    WinApi.ws2.send = FakeSend;
    WinApi.ws2.WSAGetLastError = FakeGetLastError;
    WinApi.ws2.closesocket = FakeCloseSocket;
    WinApi.ws2.accept = FakeAccept;
    WinApi.ws2.WSAAsyncSelect = FakeAsyncSelect;
    connection = MakeConnection(kFakeSocket);
    ASSERT_NE(connection, -1);
    r = RecordOf(connection);
  }
  void TearDown() override {
    NetworkLayerTest::TearDown();
    Fake = FAKE_WINSOCK{};
  }

  // One read event as the window delivers it.
  int ReadEvent() { return DispatchSocketEvent(window, NETWORK_SOCKET_MESSAGE, kFakeSocket, FD_READ); }
  int WriteEvent() { return DispatchSocketEvent(window, NETWORK_SOCKET_MESSAGE, kFakeSocket, FD_WRITE); }

  HANDLE_VALUE connection = -1;
  NETWORK_HANDLE_RECORD* r = nullptr;
};

// A length word whose 4 bytes have not all arrived is taken into the connection's own length
// word, byte by byte if need be, so nothing stays in the socket to be announced again; nothing
// is reserved or expected until it is whole. (It was once peeked at and left in the socket:
// under Wine each peek brought another read event at once.)
TEST_F(ScriptedNetwork, CutLengthWordIsTakenIntoTheConnection) {
  std::string message = Framed("0123456789ABCDEF");
  Fake.incoming = message.substr(0, 2);
  EXPECT_EQ(ReadEvent(), 1);
  EXPECT_EQ(r->lengthHeld, 2);
  EXPECT_EQ(r->bytesExpected, 0);
  EXPECT_EQ(r->messageSize, 0);
  EXPECT_EQ(r->receiveRing.data, nullptr);
  EXPECT_TRUE(Fake.incoming.empty()) << "the cut length word must leave the socket";

  // An event with nothing new changes nothing; the third byte alone is kept too.
  EXPECT_EQ(RecvSocket(connection), 0);
  EXPECT_EQ(r->lengthHeld, 2);
  Fake.incoming = message.substr(2, 1);
  EXPECT_EQ(ReadEvent(), 1);
  EXPECT_EQ(r->lengthHeld, 3);
  EXPECT_EQ(r->bytesExpected, 0);

  Fake.incoming += message.substr(3);
  EXPECT_EQ(ReadEvent(), 1);
  EXPECT_EQ(r->lengthHeld, 0);
  EXPECT_EQ(r->totalReceived, 16);
  EXPECT_EQ(TakeBytes(&r->receiveRing), "0123456789ABCDEF");
  for (const auto& call : Fake.recvCalls) EXPECT_EQ(call.second, 0) << "a peek";
}

// A pass moves at most its bytes however much waits; the rest comes with the next events. A
// send pass that stops at its bytes is taken up again by the next pump. (A pass once went on
// for as long as the socket gave or took bytes.)
TEST_F(ScriptedNetwork, APassMovesAtMostItsBytes) {
  std::string data = Pattern(100 << 10, 2), wire;
  for (int i = 0; i < 30; i++) wire += Framed(data);
  Fake.incoming = wire;
  int events = 0;
  for (; events < 100 && r->totalReceived < 30 * (int)data.size(); events++) {
    int before = r->receiveRing.held;
    EXPECT_EQ(ReadEvent(), 1);
    EXPECT_LE(r->receiveRing.held - before, NETWORK_PASS_BYTES);
  }
  EXPECT_GE(events, 30 * (int)data.size() / NETWORK_PASS_BYTES);
  std::string all;
  for (int i = 0; i < 30; i++) all += data;
  EXPECT_TRUE(TakeBytes(&r->receiveRing) == all);

  std::string outbound = Pattern((2 << 20) + 5, 3);
  QueueBytes(&r->sendRing, outbound);
  EXPECT_EQ(SendSocket(connection), 0);
  EXPECT_LE(Fake.outgoing.size(), (size_t)NETWORK_PASS_BYTES);
  EXPECT_EQ(r->sendResume, 1);
  int pumps = 0;
  for (; pumps < 20 && r->sendRing.held > 0; pumps++) {
    size_t before = Fake.outgoing.size();
    EXPECT_EQ(PumpNetworkMessages(0), 0);
    EXPECT_LE(Fake.outgoing.size() - before, (size_t)NETWORK_PASS_BYTES);
  }
  EXPECT_EQ(r->sendResume, 0);
  EXPECT_TRUE(Fake.outgoing == Framed(outbound));
}

// A message whose data arrive in pieces completes over several events; the total grows only
// when it is complete.
TEST_F(ScriptedNetwork, MessageInPiecesCompletesOverSeveralEvents) {
  std::string data = Pattern(100, 1), wire = Framed(data);
  const size_t arrivals[] = {4, 30, 1, 60, 9};
  size_t at = 0;
  for (size_t piece : arrivals) {
    Fake.incoming += wire.substr(at, piece);
    at += piece;
    EXPECT_EQ(RecvSocket(connection), 0);
    bool complete = at == wire.size();
    EXPECT_EQ(r->totalReceived, complete ? 100 : 0) << "after " << at << " bytes";
    EXPECT_EQ(r->bytesExpected, (int)(wire.size() - at)) << "after " << at << " bytes";
    EXPECT_EQ(r->receiveRing.held, (int)at - 4);
  }
  EXPECT_EQ(TakeBytes(&r->receiveRing), data);
}

// A zero-length message is complete at once; the next one is read on the next event.
TEST_F(ScriptedNetwork, EmptyMessageIsCompleteAtOnce) {
  Fake.incoming = Framed("") + Framed("xyz");
  EXPECT_EQ(RecvSocket(connection), 0);
  EXPECT_EQ(RecvSocket(connection), 0);
  EXPECT_EQ(r->totalReceived, 3);
  EXPECT_EQ(TakeBytes(&r->receiveRing), "xyz");
}

// Messages wrap around the end of the receive ring: short messages are copied from the stage
// in two pieces, the data of long ones are read straight into the ring in two reads; with
// short reads on either side of the end, a failed second read and a cut length word. A reserve
// that grows the ring moves what it holds to the start of the new storage and the next message
// follows it directly.
TEST_F(ScriptedNetwork, ReceiveAcrossTheRingsEnd) {
  // A limit of 0 makes the call fail as a socket with nothing more would: the event ends.
  struct ROW {
    const char* name;
    int size;                 // of the message; the ring has room for it and 1000 bytes more
    std::vector<int> limits;  // per recv call
  };
  const int kLong = 200000;
  const ROW rows[] = {
      {"short, whole", 1005, {}},
      {"short, cut before the end", 1005, {600, 0}},
      {"short, exactly to the end, then nothing", 1005, {1004, 0, 0}},
      {"short, one byte at a time near the end", 1005, {1002, 0, 1, 0, 1, 0, 0}},
      {"short, after a cut length word", 1005, {2, 0, 1, 0}},
      {"long, whole", kLong, {}},
      {"long, length word alone, then cut before the end", kLong, {4, 600, 0}},
      {"long, to the end, then the second read fails", kLong, {4, 1000, 0, 0}},
      {"long, one byte at a time near the end", kLong, {4, 998, 0, 1, 0, 1, 0, 0}},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    // An empty ring whose positions stand 1000 bytes before its end.
    FreeRingBuffer(&r->receiveRing);
    ASSERT_EQ(ReserveRingBuffer(&r->receiveRing, row.size), 0);
    int size = r->receiveRing.size;
    r->receiveRing.readPosition = r->receiveRing.writePosition = size - 1000;
    std::string data = Pattern((size_t)row.size, (int)(&row - rows));
    Fake.incoming = Framed(data);
    Fake.recvLimits = row.limits;
    for (int event = 0; event < 2000 && r->bytesExpected + (int)Fake.incoming.size() > 0; event++)
      ASSERT_EQ(RecvSocket(connection), 0);
    EXPECT_EQ(r->bytesExpected, 0);
    EXPECT_EQ(r->totalReceived, row.size);
    r->totalReceived = 0;
    EXPECT_EQ(r->receiveRing.size, size) << "the ring must not have grown";
    EXPECT_TRUE(TakeBytes(&r->receiveRing) == data);
  }

  // Unread bytes across the end, then a message too big for the ring: the ring grows, the
  // held bytes move to the start and the new message follows them.
  std::string held = Pattern(1005, 77), big = Pattern(3000, 78);
  FreeRingBuffer(&r->receiveRing);
  ASSERT_EQ(ReserveRingBuffer(&r->receiveRing, 10), 0);
  r->receiveRing.readPosition = r->receiveRing.writePosition = 10;
  Fake.incoming = Framed(held);
  ASSERT_EQ(RecvSocket(connection), 0);
  ASSERT_GT(r->receiveRing.readPosition + r->receiveRing.held, r->receiveRing.size) << "held bytes do not wrap";
  Fake.incoming = Framed(big);
  ASSERT_EQ(RecvSocket(connection), 0);
  EXPECT_EQ(r->receiveRing.readPosition, 0);
  EXPECT_EQ(r->receiveRing.size, 1005 * 3 / 2 + 3000 + 1000);
  EXPECT_EQ(TakeBytes(&r->receiveRing), held + big);
}

// Lengths that cannot be held are refused before anything is reserved or written, logged with
// the length as sent, and leave the connection in error; later receives and sends fail with
// their messages, and the next automatic delete ends the connection.
TEST_F(ScriptedNetwork, ImpossibleLengthsPutTheConnectionInError) {
  struct ROW {
    uint32_t length;
    int heldBefore;  // bytes already in the ring
    const char* logged;
  };
  const ROW rows[] = {
      {0xFFFFFFFFu, 0, "(データサイズ 4294967295 byte)"},
      {0x80000000u, 0, "(データサイズ 2147483648 byte)"},
      // Fits 32 bits alone, but not with the held bytes and the growth margin.
      {0x7FFFFFFFu, 10, "(データサイズ 2147483647 byte)"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.logged);
    HANDLE_VALUE h = MakeConnection(kFakeSocket + 0x100);
    NETWORK_HANDLE_RECORD* c = RecordOf(h);
    if (row.heldBefore > 0) QueueBytes(&c->receiveRing, Pattern((size_t)row.heldBefore, 3));
    RING_BUFFER before = c->receiveRing;
    Fake.otherIncoming = std::string((const char*)&row.length, 4) + "data";
    size_t mark = LogMark();
    EXPECT_EQ(RecvSocket(h), -1);
    std::string line = std::string("受信データを保存するリングバッファのリサイズに失敗しました") + row.logged + "\r\n";
    std::string log = LogSince(mark);
    EXPECT_TRUE(log.size() >= line.size() && log.compare(log.size() - line.size(), line.size(), line) == 0) << log;
    EXPECT_EQ(c->error, 1);
    EXPECT_EQ(c->bytesExpected, 0);
    EXPECT_EQ(c->receiveRing.size, before.size);
    EXPECT_EQ(c->receiveRing.held, before.held);

    mark = LogMark();
    EXPECT_EQ(RecvSocket(h), -1);
    QueueBytes(&c->sendRing, "reply");
    EXPECT_EQ(SendSocket(h), -1);
    log = LogSince(mark);
    EXPECT_NE(log.find("このネットワークハンドルにはエラーが発生しています in RecvSocket\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("このネットワークハンドルにはエラーが発生しています in SendSocket\r\n"), std::string::npos) << log;
    EXPECT_TRUE(Fake.outgoing.empty());

    EXPECT_EQ(PumpNetworkMessages(1), 0);
    EXPECT_EQ(LookupHandleRecord(h), nullptr);
    Fake.otherIncoming.clear();
  }
}

// Sends resume where they stopped: the length word one byte at a time, then the data one byte
// at a time across the ring's end, with failures of the second piece.
TEST_F(ScriptedNetwork, SendsResumeByteByByteAcrossTheRingsEnd) {
  // Storage of 1010 bytes with the read position 10 bytes in.
  QueueBytes(&r->sendRing, Pattern(10, 4));
  ASSERT_EQ(SendSocket(connection), 0);
  ASSERT_EQ(Fake.outgoing, Framed(Pattern(10, 4)));
  ASSERT_EQ(r->sendRing.size, 1010);

  struct ROW {
    const char* name;
    int budgetPerEvent;
  };
  const ROW rows[] = {{"one byte per event", 1},
                      {"three bytes per event", 3},
                      {"the length word and the bytes to the end, then nothing", 1004},
                      {"exactly the length word", 4},
                      {"all at once", 1 << 30}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    // The ring is empty: every row starts 10 bytes in, 1000 bytes before the end.
    r->sendRing.readPosition = r->sendRing.writePosition = 10;
    std::string data = Pattern(1005, row.budgetPerEvent);
    QueueBytes(&r->sendRing, data);
    Fake.outgoing.clear();
    for (int event = 0; event < 3000 && Fake.outgoing.size() < data.size() + 4; event++) {
      Fake.sendBudget = row.budgetPerEvent;
      ASSERT_EQ(WriteEvent(), 1);
    }
    EXPECT_EQ(Fake.outgoing, Framed(data));
    EXPECT_EQ(r->sendRing.held, 0);
    EXPECT_EQ(r->sendBytesLeft, 0u);
    EXPECT_EQ(r->headerUnsent, 0);
  }
}

// Everything queued goes out as one message with one length; an empty ring sends nothing,
// not even a length. A short message leaves in one call, its length word with it (TCP holds
// a second small send until the first is acknowledged, which the peer may delay).
TEST_F(ScriptedNetwork, QueuedBytesLeaveAsOneMessage) {
  EXPECT_EQ(SendSocket(connection), 0);
  EXPECT_TRUE(Fake.outgoing.empty());
  EXPECT_EQ(Fake.sendCalls, 0);
  QueueBytes(&r->sendRing, "ab");
  QueueBytes(&r->sendRing, "cde");
  EXPECT_EQ(SendSocket(connection), 0);
  EXPECT_EQ(Fake.outgoing, Framed("abcde"));
  EXPECT_EQ(Fake.sendCalls, 1);
  // A length word that could not go at all is written again whole on the next event.
  QueueBytes(&r->sendRing, "fg");
  Fake.sendBudget = 0;
  EXPECT_EQ(SendSocket(connection), 0);
  EXPECT_EQ(r->sendBytesLeft, 0u);
  Fake.sendBudget = 1 << 30;
  EXPECT_EQ(SendSocket(connection), 0);
  EXPECT_EQ(Fake.outgoing, Framed("abcde") + Framed("fg"));
}

// A receive or send of a connection entered again from inside its own socket call fails at
// once; the other direction, and other connections, still run. (With one guard for all
// connections, a read event of another connection that arrived while a receive pumped the
// window was dropped, and WinSock announced that connection's bytes no more.)
TEST_F(ScriptedNetwork, NestedPassesOfOneConnectionAreRefused) {
  int nestedReceive = 0, nestedSend = 0;
  bool first = true;
  Fake.onRecv = [&] {
    if (!first) return;
    first = false;
    nestedReceive = RecvSocket(connection);
  };
  Fake.incoming = Framed("abc");
  EXPECT_EQ(RecvSocket(connection), 0);
  EXPECT_EQ(nestedReceive, -1);
  EXPECT_EQ(r->totalReceived, 3);

  QueueBytes(&r->sendRing, "xyz");
  first = true;
  Fake.onSend = [&] {
    if (!first) return;
    first = false;
    nestedSend = SendSocket(connection);
    Fake.incoming = Framed("q");
    nestedReceive = RecvSocket(connection);
  };
  EXPECT_EQ(SendSocket(connection), 0);
  EXPECT_EQ(nestedSend, -1);
  EXPECT_EQ(nestedReceive, 0);
  EXPECT_EQ(Fake.outgoing, Framed("xyz"));
  EXPECT_EQ(r->totalReceived, 4);

  HANDLE_VALUE other = MakeConnection(kFakeSocket + 0x10);
  Fake.otherIncoming = Framed("other");
  first = true;
  Fake.onRecv = [&] {
    if (!first) return;
    first = false;
    DispatchSocketEvent(window, NETWORK_SOCKET_MESSAGE, kFakeSocket + 0x10, FD_READ);
  };
  Fake.incoming = Framed("own");
  EXPECT_EQ(RecvSocket(connection), 0);
  EXPECT_EQ(RecordOf(other)->totalReceived, 5);
  EXPECT_EQ(TakeBytes(&RecordOf(other)->receiveRing), "other");
  EXPECT_EQ(r->totalReceived, 7);
}

// Sends stopped at their bytes are taken up by the pumps in turn: with more connections than
// one pump serves, each has moved after as many pumps as there are connections (a pump takes
// up at least one), while the first ones still have more to send than those pumps could move.
class ScriptedManyConnections : public ScriptedNetwork {
 protected:
  ScriptedManyConnections() { maxConnections = 16; }
};

TEST_F(ScriptedManyConnections, StoppedSendsAreTakenUpInTurn) {
  const int kConnections = 12;  // more than one pump's bytes serve
  static_assert(kConnections * NETWORK_PASS_BYTES > NETWORK_PUMP_BYTES, "");
  HANDLE_VALUE handles[kConnections];
  handles[0] = connection;
  for (int i = 1; i < kConnections; i++) handles[i] = MakeConnection(kFakeSocket + 0x20 * i);
  int queued[kConnections];
  for (int i = 0; i < kConnections; i++) {
    NETWORK_HANDLE_RECORD* c = RecordOf(handles[i]);
    QueueBytes(&c->sendRing, std::string((size_t)(kConnections + 2) * NETWORK_PASS_BYTES, (char)('a' + i)));
    EXPECT_EQ(SendSocket(handles[i]), 0);
    EXPECT_EQ(c->sendResume, 1);
    queued[i] = c->sendRing.held;
  }
  Fake.outgoing.reserve((size_t)kConnections * kConnections * NETWORK_PASS_BYTES);
  for (int pump = 0; pump < kConnections; pump++) EXPECT_EQ(PumpNetworkMessages(0), 0);
  for (int i = 0; i < kConnections; i++)
    EXPECT_LT(RecordOf(handles[i])->sendRing.held, queued[i]) << "connection " << i << " was not taken up";
}

// A pump entered from a window procedure that a pump dispatched returns at once, so events
// never nest, whoever pumps: the other connection's event waits for the outer pump's loop.
TEST_F(ScriptedNetwork, APumpInsideAPumpReturnsAtOnce) {
  HANDLE_VALUE other = MakeConnection(kFakeSocket + 0x10);
  Fake.incoming = Framed("own");
  Fake.otherIncoming = Framed("other");
  int otherReceivedInside = -1;
  Fake.onRecv = [&] {
    if (otherReceivedInside != -1) return;
    otherReceivedInside = 0;
    EXPECT_EQ(PumpNetworkMessages(0), 0);
    otherReceivedInside = RecordOf(other)->totalReceived;
  };
  PostMessageA(window, NETWORK_SOCKET_MESSAGE, kFakeSocket, FD_READ);
  PostMessageA(window, NETWORK_SOCKET_MESSAGE, kFakeSocket + 0x10, FD_READ);
  EXPECT_EQ(PumpNetworkMessages(0), 0);
  EXPECT_EQ(otherReceivedInside, 0) << "the nested pump dispatched an event";
  EXPECT_EQ(r->totalReceived, 3);
  EXPECT_EQ(RecordOf(other)->totalReceived, 5);
}

// Handles that fail the handle test, busy handles and an unset layer give -1 without a line;
// invalid and unframed connections as the layer says.
TEST_F(ScriptedNetwork, RefusedHandlesAndFlags) {
  NETWORK_HANDLE_RECORD* c = r;
  const int check = connection & HANDLE_ID_MASK;
  struct ROW {
    const char* name;
    HANDLE_VALUE handle;
  };
  const ROW rows[] = {
      {"none", -1},
      {"other type", (connection & ~HANDLE_TYPE_MASK_BITS) | (HANDLE_TYPE_LIGHT << HANDLE_TYPE_SHIFT)},
      {"wrong check value", connection ^ (1 << HANDLE_ID_SHIFT)},
      {"slot beyond the maximum", (HANDLE_TYPE_NETWORK << HANDLE_TYPE_SHIFT) | check | kMaxConnections},
      {"empty slot", (HANDLE_TYPE_NETWORK << HANDLE_TYPE_SHIFT) | check | (kMaxConnections - 1)},
  };
  QueueBytes(&c->sendRing, "x");
  Fake.incoming = Framed("x");
  size_t mark = LogMark();
  for (const ROW& row : rows) {
    EXPECT_EQ(RecvSocket(row.handle), -1) << row.name;
    EXPECT_EQ(SendSocket(row.handle), -1) << row.name;
  }
  c->head.pendingLoads = 1;
  EXPECT_EQ(RecvSocket(connection), -1) << "pending load";
  EXPECT_EQ(SendSocket(connection), -1) << "pending load";
  c->head.pendingLoads = 0;
  c->busy = 1;
  EXPECT_EQ(RecvSocket(connection), -1) << "busy";
  EXPECT_EQ(SendSocket(connection), -1) << "busy";
  c->busy = 0;
  NetworkState.initialised = 0;
  EXPECT_EQ(RecvSocket(connection), -1) << "layer not up";
  EXPECT_EQ(SendSocket(connection), -1) << "layer not up";
  EXPECT_EQ(AcceptNetWork(), -1) << "layer not up";
  EXPECT_EQ(PumpNetworkMessages(1), 0);
  EXPECT_EQ(ShutDownNetwork(), 0);
  NetworkState.initialised = 1;
  EXPECT_EQ(LogSince(mark), "");
  EXPECT_TRUE(Fake.recvCalls.empty());
  EXPECT_TRUE(Fake.outgoing.empty());
  EXPECT_NE(LookupHandleRecord(connection), nullptr) << "the shut-down of a layer that is not up ends nothing";

  c->framed = 0;
  EXPECT_EQ(RecvSocket(connection), 0);
  EXPECT_EQ(SendSocket(connection), 0);
  EXPECT_TRUE(Fake.recvCalls.empty());
  EXPECT_TRUE(Fake.outgoing.empty());
  c->framed = 1;

  c->valid = 0;
  mark = LogMark();
  EXPECT_EQ(RecvSocket(connection), -1);
  EXPECT_EQ(SendSocket(connection), -1);
  EXPECT_EQ(LogSince(mark), "有効なネットワークハンドルではありません in RecvSocket\r\n"
                            "有効なネットワークハンドルではありません in SendSocket\r\n");
}

// Events: a busy handle only remembers reads and writes; connect and close change the flags;
// a socket no handle owns is logged once per burst of such events.
TEST_F(ScriptedNetwork, EventsChangeTheConnectionFlags) {
  r->busy = 1;
  r->connected = 1;
  Fake.incoming = Framed("x");
  EXPECT_EQ(ReadEvent(), 1);
  EXPECT_EQ(WriteEvent(), 1);
  EXPECT_EQ(DispatchSocketEvent(window, NETWORK_SOCKET_MESSAGE, kFakeSocket, FD_CLOSE), 1);
  EXPECT_EQ(r->readEventPending, 1);
  EXPECT_EQ(r->writeEventPending, 1);
  EXPECT_EQ(r->connected, 1) << "a busy handle drops other events";
  EXPECT_TRUE(Fake.recvCalls.empty());
  r->busy = 0;

  struct ROW {
    const char* name;
    LPARAM event;
    int connectedBefore, closeWordBefore, connected, connecting, closeWord;
  };
  const ROW rows[] = {
      {"connect", WSAMAKESELECTREPLY(FD_CONNECT, 0), 0, 1, 1, 0, 1},
      {"connect failed", WSAMAKESELECTREPLY(FD_CONNECT, 10061), 0, 1, 0, 1, 1},
      {"close", WSAMAKESELECTREPLY(FD_CLOSE, 0), 1, 1, 0, 1, 0},
      {"unknown event", WSAMAKESELECTREPLY(0x40, 0), 1, 1, 1, 1, 1},
  };
  for (const ROW& row : rows) {
    r->connected = row.connectedBefore;
    r->connecting = 1;
    r->closeWord = row.closeWordBefore;
    EXPECT_EQ(DispatchSocketEvent(window, NETWORK_SOCKET_MESSAGE, kFakeSocket, row.event), 1) << row.name;
    EXPECT_EQ(r->connected, row.connected) << row.name;
    EXPECT_EQ(r->connecting, row.connecting) << row.name;
    EXPECT_EQ(r->closeWord, row.closeWord) << row.name;
  }

  size_t mark = LogMark();
  EXPECT_EQ(DispatchSocketEvent(window, NETWORK_SOCKET_MESSAGE, 0x7FF1, FD_READ), 0);
  EXPECT_EQ(LogSince(mark), "通信エラー No.1\r\n");
  // Posted to the window, the event goes through the pump and the window procedure; in the
  // same burst it is dropped without a line, in the next one it has its line.
  for (const char* expected : {"", "通信エラー No.1\r\n"}) {
    mark = LogMark();
    PostMessageA(window, NETWORK_SOCKET_MESSAGE, 0x7FF1, FD_READ);
    EXPECT_EQ(PumpNetworkMessages(0), 0);
    EXPECT_EQ(LogSince(mark), expected);
    NetworkState.unknownEventTick -= NETWORK_UNKNOWN_BURST_MILLISECONDS;
  }
}

// The automatic delete ends connections in error, and closed ones that asked for it.
TEST_F(ScriptedNetwork, AutomaticDeleteEndsErrorsAndClosedAutoDeleteConnections) {
  struct ROW {
    const char* name;
    int valid, error, connected, closeWord, autoDelete;
    bool deleted;
  };
  const ROW rows[] = {
      {"in error", 1, 1, 1, 0, 0, true},
      {"closed, close word, auto-delete", 1, 0, 0, 1, 1, true},
      {"closed, close word, kept", 1, 0, 0, 1, 0, false},
      {"closed without close word", 1, 0, 0, 0, 1, false},
      {"connected", 1, 0, 1, 1, 1, false},
      {"not valid, in error", 0, 1, 0, 1, 1, false},
  };
  std::vector<HANDLE_VALUE> handles;
  for (const ROW& row : rows) {
    HANDLE_VALUE h = MakeConnection(kFakeSocket + 2 * (handles.size() + 1));
    NETWORK_HANDLE_RECORD* c = RecordOf(h);
    c->valid = row.valid;
    c->error = row.error;
    c->connected = row.connected;
    c->closeWord = row.closeWord;
    c->autoDelete = row.autoDelete;
    QueueBytes(&c->receiveRing, "held");
    handles.push_back(h);
  }
  EXPECT_EQ(PumpNetworkMessages(0), 0);
  for (HANDLE_VALUE h : handles) EXPECT_NE(LookupHandleRecord(h), nullptr) << "the pump with 0 deletes nothing";
  EXPECT_EQ(PumpNetworkMessages(1), 0);
  for (size_t i = 0; i < handles.size(); i++) {
    EXPECT_EQ(LookupHandleRecord(handles[i]) == nullptr, rows[i].deleted) << rows[i].name;
    bool closed = std::find(Fake.closed.begin(), Fake.closed.end(), kFakeSocket + 2 * (i + 1)) != Fake.closed.end();
    EXPECT_EQ(closed, rows[i].deleted) << rows[i].name;
  }
}

// Accepting: the new connection takes its flags from the settings and the listening handle,
// and the peer's address and port as they come; every failure logs its line, deletes the new
// handle and releases the lock.
class ScriptedAccept : public ScriptedNetwork {
 protected:
  void SetUp() override {
    ScriptedNetwork::SetUp();
    NetworkState.listenHandle = MakeConnection(kFakeListener);
    listener = RecordOf(NetworkState.listenHandle);
  }
  NETWORK_HANDLE_RECORD* listener = nullptr;
};

TEST_F(ScriptedAccept, NewConnectionsTakeSettingsAndPeerAddress) {
  struct ROW {
    int ipv6, noFraming, noAutoDelete;
  };
  const ROW rows[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Fake.peer4.sin_family = AF_INET;
  Fake.peer4.sin_port = 0x3412;
  memcpy(&Fake.peer4.sin_addr, "\x7F\x00\x00\x01", 4);
  Fake.peer6.sin6_family = AF_INET6;
  Fake.peer6.sin6_port = 0x7856;
  for (int i = 0; i < 16; i++) ((unsigned char*)&Fake.peer6.sin6_addr)[i] = (unsigned char)(i + 1);
  for (const ROW& row : rows) {
    SCOPED_TRACE(testing::Message() << "ipv6 " << row.ipv6 << " noFraming " << row.noFraming << " noAutoDelete "
                                    << row.noAutoDelete);
    listener->ipv6 = row.ipv6;
    NetworkState.noFraming = row.noFraming;
    NetworkState.noAutoDelete = row.noAutoDelete;
    Fake.acceptWaiting = 1;
    size_t mark = LogMark();
    EXPECT_EQ(DispatchSocketEvent(window, NETWORK_SOCKET_MESSAGE, kFakeListener, FD_ACCEPT), 1);
    EXPECT_EQ(LogSince(mark), "") << "an accept event ends quietly once no connection waits";
    HANDLE_VALUE h = NewestConnection();
    NETWORK_HANDLE_RECORD* c = RecordOf(h);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Fake.acceptLengthSeen, row.ipv6 ? 28 : 16);
    EXPECT_EQ(c->socket, kFakeAccepted);
    EXPECT_EQ(c->ipv6, row.ipv6);
    EXPECT_EQ(c->valid, 1);
    EXPECT_EQ(c->connected, 1);
    EXPECT_EQ(c->framed, row.noFraming ? 0 : 1);
    EXPECT_EQ(c->autoDelete, row.noAutoDelete ? 0 : 1);
    EXPECT_EQ(c->acceptWords[0], 0);
    EXPECT_EQ(c->acceptWords[1], 1);
    if (row.ipv6) {
      EXPECT_EQ(memcmp(c->peerAddress6, &Fake.peer6.sin6_addr, 16), 0);
      EXPECT_EQ(c->peerPort, 0x7856);
    } else {
      EXPECT_EQ(memcmp(c->peerAddress4, "\x7F\x00\x00\x01", 4), 0);
      EXPECT_EQ(c->peerPort, 0x3412);
    }
    EXPECT_EQ(Fake.selectWindow, window);
    EXPECT_EQ(Fake.selectEvents, FD_READ | FD_WRITE | FD_CLOSE);
    DeleteHandle(h);
  }
}

// Whether another thread can take the type-10 lock now: a lock left held by a failed accept
// would keep every other thread out.
DWORD WINAPI TryNetworkLock(LPVOID) {
  CRITICAL_SECTION* lock = &HandleManagers[HANDLE_TYPE_NETWORK].lock;
  if (!TryEnterCriticalSection(lock)) return 0;
  LeaveCriticalSection(lock);
  return 1;
}

bool OtherThreadCanTakeTheLock() {
  HANDLE thread = CreateThread(nullptr, 0, TryNetworkLock, nullptr, 0, nullptr);
  DWORD code = 0;
  if (WaitForSingleObject(thread, kWaitLimitMs) == WAIT_OBJECT_0) GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  return code == 1;
}

TEST_F(ScriptedAccept, EveryFailureLogsDeletesAndReleasesTheLock) {
  int before = ConnectionCount();
  size_t mark = LogMark();
  Fake.acceptResult = INVALID_SOCKET;
  EXPECT_EQ(AcceptNetWork(), -1);
  EXPECT_EQ(LogSince(mark), "ネットワークログ。acceptに失敗しました[10035]\r\n");
  EXPECT_EQ(ConnectionCount(), before);
  EXPECT_TRUE(Fake.closed.empty()) << "no socket to close";
  EXPECT_TRUE(OtherThreadCanTakeTheLock());
  // The listener's accept event is selected again, so that a waiting connection is announced.
  EXPECT_EQ(Fake.selectWindow, window);
  EXPECT_EQ(Fake.selectEvents, FD_ACCEPT);

  mark = LogMark();
  Fake.acceptResult = kFakeAccepted;
  Fake.selectResult = SOCKET_ERROR;
  EXPECT_EQ(AcceptNetWork(), -1);
  EXPECT_EQ(LogSince(mark), "ネットワークログ。WSAAsyncSelectのエラー in AcceptNetWork[10038]\r\n");
  EXPECT_EQ(ConnectionCount(), before);
  EXPECT_EQ(Fake.closed, std::vector<SOCKET>{kFakeAccepted}) << "the accepted socket is closed again";
  EXPECT_TRUE(OtherThreadCanTakeTheLock());

  // No listening handle: -1 without a line.
  mark = LogMark();
  HANDLE_VALUE listening = NetworkState.listenHandle;
  NetworkState.listenHandle = -1;
  EXPECT_EQ(AcceptNetWork(), -1);
  EXPECT_EQ(LogSince(mark), "");
  EXPECT_TRUE(OtherThreadCanTakeTheLock());
  NetworkState.listenHandle = listening;

  // Every slot taken: the connection is accepted and closed again, with the handle manager's
  // limit line, then the accept's own.
  Fake.selectResult = 0;
  while (ConnectionCount() < kMaxConnections) ASSERT_NE(MakeConnection(kFakeSocket + 0x200), -1);
  Fake.closed.clear();
  mark = LogMark();
  EXPECT_EQ(AcceptNetWork(), -1);
  std::string log = LogSince(mark);
  EXPECT_NE(log.find("ハンドルの数が限界数( 8 )に達していて新たなハンドルを作成できません\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("accept 用のハンドル作成に失敗しました \r\n"), std::string::npos) << log;
  EXPECT_EQ(Fake.closed, std::vector<SOCKET>{kFakeAccepted});
  EXPECT_TRUE(OtherThreadCanTakeTheLock());
}

// Seeded mutations of a stream of framed messages (lengths changed, bytes flipped, cut short,
// lengthened) arrive in random pieces, from single bytes to more than a pass takes, while the
// owner takes bytes out and queues replies sent in random pieces: every connection takes the
// whole stream or ends in error, nothing crashes or loops, the receive ring never holds more
// than the limit (with the message let in), and no block is left once the connection is deleted.
TEST_F(ScriptedNetwork, MutatedStreamsInRandomPieces) {
  NetworkState.heldLimit = 256 << 10;
  Random rnd{0x4E657431u};
  const std::string stream = Framed("") + Framed(Pattern(10, 1)) + Framed(Pattern(3000, 2)) +
                             Framed(Pattern(100000, 3)) + Framed(Pattern(70, 4));
  const SOCKET kOther = kFakeSocket + 0x300;
  int blocks = GetAllocBlockCount();
  for (int i = 0; i < 1500; i++) {
    std::string wire = stream;
    int kind = rnd.Below(8);
    if (kind == 0) wire.resize((size_t)rnd.Below((int)wire.size()));
    if (kind == 1) wire += std::string((size_t)rnd.Below(64), (char)rnd.Next());
    for (int changes = 1 + rnd.Below(4); changes > 0; changes--) {
      if (wire.empty()) break;
      size_t at = (size_t)rnd.Below(rnd.Below(2) == 0 && wire.size() > 3100 ? 3100 : (int)wire.size());
      int what = rnd.Below(4);
      if (what == 0) wire[at] = (char)rnd.Next();
      else if (what == 1) wire[at] ^= (char)(1 << rnd.Below(8));
      else if (what == 2) wire[at] = (char)(rnd.Below(2) == 0 ? 0 : 0xFF);
      else wire[at] = (char)(wire[at] + 1 - 2 * rnd.Below(2));
    }
    HANDLE_VALUE h = MakeConnection(kOther);
    NETWORK_HANDLE_RECORD* c = RecordOf(h);
    ASSERT_NE(c, nullptr);
    Fake.otherIncoming.clear();
    size_t at = 0;
    for (int event = 0; event < 5000 && c->error == 0 && (at < wire.size() || !Fake.otherIncoming.empty()); event++) {
      int piece = rnd.Below(4) == 0 ? 1 + rnd.Below(8) : 1 + rnd.Below(600000);
      Fake.otherIncoming += wire.substr(at, (size_t)piece);
      at = std::min(wire.size(), at + (size_t)piece);
      if (rnd.Below(3) == 0) Fake.recvLimits = {1 + rnd.Below(70000)};
      RecvSocket(h);
      Fake.recvLimits.clear();
      ASSERT_LE(c->receiveRing.held, NetworkState.heldLimit);
      if (c->receiveRing.held > 0 && rnd.Below(2) == 0) {
        std::vector<char> out((size_t)c->receiveRing.held);
        ASSERT_EQ(ReadRingBuffer(&c->receiveRing, out.data(), rnd.Below(c->receiveRing.held + 1), 0), 0);
      }
      if (rnd.Below(4) == 0) {
        QueueBytes(&c->sendRing, Pattern((size_t)rnd.Below(5000), event));
        Fake.sendBudget = rnd.Below(8000);
        SendSocket(h);
      }
    }
    EXPECT_TRUE(c->error == 1 || (at == wire.size() && Fake.otherIncoming.empty())) << "mutation " << i;
    ASSERT_EQ(CheckAllAllocBlocks(), 0) << "mutation " << i;
    ASSERT_EQ(DeleteHandle(h), 0);
    ASSERT_EQ(GetAllocBlockCount(), blocks) << "block left by mutation " << i;
    Fake.outgoing.clear();
    Fake.sendBudget = 1 << 30;
  }
}

// The error line keeps a text of any length to its 1024-byte buffer.
TEST_F(ScriptedNetwork, ErrorLineOfALongText) {
  Fake.lastError = 10054;
  std::string longText(3000, 'n');
  size_t mark = LogMark();
  EXPECT_EQ(LogNetworkError("%s", longText.c_str()), -1);
  std::string log = LogSince(mark);
  EXPECT_EQ(log.rfind("ネットワークログ。nnnn", 0), 0u) << log.substr(0, 40);
  EXPECT_LT(log.size(), 1100u);
  EXPECT_EQ(LogNetworkError("short"), -1);
  EXPECT_NE(LogSince(mark).find("ネットワークログ。short[10054]\r\n"), std::string::npos);
}

// Not set up at all: the dispatcher finds no handle and says so.
TEST(NetworkNotSetUp, DispatcherLogsAnUnknownSocket) {
  StartTestLog();
  ASSERT_FALSE(HandleManagers[HANDLE_TYPE_NETWORK].initialised);
  size_t mark = LogMark();
  EXPECT_EQ(DispatchSocketEvent(nullptr, NETWORK_SOCKET_MESSAGE, 0x7FF1, FD_ACCEPT), 0);
  EXPECT_EQ(LogSince(mark), "通信エラー No.1\r\n");
  EXPECT_EQ(ShutDownNetwork(), 0);
  EXPECT_EQ(LogSince(mark), "通信エラー No.1\r\n");
}
}  // namespace
