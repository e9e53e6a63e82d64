// Adding parts to a stream sound: each part decodes its own source (the caller's open stream,
// a memory copy of it, or a WAVE image of its decoded PCM) and all parts share one format;
// and the release of a part.
#include <cstring>

#include "core/log.h"
#include "core/memory.h"
#include "sound/sound_handles.h"
#include "sound/sound_system.h"
#include "sound/wave_format.h"

namespace {
// A memory source over data, or -1.
int OpenMemorySource(STREAM_SOURCE* source, const void* data, int size) {
  // The source takes a copy of the memory-stream ops and keeps the stream pointer as its handle,
  // so it must be closed through CloseMemorySource.
  MEMORY_STREAM* memory = OpenMemoryStream(data, (uint32_t)size);
  if (memory == nullptr) return -1;
  source->ops = *GetMemoryStreamOps();
  source->handle = (uintptr_t)memory;
  return 0;
}

void CloseMemorySource(STREAM_SOURCE* source) {
  // Handle 0 means nothing is open, and resetting it makes a second close do nothing, as when
  // ReleaseStreamPart follows a failed open.
  if (source->handle != 0) CloseMemoryStream(reinterpret_cast<MEMORY_STREAM*>(source->handle));
  source->handle = 0;
}

// The part's converter over a memory source on its data; the part gives everything back when
// either cannot be made.
int OpenPartConverter(STREAM_SOUND_PART* part, const SOUND_LOAD_SETTINGS* s) {
  // The memory source reads part->data in place, so that data must outlive it. On failure the part
  // is released with ownsStream 0, which frees data and closes the source but never the caller's
  // stream.
  if (OpenMemorySource(&part->memorySource, part->data, part->dataSize) < 0 ||
      SetUpSoundConverter(&part->converter, &part->memorySource, s->disableBits, s->oggBytesPerSample,
                          s->vorbisSelector) < 0) {
    ReleaseStreamPart(part, 0);
    AddLogLineFormat("音声データのオープンに失敗しました");
    return -1;
  }
  return 0;
}

// Decodes the whole source and keeps it as an in-memory WAVE image with its own converter.
int OpenWaveImagePart(STREAM_SOUND_PART* part, STREAM_SOURCE* source, const SOUND_LOAD_SETTINGS* s) {
  uint8_t* copy = nullptr;
  int32_t copySize = 0;
  // The whole source is read into a copy. A temporary converter over that copy decodes it to PCM,
  // and both converter and source are ended before the copy is freed, since they read from it.
  if (ReadStreamToMemory(source, &copy, &copySize) < 0) {
    AddLogLineFormat("音声データの読み込みに失敗しました");
    return -1;
  }
  STREAM_SOURCE temporary = {};
  SOUND_CONVERT_STATE converter;
  WAVEFORMATEX format;
  void* pcm = nullptr;
  int pcmSize = 0;
  // Stays -1 when the memory source or the converter cannot be made, so every failure reaches the
  // conversion log line.
  int decoded = -1;
  if (OpenMemorySource(&temporary, copy, copySize) == 0) {
    if (SetUpSoundConverter(&converter, &temporary, s->disableBits, s->oggBytesPerSample, s->vorbisSelector) == 0) {
      decoded = ConvertSoundToPcm(&converter, &format, &pcm, &pcmSize);
      EndSoundConverter(&converter);
    }
    CloseMemorySource(&temporary);
  }
  FreeTracked(copy);
  if (decoded < 0) {
    AddLogLineFormat("音声データの変換に失敗しました");
    return -1;
  }
  // The image is WAVE_HEADER_BYTES, then an 18-byte WAVEFORMATEX, then the PCM. 1000 PCM bytes
  // give 1018 plus the header. The PCM is freed whether or not the image is built.
  int built = BuildWaveImage(&part->data, &part->dataSize, &format, (int)sizeof(WAVEFORMATEX), pcm, pcmSize);
  FreeTracked(pcm);
  if (built < 0) return -1;
  // From here the part reads its WAVE image just like a file copy.
  return OpenPartConverter(part, s);
}

int OpenFileCopyPart(STREAM_SOUND_PART* part, STREAM_SOURCE* source, const SOUND_LOAD_SETTINGS* s) {
  if (ReadStreamToMemory(source, &part->data, &part->dataSize) < 0) {
    AddLogLineFormat("音声データの読み込みに失敗しました");
    return -1;
  }
  return OpenPartConverter(part, s);
}

// copied tells the caller whether the part holds its own data (1), so the caller may close its
// source, or keeps reading the caller's stream (0).
int OpenPart(STREAM_SOUND_PART* part, STREAM_SOURCE* source, const SOUND_LOAD_SETTINGS* s, int* copied) {
  switch (part->kind) {
    case STREAM_PART_OPEN_STREAM:
      *copied = 0;
      // This part's converter reads the caller's source directly, so the source must stay open for
      // the part's life.
      if (SetUpSoundConverter(&part->converter, source, s->disableBits, s->oggBytesPerSample, s->vorbisSelector) < 0) {
        AddLogLineFormat("音声データのオープンに失敗しました");
        return -1;
      }
      return 0;
    case STREAM_PART_FILE_COPY:
      *copied = 1;
      return OpenFileCopyPart(part, source, s);
    case STREAM_PART_WAVE_IMAGE:
      *copied = 1;
      return OpenWaveImagePart(part, source, s);
    default:
      AddLogLineFormat("音声データのオープンに失敗しました");
      return -1;
  }
}

// The stream's buffer: the shared stream's when it may be used, else one of its own.
int AttachStreamBuffer(SOUND_RECORD* r, HANDLE_VALUE handle, HANDLE_VALUE shared, int loader) {
  // shared -1 asks for no sharing.
  SOUND_RECORD* owner = shared != -1 ? LookupSoundRecord(shared, 0) : nullptr;
  // The byte rate is masked to 24 bits and rounded up to whole blocks. For example, 176401 bytes
  // with a block of 6 gives (176401+5)/6*6 = 176406.
  int oneSecond = (int)(r->format.nAvgBytesPerSec & 0xFFFFFF);
  if (r->format.nBlockAlign != 0) oneSecond = (oneSecond + r->format.nBlockAlign - 1) / r->format.nBlockAlign * r->format.nBlockAlign;
  // Sharing needs a different stream record that itself owns its buffer (ownerHandle -1) and has a
  // byte-identical format; anything else makes a buffer of its own.
  if (owner != nullptr && owner != r && owner->kind == SOUND_KIND_STREAM && owner->ownerHandle == -1 &&
      memcmp(&owner->format, &r->format, sizeof(WAVEFORMATEX)) == 0) {
    // The list insertion and the owner's sharer count change together under the sound handle lock.
    LockHandleType(HANDLE_TYPE_SOUND);
    r->kind = SOUND_KIND_STREAM;
    r->bufferCount = 1;
    InsertListNode(&SoundSystem.streamHead, &r->streamNode, handle, r);
    r->ownerHandle = shared;
    owner->sharerCount++;
    UnlockHandleType(HANDLE_TYPE_SOUND);
  } else {
    if (SetUpSoundHandleBuffers(-1, &r->format, oneSecond, SOUND_KIND_STREAM, 1, handle, loader) < 0) return -1;
    r->ownerHandle = -1;
    r->frequency = (int32_t)r->format.nSamplesPerSec;
  }
  // A stream that uses another's buffer keeps its own ring geometry of the same format.
  r->bufferSize = oneSecond;
  // A freshly attached stream has no sharers, no current user and no pending delete.
  r->sharerCount = 0;
  r->currentUser = -1;
  r->deletePending = 0;
  return 0;
}
}  // namespace

void ReleaseStreamPart(STREAM_SOUND_PART* part, int ownsStream) {
  // The source is copied before the converter ends, since it is needed afterwards to close the
  // caller's stream. That close happens only for an open-stream part whose caller handed over
  // ownership.
  STREAM_SOURCE source = part->converter.source;
  EndSoundConverter(&part->converter);
  CloseMemorySource(&part->memorySource);
  FreeTracked(part->data);
  part->data = nullptr;
  if (ownsStream && part->kind == STREAM_PART_OPEN_STREAM && source.ops.close != nullptr) source.ops.close(source.handle);
}

int BuildWaveImage(uint8_t** image, int32_t* size, const void* fmt, int fmtSize, const void* data, int dataSize) {
  // Summed in 64 bits so that large sizes cannot overflow before the 0x7FFFFFFF limit check;
  // negative sizes are refused too.
  long long total = (long long)fmtSize + dataSize + WAVE_HEADER_BYTES;
  uint8_t* out = fmtSize >= 0 && dataSize >= 0 && total <= 0x7FFFFFFF
                     ? static_cast<uint8_t*>(AllocTracked((size_t)total, "", 0))
                     : nullptr;
  if (out == nullptr) {
    WriteLogText("仮WAVEファイルイメージ用のメモリ確保に失敗しました\n");
    return -1;
  }
  WriteWaveFileHeader(out, fmt, (uint32_t)fmtSize, (uint32_t)dataSize);
  // The format block sits right after the fixed header, and the data follows it.
  memcpy(out + WAVE_HEADER_BYTES + fmtSize, data, (size_t)dataSize);
  *image = out;
  *size = (int32_t)total;
  return 0;
}

int ReadStreamToMemory(STREAM_SOURCE* source, uint8_t** data, int32_t* size) {
  // The size is taken by seeking with origin 2, reading the position and seeking back to 0; a
  // negative position refuses the read without allocating.
  source->ops.seek(source->handle, 0, 2);
  int bytes = source->ops.tell(source->handle);
  source->ops.seek(source->handle, 0, 0);
  uint8_t* block = bytes >= 0 ? static_cast<uint8_t*>(AllocTracked((size_t)bytes, "", 0)) : nullptr;
  if (block == nullptr) {
    AddLogLineFormat("ストリームの読み込みに必要なメモリの確保に失敗しました");
    return -1;
  }
  int read = source->ops.read(block, 1, bytes, source->handle);
  // A failed read is no data; a short one keeps what arrived.
  if (read < 0) {
    FreeTracked(block);
    return -1;
  }
  *data = block;
  *size = read;
  return 0;
}

namespace {
// What a new part is made of: the caller's source, or PCM decoded already (pcm non-null, which
// the part owns from the start, whatever happens).
struct PART_ORIGIN {
  STREAM_SOURCE* source;
  const WAVEFORMATEX* format;
  void* pcm;
  int pcmSize;
};

int OpenPartFrom(STREAM_SOUND_PART* part, const PART_ORIGIN* origin, const SOUND_LOAD_SETTINGS* s, int* copied) {
  if (origin->pcm == nullptr) {
    // Each part decodes its source from the start, whatever the caller has read from it already.
    origin->source->ops.seek(origin->source->handle, 0, 0);
    return OpenPart(part, origin->source, s, copied);
  }
  *copied = 1;
  if (SetUpPcmConverter(&part->converter, origin->format, origin->pcm, origin->pcmSize) < 0) {
    AddLogLineFormat("音声データのオープンに失敗しました");
    return -1;
  }
  return 0;
}

int AddPart(SOUND_LOAD_SETTINGS* settings, const PART_ORIGIN* origin, int repeat, HANDLE_VALUE handle, int kind,
            int* copied, HANDLE_VALUE shared, int loader) {
  // Without a running device no record is looked up, and the add is refused.
  SOUND_RECORD* r = SoundSystem.device != nullptr ? LookupSoundRecord(handle, loader) : nullptr;
  // PCM that goes into no part is freed here.
  bool refused = r == nullptr;
  // The checks apply only from the second part on; the first part decides the kind and format.
  if (!refused && r->partCount > 0) {
    SOUNDBUFFER* buffer = nullptr;
    uint32_t status = 0;
    if (r->kind != SOUND_KIND_STREAM) {
      WriteLogText("ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound\n");
      refused = true;
    } else if (ClaimStreamBuffer(handle, r, &buffer, 0) == 0 && GetSoundBufferStatus(buffer, &status) == 0 &&
               (status & 1)) {
      WriteLogText("既に再生中のストリームサウンドデータにデータを追加しようとしました\n");
      refused = true;
    } else if (r->partCount >= STREAM_MAX_PARTS) {
      WriteLogText("ストリーム風サウンドの制御データ領域がいっぱいです\n");
      refused = true;
    }
  }
  if (refused) {
    FreeTracked(origin->pcm);
    return -1;
  }
  STREAM_SOUND_PART* part = &r->parts[r->partCount];
  // Zeroed so that a release after a failed open sees no data and no open memory source.
  memset(part, 0, sizeof(*part));
  part->kind = kind;
  part->playLimit = -1;
  if (OpenPartFrom(part, origin, settings, copied) < 0) return -1;
  // The first part fixes the record's format and attaches its buffer; every later part must match
  // that format byte for byte.
  if (r->partCount == 0) {
    r->format = part->converter.format;
    // A stream whose buffer cannot be made is not loaded.
    if (AttachStreamBuffer(r, handle, shared, loader) < 0) {
      ReleaseStreamPart(part, 0);
      return -1;
    }
  } else if (memcmp(&part->converter.format, &r->format, sizeof(WAVEFORMATEX)) != 0) {
    ReleaseStreamPart(part, 0);
    AddLogLineFormat("フォーマットの違う音声データは同時に使うことは出来ません");
    return -1;
  }
  // Narrowed to int8_t, so only repeat counts from -128 to 127 keep their value.
  part->repeatCount = (int8_t)repeat;
  r->partCount++;
  // The total is recounted over all parts as converter bytes over the block align, clamped to
  // 0x7FFFFFFF. Two parts of 176400 bytes with a block of 4 give 88200 frames.
  long long frames = 0;
  for (int i = 0; i < r->partCount; i++)
    frames += GetSoundConverterSize(&r->parts[i].converter) / (r->format.nBlockAlign != 0 ? r->format.nBlockAlign : 1);
  r->totalFrames = frames > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)frames;
  return 0;
}

}  // namespace

int AddSreamSound(SOUND_LOAD_SETTINGS* settings, STREAM_SOURCE* source, int repeat, HANDLE_VALUE handle, int kind,
                  int* copied, HANDLE_VALUE shared, int loader) {
  const PART_ORIGIN origin = {source, nullptr, nullptr, 0};
  return AddPart(settings, &origin, repeat, handle, kind, copied, shared, loader);
}

int AddStreamSoundFromPcm(SOUND_LOAD_SETTINGS* settings, const WAVEFORMATEX* format, void* pcm, int pcmSize,
                          HANDLE_VALUE handle, HANDLE_VALUE shared, int loader) {
  const PART_ORIGIN origin = {nullptr, format, pcm, pcmSize};
  int copied = 0;
  // A null PCM is refused before AddPart, which would otherwise have nothing to free or own.
  if (pcm == nullptr) return -1;
  if (AddPart(settings, &origin, 0, handle, STREAM_PART_WAVE_IMAGE, &copied, shared, loader) < 0) return -1;
  SOUND_RECORD* r = LookupSoundRecord(handle, loader);
  // AddPart succeeded, so the record exists and its last part is the new one.
  r->partOwnsStream[r->partCount - 1] = 1;
  return 0;
}

int AddStreamSoundFromFile(SOUND_LOAD_SETTINGS* settings, const char* path, int repeat, HANDLE_VALUE handle, int kind,
                           HANDLE_VALUE shared, int loader) {
  // A file handle of 0 means the open failed.
  uint32_t file = OpenFileStream(path, 0, 0, 0);
  if (file == 0) {
    WriteSoundLogFormat("右記のＷＡＶファイルのロードに失敗しました：%s \n", path);
    return -1;
  }
  STREAM_SOURCE source = {*GetFileStreamOps(), (uintptr_t)file};
  int copied = 0;
  if (AddSreamSound(settings, &source, repeat, handle, kind, &copied, shared, loader) < 0) {
    CloseFileStream(file);
    WriteSoundLogFormat("右記のＷＡＶファイルのセットアップに失敗しました：%s \n", path);
    return -1;
  }
  // When the part copied the data, the file is no longer needed. Otherwise the part keeps reading
  // it, and partOwnsStream lets the release close it.
  if (copied) CloseFileStream(file);
  SOUND_RECORD* r = LookupSoundRecord(handle, loader);
  r->partOwnsStream[r->partCount - 1] = 1;
  return 0;
}

int AddStreamSoundFromMemory(SOUND_LOAD_SETTINGS* settings, const void* image, int size, int repeat,
                             HANDLE_VALUE handle, int kind, HANDLE_VALUE shared, int loader) {
  STREAM_SOURCE source = {};
  if (OpenMemorySource(&source, image, size) < 0) {
    WriteLogText("ＷＡＶファイルのストリームイメージハンドルの作成に失敗しました \n");
    return -1;
  }
  // The memory source is local to this call, so an open-stream kind becomes a file copy. Every
  // successful kind then copies, and the source is closed before return.
  if (kind == STREAM_PART_OPEN_STREAM) kind = STREAM_PART_FILE_COPY;
  int copied = 0;
  if (AddSreamSound(settings, &source, repeat, handle, kind, &copied, shared, loader) < 0) {
    CloseMemorySource(&source);
    WriteLogText("ＷＡＶファイルのストリームイメージのセットアップに失敗しました \n");
    return -1;
  }
  if (copied) CloseMemorySource(&source);
  SOUND_RECORD* r = LookupSoundRecord(handle, loader);
  r->partOwnsStream[r->partCount - 1] = 1;
  return 0;
}
