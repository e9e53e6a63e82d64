// The WinSock message layer: accepted TCP connections exchange messages framed as a 32-bit
// length in the machine's own (little-endian) byte order followed by that many bytes. Every
// socket is in WSAAsyncSelect mode, so its events arrive at the network window as message
// 0x505; their handler accepts, receives into each connection's receive ring and sends
// everything queued in its send ring as one message.
//
// Whatever peers send, the work is bounded: no pass pumps the window (so stack use does not
// grow with the connections), a pass moves at most NETWORK_PASS_BYTES and a pump call stops
// dispatching after NETWORK_PUMP_BYTES, NETWORK_PUMP_MESSAGES or NETWORK_PUMP_MILLISECONDS (the
// rest waits in the window's queue for the next call); a receive ring that holds more than a
// megabyte grows into new storage a slice per pump call, so that no call copies all it holds.
//
// Memory is bounded by reading less, never by what a peer announces: a length word reserves
// nothing, and what a connection holds is the storage of its rings. Its received bytes stay
// under the held limit, the receive rings of all connections under the receive budget (a floor
// per connection is always read, so small messages keep flowing whatever other peers do), the
// bytes queued in the send rings of all connections under the send budget. Who is read and who waits when a budget
// is used up is the overload rule (network_overload.cpp); a connection that waits is read
// again by the pump once it may. Only a single message longer than the limit, a queue to send
// beyond it, or queues beyond the send budget end a connection in error.
//
// A socket value is handed out again as soon as it is closed, while events of the closed
// socket may still wait in the window's queue. An accepted connection posts a marker behind
// them; events of its socket that come before the marker are an earlier connection's and are
// dropped, as are events of sockets no connection holds (with one log line per burst). A
// connection whose marker cannot be posted is closed again.
//
// Accepting is paced against serving: an accept event takes in one connection, and the pump
// takes in more only after the events waiting in the window's queue (a few per call while the
// queue is never empty); accepting, with the events and the end of each new connection in its
// first second, takes a quarter of the time at most once a short burst is spent, so that a
// flood of connections cannot starve the established ones. The listener is also asked now and then
// without an accept event, so that a missed event leaves no connection waiting.
//
// Bringing the layer up is its owner's work: WinSock start, handle type 10 registered with a
// NETWORK_HANDLE_RECORD and TerminateNetworkHandle, a network window whose procedure hands
// 0x505 to DispatchSocketEvent and sets the window-closed flag when it is destroyed, the
// listening handle, the settings, and last the initialised flag. Until then every entry point
// stops at its first test.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <cstdint>

#include "core/handles.h"
#include "core/ring_buffer.h"

enum {
  NETWORK_SOCKET_MESSAGE = WM_USER + 0x105,  // 0x505
  NETWORK_HEADER_SIZE = 4,                   // the length word before each message
  NETWORK_DEFAULT_HELD_LIMIT = 64 << 20,     // bytes a connection holds each way, unless set
  NETWORK_PASS_BYTES = 512 << 10,            // most bytes one receive or send pass moves
  NETWORK_PUMP_BYTES = 4 << 20,              // a pump call dispatches no more once passes moved this
  NETWORK_PUMP_MESSAGES = 256,               // most window messages one pump call dispatches
  NETWORK_PUMP_LEAST_MESSAGES = 4,           // window messages a pump call dispatches whatever its budget
  NETWORK_PUMP_MILLISECONDS = 8,             // a pump call dispatches no more after this long
  NETWORK_DEFAULT_RECEIVE_BUDGET = 256 << 20,  // receive storage of all connections, unless set
  NETWORK_RECEIVE_FLOOR = 64 << 10,          // receive storage a connection is always read up to
  NETWORK_MOVE_SLICE_BYTES = 64 << 10,       // bytes of a growing receive ring copied in one step
  NETWORK_DEFAULT_SEND_BUDGET = 256 << 20,   // bytes all send rings hold, unless set
  NETWORK_ACCEPTS_PER_PUMP = 16,             // most connections a pump call takes in once its queue is empty
  NETWORK_LISTENER_CHECK_MILLISECONDS = 100,  // the listener is asked this often without an accept event
  NETWORK_FRESH_SOCKET_EVENT = 0x8000,       // the marker's event word (no WinSock event uses it)
  NETWORK_UNKNOWN_BURST_MILLISECONDS = 1000,  // unknown-socket events (or failed accepts) this close are one burst
  NETWORK_FINISHER_IDLE_MILLISECONDS = 1000,  // a finisher that receives less than a floor in this long gives up its role
};

struct NETWORK_STATE {
  HANDLE_VALUE listenHandle;  // the handle whose socket accepts connections
  int initialised;
  HWND window;                // receives the socket events; pumped by PumpNetworkMessages
  int noFraming;              // 0: new connections are framed
  int noAutoDelete;           // 0: new connections get the auto-delete flag
  int windowClosed;
  HANDLE thread;              // optional network thread and its end handshake
  int threadEnded;
  int threadEndRequest;
  int heldLimit;        // most bytes a connection holds each way; 0: NETWORK_DEFAULT_HELD_LIMIT
  uint32_t movedBytes;  // bytes moved by passes and ring growth (wraps); the pump's budget counts them
  uint32_t copiedBytes; // bytes receive rings copied from old storage to new as they grew (wraps)
  int pumpRunning;      // a pump entered from a window procedure the pump dispatched returns at once
  int wakePosted;       // a message waits in the window to wake the owner for work left to the pump
  int resumeSlot;       // the slot of the connection whose stopped pass the pump took up last
  int receiveBudget;    // most receive storage of all connections; 0: NETWORK_DEFAULT_RECEIVE_BUDGET
  long long receiveCounted;  // the connections' receive storage (rings and ring moves)
  int markerSerial;          // the serial of the last fresh-socket marker posted
  int unknownBurst;          // unknown-socket events are arriving: the burst's line is written
  DWORD unknownEventTick;    // when the last of them came
  int acceptReady;           // connections may wait on the listener: the pump takes them in
  int sendBudget;            // most storage of all send rings; 0: NETWORK_DEFAULT_SEND_BUDGET
  long long sendCounted;     // the connections' send storage, at the last count
  int connections;           // live network handles, at the last pump
  int ringMoves;             // receive rings growing into new storage
  long long movingStorage;   // the old storage of those rings, held until their moves end
  HANDLE_VALUE finisher;     // the connection let past the budget to finish its message; 0: none
  int finisherTotal;         // its total received when it was given the role (the message's mark)
  int finisherMark;          // its bytes expected when it last made progress
  DWORD finisherTick;        // when the role was last checked
  DWORD finisherIdle;        // milliseconds without progress counted since (see the overload rule)
  int32_t finisherUnread;    // 1 when a pump call's passes left it unread since, while it waited
  DWORD listenerTick;        // when the listener was last asked without an accept event, or selected again
  LONGLONG acceptCredit;     // time accepting may still take (performance counter), and when
  LONGLONG acceptCreditTick; // it was last brought up to date
  int acceptFailing;         // accepts are failing: the burst's line is written
  DWORD acceptFailureTick;   // when the last of them failed
};

// A receive ring growing into new storage a slice at a time. Bytes are named by their place in
// everything written into the ring (receiveWritten): the byte at base lands at next[0], and
// those from base up to copied are in the new storage. The ring stays as it is, for its owner
// to read, until every byte still held is copied; then the new storage takes its place.
struct RING_MOVE {
  unsigned char* from;  // the ring's storage when the move began: a ring changed since ends it
  int fromSize;         // and its size
  unsigned char* next;  // null: no move
  int nextSize;
  long long base;
  long long copied;
};

struct NETWORK_HANDLE_RECORD {
  HANDLE_HEAD head;
  int busy;             // while set, read and write events are only remembered
  int valid;            // 1 for a live connection
  int ipv6;
  int error;            // 1 after a fatal error: every later receive and send fails
  int connecting;
  int connected;
  int closeWord;        // read by the automatic delete; nothing here sets it to 1
  int acceptWords[2];   // set to 0 and 1 on accept; not read here
  int framed;
  int autoDelete;
  SOCKET socket;
  int bytesExpected;    // of the message being received; 0 = waiting for a length
  RING_BUFFER receiveRing;
  int messageSize;      // of the message being received
  int totalReceived;    // sum of the sizes of the complete messages received
  RING_BUFFER sendRing;
  uint32_t sendBytesLeft;  // of the outgoing message; the length word while that is being sent
  int headerUnsent;        // 0 to 3 bytes of the length word still to send
  unsigned char peerAddress4[4];   // network order
  unsigned short peerAddress6[8];  // network order
  int peerPort;                    // the address's 16-bit port, network order
  int readEventPending;
  int writeEventPending;
  int receiveRunning;   // a receive pass of this connection is under way
  int sendRunning;      // a send pass of this connection is under way
  unsigned char lengthBytes[NETWORK_HEADER_SIZE];  // the part of a length word received so far
  int lengthHeld;       // 0 to 3 bytes of it
  int sendResume;       // a send pass stopped at its byte limit: the next pump goes on with it
  int receiveWaiting;   // a receive stopped for want of room: the pump reads again once there is
  int receiveEnded;     // the peer has finished sending (or reset): nothing more is read
  int countedReceive;   // what this connection adds to the network state's receiveCounted
  int countedSend;      // and to its sendCounted
  int markerAwaited;    // serial of the fresh-socket marker still queued; 0: none
  long long receiveWritten;  // bytes ever written into the receive ring by the layer
  int receiveGrowthCap;      // most storage the read under way may grow the receive ring to
  DWORD acceptedTick;        // when the connection was accepted
  DWORD receiveTick;         // when bytes last arrived (or the accept)
  RING_MOVE receiveMove;     // the receive ring growing into new storage
};

extern NETWORK_STATE NetworkState;

// Counts what the connections hold and applies the overload rule (connections beyond a limit
// or the send budget go into error); with 1, deletes the connections in error (and closed
// auto-delete ones); copies a slice of each growing receive ring; goes on with sends stopped
// at their byte limit and with receives stopped for room once they may read; dispatches the
// waiting messages of the network window, up to the pump's bounds (the rest wait for the next
// call); then takes in waiting connections at the pace of serving. -> 0.
int PumpNetworkMessages(int deleteClosed);
// One WSAAsyncSelect event (low word of lParam; error code in the high word) for the socket in
// wParam. -> 1; 0 when no network handle owns the socket (or the event is of an earlier
// connection of the socket); on FD_ACCEPT, the result of accepting one connection (1, or -1),
// the pump taking in the others.
int DispatchSocketEvent(HWND window, UINT message, WPARAM socket, LPARAM event);
// -> 1 when a connection was accepted into a new handle, -1 otherwise.
int AcceptNetWork();
// Receives what has arrived (up to NETWORK_PASS_BYTES) into the connection: length words into
// its own state, data into the receive ring. A peer that has finished sending closes the
// connection as FD_CLOSE does, and the part of an unfinished message goes. A connection that
// must wait for room is not read (see above). -> 0, or -1 for an invalid, busy or re-entered
// handle, one in error, or a length beyond the held limit or the receive budget.
int RecvSocket(HANDLE_VALUE handle);
// Sends the send ring's bytes as one message, resuming where an earlier pass stopped, up to
// NETWORK_PASS_BYTES. -> 0, or -1 as RecvSocket (and for a queue beyond the held limit).
int SendSocket(HANDLE_VALUE handle);
// Logs the formatted text with the last socket error code. -> -1.
int LogNetworkError(const char* format, ...);
// Ends the connections, closes the network window (waiting a bounded time) and WinSock. -> 0.
int ShutDownNetwork();
// The terminate function of handle type 10: closes the socket and frees both rings.
int TerminateNetworkHandle(HANDLE_HEAD* record);
