// RING_BUFFER: a growable byte queue over one tracked heap block. Writers make room with
// ReserveRingBuffer and copy their bytes at the write position themselves (splitting at the
// end of the storage); readers take or peek bytes at the read position.
#pragma once

struct RING_BUFFER {
  unsigned char* data;  // tracked heap block, null until the first reserve
  int readPosition;     // oldest held byte; equal to size means 0
  int writePosition;    // where the next byte goes; equal to size means 0
  int held;             // bytes held
  int size;             // bytes of storage
};

// Bytes a growth adds beyond half again what the ring holds and what the caller asked for.
const int RING_GROWTH_MARGIN = 1000;

int InitRingBuffer(RING_BUFFER* ring);
int FreeRingBuffer(RING_BUFFER* ring);
// Makes room for extra more bytes; -1 when the storage cannot be grown (an allocation
// failure empties the ring; a length that cannot be held at all leaves it as it was).
int ReserveRingBuffer(RING_BUFFER* ring, int extra);
// Moves the held bytes, in order, to the start of new storage of exactly size bytes (at least
// the held bytes: -1 otherwise); -1 when it cannot be had, which empties the ring.
int ResizeRingBuffer(RING_BUFFER* ring, int size);
// The same move, but a ring whose new storage cannot be had stays as it was (-1): for giving
// storage back, where nothing held may be lost.
int MoveRingStorage(RING_BUFFER* ring, int size);
// Positions equal to the size are wrapped to 0 lazily: callers that address the storage
// themselves call this first. Returns the ring.
RING_BUFFER* WrapRingBufferPositions(RING_BUFFER* ring);
// Copies count bytes (and consumes them unless peeking); -1 when fewer are held.
int ReadRingBuffer(RING_BUFFER* ring, void* destination, int count, int peek);
