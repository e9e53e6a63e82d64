// Seeded mutations of image files of every format loaded as graphs on Wine's real Direct3D 9
// device, synchronously and on the loader threads, while every DirectShow open waits in
// RenderFile for good (the stalled-graph stand-in, through the run-time function table): each
// load ends, with a graph or a refusal; no handle stays loading; the good images loaded beside
// them get their pixels; and EndLibrary returns with stalled opens and loads still under way.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/handles.h"
#include "dshow/bounded_call.h"
#include "graphics/graphs/graph_handles.h"
#include "graphics/graphs/graph_load.h"
#include "korvel.h"
#include "movie/movie_dshow_calls.h"
#include "../dshow/stalled_graph.h"
#include "../image/image_mutation.h"
#include "read_back.h"
#include "real_device.h"
#include "test_support.h"

namespace {
const int kRounds = 8, kFilesPerRound = 16;
// Far longer than any bound of the library: within the test the opens never return.
const DWORD kStallCapMs = 240000;

class GraphLoadFuzz : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    freopen("NUL", "w", stderr);  // the decoders' diagnostics
    SetLoadWaitLimit(1000);
    const MOVIE_GRAPH_LIMITS limits = {300, 300};
    SetMovieGraphLimits(&limits);
    StartRealDevice();
  }
  static void TearDownTestSuite() {
    EndRealDevice();
    stalled_graph::OpenGate();
    SetMovieGraphLimits(nullptr);
    SetLoadWaitLimit(0);
  }
};

// Lets the stalled opens go and waits until their threads are done, so that the next test
// has room for stalled opens of its own.
void ReleaseStalledOpens() {
  stalled_graph::OpenGate();
  for (DWORD start = GetTickCount(); CountStalledDShowCalls() > 0 && GetTickCount() - start < 30000;) Sleep(10);
}

HANDLE_VALUE Load(const std::string& file, int async) {
  GRAPH_LOAD_PARAM settings;
  CaptureGraphLoadParam(&settings);
  return LoadGraphFromFile(&settings, 0, -1, file.c_str(), 0, 0, async);
}

// Pumps until none of the handles is loading; false when one still is after a minute.
bool PumpUntilLoaded(const std::vector<HANDLE_VALUE>& handles) {
  for (DWORD start = GetTickCount(); GetTickCount() - start < 60000; Sleep(1)) {
    PumpWindowMessages();
    bool loading = false;
    for (HANDLE_VALUE h : handles) loading = loading || IsHandleLoading(h) == 1;
    if (!loading) return true;
  }
  return false;
}

// A 24-bit BMP of a numbered pattern, and its pixel (x, y) as the texture holds it.
std::string NumberedBmp(int w, int h) {
  std::string px;
  int row = (w * 3 + 3) / 4 * 4;
  for (int y = h - 1; y >= 0; y--) {
    for (int x = 0; x < w; x++) px += std::string{(char)(x * 9 + y), (char)(y * 7), (char)(x + 3 * y)};
    px += std::string(row - w * 3, '\0');
  }
  return MakeBmp(w, h, 24, 0, "", px);
}
uint32_t NumberedPixel(int x, int y) { return (uint32_t)((x + 3 * y) & 255) << 16 | (uint32_t)(y * 7) << 8 | (x * 9 + y); }

void ExpectNumbered(HANDLE_VALUE h, const char* what) {
  std::vector<uint32_t> px = ReadGraphTexture(h);
  ASSERT_EQ(px.size(), 12u * 10u) << what;
  for (int y = 0; y < 10; y++)
    for (int x = 0; x < 12; x++) ASSERT_EQ(px[y * 12 + x] & 0xFFFFFF, NumberedPixel(x, y)) << what << " " << x << "," << y;
}

TEST_F(GraphLoadFuzz, MutatedFilesLoadOrAreRefusedWhileOpensStall) {
  stalled_graph::STALLED_GRAPHS stalls(stalled_graph::STALL_RENDER_FILE, kStallCapMs);
  ASSERT_TRUE(WriteWholeFile("good.bmp", NumberedBmp(12, 10)));
  std::vector<MUTATION_SEED> seeds = MutationSeeds();
  Random rnd{0x4E56u};
  int graphs = 0, refused = 0;
  for (int round = 0; round < kRounds; round++) {
    std::vector<HANDLE_VALUE> queued;
    for (int i = 0; i < kFilesPerRound; i++) {
      const MUTATION_SEED& seed = seeds[rnd.Below((int)seeds.size())];
      std::string name = "mutated_" + std::to_string(round) + "_" + std::to_string(i) + ".img";
      ASSERT_TRUE(WriteWholeFile(name, Mutate(seed.bytes, rnd)));
      int async = i & 1;
      HANDLE_VALUE h = Load(name, async);
      if (async) {
        ASSERT_NE(h, -1) << name << " from " << seed.name;
        queued.push_back(h);
      } else if (h != -1) {
        graphs++;
        EXPECT_EQ(IsGraphHandleValid(h), 1) << name << " from " << seed.name;
        DeleteGraphHandle(h, 0);
      } else {
        refused++;
      }
    }
    HANDLE_VALUE good = Load("good.bmp", 1);
    queued.push_back(good);
    ASSERT_TRUE(PumpUntilLoaded(queued)) << "round " << round << ": a load never ended";
    for (HANDLE_VALUE h : queued) {
      // Ended: a graph, or deleted with its load.
      bool graph = IsGraphHandleValid(h) == 1;
      EXPECT_TRUE(graph || LookupHandleRecord(h) == nullptr) << "round " << round;
      if (h != good) (graph ? graphs : refused)++;
    }
    ASSERT_EQ(IsGraphHandleValid(good), 1) << "round " << round;
    ExpectNumbered(good, "the good image loaded beside the mutations");
    for (HANDLE_VALUE h : queued) DeleteGraphHandle(h, 0);
  }
  printf("%d graphs, %d refusals, %ld opens stalled\n", graphs, refused, stalled_graph::Graphs().callsStalled);
  EXPECT_GT(graphs, 0);
  EXPECT_GT(refused, 0);
  EXPECT_GT(stalled_graph::Graphs().callsStalled, 0) << "no mutation reached the movie road";
  ReleaseStalledOpens();
}

// Files that go to the movie road and stall there, loads of images queued behind them, and
// the library's end in the middle of it all: the end returns, and the library starts again.
TEST_F(GraphLoadFuzz, EndLibraryReturnsWhileOpensStall) {
  stalled_graph::STALLED_GRAPHS stalls(stalled_graph::STALL_RENDER_FILE, kStallCapMs);
  std::vector<HANDLE_VALUE> handles;
  for (int i = 0; i < 6; i++) {
    std::string name = "movie_" + std::to_string(i) + ".bin";
    ASSERT_TRUE(WriteWholeFile(name, "RIFF" + std::string(300, (char)('a' + i))));
    handles.push_back(Load(name, 1));
  }
  ASSERT_TRUE(WriteWholeFile("good.bmp", NumberedBmp(12, 10)));
  for (int i = 0; i < 40; i++) handles.push_back(Load("good.bmp", 1));
  for (DWORD start = GetTickCount(); stalled_graph::Graphs().callsWaiting == 0 && GetTickCount() - start < 20000;)
    PumpWindowMessages();
  ASSERT_GT(stalled_graph::Graphs().callsWaiting, 0);
  DWORD start = GetTickCount();
  ASSERT_EQ(EndLibrary(), 0);
  printf("EndLibrary with opens stalled: %lu ms\n", GetTickCount() - start);
  StartRealDevice();
  ASSERT_TRUE(WriteWholeFile("after.bmp", NumberedBmp(12, 10)));
  HANDLE_VALUE after = Load("after.bmp", 1);
  ASSERT_TRUE(PumpUntilLoaded({after}));
  ExpectNumbered(after, "a load after the new start");
}
}  // namespace
