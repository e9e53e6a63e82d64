// Loading a sound handle: the file image, its decoding into PCM, the device buffers of an
// in-memory sound and the move to a stream for long sounds or when buffers cannot be made.
#include "sound/sound_platform.h"
#include <dsound.h>

#include <cstring>

#include "core/log.h"
#include "core/memory.h"
#include "sound/sound_handles.h"
#include "sound/sound_system.h"

namespace {
// One second of audio, raised to whole frames.
int OneSecondBytes(const WAVEFORMATEX* format) {
  // The rate is masked to its low 24 bits, and a block align of zero counts as 1 so the division
  // below cannot be by zero.
  uint32_t bytes = format->nAvgBytesPerSec & 0xFFFFFF;
  uint32_t align = format->nBlockAlign != 0 ? format->nBlockAlign : 1;
  // Rounds up to a multiple of the align: 1000 bytes with align 6 give (1000 + 5) / 6 = 167
  // frames, or 1002 bytes.
  return (int)((bytes + align - 1) / align * align);
}

// Streams the sound instead: from the file image held in memory.
int LoadAsStream(HANDLE_VALUE handle, SOUND_LOAD_SETTINGS* settings, const void* image, int size, HANDLE_VALUE shared,
                 int loader) {
  // The stream is prepared only after it was added; a failure to add returns -1 with nothing
  // prepared.
  if (AddStreamSoundFromMemory(settings, image, size, 0, handle, settings->streamKind, shared, loader) < 0) return -1;
  PrepareStreamSound(handle, loader);
  return 0;
}

// Decodes the whole image into a PCM block; -1 (after its log line) when it cannot. *whole:
// whether the reader decoded the file whole to open it (a stream of it would do so again).
int DecodeImage(const SOUND_LOAD_SETTINGS* settings, const void* image, int size, WAVEFORMATEX* format, void** pcm,
                int* pcmSize, int* whole) {
  MEMORY_STREAM* memory = OpenMemoryStream(image, (uint32_t)size);
  if (memory == nullptr) return -1;
  // The converter reads the image through this source, which pairs the memory stream's operations
  // with its handle.
  STREAM_SOURCE source = {*GetMemoryStreamOps(), (uintptr_t)memory};
  SOUND_CONVERT_STATE state;
  // A failed setup closes the memory stream here, because the close at the end is not reached.
  if (SetUpSoundConverter(&state, &source, settings->disableBits, settings->oggBytesPerSample,
                          settings->vorbisSelector) < 0) {
    AddLogLineFormat("音声ファイルのＰＣＭへの変換に失敗しました");
    CloseMemoryStream(memory);
    return -1;
  }
  *whole = SoundConverterDecodedWhole(&state);
  // The conversion's result is returned as is; a negative one is logged as a failed allocation.
  int result = ConvertSoundToPcm(&state, format, pcm, pcmSize);
  if (result < 0) AddLogLineFormat("音声ファイルを格納するメモリ領域の確保に失敗しました");
  EndSoundConverter(&state);
  CloseMemoryStream(memory);
  return result;
}

// Copies the same whole PCM block into each of the record's buffers. Each buffer is locked from
// offset 0 for pcmSize bytes, and the lock may hand the range back in two regions. The first
// failed lock or unlock returns -1 and leaves the later buffers uncopied.
int CopyPcmIntoBuffers(SOUND_RECORD* r) {
  for (int i = 0; i < r->bufferCount; i++) {
    void* region1 = nullptr;
    void* region2 = nullptr;
    uint32_t size1 = 0, size2 = 0;
    if (LockSoundBuffer(&r->buffers[i], 0, (uint32_t)r->pcmSize, &region1, &size1, &region2, &size2) < 0) {
      AddLogLineFormat("サウンドデータの転送に失敗しました_1");
      return -1;
    }
    uint32_t total = (uint32_t)r->pcmSize;
    // Both region sizes are clamped so the copies never read past the block: with pcmSize 1000 and
    // regions of 1200 and 200, size1 becomes 1000 and size2 becomes 0.
    if (size1 > total) size1 = total;
    if (size2 > total - size1) size2 = total - size1;
    if (region1 != nullptr) memcpy(region1, r->pcmData, size1);
    if (region2 != nullptr) memcpy(region2, r->pcmData + size1, size2);
    if (UnlockSoundBuffer(&r->buffers[i], region1, size1, region2, size2) < 0) {
      AddLogLineFormat("サウンドデータの転送に失敗しました_2");
      return -1;
    }
  }
  return 0;
}

// One new buffer for the PCM, or none: with frequency control first, without it second.
int MakeFirstBuffer(SOUND_RECORD* r, const WAVEFORMATEX* format, int dataBytes) {
  // lpwfxFormat takes a non-const pointer, so the descriptor points at a local copy of the format.
  WAVEFORMATEX copy = *format;
  DSBUFFERDESC desc = {};
  desc.dwSize = sizeof(desc);
  desc.dwBufferBytes = (DWORD)dataBytes;
  desc.lpwfxFormat = &copy;
  desc.dwFlags = DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY | DirectSoundLocationFlag();
  if (SetUpSoundBuffer(&r->buffers[0], &desc, nullptr, r->is3D) == 0) return 0;
  // If the first buffer cannot be made, this try drops frequency control and global focus, and its
  // result is returned.
  desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DirectSoundLocationFlag();
  return SetUpSoundBuffer(&r->buffers[0], &desc, nullptr, r->is3D);
}
}  // namespace

// Finds the size by seeking to the end (origin 2) and telling, then seeks back to the start before
// reading.
int LoadFileToMemory(const char* path, void** data, int* size) {
  uint32_t file = OpenFileStream(path, 0, 0, 0);
  if (file == 0) {
    AddLogLineFormat("右記のファイルのオープンに失敗しました：%s", path);
    return -1;
  }
  SeekFileStream(file, 0, 2);
  int bytes = TellFileStream(file);
  SeekFileStream(file, 0, 0);
  // A negative size is handled like a failed allocation.
  void* block = bytes >= 0 ? AllocTracked((size_t)bytes, "", 0) : nullptr;
  if (block == nullptr) {
    AddLogLineFormat("右記のファイルのロードに必要なメモリの確保に失敗しました：%s", path);
    CloseFileStream(file);
    return -1;
  }
  // The file is closed before the read's result is checked, so it is closed on both paths below.
  int read = ReadFileStream(block, 1, bytes, file);
  CloseFileStream(file);
  // A failed read is no data; a short one keeps what arrived.
  if (read < 0) {
    FreeTracked(block);
    return -1;
  }
  *data = block;
  *size = read;
  return 0;
}

// Clamps count into 1..SOUND_MAX_BUFFERS, so 0 becomes 1. A nonzero streamKind streams straight
// from the file. Otherwise the whole file is read into memory and loaded from there with no shared
// handle (-1), and the image is freed whether or not that load succeeded.
int LoadSoundFile(SOUND_LOAD_SETTINGS* settings, HANDLE_VALUE handle, HANDLE_VALUE shared, int loader,
                  const char* path, int count) {
  if (SoundSystem.device == nullptr) return -1;
  if (count > SOUND_MAX_BUFFERS) count = SOUND_MAX_BUFFERS;
  if (count < 1) count = 1;
  if (settings->streamKind != 0) {
    if (AddStreamSoundFromFile(settings, path, 0, handle, settings->streamKind, shared, loader) < 0) return -1;
    PrepareStreamSound(handle, loader);
    return 0;
  }
  void* image = nullptr;
  int size = 0;
  if (LoadFileToMemory(path, &image, &size) < 0) {
    AddLogLineFormat("右記の音声ファイルのロードに失敗しました_1：%s", path);
    return -1;
  }
  int result = -1;
  if (SoundSystem.device != nullptr) result = LoadSoundFromMemory(handle, settings, image, size, count, -1, loader);
  if (result < 0) AddLogLineFormat("右記の音声ファイルのロードに失敗しました_2：%s", path);
  FreeTracked(image);
  return result;
}

int LoadSoundFromMemory(HANDLE_VALUE handle, SOUND_LOAD_SETTINGS* settings, const void* image, int size, int count,
                        HANDLE_VALUE shared, int loader) {
  // Unlike LoadSoundFile, this refuses a count above SOUND_MAX_BUFFERS instead of clamping it.
  if (SoundSystem.device == nullptr || count > SOUND_MAX_BUFFERS || image == nullptr || size < 0) return -1;
  SOUND_RECORD* r = LookupSoundRecord(handle, loader);
  if (r == nullptr) return -1;
  if (r->is3D) count = 1;
  if (settings->streamKind != 0) return LoadAsStream(handle, settings, image, size, shared, loader);

  WAVEFORMATEX format;
  void* pcm = nullptr;
  int pcmSize = 0, whole = 0;
  if (DecodeImage(settings, image, size, &format, &pcm, &pcmSize, &whole) < 0) return -1;
  // Whole seconds come from integer division: 441000 bytes at 176400 bytes per second give 2. A
  // zero rate gives 0 seconds, so such a sound is never streamed for its length.
  uint32_t seconds = format.nAvgBytesPerSec != 0 ? (uint32_t)pcmSize / format.nAvgBytesPerSec : 0;
  // Buffers are set up only when the length is within the limit. A sound that is too long, or
  // whose buffers cannot be made, is streamed instead.
  if (seconds > SOUND_MEMORY_SECONDS_LIMIT || SetUpSoundHandleBuffers(-1, &format, pcmSize, 0, count, handle, loader) < 0) {
    // The caller's settings are changed to the part-file-copy stream kind before either stream
    // path runs.
    settings->streamKind = STREAM_PART_FILE_COPY;
    // A reader that decodes the whole file to open it would decode it again for the stream:
    // the stream plays the PCM decoded here instead.
    if (whole) {
      if (AddStreamSoundFromPcm(settings, &format, pcm, pcmSize, handle, shared, loader) < 0) return -1;
      PrepareStreamSound(handle, loader);
      return 0;
    }
    FreeTracked(pcm);
    return LoadAsStream(handle, settings, image, size, shared, loader);
  }
  r->frequency = (int32_t)format.nSamplesPerSec;
  // A tracked reference count for the PCM block, set to 1 once the block is stored in the record.
  r->pcmReferences = static_cast<int32_t*>(AllocTracked(sizeof(int32_t), "", 0));
  if (r->pcmReferences == nullptr) {
    AddLogLineFormat("サウンドデータの参照数を保存するメモリ領域の確保に失敗しました");
    FreeTracked(pcm);
    return -1;
  }
  r->format = format;
  r->pcmData = static_cast<uint8_t*>(pcm);
  r->pcmSize = pcmSize;
  *r->pcmReferences = 1;
  // The load's result is the result of copying the PCM into the buffers just made.
  return CopyPcmIntoBuffers(r);
}

// With a sourceHandle other than -1, the format and data size come from that record, only the
// memory kind is allowed, and the source's first buffer is duplicated. A stream gets one buffer
// holding one second of audio. A memory sound gets up to count buffers: the first is made new and
// the rest are duplicated from it.
int SetUpSoundHandleBuffers(HANDLE_VALUE sourceHandle, const WAVEFORMATEX* format, int dataBytes, int kind, int count,
                            HANDLE_VALUE handle, int loader) {
  if (SoundSystem.device == nullptr) return -1;
  SOUND_RECORD* r = LookupSoundRecord(handle, loader);
  if (r == nullptr) return -1;
  SOUND_RECORD* source = nullptr;
  if (sourceHandle != -1) {
    source = LookupSoundRecord(sourceHandle, 0);
    if (source == nullptr || kind != SOUND_KIND_MEMORY) return -1;
    format = &source->format;
    dataBytes = source->pcmSize;
  }
  // Count is clamped only from above; a count under 1 makes no buffer and leaves bufferCount at 0.
  if (count > SOUND_MAX_BUFFERS) count = SOUND_MAX_BUFFERS;
  if (kind == SOUND_KIND_STREAM) {
    WAVEFORMATEX copy = *format;
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN |
                   DSBCAPS_CTRLFREQUENCY | DirectSoundLocationFlag();
    desc.dwBufferBytes = (DWORD)OneSecondBytes(format);
    desc.lpwfxFormat = &copy;
    if (SetUpSoundBuffer(&r->buffers[0], &desc, nullptr, r->is3D) < 0) {
      WriteLogText("ストリーム風サウンドバッファの作成に失敗しました\n");
      return -1;
    }
    r->bufferCount = 1;
  } else {
    int made = 0;
    for (; made < count; made++) {
      if (made > 0 || source != nullptr) {
        SOUNDBUFFER* from = source != nullptr ? &source->buffers[0] : &r->buffers[0];
        if (SetUpSoundBuffer(&r->buffers[made], nullptr, from, r->is3D) == 0) continue;
        // A failed duplicate after the first buffer ends the loop with fewer buffers. Only a
        // failed duplicate of the source's buffer falls through to making a new one.
        if (made > 0 || source == nullptr) break;
      }
      if (MakeFirstBuffer(r, format, dataBytes) < 0) {
        for (int i = made - 1; i >= 0; i--) ReleaseSoundBuffer(&r->buffers[i]);
        WriteLogText("DirectSoundBuffer の作成に失敗しました\n");
        return -1;
      }
    }
    // With count 3 and the third duplicate failing, bufferCount is 2.
    r->bufferCount = made;
  }
  r->kind = kind;
  // The stream list insertion and the 3D channel setup both run under the sound handle-type lock.
  LockHandleType(HANDLE_TYPE_SOUND);
  if (kind == SOUND_KIND_STREAM) InsertListNode(&SoundSystem.streamHead, &r->streamNode, handle, r);
  if (r->is3D) Set3DSoundChannels(r, format->nChannels);
  UnlockHandleType(HANDLE_TYPE_SOUND);
  return 0;
}
