#include "core/log.h"
#include "network_internal.h"

namespace {
const int kAcceptMilliseconds = 2;  // the time a pump call gives to taking in connections

// Connections the per-frame pump ends: those in error, and closed ones that asked for it.
bool IsDeletedByPump(const NETWORK_HANDLE_RECORD* r) {
  if (r->valid != 1) return false;
  return r->error == 1 || (r->connected == 0 && r->closeWord == 1 && r->autoDelete == 1);
}

NETWORK_HANDLE_RECORD* FindRecordOfSocket(SOCKET socket) {
  int cursor = -1;
  while (HANDLE_HEAD* head = NextHandleRecord(HANDLE_TYPE_NETWORK, &cursor)) {
    NETWORK_HANDLE_RECORD* r = (NETWORK_HANDLE_RECORD*)head;
    if (r->socket == socket) return r;
  }
  return nullptr;
}

// What one pump call may still do: bytes moved by passes and time, counted from its start.
struct PUMP_BUDGET {
  uint32_t startBytes;
  LONGLONG deadline;      // performance counter
  LONGLONG halfDeadline;  // half the pump's time: the end of the work before the messages
  LONGLONG ticksPerMs;
};

PUMP_BUDGET StartPumpBudget() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  LONGLONG ms = frequency.QuadPart / 1000;
  return {NetworkState.movedBytes, now.QuadPart + ms * NETWORK_PUMP_MILLISECONDS,
          now.QuadPart + ms * NETWORK_PUMP_MILLISECONDS / 2, ms};
}

bool BeforeDeadline(LONGLONG deadline) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart < deadline;
}

bool PumpBudgetLeft(const PUMP_BUDGET& budget) {
  if (NetworkState.movedBytes - budget.startBytes >= (uint32_t)NETWORK_PUMP_BYTES) return false;
  return BeforeDeadline(budget.deadline);
}

// The work before the window's messages (ring moves, passes taken up again) has half of the
// call's bytes and time, so that the events waiting in the queue always get the other half.
bool FirstHalfLeft(const PUMP_BUDGET& budget) {
  if (NetworkState.movedBytes - budget.startBytes >= (uint32_t)NETWORK_PUMP_BYTES / 2) return false;
  return BeforeDeadline(budget.halfDeadline);
}

// Walks the connections before any message: the overload rule (counts, storage given back,
// queues beyond the send budget), limits and the automatic delete.
void CheckConnections(int deleteClosed) {
  ApplyOverloadRule();
  int cursor = -1;
  while (HANDLE_HEAD* head = NextHandleRecord(HANDLE_TYPE_NETWORK, &cursor)) {
    NETWORK_HANDLE_RECORD* r = (NETWORK_HANDLE_RECORD*)head;
    LimitHeldBytes(r);
    if (deleteClosed == 1 && IsDeletedByPump(r) && NetworkState.initialised) DeleteHandle(head->handle);
  }
}

// Copies a slice of every receive ring growing into new storage within the first half of the
// call (at least one slice, so that moves always go on); what is left waits for the next call,
// which is asked for.
void ContinueRingMoves(const PUMP_BUDGET& budget) {
  if (NetworkState.ringMoves == 0) return;
  bool first = true;
  for (bool copied = true; copied && NetworkState.ringMoves > 0;) {
    copied = false;
    int cursor = -1;
    while (HANDLE_HEAD* head = NextHandleRecord(HANDLE_TYPE_NETWORK, &cursor)) {
      if (!first && !FirstHalfLeft(budget)) break;
      first = false;
      if (ContinueRingMove((NETWORK_HANDLE_RECORD*)head, NETWORK_MOVE_SLICE_BYTES) > 0) copied = true;
    }
    if (!FirstHalfLeft(budget)) break;
  }
  if (NetworkState.ringMoves > 0) WakeNetworkPump();
}

// Goes on, within the first half of the call, with the sends that stopped at their byte limit and
// the receives that stopped for room (which read again when the overload rule lets them),
// starting after the connection taken up last, so that each gets its turn.
void ResumePasses(const PUMP_BUDGET& budget) {
  int first = NetworkState.resumeSlot, cursor = first;
  bool finisherReached = false;
  for (bool wrapped = false;;) {
    HANDLE_HEAD* head = NextHandleRecord(HANDLE_TYPE_NETWORK, &cursor);
    if (head == nullptr && !wrapped) {
      wrapped = true;
      cursor = -1;
      continue;
    }
    if (head == nullptr || (wrapped && cursor > first)) return;
    NETWORK_HANDLE_RECORD* r = (NETWORK_HANDLE_RECORD*)head;
    // A ring growing into new storage is read again once the move (ContinueRingMoves) is done.
    bool waits = r->receiveWaiting && r->error == 0;
    bool send = r->sendResume != 0, receive = waits && r->receiveMove.next == nullptr;
    if (waits && !receive && head->handle == NetworkState.finisher) NoteFinisherLeftUnread();
    if (!send && !receive) continue;
    if (!FirstHalfLeft(budget)) {
      if (!finisherReached) NoteFinisherLeftUnread();
      WakeNetworkPump();
      return;
    }
    finisherReached |= head->handle == NetworkState.finisher;
    NetworkState.resumeSlot = cursor;
    if (send) SendSocket(head->handle);
    if (receive) RecvSocket(head->handle);
  }
}

// Events of a socket no connection holds, or of an earlier connection of a socket that a new
// one holds now, come late: they are dropped, and only the first of a burst is logged, so
// that peers opening and closing connections cannot fill the log.
int DropLateEvent() {
  if (StartsBurst(&NetworkState.unknownBurst, &NetworkState.unknownEventTick)) WriteLogText("通信エラー No.1\n");
  return 0;
}
}  // namespace

void WakeNetworkPump() {
  if (NetworkState.wakePosted || NetworkState.window == nullptr) return;
  NetworkState.wakePosted = 1;
  PostMessageA(NetworkState.window, WM_NULL, 0, 0);
}

void CloseNetworkConnection(NETWORK_HANDLE_RECORD* r) {
  r->connected = 0;
  r->closeWord = 0;
  r->receiveEnded = 1;
  r->receiveWaiting = 0;
  TakeBackReceived(r, r->bytesExpected > 0 ? r->messageSize - r->bytesExpected : 0);
  r->bytesExpected = r->messageSize = 0;
  CountConnection(r);
}

// Passes never pump, and a pump entered again from a window procedure it dispatched returns at
// once: the stack does not grow with the number of connections or events.
int PumpNetworkMessages(int deleteClosed) {
  NETWORK_STATE& s = NetworkState;
  if (s.window == nullptr || !s.initialised) return 0;
  int locked = EnterNetworkLock();
  if (s.pumpRunning) {
    LeaveNetworkLock(locked);
    return 0;
  }
  s.pumpRunning = 1;
  HWND window = s.window;
  PUMP_BUDGET budget = StartPumpBudget();
  s.wakePosted = 0;
  CheckConnections(deleteClosed);
  ContinueRingMoves(budget);
  ResumePasses(budget);
  // A few messages per call whatever the budget, so that the queue always moves.
  MSG msg;
  bool drained = false;
  for (int count = 0;
       count < NETWORK_PUMP_MESSAGES && (count < NETWORK_PUMP_LEAST_MESSAGES || PumpBudgetLeft(budget)); count++) {
    if (!PeekMessageA(&msg, window, 0, 0, PM_REMOVE)) {
      drained = true;
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  // Accepting is paced against serving: more connections once the waiting events are served,
  // a few while they never are, so that new connections are still taken in; a slice of time
  // of its own either way.
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  AcceptWaitingConnections(drained ? NETWORK_ACCEPTS_PER_PUMP : NETWORK_ACCEPTS_PER_PUMP / 4,
                           now.QuadPart + budget.ticksPerMs * kAcceptMilliseconds);
  s.pumpRunning = 0;
  LeaveNetworkLock(locked);
  return 0;
}

int DispatchSocketEvent(HWND, UINT, WPARAM socket, LPARAM event) {
  int code = WSAGETSELECTEVENT(event), error = WSAGETSELECTERROR(event);
  int locked = EnterNetworkLock();
  NETWORK_HANDLE_RECORD* r = FindRecordOfSocket((SOCKET)socket);
  if (code == NETWORK_FRESH_SOCKET_EVENT) {
    // The marker an accept posted: what follows for this socket is the new connection's.
    if (r != nullptr && r->markerAwaited == error) r->markerAwaited = 0;
    LeaveNetworkLock(locked);
    return r != nullptr ? 1 : 0;
  }
  if (r == nullptr || r->markerAwaited != 0) {
    LeaveNetworkLock(locked);
    return DropLateEvent();
  }
  int result = 1;
  LARGE_INTEGER start, end;
  QueryPerformanceCounter(&start);
  if (r->busy) {
    if (code == FD_READ) r->readEventPending = 1;
    if (code == FD_WRITE) r->writeEventPending = 1;
  } else {
    switch (code) {
      case FD_READ:
        if (ReadLater(r)) r->receiveWaiting = 1;
        else RecvSocket(r->head.handle);
        break;
      case FD_WRITE: SendSocket(r->head.handle); break;
      case FD_ACCEPT: result = AcceptOnEvent(); break;
      case FD_CONNECT:
        if (error == 0) {
          r->connected = 1;
          r->connecting = 0;
        }
        break;
      case FD_CLOSE:
        // Bytes still in the socket come first (WinSock tells of a close after them); a
        // connection waiting for room, or reset by its peer, has no more to give.
        if (!r->receiveWaiting && !r->receiveEnded && error == 0) RecvSocket(r->head.handle);
        CloseNetworkConnection(r);
        break;
      default: break;
    }
  }
  QueryPerformanceCounter(&end);
  ChargeAcceptWork(r, end.QuadPart - start.QuadPart);
  LeaveNetworkLock(locked);
  return result;
}
