// Long MP3 files loaded on both roads, and the refusal of a large file that is no sound.
//
// Files: VBR MP3s of 170, 300 and 600 s (44.1 kHz stereo, LAME's default VBR quality, with
// the info frame) written into fixtures/bench by the build's wavemake. Each is loaded by the
// library, on the calling thread, with the default settings (the ACM road) and with disable
// bit 0x08 (the DirectShow road): the best of three loads, the kind it ended as (a sound over
// 180 s is a stream) and the sound's length. The load includes the move to a stream of a
// long sound. Then a 14 MB WAVE file of 64-bit float samples (a format no reader takes),
// written by the benchmark, is loaded as a stream of the open file (kind 3) and in memory:
// both are refused, and the stream's refusal should cost no more than the other.
// Run by hand: cd build && ./wine-run bench_mp3_long_files.exe [ROUNDS]
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "korvel.h"
#include "sound/sound_handles.h"
#include "test_support.h"

namespace {
struct LOADED {
  double seconds;
  int handle;
};

LOADED Load(const std::string& path, int disableBits, int streamKind) {
  SOUND_LOAD_SETTINGS s;
  FillSoundLoadDefaults(&s);
  s.disableBits = disableBits;
  s.streamKind = streamKind;
  double start = Seconds();
  int h = CreateSoundFromFile(&s, path.c_str(), 1, -1, 0, 0);
  return {Seconds() - start, h};
}

// A WAVE file of 64-bit float stereo samples at 44.1 kHz (a tone), bytes of data in all: a
// format the library does not read. No sample holds a 0xFF byte, so the MP3 frame search finds
// no frame sync and goes through the whole file before it refuses it.
std::string FloatWave(uint32_t bytes) {
  std::string w = "RIFF";
  auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; i++) w += (char)((v >> (8 * i)) & 0xFF); };
  auto put16 = [&](uint16_t v) { w += (char)(v & 0xFF); w += (char)(v >> 8); };
  put32(36 + bytes);
  w += "WAVEfmt ";
  put32(16);
  put16(3);
  put16(2);
  put32(44100);
  put32(44100 * 16);
  put16(16);
  put16(64);
  w += "data";
  put32(bytes);
  size_t header = w.size();
  w.resize(header + bytes);
  double* samples = reinterpret_cast<double*>(&w[header]);
  for (uint32_t i = 0; i < bytes / 8; i++) {
    double v = 0.5 * sin(2 * 3.141592653589793 * 440 * (i / 2) / 44100.0);
    for (;; v *= 0.999) {
      const unsigned char* b = reinterpret_cast<const unsigned char*>(&v);
      bool clean = true;
      for (int k = 0; k < 8; k++) clean = clean && b[k] != 0xFF;
      if (clean) break;
    }
    samples[i] = v;
  }
  return w;
}
}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 3;
  if (rounds < 1) rounds = 1;
  ChangeWindowMode(1);
  SetRunWhileInactive(1);
  if (InitLibrary() != 0) {
    printf("the library did not start\n");
    return 1;
  }
  printf("best of %d loads on the calling thread\n", rounds);
  printf("%-12s %-10s %8s %8s %10s\n", "file", "road", "seconds", "kind", "length ms");
  for (const char* name : {"vbr_170s.mp3", "vbr_300s.mp3", "vbr_600s.mp3"}) {
    std::string path = std::string("fixtures/bench/") + name;
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
      printf("%s is missing (built with the benchmark)\n", path.c_str());
      return 1;
    }
    double roads[2] = {0, 0};
    for (int road = 0; road < 2; road++) {
      double best = 1e9;
      int kind = -1, length = -1;
      for (int i = 0; i < rounds; i++) {
        LOADED l = Load(path, road == 0 ? 0 : 0x08, 0);
        if (l.handle < 0) {
          printf("%s refused on the %s road\n", name, road == 0 ? "ACM" : "DirectShow");
          break;
        }
        if (l.seconds < best) best = l.seconds;
        SOUND_RECORD* r = LookupSoundRecord(l.handle, 0);
        kind = r != nullptr ? r->kind : -1;
        length = GetSoundHandleTotalTime(l.handle);
        DeleteHandle(l.handle);
      }
      roads[road] = best;
      printf("%-12s %-10s %8.2f %8s %10d\n", name, road == 0 ? "ACM" : "DirectShow", best,
             kind == SOUND_KIND_STREAM ? "stream" : "memory", length);
    }
    printf("%-12s DirectShow / ACM: %.2f\n", name, roads[1] / roads[0]);
    fflush(stdout);
  }

  const uint32_t kFloatBytes = 14 * 1024 * 1024;
  const char kFloatPath[] = "bench_float64.wav";
  std::string wave = FloatWave(kFloatBytes);
  HANDLE file = CreateFileA(kFloatPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  bool wrote = file != INVALID_HANDLE_VALUE && WriteFile(file, wave.data(), (DWORD)wave.size(), &written, nullptr) &&
               written == wave.size();
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!wrote) {
    printf("cannot write %s\n", kFloatPath);
    return 1;
  }
  struct { const char* what; int kind; } refusals[] = {{"stream of the open file (kind 3)", 3}, {"in memory (kind 0)", 0}};
  for (auto& c : refusals) {
    double best = 1e9;
    int handle = -1;
    for (int i = 0; i < rounds; i++) {
      LOADED l = Load(kFloatPath, 0, c.kind);
      if (l.seconds < best) best = l.seconds;
      handle = l.handle;
      if (l.handle >= 0) DeleteHandle(l.handle);
    }
    printf("14 MB 64-bit float WAVE, %-32s %s in %.2f s\n", c.what, handle < 0 ? "refused" : "LOADED", best);
  }
  DeleteFileA(kFloatPath);
  EndLibrary();
  return 0;
}
