// The storage of the connections' rings: counted into the network state's sums, and grown
// with what arrives. A receive ring holding 256 KB or less grows at once, copying what it
// holds. One holding more grows into new storage a slice at a time (a move) once it is three
// quarters full: each read of the connection and each pump call copy a slice, the ring stays
// in place for its owner until everything it holds is copied, and reads go on into its free
// room meanwhile, so that no single call copies tens of MB.
#include <climits>

#include "core/log.h"
#include "core/memory.h"
#include "core/strings.h"
#include "network_internal.h"

namespace {
const int kDirectGrowthBytes = 256 << 10;  // most bytes a ring holds to grow at once
const int kWorthMovingBytes = 64 << 10;    // least growth a move makes, unless it finishes a message

// Copying storage is work of the pump call as moving bytes through the socket is: it counts
// toward the call's bytes.
void CountCopied(int count) {
  NetworkState.copiedBytes += (uint32_t)count;
  NetworkState.movedBytes += (uint32_t)count;
}

int ReceiveStorage(const NETWORK_HANDLE_RECORD* r) {
  return r->receiveRing.size + (r->receiveMove.next != nullptr ? r->receiveMove.nextSize : 0);
}

// The place in the ring's storage of the byte written at offset (not yet taken by the owner).
int RingPosition(const RING_BUFFER* ring, long long read, long long offset) {
  long long at = (ring->readPosition == ring->size ? 0 : ring->readPosition) + (offset - read);
  return (int)(at >= ring->size ? at - ring->size : at);
}

void EndRingMove(NETWORK_HANDLE_RECORD* r) {
  if (r->receiveMove.next == nullptr) return;
  FreeTracked(r->receiveMove.next);
  NetworkState.ringMoves--;
  NetworkState.movingStorage -= r->receiveMove.fromSize;
  r->receiveMove = RING_MOVE{};
  CountConnection(r);
}

// The new storage takes the ring's place: every byte still held is in it.
void FinishRingMove(NETWORK_HANDLE_RECORD* r) {
  RING_BUFFER* ring = &r->receiveRing;
  RING_MOVE* move = &r->receiveMove;
  long long read = r->receiveWritten - ring->held;
  FreeTracked(ring->data);
  ring->data = move->next;
  ring->size = move->nextSize;
  ring->readPosition = (int)(read - move->base);
  ring->writePosition = (int)(r->receiveWritten - move->base);
  NetworkState.ringMoves--;
  NetworkState.movingStorage -= move->fromSize;
  *move = RING_MOVE{};
  CountConnection(r);
}

// A move to storage half as large again as the ring's (no more than the held limit needs), its
// growth paid out of the allowance; none when that pays for too little to be worth it. The
// old storage of the rings moving at once, held until their moves end, stays within the
// longest message (one move runs whatever its size). -> 0, or -1 when the storage could not be
// had.
int StartRingMove(NETWORK_HANDLE_RECORD* r, long long allowance) {
  RING_BUFFER* ring = &r->receiveRing;
  long long size = Smaller(ring->size * 3LL / 2, (long long)NetworkHeldLimit() + RING_GROWTH_MARGIN);
  size = Smaller(size, ring->size + allowance);
  // Worth a move: larger storage, by a stage more or by room for the rest of the message under
  // way. None to storage no larger, which would copy all the ring holds for nothing.
  if (size <= ring->size) return 0;
  if (size - ring->size < kWorthMovingBytes && size < (long long)ring->held + r->bytesExpected) return 0;
  if (NetworkState.ringMoves > 0 && NetworkState.movingStorage + ring->size > LongestReceivedMessage()) return 0;
  unsigned char* next = (unsigned char*)AllocTracked((size_t)size, "", 0);
  if (next == nullptr) {
    AddLogLineFormat("リングバッファの再確保に失敗しました(確保しようとしたサイズ %lld byte)", size);
    return -1;
  }
  long long read = r->receiveWritten - ring->held;
  r->receiveMove = RING_MOVE{ring->data, ring->size, next, (int)size, read, read};
  NetworkState.ringMoves++;
  NetworkState.movingStorage += ring->size;
  CountConnection(r);
  return 0;
}
}  // namespace

void CountConnection(NETWORK_HANDLE_RECORD* r) {
  int receive = ReceiveStorage(r), send = r->sendRing.size;
  NetworkState.receiveCounted += receive - r->countedReceive;
  NetworkState.sendCounted += send - r->countedSend;
  r->countedReceive = receive;
  r->countedSend = send;
}

void ForgetConnection(NETWORK_HANDLE_RECORD* r) {
  NetworkState.receiveCounted -= r->countedReceive;
  NetworkState.sendCounted -= r->countedSend;
  r->countedReceive = r->countedSend = 0;
}

int RingRoom(const NETWORK_HANDLE_RECORD* r) {
  long long room = r->receiveRing.size - r->receiveRing.held;
  const RING_MOVE& move = r->receiveMove;
  if (move.next != nullptr) room = Smaller(room, move.nextSize - (r->receiveWritten - move.base));
  return (int)Larger(room, 0);
}

int MakeRingRoom(NETWORK_HANDLE_RECORD* r, int want, long long allowance) {
  RING_BUFFER* ring = &r->receiveRing;
  // A read goes on with a move under way: a slice, or as much as it would read when the ring
  // has no room left (so that reads alone, without pumps, see the move through).
  if (r->receiveMove.next != nullptr) {
    ContinueRingMove(r, RingRoom(r) > 0 ? NETWORK_MOVE_SLICE_BYTES : want);
    if (r->receiveMove.next != nullptr) return RingRoom(r);
  }
  if (ring->held <= kDirectGrowthBytes) {
    // The read may grow the ring once (StoreReceived), as far as the allowance pays.
    long long cap = Smaller((long long)ring->size + allowance, INT_MAX);
    r->receiveGrowthCap = (int)cap;
    return (int)Larger(RingRoom(r), Smaller(want, cap - ring->held));
  }
  if (ring->held * 4LL > ring->size * 3LL && StartRingMove(r, allowance) != 0) return -1;
  return RingRoom(r);
}

int StoreReceived(NETWORK_HANDLE_RECORD* r, const unsigned char* bytes, int count, int readLeft) {
  RING_BUFFER* ring = &r->receiveRing;
  if (ring->size - ring->held < count) {
    // The ring's usual growth (half again what it holds, the rest of the read and a margin),
    // but no more than the read may pay for.
    long long size = Smaller((long long)ring->held * 3 / 2 + readLeft + RING_GROWTH_MARGIN, r->receiveGrowthCap);
    size = Larger(size, (long long)ring->held + readLeft);
    if (size > INT_MAX) return -1;
    CountCopied(ring->held);
    if (ResizeRingBuffer(ring, (int)size) != 0) return -1;
    CountConnection(r);
  }
  WrapRingBufferPositions(ring);
  int first = count;
  if (ring->writePosition + count > ring->size) first = ring->size - ring->writePosition;
  CopyMemoryBytes(ring->data + ring->writePosition, bytes, (size_t)first);
  CopyMemoryBytes(ring->data, bytes + first, (size_t)(count - first));
  ring->writePosition += count;
  if (ring->writePosition > ring->size) ring->writePosition -= ring->size;
  ring->held += count;
  r->receiveWritten += count;
  return 0;
}

void NoteReceivedInPlace(NETWORK_HANDLE_RECORD* r, int count) {
  r->receiveRing.held += count;
  r->receiveWritten += count;
}

void TakeBackReceived(NETWORK_HANDLE_RECORD* r, int count) {
  RING_BUFFER* ring = &r->receiveRing;
  if (count <= 0 || count > ring->held) return;
  ring->writePosition -= count;
  if (ring->writePosition < 0) ring->writePosition += ring->size;
  ring->held -= count;
  r->receiveWritten -= count;
  RING_MOVE* move = &r->receiveMove;
  if (move->next != nullptr && move->copied > r->receiveWritten) move->copied = r->receiveWritten;
}

int ContinueRingMove(NETWORK_HANDLE_RECORD* r, int maxBytes) {
  RING_BUFFER* ring = &r->receiveRing;
  RING_MOVE* move = &r->receiveMove;
  if (move->next == nullptr) return 0;
  long long read = r->receiveWritten - ring->held;
  // Storage changed by its owner, or bytes the layer did not write: the move is given up.
  if (ring->data != move->from || ring->size != move->fromSize || read < move->base) {
    EndRingMove(r);
    return 0;
  }
  // With nothing held, the new storage starts over at what comes next.
  if (ring->held == 0) move->base = move->copied = r->receiveWritten;
  long long from = Larger(move->copied, read);
  long long to = Smaller(r->receiveWritten, from + maxBytes);
  int copied = (int)(to - from);
  if (copied > 0) {
    int at = RingPosition(ring, read, from);
    int first = (int)Smaller(copied, ring->size - at);
    CopyMemoryBytes(move->next + (from - move->base), ring->data + at, (size_t)first);
    CopyMemoryBytes(move->next + (from - move->base) + first, ring->data, (size_t)(copied - first));
    CountCopied(copied);
  }
  move->copied = to;
  if (move->copied == r->receiveWritten) FinishRingMove(r);
  return copied;
}

void ReleaseReceiveStorage(NETWORK_HANDLE_RECORD* r) {
  EndRingMove(r);
  FreeRingBuffer(&r->receiveRing);
  CountConnection(r);
}

int ShrinkRing(NETWORK_HANDLE_RECORD* r, RING_BUFFER* ring, long long need) {
  if (ring == &r->receiveRing && r->receiveMove.next != nullptr) return 0;
  long long size = Larger(NETWORK_RECEIVE_FLOOR, Larger(need, ring->held) * 3 / 2 + RING_GROWTH_MARGIN);
  if (size >= ring->size || MoveRingStorage(ring, (int)size) != 0) return 0;
  CountCopied(ring->held);
  CountConnection(r);
  return ring->held;
}

void ReleaseSendStorage(NETWORK_HANDLE_RECORD* r) {
  FreeRingBuffer(&r->sendRing);
  CountConnection(r);
}
