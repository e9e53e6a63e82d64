// The overload rule: who is read and who waits. All of it is here.
//
// What a connection holds is the storage of its rings, never what a peer announces: a length
// word reserves nothing, and the receive storage grows only with bytes that have arrived.
//   - Each connection's received bytes stay under the held limit; a message longer than it
//     (or than the receive budget) is refused at its length word.
//   - A connection holding less receive storage than the floor is always read, whatever the
//     others hold, so small messages keep flowing. The receive storage of all connections
//     stays under the budget plus a floor per connection, plus the one message let past it
//     (below) and, while rings grow into new storage, their old storage (within the longest
//     message; network_storage.cpp).
//   - A read takes a pass's bytes shared among the connections (a floor at least), so that a
//     round of the read events of busy connections stays near one pass.
//   - Beyond the floor, storage comes out of the receive budget. The largest holders wait
//     first: a connection holding more than its fair share of the budget (the budget shared
//     among the connections) leaves the last eighth of it to the others.
//   - When the budget is used up, or every unfinished message waits for room, one connection
//     waiting in the middle of a message is let past the budget to finish it, whatever
//     complete messages the owner has left in place (an owner may leave them for good): it may
//     take the storage that holds the whole message, grown into while the old storage is still
//     held, as far as the receive storage of all connections stays under the budget and one
//     longest message; the role goes only to one whose whole message fits there. Connections
//     that held the role before and stopped keep what they took, so what all of them hold
//     past the budget is one message in all.
//   - The finisher keeps the role until its message is complete or the connection ends, and
//     while a floor's worth of its message arrives within NETWORK_FINISHER_IDLE_MILLISECONDS:
//     a peer that stops sending, or sends a byte now and then, gives it up. Only time in which
//     the layer reads counts: of a longer gap between two pump calls (the owner's loop paused,
//     nothing read meanwhile) a quarter of the idle time at most, so that a pause of the
//     owner's own costs no peer its role, and none in which the layer left the finisher unread
//     while it waited to be read, for work of its own (its ring growing into new storage, or
//     other rings' copies taking the call's passes before they reached it). The role goes
//     round the waiting connections in turn, so one that gave it up is not chosen again
//     before the others waiting.
//   - A connection whose send ring holds more than the floor is not read while the send rings
//     of all connections hold half the send budget or more: its owner gets no more to answer
//     until its peer has taken the answers. Should the bytes queued still go beyond the send
//     budget, the connections queueing the most end in error, one log line each naming what it
//     queued. The storage of the rings is not what ends a connection: a ring keeps the storage
//     of a large answer while it drains, and its peer reads; under pressure that storage is
//     given back instead (below).
//   - Under pressure, emptied rings larger than the floor give their storage back, and so does
//     the emptied receive ring of a connection whose peer has finished sending, and the send
//     rings of connections in error, which will send nothing. Rings needing less than half
//     their storage (a send ring what it holds, a receive ring that and the rest of its
//     message under way) and holding no more than a megabyte move what they hold into
//     storage half as large again as they need, a few per pump call: a send ring only while
//     the send storage is past the whole budget (an owner queueing again would grow it again
//     at once, copying what it holds), a receive ring only once
//     nothing has arrived for a second and while it does not wait for room (its peer would
//     fill it again at once), and never the finisher's, which keeps the storage it took.
//   - Under receive pressure, the read events of connections holding more than the floor are
//     not served in the order of the window's queue: those connections are read by the pump
//     in turn, within its share for that, so that a round of the queue stays short and a
//     small message behind them is soon read.
// A connection that waits is not read at all (WinSock then announces nothing more for it); the
// pump reads it again once this rule lets it.
#include "core/log.h"
#include "network_internal.h"

namespace {
const int kFloor = NETWORK_RECEIVE_FLOOR;
long long FairShare() {
  int connections = NetworkState.connections > 0 ? NetworkState.connections : 1;
  return Larger(kFloor, NetworkReceiveBudget() / connections);
}

// Bytes one read takes: a pass's bytes shared among the connections, a floor at least. Every
// connection's read event waits behind one of each other busy connection's, so that a round
// of them stays near one pass, and a connection with a small message is soon read.
long long ReadStep() {
  int connections = NetworkState.connections > 0 ? NetworkState.connections : 1;
  return Larger(kFloor, NETWORK_PASS_BYTES / connections);
}

bool UnderReceivePressure() {
  long long budget = NetworkReceiveBudget();
  return NetworkState.receiveCounted >= budget - budget / 8;
}

bool UnderSendPressure() { return NetworkState.sendCounted >= NetworkSendBudget() / 2; }

// Giving storage back copies what a ring holds: only a ring holding no more than this gives it
// back, and a pump call copies no more than this for it after its first ring.
const int kSpareBytes = NETWORK_PUMP_BYTES / 4;

// A receive ring gives storage back only once nothing has arrived for this long, and while it
// does not wait for room: one its peer keeps filling would grow again at once, copying what it
// holds each time.
const DWORD kQuietReceiveMs = 1000;

// A ring needing far less than its storage: need (what it holds, with the rest of a message
// under way) is under half of it, and what it holds is little enough to copy.
bool NeedsFarLess(const RING_BUFFER& ring, long long need) {
  return ring.size > kFloor && ring.held <= kSpareBytes && need < ring.size / 2;
}

// The role is for the message it was given for: a message started since does not have it.
bool IsFinisher(const NETWORK_HANDLE_RECORD* r) {
  const NETWORK_STATE& s = NetworkState;
  return s.finisher == r->head.handle && r->bytesExpected > 0 && r->totalReceived == s.finisherTotal;
}

// Storage the finisher may still grow by: the receive storage of all connections stays under
// the budget and one longest message.
long long FinisherRoom() {
  return (long long)NetworkReceiveBudget() + LongestReceivedMessage() - NetworkState.receiveCounted;
}

// Storage the connection must still grow by to hold all of its message under way.
long long WholeMessageGrowth(const NETWORK_HANDLE_RECORD* r) {
  return (long long)r->receiveRing.held + r->bytesExpected + RING_GROWTH_MARGIN - r->receiveRing.size;
}

// Bytes of receive storage the connection may grow by now.
long long ReceiveAllowance(const NETWORK_HANDLE_RECORD* r) {
  long long budget = NetworkReceiveBudget(), counted = NetworkState.receiveCounted, held = r->countedReceive;
  long long shared = budget - counted;
  if (held > FairShare()) shared -= budget / 8;
  long long allowance = Larger(kFloor - held, shared);
  // The finisher may take the storage that holds all of its message, within its room.
  if (IsFinisher(r)) allowance = Larger(allowance, Smaller(WholeMessageGrowth(r), FinisherRoom()));
  return Larger(allowance, 0);
}

// The connection queueing the most bytes ends, its bytes taken off queued; its queue goes at
// once, as nothing of it will be sent. -> whether one ended.
bool EndLargestQueue(long long* queued) {
  NETWORK_HANDLE_RECORD* largest = nullptr;
  int cursor = -1;
  while (HANDLE_HEAD* head = NextHandleRecord(HANDLE_TYPE_NETWORK, &cursor)) {
    NETWORK_HANDLE_RECORD* r = (NETWORK_HANDLE_RECORD*)head;
    if (r->error == 0 && r->sendRing.held > 0 && (largest == nullptr || r->sendRing.held > largest->sendRing.held))
      largest = r;
  }
  if (largest == nullptr) return false;
  AddLogLineFormat("送信待ちデータの合計が上限を超えたため接続を終了しました(データサイズ %d byte)", largest->sendRing.held);
  *queued -= largest->sendRing.held;
  largest->error = 1;
  ReleaseSendStorage(largest);
  return true;
}

// What a receive ring needs: what it holds and the rest of the message under way. The length
// word reserves nothing; it only keeps a ring from giving back storage its message will fill.
long long ReceiveNeed(const NETWORK_HANDLE_RECORD* r) { return (long long)r->receiveRing.held + r->bytesExpected; }

// Storage nobody needs goes back under pressure (see above); copyLeft is what the pump call may
// still copy for it.
void GiveBackStorage(NETWORK_HANDLE_RECORD* r, bool receivePressure, bool sendPressure, int* copyLeft) {
  if (r->receiveRing.held == 0 && r->countedReceive > kFloor && (receivePressure || r->receiveEnded))
    ReleaseReceiveStorage(r);
  else if (receivePressure && *copyLeft > 0 && !IsFinisher(r) && !r->receiveWaiting &&
           GetTickCount() - r->receiveTick >= kQuietReceiveMs && NeedsFarLess(r->receiveRing, ReceiveNeed(r)))
    *copyLeft -= ShrinkRing(r, &r->receiveRing, ReceiveNeed(r));
  if (!sendPressure) return;
  if (r->sendRing.size > 0 && (r->error != 0 || (r->sendRing.held == 0 && r->sendRing.size > kFloor)))
    ReleaseSendStorage(r);
  else if (NetworkState.sendCounted > NetworkSendBudget() && *copyLeft > 0 && NeedsFarLess(r->sendRing, r->sendRing.held))
    *copyLeft -= ShrinkRing(r, &r->sendRing, r->sendRing.held);
}

void GiveFinisherRole(NETWORK_HANDLE_RECORD* r) {
  NETWORK_STATE& s = NetworkState;
  s.finisher = r->head.handle;
  s.finisherTotal = r->totalReceived;
  s.finisherMark = r->bytesExpected;
  s.finisherTick = GetTickCount();
  s.finisherIdle = 0;
  s.finisherUnread = 0;
}

// Whether the finisher keeps its role: its message is still under way, and a floor's worth of
// it (or its end) has arrived within the idle time. The idle time counts the time between two
// checks only up to a quarter of the idle time: the layer read the socket in that time, unless the
// owner's loop paused, and bytes sent meanwhile are read by the pump call that follows. A gap
// in which the layer left the finisher unread while it waited to be read does not count: a pump
// call's passes passed it over while its ring grew into new storage (the layer reads no ring
// it copies), or ran out of time or bytes before they reached it (other rings' copies took
// them). Nothing the peer does shows then.
bool KeepsFinisherRole(NETWORK_HANDLE_RECORD* r) {
  NETWORK_STATE& s = NetworkState;
  if (!IsFinisher(r) || r->error != 0 || r->receiveEnded) return false;
  const DWORD kLongestCountedGap = NETWORK_FINISHER_IDLE_MILLISECONDS / 4;
  DWORD now = GetTickCount(), gap = now - s.finisherTick;
  s.finisherTick = now;
  if (!s.finisherUnread) s.finisherIdle += gap < kLongestCountedGap ? gap : kLongestCountedGap;
  s.finisherUnread = 0;
  if ((long long)s.finisherMark - r->bytesExpected >= kFloor) {
    s.finisherMark = r->bytesExpected;
    s.finisherIdle = 0;
  }
  return s.finisherIdle < (DWORD)NETWORK_FINISHER_IDLE_MILLISECONDS;
}

// Keeps the finisher while it finishes; else, when stuck, the next connection (after the last
// finisher, which comes last) waiting in the middle of a message whose whole message fits the
// room takes the role: one given the role can finish as long as its peer sends, and the room is
// not spent on parts of messages that could not. One finisher at a time.
void ChooseFinisher(bool stuck) {
  NETWORK_STATE& s = NetworkState;
  NETWORK_HANDLE_RECORD* current = s.finisher != 0 ? FindNetworkRecord(s.finisher) : nullptr;
  if (current != nullptr && KeepsFinisherRole(current)) return;
  int cursor = current != nullptr ? (int)(current->head.handle & 0xFFFF) : -1;
  s.finisher = 0;
  if (!stuck) return;
  for (int pass = 0; pass < 2; pass++, cursor = -1) {
    while (HANDLE_HEAD* head = NextHandleRecord(HANDLE_TYPE_NETWORK, &cursor)) {
      NETWORK_HANDLE_RECORD* r = (NETWORK_HANDLE_RECORD*)head;
      if (r->receiveWaiting && r->bytesExpected > 0 && r->error == 0 && !r->receiveEnded &&
          WholeMessageGrowth(r) <= FinisherRoom()) {
        GiveFinisherRole(r);
        return;
      }
    }
  }
}
}  // namespace

void NoteFinisherLeftUnread() {
  NETWORK_STATE& s = NetworkState;
  NETWORK_HANDLE_RECORD* r = s.finisher != 0 ? FindNetworkRecord(s.finisher) : nullptr;
  if (r != nullptr && IsFinisher(r) && r->receiveWaiting && r->error == 0) s.finisherUnread = 1;
}

int ReceiveReadLimit(NETWORK_HANDLE_RECORD* r) {
  if (r->receiveEnded) return 0;
  if (r->sendRing.held > kFloor && UnderSendPressure()) return 0;
  long long own = (long long)NetworkHeldLimit() - r->receiveRing.held;
  if (own <= 0) return 0;
  int want = (int)Smaller(own, ReadStep());
  int room = MakeRingRoom(r, want, ReceiveAllowance(r));
  if (room < 0) {
    r->error = 1;
    return 0;
  }
  return room < want ? room : want;
}

bool ReadLater(const NETWORK_HANDLE_RECORD* r) { return r->countedReceive > kFloor && UnderReceivePressure(); }

void ApplyOverloadRule() {
  NETWORK_STATE& s = NetworkState;
  bool receivePressure = UnderReceivePressure(), sendPressure = UnderSendPressure();
  int connections = 0, unfinished = 0, unfinishedWaiting = 0, cursor = -1, copyLeft = kSpareBytes;
  long long queued = 0;
  while (HANDLE_HEAD* head = NextHandleRecord(HANDLE_TYPE_NETWORK, &cursor)) {
    NETWORK_HANDLE_RECORD* r = (NETWORK_HANDLE_RECORD*)head;
    connections++;
    CountConnection(r);
    GiveBackStorage(r, receivePressure, sendPressure, &copyLeft);
    if (r->error == 0) queued += r->sendRing.held;
    if (r->bytesExpected > 0 && r->error == 0 && !r->receiveEnded) {
      unfinished++;
      unfinishedWaiting += r->receiveWaiting != 0;
    }
  }
  s.connections = connections;
  while (queued > NetworkSendBudget() && EndLargestQueue(&queued)) {
  }
  // Stuck: the budget used up, or every unfinished message waiting (the largest holders can
  // stop short of the full budget, their allowance below what a growth needs). Complete
  // messages the owner has not taken do not count: it may never take them.
  ChooseFinisher(unfinished > 0 && (UnderReceivePressure() || unfinishedWaiting == unfinished));
}
