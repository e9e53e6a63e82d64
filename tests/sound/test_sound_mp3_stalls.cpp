// MP3 decoding through DirectShow when the system's graph misbehaves, with stand-ins around
// the system's graph (tests/dshow/stalled_graph.h): a render that takes the grabber out of the
// way is built again; a render or a stop that does not return is left to its thread, which
// holds COM, within the limit and with one log line; at most four graphs wait for their
// release before the road refuses, also when decodes start together; releases overlapping the next decodes leave no thread,
// handle or block behind; a program still ends with its own exit code when a graph's stop
// is stalled at the library's end, or at the program's end without it; and a file on which
// the system's parser never completes decodes, stops and ends cleanly with the processors busy.
#include "../dshow/dshow_test_filters.h"
#include "../dshow/stalled_graph.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/memory.h"
#include "core/winapi.h"
#include "dshow/bounded_call.h"
#include "sound/mp3_dshow.h"
#include "sound/sound_convert.h"
#include "system/base/window_state.h"
#include "sound_source_util.h"

namespace {

::testing::Environment* const com = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

const char kRenderLeft[] = "MP3変換用グラフの構築が制限時間内に終わりません";
const char kReleaseLeft[] = "MP3変換用グラフの停止が制限時間内に終わりません";
const char kNoRoom[] = "解放の終わらないDirectShowグラフが多すぎるため、MP3変換を行いません";
const char kNoFormat[] = "音声が含まれていないか、オーディオフォーマットの取得に失敗しました。";

// Lines of the log that begin with `part`: the file's refusal line repeats the message after
// the reader's name, and is not counted.
int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    if (at == 0 || text[at - 1] == '\n') n++;
  return n;
}

bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs = 30000) {
  for (DWORD start = GetTickCount(); !done(); Sleep(5))
    if (GetTickCount() - start > timeoutMs) return false;
  return true;
}

// Decodes the fixture through DirectShow only; the converter is ended at once.
int DecodeThroughDirectShow(const char* name = "tone_22k_mono_1s.mp3") {
  MemorySoundFile source(SoundFixtureBytes(name));
  SOUND_CONVERT_STATE state;
  int result = SetUpSoundConverter(&state, source.source(), 0x0F, 2, 0);
  if (result == 0) {
    EXPECT_GT(GetSoundConverterSize(&state), 22050 * 2 - 4 * 1152 * 2);
  }
  EndSoundConverter(&state);
  return result;
}

class Mp3Stalls : public AcmSoundTest {
 protected:
  void TearDown() override {
    stalled_graph::OpenGate();
    EXPECT_TRUE(WaitUntil([] { return CountStalledDShowCalls() == 0; })) << "a stalled call never ended";
    EXPECT_TRUE(stalled_graph::WaitForGraphsGone(30000));
    SetMp3DecodeLimits(nullptr);
    AcmSoundTest::TearDown();
  }
  void SetLimits(DWORD renderAndStallMs, DWORD releaseMs) {
    const MP3_DECODE_LIMITS limits = {renderAndStallMs, 60000, 10000, releaseMs};
    SetMp3DecodeLimits(&limits);
  }
};

// A graph builder that reports success but leaves the grabber unconnected: the graph is built
// again, a few times at most.
TEST_F(Mp3Stalls, RenderAroundTheGrabberBuildsTheGraphAgain) {
  struct CASE {
    LONG rendersAround;
    int result;
    LONG graphs;
  } cases[] = {{1, 0, 2}, {4, -1, 4}};
  for (const CASE& c : cases) {
    StartTestLog();
    stalled_graph::STALLED_GRAPHS graphs(stalled_graph::STALL_NONE);
    stalled_graph::Graphs().rendersAround = c.rendersAround;
    lstrcpyW(stalled_graph::Graphs().aroundName, L"SampleGrabber");
    EXPECT_EQ(DecodeThroughDirectShow(), c.result) << c.rendersAround << "\n" << ReadLogWithoutStamps();
    // The system's builder may go around the grabber of its own accord too (more often on a
    // loaded machine): at least the graphs it was made to build again.
    EXPECT_GE(stalled_graph::Graphs().graphsMade, c.graphs) << c.rendersAround;
    EXPECT_EQ(Occurrences(ReadLogWithoutStamps(), kNoFormat), c.result == 0 ? 0 : 1) << c.rendersAround;
    EXPECT_TRUE(stalled_graph::WaitForGraphsGone(30000));
  }
}

TEST_F(Mp3Stalls, RenderThatDoesNotReturnFailsTheDecodeWithinItsLimit) {
  stalled_graph::STALLED_GRAPHS graphs(stalled_graph::STALL_RENDER);
  SetLimits(300, 5000);
  DWORD start = GetTickCount();
  EXPECT_EQ(DecodeThroughDirectShow(), -1);
  EXPECT_LT(GetTickCount() - start, 10000u);
  EXPECT_EQ(Occurrences(ReadLogWithoutStamps(), kRenderLeft), 1) << ReadLogWithoutStamps();
  EXPECT_TRUE(WaitUntil([] { return stalled_graph::Graphs().callsWaiting == 1; }));
  EXPECT_EQ(CountStalledDShowCalls(), 1);
  // Once the render returns, its thread releases the graph and frees the file copy.
  stalled_graph::OpenGate();
  EXPECT_TRUE(stalled_graph::WaitForGraphsGone(30000));
  EXPECT_TRUE(WaitUntil([&] { return GetAllocBlockCount() == blocks_; }));
  EXPECT_EQ(stalled_graph::Graphs().callsWithoutCom, 0) << "every call into the graph on a thread with COM";
}

TEST_F(Mp3Stalls, StopThatDoesNotReturnIsLeftToAThreadHoldingCom) {
  stalled_graph::STALLED_GRAPHS graphs(stalled_graph::STALL_STOP);
  SetLimits(10000, 300);
  EXPECT_EQ(DecodeThroughDirectShow(), 0) << ReadLogWithoutStamps();
  EXPECT_EQ(Occurrences(ReadLogWithoutStamps(), kReleaseLeft), 1);
  EXPECT_TRUE(WaitUntil([] { return stalled_graph::Graphs().callsWaiting == 1; }));
  stalled_graph::OpenGate();
  EXPECT_TRUE(stalled_graph::WaitForGraphsGone(30000));
  EXPECT_TRUE(WaitUntil([&] { return GetAllocBlockCount() == blocks_; }));
  EXPECT_EQ(stalled_graph::Graphs().callsWithoutCom, 0) << "the release thread initialises COM itself";
}

// While four graphs wait for their release, a decode waits for room within its limit and is
// then refused with one line, before any graph is built; once they go, decoding goes on.
TEST_F(Mp3Stalls, AtMostFourGraphsWaitForTheirRelease) {
  stalled_graph::STALLED_GRAPHS graphs(stalled_graph::STALL_STOP);
  SetLimits(10000, 200);
  for (int i = 0; i < DSHOW_STALLED_MAX; i++) ASSERT_EQ(DecodeThroughDirectShow(), 0) << i;
  EXPECT_TRUE(WaitUntil([] { return stalled_graph::Graphs().callsWaiting >= DSHOW_STALLED_MAX; }));
  StartTestLog();
  LONG made = stalled_graph::Graphs().graphsMade;
  DWORD start = GetTickCount();
  EXPECT_EQ(DecodeThroughDirectShow(), -1);
  EXPECT_GE(GetTickCount() - start, 150u) << "it waited for room first";
  EXPECT_EQ(Occurrences(ReadLogWithoutStamps(), kNoRoom), 1) << ReadLogWithoutStamps();
  EXPECT_EQ(stalled_graph::Graphs().graphsMade, made) << "no graph was built";
  stalled_graph::OpenGate();
  EXPECT_TRUE(stalled_graph::WaitForGraphsGone(30000));
  EXPECT_EQ(DecodeThroughDirectShow(), 0);
}

// While roads hold all the room, a decode waits for it; the library's end ends that wait at
// once with one line, and no graph is built when the room comes back.
TEST_F(Mp3Stalls, RoomWaitEndsWithTheLibrarysEnd) {
  stalled_graph::STALLED_GRAPHS graphs(stalled_graph::STALL_NONE);
  SetLimits(3000, 1000);
  DSHOW_ROOM held[DSHOW_STALLED_MAX] = {};
  for (DSHOW_ROOM& r : held) ASSERT_EQ(ReserveDShowRoom(&r, 1000), 0);
  LONG made = stalled_graph::Graphs().graphsMade;
  struct DECODE {
    volatile LONG result = 1;
    static DWORD WINAPI Run(LPVOID self) {
      MemorySoundFile source(SoundFixtureBytes("tone_22k_mono_1s.mp3"));
      SOUND_CONVERT_STATE state;
      int result = SetUpSoundConverter(&state, source.source(), 0x0F, 2, 0);
      if (result == 0) EndSoundConverter(&state);
      static_cast<DECODE*>(self)->result = result;
      return 0;
    }
  } decode;
  HANDLE thread = CreateThread(nullptr, 0, DECODE::Run, &decode, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  Sleep(300);
  WindowState.ending = 1;
  DWORD waited = WaitForSingleObject(thread, 2000);
  // The room comes back after the end began: a decode still waiting would take it.
  for (DSHOW_ROOM& r : held) ReturnDShowRoom(&r);
  WaitForSingleObject(thread, 90000);
  CloseHandle(thread);
  WindowState.ending = 0;
  EXPECT_EQ(waited, WAIT_OBJECT_0) << "the wait ended with the library's end";
  EXPECT_EQ(decode.result, -1);
  EXPECT_EQ(stalled_graph::Graphs().graphsMade, made) << "no graph was built";
  EXPECT_EQ(Occurrences(ReadLogWithoutStamps(), "MP3変換の途中でソフトが終了しました"), 1) << ReadLogWithoutStamps();
}

// Decodes on threads of their own started together while every render stalls: room is taken
// before a graph is built, so only as many graphs as there is room for are built and left
// behind, and the other decodes are refused with one line each.
TEST_F(Mp3Stalls, DecodesStartedTogetherLeaveNoMoreGraphsBehindThanThereIsRoomFor) {
  stalled_graph::STALLED_GRAPHS graphs(stalled_graph::STALL_RENDER);
  SetLimits(300, 3000);
  struct DECODER {
    HANDLE go;
    const std::string* bytes;
    int result;
    static DWORD WINAPI Run(LPVOID p) {
      DECODER* d = static_cast<DECODER*>(p);
      WinApi.ole32.CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      WaitForSingleObject(d->go, 30000);
      MemorySoundFile source(*d->bytes);
      SOUND_CONVERT_STATE state;
      d->result = SetUpSoundConverter(&state, source.source(), 0x0F, 2, 0);
      EndSoundConverter(&state);
      WinApi.ole32.CoUninitialize();
      return 0;
    }
  };
  const int kDecodes = 2 * DSHOW_STALLED_MAX;
  const std::string bytes = SoundFixtureBytes("tone_22k_mono_1s.mp3");
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DECODER decoders[kDecodes];
  HANDLE threads[kDecodes];
  for (int i = 0; i < kDecodes; i++) {
    decoders[i] = DECODER{go, &bytes, 1};
    threads[i] = CreateThread(nullptr, 0, DECODER::Run, &decoders[i], 0, nullptr);
    ASSERT_NE(threads[i], nullptr);
  }
  SetEvent(go);
  EXPECT_EQ(WaitForMultipleObjects(kDecodes, threads, TRUE, 60000), WAIT_OBJECT_0);
  for (int i = 0; i < kDecodes; i++) {
    CloseHandle(threads[i]);
    EXPECT_EQ(decoders[i].result, -1) << i;
  }
  CloseHandle(go);
  // (Threads writing the log at once can lose lines: the lines are not counted here.)
  EXPECT_EQ(stalled_graph::Graphs().graphsMade, DSHOW_STALLED_MAX) << "no graph was built for the refused decodes";
  EXPECT_EQ(stalled_graph::Graphs().callsStalled, DSHOW_STALLED_MAX) << "renders that stalled";
  EXPECT_EQ(CountStalledDShowCalls(), DSHOW_STALLED_MAX);
  EXPECT_NE(ReadLogWithoutStamps().find(kNoRoom), std::string::npos);
  stalled_graph::OpenGate();
  EXPECT_TRUE(stalled_graph::WaitForGraphsGone(30000));
  EXPECT_TRUE(WaitUntil([&] { return GetAllocBlockCount() == blocks_; })) << "the renders' threads freed their works";
}

// Every release handed to its thread while the next file decodes: once they have ended, no
// thread, handle or tracked block is left. Wine's own graph leaves registry keys and an event
// behind with every render whoever releases it, so those are not counted.
TEST_F(Mp3Stalls, OverlappingReleasesLeaveNothingBehind) {
  SetLimits(10000, 0);
  ASSERT_EQ(DecodeThroughDirectShow(), 0);
  ASSERT_TRUE(WaitUntil([] { return CountStalledDShowCalls() == 0; }));
  Sleep(200);
  unsigned handles = CountProcessHandles("Key,Event");
  int threads = CountProcessThreads();
  int blocks = GetAllocBlockCount();
  for (int i = 0; i < 12; i++) ASSERT_EQ(DecodeThroughDirectShow(), 0) << i << "\n" << ReadLogWithoutStamps();
  EXPECT_GT(Occurrences(ReadLogWithoutStamps(), kReleaseLeft), 0) << "the releases overlapped the decodes";
  EXPECT_TRUE(WaitUntil([] { return CountStalledDShowCalls() == 0; }));
  EXPECT_TRUE(WaitUntil([&] { return GetAllocBlockCount() == blocks; })) << GetAllocBlockCount() - blocks;
  EXPECT_TRUE(WaitUntil([&] { return CountProcessThreads() <= threads; }, 10000))
      << CountProcessThreads() << " threads, " << threads << " before";
  EXPECT_TRUE(WaitUntil([&] { return CountProcessHandles("Key,Event") <= handles; }, 10000))
      << CountProcessHandles("Key,Event") << " handles, " << handles << " before";
}

// ---- the program's end while a graph's stop is stalled (in a child process) ----

const int kOwnExitCode = 42;

// In the child: the library started, a decode whose graph's stop stalls for `stallMs` (the
// stand-ins from their own DLL, which COM unloads with the apartment), then the end. The stop
// returns `stallMs` after it began: after the library's end when asked for.
void DecodeWithAStalledStopAndEnd(bool endLibrary, DWORD stallMs, DWORD sleepBeforeExitMs) {
  AllowMultipleInstances(1);
  if (StartSoundTestLibrary() != 0) exit(3);
  stalled_graph::STALLED_GRAPHS graphs(stalled_graph::STALL_STOP, stallMs, "dshow_stall_module.dll");
  if (!graphs.FromModule()) exit(4);
  const MP3_DECODE_LIMITS limits = {10000, 60000, 10000, 100};
  SetMp3DecodeLimits(&limits);
  if (DecodeThroughDirectShow() != 0) exit(5);
  if (!WaitUntil([] { return stalled_graph::Graphs().callsWaiting == 1; })) exit(6);
  if (endLibrary && EndLibrary() != 0) exit(7);
  Sleep(sleepBeforeExitMs);
  exit(kOwnExitCode);
}

TEST(Mp3StalledAtTheEnd, ProgramEndsWithItsOwnExitCode) {
  struct CASE {
    const char* what;
    bool endLibrary;
    DWORD stallMs, sleepMs;
  } cases[] = {
      // The stop returns after the library's end has waited for it and let it go.
      {"EndLibrary, then the stop returns, then exit", true, 5000, 4000},
      {"EndLibrary, then exit with the stop still stalled", true, 60000, 0},
      {"exit without EndLibrary, the stop still stalled", false, 60000, 0},
      {"exit without EndLibrary while the stop returns", false, 300, 500},
  };
  for (const CASE& c : cases) {
    EXPECT_EXIT(DecodeWithAStalledStopAndEnd(c.endLibrary, c.stallMs, c.sleepMs),
                ::testing::ExitedWithCode(kOwnExitCode), "")
        << c.what;
  }
}

// ---- the system's own parser on a file it never completes (in a child process) ----

// Where a child writes how long its decodes and stops took: a file for each run.
std::string ParserStopTimes(int run) { return "mp3-parser-stop-times-" + std::to_string(run) + ".txt"; }

// Keeps a processor busy until told to stop.
volatile LONG keepBusy = 1;
DWORD WINAPI Spin(LPVOID) {
  while (keepBusy) {
  }
  return 0;
}

// In the child: the library started, every processor but one kept busy, twelve decodes of the
// file through DirectShow (each given up when no PCM comes for a second), then the end. A stop
// may be slow while the child's own threads and other programs take every processor; one that
// has not returned a minute after the decodes, nor a minute after the child's own load ended,
// never returns: the child exits with 9.
void DecodeStallingFileAndEnd(const std::string& bytes, int run) {
  AllowMultipleInstances(1);
  if (StartSoundTestLibrary() != 0) exit(3);
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  for (DWORD i = 1; i < info.dwNumberOfProcessors; i++) CloseHandle(CreateThread(nullptr, 0, Spin, nullptr, 0, nullptr));
  const MP3_DECODE_LIMITS limits = {1000, 60000, 10000, 5000};
  SetMp3DecodeLimits(&limits);
  DWORD decodeStart = GetTickCount();
  for (int i = 0; i < 12; i++) {
    MemorySoundFile source(bytes);
    SOUND_CONVERT_STATE state;
    SetUpSoundConverter(&state, source.source(), 0x0F, 2, 0);
    EndSoundConverter(&state);
  }
  // With every processor busy a stop may outlast the release limit and be left to its thread;
  // it must still return.
  DWORD waitStart = GetTickCount();
  auto stopsReturned = [] { return CountStalledDShowCalls() == 0; };
  bool returned = WaitUntil(stopsReturned, 60000);
  // The times go to a file as well, which the parent prints whether the child passed or not.
  FILE* times = fopen(ParserStopTimes(run).c_str(), "w");
  auto say = [times](const char* format, auto... values) {
    fprintf(stderr, format, values...);
    if (times != nullptr) fprintf(times, format, values...);
  };
  say("decodes took %lu ms; stops left to their threads: %d, waited %lu ms for them\n", waitStart - decodeStart,
      Occurrences(ReadLogWithoutStamps(), kReleaseLeft), GetTickCount() - waitStart);
  keepBusy = 0;
  if (!returned) {
    // Slow or held for good: the child's own load ends, and a slow stop then returns.
    DWORD idleStart = GetTickCount();
    returned = WaitUntil(stopsReturned, 60000);
    say("without the child's own load: %s after %lu ms\n", returned ? "returned" : "still held",
        GetTickCount() - idleStart);
  }
  if (times != nullptr) fclose(times);
  if (EndLibrary() != 0) exit(7);
  exit(returned ? kOwnExitCode : 9);
}

// The suite's MP3 file on which the system's parser stalls: its graph never completes, and
// stopped as the graph's own Stop does it, the decoder went first while the parser's thread
// was still delivering to it (a crash in the parser's thread, or a stop that never returned).
TEST(Mp3SystemParser, FileItNeverCompletesStopsAndEnds) {
  if (DecodeThroughDirectShow() != 0)
    GTEST_SKIP() << "this machine has no system MPEG parser for DirectShow (the stand-ins cover the rest)";
  std::string bytes = ReadWholeFile(SourcePath("tests/sound/fixtures/mp3-stall-in-stop.mp3"));
  ASSERT_FALSE(bytes.empty());
  // A child runs this body again up to its own run: it finds the earlier runs' files gone.
  for (int run = 0; run < 3; run++) {
    remove(ParserStopTimes(run).c_str());
    EXPECT_EXIT(DecodeStallingFileAndEnd(bytes, run), ::testing::ExitedWithCode(kOwnExitCode), "") << "run " << run;
    std::string times = ReadWholeFile(ParserStopTimes(run));
    if (!times.empty()) printf("run %d: %s", run, times.c_str());
    remove(ParserStopTimes(run).c_str());
  }
}

}  // namespace
