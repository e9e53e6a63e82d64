// Finding MPEG audio frames: the frame-header parser, the frame length and stream key of any
// MPEG audio header (MPEG 2.5 included), free-format frames measured to the next header of
// their stream, and whether a file holds MPEG audio at all, in one pass over its bytes.
#include "sound/mp3_frame_scan.h"

#include <cstring>

#include "core/memory.h"

namespace {
// Bit rates in kbit/s for indexes 1 to 14: MPEG-1 Layer I, II, III, then MPEG-2 (low
// sampling frequencies) Layer I, II, III.
const uint16_t kBitRates[6][14] = {
    {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
const uint32_t kSampleRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};
// Sample rates by the header's version bits (MPEG 2.5, reserved, MPEG-2, MPEG-1) and rate index.
const uint32_t kRatesByVersion[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
// The keys of streams of frames of a known length carry this bit, those of free-format ones
// bit 20: no key is 0, which stands for no stream.
const uint32_t kKnownLengthKey = 1u << 16;

// The frame length at b and a key of its stream (version, layer, sample rate, channels),
// MPEG 2.5 included; 0 when b starts no frame.
uint32_t AnyMpegFrameAt(const uint8_t* b, uint32_t* key) {
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return 0;
  int version = (b[1] >> 3) & 3;  // 0 MPEG 2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
  if (version == 1) return 0;
  // An MPEG 2.5 header reads as MPEG-2 at twice the sample rate.
  const uint8_t header[4] = {b[0], (uint8_t)(b[1] | 0x10), b[2], b[3]};
  MP3_FRAME_INFO info;
  if (ParseMp3FrameHeader(header, &info) != 0 || info.frameLength == 0) return 0;
  // Mono and two-channel frames are streams of their own: a decoder takes one layout.
  *key = kKnownLengthKey | (uint32_t)((info.channels == 1) << 12 | version << 8 | info.layer << 4 | info.sampleRateIndex);
  if (version != 0) return info.frameLength;
  uint32_t rate = info.sampleRate / 2;
  if (info.layer == 0) return (12000 * info.bitRate / rate + info.padding) * 4;
  return (info.layer == 2 ? 72000 : 144000) * info.bitRate / rate + info.padding;
}

// A free-format frame (bit-rate index 0) names no length: it runs to the next header of its
// stream, the same header but for the padding, private and mode-extension bits. No such
// frame is longer than this.
const int kFreeFormatReach = 8192;

// The headers of one free-format stream share a key of 13 bits: version, layer and protection
// bit; sample rate; mode, copyright, original and emphasis. -1 when b starts no free-format
// header.
const int kFreeFormatKeys = 1 << 13;
int FreeFormatKey(const uint8_t* b) {
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return -1;
  int version = (b[1] >> 3) & 3, layerBits = (b[1] >> 1) & 3;
  if (version == 1 || layerBits == 0 || (b[2] >> 4) != 0 || ((b[2] >> 2) & 3) == 3) return -1;
  return (b[1] & 0x1F) << 8 | ((b[2] >> 2) & 3) << 6 | (b[3] >> 6) << 4 | (b[3] & 0x0F);
}

// The length of the free-format frame at `second` when it follows one of `length` bytes at
// `first` in the same stream: the same but for the padding slot of each.
int FreeFormatLengthAfter(const uint8_t* first, int length, const uint8_t* second) {
  int slot = ((first[1] >> 1) & 3) == 3 ? 4 : 1;  // Layer I pads by four bytes
  return length - ((first[2] >> 1) & 1) * slot + ((second[2] >> 1) & 1) * slot;
}

// 1 when the free-format frame at `first`, whose next header of its stream is at `second`,
// is followed by a second frame: its length is the first's but for the padding slot of each,
// and it ends at the next header of the stream or at `end`.
int FreeFormatPairAt(const uint8_t* bytes, int first, int second, int end) {
  const uint8_t* b = bytes + first;
  int length = second - first;
  if (length > kFreeFormatReach) return 0;
  int secondLength = FreeFormatLengthAfter(b, length, bytes + second);
  int rest = end - second;
  if (secondLength <= 4 || secondLength > rest) return 0;
  if (secondLength == rest) return 1;
  return secondLength + 4 <= rest && FreeFormatKey(bytes + second + secondLength) == FreeFormatKey(b) ? 1 : 0;
}

// The free-format headers seen so far, by key: the latest of each and one still waiting for
// its next header (a header three bytes after another of its key is not that one's next:
// a frame is at least four bytes long).
struct FREE_FORMAT_SEEN {
  int32_t latest[kFreeFormatKeys];
  int32_t waiting[kFreeFormatKeys];
};

// Takes the free-format header at `at` (`at` + 4 <= `end`): it is the next header of the
// earlier ones of its key, each paired with it once. 1 when such a pair makes two frames.
int SeeFreeFormatHeader(FREE_FORMAT_SEEN* seen, const uint8_t* bytes, int at, int end) {
  int key = FreeFormatKey(bytes + at);
  if (key < 0) return 0;
  int found = 0;
  int waiting = seen->waiting[key], latest = seen->latest[key];
  seen->waiting[key] = -1;
  if (waiting >= 0) found |= FreeFormatPairAt(bytes, waiting, at, end);
  if (latest >= 0 && at - latest < 4) {
    seen->waiting[key] = latest;
  } else if (latest >= 0) {
    found |= FreeFormatPairAt(bytes, latest, at, end);
  }
  seen->latest[key] = at;
  return found;
}
}  // namespace

int ParseMp3FrameHeader(const uint8_t* b, MP3_FRAME_INFO* info) {
  if (b[0] != 0xFF || (b[1] & 0xF0) != 0xF0) return -2;
  info->lowSamplingFrequency = (b[1] & 0x08) == 0 ? 1 : 0;
  int layer = 3 - ((b[1] >> 1) & 3);
  if (layer == 3) return -1;
  info->layer = (uint8_t)layer;
  info->bitRateIndex = b[2] >> 4;
  // Index 15 is forbidden; 0 (free format) names no bit rate, so no frame length either.
  if (info->bitRateIndex == 15 || info->bitRateIndex == 0) return -1;
  info->bitRate = kBitRates[info->lowSamplingFrequency * 3 + layer][info->bitRateIndex - 1];
  info->sampleRateIndex = (b[2] >> 2) & 3;
  if (info->sampleRateIndex == 3) return -1;
  info->sampleRate = kSampleRates[info->lowSamplingFrequency][info->sampleRateIndex];
  info->padding = (b[2] >> 1) & 1;
  info->channels = (b[3] >> 6) == 3 ? 1 : 2;
  if (layer == 0) {
    info->frameLength = (12000 * info->bitRate / info->sampleRate + info->padding) * 4;
    info->samplesPerFrame = 384;
  } else if (layer == 2 && info->lowSamplingFrequency) {
    info->frameLength = 72000 * info->bitRate / info->sampleRate + info->padding;
    info->samplesPerFrame = 576;
  } else {
    info->frameLength = 144000 * info->bitRate / info->sampleRate + info->padding;
    info->samplesPerFrame = 1152;
  }
  return 0;
}

int StreamSlot(uint32_t key) {
  if (IsFreeFormatKey(key)) return 54 + (int)(key & (kFreeFormatKeys - 1));
  int version = (key >> 8) & 3, layer = (key >> 4) & 3, rate = key & 3, mono = (key >> 12) & 1;
  return (((version == 0 ? 0 : version - 1) * 3 + layer) * 3 + rate) * 2 + mono;
}

uint32_t StreamKeyAt(const uint8_t* b, int left) {
  uint32_t key = 0;
  if (left < 4 || AnyMpegFrameAt(b, &key) != 0) return key;
  int freeKey = FreeFormatKey(b);
  return freeKey < 0 ? 0 : 1u << 20 | (uint32_t)freeKey;
}

STREAM_FORMAT StreamFormatOf(uint32_t key) {
  static const int kVersions[4] = {25, 0, 2, 1};
  STREAM_FORMAT f = {};
  int version, rate;
  f.freeFormat = IsFreeFormatKey(key);
  if (f.freeFormat) {  // the header's bits: version, layer, protection; rate; mode
    version = (key >> 11) & 3;
    f.layer = 4 - ((key >> 9) & 3);
    rate = (key >> 6) & 3;
    f.channels = ((key >> 4) & 3) == 3 ? 1 : 2;
  } else {
    version = (key >> 8) & 3;
    f.layer = ((key >> 4) & 3) + 1;
    rate = key & 3;
    f.channels = (key >> 12) & 1 ? 1 : 2;
  }
  f.version = kVersions[version];
  f.rate = rate < 3 ? kRatesByVersion[version][rate] : 0;
  return f;
}

uint32_t FrameAt(const uint8_t* bytes, int at, int end, uint32_t* key, int64_t* budget) {
  if (at + 4 > end) return 0;
  uint32_t length = AnyMpegFrameAt(bytes + at, key);
  if (length != 0) return at + (int64_t)length <= end ? length : 0;
  int freeKey = FreeFormatKey(bytes + at);
  if (freeKey < 0) return 0;
  *key = 1u << 20 | (uint32_t)freeKey;
  int reach = end - at < kFreeFormatReach ? end - at : kFreeFormatReach;
  for (int next = 4; next + 4 <= reach; next++) {
    if (--*budget < 0) return 0;
    if (FreeFormatKey(bytes + at + next) == freeKey) return (uint32_t)next;
  }
  return end - at <= kFreeFormatReach ? (uint32_t)(end - at) : 0;
}

uint32_t FrameSamples(const uint8_t* b) {
  int version = (b[1] >> 3) & 3, layerBits = (b[1] >> 1) & 3;
  return layerBits == 3 ? 384 : layerBits == 2 || version == 3 ? 1152 : 576;
}
uint32_t FrameRate(const uint8_t* b) {
  int version = (b[1] >> 3) & 3, rateIndex = (b[2] >> 2) & 3;
  return rateIndex == 3 ? 0 : kRatesByVersion[version][rateIndex];
}
int FrameChannels(const uint8_t* b) { return (b[3] >> 6) == 3 ? 1 : 2; }

bool StreamFrameAt(const uint8_t* bytes, int at, int end, uint32_t want, uint32_t* key, uint32_t* length,
                   int64_t* budget, bool* lengthsAgree) {
  *length = FrameAt(bytes, at, end, key, budget);
  if (lengthsAgree != nullptr) *lengthsAgree = true;
  if (*length == 0 || (want != 0 && *key != want)) return false;
  int second = at + (int)*length;
  if (second == end) return true;
  uint32_t nextKey = 0, nextLength = FrameAt(bytes, second, end, &nextKey, budget);
  if (nextLength == 0 || nextKey != *key) return false;
  if (lengthsAgree != nullptr && IsFreeFormatKey(*key))
    *lengthsAgree = second + (int)nextLength == end ||
                    (int)nextLength == FreeFormatLengthAfter(bytes + at, (int)*length, bytes + second);
  return true;
}

int Id3v2TagAt(const uint8_t* b, int left) {
  if (left < 10 || memcmp(b, "ID3", 3) != 0 || b[3] == 0xFF || b[4] == 0xFF || ((b[6] | b[7] | b[8] | b[9]) & 0x80))
    return 0;
  int64_t size = (((b[6] * 128 + b[7]) * 128 + b[8]) * 128 + b[9]) + 10;
  if (b[3] == 4 && (b[5] & 0x10) != 0) size += 10;
  return size <= left ? (int)size : 0;
}

int HoldsMpegAudioFrames(const uint8_t* bytes, int size) {
  if (bytes == nullptr || size < 8) return 0;
  int start = 0;
  if (size >= 10 && memcmp(bytes, "ID3", 3) == 0) {
    start = (((bytes[6] & 0x7F) * 128 + (bytes[7] & 0x7F)) * 128 + (bytes[8] & 0x7F)) * 128 + (bytes[9] & 0x7F) + 10;
    if (bytes[3] == 4 && (bytes[5] & 0x10) != 0) start += 10;
  }
  int end = size > 128 && memcmp(bytes + size - 128, "TAG", 3) == 0 ? size - 128 : size;
  // One pass: each byte is looked at as a header once, and a free-format header is paired
  // with the earlier headers of its stream through the table, never by a search ahead.
  auto* seen = static_cast<FREE_FORMAT_SEEN*>(AllocTracked(sizeof(FREE_FORMAT_SEEN), "", 0));
  if (seen == nullptr) return 0;
  memset(seen, 0xFF, sizeof(*seen));
  int holds = 0;
  for (int at = start; at + 4 <= end && !holds; at++) {
    uint32_t key = 0, nextKey = 0;
    uint32_t length = AnyMpegFrameAt(bytes + at, &key);
    if (length == 0) {
      holds = SeeFreeFormatHeader(seen, bytes, at, end);
    } else if ((int64_t)at + length + 4 <= end) {
      holds = AnyMpegFrameAt(bytes + at + length, &nextKey) != 0 && nextKey == key ? 1 : 0;
    }
  }
  FreeTracked(seen);
  return holds;
}
