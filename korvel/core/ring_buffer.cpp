/*
 * Implements the growable byte queue. Growth moves the held bytes, in order, to the start of a new
 * tracked block, and reads copy out of the circular storage in at most two pieces. A position that
 * reached the end of the storage is set back to 0 only when a function next works on it.
 */
#include "ring_buffer.h"

#include <climits>

#include "log.h"
#include "memory.h"
#include "strings.h"

namespace {
void LogGrowthFailure(long long size) {
  AddLogLineFormat("リングバッファの再確保に失敗しました(確保しようとしたサイズ %lld byte)", size);
}
}  // namespace

RING_BUFFER* WrapRingBufferPositions(RING_BUFFER* ring) {
  if (ring->readPosition == ring->size) ring->readPosition = 0;
  if (ring->writePosition == ring->size) ring->writePosition = 0;
  return ring;
}

int InitRingBuffer(RING_BUFFER* ring) {
  *ring = RING_BUFFER{};
  return 0;
}

int FreeRingBuffer(RING_BUFFER* ring) {
  if (ring->data != nullptr) FreeTracked(ring->data);
  *ring = RING_BUFFER{};
  return 0;
}

// Grows only when the free space, size minus held, is short. With size 500, held 400 and extra
// 200, 600 bytes do not fit, so the new size is 400 * 3 / 2 + 200 + 1000 = 1800.
int ReserveRingBuffer(RING_BUFFER* ring, int extra) {
  WrapRingBufferPositions(ring);
  if (extra < 0) return -1;
  if ((long long)ring->size >= (long long)ring->held + extra) return 0;

  // A peer may announce any length: the new size is summed in 64 bits and refused when it
  // does not fit a 32-bit size, leaving the held bytes as they are.
  long long wanted = (long long)ring->held * 3 / 2 + extra + RING_GROWTH_MARGIN;
  if (wanted > INT_MAX) {
    LogGrowthFailure(wanted);
    return -1;
  }
  return ResizeRingBuffer(ring, (int)wanted);
}

// The held bytes start at readPosition and may run past the end: size 10, read 7, held 5 copies 3
// bytes from 7, then 2 from 0. The old storage is freed only after the copy.
int MoveRingStorage(RING_BUFFER* ring, int size) {
  WrapRingBufferPositions(ring);
  if (size < ring->held) return -1;
  unsigned char* storage = (unsigned char*)AllocTracked((size_t)size, "", 0);
  if (storage == nullptr) return -1;
  if (ring->held > 0) {
    int firstPart = ring->held;
    if (ring->readPosition + ring->held > ring->size) firstPart = ring->size - ring->readPosition;
    CopyMemoryBytes(storage, ring->data + ring->readPosition, (size_t)firstPart);
    CopyMemoryBytes(storage + firstPart, ring->data, (size_t)(ring->held - firstPart));
  }
  if (ring->data != nullptr) FreeTracked(ring->data);
  ring->data = storage;
  ring->readPosition = 0;
  // When held equals size, writePosition equals size, which means 0.
  ring->writePosition = ring->held;
  ring->size = size;
  return 0;
}

int ResizeRingBuffer(RING_BUFFER* ring, int size) {
  // Checked here as well: otherwise MoveRingStorage's refusal would be taken for a failed
  // allocation and empty the ring.
  if (size < ring->held) return -1;
  if (MoveRingStorage(ring, size) == 0) return 0;
  FreeRingBuffer(ring);
  LogGrowthFailure(size);
  return -1;
}

int ReadRingBuffer(RING_BUFFER* ring, void* destination, int count, int peek) {
  if (count < 0 || ring->held < count) return -1;
  if (count == 0) return 0;
  WrapRingBufferPositions(ring);
  unsigned char* out = (unsigned char*)destination;
  // A read past the end is split: size 10, read 8, count 4 takes 2 bytes from 8 and 2 from 0,
  // leaving readPosition 2. One ending exactly at the end leaves readPosition equal to size.
  if (ring->readPosition + count > ring->size) {
    int firstPart = ring->size - ring->readPosition;
    CopyMemoryBytes(out, ring->data + ring->readPosition, (size_t)firstPart);
    CopyMemoryBytes(out + firstPart, ring->data, (size_t)(count - firstPart));
    if (!peek) ring->readPosition = count - firstPart;
  } else {
    CopyMemoryBytes(out, ring->data + ring->readPosition, (size_t)count);
    if (!peek) ring->readPosition += count;
  }
  if (!peek) ring->held -= count;
  return 0;
}
