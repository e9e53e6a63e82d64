// Loads that stall (as a loader thread held in a system call): the window procedure and the
// message pump keep running while they wait, activation changes wait for them in the ring,
// EndLibrary returns within its bound, the library starts again, and the stalled thread, back
// much later, finds its record where it left it and nothing else of the library to touch.
#include <gtest/gtest.h>
#include <windows.h>

#include "core/handles.h"
#include "core/memory.h"
#include "file/async_load.h"
#include "graphics/graphs/graph_handles.h"
#include "korvel.h"
#include "system/base/window_state.h"
#include "test_support.h"

namespace {
// Freed blocks are overwritten before they go back to the heap, so that a record freed under
// the stalled thread shows.
void* PoisonAlloc(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }
void* PoisonRealloc(void* block, size_t size) { return HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, block, size); }
void PoisonFree(void* block) {
  memset(block, 0xDD, HeapSize(GetProcessHeap(), 0, block));
  HeapFree(GetProcessHeap(), 0, block);
}

// One stalled load of a graph handle: it waits until released, then uses its record, asks the
// main thread for a call and ends its load, as a load back from a stalled open would.
struct STALLED_LOAD {
  HANDLE_VALUE graph = -1;
  HANDLE started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  volatile LONG guardFired = 0;
  int recordIntact = -1, requestResult = 0, endResult = 0;
  ~STALLED_LOAD() {
    CloseHandle(started);
    CloseHandle(release);
    CloseHandle(done);
  }
};
STALLED_LOAD* stalled;

int AnswerOnMainThread(MAIN_THREAD_REQUEST*) { return 7; }

int RunStalledLoad(ASYNC_LOAD_TASK*) {
  STALLED_LOAD* s = stalled;
  GRAPH_RECORD* record = GetGraphRecord(s->graph, 1);
  SetEvent(s->started);
  WaitForSingleObject(s->release, 240000);
  s->recordIntact = record != nullptr && record->head.handle == s->graph && record->head.pendingLoads == 1;
  MAIN_THREAD_REQUEST request = {};
  request.function = AnswerOnMainThread;
  s->requestResult = RequestMainThreadCall(&request);
  s->endResult = EndHandleAsyncLoad(s->graph);
  SetEvent(s->done);
  return 0;
}

// The hang guard: the stalled load is let go after two minutes whatever happens.
DWORD WINAPI ReleaseAfterAWhile(void*) {
  if (WaitForSingleObject(stalled->done, 120000) != WAIT_TIMEOUT) return 0;
  InterlockedExchange(&stalled->guardFired, 1);
  SetEvent(stalled->release);
  return 0;
}

void StartLibrary() {
  AllowMultipleInstances(1);
  SetRunWhileInactive(1);
  ChangeWindowMode(1);
  ASSERT_EQ(InitLibrary(), 0);
}

// Queues the stalled load and waits until it runs; starts its guard.
HANDLE StallALoad() {
  stalled->graph = NewGraphHandle();
  EXPECT_NE(stalled->graph, -1);
  ASYNC_LOAD_TASK* task = AllocAsyncLoadTask(0);
  task->process = RunStalledLoad;
  EXPECT_EQ(QueueHandleLoadTask(task, stalled->graph), 0);
  EXPECT_EQ(WaitForSingleObject(stalled->started, 20000), WAIT_OBJECT_0);
  return CreateThread(nullptr, 0, ReleaseAfterAWhile, nullptr, 0, nullptr);
}

// Runs first, before any tracked block exists, so that the poisoning heap can go in.
TEST(StalledLoads, EndLibraryReturnsAndALaterStartIsUntouched) {
  ASSERT_EQ(GetAllocBlockCount(), 0);
  const ALLOC_HEAP_FUNCTIONS poisoning = {PoisonAlloc, PoisonRealloc, PoisonFree};
  SetAllocHeapFunctions(&poisoning);
  SetLoadWaitLimit(500);
  STALLED_LOAD s;
  stalled = &s;
  StartLibrary();
  HANDLE guard = StallALoad();
  ASSERT_EQ(EndLibrary(), 0);
  EXPECT_EQ(s.guardFired, 0) << "EndLibrary waited for the stalled load";
  std::string log = ReadLogWithoutStamps();
  EXPECT_NE(log.find("グラフィックハンドルの読み込みが制限時間内に終わらないため、読み込みの終了後に削除します"),
            std::string::npos);
  EXPECT_NE(log.find("非同期読み込みスレッドの処理が制限時間内に終わらないため、終了を待たずに進みます"),
            std::string::npos);

  // The library starts again and loads as ever while the old load still waits.
  StartLibrary();
  HANDLE_VALUE fresh = NewGraphHandle();
  EXPECT_NE(fresh, -1);
  SetEvent(s.release);
  ASSERT_EQ(WaitForSingleObject(s.done, 60000), WAIT_OBJECT_0);
  EXPECT_EQ(s.recordIntact, 1) << "the record was freed under the load";
  EXPECT_EQ(s.requestResult, -1) << "a request of the given-up thread fails at once";
  EXPECT_EQ(s.endResult, -1) << "the old handle means nothing to the new start";
  EXPECT_EQ(IsHandleLoading(fresh), 0);
  EXPECT_EQ(EndLibrary(), 0);
  WaitForSingleObject(guard, INFINITE);
  CloseHandle(guard);
  SetLoadWaitLimit(0);
}

// An activation change while a load stalls: the window procedure returns at once, the change
// waits in the ring while the pump goes on, and it is applied once the load has ended.
TEST(StalledLoads, ActivationWaitsInTheRingWhileThePumpRuns) {
  SetLoadWaitLimit(60000);
  STALLED_LOAD s;
  stalled = &s;
  StartLibrary();
  WindowState.active = 1;
  HANDLE guard = StallALoad();
  // The display is shared with other test programs, whose windows may take and give back the
  // focus meanwhile: their changes queue behind this one, and the last one queued decides.
  int first = WindowState.deferred.readIndex;
  SendMessageA(WindowState.mainWindow, WM_ACTIVATE, WA_INACTIVE, 0);
  EXPECT_EQ(s.guardFired, 0) << "the window procedure waited for the stalled load";
  ASSERT_GE(WindowState.deferred.count, 1);
  EXPECT_EQ(WindowState.deferred.wParam[first], WA_INACTIVE);
  for (int i = 0; i < 20; i++) EXPECT_EQ(PumpWindowMessages(), 0);
  EXPECT_EQ(s.guardFired, 0) << "the pump waited for the stalled load";
  EXPECT_GE(WindowState.deferred.count, 1) << "applied while the load still ran";
  EXPECT_EQ(WindowState.deferred.readIndex, first) << "applied while the load still ran";
  EXPECT_EQ(WindowState.active, 1);
  SetEvent(s.release);
  DWORD start = GetTickCount();
  while (WindowState.deferred.count > 0 && GetTickCount() - start < 20000) PumpWindowMessages();
  EXPECT_EQ(WindowState.deferred.count, 0);
  // Every change comes through the ring while the pump runs: the last one written was the
  // last applied.
  const DEFERRED_EVENT_RING& ring = WindowState.deferred;
  int last = ring.wParam[(ring.writeIndex + DEFERRED_EVENT_SLOTS - 1) % DEFERRED_EVENT_SLOTS];
  EXPECT_EQ(WindowState.active, LOWORD(last) != 0 && HIWORD(last) == 0 ? 1 : 0)
      << "the changes were applied, in order, once the load ended";
  EXPECT_EQ(s.requestResult, 7) << "its request was served by the pump";
  EXPECT_EQ(EndLibrary(), 0);
  WaitForSingleObject(guard, INFINITE);
  CloseHandle(guard);
  SetLoadWaitLimit(0);
}
}  // namespace
