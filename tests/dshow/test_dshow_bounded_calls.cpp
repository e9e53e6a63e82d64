// Bounded DirectShow calls: a call that returns in time gives its work back; one that does not
// is left to its thread, which initialises COM itself, keeps the module of the object it calls
// loaded, runs the finish once the call returns and leaves no handle or block behind; at most
// a fixed number may stay stalled before the roads wait or refuse; the library's end lets the
// stalled ones go without counting them against the next start.
#include "dshow_test_filters.h"

#include <functional>
#include <string>

#include "core/memory.h"
#include "dshow/bounded_call.h"
#include "stalled_graph.h"
#include "test_support.h"

namespace {

::testing::Environment* const com = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

// A call that waits until the test lets it go, recording where it ran.
struct HELD_CALL {
  HANDLE letGo = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  IGraphBuilder* graph = nullptr;  // released by the call once let go, when given
  volatile LONG called = 0;
  volatile LONG finished = 0;
  DWORD threadId = 0;
  bool comOnThread = false;
  ~HELD_CALL() { CloseHandle(letGo); }
};

void WaitToBeLetGo(void* work) {
  HELD_CALL* c = static_cast<HELD_CALL*>(work);
  c->threadId = GetCurrentThreadId();
  c->comOnThread = stalled_graph::ThreadHoldsCom(&stalled_graph::Graphs());
  InterlockedIncrement(&c->called);
  WaitForSingleObject(c->letGo, 30000);
  if (c->graph != nullptr) c->graph->Release();
  c->graph = nullptr;
}
void CountFinish(void* work) { InterlockedIncrement(&static_cast<HELD_CALL*>(work)->finished); }

bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs = 10000) {
  for (DWORD start = GetTickCount(); !done(); Sleep(5))
    if (GetTickCount() - start > timeoutMs) return false;
  return true;
}

class BoundedCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    StartTestLog();
    ASSERT_EQ(CountStalledDShowCalls(), 0);
  }
  void TearDown() override { EXPECT_TRUE(WaitUntil([] { return CountStalledDShowCalls() == 0; })); }
  // Every stand-in counts the COM users of each thread.
  stalled_graph::STALLED_GRAPHS comCounting{stalled_graph::STALL_NONE};
};

TEST_F(BoundedCalls, CallReturnedInTimeGivesItsWorkBack) {
  HELD_CALL c;
  SetEvent(c.letGo);
  EXPECT_EQ(RunBoundedDShowCall(WaitToBeLetGo, CountFinish, &c, nullptr, 10000), DSHOW_CALL_RETURNED);
  EXPECT_EQ(c.called, 1);
  EXPECT_NE(c.threadId, GetCurrentThreadId()) << "on a thread of its own";
  EXPECT_TRUE(c.comOnThread) << "the call's thread initialises COM itself";
  EXPECT_EQ(c.finished, 0) << "the finish is only for work left behind";
  EXPECT_EQ(CountStalledDShowCalls(), 0);
}

// Calls left behind side by side: each is finished by its thread once it returns, and then
// neither a handle nor a tracked block of theirs is left.
TEST_F(BoundedCalls, CallsLeftBehindAreFinishedByTheirThreadsAndLeaveNothing) {
  const int kCalls = 3;
  unsigned handles = CountProcessHandles();
  int blocks = GetAllocBlockCount();
  for (int round = 0; round < 4; round++) {
    HELD_CALL calls[kCalls];
    for (HELD_CALL& c : calls) {
      DWORD start = GetTickCount();
      ASSERT_EQ(RunBoundedDShowCall(WaitToBeLetGo, CountFinish, &c, nullptr, 50), DSHOW_CALL_LEFT);
      EXPECT_LT(GetTickCount() - start, 5000u) << "the caller went on after its limit";
    }
    EXPECT_EQ(CountStalledDShowCalls(), kCalls);
    for (HELD_CALL& c : calls) {
      EXPECT_TRUE(WaitUntil([&] { return c.called == 1; }));
      EXPECT_TRUE(c.comOnThread);
      EXPECT_EQ(c.finished, 0) << "nothing finishes while the call runs";
      SetEvent(c.letGo);
    }
    for (HELD_CALL& c : calls) EXPECT_TRUE(WaitUntil([&] { return c.finished == 1; })) << "round " << round;
    EXPECT_TRUE(WaitUntil([] { return CountStalledDShowCalls() == 0; }));
  }
  EXPECT_TRUE(WaitUntil([&] { return GetAllocBlockCount() == blocks; })) << GetAllocBlockCount() - blocks;
  EXPECT_TRUE(WaitUntil([&] { return CountProcessHandles() <= handles; }))
      << CountProcessHandles() << " handles, " << handles << " before";
}

TEST_F(BoundedCalls, RoadsWaitForRoomWhileTheMostAreStalled) {
  HELD_CALL calls[DSHOW_STALLED_MAX];
  EXPECT_EQ(WaitForDShowRoom(0), 0);
  for (HELD_CALL& c : calls) ASSERT_EQ(RunBoundedDShowCall(WaitToBeLetGo, CountFinish, &c, nullptr, 20), DSHOW_CALL_LEFT);
  DWORD start = GetTickCount();
  EXPECT_EQ(WaitForDShowRoom(200), -1) << "no room while the most are stalled";
  EXPECT_GE(GetTickCount() - start, 150u) << "it waited for room first";
  // One ends while a road waits: the road goes on.
  HELD_CALL& first = calls[0];
  HANDLE letGo = first.letGo;
  struct OPENER {
    HANDLE event;
    static DWORD WINAPI Run(LPVOID p) {
      Sleep(100);
      SetEvent(static_cast<OPENER*>(p)->event);
      return 0;
    }
  } opener = {letGo};
  HANDLE thread = CreateThread(nullptr, 0, OPENER::Run, &opener, 0, nullptr);
  EXPECT_EQ(WaitForDShowRoom(10000), 0);
  WaitForSingleObject(thread, 10000);
  CloseHandle(thread);
  for (HELD_CALL& c : calls) SetEvent(c.letGo);
  for (HELD_CALL& c : calls) EXPECT_TRUE(WaitUntil([&] { return c.finished == 1; }));
}

// The library's end waits a bounded time, then lets the stalled calls go: they still finish
// when they return, and they no longer count, neither against the next start nor below it.
TEST_F(BoundedCalls, EndLetsStalledCallsGoWithoutCountingThemLater) {
  HELD_CALL old;
  ASSERT_EQ(RunBoundedDShowCall(WaitToBeLetGo, CountFinish, &old, nullptr, 20), DSHOW_CALL_LEFT);
  DWORD start = GetTickCount();
  EndBoundedDShowCalls(300);
  DWORD waited = GetTickCount() - start;
  EXPECT_GE(waited, 250u);
  EXPECT_LT(waited, 5000u);
  EXPECT_EQ(CountStalledDShowCalls(), 0);
  EXPECT_NE(ReadLogWithoutStamps().find("解放の終わらないDirectShowグラフが 1 個あります"), std::string::npos);
  HELD_CALL fresh;
  ASSERT_EQ(RunBoundedDShowCall(WaitToBeLetGo, CountFinish, &fresh, nullptr, 20), DSHOW_CALL_LEFT);
  EXPECT_EQ(CountStalledDShowCalls(), 1);
  SetEvent(old.letGo);
  EXPECT_TRUE(WaitUntil([&] { return old.finished == 1; })) << "a call let go still finishes";
  EXPECT_EQ(CountStalledDShowCalls(), 1) << "the call of the earlier start does not count in this one";
  SetEvent(fresh.letGo);
  EXPECT_TRUE(WaitUntil([&] { return fresh.finished == 1; }));
  EXPECT_EQ(CountStalledDShowCalls(), 0);
}

// The module of the object a call works on stays loaded while the thread runs, even when
// everyone else lets it go (COM unloads the servers of an apartment that ends).
TEST_F(BoundedCalls, ModuleOfTheObjectStaysLoadedWhileTheCallRuns) {
  const char kModule[] = "dshow_stall_module.dll";
  HMODULE module = LoadLibraryA(stalled_graph::BesideProgram(kModule).c_str());
  ASSERT_NE(module, nullptr) << "the build puts " << kModule << " beside the test programs";
  auto make = (stalled_graph::MAKE_STALLED_GRAPH)(void*)GetProcAddress(module, "MakeStalledGraph");
  ASSERT_NE(make, nullptr);
  IGraphBuilder* inner = nullptr;
  ASSERT_TRUE(SUCCEEDED(stalled_graph::Saved().coCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                                                IID_IGraphBuilder, (void**)&inner)));
  HELD_CALL c;
  c.graph = make(inner, &stalled_graph::Graphs());
  inner->Release();
  ASSERT_NE(c.graph, nullptr);
  ASSERT_EQ(RunBoundedDShowCall(WaitToBeLetGo, CountFinish, &c, c.graph, 20), DSHOW_CALL_LEFT);
  FreeLibrary(module);
  EXPECT_NE(GetModuleHandleA(kModule), nullptr) << "the call's thread holds the module";
  // The call now releases the graph, in the module's code.
  SetEvent(c.letGo);
  EXPECT_TRUE(WaitUntil([&] { return c.finished == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return GetModuleHandleA(kModule) == nullptr; })) << "and lets it go when it ends";
}

}  // namespace
