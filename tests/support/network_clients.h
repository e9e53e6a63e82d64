// Loopback clients and an echo owner for the network layer, shared by the network tests and
// the echo benchmark: a client that times round trips of small messages, senders that send and
// never read (length words only, part of a long message, messages back to back), a thread
// that connects and closes as fast as it can, and the owner a program on the layer would be
// (pump, echo what completed, end what closed). WinSock is reached through the library's
// table (and the module it loaded), as the layer reaches it.
#pragma once
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/handles.h"
#include "core/ring_buffer.h"
#include "core/winapi.h"
#include "network/network.h"

namespace network_clients {

inline double Now() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return (double)now.QuadPart / (double)frequency.QuadPart;
}

inline bool SetNonBlocking(SOCKET s) {
  auto ioctl = (int(WSAAPI*)(SOCKET, long, u_long*))(void*)GetProcAddress(WinApi.ws2.module, "ioctlsocket");
  u_long on = 1;
  return ioctl != nullptr && ioctl(s, FIONBIO, &on) == 0;
}

inline bool WouldBlock() { return WinApi.ws2.WSAGetLastError() == WSAEWOULDBLOCK; }

inline sockaddr_in LoopbackAddress(u_short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = WinApi.ws2.inet_addr("127.0.0.1");
  address.sin_port = port;
  return address;
}

// A socket connected to 127.0.0.1 at the port (network order), non-blocking; INVALID_SOCKET
// when the connection is refused or not made within 5 s. The bound matters: with the
// listener's backlog full the system retries the connection for minutes, and a client
// thread still inside connect() would outlive the wait of StopThread and write into its
// record after the caller has freed it.
inline SOCKET ConnectLoopback(u_short port) {
  auto selectSockets = (int(WSAAPI*)(int, fd_set*, fd_set*, fd_set*, const timeval*))(void*)GetProcAddress(WinApi.ws2.module, "select");
  SOCKET s = WinApi.ws2.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in address = LoopbackAddress(port);
  bool connected = false;
  if (selectSockets != nullptr && SetNonBlocking(s)) {
    if (WinApi.ws2.connect(s, (sockaddr*)&address, sizeof(address)) == 0) {
      connected = true;
    } else if (WouldBlock()) {
      fd_set writable, failed;
      writable.fd_count = failed.fd_count = 1;
      writable.fd_array[0] = failed.fd_array[0] = s;
      timeval wait{5, 0};
      connected = selectSockets(0, nullptr, &writable, &failed, &wait) > 0 && writable.fd_count == 1;
    }
  }
  if (!connected) {
    WinApi.ws2.closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

inline std::string LengthWord(uint32_t length) { return std::string((const char*)&length, 4); }

inline std::string FramedMessage(const std::string& data) { return LengthWord((uint32_t)data.size()) + data; }

// A thread that makes round trips of small framed messages on its own connection, one at a
// time with a pause between them, checking each echo, until told to stop. A wait still open
// when it stops counts toward the longest.
struct ROUND_TRIPS {
  SOCKET socket = INVALID_SOCKET;  // with none, the thread connects to the port first
  u_short port = 0;
  int size = 100;
  DWORD pauseMs = 100;
  volatile LONG stop = 0;
  volatile LONG trips = 0;
  double longest = 0;  // seconds, from the last byte sent to the whole echo
  double first = -1;   // the first round trip, from the thread's start (connection included)
  bool wrongEcho = false;
  HANDLE thread = nullptr;
};

inline DWORD WINAPI RoundTripThread(LPVOID parameter) {
  ROUND_TRIPS* t = (ROUND_TRIPS*)parameter;
  double started = Now();
  if (t->socket == INVALID_SOCKET) t->socket = ConnectLoopback(t->port);
  if (t->socket == INVALID_SOCKET) return 0;
  std::string data(t->size, 'r');
  for (int i = 0; !t->stop; i++) {
    data[0] = (char)i;
    std::string out = FramedMessage(data), back;
    for (size_t at = 0; at < out.size() && !t->stop;) {
      int n = WinApi.ws2.send(t->socket, out.data() + at, (int)(out.size() - at), 0);
      if (n > 0) at += (size_t)n;
      else if (!WouldBlock()) return 0;
      else Sleep(1);
    }
    double sent = Now();
    char buffer[512];
    while (back.size() < out.size() && !t->stop) {
      int n = WinApi.ws2.recv(t->socket, buffer, (int)std::min(sizeof(buffer), out.size() - back.size()), 0);
      if (n > 0) back.append(buffer, (size_t)n);
      else if (n == 0 || !WouldBlock()) break;
      else Sleep(0);
    }
    double wait = Now() - sent;
    t->longest = std::max(t->longest, wait);
    if (back.size() < out.size()) break;
    if (back != out) t->wrongEcho = true;
    if (t->first < 0) t->first = Now() - started;
    InterlockedIncrement(&t->trips);
    for (DWORD start = GetTickCount(); GetTickCount() - start < t->pauseMs && !t->stop;) Sleep(1);
  }
  return 0;
}

inline void StartRoundTrips(ROUND_TRIPS* t) { t->thread = CreateThread(nullptr, 0, RoundTripThread, t, 0, nullptr); }

inline void StopThread(HANDLE* thread, volatile LONG* stop) {
  if (*thread == nullptr) return;
  *stop = 1;
  WaitForSingleObject(*thread, 10000);
  CloseHandle(*thread);
  *thread = nullptr;
}

// A thread that sends on many non-blocking connections and never reads: each socket sends
// the opening bytes once, then (when repeat is set) the framed message over and over.
struct SENDERS {
  std::vector<SOCKET> sockets;
  std::string opening;    // sent once on every socket
  std::string repeated;   // then sent again and again; empty: nothing more
  volatile LONG stop = 0;
  volatile LONGLONG sent = 0;
  HANDLE thread = nullptr;
};

inline DWORD WINAPI SenderThread(LPVOID parameter) {
  SENDERS* t = (SENDERS*)parameter;
  std::vector<size_t> at(t->sockets.size(), 0);
  std::vector<bool> open(t->sockets.size(), true);
  while (!t->stop) {
    bool moved = false, busy = false;
    for (size_t i = 0; i < t->sockets.size() && !t->stop; i++) {
      if (!open[i]) continue;
      // The stream is the opening, then the repeated message without end.
      bool opening = at[i] < t->opening.size();
      if (!opening && t->repeated.empty()) continue;
      const std::string& text = opening ? t->opening : t->repeated;
      size_t offset = opening ? at[i] : (at[i] - t->opening.size()) % t->repeated.size();
      busy = true;
      int n = WinApi.ws2.send(t->sockets[i], text.data() + offset, (int)std::min<size_t>(text.size() - offset, 256 << 10), 0);
      if (n > 0) {
        at[i] += (size_t)n;
        t->sent += n;
        moved = true;
      } else if (!WouldBlock()) {
        open[i] = false;
      }
    }
    if (!busy) break;
    if (!moved) Sleep(1);
  }
  return 0;
}

inline void StartSenders(SENDERS* t) { t->thread = CreateThread(nullptr, 0, SenderThread, t, 0, nullptr); }

// Threads that read sockets as fast as they can and drop what they read, one a socket: the
// peers of long downloads. A reader that finds nothing waits in select(), so it costs nothing
// while its data stop and still sees the stop.
struct READERS {
  std::vector<SOCKET> sockets;
  volatile LONG stop = 0;
  volatile LONG started = 0;  // each thread takes the next socket
  volatile LONG64 received = 0;
  std::vector<HANDLE> threads;
};

inline DWORD WINAPI ReaderThread(LPVOID parameter) {
  READERS* t = (READERS*)parameter;
  SOCKET s = t->sockets[InterlockedIncrement(&t->started) - 1];
  auto selectSockets = (int(WSAAPI*)(int, fd_set*, fd_set*, fd_set*, const timeval*))(void*)GetProcAddress(WinApi.ws2.module, "select");
  std::vector<char> buffer(256 << 10);
  while (!t->stop) {
    int n = WinApi.ws2.recv(s, buffer.data(), (int)buffer.size(), 0);
    if (n > 0) {
      InterlockedExchangeAdd64(&t->received, n);
    } else if (n == 0 || !WouldBlock()) {
      break;
    } else {
      fd_set readable;
      readable.fd_count = 1;
      readable.fd_array[0] = s;
      timeval wait{0, 10000};
      selectSockets(0, &readable, nullptr, nullptr, &wait);
    }
  }
  return 0;
}

inline void StartReaders(READERS* t) {
  for (size_t i = 0; i < t->sockets.size(); i++) t->threads.push_back(CreateThread(nullptr, 0, ReaderThread, t, 0, nullptr));
}

inline void StopReaders(READERS* t) {
  t->stop = 1;
  for (HANDLE thread : t->threads) {
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
  }
  t->threads.clear();
}

// A thread that connects, optionally sends a message, and closes, again and again (with a
// pause of pauseMs between connections, 0: none), counting the connections made and refused.
// With noWait it closes each socket as soon as its connect has started, without waiting for
// the connection (nothing is sent then, and nothing is refused).
struct CHURN {
  u_short port = 0;
  DWORD pauseMs = 0;
  bool noWait = false;
  std::string send;  // sent on each connection before it closes
  volatile LONG stop = 0;
  volatile LONG made = 0;
  volatile LONG refused = 0;
  HANDLE thread = nullptr;
};

inline DWORD WINAPI ChurnThread(LPVOID parameter) {
  CHURN* t = (CHURN*)parameter;
  while (!t->stop) {
    if (t->noWait) {
      SOCKET s = WinApi.ws2.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      sockaddr_in address = LoopbackAddress(t->port);
      if (s != INVALID_SOCKET && SetNonBlocking(s)) WinApi.ws2.connect(s, (sockaddr*)&address, sizeof(address));
      if (s != INVALID_SOCKET) WinApi.ws2.closesocket(s);
      InterlockedIncrement(&t->made);
      if (t->pauseMs > 0) Sleep(t->pauseMs);
      continue;
    }
    SOCKET s = ConnectLoopback(t->port);
    if (s == INVALID_SOCKET) {
      InterlockedIncrement(&t->refused);
      Sleep(1);
      continue;
    }
    if (!t->send.empty()) WinApi.ws2.send(s, t->send.data(), (int)t->send.size(), 0);
    WinApi.ws2.closesocket(s);
    InterlockedIncrement(&t->made);
    if (t->pauseMs > 0) Sleep(t->pauseMs);
  }
  return 0;
}

inline void StartChurn(CHURN* t) { t->thread = CreateThread(nullptr, 0, ChurnThread, t, 0, nullptr); }

// The owner of the layer as a program builds it: it waits for a message (at most a
// millisecond), pumps with the automatic delete, echoes every completed message and ends the
// connections whose peers have closed. With atOnce it queues every completed byte as it comes;
// otherwise it takes messages only once the last echo has left (its send ring is empty). To
// the connections in downloads it streams without end instead: a send ring holding less than
// downloadBytes gets that many more.
struct ECHO_OWNER {
  bool atOnce = false;
  std::vector<HANDLE_VALUE> downloads;
  int downloadBytes = 1 << 20;
  std::string downloadData;
  std::map<HANDLE_VALUE, uint32_t> taken;
  std::vector<unsigned char> buffer;
  double longestPump = 0;  // seconds
  uint32_t longestPumpBytes = 0;  // the bytes that call's passes moved
  long long pumps = 0;
  long long ended = 0;     // connections ended after their peers closed
  long long pumpsOver20ms = 0;
};

inline void QueueEcho(RING_BUFFER* ring, const unsigned char* bytes, int count) {
  if (ReserveRingBuffer(ring, count) != 0) return;
  WrapRingBufferPositions(ring);
  int first = std::min(count, ring->size - ring->writePosition);
  memcpy(ring->data + ring->writePosition, bytes, (size_t)first);
  memcpy(ring->data, bytes + first, (size_t)(count - first));
  ring->writePosition += count;
  if (ring->writePosition > ring->size) ring->writePosition -= ring->size;
  ring->held += count;
}

inline void EchoCompleted(ECHO_OWNER* owner) {
  int cursor = -1;
  std::vector<HANDLE_VALUE> closed;
  while (HANDLE_HEAD* head = NextHandleRecord(HANDLE_TYPE_NETWORK, &cursor)) {
    NETWORK_HANDLE_RECORD* r = (NETWORK_HANDLE_RECORD*)head;
    if (head->handle == NetworkState.listenHandle) continue;
    if (!r->connected) {
      closed.push_back(head->handle);
      continue;
    }
    if (!owner->atOnce && r->sendRing.held > 0) continue;
    uint32_t& taken = owner->taken[head->handle];
    int complete = (int)((uint32_t)r->totalReceived - taken);
    if (complete <= 0) continue;
    taken += (uint32_t)complete;
    owner->buffer.resize((size_t)complete);
    ReadRingBuffer(&r->receiveRing, owner->buffer.data(), complete, 0);
    QueueEcho(&r->sendRing, owner->buffer.data(), complete);
    SendSocket(head->handle);
  }
  for (HANDLE_VALUE h : closed) {
    owner->taken.erase(h);
    DeleteHandle(h);
    owner->ended++;
  }
}

// Tops up the send rings of the downloads. A ring that was empty starts sending; the others
// are sending already (a pass stopped at its byte limit goes on at the next pump, one stopped
// by a full socket at its write event).
inline void FeedDownloads(ECHO_OWNER* owner) {
  for (HANDLE_VALUE h : owner->downloads) {
    NETWORK_HANDLE_RECORD* r = (NETWORK_HANDLE_RECORD*)LookupHandleRecord(h);
    if (r == nullptr || !r->connected || r->error || r->sendRing.held >= owner->downloadBytes) continue;
    owner->downloadData.resize((size_t)owner->downloadBytes, 'd');
    bool idle = r->sendRing.held == 0;
    QueueEcho(&r->sendRing, (const unsigned char*)owner->downloadData.data(), owner->downloadBytes);
    if (idle) SendSocket(h);
  }
}

// One turn of the owner's loop.
inline void ServeOnce(ECHO_OWNER* owner) {
  MsgWaitForMultipleObjectsEx(0, nullptr, 1, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  double start = Now();
  uint32_t moved = NetworkState.movedBytes;
  PumpNetworkMessages(1);
  double pump = Now() - start;
  if (pump > owner->longestPump) owner->longestPump = pump, owner->longestPumpBytes = NetworkState.movedBytes - moved;
  owner->pumps++;
  if (pump > 0.020) owner->pumpsOver20ms++;
  EchoCompleted(owner);
  FeedDownloads(owner);
}

template <class CONDITION>
bool ServeUntil(ECHO_OWNER* owner, CONDITION condition, DWORD limitMs) {
  for (DWORD start = GetTickCount();;) {
    ServeOnce(owner);
    if (condition()) return true;
    if (GetTickCount() - start > limitMs) return false;
  }
}

// The layer brought up as a program on it does (for the benchmarks; the tests have their
// fixture): WinSock, handle type 10 of maxHandles, a message window whose procedure hands
// 0x505 to the dispatcher, and a listener on a free loopback port (network order in port).
inline LRESULT CALLBACK ServerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == NETWORK_SOCKET_MESSAGE) return DispatchSocketEvent(window, message, wParam, lParam);
  if (message == WM_DESTROY) NetworkState.windowClosed = 1;
  return DefWindowProcA(window, message, wParam, lParam);
}

inline bool StartLibraryServer(int maxHandles, int backlog, u_short* port) {
  auto getSocketName = (int(WSAAPI*)(SOCKET, sockaddr*, int*))(void*)GetProcAddress(WinApi.ws2.module, "getsockname");
  WSADATA data;
  if (getSocketName == nullptr || WinApi.ws2.WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  WNDCLASSA wc{};
  wc.lpfnWndProc = ServerWindowProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "KorvelNetworkServer";
  RegisterClassA(&wc);  // fails harmlessly when already registered
  InitHandleType(HANDLE_TYPE_NETWORK, sizeof(NETWORK_HANDLE_RECORD), maxHandles, nullptr, TerminateNetworkHandle, "ネットワーク");
  HWND window = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  SOCKET listener = WinApi.ws2.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = LoopbackAddress(0);
  int length = sizeof(address);
  if (window == nullptr || listener == INVALID_SOCKET || WinApi.ws2.bind(listener, (sockaddr*)&address, sizeof(address)) != 0 ||
      WinApi.ws2.listen(listener, backlog) != 0 || getSocketName(listener, (sockaddr*)&address, &length) != 0)
    return false;
  *port = address.sin_port;
  HANDLE_VALUE listenHandle = NewHandle(HANDLE_TYPE_NETWORK, -1);
  NETWORK_HANDLE_RECORD* l = (NETWORK_HANDLE_RECORD*)LookupHandleRecord(listenHandle);
  if (l == nullptr) return false;
  l->socket = listener;
  l->valid = 1;
  WinApi.ws2.WSAAsyncSelect(listener, window, NETWORK_SOCKET_MESSAGE, FD_ACCEPT);
  NetworkState = NETWORK_STATE{};
  NetworkState.listenHandle = listenHandle;
  NetworkState.window = window;
  NetworkState.initialised = 1;
  return true;
}

// Bytes of storage of the connections' receive and send rings.
struct RING_BYTES {
  long long receive = 0, send = 0;
};
inline RING_BYTES RingBytes() {
  RING_BYTES bytes;
  int cursor = -1;
  while (HANDLE_HEAD* head = NextHandleRecord(HANDLE_TYPE_NETWORK, &cursor)) {
    NETWORK_HANDLE_RECORD* r = (NETWORK_HANDLE_RECORD*)head;
    bytes.receive += r->receiveRing.size;
    bytes.send += r->sendRing.size;
  }
  return bytes;
}

}  // namespace network_clients
