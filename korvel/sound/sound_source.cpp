// Stream access of the sound readers and the RIFF/WAVE chunk walk.
#include "sound/sound_source.h"

#include <cstring>

#include "core/memory.h"
#include "sound/wave_format.h"

namespace {
// A format chunk larger than this is not a format.
const uint32_t kMaxFormatChunk = 0x10000;

uint32_t ReadU32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }

int FileLeft(int fileSize, int here) { return here >= 0 && fileSize > here ? fileSize - here : 0; }

// One chunk header: its id and size; -1 when the file ends inside it.
int ReadChunkHeader(SOUND_CONVERT_STATE* state, char id[4], uint32_t* size) {
  uint8_t header[8];
  if (ReadSourceBytes(state, header, 8) != 8) return -1;
  memcpy(id, header, 4);
  *size = ReadU32(header + 4);
  return 0;
}

// The chunk id as text for a log line (bytes outside printable ASCII as '?').
struct CHUNK_NAME {
  char text[5];
};
CHUNK_NAME NameOf(const char id[4]) {
  CHUNK_NAME name;
  for (int i = 0; i < 4; i++) name.text[i] = id[i] >= 0x20 && id[i] < 0x7F ? id[i] : '?';
  name.text[4] = 0;
  return name;
}

// After the body of an odd-sized chunk up to and with the format: 1 for its pad byte, 0 when the
// writer left the pad out (an id, four printable characters, stands straight after the body;
// files made for earlier versions have "bext" chunks written so). The stream is left where it
// was.
int PadAfterOddChunk(SOUND_CONVERT_STATE* state) {
  int here = TellSource(state);
  char next[4];
  int got = ReadSourceBytes(state, next, 4);
  SeekSource(state, here, 0);
  if (got != 4) return 1;
  for (char c : next)
    if (c < 0x20 || c >= 0x7F) return 1;
  return 0;
}
}  // namespace

int ReadSourceBytes(SOUND_CONVERT_STATE* state, void* buffer, int n) {
  if (n <= 0) return 0;
  int got = state->source.ops.read(buffer, 1, n, state->source.handle);
  if (got < 0) return 0;
  return got > n ? n : got;
}

int SeekSource(SOUND_CONVERT_STATE* state, int offset, int origin) {
  return state->source.ops.seek(state->source.handle, offset, origin);
}

int TellSource(SOUND_CONVERT_STATE* state) { return state->source.ops.tell(state->source.handle); }

int SourceFileSize(SOUND_CONVERT_STATE* state) {
  SeekSource(state, 0, 2);
  int size = TellSource(state);
  SeekSource(state, 0, 0);
  return size < 0 ? 0 : size;
}

int ReadWaveFormatChunk(SOUND_CONVERT_STATE* state, uint32_t minSize, uint8_t** chunk, uint32_t* chunkSize) {
  *chunk = nullptr;
  int fileSize = SourceFileSize(state);
  uint8_t riff[12];
  if (ReadSourceBytes(state, riff, 12) != 12 || memcmp(riff, "RIFF", 4) != 0) return -1;
  if (memcmp(riff + 8, "WAVE", 4) != 0) {
    NoteSoundRefusal(state, "RIFF ファイルの形式が WAVE ではありません");
    return -1;
  }
  // Chunks before the format (tags, room left for a header to grow) are passed over with
  // their pad bytes, never past the file's end.
  char id[4];
  uint32_t size = 0;
  for (;;) {
    if (ReadChunkHeader(state, id, &size) < 0) {
      NoteSoundRefusal(state, "\"fmt \" チャンクがありません");
      return -1;
    }
    if (memcmp(id, "fmt ", 4) == 0) break;
    int here = TellSource(state);
    if (size > (uint32_t)FileLeft(fileSize, here)) {
      NoteSoundRefusal(state, "\"fmt \" の前のチャンク \"%s\" のサイズ %u がファイルの残り %d バイトを越えています",
                       NameOf(id).text, (unsigned)size, FileLeft(fileSize, here));
      return -1;
    }
    SeekSource(state, here + (int)size, 0);
    if (size & 1) SeekSource(state, PadAfterOddChunk(state), 1);
  }
  int here = TellSource(state);
  if (size < 16 || size > kMaxFormatChunk || size > (uint32_t)FileLeft(fileSize, here)) {
    NoteSoundRefusal(state, "\"fmt \" チャンクのサイズ %u は読めません (ファイルの残り %d バイト)",
                     (unsigned)size, FileLeft(fileSize, here));
    return -1;
  }
  uint32_t blockSize = size > minSize ? size : minSize;
  uint8_t* block = static_cast<uint8_t*>(AllocTrackedZeroed(blockSize, "", 0));
  if (block == nullptr) {
    NoteSoundRefusal(state, "\"fmt \" チャンクのメモリ (%u バイト) の確保に失敗しました", (unsigned)blockSize);
    return -1;
  }
  if ((uint32_t)ReadSourceBytes(state, block, (int)size) != size) {
    FreeTracked(block);
    NoteSoundRefusal(state, "\"fmt \" チャンクが読めません");
    return -1;
  }
  uint16_t tag = (uint16_t)(block[0] | (block[1] << 8));
  if (CheckWaveFormat(reinterpret_cast<WAVEFORMATEX*>(block), size) < 0) {
    FreeTracked(block);
    NoteSoundRefusal(state, "フォーマットタグ 0x%04X の \"fmt \" チャンク (%u バイト) の内容が正しくありません",
                     (unsigned)tag, (unsigned)size);
    return -1;
  }
  if (size & 1) SeekSource(state, PadAfterOddChunk(state), 1);
  *chunk = block;
  *chunkSize = size;
  return 0;
}

int FindWaveData(SOUND_CONVERT_STATE* state, int fileSize) {
  for (;;) {
    char id[4];
    uint32_t size = 0;
    if (ReadChunkHeader(state, id, &size) < 0) {
      NoteSoundRefusal(state, "\"data\" チャンクがありません");
      return -1;
    }
    int here = TellSource(state);
    if (memcmp(id, "data", 4) == 0) {
      // A data chunk that declares more than the file holds is cut to what is there.
      uint32_t left = (uint32_t)FileLeft(fileSize, here);
      state->dataStart = here;
      state->dataSize = (int32_t)(size < left ? size : left);
      return 0;
    }
    uint64_t skip = (uint64_t)size + (size & 1);
    if (skip > (uint64_t)FileLeft(fileSize, here)) {
      NoteSoundRefusal(state, "\"data\" の前のチャンク \"%s\" のサイズ %u がファイルの残り %d バイトを越えています",
                       NameOf(id).text, (unsigned)size, FileLeft(fileSize, here));
      return -1;
    }
    SeekSource(state, (int)skip, 1);
  }
}
