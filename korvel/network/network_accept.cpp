#include <ws2tcpip.h>

#include <cstring>

#include "core/log.h"
#include "core/winapi.h"
#include "network_internal.h"

namespace {
// A new connection: live, connected, framed and auto-deleted as the settings say.
void FillAcceptedRecord(NETWORK_HANDLE_RECORD* r, const NETWORK_HANDLE_RECORD* listener) {
  r->busy = 0;
  r->ipv6 = listener->ipv6;
  r->error = 0;
  r->valid = 1;
  r->connecting = 0;
  r->connected = 1;
  r->closeWord = 0;
  r->acceptWords[0] = 0;
  r->acceptWords[1] = 1;
  r->framed = NetworkState.noFraming == 0 ? 1 : 0;
  r->autoDelete = NetworkState.noAutoDelete == 0 ? 1 : 0;
  r->socket = INVALID_SOCKET;
  r->receiveWaiting = r->receiveEnded = r->countedReceive = r->countedSend = r->markerAwaited = 0;
  r->receiveWritten = 0;
  r->receiveMove = RING_MOVE{};
  r->acceptedTick = r->receiveTick = GetTickCount();
  if (!r->framed) return;
  InitRingBuffer(&r->receiveRing);
  InitRingBuffer(&r->sendRing);
  r->bytesExpected = r->messageSize = r->totalReceived = 0;
  r->lengthHeld = 0;
  r->sendBytesLeft = 0;
  r->headerUnsent = 0;
  r->sendResume = 0;
}

// A connection accepted on the listening socket, with the peer's address and port as they come.
struct ACCEPTED_PEER {
  SOCKET socket;
  union {
    sockaddr_in v4;
    sockaddr_in6 v6;
  } address;
};

bool AcceptPeer(ACCEPTED_PEER* peer, const NETWORK_HANDLE_RECORD* listener) {
  *peer = ACCEPTED_PEER{};
  int length = listener->ipv6 ? (int)sizeof(sockaddr_in6) : (int)sizeof(sockaddr_in);
  peer->socket = WinApi.ws2.accept(listener->socket, (sockaddr*)&peer->address, &length);
  return peer->socket != INVALID_SOCKET;
}

void KeepPeer(NETWORK_HANDLE_RECORD* r, const ACCEPTED_PEER& peer) {
  r->socket = peer.socket;
  if (r->ipv6) {
    memcpy(r->peerAddress6, &peer.address.v6.sin6_addr, sizeof(r->peerAddress6));
    r->peerPort = peer.address.v6.sin6_port;
  } else {
    memcpy(r->peerAddress4, &peer.address.v4.sin_addr, sizeof(r->peerAddress4));
    r->peerPort = peer.address.v4.sin_port;
  }
}

// WinSock announces the next connection only after an accept call, and not always after one
// that failed, nor (under Wine) after one that found no connection waiting: selecting the
// accept event again announces a connection still waiting.
void RearmListener(const NETWORK_HANDLE_RECORD* listener) {
  WinApi.ws2.WSAAsyncSelect(listener->socket, NetworkState.window, NETWORK_SOCKET_MESSAGE, FD_ACCEPT);
  NetworkState.listenerTick = GetTickCount();
}

// One line per burst of failed accepts: a listener that keeps failing (asked every
// NETWORK_LISTENER_CHECK_MILLISECONDS) cannot fill the log.
void LogAcceptFailure() {
  if (StartsBurst(&NetworkState.acceptFailing, &NetworkState.acceptFailureTick)) LogNetworkError("acceptに失敗しました");
}

// The socket's value may have been an earlier connection's, whose events can still wait in the
// window's queue: a marker posted behind them (before the new socket is selected, so before any
// event of its own) tells the dispatcher where the new connection's events begin. -> whether
// it was posted.
bool PostFreshSocketMarker(NETWORK_HANDLE_RECORD* r) {
  int serial = NetworkState.markerSerial % 0xFFFF + 1;
  NetworkState.markerSerial = serial;
  if (!PostMessageA(NetworkState.window, NETWORK_SOCKET_MESSAGE, (WPARAM)r->socket,
                    WSAMAKESELECTREPLY(NETWORK_FRESH_SOCKET_EVENT, serial)))
    return false;
  r->markerAwaited = serial;
  return true;
}

// accept() comes first, whatever follows: a connection that no handle can take is closed
// again, so that the listener goes on announcing the next ones. -> 1, -1, or 0 when asked to
// stay quiet and no connection was waiting (the accept event is then selected again).
int AcceptLocked(bool quietWhenNoneWaits) {
  NETWORK_HANDLE_RECORD* listener = FindNetworkRecord(NetworkState.listenHandle);
  if (listener == nullptr) return -1;
  ACCEPTED_PEER peer;
  if (!AcceptPeer(&peer, listener)) {
    bool none = WinApi.ws2.WSAGetLastError != nullptr && WinApi.ws2.WSAGetLastError() == WSAEWOULDBLOCK;
    if (!(quietWhenNoneWaits && none)) LogAcceptFailure();
    RearmListener(listener);
    return quietWhenNoneWaits && none ? 0 : -1;
  }
  HANDLE_VALUE handle = NewHandle(HANDLE_TYPE_NETWORK, -1);
  NETWORK_HANDLE_RECORD* r = FindNetworkRecord(handle);
  if (r == nullptr) {
    WriteLogText("accept 用のハンドル作成に失敗しました \n");
    if (handle != -1) DeleteHandle(handle);
    WinApi.ws2.closesocket(peer.socket);
    return -1;
  }
  FillAcceptedRecord(r, listener);
  KeepPeer(r, peer);
  // Without its marker, events of an earlier connection of the socket value would be taken as
  // the new connection's: it is closed again instead.
  if (!PostFreshSocketMarker(r)) {
    WriteLogText("新しい接続の目印を送れなかったため、接続を閉じました\n");
    DeleteHandle(handle);
    return -1;
  }
  if (WinApi.ws2.WSAAsyncSelect(r->socket, NetworkState.window, NETWORK_SOCKET_MESSAGE, FD_READ | FD_WRITE | FD_CLOSE) ==
      SOCKET_ERROR) {
    LogNetworkError("WSAAsyncSelectのエラー in AcceptNetWork");
    DeleteHandle(handle);
    return -1;
  }
  return 1;
}

const int kAcceptShare = 4;      // accepting and what it brings take a quarter of the time at most
const int kMostCreditMs = 20;    // credit kept for a burst after a quiet while
const int kYoungMilliseconds = 1000;  // a connection's events this soon after its accept are the accept's work

bool BeforeDeadline(LONGLONG deadline) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart < deadline;
}

// Accepting, with the work each new connection brings in its first moments (its marker and
// first events: ChargeAcceptWork), takes a share of the time at most: that time is paid out
// of a credit that grows by kAcceptShare of the time that passes. -> as AcceptLocked (quiet),
// or -2 when no credit is left (nothing was tried).
int PacedAccept() {
  NETWORK_STATE& s = NetworkState;
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  LONGLONG most = frequency.QuadPart * kMostCreditMs / 1000;
  if (s.acceptCreditTick != 0) s.acceptCredit += (now.QuadPart - s.acceptCreditTick) / kAcceptShare;
  if (s.acceptCredit > most || s.acceptCreditTick == 0) s.acceptCredit = most;
  s.acceptCreditTick = now.QuadPart;
  if (s.acceptCredit <= 0) return -2;
  int result = AcceptLocked(true);
  LARGE_INTEGER after;
  QueryPerformanceCounter(&after);
  s.acceptCredit -= after.QuadPart - now.QuadPart;
  return result;
}

}  // namespace

void ChargeAcceptWork(const NETWORK_HANDLE_RECORD* r, LONGLONG ticks) {
  if (GetTickCount() - r->acceptedTick < (DWORD)kYoungMilliseconds) NetworkState.acceptCredit -= ticks;
}

// The lock is held across the whole accept and released on every path.
int AcceptNetWork() {
  if (!NetworkState.initialised) return -1;
  int locked = EnterNetworkLock();
  int result = AcceptLocked(false);
  LeaveNetworkLock(locked);
  return result;
}

// One connection per accept event, as the credit allows: more may wait, and the pump takes
// them in after serving.
int AcceptOnEvent() {
  if (!NetworkState.initialised) return -1;
  int locked = EnterNetworkLock();
  int result = PacedAccept();
  NetworkState.acceptReady = result == 0 ? 0 : 1;
  if (NetworkState.acceptReady) WakeNetworkPump();
  LeaveNetworkLock(locked);
  return result == 1 ? 1 : -1;
}

void AcceptWaitingConnections(int count, LONGLONG deadline) {
  NETWORK_STATE& s = NetworkState;
  if (!s.initialised) return;
  int locked = EnterNetworkLock();
  // Without an accept event the listener is still asked now and then: an event WinSock never
  // posted, or one waiting behind a long queue, leaves no connection waiting for long.
  NETWORK_HANDLE_RECORD* listener = FindNetworkRecord(s.listenHandle);
  if (!s.acceptReady && listener != nullptr && GetTickCount() - s.listenerTick >= (DWORD)NETWORK_LISTENER_CHECK_MILLISECONDS) {
    s.acceptReady = 1;
    s.listenerTick = GetTickCount();
  }
  // A failed accept, or no credit, ends the call's batch: the next call goes on.
  for (int n = 0, result = 1; s.acceptReady && result == 1 && n < count && (n == 0 || BeforeDeadline(deadline)); n++) {
    result = PacedAccept();
    if (result == 0) s.acceptReady = 0;
  }
  if (s.acceptReady) WakeNetworkPump();
  LeaveNetworkLock(locked);
}
