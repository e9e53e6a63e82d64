// The Ogg Vorbis reader of the converter: vorbisfile over the converter's own stream source.
// One vorbisfile build serves both values of the vorbis selector, which is kept in the state.
// After the decoder reports an error, or a seek fails, the handle is not read again
// (vorbisfile's state is not to be trusted then: a seek back and another read can divide by
// zero inside it); the next seek opens the file anew. A chained file ends where a link of
// another channel count or rate begins. Seeks start decoding at a page the seek index names
// (built at the open) and check where they land; where it names none they decode from the
// first sample.
#include <climits>
#include <cstdint>
#include <cstring>

#include "core/log.h"
#include "sound/ogg_seek_index.h"
#include "sound/sound_convert.h"

namespace {
const int kBlockBytes = 4096;

// Reads through the state's source; a joined plain stream goes on from the page it was
// started at once its headers are read (vorbisfile reads it in bytes, one run at a time).
size_t OggReadCallback(void* pointer, size_t size, size_t count, void* dataSource) {
  OGG_READ_SOURCE* r = static_cast<OGG_READ_SOURCE*>(dataSource);
  if (r == nullptr) return (size_t)-1;
  STREAM_SOURCE* source = r->source;
  if (r->joinAt >= 0 && size == 1) {
    if (r->read == r->joinAt && source->ops.seek(source->handle, (int)r->joinTo, 0) != 0) return 0;
    if (r->read < r->joinAt && (long long)count > r->joinAt - r->read) count = (size_t)(r->joinAt - r->read);
  }
  int read = source->ops.read(pointer, (int)size, (int)count, source->handle);
  if (read <= 0) return 0;
  r->read += (long long)read * (long long)size;
  return (size_t)read;
}

int OggSeekCallback(void* dataSource, ogg_int64_t offset, int origin) {
  OGG_READ_SOURCE* r = static_cast<OGG_READ_SOURCE*>(dataSource);
  if (r == nullptr) return -1;
  return r->source->ops.seek(r->source->handle, (int)(uint32_t)(uint64_t)offset, origin);
}

long OggTellCallback(void* dataSource) {
  OGG_READ_SOURCE* r = static_cast<OGG_READ_SOURCE*>(dataSource);
  if (r == nullptr) return -1;
  return r->source->ops.tell(r->source->handle);
}

// The stream belongs to the converter's caller.
int OggCloseCallback(void*) { return 0; }

const ov_callbacks kCallbacks = {OggReadCallback, OggSeekCallback, OggCloseCallback, OggTellCallback};

// The links from the first on that share its channel count and rate.
int32_t LinksOfTheFirstFormat(OggVorbis_File* file) {
  long links = ov_streams(file);
  vorbis_info* first = ov_info(file, 0);
  int32_t same = 1;
  while (same < links) {
    vorbis_info* info = ov_info(file, same);
    if (info == nullptr || info->channels != first->channels || info->rate != first->rate) break;
    same++;
  }
  return same;
}

// Lets go of the vorbisfile handle (the seek index stays).
void ClearOggFile(SOUND_CONVERT_STATE* state) {
  if (state->ogg.oggOpen == 1) {
    ov_clear(&state->ogg.oggFile);
    state->ogg.oggOpen = 0;
  }
}

// 1 when the open handle's first link has the channels and rate of the output format.
int SameFormat(SOUND_CONVERT_STATE* state) {
  vorbis_info* info = ov_info(&state->ogg.oggFile, 0);
  return info != nullptr && info->channels == state->format.nChannels && info->rate == (long)state->format.nSamplesPerSec;
}

// Opens vorbisfile over the source: seekable, or as a plain stream of pages from the first
// byte (no seeking and no totals then), which may go on from the page at `joinTo` after its
// headers. 0, or vorbisfile's error (or -1).
int OpenOggFile(SOUND_CONVERT_STATE* state, int streamed, long long joinTo) {
  ov_callbacks callbacks = kCallbacks;
  OGG_READ_SOURCE* r = &state->ogg.oggRead;
  r->source = &state->source;
  r->joinAt = -1;
  r->joinTo = -1;
  r->read = 0;
  if (streamed) {
    callbacks.seek_func = nullptr;
    callbacks.tell_func = nullptr;
    if (state->source.ops.seek(state->source.handle, 0, 0) != 0) return -1;
    if (joinTo >= 0) {
      r->joinAt = state->ogg.oggHeaderEnd;
      r->joinTo = joinTo;
    }
  }
  int opened = ov_open_callbacks(r, &state->ogg.oggFile, nullptr, 0, callbacks);
  if (opened != 0) return opened < 0 ? opened : -1;
  state->ogg.oggOpen = 1;
  state->ogg.oggStreamed = streamed;
  if (streamed) {
    long long headerEnd = ov_raw_tell(&state->ogg.oggFile);
    if (joinTo < 0) state->ogg.oggHeaderEnd = headerEnd;
    // A join needs the headers to end where they ended before.
    if (headerEnd != state->ogg.oggHeaderEnd) {
      ClearOggFile(state);
      return -1;
    }
  }
  return 0;
}

// Decoding from the first sample again. Where the first link's audio is a single page that is
// also the file's last audio page (a Vorbis track muxed behind Theora), vorbisfile finds no
// page to seek by, and reading on after a failed seek is not safe: the file is opened anew as
// a stream of pages, which decodes from its first page.
int RestartOgg(SOUND_CONVERT_STATE* state) {
  if (!state->ogg.oggStreamed && ov_pcm_seek(&state->ogg.oggFile, 0) == 0) return 0;
  ClearOggFile(state);
  if (OpenOggFile(state, 1, -1) != 0) return -1;
  if (SameFormat(state)) return 0;
  ClearOggFile(state);
  return -1;
}

// The frames of the leading links of the first format.
long long FramesOfTheFirstFormat(OggVorbis_File* file, int32_t links) {
  long long frames = 0;
  for (int link = 0; link < links; link++) {
    ogg_int64_t linkFrames = ov_pcm_total(file, link);
    if (linkFrames > 0) frames += linkFrames < INT_MAX ? linkFrames : INT_MAX;
  }
  return frames;
}

// A decoder error or a failed seek: the data ends here, until a seek opens the file anew.
int FailOgg(SOUND_CONVERT_STATE* state) {
  state->ogg.oggFailed = 1;
  return -1;
}

// The file opened anew exactly as the set-up opened it, decoding from the first sample.
int ReopenOgg(SOUND_CONVERT_STATE* state) {
  ClearOggFile(state);
  state->ogg.oggFailed = 0;
  if (state->source.ops.seek(state->source.handle, 0, 0) != 0 || OpenOggFile(state, 0, -1) != 0) return -1;
  if (!SameFormat(state)) {
    ClearOggFile(state);
    return -1;
  }
  if (ov_pcm_tell(&state->ogg.oggFile) != 0 && RestartOgg(state) != 0) return -1;
  return 0;
}

uint32_t BlockHash(const uint8_t* bytes, int size) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (int i = 0; i < size; i++) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

// 1 when the block just decoded is the first one after the open, from the same place.
int IsFirstBlock(SOUND_CONVERT_STATE* state) {
  return state->blockHeld == state->ogg.oggFirstBytes &&
         BlockHash(state->block, state->blockHeld) == state->ogg.oggFirstHash &&
         ov_raw_tell(&state->ogg.oggFile) == state->ogg.oggFirstEnd;
}

// Back to the first sample with its block decoded. vorbisfile's seek is tried first (cheap for
// a short loop); in a damaged file it can land elsewhere, or nowhere, so unless it decodes
// the open's first block from the same place the file is opened anew.
int RewindOgg(SOUND_CONVERT_STATE* state) {
  if (!state->ogg.oggFailed && !state->ogg.oggStreamed && ov_pcm_seek(&state->ogg.oggFile, 0) == 0 &&
      ReadOggVorbisBlock(state) == 0 && IsFirstBlock(state))
    return 0;
  return ReopenOgg(state) == 0 && ReadOggVorbisBlock(state) == 0 ? 0 : -1;
}

// Decodes from the first sample and drops what comes before the output byte `target` (a
// whole frame): the block keeps what follows it in the block decoded last. -1 when the data
// ends first.
int DecodeUpTo(SOUND_CONVERT_STATE* state, long long target) {
  if (ReopenOgg(state) != 0) return -1;
  long long at = 0;
  while (ReadOggVorbisBlock(state) == 0) {
    if (at + state->blockHeld > target) {
      state->blockOffset = (int32_t)(target - at);
      state->blockHeld -= state->blockOffset;
      return 0;
    }
    at += state->blockHeld;
  }
  return -1;
}

// How the file is read now, for the seek index.
OGG_PASS_SHAPE PassShape(SOUND_CONVERT_STATE* state) {
  return {&state->ogg.oggFile, state->ogg.oggStreamed, state->ogg.oggLinks, state->ogg.oggHeaderEnd};
}

// A fresh decoder at the page of the plan: vorbisfile's raw seek, or in a plain stream of pages
// the file opened anew, going on from that page after its headers.
int StartAtPage(SOUND_CONVERT_STATE* state, const OGG_SEEK_PLAN& plan) {
  if (state->ogg.oggStreamed) {
    ClearOggFile(state);
    state->ogg.oggFailed = 0;
    return OpenOggFile(state, 1, plan.offset) == 0 && SameFormat(state) ? 0 : -1;
  }
  if ((state->ogg.oggFailed || !state->ogg.oggOpen) && ReopenOgg(state) != 0) return -1;
  if (state->ogg.oggStreamed || ov_raw_seek(&state->ogg.oggFile, plan.offset) != 0) return -1;
  state->ogg.oggFailed = 0;
  return 0;
}

// Lands on a sample by the seek index: the samples before it that a fresh decoder at the
// planned page gives are dropped, and the landing is taken only where that decoder read the
// page the index counted it from. 0 landed (the block holds what follows), 1 the data checked
// to end before the sample, -1 not landed (the handle is left to the next seek).
int LandByIndex(SOUND_CONVERT_STATE* state, long long sample) {
  if (state->ogg.oggIndex == nullptr || !state->ogg.oggOpen) return -1;
  OGG_PASS_SHAPE shape = PassShape(state);
  OGG_SEEK_PLAN plan;
  if (PlanOggSeek(&state->source, &shape, state->ogg.oggIndex, sample, &plan) != 0) return -1;
  if (StartAtPage(state, plan) != 0) return -1;
  long long readEnd = state->ogg.oggStreamed ? state->ogg.oggHeaderEnd + plan.pageEnd - plan.offset : plan.pageEnd;
  int align = state->format.nBlockAlign;
  long long dropped = 0;
  while (ReadOggVorbisBlock(state) == 0) {
    long long frames = state->blockHeld / align;
    if (dropped + frames > plan.skip) {
      if (plan.ends || ov_raw_tell(&state->ogg.oggFile) != readEnd) return -1;
      state->blockOffset = (int32_t)((plan.skip - dropped) * align);
      state->blockHeld -= state->blockOffset;
      return 0;
    }
    dropped += frames;
  }
  return plan.ends && dropped == plan.skip ? 1 : -1;
}

// What vorbisfile's error at the open means for the file.
const char* OpenFailureText(int error) {
  switch (error) {
    case OV_ENOTVORBIS: return "Vorbis の音声ストリームがありません";
    case OV_EBADHEADER: return "Vorbis のヘッダが壊れています";
    case OV_EVERSION: return "Vorbis のバージョンが読めるものではありません";
    case OV_EREAD: return "Vorbis のヘッダが読み出せません";
    default: return "Vorbis のヘッダが読めません";
  }
}
}  // namespace

int OpenOggVorbisConverter(SOUND_CONVERT_STATE* state) {
  state->ogg.oggOpen = 0;
  state->ogg.oggFailed = 0;
  state->ogg.oggIndex = nullptr;
  state->ogg.oggHeaderEnd = -1;
  // Causes are noted only for a file that begins as an Ogg stream.
  char capture[4] = {};
  int isOgg = state->source.ops.read(capture, 1, 4, state->source.handle) == 4 && memcmp(capture, "OggS", 4) == 0;
  if (state->source.ops.seek(state->source.handle, 0, 0) != 0) return -1;
  int word = state->oggBytesPerSample;
  if (word != 1 && word != 2) {
    if (isOgg) NoteSoundRefusal(state, "サンプルのバイト数 %d は 1 でも 2 でもありません", word);
    return -1;
  }
  int opened = OpenOggFile(state, 0, -1);
  if (opened != 0) {
    if (isOgg) NoteSoundRefusal(state, "%s", OpenFailureText(opened));
    return -1;
  }
  OggVorbis_File* file = &state->ogg.oggFile;
  vorbis_info* info = ov_info(file, 0);
  if (info == nullptr || info->channels <= 0 || info->rate <= 0) {
    NoteSoundRefusal(state, "Vorbis のチャンネル数 %d かサンプリングレート %ld が正しくありません", info ? info->channels : 0,
                     info ? info->rate : 0L);
    CloseOggVorbisConverter(state);
    return -1;
  }
  state->ogg.oggLinks = LinksOfTheFirstFormat(file);
  if (state->ogg.oggLinks < ov_streams(file))
    AddLogLineFormat("Ogg Vorbis のリンク %d からチャンネル数かサンプリングレートが変わるので、音声はその前で終わります",
                     (int)state->ogg.oggLinks);
  state->ogg.oggFrames = FramesOfTheFirstFormat(file, state->ogg.oggLinks);
  state->format = MakePcmFormat(info->channels, (int)info->rate, 8 * word);
  state->ogg.oggWordSize = word;
  // A file whose first link's audio sits in one page is left past that link by the open: its
  // decoding starts from the first sample again. Decoding that starts with vorbisfile's seek
  // to the first sample is not what the seek index counts; the other two starts are.
  int seekToTheStart = ov_pcm_tell(file) != 0;
  if (seekToTheStart && RestartOgg(state) != 0) {
    NoteSoundRefusal(state, "Vorbis の最初のサンプルに戻れません");
    CloseOggVorbisConverter(state);
    return -1;
  }
  if (!seekToTheStart || state->ogg.oggStreamed) {
    OGG_PASS_SHAPE shape = PassShape(state);
    state->ogg.oggIndex = BuildOggSeekIndex(&state->source, &shape);
  }
  state->ogg.oggFirstPending = 1;
  state->blockSize = kBlockBytes;
  state->dataSize = GetOggVorbisConverterSize(state);
  state->method = SOUND_METHOD_OGG_VORBIS;
  return 0;
}

int ReadOggVorbisBlock(SOUND_CONVERT_STATE* state) {
  if (state->ogg.oggFailed || !state->ogg.oggOpen) return -1;
  int word = state->ogg.oggWordSize;
  for (int holes = 0; holes < OGG_HOLES_IN_A_ROW; holes++) {
    int link = 0;
    long n = ov_read(&state->ogg.oggFile, reinterpret_cast<char*>(state->block), state->blockSize, 0, word,
                     word == 1 ? 0 : 1, &link);
    if (n > 0) {
      // The samples of a link in another format are not this sound's.
      if (link < 0 || link >= state->ogg.oggLinks) return -1;
      state->blockHeld = (int32_t)n;
      if (state->ogg.oggFirstPending) {
        state->ogg.oggFirstPending = 0;
        state->ogg.oggFirstBytes = state->blockHeld;
        state->ogg.oggFirstHash = BlockHash(state->block, state->blockHeld);
        state->ogg.oggFirstEnd = ov_raw_tell(&state->ogg.oggFile);
      }
      return 0;
    }
    if (n == 0) return -1;
    // A hole is read past; a broken link or any other error ends the data for good.
    if (n != OV_HOLE) return FailOgg(state);
  }
  return -1;
}

// A seek lands where a block can be decoded, which the block then holds, on the sample that
// the decoding from the first sample gives there; otherwise (the data ends before it, or it
// cannot be reached) it fails and reads give nothing until the next seek. Every pass from the
// first sample decodes what the set-up's did. Another sample is reached from the page the seek
// index names, or where the index cannot tell, by decoding from the first sample up to it.
int SeekOggVorbisConverter(SOUND_CONVERT_STATE* state, int samplePosition) {
  int align = state->format.nBlockAlign;
  int sample = samplePosition > 0 ? samplePosition : 0;
  long long target = (long long)sample * align;
  state->blockHeld = 0;
  state->blockOffset = 0;
  state->position = (int32_t)(target < INT_MAX ? target : INT_MAX);
  int landed = -1;
  if (sample == 0) {
    landed = RewindOgg(state);
  } else {
    landed = LandByIndex(state, sample);
    if (landed < 0) landed = DecodeUpTo(state, target);
  }
  if (landed == 0) return 0;
  state->blockHeld = 0;
  state->blockOffset = 0;
  // A decoder checked to be at the end of its data gives nothing more by itself.
  if (landed < 0) FailOgg(state);
  return -1;
}

// The total PCM bytes of the leading links of the first format (counted at the open); a size beyond the 32-bit
// range is cut to whole frames.
int GetOggVorbisConverterSize(SOUND_CONVERT_STATE* state) {
  long long frames = state->ogg.oggFrames;
  long long frameBytes = (long long)state->format.nChannels * state->ogg.oggWordSize;
  if (frames <= 0 || frameBytes <= 0) return 0;
  long long bytes = frames * frameBytes;
  if (bytes > INT_MAX) bytes = INT_MAX / frameBytes * frameBytes;
  return (int)bytes;
}

int CloseOggVorbisConverter(SOUND_CONVERT_STATE* state) {
  ClearOggFile(state);
  FreeOggSeekIndex(state->ogg.oggIndex);
  state->ogg.oggIndex = nullptr;
  return 0;
}
