// The sound readers' walks over a file's bytes, built for the Linux host with the address and
// undefined-behaviour sanitizers (any report ends the program with a failure), over the sound
// fuzz test's WAVE and MP3 seeds and thousands of their mutations:
// - WAVE: the chunk walk to the format and the data (ReadWaveFormatChunk, FindWaveData, the
//   format check), then the blocks of the data a codec could decode (DecodableWaveData);
// - MP3: HoldsMpegAudioFrames, ReadInfoFrame on every frame found at any offset (each frame in
//   a block of its own length), the view with its left-out parts logged, and KeepSoundOfSpan.
// Every block handed to the library is exactly as long as its bytes. Each seed must be taken,
// the promises of what a walk gives hold for every file, and no tracked block is left.
// Usage: sound_walks_sanitized FIXTURE_FOLDER (the build's fixtures/sound).
#include <dlfcn.h>
#include <sanitizer/common_interface_defs.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "sound/mp3_frame_scan.h"
#include "sound/mp3_info_frame.h"
#include "sound/mp3_view.h"
#include "sound/sound_source.h"
#include "sound/wave_format.h"
#include "sound_fuzz_inputs.h"

namespace {
// A copy of the bytes in a heap block of exactly their size.
class ExactBlock {
 public:
  ExactBlock(const void* bytes, size_t size) : bytes_(static_cast<uint8_t*>(malloc(size))), size_((int)size) {
    if (size > 0) memcpy(bytes_, bytes, size);
  }
  explicit ExactBlock(size_t size) : bytes_(static_cast<uint8_t*>(calloc(1, size))), size_((int)size) {}
  ~ExactBlock() { free(bytes_); }
  ExactBlock(const ExactBlock&) = delete;
  ExactBlock& operator=(const ExactBlock&) = delete;
  uint8_t* bytes() { return bytes_; }
  int size() const { return size_; }

 private:
  uint8_t* bytes_;
  int size_;
};

// The stream source over a file in memory, as the library's memory stream reads and seeks.
struct MEMORY_FILE {
  const uint8_t* bytes;
  int size;
  int position;
};
int TellFile(uintptr_t handle) { return reinterpret_cast<MEMORY_FILE*>(handle)->position; }
int SeekFile(uintptr_t handle, int offset, int origin) {
  auto* f = reinterpret_cast<MEMORY_FILE*>(handle);
  int64_t target = origin == 0 ? offset : (origin == 1 ? f->position : f->size) + (int64_t)offset;
  f->position = (int)(target < 0 ? 0 : target > f->size ? f->size : target);
  return 0;
}
int ReadFile(void* buffer, int size, int count, uintptr_t handle) {
  auto* f = reinterpret_cast<MEMORY_FILE*>(handle);
  if (size != 1 || count <= 0) return 0;
  int n = count < f->size - f->position ? count : f->size - f->position;
  if (n > 0) memcpy(buffer, f->bytes + f->position, (size_t)n);
  f->position += n;
  return n;
}

// 1 when the walk reaches the data, 0 when the file is refused; a broken promise goes to *fault.
int WalkWave(const uint8_t* bytes, int size, std::string* fault) {
  MEMORY_FILE file = {bytes, size, 0};
  SOUND_CONVERT_STATE state = {};
  state.source = {{TellFile, SeekFile, ReadFile, nullptr, nullptr, nullptr}, reinterpret_cast<uintptr_t>(&file)};
  int fileSize = SourceFileSize(&state);
  uint8_t* chunk = nullptr;
  uint32_t chunkSize = 0;
  if (ReadWaveFormatChunk(&state, sizeof(WAVEFORMATEX), &chunk, &chunkSize) < 0) return 0;
  int found = FindWaveData(&state, fileSize) == 0;
  if (found && (state.dataStart < 0 || state.dataSize < 0 || (int64_t)state.dataStart + state.dataSize > size)) {
    *fault = "the data chunk reaches past the file";
  } else if (found) {
    ExactBlock data(bytes + state.dataStart, (size_t)state.dataSize);
    int32_t decodable = DecodableWaveData(reinterpret_cast<WAVEFORMATEX*>(chunk), data.bytes(), data.size());
    if (decodable < 0 || decodable > data.size()) *fault = "decodable data beyond the data";
  }
  FreeTracked(chunk);
  return found;
}

// What the view promises of a file of `size` bytes; empty when it holds.
std::string CheckView(const MPEG_AUDIO_VIEW& v, int size) {
  if (v.frameCount < 1 || v.size <= 0 || v.size > size || v.firstFrame < 0 || v.end <= v.firstFrame || v.end > size)
    return "the view's frames lie outside the file";
  if (v.rate == 0 || (v.channels != 1 && v.channels != 2)) return "the view has no rate or channel count";
  const SOUND_SPAN& s = v.span;
  if (s.skip < 0 || s.cutFrom < s.skip || s.cutTo < s.cutFrom || (s.end != 0 && (s.end < s.cutTo || s.end > v.rawSamples)))
    return "the view's span is out of order";
  if (v.soundSamples <= 0 || v.soundSamples > v.rawSamples) return "the view's sound exceeds its frames";
  if (v.leftOutParts < 0) return "a negative count of parts left out";
  for (int i = 0; i < v.leftOutParts && i < MPEG_AUDIO_PARTS_NAMED; i++) {
    const MPEG_AUDIO_PART& p = v.leftOut[i];
    STREAM_FORMAT f = StreamFormatOf(p.key);
    if (p.frames < 1 || p.at < 0 || p.bytes <= 0 || (int64_t)p.at + p.bytes > size || f.rate == 0 ||
        (f.channels != 1 && f.channels != 2))
      return "a part left out lies outside the file";
  }
  return std::string();
}

// The sound kept of one frame's output at the start and at the end of the frames.
std::string CheckSpanKeeping(const MPEG_AUDIO_VIEW& v) {
  int align = v.channels * 2, made = (int)v.frameSamples * align;
  for (int64_t raw : {(int64_t)0, (v.rawSamples - v.frameSamples) * align}) {
    ExactBlock out((size_t)made);
    int kept = KeepSoundOfSpan(v.span, align, raw, out.bytes(), made);
    if (kept < 0 || kept > made) return "more sound kept than a frame gives";
  }
  return std::string();
}

int WalkMp3(const uint8_t* bytes, int size, std::string* fault) {
  HoldsMpegAudioFrames(bytes, size);
  int64_t budget = 8 * (int64_t)size + 65536;
  for (int at = 0; at + 4 <= size; at++) {
    uint32_t key = 0, length = FrameAt(bytes, at, size, &key, &budget);
    if (length == 0) continue;
    ExactBlock frame(bytes + at, length);
    INFO_FRAME info;
    ReadInfoFrame(frame.bytes(), length, &info);
  }
  MPEG_AUDIO_VIEW view;
  if (MakeMpegAudioView(bytes, size, &view) != 0) return 0;
  *fault = CheckView(view, size);
  if (fault->empty()) *fault = CheckSpanKeeping(view);
  LogMpegAudioLeftOut(view);
  FreeMpegAudioView(&view);
  return 1;
}

// The file being walked, for a sanitizer's report: named, and written beside the program.
struct CURRENT_FILE {
  const char* reader;
  const char* kind;  // "seed" or "round"
  int index;
  const std::string* bytes;
} current;

void ReportCurrentFile() {
  if (current.bytes == nullptr) return;
  fprintf(stderr, "while walking a %s file (%s %d), written to failed_input.bin\n", current.reader, current.kind,
          current.index);
  if (FILE* f = fopen("failed_input.bin", "wb")) {
    fwrite(current.bytes->data(), 1, current.bytes->size(), f);
    fclose(f);
  }
}

// gcc links the two sanitizers' run-times as libraries of their own, each ending the program
// through its own copy of the death callback: both are set.
void NameTheFileAtAReport() {
  __sanitizer_set_death_callback(ReportCurrentFile);
  void* ubsan = dlopen("libubsan.so.1", RTLD_NOLOAD | RTLD_LAZY);
  void* set = ubsan != nullptr ? dlsym(ubsan, "__sanitizer_set_death_callback") : nullptr;
  if (set != nullptr) reinterpret_cast<void (*)(void (*)())>(set)(ReportCurrentFile);
}

// One file through the walk: 1 taken, 0 refused, -1 on a broken promise (reported).
int WalkOne(const char* reader, const char* kind, int index, const std::string& file,
            int (*walk)(const uint8_t*, int, std::string*)) {
  current = {reader, kind, index, &file};
  int blocks = GetAllocBlockCount();
  ExactBlock bytes(file.data(), file.size());
  std::string fault;
  int taken = walk(bytes.bytes(), bytes.size(), &fault);
  if (fault.empty() && GetAllocBlockCount() != blocks) fault = "a tracked block was left";
  if (fault.empty()) return taken;
  ReportCurrentFile();
  fprintf(stderr, "%s\n", fault.c_str());
  return -1;
}

// Every seed taken, then `rounds` mutations of them; both outcomes happen. 0 when all held.
int Fuzz(const char* reader, const std::vector<std::string>& seeds, void (*mutate)(std::string&, Random&),
         int rounds, uint32_t seed, int (*walk)(const uint8_t*, int, std::string*)) {
  auto started = std::chrono::steady_clock::now();
  for (size_t i = 0; i < seeds.size(); i++) {
    if (WalkOne(reader, "seed", (int)i, seeds[i], walk) != 1) {
      fprintf(stderr, "%s: seed %zu is not taken\n", reader, i);
      return 1;
    }
  }
  Random rnd{seed};
  int taken = 0;
  for (int round = 0; round < rounds; round++) {
    std::string file = seeds[(size_t)round % seeds.size()];
    int changes = 1 + rnd.Below(3);
    for (int i = 0; i < changes; i++) mutate(file, rnd);
    int result = WalkOne(reader, "round", round, file, walk);
    if (result < 0) return 1;
    taken += result;
  }
  current = {};
  long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  printf("%s: %zu seeds and %d mutations, %d of them taken (%ld ms)\n", reader, seeds.size(), rounds, taken, ms);
  if (taken <= rounds / 10 || taken >= rounds) {
    fprintf(stderr, "%s: the mutations do not reach past the headers, or never refuse\n", reader);
    return 1;
  }
  return 0;
}

// The seed with two frames of the format whose stream key is 0 inside the programme: its view
// leaves them out as one part of two frames.
int CheckKeyZeroSeed(const std::string& fixtures) {
  std::string file = Mp3SeedWithKeyZeroFrames(fixtures);
  current = {"MP3", "seed with frames of key", 0, &file};
  ExactBlock bytes(file.data(), file.size());
  MPEG_AUDIO_VIEW view;
  if (MakeMpegAudioView(bytes.bytes(), bytes.size(), &view) != 0) {
    fprintf(stderr, "MP3: no view of the seed with frames of key 0\n");
    return 1;
  }
  const MPEG_AUDIO_PART& part = view.leftOut[0];
  STREAM_FORMAT f = StreamFormatOf(part.key);
  int wrong = view.leftOutParts != 1 || part.frames != 2 || part.bytes != 272 || f.rate != 11025 ||
              f.channels != 2 || view.rate != 44100;
  if (wrong)
    fprintf(stderr, "MP3: the seed with frames of key 0 left out %d parts (the first %lld frames, %d bytes, %u Hz)\n",
            view.leftOutParts, (long long)part.frames, part.bytes, f.rate);
  FreeMpegAudioView(&view);
  return wrong;
}
}  // namespace

// Reports of undefined behaviour come with the calls that led there.
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1"; }

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FIXTURE_FOLDER\n", argv[0]);
    return 2;
  }
  NameTheFileAtAReport();
  std::string fixtures = std::string(argv[1]) + "/";
  int failed = CheckKeyZeroSeed(fixtures);
  failed |= Fuzz("WAVE", WaveSeeds(fixtures), MutateWave, 40000, 0x5EED1u, WalkWave);
  failed |= Fuzz("MP3", Mp3Seeds(fixtures), MutateMp3, 20000, 0x5EED3u, WalkMp3);
  failed |= Fuzz("MP3 free format", FreeFormatMp3Seeds(fixtures), MutateMp3, 5000, 0x5EED4u, WalkMp3);
  return failed;
}
