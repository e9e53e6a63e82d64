// The runs of bench_network_echo with peers that try to stop the others: "hostile" (peers that
// hold the receive or send budget while another connection makes round trips), "churn" (a
// flood of connections opened and closed beside established connections echoing as fast as
// they can) and "deaf" (a client connecting and closing a few hundred times a second, run after
// run, then a last connection that must be answered). The server is the layer with the owner
// of network_clients.h: it echoes every completed message once the last echo has left (or, in
// one case, queues every completed byte at once) and ends the connections whose peers closed.
#pragma once
#include <cstdio>

#include "bench_clock.h"
#include "core/memory.h"
#include "network_clients.h"

namespace hostile_bench {
using namespace network_clients;

struct SCENARIO {
  const char* name;
  int peers;
  std::string opening;   // each peer sends this once
  std::string repeated;  // then this again and again
  int heldLimit;         // 0: the default
  bool atOnce;           // the owner queues every completed byte at once
};

template <class CONDITION>
void Serve(ECHO_OWNER* owner, DWORD ms, CONDITION done) {
  for (DWORD start = GetTickCount(); GetTickCount() - start < ms && !done();) ServeOnce(owner);
}

// Bytes all connections have received (complete messages, and what the ring holds beyond).
long long ReceivedBytes() {
  long long bytes = 0;
  int cursor = -1;
  while (HANDLE_HEAD* head = NextHandleRecord(HANDLE_TYPE_NETWORK, &cursor)) {
    NETWORK_HANDLE_RECORD* r = (NETWORK_HANDLE_RECORD*)head;
    bytes += (uint32_t)r->totalReceived + (r->bytesExpected > 0 ? r->messageSize - r->bytesExpected : 0);
  }
  return bytes;
}

// Peers connected one at a time (each accepted before the next connects).
std::vector<SOCKET> ConnectPeers(ECHO_OWNER* owner, u_short port, int n) {
  std::vector<SOCKET> sockets;
  for (int i = 0; i < n; i++) {
    int before = HandleManagers[HANDLE_TYPE_NETWORK].count;
    SOCKET s = ConnectLoopback(port);
    if (s == INVALID_SOCKET) break;
    sockets.push_back(s);
    Serve(owner, 2000, [&] { return HandleManagers[HANDLE_TYPE_NETWORK].count > before; });
  }
  return sockets;
}

// Round trips of 100-byte messages every 100 ms on a connection of their own while the peers
// hold on: their number, median and longest wait, the longest pump call of those seconds, and
// what the rings and the tracked memory hold.
void RunScenario(const SCENARIO& scenario) {
  u_short port;
  if (!StartLibraryServer(scenario.peers + 16, 64, &port)) return;
  NetworkState.heldLimit = scenario.heldLimit;
  uint32_t memoryBefore = GetAllocTotalSize();
  ECHO_OWNER owner;
  owner.atOnce = scenario.atOnce;
  SENDERS senders;
  senders.sockets = ConnectPeers(&owner, port, scenario.peers);
  senders.opening = scenario.opening;
  senders.repeated = scenario.repeated;
  StartSenders(&senders);
  // Until the bytes received stop growing for a second (30 s at most).
  double holdStart = Seconds();
  long long last = -1;
  for (DWORD still = GetTickCount(); GetTickCount() - still < 1000 && Seconds() - holdStart < 30;) {
    ServeOnce(&owner);
    if (ReceivedBytes() != last) last = ReceivedBytes(), still = GetTickCount();
  }
  double hold = Seconds() - holdStart;
  double holdPump = owner.longestPump;
  owner.longestPump = 0;
  owner.pumps = owner.pumpsOver20ms = 0;

  std::vector<double> waits;
  ROUND_TRIPS trips;
  trips.socket = ConnectLoopback(port);
  trips.pauseMs = 1000000;
  double longest = 0;
  for (double start = Seconds(); Seconds() - start < 3.0 && trips.socket != INVALID_SOCKET;) {
    // One round trip at a time, each on the thread, so a wait still open shows.
    trips.stop = 0;
    trips.trips = 0;
    trips.longest = 0;
    StartRoundTrips(&trips);
    double begin = Seconds();
    Serve(&owner, 2000, [&] { return trips.trips > 0; });
    StopThread(&trips.thread, &trips.stop);
    waits.push_back(trips.trips > 0 ? trips.longest : Seconds() - begin);
    longest = std::max(longest, waits.back());
    if (trips.trips == 0) break;
    Serve(&owner, 100, [] { return false; });
  }
  RING_BYTES rings = RingBytes();
  double memory = ((double)GetAllocTotalSize() - memoryBefore) / 1048576.0;
  std::printf("%-48s %5.1f %5zu %7.1f %7.1f %7.1f %6.1f%% %7.1f %6.0f %6.0f %6.0f %5lld\n", scenario.name, hold, waits.size(),
              waits.empty() ? 0.0 : Median(waits) * 1000, longest * 1000, owner.longestPump * 1000,
              owner.pumps > 0 ? 100.0 * owner.pumpsOver20ms / owner.pumps : 0.0, holdPump * 1000, rings.receive / 1048576.0,
              rings.send / 1048576.0, memory, owner.ended);
  StopThread(&senders.thread, &senders.stop);
  for (SOCKET s : senders.sockets) WinApi.ws2.closesocket(s);
  if (trips.socket != INVALID_SOCKET) WinApi.ws2.closesocket(trips.socket);
  ShutDownNetwork();
}

// The scenarios whose names contain the filter (all with none).
void RunHostile(const char* filter) {
  const std::string mb = FramedMessage(std::string(1 << 20, 'm'));
  const SCENARIO scenarios[] = {
      {"4 peers: length words of 64 MB", 4, LengthWord(64u << 20), "", 0, false},
      {"16 peers: length words of 16 MB", 16, LengthWord(16u << 20), "", 0, false},
      {"256 peers: length words of 1 MB", 256, LengthWord(1u << 20), "", 0, false},
      {"4 peers: 64 MB of 96 MB messages, 128 MB limit", 4, LengthWord(96u << 20) + std::string(64 << 20, 'p'), "",
       128 << 20, false},
      {"4 peers that never read, 1 MB messages", 4, "", mb, 0, false},
      {"50 peers that never read, 1 MB messages", 50, "", mb, 0, false},
      {"50 peers never reading, owner queues at once", 50, "", mb, 0, true},
  };
  std::printf("Library server with default settings (64 MB held limit, 256 MB receive and send budgets)\n"
              "unless said; the peers send until the bytes received stop growing for a second (hold, s;\n"
              "30 s at most), then 100-byte round trips every 100 ms for 3 s on another connection.\n"
              "Round trips: count, median and longest wait (ms); during them the longest pump call (ms)\n"
              "and the share of calls over 20 ms; the longest call before (ms); receive and send ring\n"
              "storage and tracked memory taken at the end (MB); connections ended by the owner:\n\n");
  std::printf("%-48s %5s %5s %7s %7s %7s %7s %7s %6s %6s %6s %5s\n", "peers", "hold", "trips", "median", "longest", "pump",
              ">20ms", "pump0", "recv", "send", "memory", "ended");
  for (const SCENARIO& scenario : scenarios)
    if (filter == nullptr || strstr(scenario.name, filter) != nullptr) RunScenario(scenario);
}

// Echoes a second of the established connections, and the first-echo waits of connections
// made meanwhile, with and without a flood of connections opened and closed.
struct CHURN_FIGURES {
  double echoes = 0;      // a second
  double firstEcho = 0;   // the longest first echo of a newcomer, in s
  int newcomers = 0, answered = 0;
  long long churned = 0;  // connections the flood made
};

// The plain server of the churn run: one thread, select() over the listener and up to 60
// connections, echoing whatever arrives and closing what its peer closed (connections beyond
// 60 are closed at once).
struct PLAIN_CHURN_SERVER {
  SOCKET listener = INVALID_SOCKET;
  volatile LONG stop = 0;
  HANDLE thread = nullptr;
};

DWORD WINAPI PlainChurnThread(LPVOID parameter) {
  PLAIN_CHURN_SERVER* server = (PLAIN_CHURN_SERVER*)parameter;
  auto selectSockets = (int(WSAAPI*)(int, fd_set*, fd_set*, fd_set*, const timeval*))(void*)GetProcAddress(WinApi.ws2.module, "select");
  std::vector<SOCKET> open;
  std::vector<std::string> pending;
  std::vector<char> buffer(64 << 10);
  SetNonBlocking(server->listener);
  while (!server->stop) {
    fd_set readable, writable;
    readable.fd_count = writable.fd_count = 0;
    readable.fd_array[readable.fd_count++] = server->listener;
    for (size_t i = 0; i < open.size(); i++) {
      readable.fd_array[readable.fd_count++] = open[i];
      if (!pending[i].empty()) writable.fd_array[writable.fd_count++] = open[i];
    }
    timeval wait{0, 10000};
    if (selectSockets(0, &readable, &writable, nullptr, &wait) <= 0) continue;
    for (int n = 0; n < 16; n++) {
      SOCKET s = WinApi.ws2.accept(server->listener, nullptr, nullptr);
      if (s == INVALID_SOCKET) break;
      if (open.size() >= 60 || !SetNonBlocking(s)) {
        WinApi.ws2.closesocket(s);
        continue;
      }
      open.push_back(s);
      pending.push_back("");
    }
    for (size_t i = 0; i < open.size();) {
      int n = WinApi.ws2.recv(open[i], buffer.data(), (int)buffer.size(), 0);
      if (n > 0) pending[i].append(buffer.data(), (size_t)n);
      if (!pending[i].empty()) {
        int sent = WinApi.ws2.send(open[i], pending[i].data(), (int)pending[i].size(), 0);
        if (sent > 0) pending[i].erase(0, (size_t)sent);
      }
      if (n == 0 || (n < 0 && !WouldBlock())) {
        WinApi.ws2.closesocket(open[i]);
        open.erase(open.begin() + (long)i);
        pending.erase(pending.begin() + (long)i);
        continue;
      }
      i++;
    }
  }
  for (SOCKET s : open) WinApi.ws2.closesocket(s);
  return 0;
}

// serve(ms, done) serves for ms at most, until done() holds.
template <class SERVE>
CHURN_FIGURES MeasureChurn(SERVE serve, u_short port, ROUND_TRIPS* established, int count, double seconds) {
  CHURN_FIGURES f;
  auto echoes = [&] {
    long long n = 0;
    for (int i = 0; i < count; i++) n += established[i].trips;
    return n;
  };
  long long before = echoes();
  std::vector<ROUND_TRIPS*> newcomers;
  double start = Seconds();
  for (double next = start; Seconds() - start < seconds; next += 0.25) {
    ROUND_TRIPS* t = new ROUND_TRIPS;
    t->port = port;
    t->pauseMs = 1000000;
    StartRoundTrips(t);
    newcomers.push_back(t);
    serve((DWORD)std::max(1.0, (next + 0.25 - Seconds()) * 1000), [] { return false; });
  }
  f.echoes = (echoes() - before) / (Seconds() - start);
  serve(1000, [] { return false; });
  for (ROUND_TRIPS* t : newcomers) {
    f.newcomers++;
    if (t->trips > 0) f.answered++;
    f.firstEcho = std::max(f.firstEcho, t->trips > 0 ? t->first : seconds);
    serve(3000, [&] { return t->trips > 0 || WaitForSingleObject(t->thread, 0) == WAIT_OBJECT_0; });
    StopThread(&t->thread, &t->stop);
    if (t->socket != INVALID_SOCKET) WinApi.ws2.closesocket(t->socket);
    delete t;
  }
  return f;
}

// One server's round: established connections, then quiet and flooded measures.
template <class SERVE>
void ChurnRound(SERVE serve, u_short port, bool noWait, CHURN_FIGURES* quiet, CHURN_FIGURES* flood) {
  const int kEstablished = 4;
  ROUND_TRIPS established[kEstablished];
  for (ROUND_TRIPS& t : established) {
    t.port = port;
    t.pauseMs = 0;
    StartRoundTrips(&t);
  }
  serve(1000, [] { return false; });
  *quiet = MeasureChurn(serve, port, established, kEstablished, 3.0);
  CHURN churn[2];
  for (CHURN& c : churn) {
    c.port = port;
    c.noWait = noWait;
    c.pauseMs = noWait ? 1 : 0;
    StartChurn(&c);
  }
  *flood = MeasureChurn(serve, port, established, kEstablished, 3.0);
  for (CHURN& c : churn) {
    c.stop = 1;
    serve(3000, [&] { return WaitForSingleObject(c.thread, 0) == WAIT_OBJECT_0; });
    StopThread(&c.thread, &c.stop);
    flood->churned += c.made;
  }
  for (ROUND_TRIPS& t : established) {
    t.stop = 1;
    serve(3000, [&] { return WaitForSingleObject(t.thread, 0) == WAIT_OBJECT_0; });
    StopThread(&t.thread, &t.stop);
    if (t.socket != INVALID_SOCKET) WinApi.ws2.closesocket(t.socket);
  }
}

void RunChurn() {
  const int kRounds = 3;
  std::printf("4 established connections making 100-byte round trips back to back, quiet, then beside\n"
              "two threads connecting and closing, 3 s each: as fast as they can waiting for each\n"
              "connection, or closing each socket once its connect has started with a pause of 1 ms; a\n"
              "newcomer connecting every 250 ms. The clients share this process (and Wine's server)\n"
              "with the server: the plain select() server, then the library's (table of 256 handles).\n"
              "Share = echoes a second in the flood / quiet; %d rounds:\n\n", kRounds);
  std::printf("%6s %-22s %-8s %9s %9s %7s %11s %10s %9s\n", "round", "flood", "server", "quiet/s", "flood/s", "share",
              "newcomers", "1st echo", "made");
  for (int round = 0; round < kRounds; round++) {
    for (bool noWait : {false, true}) {
      for (bool library : {false, true}) {
        CHURN_FIGURES quiet, flood;
        u_short port;
        if (library) {
          if (!StartLibraryServer(256, 64, &port)) return;
          ECHO_OWNER owner;
          ChurnRound([&](DWORD ms, auto done) { Serve(&owner, ms, done); }, port, noWait, &quiet, &flood);
          ShutDownNetwork();
        } else {
          PLAIN_CHURN_SERVER plain;
          plain.listener = WinApi.ws2.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
          sockaddr_in address = LoopbackAddress(0);
          int length = sizeof(address);
          auto getSocketName = (int(WSAAPI*)(SOCKET, sockaddr*, int*))(void*)GetProcAddress(WinApi.ws2.module, "getsockname");
          WinApi.ws2.bind(plain.listener, (sockaddr*)&address, sizeof(address));
          WinApi.ws2.listen(plain.listener, 64);
          getSocketName(plain.listener, (sockaddr*)&address, &length);
          port = address.sin_port;
          plain.thread = CreateThread(nullptr, 0, PlainChurnThread, &plain, 0, nullptr);
          ChurnRound([](DWORD ms, auto done) {
            for (DWORD start = GetTickCount(); GetTickCount() - start < ms && !done();) Sleep(1);
          }, port, noWait, &quiet, &flood);
          StopThread(&plain.thread, &plain.stop);
          WinApi.ws2.closesocket(plain.listener);
        }
        std::printf("%6d %-22s %-8s %9.0f %9.0f %6.2fx %5d of %-3d %8.0f ms %9lld\n", round + 1,
                    noWait ? "connect, close, 1 ms" : "connect, wait, close", library ? "library" : "plain", quiet.echoes,
                    flood.echoes, quiet.echoes > 0 ? flood.echoes / quiet.echoes : 0.0, flood.answered, flood.newcomers,
                    flood.firstEcho * 1000, flood.churned);
      }
    }
  }
}

// Runs of a client connecting and closing about every 3 ms: the connections the layer took in,
// and whether a last connection after the run was answered.
void RunDeaf(int runs) {
  std::printf("Library server, a client connecting and closing every 3 ms for 2 s, then a last\n"
              "connection that must be answered within 3 s; %d runs on one listener:\n\n", runs);
  u_short port;
  if (!StartLibraryServer(256, 64, &port)) return;
  ECHO_OWNER owner;
  int deaf = 0;
  for (int run = 0; run < runs; run++) {
    CHURN churn;
    churn.port = port;
    churn.pauseMs = 3;
    long long endedBefore = owner.ended;
    StartChurn(&churn);
    Serve(&owner, 2000, [] { return false; });
    churn.stop = 1;
    Serve(&owner, 3000, [&] { return WaitForSingleObject(churn.thread, 0) == WAIT_OBJECT_0; });
    StopThread(&churn.thread, &churn.stop);
    Serve(&owner, 3000, [&] { return owner.ended - endedBefore >= churn.made; });
    ROUND_TRIPS last;
    last.socket = ConnectLoopback(port);
    if (last.socket != INVALID_SOCKET) StartRoundTrips(&last);
    Serve(&owner, 3000, [&] { return last.trips > 0; });
    bool answered = last.trips > 0;
    StopThread(&last.thread, &last.stop);
    if (last.socket != INVALID_SOCKET) WinApi.ws2.closesocket(last.socket);
    if (!answered) deaf++;
    std::printf("run %2d: %5ld connections made, %5lld ended, last one %s\n", run + 1, churn.made, owner.ended - endedBefore,
                answered ? "answered" : "NOT ANSWERED");
    if (!answered) {
      // Selected again, so that the later runs count too.
      WinApi.ws2.WSAAsyncSelect(((NETWORK_HANDLE_RECORD*)LookupHandleRecord(NetworkState.listenHandle))->socket,
                                NetworkState.window, NETWORK_SOCKET_MESSAGE, FD_ACCEPT);
    }
  }
  std::printf("\n%d of %d runs left the listener deaf\n", deaf, runs);
  ShutDownNetwork();
}
}  // namespace hostile_bench
