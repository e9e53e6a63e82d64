// Movies whose DirectShow open does not return (the system's parser waits for good on some
// damaged files), with the stand-in graph of tests/dshow/stalled_graph.h: the open fails within
// its limit with one log line, the graph load that asked for it fails on the main thread and
// on a loader thread alike and the loader goes on with the next load, at most four graphs wait
// for their release before an open is refused, and the library's end returns while a render is
// still stalled.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "../dshow/stalled_graph.h"
#include "../image/image_builders.h"
#include "dshow/bounded_call.h"
#include "graphics/graphs/graph_load.h"
#include "movie/movie_dshow_calls.h"
#include "movie/movie_handles.h"
#include "real_device.h"
#include "test_support.h"

namespace {

const char kStalledFile[] = "stalling.bin";
const char kStalledLine[] = "stalling.bin のオープンが制限時間内に終わりません";
const char kNoRoom[] = "解放の終わらないDirectShowグラフが多すぎるため、ムービーファイルを開きません";
const DWORD kOpenLimitMs = 400;

int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

bool WaitUntil(bool (*done)(), DWORD timeoutMs = 10000) {
  for (DWORD start = GetTickCount(); !done(); Sleep(5))
    if (GetTickCount() - start > timeoutMs) return false;
  return true;
}

bool MovieHandlesLeft() {
  int cursor = -1;
  return NextHandleRecord(HANDLE_TYPE_MOVIE, &cursor) != nullptr;
}

HANDLE_VALUE LoadGraph(const char* name, int async) {
  GRAPH_LOAD_PARAM settings;
  CaptureGraphLoadParam(&settings);
  return LoadGraphFromFile(&settings, 0, -1, name, 0, 0, async);
}

class MovieStalls : public ::testing::Test {
 protected:
  void SetUp() override {
    StartRealDevice();
    // No image loader takes it and it is no Theora file: it goes to DirectShow.
    ASSERT_TRUE(WriteWholeFile(kStalledFile, std::string(3000, '\x5A')));
    const MOVIE_GRAPH_LIMITS limits = {kOpenLimitMs, 1000};
    SetMovieGraphLimits(&limits);
  }
  void TearDown() override {
    stalled_graph::OpenGate();
    EndRealDevice();
    SetMovieGraphLimits(nullptr);
    EXPECT_TRUE(stalled_graph::WaitForGraphsGone(30000)) << "every stalled graph is released once its call returns";
  }
};

TEST_F(MovieStalls, OpenWhoseRenderDoesNotReturnFailsWithinItsLimit) {
  stalled_graph::STALLED_GRAPHS graphs(stalled_graph::STALL_RENDER_FILE);
  int option = 0;
  DWORD start = GetTickCount();
  EXPECT_EQ(CreateMovieFromFile(&option, kStalledFile, nullptr, nullptr, 0, 0), -1);
  EXPECT_LT(GetTickCount() - start, 8000u);
  std::string log = ReadLog();
  EXPECT_EQ(Occurrences(log, kStalledLine), 1) << log;
  EXPECT_EQ(Occurrences(log, "が開けませんでした"), 0) << "no copy is tried after a render that did not return";
  EXPECT_FALSE(MovieHandlesLeft());
  EXPECT_EQ(CountStalledDShowCalls(), 1);

  // The same through a graph load on the main thread.
  start = GetTickCount();
  EXPECT_EQ(LoadGraph(kStalledFile, 0), -1);
  EXPECT_LT(GetTickCount() - start, 8000u);
  EXPECT_EQ(Occurrences(ReadLog(), kStalledLine), 2);
  EXPECT_FALSE(MovieHandlesLeft());
  EXPECT_EQ(stalled_graph::Graphs().callsWithoutCom, 0);
}

// On a loader thread: the load ends within the limit, and the loader serves the next load.
TEST_F(MovieStalls, LoaderThreadIsFreedForTheNextLoad) {
  ASSERT_TRUE(WriteWholeFile("after.bmp", MakeBmp(4, 3, 24, 0, "", std::string(3 * 12, '\x40'))));
  stalled_graph::STALLED_GRAPHS graphs(stalled_graph::STALL_RENDER_FILE);
  HANDLE_VALUE stalled = LoadGraph(kStalledFile, 1);
  HANDLE_VALUE after = LoadGraph("after.bmp", 1);
  ASSERT_NE(after, -1);
  DWORD start = GetTickCount();
  while ((IsHandleLoading(stalled) > 0 || IsHandleLoading(after) > 0) && GetTickCount() - start < 20000)
    PumpWindowMessages();
  EXPECT_LT(GetTickCount() - start, 10000u);
  EXPECT_NE(IsHandleLoading(stalled), 1) << "the stalled load has ended";
  EXPECT_EQ(IsHandleLoading(after), 0) << "the next load completed";
  EXPECT_EQ(Occurrences(ReadLog(), kStalledLine), 1);
  EXPECT_FALSE(MovieHandlesLeft());
}

TEST_F(MovieStalls, AtMostFourGraphsWaitBeforeAnOpenIsRefused) {
  stalled_graph::STALLED_GRAPHS graphs(stalled_graph::STALL_RENDER_FILE);
  int option = 0;
  for (int i = 0; i < DSHOW_STALLED_MAX; i++)
    ASSERT_EQ(CreateMovieFromFile(&option, kStalledFile, nullptr, nullptr, 0, 0), -1);
  LONG made = stalled_graph::Graphs().graphsMade;
  DWORD start = GetTickCount();
  EXPECT_EQ(CreateMovieFromFile(&option, kStalledFile, nullptr, nullptr, 0, 0), -1);
  EXPECT_GE(GetTickCount() - start, kOpenLimitMs - 50) << "it waited for room first";
  EXPECT_EQ(Occurrences(ReadLog(), kNoRoom), 1);
  EXPECT_EQ(stalled_graph::Graphs().graphsMade, made) << "no graph was made";
  stalled_graph::OpenGate();
  EXPECT_TRUE(stalled_graph::WaitForGraphsGone(30000));
  EXPECT_EQ(CountStalledDShowCalls(), 0);
}

// The library's end waits a bounded time for a render that does not return, then lets it go.
TEST_F(MovieStalls, EndLibraryReturnsWhileARenderIsStalled) {
  stalled_graph::STALLED_GRAPHS graphs(stalled_graph::STALL_RENDER_FILE);
  EXPECT_EQ(LoadGraph(kStalledFile, 0), -1);
  ASSERT_TRUE(WaitUntil([] { return stalled_graph::Graphs().callsWaiting == 1; }));
  DWORD start = GetTickCount();
  EXPECT_EQ(EndLibrary(), 0);
  EXPECT_LT(GetTickCount() - start, 15000u);
  EXPECT_EQ(stalled_graph::Graphs().callsWaiting, 1) << "still stalled, let go";
  EXPECT_EQ(stalled_graph::Graphs().callsAfterComEnd, 0);
  stalled_graph::OpenGate();
  EXPECT_TRUE(stalled_graph::WaitForGraphsGone(30000));
  EXPECT_EQ(stalled_graph::Graphs().callsAfterComEnd, 0) << "the render's thread kept COM for itself";
}

std::string copiesFolder;

// Files in a folder.
int CountFiles(const std::string& folder) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int n = 0;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) n++;
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return n;
}

// The graph refuses the file under its name and renders a temporary copy, and that render does
// not return in time: the render's thread takes the graph and the copy along and deletes the
// copy once it has let the graph go, whether the render returns long after the open failed or
// about when the open goes on without it. The open's limit is long enough here for the first
// render's quick refusal on a loaded machine (whose thread may wait long for the processor);
// the copy's render reaches its stall on its thread, maybe after the open gave up.
TEST_F(MovieStalls, TemporaryCopyOfARenderLeftBehindIsDeletedOnceTheGraphIsLetGo) {
  const DWORD limitMs = 2000;
  const MOVIE_GRAPH_LIMITS limits = {limitMs, 1000};
  SetMovieGraphLimits(&limits);
  char full[MAX_PATH] = "";
  CreateDirectoryA("copies", nullptr);
  ASSERT_NE(GetFullPathNameA("copies\\", MAX_PATH, full, nullptr), 0u);
  copiesFolder = full;
  ASSERT_TRUE(SetEnvironmentVariableA("TMP", full) && SetEnvironmentVariableA("TEMP", full));
  const DWORD caps[] = {limitMs * 4, limitMs, limitMs + 5, limitMs + 20, limitMs + 60};
  for (DWORD capMs : caps) {
    stalled_graph::STALLED_GRAPHS graphs(stalled_graph::STALL_RENDER_FILE, capMs);
    stalled_graph::Graphs().renderFilesRefused = 1;
    int option = 0;
    EXPECT_EQ(CreateMovieFromFile(&option, kStalledFile, nullptr, nullptr, 0, 0), -1);
    EXPECT_TRUE(WaitUntil([] { return stalled_graph::Graphs().callsStalled == 1; }))
        << "the copy's render stalled, " << capMs;
    EXPECT_TRUE(stalled_graph::WaitForGraphsGone(30000));
    EXPECT_TRUE(WaitUntil([] { return CountStalledDShowCalls() == 0; }));
    EXPECT_TRUE(WaitUntil([] { return CountFiles(copiesFolder) == 0; }))
        << "a copy was left behind, the render stalled for " << capMs << " ms";
  }
  SetEnvironmentVariableA("TMP", nullptr);
  SetEnvironmentVariableA("TEMP", nullptr);
}

}  // namespace
