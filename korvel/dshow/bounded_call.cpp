// Bounded DirectShow calls: each on a thread of its own, waited for a limited time, its work
// handed to the thread when the limit passes.
#include "dshow/bounded_call.h"

#include <initializer_list>

#include "core/log.h"
#include "core/memory.h"
#include "core/winapi.h"
#include "system/base/window_state.h"

namespace {
enum { CALL_RUNNING = 0, CALL_RETURNED = 1, CALL_LEFT = 2 };
const DWORD kPollMs = 10;
// A road waits at most this long for room that works left behind hold: graphs stalled for good
// would otherwise cost every later road its whole limit. Room that roads hold comes back
// within their own bounded calls: it is waited for as long as some comes back within the
// waiting road's limit.
const DWORD kRoomWaitCapMs = 1000;

// One call and its thread. The caller and the thread each hold a reference; the last one
// frees it. Everything the thread needs after the hand-over is here, so that it reads nothing
// the library's end clears.
struct DSHOW_CALL_RECORD {
  DSHOW_WORK_FUNCTION call;
  DSHOW_WORK_FUNCTION finish;
  void* work;
  LONG state;  // CALL_*, changed under the module lock
  int generation;  // the start in which the work was left behind
  DSHOW_ROOM room;  // the room the work took along when it was left behind
  volatile LONG references;
  HMODULE ole32;         // a reference of the thread's own
  HMODULE objectModule;  // the module of the object called, a reference of the thread's own
  HMODULE ownModule;     // the module of this code, a reference of the thread's own
  HRESULT(WINAPI* coInitializeEx)(LPVOID, DWORD);
  void(WINAPI* coUninitialize)();
};

// Module state. The lock is made on first use and never deleted: threads left behind may take
// it at any time, after the library's end too.
struct BOUNDED_CALLS_STATE {
  volatile LONG lockState;  // 0 none, 1 being made, 2 made
  CRITICAL_SECTION lock;
  int stalled;     // works of this generation left behind whose call has not returned
  int roomHeld;    // room of this generation held by roads and by works left behind
  int roomLeft;    // of which the works left behind hold this much
  unsigned roomReturns;  // room given back so far, of any start: the roads' progress
  int generation;  // advanced by each library end, which lets the stalled works go
};
BOUNDED_CALLS_STATE calls;

CRITICAL_SECTION* CallsLock() {
  if (calls.lockState != 2) {
    if (InterlockedCompareExchange(&calls.lockState, 1, 0) == 0) {
      InitializeCriticalSection(&calls.lock);
      InterlockedExchange(&calls.lockState, 2);
    }
    while (calls.lockState != 2) Sleep(0);
  }
  return &calls.lock;
}

void DropReference(DSHOW_CALL_RECORD* r) {
  if (InterlockedDecrement(&r->references) == 0) FreeTracked(r);
}

// The module whose code implements the object (that of its QueryInterface), with a reference.
HMODULE PinModuleOf(IUnknown* object) {
  if (object == nullptr) return nullptr;
  void* code = (*reinterpret_cast<void***>(object))[0];
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<LPCSTR>(code), &module)) return nullptr;
  return module;
}

HMODULE PinModuleNamed(const char* name) {
  HMODULE module = nullptr;
  return GetModuleHandleExA(0, name, &module) ? module : nullptr;
}

// The module of this code (that of this function), with a reference.
HMODULE PinOwnModule() {
  HMODULE module = nullptr;
  return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&PinOwnModule), &module)
             ? module
             : nullptr;
}

// Under the lock.
void ReturnRoomLocked(DSHOW_ROOM* room, bool fromLeftWork) {
  if (room->held) calls.roomReturns++;
  if (room->held && room->generation == calls.generation) {
    calls.roomHeld--;
    if (fromLeftWork) calls.roomLeft--;
  }
  room->held = 0;
}

DWORD WINAPI RunCallThread(LPVOID parameter) {
  DSHOW_CALL_RECORD* r = static_cast<DSHOW_CALL_RECORD*>(parameter);
  bool com = r->coInitializeEx != nullptr && SUCCEEDED(r->coInitializeEx(nullptr, COINIT_MULTITHREADED));
  r->call(r->work);
  EnterCriticalSection(CallsLock());
  LONG was = r->state;
  r->state = CALL_RETURNED;
  if (was == CALL_LEFT && r->generation == calls.generation) calls.stalled--;
  LeaveCriticalSection(CallsLock());
  if (was == CALL_LEFT) {
    r->finish(r->work);
    // The graph is let go: its room comes back.
    EnterCriticalSection(CallsLock());
    ReturnRoomLocked(&r->room, true);
    LeaveCriticalSection(CallsLock());
  }
  if (com && r->coUninitialize != nullptr) r->coUninitialize();
  HMODULE ole32 = r->ole32, objectModule = r->objectModule, ownModule = r->ownModule;
  DropReference(r);
  if (objectModule != nullptr) FreeLibrary(objectModule);
  if (ole32 != nullptr) FreeLibrary(ole32);
  // The last instruction of this code the thread runs: a host may unload it right after.
  if (ownModule != nullptr) FreeLibraryAndExitThread(ownModule, 0);
  return 0;
}
}  // namespace

int RunBoundedDShowCall(DSHOW_WORK_FUNCTION call, DSHOW_WORK_FUNCTION finish, void* work, IUnknown* object,
                        DWORD limitMs, DSHOW_ROOM* room) {
  DSHOW_CALL_RECORD* r = static_cast<DSHOW_CALL_RECORD*>(AllocTrackedZeroed(sizeof(DSHOW_CALL_RECORD), "", 0));
  if (r == nullptr) return DSHOW_CALL_NOT_RUN;
  r->call = call;
  r->finish = finish;
  r->work = work;
  r->state = CALL_RUNNING;
  r->references = 2;
  r->coInitializeEx = WinApi.ole32.CoInitializeEx;
  r->coUninitialize = WinApi.ole32.CoUninitialize;
  r->ole32 = PinModuleNamed("ole32.dll");
  r->objectModule = PinModuleOf(object);
  r->ownModule = PinOwnModule();
  CallsLock();
  HANDLE thread = CreateThread(nullptr, 0, RunCallThread, r, 0, nullptr);
  if (thread == nullptr) {
    for (HMODULE module : {r->ownModule, r->objectModule, r->ole32})
      if (module != nullptr) FreeLibrary(module);
    FreeTracked(r);
    return DSHOW_CALL_NOT_RUN;
  }
  WaitForSingleObject(thread, limitMs);
  // The thread handle is not needed past the wait: the thread ends on its own.
  CloseHandle(thread);
  EnterCriticalSection(CallsLock());
  bool left = r->state == CALL_RUNNING;
  if (left) {
    r->state = CALL_LEFT;
    r->generation = calls.generation;
    calls.stalled++;
    // The room goes with the work (the thread reads it only once it sees the work left).
    if (room != nullptr && room->held) {
      r->room = *room;
      room->held = 0;
      if (r->room.generation == calls.generation) calls.roomLeft++;
    }
  }
  LeaveCriticalSection(CallsLock());
  DropReference(r);
  return left ? DSHOW_CALL_LEFT : DSHOW_CALL_RETURNED;
}

int CountStalledDShowCalls() {
  EnterCriticalSection(CallsLock());
  int stalled = calls.stalled;
  LeaveCriticalSection(CallsLock());
  return stalled;
}

int ReserveDShowRoom(DSHOW_ROOM* room, DWORD limitMs) {
  if (room->held) return 0;
  DWORD start = GetTickCount(), progress = start;
  unsigned returnsSeen = 0;
  for (bool first = true;; first = false, Sleep(kPollMs)) {
    EnterCriticalSection(CallsLock());
    bool taken = calls.roomHeld < DSHOW_STALLED_MAX;
    if (taken) {
      calls.roomHeld++;
      room->held = 1;
      room->generation = calls.generation;
    }
    bool heldByLeftWorks = calls.roomLeft >= calls.roomHeld;
    unsigned returns = calls.roomReturns;
    LeaveCriticalSection(CallsLock());
    if (taken) return 0;
    // The library's end builds no graph more: a road waiting for room gives up at once.
    if (*static_cast<volatile int*>(&WindowState.ending) != 0) return DSHOW_ROOM_ENDING;
    DWORD now = GetTickCount();
    // Room that came back (and went to another road) is progress: the wait starts again.
    if (first || returns != returnsSeen) {
      returnsSeen = returns;
      progress = now;
    }
    if (heldByLeftWorks && now - start >= (limitMs < kRoomWaitCapMs ? limitMs : kRoomWaitCapMs))
      return DSHOW_ROOM_HELD_BY_LEFT_WORKS;
    if (now - progress >= limitMs) return DSHOW_ROOM_HELD_BY_ROADS;
  }
}

void TakeDShowRoom(DSHOW_ROOM* room) {
  if (room->held) return;
  EnterCriticalSection(CallsLock());
  calls.roomHeld++;
  room->held = 1;
  room->generation = calls.generation;
  LeaveCriticalSection(CallsLock());
}

void ReturnDShowRoom(DSHOW_ROOM* room) {
  if (!room->held) return;
  EnterCriticalSection(CallsLock());
  ReturnRoomLocked(room, false);
  LeaveCriticalSection(CallsLock());
}

void EndBoundedDShowCalls(DWORD limitMs) {
  for (DWORD start = GetTickCount(); CountStalledDShowCalls() > 0 && GetTickCount() - start < limitMs;)
    Sleep(kPollMs);
  EnterCriticalSection(CallsLock());
  int stalled = calls.stalled;
  calls.stalled = 0;
  calls.roomHeld = calls.roomLeft = 0;
  calls.generation++;
  LeaveCriticalSection(CallsLock());
  if (stalled > 0)
    AddLogLineFormat("解放の終わらないDirectShowグラフが %d 個あります。そのスレッドに任せたまま終了します", stalled);
}
