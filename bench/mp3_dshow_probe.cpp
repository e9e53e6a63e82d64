// MP3 decoding through the system's DirectShow graph, run again and again: how many decodes of
// a valid file are refused, how many give other PCM than the first (and where they part), and
// whether handles (registry keys and events apart, which Wine's own graph leaves with every
// render), tracked blocks or the address space in use grow with the number of decodes. Run
// several at once (each in a folder of its own, for its log) to load the machine as programs
// decoding side by side do.
// Run by hand: cd build && ./wine-run bench_mp3_dshow_probe.exe FILE [DECODES] [RELEASE_MS] [PAUSE_MS]
// RELEASE_MS (default: the library's) is how long each graph's stop and release are waited for;
// 0 hands every release to its thread, so that releases overlap the next decode; PAUSE_MS is
// a pause between decodes. It also prints the value a new handle gets (the lowest free one)
// and the threads: under wine64 Wine's own graph keeps about 73 handles (keys and events) for
// every render whoever releases it, and where they land (and so the new handle's value)
// depends on how releases and renders overlap, so there the counts tell more than the value.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/memory.h"
#include "core/winapi.h"
#include "file/file_access.h"
#include "sound/mp3_dshow.h"
#include "sound/sound_convert.h"
#include "test_support.h"

namespace {
// The last line of the log: the reason of a refusal.
std::string LastLogLine() {
  std::string log = ReadLog();
  while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) log.pop_back();
  size_t at = log.find_last_of('\n');
  return at == std::string::npos ? log : log.substr(at + 1);
}
// The value a new handle gets: the lowest free one, so it climbs while handles are kept.
unsigned long FreshHandleValue() {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  unsigned long value = (unsigned long)(uintptr_t)event;
  CloseHandle(event);
  return value;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    printf("usage: bench_mp3_dshow_probe FILE [DECODES] [RELEASE_MS] [PAUSE_MS]\n");
    return 2;
  }
  std::string bytes = ReadWholeFile(argv[1]);
  int decodes = argc > 2 ? atoi(argv[2]) : 1000;
  if (bytes.empty() || decodes <= 0) {
    printf("cannot read %s\n", argv[1]);
    return 2;
  }
  StartTestLog();
  WinApi.ole32.CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (argc > 3) {
    MP3_DECODE_LIMITS limits = {10000, 60000, 10000, (DWORD)atoi(argv[3])};
    SetMp3DecodeLimits(&limits);
  }
  DWORD pauseMs = argc > 4 ? (DWORD)atoi(argv[4]) : 0;
  int refused = 0, different = 0;
  std::string firstPcm;
  bool haveFirst = false;
  unsigned handlesBefore = 0;
  unsigned long freshBefore = 0;
  int threadsBefore = 0;
  int blocksBefore = 0;
  double spaceBefore = 0;
  DWORD started = GetTickCount();
  for (int i = 0; i < decodes; i++) {
    MEMORY_STREAM* memory = OpenMemoryStream(bytes.data(), (uint32_t)bytes.size());
    STREAM_SOURCE source = {*GetMemoryStreamOps(), (uintptr_t)memory};
    SOUND_CONVERT_STATE state;
    if (SetUpSoundConverter(&state, &source, 0x0F, 2, 0) != 0) {
      refused++;
      printf("decode %d refused: %s\n", i, LastLogLine().c_str());
    } else {
      std::string pcm((size_t)GetSoundConverterSize(&state), '\0');
      int got = pcm.empty() ? 0 : ReadSoundConverter(&state, &pcm[0], (int)pcm.size());
      pcm.resize(got > 0 ? (size_t)got : 0);
      if (!haveFirst) {
        firstPcm = pcm;
        haveFirst = true;
      } else if (pcm != firstPcm) {
        different++;
        size_t at = 0;
        while (at < pcm.size() && at < firstPcm.size() && pcm[at] == firstPcm[at]) at++;
        printf("decode %d gave other PCM: %u bytes against %u, the same up to byte %u\n", i, (unsigned)pcm.size(),
               (unsigned)firstPcm.size(), (unsigned)at);
      }
      EndSoundConverter(&state);
    }
    CloseMemoryStream(memory);
    Sleep(pauseMs);
    if (i == 9) {
      handlesBefore = CountProcessHandles("Key,Event");
      freshBefore = FreshHandleValue();
      threadsBefore = CountProcessThreads();
      blocksBefore = GetAllocBlockCount();
      spaceBefore = AddressSpaceInUseMb();
    }
  }
  // Releases still under way end before the count.
  Sleep(3000);
  printf("a new handle's value: %lu after 10 decodes, %lu at the end; %d threads after 10 decodes, %d at the end\n",
         freshBefore, FreshHandleValue(), threadsBefore, CountProcessThreads());
  printf("%d decodes in %lu ms: %d refused, %d with other PCM; handles %u after 10 decodes, %u at the end "
         "(%u with keys and events); tracked blocks %d after 10, %d at the end\n",
         decodes, (unsigned long)(GetTickCount() - started), refused, different, handlesBefore,
         CountProcessHandles("Key,Event"), CountProcessHandles(), blocksBefore, GetAllocBlockCount());
  printf("address space in use: %.1f MB after 10 decodes, %.1f MB at the end\n", spaceBefore, AddressSpaceInUseMb());
  return refused != 0 || different != 0 ? 1 : 0;
}
