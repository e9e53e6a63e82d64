#include "async_load.h"

#include <cstddef>

#include "core/handles.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/strings.h"
#include "korvel.h"
#include "system/base/timers.h"

namespace {
// A worker that has run this long without suspending itself, using less than a twentieth of
// it on the processor, is waiting in a system call: it no longer counts as running, so the
// other queued loads are served meanwhile. It counts again as soon as it has used that much
// processor time within one such window: it has come back and loads. The thread times of
// other threads are real under Wine too (read from the system's per-thread counters, in steps
// of 10 ms), so a load that works is never taken for a stalled one.
const DWORD kStallWindowMs = 1000;
const ULONGLONG kStallCpu100ns = kStallWindowMs * 10000 / 20;
// How long the stop waits for idle workers to end: they only have to run to see the end
// request, so this is no load's wait and does not count against the load wait limit.
const DWORD kIdleWorkerEndMs = 5000;

struct ASYNC_LOAD_WORKER {
  THREAD_RECORD thread;  // first, so the thread record leads to the worker
  int index;
  volatile int ended;
  int busy;
  int waiting;
  int suspended;
  int suspendTime;
  ASYNC_LOAD_TASK* currentTask;
  int uncounted;        // 1 while a stalled worker is left out of the running count
  DWORD clockStart;     // GetTickCount when its processor time was last noted
  ULONGLONG cpuStart;   // its processor time then, in 100 ns
  volatile LONG abandoned;  // given up by the stop: the thread owns this record and its task
};

struct ASYNC_LOAD_QUEUE {
  int initialised;
  DWORD mainThreadId;
  volatile LONG endRequest;
  int threadCount;
  int maxRunning;
  ASYNC_LOAD_WORKER* workers[ASYNC_LOAD_WORKER_COUNT];  // tracked blocks; null once ended or given up
  int runningCount;
  MAIN_THREAD_REQUEST* requests[ASYNC_LOAD_WORKER_COUNT];
  int requestCount;
  ASYNC_LOAD_TASK* tasks[ASYNC_LOAD_MAX_TASKS];
  int taskCount;
  int endIndex;
  // From here on made once and kept across library starts, and last, so that the fields
  // above can be cleared without touching them: a worker given up at the stop may still take
  // the lock (at any time, so it is never copied, moved or cleared) and read its thread slot
  // when its task returns.
  CRITICAL_SECTION lock;
  DWORD workerSlot;  // thread-local: the calling worker's record
  int lastingCreated;
};
ASYNC_LOAD_QUEUE queue = {};

const char* const kNotFromWorker = "非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました";
const char* const kWorkersLeft = "非同期読み込みスレッドの処理が制限時間内に終わらないため、終了を待たずに進みます";

int Now() { return GetMillisecondCount(); }

void PutU16(void* area, int offset, int value) {
  uint8_t* p = (uint8_t*)area + offset;
  p[0] = (uint8_t)value;
  p[1] = (uint8_t)(value >> 8);
}

int GetU16(const void* area, int offset) {
  const uint8_t* p = (const uint8_t*)area + offset;
  return p[0] | (p[1] << 8);
}

ASYNC_LOAD_WORKER* CurrentWorker() {
  if (!queue.lastingCreated) return nullptr;
  return (ASYNC_LOAD_WORKER*)TlsGetValue(queue.workerSlot);
}

ULONGLONG ThreadCpuTime(const ASYNC_LOAD_WORKER& w) {
  FILETIME created, exited, kernel, user;
  if (w.thread.thread == nullptr || !GetThreadTimes(w.thread.thread, &created, &exited, &kernel, &user)) return 0;
  return ((ULONGLONG)kernel.dwHighDateTime << 32 | kernel.dwLowDateTime) +
         ((ULONGLONG)user.dwHighDateTime << 32 | user.dwLowDateTime);
}

// Notes the moment a worker starts running (a task taken, a resume), under the lock.
void StartRunClock(ASYNC_LOAD_WORKER& w) {
  w.clockStart = GetTickCount();
  w.cpuStart = ThreadCpuTime(w);
}

// A worker stops running (it suspends itself or ends): it leaves the running count unless a
// stalled one already did.
void StopCounting(ASYNC_LOAD_WORKER& w) {
  if (!w.uncounted) queue.runningCount--;
  w.uncounted = 0;
}

// Takes a task out of the table without freeing it; under the lock.
void TakeTaskOut(int slot) {
  queue.taskCount--;
  if (slot == queue.endIndex - 1) {
    int end = slot;
    if (queue.taskCount != 0)
      while (end > 0 && queue.tasks[end - 1] == nullptr) end--;
    else
      end = 0;
    queue.endIndex = end;
  }
  queue.tasks[slot] = nullptr;
}

// Picks the worker to resume: first a suspended busy worker whose request has been served
// (oldest task first), else the idle worker suspended longest; -1 when none.
int PickWorker() {
  int best = -1;
  for (int i = 0; i < queue.threadCount; i++) {
    ASYNC_LOAD_WORKER* w = queue.workers[i];
    if (w == nullptr || w->ended || !w->suspended || !w->busy || w->waiting || w->currentTask == nullptr) continue;
    if (best < 0 || w->currentTask->timeAdded < queue.workers[best]->currentTask->timeAdded) best = i;
  }
  if (best >= 0) return best;
  for (int i = 0; i < queue.threadCount; i++) {
    ASYNC_LOAD_WORKER* w = queue.workers[i];
    if (w == nullptr || w->ended || !w->suspended || w->waiting) continue;
    if (best < 0 || w->suspendTime < queue.workers[best]->suspendTime) best = i;
  }
  return best;
}

// Resumes a worker that has suspended itself, or is about to; false when it cannot be resumed
// at all (its thread is then let go and it counts as ended). Under the lock.
bool ResumeWorker(ASYNC_LOAD_WORKER& w) {
  for (;;) {
    int resumed = ResumeThreadRecord(&w.thread);
    if (resumed == 1) {
      w.suspended = 0;
      queue.runningCount++;
      StartRunClock(w);
      return true;
    }
    if (resumed == THREAD_RESUME_FAILED) {
      // A thread that cannot be resumed at all will never run again: its handle is let go and
      // the worker counts as ended, so that later wakes and the stop pass it by.
      CloseThreadHandle(&w.thread);
      w.ended = 1;
      return false;
    }
    // The worker has set its flag but not suspended itself yet: try again.
    Sleep(0);
  }
}

// Busy workers that have run a whole window without using the processor leave the running
// count; one left out counts again as soon as it uses the processor; every other worker
// starts a new window when its window is over. Under the lock, on the main thread.
void RecountStalledWorkers() {
  DWORD now = GetTickCount();
  for (int i = 0; i < queue.threadCount; i++) {
    ASYNC_LOAD_WORKER* w = queue.workers[i];
    if (w == nullptr || w->ended || w->suspended || !w->busy) continue;
    if (!w->uncounted && now - w->clockStart < kStallWindowMs) continue;
    ULONGLONG cpu = ThreadCpuTime(*w);
    bool used = cpu - w->cpuStart >= kStallCpu100ns;
    if (w->uncounted && used) {
      w->uncounted = 0;
      queue.runningCount++;
    } else if (!w->uncounted && !used) {
      w->uncounted = 1;
      queue.runningCount--;
    } else if (now - w->clockStart < kStallWindowMs) {
      continue;
    }
    w->clockStart = now;
    w->cpuStart = cpu;
  }
}

void SuspendWorker(ASYNC_LOAD_WORKER& w) {
  w.suspended = 1;
  w.suspendTime = Now();
  StopCounting(w);
}

// The oldest task no worker runs (on equal times the later slot); null when none. Under the lock.
ASYNC_LOAD_TASK* FindWaitingTask() {
  ASYNC_LOAD_TASK* task = nullptr;
  for (int i = 0; i < queue.endIndex; i++) {
    ASYNC_LOAD_TASK* t = queue.tasks[i];
    if (t == nullptr || t->running) continue;
    if (task == nullptr || t->timeAdded <= task->timeAdded) task = t;
  }
  return task;
}

// Runs tasks until the end request. Every time it takes the lock it first looks whether the
// stop has given it up: such a worker frees its record (and the task it ran) and touches
// nothing of the queue again, which may belong to a later start by then.
void RunAsyncLoadWorker(ASYNC_LOAD_WORKER& w) {
  TlsSetValue(queue.workerSlot, &w);
  for (;;) {
    EnterLock(&queue.lock);
    if (w.abandoned) break;
    if (queue.endRequest == 1) {
      w.ended = 1;
      StopCounting(w);
      LeaveLock(&queue.lock);
      return;
    }
    ASYNC_LOAD_TASK* task = FindWaitingTask();
    if (task != nullptr) {
      task->running = 1;
      w.busy = 1;
      w.currentTask = task;
      StartRunClock(w);
      LeaveLock(&queue.lock);
      task->process(task);
      EnterLock(&queue.lock);
      if (w.abandoned) {
        FreeTracked(task);
        break;
      }
      RemoveAsyncLoadTask(task->slot, 0);
      w.busy = 0;
      w.currentTask = nullptr;
      // A worker let out of the running count waits for a wake before it takes more work.
      if (!w.uncounted) {
        LeaveLock(&queue.lock);
        continue;
      }
    } else if (queue.endIndex != 0) {
      // Every task is running: another worker may run in this one's place.
      WakeAsyncLoadWorker(1);
    }
    SuspendWorker(w);
    LeaveLock(&queue.lock);
    SuspendSelf();
  }
  LeaveLock(&queue.lock);
  FreeTracked(&w);
}

// Resumes every suspended worker whose request is not pending, so that all of them see the
// end request, and counts those that have not ended yet: busy with a load or idle. Under the
// lock.
void ResumeWorkersForStop(int* busy, int* idle) {
  *busy = *idle = 0;
  for (int i = 0; i < queue.threadCount; i++) {
    ASYNC_LOAD_WORKER* w = queue.workers[i];
    if (w == nullptr || w->ended) continue;
    if (w->suspended && !w->waiting) ResumeWorker(*w);
    if (!w->ended) ++*(w->busy ? busy : idle);
  }
}

// Gives up the workers that have not ended, those busy with a load or the idle ones: each
// keeps its record and its task, frees them when it next takes the lock (a busy one when its
// task returns), and gets a failure for every main-thread request from then on. Under the
// lock.
void AbandonWorkers(bool busy) {
  for (int i = 0; i < queue.threadCount; i++) {
    ASYNC_LOAD_WORKER* w = queue.workers[i];
    if (w == nullptr || w->ended || (w->busy != 0) != busy) continue;
    InterlockedExchange(&w->abandoned, 1);
    if (w->waiting) {
      // Its request will never be served: it fails, and the worker goes on.
      int at = 0;
      while (at < queue.requestCount && queue.requests[at]->workerIndex != i) at++;
      if (at < queue.requestCount) {
        queue.requests[at]->result = -1;
        for (int k = at + 1; k < queue.requestCount; k++) queue.requests[k - 1] = queue.requests[k];
        queue.requestCount--;
      }
      w->waiting = 0;
    }
    if (w->currentTask != nullptr) TakeTaskOut(w->currentTask->slot);
    if (w->suspended) ResumeWorker(*w);
    CloseThreadHandle(&w->thread);
    queue.workers[i] = nullptr;
  }
}

int IsOwnLoad(int taskIndex) {
  ASYNC_LOAD_WORKER* w = CurrentWorker();
  return w != nullptr && w->currentTask != nullptr && w->currentTask->slot == taskIndex ? 1 : 0;
}
}  // namespace

int InitAsyncLoad(DWORD mainThreadId) {
  if (queue.initialised) return -1;
  if (!queue.lastingCreated) {
    InitLock(&queue.lock);
    queue.workerSlot = TlsAlloc();
    queue.lastingCreated = 1;
  }
  EnterLock(&queue.lock);
  FillBytes(&queue, 0, offsetof(ASYNC_LOAD_QUEUE, lock));
  queue.mainThreadId = mainThreadId;
  queue.initialised = 1;
  LeaveLock(&queue.lock);
  const HANDLE_LOAD_HOOKS hooks = {RemoveAsyncLoadTask, ServeMainThreadRequests, IsOwnLoad};
  SetHandleLoadHooks(&hooks);
  return 0;
}

int StartAsyncLoadWorkers(int logicalProcessors) {
  if (!queue.initialised) return -1;
  queue.threadCount = ASYNC_LOAD_WORKER_COUNT;
  queue.maxRunning = logicalProcessors - 1 < 1 ? 1 : logicalProcessors - 1;
  for (int i = 0; i < queue.threadCount; i++) {
    ASYNC_LOAD_WORKER* w = (ASYNC_LOAD_WORKER*)AllocTrackedZeroed(sizeof(ASYNC_LOAD_WORKER), "", 0);
    if (w == nullptr) return -1;
    w->index = i;
    w->suspended = 1;
    w->suspendTime = Now();
    queue.workers[i] = w;
    if (LaunchThread(&w->thread, EnterAsyncLoadWorker, i) != 0) {
      w->thread.thread = nullptr;
      w->ended = 1;
      return -1;
    }
    SetThreadPriorityLevel(&w->thread, 0);
  }
  Sleep(16);
  return 0;
}

int StopAsyncLoadWorkers() {
  if (!queue.initialised) return 0;
  InterlockedExchange(&queue.endRequest, 1);
  // A worker busy with a task finishes it first, its requests served here; one that has not
  // ended within what is left of the load wait limit is given up (it cleans up after itself
  // when it returns), and only then does the log say so. Idle workers end as soon as they
  // run: the time they take is no load's, and they are given up silently only past a bound
  // of their own.
  DWORD started = GetTickCount(), loadsLeft = GetLoadWaitLeft(), waitedOnLoads = 0;
  for (;;) {
    ServeMainThreadRequests();
    EnterLock(&queue.lock);
    int busy, idle;
    ResumeWorkersForStop(&busy, &idle);
    DWORD elapsed = GetTickCount() - started;
    if (busy > 0) waitedOnLoads = elapsed;
    bool lateLoads = busy > 0 && elapsed >= loadsLeft;
    bool lateIdle = idle > 0 && elapsed >= kIdleWorkerEndMs;
    if (lateLoads) AbandonWorkers(true);
    if (lateIdle) AbandonWorkers(false);
    LeaveLock(&queue.lock);
    if (lateLoads) AddLogLineFormat("%s", kWorkersLeft);
    if ((busy == 0 || lateLoads) && (idle == 0 || lateIdle)) break;
    Sleep(1);
  }
  SpendLoadWait(waitedOnLoads);
  for (int i = 0; i < ASYNC_LOAD_WORKER_COUNT; i++) {
    ASYNC_LOAD_WORKER* w = queue.workers[i];
    if (w == nullptr) continue;
    // The loop has returned (the record is no longer touched); its thread ends at once.
    if (w->thread.thread != nullptr) WaitForSingleObject(w->thread.thread, 1000);
    CloseThreadHandle(&w->thread);
    FreeTracked(w);
    queue.workers[i] = nullptr;
  }
  return 0;
}

int EndAsyncLoad() {
  if (!queue.initialised) return -1;
  EnterLock(&queue.lock);
  for (int i = 0; i < queue.endIndex; i++) {
    FreeTracked(queue.tasks[i]);
    queue.tasks[i] = nullptr;
  }
  queue.taskCount = queue.endIndex = 0;
  queue.initialised = 0;
  LeaveLock(&queue.lock);
  return 0;
}

ASYNC_LOAD_TASK* AllocAsyncLoadTask(int parameterBytes) {
  int bytes = parameterBytes < 0 ? 0 : parameterBytes;
  ASYNC_LOAD_TASK* task = (ASYNC_LOAD_TASK*)AllocTrackedZeroed(sizeof(ASYNC_LOAD_TASK) + (size_t)bytes, "", 0);
  if (task == nullptr) AddLogLineFormat("非同期読み込みデータを格納するメモリ領域 %dByte の確保に失敗しました", parameterBytes);
  return task;
}

int PackAsyncParamBlock(void* area, int* offset, const void* data, int size) {
  if (size < 0 || size > ASYNC_PARAM_MAX_ITEM) return -1;
  if (area != nullptr) {
    PutU16(area, *offset, size + 2);
    CopyMemoryBytes((uint8_t*)area + *offset + 2, data, (size_t)size);
  }
  *offset += 2 + size;
  return 0;
}

int PackAsyncParamInt(void* area, int* offset, int value) {
  if (area != nullptr) CopyMemoryBytes((uint8_t*)area + *offset, &value, 4);
  *offset += 4;
  return 0;
}

int PackAsyncParamString(void* area, int* offset, const char* text) {
  if (text == nullptr) {
    if (area != nullptr) PutU16(area, *offset, 2);
    *offset += 2;
    return 0;
  }
  size_t length = 0;
  while (text[length] != 0 && length <= ASYNC_PARAM_MAX_ITEM) length++;
  if (length + 1 > ASYNC_PARAM_MAX_ITEM) return -1;
  return PackAsyncParamBlock(area, offset, text, (int)length + 1);
}

const void* UnpackAsyncParamBlock(const void* area, int* offset) {
  int stored = GetU16(area, *offset);
  const void* bytes = (const uint8_t*)area + *offset + 2;
  *offset += stored;
  return bytes;
}

int UnpackAsyncParamInt(const void* area, int* offset) {
  int value;
  CopyMemoryBytes(&value, (const uint8_t*)area + *offset, 4);
  *offset += 4;
  return value;
}

const char* UnpackAsyncParamString(const void* area, int* offset) {
  int stored = GetU16(area, *offset);
  const char* text = stored == 2 ? nullptr : (const char*)area + *offset + 2;
  *offset += stored;
  return text;
}

int QueueAsyncLoadTask(ASYNC_LOAD_TASK* task) {
  EnterLock(&queue.lock);
  if (queue.taskCount == ASYNC_LOAD_MAX_TASKS) {
    LeaveLock(&queue.lock);
    ExitWithFatalError("非同期読み込みデータの数が許容量を越えました終了します");
  }
  int slot = queue.endIndex;
  if (slot == ASYNC_LOAD_MAX_TASKS) {
    slot = 0;
    while (queue.tasks[slot] != nullptr) slot++;
  }
  task->slot = slot;
  task->running = 0;
  task->timeAdded = Now();
  if (slot == queue.endIndex) queue.endIndex++;
  queue.tasks[slot] = task;
  queue.taskCount++;
  WakeAsyncLoadWorker(0);
  LeaveLock(&queue.lock);
  return slot;
}

int QueueHandleLoadTask(ASYNC_LOAD_TASK* task, HANDLE_VALUE handle) {
  // Counted before any worker can see the task; the slot is known only once it is queued (the
  // task may have run and be gone by then, so its slot is not read from it).
  if (BeginHandleAsyncLoad(handle, -1) < 0) return -1;
  int slot = QueueAsyncLoadTask(task);
  if (slot < 0) {
    EndHandleAsyncLoad(handle);
    return -1;
  }
  SetHandleAsyncLoadTask(handle, slot);
  return 0;
}

int RemoveAsyncLoadTask(int slot, int keepIfRunning) {
  if (slot < 0 || slot >= ASYNC_LOAD_MAX_TASKS || !queue.lastingCreated) return -1;
  EnterLock(&queue.lock);
  ASYNC_LOAD_TASK* task = queue.tasks[slot];
  int result = 0;
  if (task == nullptr) {
    result = -1;
  } else if (task->running && keepIfRunning) {
    result = -2;
  } else {
    TakeTaskOut(slot);
    FreeTracked(task);
  }
  LeaveLock(&queue.lock);
  return result;
}

int CurrentAsyncLoadTaskSlot() {
  ASYNC_LOAD_WORKER* w = CurrentWorker();
  return w != nullptr && w->currentTask != nullptr ? w->currentTask->slot : -1;
}

int GetAsyncLoadTaskCount() {
  if (!queue.initialised) return 0;
  EnterLock(&queue.lock);
  int count = queue.taskCount;
  LeaveLock(&queue.lock);
  return count;
}

int WakeAsyncLoadWorker(int extraAllowance) {
  int result = 0;
  EnterLock(&queue.lock);
  if (queue.runningCount < queue.maxRunning + extraAllowance) {
    int index = PickWorker();
    // A worker that cannot be resumed is given up; this wake fails.
    if (index >= 0 && !ResumeWorker(*queue.workers[index])) result = -1;
  }
  LeaveLock(&queue.lock);
  return result;
}

int RequestMainThreadCall(MAIN_THREAD_REQUEST* request) {
  ASYNC_LOAD_WORKER* self = CurrentWorker();
  if (self == nullptr) ExitWithFatalError(kNotFromWorker);
  EnterLock(&queue.lock);
  if (self->abandoned) {
    // The main thread no longer serves this worker: the call fails at once.
    LeaveLock(&queue.lock);
    request->result = -1;
    return -1;
  }
  if (queue.requestCount == ASYNC_LOAD_WORKER_COUNT) {
    LeaveLock(&queue.lock);
    ExitWithFatalError("非同期読み込みスレッドからメインスレッドへの処理依頼数が許容量を越えました終了します");
  }
  queue.requests[queue.requestCount] = request;
  request->result = 0;
  request->workerIndex = self->index;
  self->waiting = 1;
  queue.requestCount++;
  WakeAsyncLoadWorker(1);
  SuspendWorker(*self);
  LeaveLock(&queue.lock);
  SuspendSelf();
  return request->result;
}

int ServeMainThreadRequests() {
  if (!queue.initialised) return 0;
  if (GetCurrentThreadId() != queue.mainThreadId) return -1;
  EnterLock(&queue.lock);
  if (queue.requestCount > 0) {
    int start = Now();
    int served = 0;
    while (served < queue.requestCount && Now() - start <= 2) {
      MAIN_THREAD_REQUEST* request = queue.requests[served++];
      request->result = request->function(request);
      queue.workers[request->workerIndex]->waiting = 0;
      WakeAsyncLoadWorker(0);
    }
    for (int i = served; i < queue.requestCount; i++) queue.requests[i - served] = queue.requests[i];
    queue.requestCount -= served;
  }
  // Workers stalled in a system call no longer count: others run the queued loads.
  RecountStalledWorkers();
  int target = queue.maxRunning - 1 == 0 ? 1 : queue.maxRunning - 1;
  if (target > queue.taskCount) target = queue.taskCount;
  if (queue.taskCount > 0 && queue.runningCount < target)
    for (int i = queue.runningCount; i < target; i++) WakeAsyncLoadWorker(0);
  LeaveLock(&queue.lock);
  // Deletions that waited for a load that has ended since are finished here, outside the lock.
  FinishDueHandleDeletions();
  return 0;
}

void EnterAsyncLoadWorker(THREAD_RECORD* record, int userValue) {
  (void)userValue;
  RunAsyncLoadWorker(*(ASYNC_LOAD_WORKER*)record);
}
