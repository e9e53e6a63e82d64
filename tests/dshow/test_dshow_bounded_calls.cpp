// Bounded DirectShow calls: a call that returns in time gives its work back; one that does not
// is left to its thread, which initialises COM itself, keeps the modules of the object it calls
// and of the library's own code loaded, runs the finish once the call returns and leaves no
// handle or block behind; room for a fixed number of graphs is reserved before their calls and
// given back when they end, the roads waiting or refused meanwhile; the library's end lets the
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
  EXPECT_EQ(RunBoundedDShowCall(WaitToBeLetGo, CountFinish, &c, nullptr, 10000, nullptr), DSHOW_CALL_RETURNED);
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
      ASSERT_EQ(RunBoundedDShowCall(WaitToBeLetGo, CountFinish, &c, nullptr, 50, nullptr), DSHOW_CALL_LEFT);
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

// Room is a reservation: of roads that ask together, only as many as there is room for get it;
// a call left behind takes its road's room along and its thread gives it back once the work is
// finished; a call that returns in time leaves it with its road.
TEST_F(BoundedCalls, RoomIsReservedBeforeACallAndGivenBackWhenItEnds) {
  struct ROAD {
    HANDLE go;
    DSHOW_ROOM room;
    int result;
    static DWORD WINAPI Run(LPVOID p) {
      ROAD* road = static_cast<ROAD*>(p);
      WaitForSingleObject(road->go, 10000);
      road->result = ReserveDShowRoom(&road->room, 300);
      return 0;
    }
  };
  const int kRoads = 3 * DSHOW_STALLED_MAX;
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ROAD roads[kRoads];
  HANDLE threads[kRoads];
  for (int i = 0; i < kRoads; i++) {
    roads[i] = ROAD{go, {}, 1};
    threads[i] = CreateThread(nullptr, 0, ROAD::Run, &roads[i], 0, nullptr);
    ASSERT_NE(threads[i], nullptr);
  }
  SetEvent(go);
  WaitForMultipleObjects(kRoads, threads, TRUE, 30000);
  int reserved = 0;
  for (int i = 0; i < kRoads; i++) {
    CloseHandle(threads[i]);
    EXPECT_EQ(roads[i].result == 0, roads[i].room.held == 1);
    if (roads[i].result == 0) reserved++;
  }
  CloseHandle(go);
  EXPECT_EQ(reserved, DSHOW_STALLED_MAX) << "roads that asked together";

  // Left behind, a call takes its road's room along; returned in time, it leaves it.
  HELD_CALL held[DSHOW_STALLED_MAX];
  int next = 0;
  for (ROAD& road : roads) {
    if (!road.room.held) continue;
    HELD_CALL& c = held[next++];
    if (next == 1) SetEvent(c.letGo);
    int call = RunBoundedDShowCall(WaitToBeLetGo, CountFinish, &c, nullptr, next == 1 ? 10000 : 20, &road.room);
    EXPECT_EQ(call, next == 1 ? DSHOW_CALL_RETURNED : DSHOW_CALL_LEFT);
    EXPECT_EQ(road.room.held, next == 1 ? 1 : 0);
    ReturnDShowRoom(&road.room);  // nothing for the rooms taken along
  }
  ASSERT_EQ(next, DSHOW_STALLED_MAX);
  DSHOW_ROOM spare = {};
  EXPECT_EQ(ReserveDShowRoom(&spare, 0), 0) << "the road of the call that returned gave its room back";
  DSHOW_ROOM none = {};
  DWORD start = GetTickCount();
  EXPECT_EQ(ReserveDShowRoom(&none, 200), DSHOW_ROOM_HELD_BY_ROADS) << "the calls left behind and one road hold the room";
  EXPECT_GE(GetTickCount() - start, 150u) << "it waited for room first";
  // Room held by works left behind is waited for a second at most, whatever the limit.
  ReturnDShowRoom(&spare);
  DSHOW_ROOM fourth = {};
  ASSERT_EQ(ReserveDShowRoom(&fourth, 0), 0);
  HELD_CALL extra;
  ASSERT_EQ(RunBoundedDShowCall(WaitToBeLetGo, CountFinish, &extra, nullptr, 20, &fourth), DSHOW_CALL_LEFT);
  start = GetTickCount();
  EXPECT_EQ(ReserveDShowRoom(&none, 20000), DSHOW_ROOM_HELD_BY_LEFT_WORKS);
  EXPECT_LT(GetTickCount() - start, 5000u);
  // A release is never refused room.
  DSHOW_ROOM release = {};
  TakeDShowRoom(&release);
  EXPECT_EQ(release.held, 1);
  ReturnDShowRoom(&release);
  // Once a call left behind has finished, its room comes back.
  SetEvent(held[1].letGo);
  EXPECT_TRUE(WaitUntil([&] { return held[1].finished == 1; }));
  EXPECT_EQ(ReserveDShowRoom(&none, 10000), 0);
  ReturnDShowRoom(&none);
  for (HELD_CALL& c : held) SetEvent(c.letGo);
  SetEvent(extra.letGo);
  for (int i = 1; i < DSHOW_STALLED_MAX; i++) EXPECT_TRUE(WaitUntil([&] { return held[i].finished == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return extra.finished == 1; }));
  EXPECT_EQ(ReserveDShowRoom(&none, 0), 0) << "every room came back";
  ReturnDShowRoom(&none);
}

// Room a road holds (its calls not left behind) comes back within its limits: another road
// waits for it within its own limit, past the second it waits for works left behind.
TEST_F(BoundedCalls, RoomHeldByARoadIsWaitedForWithinTheLimit) {
  DSHOW_ROOM rooms[DSHOW_STALLED_MAX] = {};
  for (DSHOW_ROOM& room : rooms) ASSERT_EQ(ReserveDShowRoom(&room, 0), 0);
  struct GIVER {
    DSHOW_ROOM* room;
    static DWORD WINAPI Run(LPVOID p) {
      Sleep(1500);
      ReturnDShowRoom(static_cast<GIVER*>(p)->room);
      return 0;
    }
  } giver = {&rooms[0]};
  HANDLE thread = CreateThread(nullptr, 0, GIVER::Run, &giver, 0, nullptr);
  DSHOW_ROOM mine = {};
  EXPECT_EQ(ReserveDShowRoom(&mine, 20000), 0);
  WaitForSingleObject(thread, 20000);
  CloseHandle(thread);
  ReturnDShowRoom(&mine);
  for (DSHOW_ROOM& room : rooms) ReturnDShowRoom(&room);
}

// The library's end waits a bounded time, then lets the stalled calls go: they still finish
// when they return, and they no longer count, neither against the next start nor below it.
TEST_F(BoundedCalls, EndLetsStalledCallsGoWithoutCountingThemLater) {
  HELD_CALL old;
  ASSERT_EQ(RunBoundedDShowCall(WaitToBeLetGo, CountFinish, &old, nullptr, 20, nullptr), DSHOW_CALL_LEFT);
  DWORD start = GetTickCount();
  EndBoundedDShowCalls(300);
  DWORD waited = GetTickCount() - start;
  EXPECT_GE(waited, 250u);
  EXPECT_LT(waited, 5000u);
  EXPECT_EQ(CountStalledDShowCalls(), 0);
  EXPECT_NE(ReadLogWithoutStamps().find("解放の終わらないDirectShowグラフが 1 個あります"), std::string::npos);
  HELD_CALL fresh;
  ASSERT_EQ(RunBoundedDShowCall(WaitToBeLetGo, CountFinish, &fresh, nullptr, 20, nullptr), DSHOW_CALL_LEFT);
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
  ASSERT_EQ(RunBoundedDShowCall(WaitToBeLetGo, CountFinish, &c, c.graph, 20, nullptr), DSHOW_CALL_LEFT);
  FreeLibrary(module);
  EXPECT_NE(GetModuleHandleA(kModule), nullptr) << "the call's thread holds the module";
  // The call now releases the graph, in the module's code.
  SetEvent(c.letGo);
  EXPECT_TRUE(WaitUntil([&] { return c.finished == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return GetModuleHandleA(kModule) == nullptr; })) << "and lets it go when it ends";
}

// The library linked into a DLL: a call left behind holds the module of the library's code, so
// that a host that unloads the DLL does not take the code from under the thread, which lets it
// go when it ends.
TEST_F(BoundedCalls, CallLeftBehindHoldsTheModuleOfTheLibrarysOwnCode) {
  const char kModule[] = "dshow_library_module.dll";
  HMODULE module = LoadLibraryA(stalled_graph::BesideProgram(kModule).c_str());
  ASSERT_NE(module, nullptr) << "the build puts " << kModule << " beside the test programs";
  auto start = (int (*)(HANDLE))(void*)GetProcAddress(module, "StartHeldCall");
  ASSERT_NE(start, nullptr);
  HANDLE letGo = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(start(letGo), DSHOW_CALL_LEFT);
  FreeLibrary(module);
  ASSERT_NE(GetModuleHandleA(kModule), nullptr) << "the call's thread holds the library's module";
  SetEvent(letGo);
  EXPECT_TRUE(WaitUntil([&] { return GetModuleHandleA(kModule) == nullptr; })) << "and lets it go when it ends";
  CloseHandle(letGo);
}

// Roads that keep giving room back (to other roads, which take it at once) are waited for past
// the limit: the limit counts from the last room that came back, so a load waits while others
// finish and is refused only when none does.
TEST_F(BoundedCalls, RoomComingBackKeepsARoadWaitingPastItsLimit) {
  DSHOW_ROOM rooms[DSHOW_STALLED_MAX] = {};
  for (DSHOW_ROOM& room : rooms) ASSERT_EQ(ReserveDShowRoom(&room, 0), 0);
  struct ROADS {
    DSHOW_ROOM* rooms;
    static DWORD WINAPI Run(LPVOID p) {
      DSHOW_ROOM* rooms = static_cast<ROADS*>(p)->rooms;
      // Each round a road ends and the next road has its room (taken first, so that no
      // moment leaves room free).
      for (int round = 0; round < 8; round++) {
        Sleep(500);
        DSHOW_ROOM next = {};
        TakeDShowRoom(&next);
        ReturnDShowRoom(&rooms[round % DSHOW_STALLED_MAX]);
        rooms[round % DSHOW_STALLED_MAX] = next;
      }
      Sleep(500);
      ReturnDShowRoom(&rooms[0]);
      return 0;
    }
  } roads = {rooms};
  HANDLE thread = CreateThread(nullptr, 0, ROADS::Run, &roads, 0, nullptr);
  DSHOW_ROOM mine = {};
  DWORD start = GetTickCount();
  EXPECT_EQ(ReserveDShowRoom(&mine, 2000), 0);
  EXPECT_GE(GetTickCount() - start, 2000u) << "it waited past its limit while room came back";
  WaitForSingleObject(thread, 30000);
  CloseHandle(thread);
  ReturnDShowRoom(&mine);
  for (DSHOW_ROOM& room : rooms) ReturnDShowRoom(&room);
  // With no room coming back, the same wait ends at its limit with the roads named.
  for (DSHOW_ROOM& room : rooms) ASSERT_EQ(ReserveDShowRoom(&room, 0), 0);
  EXPECT_EQ(ReserveDShowRoom(&mine, 300), DSHOW_ROOM_HELD_BY_ROADS);
  for (DSHOW_ROOM& room : rooms) ReturnDShowRoom(&room);
}

}  // namespace
