// Helpers shared by the files of the network layer. From the bottom up: the module state and
// its settings (network_state.cpp); the storage of the connections' rings, counted and grown
// (network_storage.cpp); the overload rule of who is read and who waits (network_overload.cpp);
// receiving and sending (network_transfer.cpp), accepting (network_accept.cpp) and the pump
// and dispatcher over them (network_events.cpp).
#pragma once
#include "network.h"

inline long long Smaller(long long a, long long b) { return a < b ? a : b; }
inline long long Larger(long long a, long long b) { return a > b ? a : b; }

// Takes the type-10 lock when the type is set up; the result is passed to LeaveNetworkLock.
int EnterNetworkLock();
void LeaveNetworkLock(int entered);
// The record of a live network handle without a pending load, else null.
NETWORK_HANDLE_RECORD* FindNetworkRecord(HANDLE_VALUE handle);
// Another of a burst of like things (events of unknown sockets, failed accepts) has come:
// whether it starts a new burst (none for NETWORK_UNKNOWN_BURST_MILLISECONDS before it), so
// that only the first of a burst is logged.
bool StartsBurst(int* going, DWORD* lastTick);
// The settings, with their defaults: most bytes a connection holds each way (received and not
// yet taken, queued and not yet sent), most receive and send storage of all connections
// together, and the longest message let in.
int NetworkHeldLimit();
int NetworkReceiveBudget();
int NetworkSendBudget();
int LongestReceivedMessage();

// Storage. What a connection holds is the storage of its rings (the receive ring with the new
// storage of a move under way, and the send ring); the network state keeps the sums.
void CountConnection(NETWORK_HANDLE_RECORD* r);
void ForgetConnection(NETWORK_HANDLE_RECORD* r);
// Bytes the receive ring takes now without growing (during a move, also what the new storage
// has room for).
int RingRoom(const NETWORK_HANDLE_RECORD* r);
// Room for the next read, up to want bytes, paying at most allowance bytes of new storage: a
// ring holding 256 KB or less may grow during the read (StoreReceived), one holding more
// starts growing into new storage once three quarters full. -> the room, or -1 when storage for a
// move could not be had (the connection goes into error).
int MakeRingRoom(NETWORK_HANDLE_RECORD* r, int want, long long allowance);
// Appends count bytes to the receive ring, growing a small ring once for the rest of the read
// (readLeft bytes, count included). -> 0, or -1 when it cannot grow (the caller's error).
int StoreReceived(NETWORK_HANDLE_RECORD* r, const unsigned char* bytes, int count, int readLeft);
// count bytes read straight into the ring's free room at its write position.
void NoteReceivedInPlace(NETWORK_HANDLE_RECORD* r, int count);
// Takes the last count bytes written back out of the receive ring (an unfinished message).
void TakeBackReceived(NETWORK_HANDLE_RECORD* r, int count);
// Copies up to maxBytes of a move into its new storage, and ends the move once all is there.
// -> bytes copied.
int ContinueRingMove(NETWORK_HANDLE_RECORD* r, int maxBytes);
// Gives the receive ring's storage back (an emptied ring: no bytes are lost), and the new
// storage of a move; the send ring's likewise.
void ReleaseReceiveStorage(NETWORK_HANDLE_RECORD* r);
void ReleaseSendStorage(NETWORK_HANDLE_RECORD* r);
// Moves what one of the connection's rings holds into storage half as large again as need
// (a floor at least), giving the rest back; a ring whose smaller storage cannot be had, or a
// receive ring growing into new storage, stays as it is. -> the bytes copied.
int ShrinkRing(NETWORK_HANDLE_RECORD* r, RING_BUFFER* ring, long long need);

// The overload rule. Bytes the next read of the connection may take; 0 while it waits.
int ReceiveReadLimit(NETWORK_HANDLE_RECORD* r);
// Whether a read event of the connection is left to the pump's turns rather than served now.
bool ReadLater(const NETWORK_HANDLE_RECORD* r);
// A pump call's passes left the connection let past the budget unread (its ring growing into new
// storage, or the call's time or bytes spent before they reached it): if it waits to be read,
// the time until the next check is not its peer's idle time.
void NoteFinisherLeftUnread();
// At every pump, before anything is read: counts every connection, gives back storage nobody
// needs under pressure, ends the connections queueing the most while the bytes queued to send
// are past their budget, and lets one connection waiting in the middle of a message go past the receive
// budget to finish it (taking the role from one that makes no progress).
void ApplyOverloadRule();

// The time (performance counter) an event of the connection, or its end, took: in its first
// moments, it is work its accept brought, paid out of the accepts' share of the time.
void ChargeAcceptWork(const NETWORK_HANDLE_RECORD* r, LONGLONG ticks);
// Takes in one connection waiting on the listening socket (an accept event). -> 1, or -1.
int AcceptOnEvent();
// Takes in up to count waiting connections, those beyond the first few within the time given
// (a performance-counter value); selects the accept event again once none waits, and when none has come for a while.
void AcceptWaitingConnections(int count, LONGLONG deadline);
// Puts a live connection whose send ring holds more than the limit into error, with its log
// line. -> 0, or -1 when it did.
int LimitHeldBytes(NETWORK_HANDLE_RECORD* r);
// The peer has finished sending (FD_CLOSE, or a read of 0 bytes): not connected, close word 0,
// nothing more read, and the part of an unfinished message given back.
void CloseNetworkConnection(NETWORK_HANDLE_RECORD* r);
// Work was left for the next pump: a message to the network window wakes an owner that waits
// for one (posted once until the next pump).
void WakeNetworkPump();
