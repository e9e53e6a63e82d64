#include "handles.h"

#include <cstddef>
#include <cstring>

#include "log.h"
#include "memory.h"
#include "threads.h"

HANDLE_TYPE_MANAGER HandleManagers[HANDLE_TYPE_COUNT];

namespace {
const int kDefaultLoadWaitMs = 5000;

// The loader's hooks, the wait limit and the count of deletions that came due when their
// load ended (the main thread finishes them).
struct HANDLE_LOAD_STATE {
  HANDLE_LOAD_HOOKS hooks;
  int waitLimitMs;
  volatile LONG dueDeletions;
  int sharedWait;             // 1 while the library ends: the waits add up in sharedSpent
  volatile LONG sharedSpent;  // milliseconds spent waiting on running loads since then
};
HANDLE_LOAD_STATE loadState = {{}, kDefaultLoadWaitMs, 0, 0, 0};

// What a wait that has `spent` milliseconds behind it may still last.
DWORD WaitLeft(LONG spent) {
  return spent < loadState.waitLimitMs ? (DWORD)(loadState.waitLimitMs - spent) : 0;
}

// Takes a handle's queued load off the loader's queue: -2 when the load is already running
// (it is left to finish), else the queue's answer; with no loader there is nothing to take.
int RemovePendingLoad(const HANDLE_HEAD* record) {
  return loadState.hooks.removeLoad != nullptr ? loadState.hooks.removeLoad(record->loadTaskIndex, 1) : -1;
}

bool IsOwnLoad(const HANDLE_HEAD* record) {
  return loadState.hooks.isOwnLoad != nullptr && loadState.hooks.isOwnLoad(record->loadTaskIndex) == 1;
}

HANDLE_TYPE_MANAGER* ManagerOf(int type) {
  if (type <= 0 || type >= HANDLE_TYPE_COUNT) return nullptr;
  HANDLE_TYPE_MANAGER* m = &HandleManagers[type];
  return m->initialised ? m : nullptr;
}

HANDLE_TYPE_MANAGER* ManagerOfHandle(HANDLE_VALUE handle) {
  if (handle < 0) return nullptr;
  return ManagerOf(GetHandleType(handle));
}

// The record in the handle's slot: set-up type, non-negative value of that type, slot in range
// and in use, and the record's check value matching the handle's. The slot table is read
// once: a thread left running past the type's end finds none (or the kept table, see
// EndHandleType). The record may be one whose deletion waits for its load.
HANDLE_HEAD* FindRecord(HANDLE_TYPE_MANAGER* m, HANDLE_VALUE handle) {
  if (m == nullptr || handle < 0) return nullptr;
  if ((handle & HANDLE_TYPE_MASK_BITS) != m->typeMask) return nullptr;
  int slot = handle & HANDLE_SLOT_MASK;
  HANDLE_HEAD** slots = *(HANDLE_HEAD** volatile*)&m->slots;
  if (slots == nullptr || slot >= m->maxCount) return nullptr;
  HANDLE_HEAD* record = slots[slot];
  if (record == nullptr) return nullptr;
  if ((record->id << HANDLE_ID_SHIFT) != (handle & HANDLE_ID_MASK)) return nullptr;
  return record;
}

// The full validity test of a lookup by the handle's value: the program was told that a
// record whose deletion waits for its load is deleted, so it is refused. Its slot stays
// taken, and the load's own count still finds it (FindRecord), until the load ends.
HANDLE_HEAD* Validate(HANDLE_TYPE_MANAGER* m, HANDLE_VALUE handle) {
  HANDLE_HEAD* record = FindRecord(m, handle);
  return record != nullptr && !record->deleteWhenLoaded ? record : nullptr;
}

// Slot choice for a new record: the wanted slot when it is free, else slot 0 for an empty
// type, else above the highest, else below the lowest, else the first free slot.
int ChooseSlot(HANDLE_TYPE_MANAGER* m, HANDLE_VALUE wanted) {
  if (wanted != -1 && m->slots[wanted & HANDLE_SLOT_MASK] == nullptr) return wanted & HANDLE_SLOT_MASK;
  if (m->count == 0) return 0;
  if (m->highestSlot + 1 < m->maxCount) return m->highestSlot + 1;
  if (m->lowestSlot - 1 >= 1) return m->lowestSlot - 1;
  for (int slot = 0; slot < m->maxCount; slot++)
    if (m->slots[slot] == nullptr) return slot;
  return -1;
}

// Clears the record but for the fields that outlive the type (the ID counter and the lock,
// last in the record). The lock is left where it is: another thread may be waiting on it.
void ClearManagerKeepingId(HANDLE_TYPE_MANAGER* m) { memset(m, 0, offsetof(HANDLE_TYPE_MANAGER, nextId)); }

// Enters the type's lock and checks that the type is still set up: a thread left running by a
// load may call in after the type's end.
HANDLE_TYPE_MANAGER* LockLiveManager(HANDLE_TYPE_MANAGER* m) {
  if (m == nullptr) return nullptr;
  EnterLock(&m->lock);
  if (m->initialised) return m;
  LeaveLock(&m->lock);
  return nullptr;
}

// True while the record is still in the handle's slot and loading; read under the type lock,
// since the load's thread may free the record (a failed load deletes its own handle).
bool IsStillLoading(HANDLE_TYPE_MANAGER* m, HANDLE_VALUE handle, const HANDLE_HEAD* record) {
  if (LockLiveManager(m) == nullptr) return false;
  bool loading = FindRecord(m, handle) == record && record->pendingLoads != 0;
  LeaveLock(&m->lock);
  return loading;
}

// Waits until the running load of the record has ended or the wait limit is spent, serving
// the requests the load may be suspended on; true when the load ended (or the record went).
// The time waited is added to *spent.
bool WaitForLoadEnd(HANDLE_TYPE_MANAGER* m, HANDLE_VALUE handle, const HANDLE_HEAD* record, volatile LONG* spent) {
  DWORD left = WaitLeft(*spent), started = GetTickCount();
  bool ended = true;
  while (IsStillLoading(m, handle, record)) {
    if (GetTickCount() - started >= left) {
      ended = false;
      break;
    }
    if (loadState.hooks.serveWhileWaiting != nullptr) loadState.hooks.serveWhileWaiting();
    Sleep(0);
  }
  InterlockedExchangeAdd(spent, (LONG)(GetTickCount() - started));
  return ended;
}

// Terminates and frees a record, or keeps it when its terminate callback asks; under the lock.
void RemoveRecord(HANDLE_TYPE_MANAGER* m, HANDLE_HEAD* record) {
  if (m->terminate != nullptr && m->terminate(record) == 1) return;
  int slot = record->handle & HANDLE_SLOT_MASK;
  UnlinkListNode(&record->node);
  FreeTracked(record);
  m->slots[slot] = nullptr;
  m->count--;
  if (m->count == 0) {
    m->lowestSlot = m->highestSlot = 0;
  } else if (slot == m->highestSlot) {
    while (m->highestSlot > 0 && m->slots[m->highestSlot] == nullptr) m->highestSlot--;
  } else if (slot == m->lowestSlot) {
    while (m->lowestSlot < m->maxCount - 1 && m->slots[m->lowestSlot] == nullptr) m->lowestSlot++;
  }
}

// DeleteHandle with its wait for a running load bounded by what *spent leaves of the limit.
// A record whose deletion already waits for its load is refused like any deleted handle,
// except when the whole type goes (findPending), which deletes it if its load has ended.
int DeleteHandleWithin(HANDLE_VALUE handle, volatile LONG* spent, bool findPending) {
  HANDLE_TYPE_MANAGER* m = LockLiveManager(ManagerOfHandle(handle));
  if (m == nullptr) return -1;
  HANDLE_HEAD* record = findPending ? FindRecord(m, handle) : Validate(m, handle);
  if (record == nullptr) {
    LeaveLock(&m->lock);
    return -1;
  }
  if (record->deleteFlag != nullptr) *record->deleteFlag = -1;
  if (record->pendingLoads != 0 && record->deleteWhenLoaded) {
    // Deleted already; it goes when its load ends.
    LeaveLock(&m->lock);
    return 0;
  }
  // A load deleting its own record (a failed one, before its end) leaves the queue alone.
  if (record->pendingLoads != 0 && !IsOwnLoad(record) && RemovePendingLoad(record) == -2) {
    // The load is running on another thread: let it finish without holding the type lock,
    // serving the main-thread requests it may be suspended on, for a bounded time. Another
    // thread may delete the handle meanwhile, so it is checked again afterwards.
    LeaveLock(&m->lock);
    bool ended = WaitForLoadEnd(m, handle, record, spent);
    m = LockLiveManager(m);
    if (m == nullptr) return -1;
    record = findPending ? FindRecord(m, handle) : Validate(m, handle);
    if (record == nullptr) {
      LeaveLock(&m->lock);
      return -1;
    }
    if (!ended && record->pendingLoads != 0) {
      // The load still uses the record: it is neither terminated nor freed under it. It stays
      // in its slot as loading, so that nothing else takes the handle, until the load ends;
      // lookups by its value refuse it from now on.
      record->deleteWhenLoaded = 1;
      LeaveLock(&m->lock);
      AddLogLineFormat("%sハンドルの読み込みが制限時間内に終わらないため、読み込みの終了後に削除します", m->name);
      return 0;
    }
  }
  RemoveRecord(m, record);
  LeaveLock(&m->lock);
  return 0;
}

// The count that a wait begun now adds its time to: the end's shared one, or the caller's own.
volatile LONG* WaitCount(volatile LONG* own) { return loadState.sharedWait ? &loadState.sharedSpent : own; }
}  // namespace

void InitNodeList(HANDLE_LIST_NODE* head, HANDLE_LIST_NODE* tail) {
  head->handle = tail->handle = -1;
  head->data = tail->data = nullptr;
  head->previous = nullptr;
  head->next = tail;
  tail->previous = head;
  tail->next = nullptr;
}

void InsertListNode(HANDLE_LIST_NODE* head, HANDLE_LIST_NODE* node, HANDLE_VALUE handle, void* data) {
  node->handle = handle;
  node->data = data;
  node->previous = head;
  node->next = head->next;
  head->next->previous = node;
  head->next = node;
}

void UnlinkListNode(HANDLE_LIST_NODE* node) {
  node->previous->next = node->next;
  node->next->previous = node->previous;
}

int IsHandleTypeReady(int type) { return ManagerOf(type) != nullptr ? 1 : 0; }

HANDLE_HEAD* NextHandleRecord(int type, int* cursor) {
  HANDLE_TYPE_MANAGER* m = ManagerOf(type);
  HANDLE_HEAD** slots = m != nullptr ? *(HANDLE_HEAD** volatile*)&m->slots : nullptr;
  if (slots == nullptr) return nullptr;
  int slot = *cursor + 1;
  if (slot < m->lowestSlot) slot = m->lowestSlot;
  for (; m->count > 0 && slot <= m->highestSlot; slot++) {
    if (slots[slot] == nullptr) continue;
    *cursor = slot;
    return slots[slot];
  }
  return nullptr;
}

void LockHandleType(int type) {
  if (type > 0 && type < HANDLE_TYPE_COUNT) EnterLock(&HandleManagers[type].lock);
}

void UnlockHandleType(int type) {
  if (type > 0 && type < HANDLE_TYPE_COUNT) LeaveLock(&HandleManagers[type].lock);
}

void SetHandleLoadHooks(const HANDLE_LOAD_HOOKS* hooks) {
  if (hooks != nullptr) loadState.hooks = *hooks;
  else loadState.hooks = HANDLE_LOAD_HOOKS{};
}

void SetLoadWaitLimit(int milliseconds) { loadState.waitLimitMs = milliseconds > 0 ? milliseconds : kDefaultLoadWaitMs; }
int GetLoadWaitLimit() { return loadState.waitLimitMs; }

void BeginSharedLoadWait() {
  InterlockedExchange(&loadState.sharedSpent, 0);
  loadState.sharedWait = 1;
}
void EndSharedLoadWait() { loadState.sharedWait = 0; }
DWORD GetLoadWaitLeft() { return loadState.sharedWait ? WaitLeft(loadState.sharedSpent) : WaitLeft(0); }
void SpendLoadWait(DWORD milliseconds) {
  if (loadState.sharedWait) InterlockedExchangeAdd(&loadState.sharedSpent, (LONG)milliseconds);
}

// The walk holds each type's lock: a loader thread may delete its own handle meanwhile. A
// record due here has no load left, so its deletion waits for nothing.
void FinishDueHandleDeletions() {
  if (InterlockedExchange(&loadState.dueDeletions, 0) == 0) return;
  for (int type = 1; type < HANDLE_TYPE_COUNT; type++) {
    HANDLE_TYPE_MANAGER* m = LockLiveManager(ManagerOf(type));
    if (m == nullptr) continue;
    for (int slot = m->lowestSlot; m->count > 0 && slot <= m->highestSlot; slot++) {
      HANDLE_HEAD* record = m->slots[slot];
      if (record != nullptr && record->deleteWhenLoaded && record->pendingLoads == 0) RemoveRecord(m, record);
    }
    LeaveLock(&m->lock);
  }
}

int InitHandleType(int type, int recordSize, int maxCount, HANDLE_INIT_FUNCTION init,
                   HANDLE_TERMINATE_FUNCTION terminate, const char* name) {
  if (type <= 0 || type >= HANDLE_TYPE_COUNT || maxCount <= 0 || maxCount > 0x10000) return -1;
  HANDLE_TYPE_MANAGER* m = &HandleManagers[type];
  if (m->initialised) return -1;
  if (!m->lockCreated) {
    InitLock(&m->lock);
    m->lockCreated = 1;
  }
  EnterLock(&m->lock);
  ClearManagerKeepingId(m);
  m->slots = (HANDLE_HEAD**)AllocTrackedZeroed(sizeof(HANDLE_HEAD*) * (size_t)maxCount, "", 0);
  if (m->slots == nullptr) {
    LeaveLock(&m->lock);
    return -1;
  }
  m->typeMask = type << HANDLE_TYPE_SHIFT;
  m->recordSize = recordSize;
  m->maxCount = maxCount;
  m->init = init;
  m->terminate = terminate;
  m->name = name;
  InitNodeList(&m->listHead, &m->listTail);
  m->initialised = 1;
  LeaveLock(&m->lock);
  return 0;
}

HANDLE_VALUE NewHandle(int type, HANDLE_VALUE wanted) {
  HANDLE_TYPE_MANAGER* m = ManagerOf(type);
  if (m == nullptr) return -1;
  // A wanted value that is not a handle of this type with a slot in range counts as none.
  if (wanted != -1 &&
      (wanted < 0 || (wanted & HANDLE_TYPE_MASK_BITS) != m->typeMask || (wanted & HANDLE_SLOT_MASK) >= m->maxCount))
    wanted = -1;
  m = LockLiveManager(m);
  if (m == nullptr) return -1;
  if (m->count == m->maxCount) {
    LeaveLock(&m->lock);
    AddLogLineFormat("%sハンドルの数が限界数( %d )に達していて新たなハンドルを作成できません", m->name, m->maxCount);
    return -1;
  }
  int slot = ChooseSlot(m, wanted);
  HANDLE_HEAD* record = (HANDLE_HEAD*)AllocTrackedZeroed((size_t)m->recordSize, "", 0);
  if (slot < 0 || record == nullptr) {
    FreeTracked(record);
    LeaveLock(&m->lock);
    AddLogLineFormat("%sハンドルのデータを格納するメモリ領域の確保に失敗しました", m->name);
    return -1;
  }
  m->slots[slot] = record;
  int id;
  if (wanted != -1) {
    id = (wanted & HANDLE_ID_MASK) >> HANDLE_ID_SHIFT;
  } else {
    id = m->nextId + 1;
    if (id >= 1023) id = 0;
    m->nextId = id;
  }
  record->id = id;
  record->recordSize = m->recordSize;
  record->handle = (id << HANDLE_ID_SHIFT) | m->typeMask | slot;
  m->count++;
  if (m->count == 1) {
    m->lowestSlot = m->highestSlot = slot;
  } else {
    if (slot > m->highestSlot) m->highestSlot = slot;
    if (slot < m->lowestSlot) m->lowestSlot = slot;
  }
  InsertListNode(&m->listHead, &record->node, record->handle, record);
  if (m->init != nullptr) m->init(record);
  LeaveLock(&m->lock);
  return record->handle;
}

int DeleteHandle(HANDLE_VALUE handle) {
  volatile LONG spent = 0;
  return DeleteHandleWithin(handle, WaitCount(&spent), false);
}

int DeleteHandlesOfType(int type, HANDLE_FILTER_FUNCTION filter) {
  HANDLE_TYPE_MANAGER* m = ManagerOf(type);
  if (m == nullptr) return -1;
  // Queued loads of the selected records are taken off the queue first; running ones are
  // left to finish (DeleteHandle waits for them, all of them within one wait limit).
  EnterLock(&m->lock);
  for (int slot = m->lowestSlot; m->count > 0 && slot <= m->highestSlot; slot++) {
    HANDLE_HEAD* record = m->slots[slot];
    if (record == nullptr || record->pendingLoads == 0) continue;
    if (filter != nullptr && filter(record) != 0) continue;
    if (RemovePendingLoad(record) != -2) record->pendingLoads = 0;
  }
  LeaveLock(&m->lock);
  volatile LONG spent = 0;
  volatile LONG* waited = WaitCount(&spent);
  // Each record is picked under the lock (a loader thread may free its own record meanwhile)
  // and deleted by its value after it. The bounds are read again at each step, since
  // deletions move them.
  for (int slot = 0;; slot++) {
    if (LockLiveManager(m) == nullptr) break;
    if (m->count == 0 || slot > m->highestSlot) {
      LeaveLock(&m->lock);
      break;
    }
    if (slot < m->lowestSlot) slot = m->lowestSlot;
    HANDLE_HEAD* record = m->slots[slot];
    HANDLE_VALUE handle = record != nullptr && (filter == nullptr || filter(record) == 0) ? record->handle : -1;
    LeaveLock(&m->lock);
    if (handle != -1) DeleteHandleWithin(handle, waited, true);
  }
  return 0;
}

int EndHandleType(int type) {
  HANDLE_TYPE_MANAGER* m = ManagerOf(type);
  if (m == nullptr) return -1;
  DeleteHandlesOfType(type, nullptr);
  EnterLock(&m->lock);
  // Kept records stay allocated. While one of them is still loading, the thread of its load
  // may be reading the slot table without a lock: the table is kept for it as well.
  bool loading = false;
  for (int slot = m->lowestSlot; m->count > 0 && slot <= m->highestSlot; slot++)
    if (m->slots[slot] != nullptr && m->slots[slot]->pendingLoads != 0) loading = true;
  if (!loading) FreeTracked(m->slots);
  ClearManagerKeepingId(m);
  LeaveLock(&m->lock);
  return 0;
}

HANDLE_HEAD* LookupHandleRecord(HANDLE_VALUE handle) { return Validate(ManagerOfHandle(handle), handle); }

int IsHandleLoading(HANDLE_VALUE handle) {
  HANDLE_HEAD* record = LookupHandleRecord(handle);
  if (record == nullptr) return -1;
  return record->pendingLoads != 0 ? 1 : 0;
}

// The loading count and task of a record change under the type's lock: the thread that
// queues a load and the worker that ends it may change them at the same time. A record whose
// deletion waited for this load comes due when the count reaches 0: the load's end still
// finds it, while every other lookup by its value (a new load among them) refuses it.
static int ChangeHandleLoad(HANDLE_VALUE handle, int countChange, int setTask, int taskIndex) {
  HANDLE_TYPE_MANAGER* m = LockLiveManager(ManagerOfHandle(handle));
  if (m == nullptr) return -1;
  HANDLE_HEAD* record = countChange > 0 ? Validate(m, handle) : FindRecord(m, handle);
  if (record != nullptr) {
    record->pendingLoads += countChange;
    if (setTask) record->loadTaskIndex = taskIndex;
    if (record->pendingLoads == 0 && record->deleteWhenLoaded) InterlockedIncrement(&loadState.dueDeletions);
  }
  LeaveLock(&m->lock);
  return record != nullptr ? 0 : -1;
}

int BeginHandleAsyncLoad(HANDLE_VALUE handle, int taskIndex) { return ChangeHandleLoad(handle, 1, 1, taskIndex); }

int SetHandleAsyncLoadTask(HANDLE_VALUE handle, int taskIndex) { return ChangeHandleLoad(handle, 0, 1, taskIndex); }

int EndHandleAsyncLoad(HANDLE_VALUE handle) { return ChangeHandleLoad(handle, -1, 0, 0); }

// The deletion runs on the load's own thread, which takes the record at once (IsOwnLoad); the
// end then finds no record, unless a deletion of the program's waits for this load
// (deleteWhenLoaded), which the end brings due.
void FinishHandleAsyncLoad(HANDLE_VALUE handle, int failed) {
  if (failed) DeleteHandle(handle);
  EndHandleAsyncLoad(handle);
}

int SetHandleDeleteFlag(HANDLE_VALUE handle, int* flag) {
  HANDLE_HEAD* record = LookupHandleRecord(handle);
  if (record == nullptr) return -1;
  record->deleteFlag = flag;
  return 0;
}

// The head's record size keeps the created size (graph records only grow from it).
int ResizeHandleRecord(HANDLE_VALUE handle, int newSize) {
  HANDLE_TYPE_MANAGER* m = ManagerOfHandle(handle);
  HANDLE_HEAD* record = Validate(m, handle);
  if (record == nullptr || newSize <= 0) return -1;
  if (newSize == record->recordSize) return 0;
  m = LockLiveManager(m);
  if (m == nullptr || Validate(m, handle) != record) {
    if (m != nullptr) LeaveLock(&m->lock);
    return -1;
  }
  HANDLE_HEAD* moved = (HANDLE_HEAD*)ReallocTracked(record, (size_t)newSize, "", 0);
  if (moved == nullptr) {
    LeaveLock(&m->lock);
    return -1;
  }
  if (moved != record) {
    m->slots[handle & HANDLE_SLOT_MASK] = moved;
    moved->node.data = moved;
    moved->node.previous->next = &moved->node;
    moved->node.next->previous = &moved->node;
  }
  LeaveLock(&m->lock);
  return 0;
}
