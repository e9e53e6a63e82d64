// The MP3 reader through the Audio Compression Manager (method 1): the frame-header parser,
// the walk over the frames between the ID3 tags, and the MPEG Layer-3 format handed to the
// ACM. Decoding then runs as for a WAVE file through the ACM.
#include "sound/sound_platform.h"
#include <msacm.h>

#include <cstring>

#include "core/memory.h"
#include "sound/sound_source.h"

namespace {
typedef MMRESULT(WINAPI* AcmMetricsCall)(HACMOBJ, UINT, LPVOID);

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
