// The MP3 reader through the Audio Compression Manager (method 1): the frame-header parser,
// the walk over the frames between the ID3 tags, and the MPEG Layer-3 format handed to the
// ACM. Decoding then runs as for a WAVE file through the ACM.
#include "sound/sound_platform.h"
#include <msacm.h>

#include <cstring>

#include "core/log.h"
#include "core/memory.h"
#include "sound/mp3_info_frame.h"
#include "sound/sound_source.h"

namespace {
typedef MMRESULT(WINAPI* AcmMetricsCall)(HACMOBJ, UINT, LPVOID);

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
// The smallest format block handed to the ACM when it names no largest format size.
const uint32_t kLayer3FormatSize = 30;

struct FRAME_WALK {
  int first;    // position of the first frame, -1 before one is found
  int dataEnd;  // end of the frame data
};

// The source read a block at a time for the frame walk: the search for frame sync looks at
// every byte, and a call into the source for each would cost far more than the bytes. A block
// never reaches past the file's end.
const int kWalkBlockBytes = 0x10000;
struct WALK_READER {
  SOUND_CONVERT_STATE* state;
  uint8_t* block;
  int start;   // the file position of block[0]
  int length;  // the bytes held
  int fileSize;
};

// The byte at `at`, or -1 past the file's end (or when the source gives less than it said).
int ByteAt(WALK_READER* r, int64_t at) {
  if (at < r->start || at >= r->start + r->length) {
    if (at < 0 || at >= r->fileSize) return -1;
    int want = r->fileSize - at < kWalkBlockBytes ? (int)(r->fileSize - at) : kWalkBlockBytes;
    SeekSource(r->state, (int)at, 0);
    r->start = (int)at;
    r->length = ReadSourceBytes(r->state, r->block, want);
    if (at >= r->start + r->length) return -1;
  }
  return r->block[at - r->start];
}

// Walks the frames from `skip`, stopping at `limit`: -1 refuses the file.
int WalkFrames(SOUND_CONVERT_STATE* state, int skip, int limit, FRAME_WALK* walk) {
  walk->first = -1;
  walk->dataEnd = 0;
  WALK_READER reader = {state, static_cast<uint8_t*>(AllocTracked(kWalkBlockBytes, "", 0)), 0, 0, SourceFileSize(state)};
  if (reader.block == nullptr) return -1;
  int result = 0;
  for (int at = skip;;) {
    int byte = ByteAt(&reader, at);
    if (byte < 0) break;
    if (byte != 0xFF) {
      at++;
      continue;
    }
    int second = ByteAt(&reader, at + 1);
    if (second < 0) break;
    // The byte after a lone 0xFF may itself start a frame.
    if ((second & 0xF0) != 0xF0) {
      at++;
      continue;
    }
    int third = ByteAt(&reader, at + 2), fourth = ByteAt(&reader, at + 3);
    if (third < 0 || fourth < 0) break;
    const uint8_t header[4] = {0xFF, (uint8_t)second, (uint8_t)third, (uint8_t)fourth};
    MP3_FRAME_INFO info;
    if (ParseMp3FrameHeader(header, &info) != 0 || info.frameLength == 0) {
      result = -1;
      break;
    }
    if (walk->first < 0) walk->first = at;
    state->acm.totalSamples += (int32_t)info.samplesPerFrame;
    int64_t end = (int64_t)at + info.frameLength;
    if (end < limit) {
      walk->dataEnd = (int)end;
      at = (int)end;
      continue;
    }
    walk->dataEnd = limit;
    FreeTracked(reader.block);
    return 0;
  }
  FreeTracked(reader.block);
  if (result < 0) return -1;
  // The stream ended: the data ends with the last frame found (never past the limit).
  if (walk->dataEnd > limit) walk->dataEnd = limit;
  return 0;
}

// The bytes of the ID3v2 tags at the start (a second one may follow the first), 0 without one.
int Id3v2Size(SOUND_CONVERT_STATE* state) {
  int skip = 0;
  for (;;) {
    uint8_t tag[10];
    SeekSource(state, skip, 0);
    if (ReadSourceBytes(state, tag, 10) != 10 || memcmp(tag, "ID3", 3) != 0) return skip;
    int size = (((tag[6] & 0x7F) * 128 + (tag[7] & 0x7F)) * 128 + (tag[8] & 0x7F)) * 128 + (tag[9] & 0x7F) + 10;
    if (tag[3] == 4 && (tag[5] & 0x10) != 0) size += 10;
    if (skip > 0x7FFFFFFF - size) return 0x7FFFFFFF;
    skip += size;
  }
}

// The frame length at b and a key of its stream (version, layer, sample rate), MPEG 2.5
// included; 0 when b starts no frame.
uint32_t AnyMpegFrameAt(const uint8_t* b, uint32_t* key) {
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return 0;
  int version = (b[1] >> 3) & 3;  // 0 MPEG 2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
  if (version == 1) return 0;
  // An MPEG 2.5 header reads as MPEG-2 at twice the sample rate.
  const uint8_t header[4] = {b[0], (uint8_t)(b[1] | 0x10), b[2], b[3]};
  MP3_FRAME_INFO info;
  if (ParseMp3FrameHeader(header, &info) != 0 || info.frameLength == 0) return 0;
  // Mono and two-channel frames are streams of their own: a decoder takes one layout.
  *key = (uint32_t)((info.channels == 1) << 12 | version << 8 | info.layer << 4 | info.sampleRateIndex);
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

// 1 when the free-format frame at `first`, whose next header of its stream is at `second`,
// is followed by a second frame: its length is the first's but for the padding slot of each,
// and it ends at the next header of the stream or at `end`.
int FreeFormatPairAt(const uint8_t* bytes, int first, int second, int end) {
  const uint8_t* b = bytes + first;
  int length = second - first;
  if (length > kFreeFormatReach) return 0;
  int slot = ((b[1] >> 1) & 3) == 3 ? 4 : 1;  // Layer I pads by four bytes
  int secondLength = length - ((b[2] >> 1) & 1) * slot + ((bytes[second + 2] >> 1) & 1) * slot;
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

// The view of the MPEG audio of the whole file; -1 when it cannot be made.
int ReadMpegAudioView(SOUND_CONVERT_STATE* state, int fileSize, MPEG_AUDIO_VIEW* view) {
  auto* file = static_cast<uint8_t*>(AllocTracked((size_t)fileSize, "", 0));
  if (file == nullptr) return -1;
  SeekSource(state, 0, 0);
  int got = ReadSourceBytes(state, file, fileSize);
  int made = MakeMpegAudioView(file, got, view);
  FreeTracked(file);
  return made;
}

// The MPEG Layer-3 format of the first frame, in a tracked block the ACM's largest format size.
MPEGLAYER3WAVEFORMAT* MakeLayer3Format(const MP3_FRAME_INFO& info) {
  DWORD largest = 0;
  LockAcmDrivers();
  if (((AcmMetricsCall)AcmFunctions.acmMetrics)(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &largest) != 0) largest = 0;
  UnlockAcmDrivers();
  if (largest < kLayer3FormatSize || largest > 0x10000) largest = kLayer3FormatSize;
  if (largest < sizeof(MPEGLAYER3WAVEFORMAT)) largest = sizeof(MPEGLAYER3WAVEFORMAT);
  auto* f = static_cast<MPEGLAYER3WAVEFORMAT*>(AllocTrackedZeroed(largest, "", 0));
  if (f == nullptr) return nullptr;
  f->wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
  f->wfx.nChannels = info.channels;
  f->wfx.nSamplesPerSec = info.sampleRate;
  f->wfx.nAvgBytesPerSec = info.bitRate * 1000 / 8;
  f->wfx.nBlockAlign = 1;
  f->wfx.wBitsPerSample = 0;
  f->wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
  f->wID = MPEGLAYER3_ID_MPEG;
  f->fdwFlags = info.padding;
  f->nBlockSize = (WORD)info.frameLength;
  f->nFramesPerBlock = 1;
  f->nCodecDelay = 700;
  return f;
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

int OpenMp3AcmConverter(SOUND_CONVERT_STATE* state) {
  memset(&state->acm, 0, sizeof(state->acm));
  state->acm.totalSamples = 0;
  if (!AcmFunctionsReady()) return -1;
  int fileSize = SourceFileSize(state);
  // A file of 128 bytes or less holds no frame outside a tag.
  if (fileSize <= 128) return -1;
  int skip = Id3v2Size(state);
  uint8_t tag[3];
  SeekSource(state, fileSize - 128, 0);
  int tail = ReadSourceBytes(state, tag, 3) == 3 && memcmp(tag, "TAG", 3) == 0 ? 128 : 0;
  int limit = fileSize - tail;
  FRAME_WALK walk;
  if (skip >= limit || WalkFrames(state, skip, limit, &walk) < 0 || walk.first < 0 || walk.dataEnd <= walk.first) {
    SeekSource(state, 0, 0);
    NoteSoundRefusal(state, "MPEG オーディオのフレームが見つかりません (ファイル %d バイト)", fileSize);
    return -1;
  }
  // The frames as both roads decode them: the file is read whole once more for them.
  MPEG_AUDIO_VIEW view;
  if (ReadMpegAudioView(state, fileSize, &view) != 0) {
    SeekSource(state, 0, 0);
    return -1;
  }
  MP3_FRAME_INFO info;
  if (view.size < 4 || ParseMp3FrameHeader(view.frames, &info) != 0 || BeginAcmUse() != 0) {
    FreeMpegAudioView(&view);
    SeekSource(state, 0, 0);
    return -1;
  }
  state->acm.inUse = 1;
  state->acm.acmSourceFormat = reinterpret_cast<WAVEFORMATEX*>(MakeLayer3Format(info));
  state->dataStart = view.firstFrame;
  state->dataSize = view.end - view.firstFrame;
  state->acm.acmSourceData = view.frames;
  state->acm.acmSourceSize = view.size;
  if (state->acm.acmSourceFormat == nullptr || OpenAcmStreams(state, 4) < 0) {  // four thirds of a second
    CloseAcmConverter(state);
    SeekSource(state, 0, 0);
    return -1;
  }
  // The codec decodes every frame: its output is trimmed to the file's sound.
  int64_t samples = view.rawSamples;
  int align = state->format.nBlockAlign;
  if (state->format.nSamplesPerSec == view.rate) {
    state->acm.span = view.span;
    samples = view.soundSamples;
  }
  state->acm.totalSamples = (int32_t)(samples < 0x7FFFFFFF / align ? samples : 0x7FFFFFFF / align);
  state->acm.frameSamples = (int32_t)view.frameSamples;
  LogMpegAudioLeftOut(view);
  return 0;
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

namespace {
// The length of the frame at `at` and a key of its stream: a known length as the header names
// it (MPEG 2.5 included), or for a free-format header the distance to the next header of its
// stream (to `end` when none comes within reach and the frame may run to the end). 0 when no
// frame starts there. Each byte a free-format search looks at costs one of *budget.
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

// The samples per channel, the sample rate and the channels of the frame whose header is at b.
uint32_t FrameSamples(const uint8_t* b) {
  int version = (b[1] >> 3) & 3, layerBits = (b[1] >> 1) & 3;
  return layerBits == 3 ? 384 : layerBits == 2 || version == 3 ? 1152 : 576;
}
uint32_t FrameRate(const uint8_t* b) {
  static const uint32_t kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  int version = (b[1] >> 3) & 3, rateIndex = (b[2] >> 2) & 3;
  return rateIndex == 3 ? 0 : kRates[version][rateIndex];
}
int FrameChannels(const uint8_t* b) { return (b[3] >> 6) == 3 ? 1 : 2; }

// Whether a frame of the stream `want` (any stream for 0) starts at `at` and is followed by
// another of it or by the end of the data; its length goes to *length.
bool StreamFrameAt(const uint8_t* bytes, int at, int end, uint32_t want, uint32_t* key, uint32_t* length,
                   int64_t* budget) {
  *length = FrameAt(bytes, at, end, key, budget);
  if (*length == 0 || (want != 0 && *key != want)) return false;
  uint32_t nextKey = 0;
  return at + (int)*length == end || (FrameAt(bytes, at + (int)*length, end, &nextKey, budget) != 0 && nextKey == *key);
}
}  // namespace

namespace {
// The bytes of the ID3v2 tag at b, footer included; 0 when no tag starts there or it runs past
// the `left` bytes that follow.
int Id3v2TagAt(const uint8_t* b, int left) {
  if (left < 10 || memcmp(b, "ID3", 3) != 0 || b[3] == 0xFF || b[4] == 0xFF || ((b[6] | b[7] | b[8] | b[9]) & 0x80))
    return 0;
  int64_t size = (((b[6] * 128 + b[7]) * 128 + b[8]) * 128 + b[9]) + 10;
  if (b[3] == 4 && (b[5] & 0x10) != 0) size += 10;
  return size <= left ? (int)size : 0;
}

// Counts the frame at b (file position `at`) among those of other streams left out.
void LeaveOut(MPEG_AUDIO_VIEW* view, const uint8_t* b, int at, int length) {
  MPEG_AUDIO_PART& part = view->leftOut;
  if (part.at < 0) {
    part.at = at;
    part.rate = FrameRate(b);
    part.channels = FrameChannels(b);
  }
  part.frames++;
  part.bytes += length;
}
}  // namespace

int MakeMpegAudioView(const uint8_t* bytes, int size, MPEG_AUDIO_VIEW* view) {
  memset(view, 0, sizeof(*view));
  view->firstFrame = -1;
  view->leftOut.at = -1;
  if (bytes == nullptr || size < 8) return -1;
  int end = size > 128 && memcmp(bytes + size - 128, "TAG", 3) == 0 ? size - 128 : size;
  view->frames = static_cast<uint8_t*>(AllocTracked((size_t)size, "", 0));
  if (view->frames == nullptr) return -1;
  // Linear work: a free-format search looks at a few times the file's bytes in all at most.
  int64_t budget = 8 * (int64_t)size + 65536;
  uint32_t stream = 0, key = 0, length = 0;
  INFO_FRAME info = {-1, 0, 0};
  int infoFirst = 0;
  int64_t joinedAt = -1;
  int taken = -1;  // where the last frame taken ends
  for (int at = 0; at + 4 <= end && budget >= 0;) {
    int tag = Id3v2TagAt(bytes + at, end - at);
    if (tag > 0) {
      at += tag;
      continue;
    }
    // The frames of the first stream found two in a row, and each frame of it right after
    // one taken (the last before a tag or junk); anything between them is skipped.
    bool next = at == taken && (length = FrameAt(bytes, at, end, &key, &budget)) != 0 && key == stream;
    // A free-format frame that starts the stream has a header of its stream after it: one
    // running to the end for want of one is no stream.
    if (!next && (!StreamFrameAt(bytes, at, end, stream, &key, &length, &budget) ||
                  (stream == 0 && (key >> 20) != 0 && at + (int)length == end))) {
      // Frames of another stream (another rate or channel count: files of unlike formats
      // joined) are passed over whole; a decoder would read them in the first one's layout.
      if (stream != 0 && StreamFrameAt(bytes, at, end, 0, &key, &length, &budget) && key != stream) {
        LeaveOut(view, bytes + at, at, (int)length);
        at += (int)length;
        continue;
      }
      at++;
      continue;
    }
    stream = key;
    taken = at + (int)length;
    INFO_FRAME found;
    if (ReadInfoFrame(bytes + at, length, &found)) {
      // Info frames hold no sound and are left out: the one in front of the stream describes
      // it, a later one starts files joined after the first.
      if (view->frameCount == 0 && !infoFirst) {
        info = found;
        infoFirst = 1;
      } else if (joinedAt < 0) {
        joinedAt = view->frameCount;
      }
      at += (int)length;
      continue;
    }
    if (view->firstFrame < 0) view->firstFrame = at;
    memcpy(view->frames + view->size, bytes + at, length);
    view->size += (int)length;
    view->frameCount++;
    view->frameSamples = FrameSamples(bytes + at);
    view->rawSamples += view->frameSamples;
    view->rate = FrameRate(bytes + at);
    view->channels = FrameChannels(bytes + at);
    view->end = at + (int)length;
    at += (int)length;
  }
  if (budget < 0 || view->frameCount == 0 || view->rate == 0) {
    FreeMpegAudioView(view);
    return -1;
  }
  SpanByInfoFrame(info, infoFirst, joinedAt, view);
  return 0;
}

void LogMpegAudioLeftOut(const MPEG_AUDIO_VIEW& view) {
  const MPEG_AUDIO_PART& part = view.leftOut;
  if (part.at < 0) return;
  AddLogLineFormat("MP3 のバイト %d からの %d フレーム (%d バイト、%u Hz、%d チャンネル) は最初の部分 (%u Hz、%d "
                   "チャンネル) と形式が違うため、読み込みません",
                   part.at, (int)part.frames, part.bytes, part.rate, part.channels, view.rate, view.channels);
}

int Mp3DecodeIsWhole(int64_t decoded, int64_t expected, int64_t frameSamples, uint32_t rate, int again) {
  if (decoded >= expected - 2 * frameSamples) return 1;
  int64_t perMs = rate / 1000 > 0 ? rate / 1000 : 1;
  AddLogLineFormat("MP3 の変換で得られた音声 (%lld サンプル、%lld ms) がファイルのフレームの音声 (%lld サンプル、%lld "
                   "ms) より 2 フレームを越えて短いため、%s",
                   (long long)decoded, (long long)(decoded / perMs), (long long)expected, (long long)(expected / perMs),
                   again ? "変換し直します" : "読み込みません");
  return 0;
}

void FreeMpegAudioView(MPEG_AUDIO_VIEW* view) {
  FreeTracked(view->frames);
  view->frames = nullptr;
  view->size = 0;
}

int KeepSoundOfSpan(const SOUND_SPAN& span, int align, int64_t raw, uint8_t* bytes, int made) {
  int64_t last = raw + made;
  const int64_t ranges[2][2] = {{span.skip * align, span.cutFrom * align},
                                {span.cutTo * align, span.end > 0 ? span.end * align : last}};
  int kept = 0;
  for (const auto& range : ranges) {
    int64_t from = range[0] > raw ? range[0] : raw, to = range[1] < last ? range[1] : last;
    if (to <= from) continue;
    memmove(bytes + kept, bytes + (from - raw), (size_t)(to - from));
    kept += (int)(to - from);
  }
  return kept;
}
