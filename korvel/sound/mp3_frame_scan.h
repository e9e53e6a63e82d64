// Finding MPEG audio frames in a file's bytes, as both MP3 readers look for them: frame
// lengths (MPEG 2.5 and free format included), the key of the stream a frame belongs to, and
// the ID3v2 tags between them.
#pragma once
#include <cstdint>

#include "sound/mp3_view.h"

// Every stream of MPEG audio frames has a key, never 0: version, layer, sample rate and
// channels for frames of a known length (54 streams), and for free-format frames, which name
// no length, the 13 bits their headers share (`IsFreeFormatKey`). Each key has a slot of its
// own among `kStreamSlots`, so that the sound of every stream can be counted.
inline bool IsFreeFormatKey(uint32_t key) { return (key >> 20) != 0; }
const int kStreamSlots = 54 + (1 << 13);
int StreamSlot(uint32_t key);
// The key of the header at b (`left` bytes from b to the end of the data), 0 when none starts
// there.
uint32_t StreamKeyAt(const uint8_t* b, int left);
// What a key names: MPEG version (1, 2, or 25 for MPEG 2.5), layer (1 to 3), sample rate and
// channels, and whether its frames are free-format.
struct STREAM_FORMAT {
  int version;
  int layer;
  uint32_t rate;
  int channels;
  bool freeFormat;
};
STREAM_FORMAT StreamFormatOf(uint32_t key);

// The length of the frame at `at` and its key: a known length as the header names it, or for
// a free-format header the distance to the next header of its stream (to `end` when none
// comes within reach and the frame may run to the end). 0 when no frame starts there. Each
// byte a free-format search looks at costs one of *budget.
uint32_t FrameAt(const uint8_t* bytes, int at, int end, uint32_t* key, int64_t* budget);
// Whether a frame of the stream `want` (any stream for 0) starts at `at` and is followed by
// another of it or by the end of the data; its length goes to *length. For a free-format
// frame, *lengthsAgree (when given) tells whether the next one's length is its own but for the
// padding slot of each, or the next runs to the end: the headers of a real free-format stream
// come at one distance, those that damage or junk put there at any.
bool StreamFrameAt(const uint8_t* bytes, int at, int end, uint32_t want, uint32_t* key, uint32_t* length,
                   int64_t* budget, bool* lengthsAgree = nullptr);
// The samples per channel, the sample rate (0 for the reserved index) and the channels of the
// frame whose header is at b.
uint32_t FrameSamples(const uint8_t* b);
uint32_t FrameRate(const uint8_t* b);
int FrameChannels(const uint8_t* b);
// The bytes of the ID3v2 tag at b, footer included; 0 when no tag starts there or it runs past
// the `left` bytes that follow.
int Id3v2TagAt(const uint8_t* b, int left);
