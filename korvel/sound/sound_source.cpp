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

// Chunk ids writers put in WAVE files (sound, tags, room left for a header to grow, markers,
// broadcast and sampler data, peak and level overviews): what follows an odd chunk is read by
// whether it starts with one of these.
const char kKnownChunkIds[][5] = {"fmt ", "data", "fact", "LIST", "JUNK", "junk", "PAD ", "FLLR",
                                  "ds64", "bext", "iXML", "axml", "cart", "cue ", "plst", "smpl",
                                  "inst", "acid", "id3 ", "ID3 ", "PEAK", "levl", "DISP"};

// How surely 8 bytes are a chunk header with `left` bytes of the file after them: 2 for a known
// id, 1 for an id of printable characters whose chunk fits in the file, else 0.
int HeaderLikelihood(const uint8_t* header, int64_t left) {
  for (const char* known : kKnownChunkIds)
    if (memcmp(header, known, 4) == 0) return 2;
  for (int i = 0; i < 4; i++)
    if (header[i] < 0x20 || header[i] >= 0x7F) return 0;
  return ReadU32(header + 4) <= left ? 1 : 0;
}

// Pad-byte ties a walk settles by looking ahead, and how many chunks each look goes through:
// a bound on the reads any file can cost.
const int kTiesLookedInto = 8;
const int kChunksLookedAhead = 16;

int WalkOutlook(SOUND_CONVERT_STATE* state, int fileSize, int at, const char* wanted);

// After the body of an odd-sized chunk: 1 for its pad byte, 0 when the writer left it out.
// RIFF pads such a chunk with a zero byte, but writers have left the pad out (files made for
// earlier versions have "bext" chunks written so) and written pads that are not zero. So the
// byte is read by what follows: of the header straight after the body and the header after
// one pad byte, the more surely a chunk's (see HeaderLikelihood) wins; a zero byte starts no
// id, so it is always the pad. On a tie the reading under which the walk reaches the chunk
// `wanted` wins, looked for a few chunks ahead (the first `*ties` left, each costing one); the
// pad when neither does, or without `wanted`. Nothing after the body: no pad. The stream is
// left where it was.
int PadAfterOddChunk(SOUND_CONVERT_STATE* state, int fileSize, const char* wanted, int* ties) {
  int here = TellSource(state);
  uint8_t next[9];
  int got = ReadSourceBytes(state, next, 9);
  SeekSource(state, here, 0);
  if (got <= 0) return 0;
  if (next[0] == 0) return 1;
  int64_t after = (int64_t)fileSize - here - 8;
  int withoutPad = got >= 8 ? HeaderLikelihood(next, after) : 0;
  int withPad = got >= 9 ? HeaderLikelihood(next + 1, after - 1) : 0;
  if (withoutPad != withPad) return withoutPad > withPad ? 0 : 1;
  if (wanted == nullptr || *ties <= 0) return 1;
  --*ties;
  int without = WalkOutlook(state, fileSize, here, wanted), with = WalkOutlook(state, fileSize, here + 1, wanted);
  SeekSource(state, here, 0);
  return without > with ? 0 : 1;
}

// How far a walk from the chunk header at `at` gets toward the chunk `wanted` within a few
// chunks: 2 when it reaches it, 0 when the file ends or a chunk reaches past it first, 1 when it
// is still walking. Odd chunks on the way take their pad byte by the headers alone.
int WalkOutlook(SOUND_CONVERT_STATE* state, int fileSize, int at, const char* wanted) {
  for (int chunk = 0; chunk < kChunksLookedAhead; chunk++) {
    char id[4];
    uint32_t size;
    SeekSource(state, at, 0);
    if (ReadChunkHeader(state, id, &size) < 0) return 0;
    if (memcmp(id, wanted, 4) == 0) return 2;
    at += 8;
    if (size > (uint32_t)FileLeft(fileSize, at)) return 0;
    at += (int)size;
    SeekSource(state, at, 0);
    if (size & 1) at += PadAfterOddChunk(state, fileSize, nullptr, nullptr);
  }
  return 1;
}

// Walks the chunks from the stream's position to the first chunk `wanted` ("fmt " or "data"),
// passing over every other by its size and pad byte, and leaves the stream at that chunk's
// body with its size. -1 (the cause noted) when the file ends first or a chunk before it
// reaches past the file. Every step moves forward by a header at least, never past the file.
int WalkToChunk(SOUND_CONVERT_STATE* state, int fileSize, const char* wanted, uint32_t* size) {
  int ties = kTiesLookedInto;
  for (;;) {
    char id[4];
    if (ReadChunkHeader(state, id, size) < 0) {
      NoteSoundRefusal(state, "\"%s\" チャンクがありません", wanted);
      return -1;
    }
    if (memcmp(id, wanted, 4) == 0) return 0;
    int here = TellSource(state);
    if (*size > (uint32_t)FileLeft(fileSize, here)) {
      NoteSoundRefusal(state, "\"%s\" の前のチャンク \"%s\" のサイズ %u がファイルの残り %d バイトを越えています", wanted,
                       NameOf(id).text, (unsigned)*size, FileLeft(fileSize, here));
      return -1;
    }
    SeekSource(state, here + (int)*size, 0);
    if (*size & 1) SeekSource(state, PadAfterOddChunk(state, fileSize, wanted, &ties), 1);
  }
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
  if (ReadSourceBytes(state, riff, 12) != 12) return -1;
  // RF64, WAVE with 64-bit sizes, is known and refused: its sizes are not read here.
  if (memcmp(riff, "RF64", 4) == 0 && memcmp(riff + 8, "WAVE", 4) == 0) {
    NoteSoundRefusal(state, "RF64 形式の WAVE ファイルは読めません (読めるのは RIFF 形式だけです)");
    return -1;
  }
  if (memcmp(riff, "RIFF", 4) != 0) return -1;
  if (memcmp(riff + 8, "WAVE", 4) != 0) {
    NoteSoundRefusal(state, "RIFF ファイルの形式が WAVE ではありません");
    return -1;
  }
  // Chunks before the format (tags, room left for a header to grow) are passed over.
  uint32_t size = 0;
  if (WalkToChunk(state, fileSize, "fmt ", &size) < 0) return -1;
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
  int ties = kTiesLookedInto;
  if (size & 1) SeekSource(state, PadAfterOddChunk(state, fileSize, "data", &ties), 1);
  *chunk = block;
  *chunkSize = size;
  return 0;
}

int FindWaveData(SOUND_CONVERT_STATE* state, int fileSize) {
  uint32_t size = 0;
  if (WalkToChunk(state, fileSize, "data", &size) < 0) return -1;
  // A data chunk that declares more than the file holds is cut to what is there.
  int here = TellSource(state);
  uint32_t left = (uint32_t)FileLeft(fileSize, here);
  state->dataStart = here;
  state->dataSize = (int32_t)(size < left ? size : left);
  return 0;
}
