// Asynchronous loading: tasks on the worker threads, main-thread requests, removal of a
// queued task, the parameter packer; and the file handle type.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "core/handles.h"
#include "core/memory.h"
#include "file/async_load.h"
#include "file/file_access.h"
#include "korvel.h"
#include "test_support.h"

namespace {
class AsyncLoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartTestLog(); }
  void Start(int processors) {
    ASSERT_EQ(InitAsyncLoad(GetCurrentThreadId()), 0);
    EXPECT_EQ(InitAsyncLoad(GetCurrentThreadId()), -1);
    ASSERT_EQ(StartAsyncLoadWorkers(processors), 0);
  }
  void Stop() {
    EXPECT_EQ(StopAsyncLoadWorkers(), 0);
    EXPECT_EQ(EndAsyncLoad(), 0);
    EXPECT_EQ(EndAsyncLoad(), -1);
  }
  // Serves the workers' requests until every task has run.
  static void Drain() {
    DWORD start = GetTickCount();
    while (GetAsyncLoadTaskCount() > 0 && GetTickCount() - start < 60000) {
      ServeMainThreadRequests();
      Sleep(1);
    }
  }
};

DWORD mainThread;
int results[100];
std::atomic<int> mainThreadRuns{0}, otherThreadRuns{0}, ran{0};

// A main-thread request: doubles its argument and notes where it ran.
int DoubleOnMainThread(MAIN_THREAD_REQUEST* request) {
  (GetCurrentThreadId() == mainThread ? mainThreadRuns : otherThreadRuns)++;
  return (int)request->arguments[0] * 2;
}

// A load: unpacks its parameters, asks the main thread, stores the answer.
int RunTestTask(ASYNC_LOAD_TASK* task) {
  int offset = 0;
  int index = UnpackAsyncParamInt(task->parameters, &offset);
  const char* name = UnpackAsyncParamString(task->parameters, &offset);
  const char* none = UnpackAsyncParamString(task->parameters, &offset);
  MAIN_THREAD_REQUEST request = {};
  request.function = DoubleOnMainThread;
  request.arguments[0] = (uint32_t)index;
  int doubled = RequestMainThreadCall(&request);
  bool unpacked = std::string(name) == "task " + std::to_string(index) && none == nullptr;
  results[index] = unpacked ? doubled : -1;
  ran++;
  return 0;
}

ASYNC_LOAD_TASK* MakeTask(int index, ASYNC_LOAD_PROCESS process) {
  std::string name = "task " + std::to_string(index);
  int size = 0;
  PackAsyncParamInt(nullptr, &size, index);
  PackAsyncParamString(nullptr, &size, name.c_str());
  PackAsyncParamString(nullptr, &size, nullptr);
  ASYNC_LOAD_TASK* task = AllocAsyncLoadTask(size);
  task->process = process;
  int offset = 0;
  PackAsyncParamInt(task->parameters, &offset, index);
  PackAsyncParamString(task->parameters, &offset, name.c_str());
  PackAsyncParamString(task->parameters, &offset, nullptr);
  EXPECT_EQ(offset, size);
  return task;
}

TEST_F(AsyncLoad, HundredTasksHandTheirRequestsToTheMainThread) {
  mainThread = GetCurrentThreadId();
  Start(4);
  memset(results, 0, sizeof(results));
  for (int i = 0; i < 100; i++) QueueAsyncLoadTask(MakeTask(i, RunTestTask));
  Drain();
  EXPECT_EQ(GetAsyncLoadTaskCount(), 0);
  EXPECT_EQ(ran, 100);
  EXPECT_EQ(mainThreadRuns, 100);
  EXPECT_EQ(otherThreadRuns, 0);
  for (int i = 0; i < 100; i++) EXPECT_EQ(results[i], 2 * i) << "task " << i;
  Stop();
  EXPECT_EQ(GetAllocBlockCount(), 0);
}

HANDLE blockerStarted, releaseBlocker;
std::atomic<int> targetRuns{0};
int RunBlocker(ASYNC_LOAD_TASK*) {
  SetEvent(blockerStarted);
  WaitForSingleObject(releaseBlocker, INFINITE);
  return 0;
}
int RunTarget(ASYNC_LOAD_TASK*) {
  targetRuns++;
  return 0;
}

TEST_F(AsyncLoad, TaskRemovedWhileQueuedNeverRuns) {
  blockerStarted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  releaseBlocker = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Start(2);  // one worker may run at a time
  ASYNC_LOAD_TASK* blocker = MakeTask(0, RunBlocker);
  QueueAsyncLoadTask(blocker);
  ASSERT_EQ(WaitForSingleObject(blockerStarted, 10000), WAIT_OBJECT_0);
  int blockerSlot = blocker->slot;
  EXPECT_EQ(RemoveAsyncLoadTask(blockerSlot, 1), -2) << "a running task is kept";
  ASYNC_LOAD_TASK* target = MakeTask(1, RunTarget);
  QueueAsyncLoadTask(target);
  int slot = target->slot;
  EXPECT_EQ(GetAsyncLoadTaskCount(), 2);
  EXPECT_EQ(RemoveAsyncLoadTask(slot, 1), 0);
  EXPECT_EQ(RemoveAsyncLoadTask(slot, 1), -1) << "the slot is empty now";
  SetEvent(releaseBlocker);
  Drain();
  Sleep(50);
  EXPECT_EQ(targetRuns, 0);
  EXPECT_EQ(GetAsyncLoadTaskCount(), 0);
  Stop();
  CloseHandle(blockerStarted);
  CloseHandle(releaseBlocker);
}

std::vector<DWORD> ProcessThreadIds() {
  std::vector<DWORD> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.push_back(entry.th32ThreadID);
  CloseHandle(snapshot);
  return ids;
}

// The handles this process holds on the given threads, found by trying every handle value.
std::vector<HANDLE> HandlesOfThreads(const std::vector<DWORD>& threads) {
  std::vector<HANDLE> handles;
  for (uintptr_t value = 4; value < 0x10000; value += 4) {
    DWORD id = GetThreadId((HANDLE)value);
    if (id != 0 && std::find(threads.begin(), threads.end(), id) != threads.end()) handles.push_back((HANDLE)value);
  }
  return handles;
}

struct WAKE_RUN {
  int failures;
  int lastResult;
};
DWORD WINAPI QueueAndWake(LPVOID parameter) {
  WAKE_RUN* run = (WAKE_RUN*)parameter;
  QueueAsyncLoadTask(MakeTask(2, RunTarget));
  for (int i = 0; i < 200; i++) {
    run->lastResult = WakeAsyncLoadWorker(0);
    if (run->lastResult == -1) run->failures++;
    Sleep(5);
  }
  return 0;
}

// A worker whose thread cannot be resumed (its handle closed behind the library's back)
// fails the wake instead of being retried for ever under the queue lock; it is given up, and
// the worker that still works runs the queue's task. The stop does not wait for the others.
TEST_F(AsyncLoad, WorkerThatCannotBeResumedFailsTheWakeAndIsGivenUp) {
  std::vector<DWORD> before = ProcessThreadIds();
  Start(2);
  std::vector<DWORD> workers;
  for (DWORD id : ProcessThreadIds())
    if (std::find(before.begin(), before.end(), id) == before.end()) workers.push_back(id);
  std::vector<HANDLE> handles = HandlesOfThreads(workers);
  ASSERT_EQ(handles.size(), (size_t)ASYNC_LOAD_WORKER_COUNT);
  // Made before the handles go, so that no thread handle of the test takes a closed value.
  WAKE_RUN run = {0, 0};
  HANDLE waker = CreateThread(nullptr, 0, QueueAndWake, &run, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(waker, nullptr);
  targetRuns = 0;
  for (size_t i = 0; i + 1 < handles.size(); i++) CloseHandle(handles[i]);
  ResumeThread(waker);
  if (WaitForSingleObject(waker, 20000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the wake never returned";
    fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 1);
  }
  CloseHandle(waker);
  // The queue's own wake may have given up one of them before the loop.
  EXPECT_GE(run.failures, ASYNC_LOAD_WORKER_COUNT - 2);
  EXPECT_LE(run.failures, ASYNC_LOAD_WORKER_COUNT - 1);
  EXPECT_EQ(run.lastResult, 0) << "the worker left is woken again";
  EXPECT_EQ(targetRuns, 1);
  EXPECT_EQ(GetAsyncLoadTaskCount(), 0);
  Stop();
}

// DeleteHandle of a record whose load is running waits for it, serving the main-thread
// request the loader is suspended on; a load still queued is taken off the queue instead.
const int kLoadType = 21;
HANDLE_VALUE loadingHandle;
std::atomic<int> handleLoadDone{0};
int RunHandleLoad(ASYNC_LOAD_TASK* task) {
  SetEvent(blockerStarted);
  Sleep(100);  // the main thread is in DeleteHandle by now
  RunTestTask(task);
  // Counted before the end: DeleteHandle may return as soon as the load has ended.
  handleLoadDone++;
  EndHandleAsyncLoad(loadingHandle);
  return 0;
}

TEST_F(AsyncLoad, DeleteHandleWaitsForARunningLoadAndRemovesAQueuedOne) {
  mainThread = GetCurrentThreadId();
  blockerStarted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(InitHandleType(kLoadType, sizeof(HANDLE_HEAD), 16, nullptr, nullptr, "test"), 0);
  Start(2);  // one worker may run at a time
  loadingHandle = NewHandle(kLoadType, -1);
  HANDLE_VALUE queuedHandle = NewHandle(kLoadType, -1);
  ASSERT_EQ(QueueHandleLoadTask(MakeTask(7, RunHandleLoad), loadingHandle), 0);
  ASSERT_EQ(QueueHandleLoadTask(MakeTask(8, RunTarget), queuedHandle), 0);
  ASSERT_EQ(WaitForSingleObject(blockerStarted, 10000), WAIT_OBJECT_0);
  targetRuns = 0;
  EXPECT_EQ(DeleteHandle(queuedHandle), 0);
  EXPECT_EQ(DeleteHandle(loadingHandle), 0);
  EXPECT_EQ(handleLoadDone, 1) << "the running load finished before its record went";
  EXPECT_EQ(results[7], 14) << "its main-thread request was served";
  EXPECT_EQ(LookupHandleRecord(loadingHandle), nullptr);
  EXPECT_EQ(DeleteHandle(loadingHandle), -1);
  Drain();
  EXPECT_EQ(targetRuns, 0);
  Stop();
  EndHandleType(kLoadType);
  CloseHandle(blockerStarted);
}

// A handle's load is counted before any worker can take its task: the task always finds its
// handle loading. A handle that is not valid queues nothing.
const int kCountedType = 22;

// Queues a load of the handle whose task gets the handle as its one parameter.
int QueueLoadOfHandle(HANDLE_VALUE h, ASYNC_LOAD_PROCESS process) {
  int size = 0;
  PackAsyncParamInt(nullptr, &size, h);
  ASYNC_LOAD_TASK* task = AllocAsyncLoadTask(size);
  task->process = process;
  int offset = 0;
  PackAsyncParamInt(task->parameters, &offset, h);
  return QueueHandleLoadTask(task, h);
}
std::atomic<int> sawLoading{0}, sawNotLoading{0};
int CheckHandleLoading(ASYNC_LOAD_TASK* task) {
  int offset = 0;
  HANDLE_VALUE handle = UnpackAsyncParamInt(task->parameters, &offset);
  (IsHandleLoading(handle) == 1 ? sawLoading : sawNotLoading)++;
  EndHandleAsyncLoad(handle);
  return 0;
}

TEST_F(AsyncLoad, HandleCountsAsLoadingBeforeItsTaskCanRun) {
  ASSERT_EQ(InitHandleType(kCountedType, sizeof(HANDLE_HEAD), 512, nullptr, nullptr, "test"), 0);
  Start(8);
  std::vector<HANDLE_VALUE> handles;
  for (int i = 0; i < 300; i++) {
    handles.push_back(NewHandle(kCountedType, -1));
    ASSERT_EQ(QueueLoadOfHandle(handles.back(), CheckHandleLoading), 0);
  }
  Drain();
  EXPECT_EQ(sawLoading, 300);
  EXPECT_EQ(sawNotLoading, 0);
  for (HANDLE_VALUE h : handles) EXPECT_EQ(IsHandleLoading(h), 0);
  // Not valid: refused, nothing queued.
  ASYNC_LOAD_TASK* task = AllocAsyncLoadTask(4);
  task->process = CheckHandleLoading;
  EXPECT_EQ(QueueHandleLoadTask(task, -1), -1);
  EXPECT_EQ(GetAsyncLoadTaskCount(), 0);
  FreeTracked(task);
  Stop();
  EndHandleType(kCountedType);
}

// Tasks that wait in a system call (an event here, a stalled open in the library) hold every
// worker that may run: once they have run a while without the processor they no longer
// count, and a task queued behind them is served.
HANDLE releaseStalled;
std::atomic<int> stalledStarted{0};
int RunStalled(ASYNC_LOAD_TASK*) {
  stalledStarted++;
  WaitForSingleObject(releaseStalled, 60000);
  return 0;
}

TEST_F(AsyncLoad, StalledTasksDoNotHoldUpTheQueue) {
  releaseStalled = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Start(3);  // two workers may run at a time
  stalledStarted = 0;
  for (int i = 0; i < 2; i++) QueueAsyncLoadTask(MakeTask(i, RunStalled));
  DWORD start = GetTickCount();
  while (stalledStarted < 2 && GetTickCount() - start < 20000) Sleep(1);
  ASSERT_EQ(stalledStarted, 2);
  targetRuns = 0;
  QueueAsyncLoadTask(MakeTask(9, RunTarget));
  start = GetTickCount();
  while (targetRuns == 0 && GetTickCount() - start < 30000) {
    ServeMainThreadRequests();
    Sleep(5);
  }
  EXPECT_EQ(targetRuns, 1) << "the queued task waited behind the stalled ones";
  EXPECT_EQ(GetAsyncLoadTaskCount(), 2) << "the stalled tasks still run";
  SetEvent(releaseStalled);
  Drain();
  Stop();
  CloseHandle(releaseStalled);
}

// A worker that deletes the handle of the load it runs (a failed set-up does) has nothing to
// wait for: the record goes at once.
const int kOwnType = 23;
HANDLE ownDeleteDone;
int ownDeleteResult = 1;
int DeleteOwnHandle(ASYNC_LOAD_TASK* task) {
  int offset = 0;
  HANDLE_VALUE handle = UnpackAsyncParamInt(task->parameters, &offset);
  ownDeleteResult = DeleteHandle(handle);
  SetEvent(ownDeleteDone);
  EndHandleAsyncLoad(handle);
  return 0;
}

TEST_F(AsyncLoad, WorkerDeletingItsOwnLoadingHandleDoesNotWaitForItself) {
  ownDeleteDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(InitHandleType(kOwnType, sizeof(HANDLE_HEAD), 16, nullptr, nullptr, "test"), 0);
  Start(2);
  HANDLE_VALUE h = NewHandle(kOwnType, -1);
  ASSERT_EQ(QueueLoadOfHandle(h, DeleteOwnHandle), 0);
  DWORD start = GetTickCount();
  while (WaitForSingleObject(ownDeleteDone, 0) == WAIT_TIMEOUT && GetTickCount() - start < 20000) {
    ServeMainThreadRequests();
    Sleep(1);
  }
  ASSERT_EQ(WaitForSingleObject(ownDeleteDone, 0), WAIT_OBJECT_0) << "the worker waited for its own load";
  EXPECT_EQ(ownDeleteResult, 0);
  EXPECT_EQ(LookupHandleRecord(h), nullptr);
  Drain();
  Stop();
  EndHandleType(kOwnType);
  CloseHandle(ownDeleteDone);
}

// The stop does not wait for good for a worker stalled in its task: past the wait limit it
// goes on without it. The worker, back much later (after a new start of the queue), finds its
// requests refused at once, leaves the new queue alone and frees its own record and task.
HANDLE releaseLate, lateStarted, lateDone;
int lateRequestResult = 0;
int RunLateTask(ASYNC_LOAD_TASK* task) {
  SetEvent(lateStarted);
  WaitForSingleObject(releaseLate, 240000);
  MAIN_THREAD_REQUEST request = {};
  request.function = DoubleOnMainThread;
  request.arguments[0] = 5;
  lateRequestResult = RequestMainThreadCall(&request);
  int offset = 0;
  lateRequestResult += 1000 * (UnpackAsyncParamInt(task->parameters, &offset) == 77 ? 0 : 1);
  SetEvent(lateDone);
  return 0;
}

// The hang guard: the stalled task is let go after two minutes whatever happens.
DWORD WINAPI ReleaseLateTaskAfterAWhile(void*) {
  if (WaitForSingleObject(lateDone, 120000) != WAIT_TIMEOUT) return 0;
  SetEvent(releaseLate);
  return 1;
}

TEST_F(AsyncLoad, StopGoesOnWithoutAStalledWorkerThatCleansUpWhenItReturns) {
  mainThread = GetCurrentThreadId();
  releaseLate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  lateStarted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  lateDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  StartTestLog();
  SetLoadWaitLimit(300);
  int blocksBefore = GetAllocBlockCount();
  Start(2);
  QueueAsyncLoadTask(MakeTask(77, RunLateTask));
  ASSERT_EQ(WaitForSingleObject(lateStarted, 20000), WAIT_OBJECT_0);
  HANDLE guard = CreateThread(nullptr, 0, ReleaseLateTaskAfterAWhile, nullptr, 0, nullptr);
  Stop();
  EXPECT_EQ(WaitForSingleObject(releaseLate, 0), WAIT_TIMEOUT) << "the stop waited for the stalled task";
  EXPECT_NE(ReadLogWithoutStamps().find("非同期読み込みスレッドの処理が制限時間内に終わらないため、終了を待たずに進みます"),
            std::string::npos);
  // A new start runs tasks as ever while the old worker still waits.
  Start(2);
  memset(results, 0, sizeof(results));
  ran = 0;
  for (int i = 0; i < 10; i++) QueueAsyncLoadTask(MakeTask(i, RunTestTask));
  Drain();
  EXPECT_EQ(ran, 10);
  SetEvent(releaseLate);
  EXPECT_EQ(WaitForSingleObject(lateDone, 60000), WAIT_OBJECT_0);
  EXPECT_EQ(lateRequestResult, -1) << "its request failed at once and its task was intact";
  for (int i = 0; i < 10; i++) EXPECT_EQ(results[i], 2 * i) << i;
  Stop();
  SetLoadWaitLimit(0);
  // The late worker freed its record and its task when it returned.
  DWORD start = GetTickCount();
  while (GetAllocBlockCount() != blocksBefore && GetTickCount() - start < 10000) Sleep(10);
  EXPECT_EQ(GetAllocBlockCount(), blocksBefore);
  WaitForSingleObject(guard, INFINITE);
  CloseHandle(guard);
  CloseHandle(releaseLate);
  CloseHandle(lateStarted);
  CloseHandle(lateDone);
}

// A worker let out of the running count while it waited in a system call counts again as soon
// as it runs again: once it is back and loading, a task queued behind it waits as long as
// only one worker may run, instead of running beside it.
HANDLE comeBack;
volatile LONG spinnerCpuMs = 0, stopSpinning = 0, spinnerDone = 0, laterSawSpinnerDone = -1;
int StallThenSpin(ASYNC_LOAD_TASK*) {
  stalledStarted++;
  WaitForSingleObject(comeBack, 60000);
  FILETIME created, exited, kernel, user;
  for (DWORD start = GetTickCount(); !stopSpinning && GetTickCount() - start < 60000;) {
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    InterlockedExchange(&spinnerCpuMs, (LONG)((((ULONGLONG)user.dwHighDateTime << 32 | user.dwLowDateTime) +
                                               ((ULONGLONG)kernel.dwHighDateTime << 32 | kernel.dwLowDateTime)) /
                                              10000));
  }
  InterlockedExchange(&spinnerDone, 1);
  return 0;
}
int NoteWhetherSpinnerDone(ASYNC_LOAD_TASK*) {
  InterlockedExchange(&laterSawSpinnerDone, spinnerDone);
  return 0;
}
// Serves the workers' requests until the condition holds or a minute has passed.
template <class CONDITION>
bool ServeUntil(CONDITION done) {
  for (DWORD start = GetTickCount(); GetTickCount() - start < 60000; Sleep(5)) {
    ServeMainThreadRequests();
    if (done()) return true;
  }
  return false;
}
void ServeFor(DWORD milliseconds) {
  for (DWORD start = GetTickCount(); GetTickCount() - start < milliseconds; Sleep(5)) ServeMainThreadRequests();
}

TEST_F(AsyncLoad, StalledWorkerCountsAgainWhenItRunsAgain) {
  comeBack = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Start(2);  // one worker may run at a time
  stalledStarted = targetRuns = 0;
  QueueAsyncLoadTask(MakeTask(0, StallThenSpin));
  ASSERT_TRUE(ServeUntil([] { return stalledStarted == 1; }));
  // The task behind it runs only once the stalled worker no longer counts.
  QueueAsyncLoadTask(MakeTask(1, RunTarget));
  ASSERT_TRUE(ServeUntil([] { return targetRuns == 1; })) << "the stalled worker still counted";
  // Back from its wait, it uses the processor; its count is looked at while it does.
  LONG cpuAtComeBack = spinnerCpuMs;
  SetEvent(comeBack);
  ASSERT_TRUE(ServeUntil([&] { return spinnerCpuMs - cpuAtComeBack >= 400; }));
  // A worker woken before it counted again, with no task to take, goes back to sleep.
  ServeFor(500);
  QueueAsyncLoadTask(MakeTask(2, NoteWhetherSpinnerDone));
  ServeFor(300);
  InterlockedExchange(&stopSpinning, 1);
  Drain();
  EXPECT_EQ(laterSawSpinnerDone, 1) << "the task ran beside the worker that came back";
  Stop();
  CloseHandle(comeBack);
}

// The library's end waits for running loads once, and only for loads: time it spends on
// anything else (deleting handles with nothing loading) does not count, idle workers end as
// idle (their records freed by the stop itself), and no line says loads were left.
TEST_F(AsyncLoad, EndSpendsItsWaitOnlyOnRunningLoads) {
  StartTestLog();
  SetLoadWaitLimit(200);
  int blocksBefore = GetAllocBlockCount();
  Start(2);
  BeginSharedLoadWait();
  Sleep(400);  // the end busy with other work for longer than the limit
  Stop();
  EndSharedLoadWait();
  EXPECT_EQ(GetAllocBlockCount(), blocksBefore) << "idle workers were given up instead of ended";
  EXPECT_EQ(ReadLogWithoutStamps().find("非同期読み込みスレッドの処理が制限時間内に終わらないため"), std::string::npos);
  SetLoadWaitLimit(0);
}

// The waits on a stalled load add up across the end: the deletion that gives up on it spends
// the limit, and the stop then gives up the worker at once, with its line; the idle workers
// still end as idle.
const int kEndType = 24;
int StallThenEndLoad(ASYNC_LOAD_TASK* task) {
  RunStalled(task);
  int offset = 0;
  EndHandleAsyncLoad(UnpackAsyncParamInt(task->parameters, &offset));
  return 0;
}

TEST_F(AsyncLoad, EndWaitsOnceForAStalledLoadAcrossDeletionAndStop) {
  StartTestLog();
  releaseStalled = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetLoadWaitLimit(300);
  ASSERT_EQ(InitHandleType(kEndType, sizeof(HANDLE_HEAD), 16, nullptr, nullptr, "test"), 0);
  Start(2);
  stalledStarted = 0;
  HANDLE_VALUE h = NewHandle(kEndType, -1);
  ASSERT_EQ(QueueLoadOfHandle(h, StallThenEndLoad), 0);
  ASSERT_TRUE(ServeUntil([] { return stalledStarted == 1; }));
  BeginSharedLoadWait();
  EXPECT_EQ(DeleteHandle(h), 0);
  int blocks = GetAllocBlockCount();
  EXPECT_EQ(StopAsyncLoadWorkers(), 0);
  EndSharedLoadWait();
  EXPECT_EQ(GetAllocBlockCount(), blocks - (ASYNC_LOAD_WORKER_COUNT - 1))
      << "the idle workers' records are freed by the stop; the stalled one keeps its own";
  std::string log = ReadLogWithoutStamps();
  EXPECT_NE(log.find("testハンドルの読み込みが制限時間内に終わらないため、読み込みの終了後に削除します"), std::string::npos);
  EXPECT_NE(log.find("非同期読み込みスレッドの処理が制限時間内に終わらないため、終了を待たずに進みます"), std::string::npos);
  EXPECT_EQ(EndAsyncLoad(), 0);
  // Back from its wait the load ends its count (its handle then comes due) and the worker
  // frees what it kept.
  SetEvent(releaseStalled);
  DWORD start = GetTickCount();
  while (GetAllocBlockCount() != blocks - ASYNC_LOAD_WORKER_COUNT - 1 && GetTickCount() - start < 20000) Sleep(10);
  EXPECT_EQ(GetAllocBlockCount(), blocks - ASYNC_LOAD_WORKER_COUNT - 1);
  FinishDueHandleDeletions();
  EXPECT_EQ(HandleManagers[kEndType].count, 0);
  EndHandleType(kEndType);
  SetLoadWaitLimit(0);
  CloseHandle(releaseStalled);
}

// The queue's lock outlives the queue because a worker left behind may take it at any time:
// a thread that takes and leaves it again and again while the queue starts and ends over and
// over is never lost (no start copies, moves or clears the lock under it).
volatile LONG stopTakingQueueLock = 0, queueLockRounds = 0;
DWORD WINAPI TakeQueueLockAgainAndAgain(void*) {
  while (!stopTakingQueueLock) {
    RemoveAsyncLoadTask(0, 1);  // an empty slot: only the lock is taken
    InterlockedIncrement(&queueLockRounds);
  }
  return 0;
}

TEST_F(AsyncLoad, ThreadTakingTheQueueLockWhileItStartsAndEndsIsNeverLost) {
  ASSERT_EQ(InitAsyncLoad(GetCurrentThreadId()), 0);
  HANDLE thread = CreateThread(nullptr, 0, TakeQueueLockAgainAndAgain, nullptr, 0, nullptr);
  for (DWORD start = GetTickCount(); queueLockRounds == 0 && GetTickCount() - start < 20000;) Sleep(1);
  ASSERT_GT(queueLockRounds, 0);
  // Ends when both have gone round often enough, the thread waiting on the lock many times.
  for (int i = 0; (i < 20000 || queueLockRounds < 20000) && i < 2000000; i++) {
    ASSERT_EQ(EndAsyncLoad(), 0);
    ASSERT_EQ(InitAsyncLoad(GetCurrentThreadId()), 0);
  }
  InterlockedExchange(&stopTakingQueueLock, 1);
  ASSERT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0) << "the thread waits for good on a lock that was free";
  CloseHandle(thread);
  EXPECT_EQ(EndAsyncLoad(), 0);
}

TEST_F(AsyncLoad, PackerRefusesItemsOverItsLengthField) {
  std::string fits(65532, 's'), tooLong(65533, 's');
  int offset = 0;
  EXPECT_EQ(PackAsyncParamString(nullptr, &offset, fits.c_str()), 0);
  EXPECT_EQ(offset, 65535);
  offset = 0;
  EXPECT_EQ(PackAsyncParamString(nullptr, &offset, tooLong.c_str()), -1);
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(PackAsyncParamBlock(nullptr, &offset, tooLong.data(), 65534), -1);
  std::string area(70000, 0);
  EXPECT_EQ(PackAsyncParamString(&area[0], &offset, ""), 0);
  EXPECT_EQ(PackAsyncParamBlock(&area[0], &offset, "abc", 3), 0);
  EXPECT_EQ(PackAsyncParamString(&area[0], &offset, fits.c_str()), 0);
  offset = 0;
  EXPECT_STREQ(UnpackAsyncParamString(area.data(), &offset), "");
  EXPECT_EQ(memcmp(UnpackAsyncParamBlock(area.data(), &offset), "abc", 3), 0);
  EXPECT_EQ(UnpackAsyncParamString(area.data(), &offset), fits);
  EXPECT_EQ(offset, 3 + 5 + 65535);
  EXPECT_EQ(ServeMainThreadRequests(), 0) << "nothing to do before start-up";
}

TEST(AsyncLoadDeathTest, RequestFromOutsideTheWorkersEndsTheProgram) {
  StartTestLog();
  MAIN_THREAD_REQUEST request = {};
  request.function = DoubleOnMainThread;
  EXPECT_EXIT(
      {
        InitAsyncLoad(GetCurrentThreadId());
        RequestMainThreadCall(&request);
      },
      ::testing::ExitedWithCode(-1), "");
  EXPECT_EXIT(RequestMainThreadCall(&request), ::testing::ExitedWithCode(-1), "");
  EXPECT_NE(ReadLogWithoutStamps().find("非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました"),
            std::string::npos);
}

TEST(FileHandles, TypeSeventeenClosesItsStreams) {
  StartTestLog();
  ASSERT_EQ(InitFileHandles(), 0);
  EXPECT_EQ(InitFileHandles(), -1);
  ASSERT_TRUE(WriteWholeFile("held.txt", "held"));
  HANDLE_VALUE h = NewHandle(HANDLE_TYPE_FILE, -1);
  ASSERT_NE(h, -1);
  FILE_HANDLE_RECORD* record = (FILE_HANDLE_RECORD*)LookupHandleRecord(h);
  ASSERT_NE(record, nullptr);
  record->stream = OpenFileStream("held.txt", 0, 0, 0);
  ASSERT_NE(record->stream, 0u);
  EXPECT_EQ(EndFileHandles(), 0);
  EXPECT_EQ(EndFileHandles(), -1);
  EXPECT_EQ(GetAllocBlockCount(), 0) << "the stream was closed with its handle";
}
}  // namespace

namespace {
int seenOnThread = 0;
int NoteMainThread(MAIN_THREAD_REQUEST* request) {
  seenOnThread = (int)GetCurrentThreadId();
  return (int)request->arguments[0] + 1;
}
int libraryTaskResult = 0;
int RunLibraryTask(ASYNC_LOAD_TASK*) {
  MAIN_THREAD_REQUEST request = {};
  request.function = NoteMainThread;
  request.arguments[0] = 41;
  libraryTaskResult = RequestMainThreadCall(&request);
  return 0;
}

// The library's start runs the workers and the file handle type with the main window; the
// message pump serves the workers' requests; the end stops them and frees everything.
TEST(AsyncLoadInLibrary, PumpServesWorkersBetweenStartAndEnd) {
  AllowMultipleInstances(1);
  SetRunWhileInactive(1);
  ChangeWindowMode(1);
  ASSERT_EQ(InitLibrary(), 0);
  EXPECT_EQ(InitFileHandles(), -1) << "started by the main window";
  ASYNC_LOAD_TASK* task = AllocAsyncLoadTask(0);
  task->process = RunLibraryTask;
  QueueAsyncLoadTask(task);
  DWORD start = GetTickCount();
  while (GetAsyncLoadTaskCount() > 0 && GetTickCount() - start < 20000) PumpWindowMessages();
  EXPECT_EQ(libraryTaskResult, 42);
  EXPECT_EQ(seenOnThread, (int)GetCurrentThreadId());
  ASSERT_EQ(EndLibrary(), 0);
  EXPECT_EQ(InitFileHandles(), 0) << "ended with the main window";
  EXPECT_EQ(EndFileHandles(), 0);
  EXPECT_EQ(GetAllocBlockCount(), 0);
}
}  // namespace
