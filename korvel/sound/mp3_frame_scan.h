// Finding MPEG audio frames in a file's bytes, as both MP3 readers look for them: frame
// lengths (MPEG 2.5 and free format included), the key of the stream a frame belongs to, and
// the ID3v2 tags between them.
#pragma once
#include <cstdint>

#include "sound/mp3_view.h"

// The length of the frame at `at` and a key of its stream (version, layer, sample rate,
// channels; free-format streams by their header): a known length as the header names it, or
// for a free-format header the distance to the next header of its stream (to `end` when none
// comes within reach and the frame may run to the end). 0 when no frame starts there. Each
// byte a free-format search looks at costs one of *budget.
uint32_t FrameAt(const uint8_t* bytes, int at, int end, uint32_t* key, int64_t* budget);
// Whether the key is a free-format stream's.
inline bool IsFreeFormatKey(uint32_t key) { return (key >> 20) != 0; }
// Whether a frame of the stream `want` (any stream for 0) starts at `at` and is followed by
// another of it or by the end of the data; its length goes to *length.
bool StreamFrameAt(const uint8_t* bytes, int at, int end, uint32_t want, uint32_t* key, uint32_t* length,
                   int64_t* budget);
// The samples per channel, the sample rate (0 for the reserved index) and the channels of the
// frame whose header is at b.
uint32_t FrameSamples(const uint8_t* b);
uint32_t FrameRate(const uint8_t* b);
int FrameChannels(const uint8_t* b);
// The bytes of the ID3v2 tag at b, footer included; 0 when no tag starts there or it runs past
// the `left` bytes that follow.
int Id3v2TagAt(const uint8_t* b, int left);
