// The info frame in front of an MPEG audio stream and the gapless span it gives: the decoder's
// delay, and the encoder's delay and padding its LAME record names.
#include "sound/mp3_info_frame.h"

#include <cstring>

namespace {
// The decoder's own delay in a Layer III stream: the first samples a decoder gives out come
// before the encoder's first sample. Gapless decoding drops them with the encoder's delay.
const int64_t kLayer3DecoderDelay = 529;

// The LAME record after the info frame's fields: nine bytes naming the encoder, then twelve of
// its settings, the delay and the padding in twelve bits each (at 21), and last a CRC-16 of the
// frame's bytes (at 34).
const uint32_t kRecordDelayAt = 21;
const uint32_t kRecordCheckAt = 34;
const uint32_t kRecordBytes = 36;

uint32_t BigEndian32(const uint8_t* b) { return (uint32_t)b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]; }

// The check's writers differ: LAME takes every byte of the frame before the check; ffmpeg takes
// the frame's first 190 bytes, the check's own two as zero and any past the frame's end as zero
// (the same bytes where the check is at 190, as in stereo MPEG-1 frames).
const uint32_t kCheckedBytesOfFfmpeg = 190;

// One byte into a CRC-16 with the polynomial 0x8005, bits reflected.
uint32_t AddToCrc(uint32_t crc, uint8_t byte) {
  crc ^= byte;
  for (int bit = 0; bit < 8; bit++) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1;
  return crc;
}

// Whether the record's check (at `checkAt` in the frame of `length` bytes) holds by either
// writer's reckoning.
bool RecordCheckHolds(const uint8_t* b, uint32_t length, uint32_t checkAt) {
  uint32_t lame = 0, ffmpeg = 0;
  for (uint32_t i = 0; i < checkAt; i++) lame = AddToCrc(lame, b[i]);
  for (uint32_t i = 0; i < kCheckedBytesOfFfmpeg; i++)
    ffmpeg = AddToCrc(ffmpeg, i < length && i != checkAt && i != checkAt + 1 ? b[i] : 0);
  uint32_t stored = (uint32_t)b[checkAt] << 8 | b[checkAt + 1];
  return stored == lame || stored == ffmpeg;
}

bool IsInfoTag(const uint8_t* b) { return memcmp(b, "Xing", 4) == 0 || memcmp(b, "Info", 4) == 0; }
}  // namespace

int ReadInfoFrame(const uint8_t* b, uint32_t length, INFO_FRAME* info) {
  if (((b[1] >> 1) & 3) != 1) return 0;
  int version = (b[1] >> 3) & 3;
  bool mono = (b[3] >> 6) == 3;
  uint32_t sideInfo = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  // The fields follow the side information. LAME puts them there also in a frame whose header
  // announces a CRC, without room for its two bytes; other writers leave that room.
  bool crc = (b[1] & 1) == 0;
  uint32_t at = 4 + sideInfo;
  if (at + 8 > length || !IsInfoTag(b + at)) {
    at += 2;
    if (!crc || at + 8 > length || !IsInfoTag(b + at)) return 0;
  }
  uint32_t flags = BigEndian32(b + at + 4);
  uint32_t p = at + 8;
  info->frames = -1;
  info->delay = 0;
  info->padding = 0;
  if ((flags & 1) != 0) {
    if (p + 4 > length) return 1;
    info->frames = BigEndian32(b + p);
    p += 4;
  }
  p += ((flags & 2) != 0 ? 4 : 0) + ((flags & 4) != 0 ? 100 : 0) + ((flags & 8) != 0 ? 4 : 0);
  // The delay and padding count only when the record's check holds: junk or an edit there
  // would cut real sound.
  if ((uint64_t)p + kRecordBytes > length) return 1;
  if (!RecordCheckHolds(b, length, p + kRecordCheckAt)) return 1;
  const uint8_t* e = b + p + kRecordDelayAt;
  info->delay = e[0] << 4 | e[1] >> 4;
  info->padding = (e[1] & 0x0F) << 8 | e[2];
  return 1;
}

// The decoder's and the encoder's delay are dropped, and the encoder's padding after the frames
// the info frame counts when those are all the frames there are, or when another info frame
// follows them and the frames from there on are kept whole. A record that would leave nothing
// or cut into another frame is not the file's.
void SpanByInfoFrame(const INFO_FRAME& info, int recorded, int64_t joinedAt, MPEG_AUDIO_VIEW* view) {
  int64_t raw = view->rawSamples;
  view->span = {0, 0, 0, raw};
  view->soundSamples = raw;
  if (!recorded) return;
  int64_t skip = info.delay + kLayer3DecoderDelay;
  if (skip >= raw) return;
  view->span = {skip, skip, skip, raw};
  int64_t counted = info.frames * view->frameSamples, end = counted - info.padding + kLayer3DecoderDelay;
  if (end > skip && end <= counted && info.frames == view->frameCount) view->span.end = end;
  if (end > skip && end <= counted && info.frames == joinedAt) {
    view->span.cutFrom = end;
    view->span.cutTo = counted;
  }
  const SOUND_SPAN& s = view->span;
  view->soundSamples = s.cutFrom - s.skip + s.end - s.cutTo;
}
