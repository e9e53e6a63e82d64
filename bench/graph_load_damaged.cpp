// Graph loads that meet damaged files, as a program makes them, on the loader threads while
// the main loop pumps.
//   (no argument) nine batches of 40 mutated images (the JPEG and PNG of the image tests and
//     a BMP, each with a few bytes changed or cut short, seeded), then the library's end with
//     613 loads queued, 13 of them damaged. Prints for each batch how many loads ended within
//     the watch time, how many gave a graph, and the longest load; then how long EndLibrary
//     took. A batch that does not finish is reported as hung and ends the run (its loads could
//     not be deleted).
//   stalled: 7 files whose DirectShow open never returns (the tests' stalled-graph stand-in,
//     through the run-time function table) queued before 433 loads of a good image: prints
//     how many of the 440 are still loading after 5, 20 and 60 s, then how long EndLibrary
//     takes with the opens still stalled.
// An EndLibrary that has not returned after two minutes is reported as hung.
// Run by hand, in a folder of its own (it writes its files there):
//   cd build && mkdir -p benchrun && cd benchrun && ../wine-run ../bench_graph_load_damaged.exe [stalled]
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "core/handles.h"
#include "graphics/graphs/graph_handles.h"
#include "graphics/graphs/graph_load.h"
#include "korvel.h"
#include "test_support.h"
#include "../tests/dshow/stalled_graph.h"
#include "../tests/image/image_builders.h"
#include "../tests/image/image_mutation.h"

namespace {
const int kBatches = 9, kBatchFiles = 40, kQueuedAtEnd = 613, kDamagedAtEnd = 13;
const double kBatchWatchSeconds = 60, kEndWatchSeconds = 120;

std::vector<std::string> Seeds() {
  std::string px;
  for (int i = 0; i < 16 * 12 * 3; i++) px += (char)(i * 5);
  return {ReadWholeFile("../../tests/image/fixtures/rgb.jpg"), ReadWholeFile("../../tests/image/fixtures/rgb.png"),
          MakeBmp(16, 12, 24, 0, "", px)};
}

HANDLE_VALUE QueueLoad(const std::string& file) {
  GRAPH_LOAD_PARAM settings;
  CaptureGraphLoadParam(&settings);
  return LoadGraphFromFile(&settings, 0, -1, file.c_str(), 0, 0, 1);
}

// Writes count mutated files and queues their loads.
std::vector<HANDLE_VALUE> QueueDamaged(const std::vector<std::string>& seeds, Random& rnd, int count, int batch) {
  std::vector<HANDLE_VALUE> handles;
  for (int i = 0; i < count; i++) {
    std::string name = "damaged_" + std::to_string(batch) + "_" + std::to_string(i) + ".img";
    WriteWholeFile(name, Mutate(seeds[i % seeds.size()], rnd));
    handles.push_back(QueueLoad(name));
  }
  return handles;
}

DWORD WINAPI WatchTheEnd(void*) {
  Sleep((DWORD)(kEndWatchSeconds * 1000));
  printf("EndLibrary: hung (still waiting after %.0f s)\n", kEndWatchSeconds);
  fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 2);
  return 0;
}

// Ends the library under the watch and prints how long it took.
void TimedEnd(int queued) {
  CreateThread(nullptr, 0, WatchTheEnd, nullptr, 0, nullptr);
  double start = Seconds();
  EndLibrary();
  printf("EndLibrary with %d loads queued: %.2f s\n", queued, Seconds() - start);
}

void RunDamagedBatches(const std::vector<std::string>& seeds) {
  Random rnd{0x56u};
  printf("batch  ended  graphs  still loading  longest load (s)\n");
  for (int batch = 0; batch < kBatches; batch++) {
    std::vector<HANDLE_VALUE> handles = QueueDamaged(seeds, rnd, kBatchFiles, batch);
    std::vector<double> endedAt(handles.size(), 0);
    double start = Seconds();
    int ended = 0;
    while (ended < (int)handles.size() && Seconds() - start < kBatchWatchSeconds) {
      PumpWindowMessages();
      for (size_t i = 0; i < handles.size(); i++)
        if (endedAt[i] == 0 && IsHandleLoading(handles[i]) != 1) endedAt[i] = Seconds() - start, ended++;
      Sleep(1);
    }
    int graphs = 0;
    double longest = 0;
    for (size_t i = 0; i < handles.size(); i++) {
      graphs += IsGraphHandleValid(handles[i]);
      longest = endedAt[i] > longest ? endedAt[i] : longest;
    }
    printf("%5d  %5d  %6d  %13d  %16.2f\n", batch, ended, graphs, (int)handles.size() - ended, longest);
    fflush(stdout);
    if (ended < (int)handles.size()) {
      printf("batch %d hung: its loads never end\n", batch);
      fflush(stdout);
      TerminateProcess(GetCurrentProcess(), 2);
    }
    for (HANDLE_VALUE h : handles) DeleteGraphHandle(h, 0);
  }
  WriteWholeFile("good.bmp", seeds[2]);
  std::vector<HANDLE_VALUE> queued = QueueDamaged(seeds, rnd, kDamagedAtEnd, kBatches);
  for (int i = kDamagedAtEnd; i < kQueuedAtEnd; i++) queued.push_back(QueueLoad("good.bmp"));
  TimedEnd(kQueuedAtEnd);
}

void RunStalledOpens(const std::vector<std::string>& seeds) {
  stalled_graph::STALLED_GRAPHS stalls(stalled_graph::STALL_RENDER_FILE, 600000);
  std::vector<HANDLE_VALUE> handles;
  for (int i = 0; i < 7; i++) {
    std::string name = "stalled_" + std::to_string(i) + ".bin";
    WriteWholeFile(name, "RIFF" + std::string(300, (char)('a' + i)));
    handles.push_back(QueueLoad(name));
  }
  WriteWholeFile("good.bmp", seeds[2]);
  for (int i = 0; i < 433; i++) handles.push_back(QueueLoad("good.bmp"));
  double start = Seconds();
  for (double mark : {5.0, 20.0, 60.0}) {
    while (Seconds() - start < mark) {
      PumpWindowMessages();
      Sleep(1);
    }
    int loading = 0;
    for (HANDLE_VALUE h : handles) loading += IsHandleLoading(h) == 1;
    printf("after %2.0f s: %3d of %d still loading, %ld opens stalled\n", mark, loading, (int)handles.size(),
           stalled_graph::Graphs().callsWaiting);
    fflush(stdout);
  }
  TimedEnd((int)handles.size());
}
}  // namespace

int main(int argc, char** argv) {
  freopen("NUL", "w", stderr);  // the decoders' and the system parsers' diagnostics
  AllowMultipleInstances(1);
  SetRunWhileInactive(1);
  ChangeWindowMode(1);
  if (InitLibrary() != 0) return 1;
  std::vector<std::string> seeds = Seeds();
  if (argc > 1 && strcmp(argv[1], "stalled") == 0) RunStalledOpens(seeds);
  else RunDamagedBatches(seeds);
  return 0;
}
