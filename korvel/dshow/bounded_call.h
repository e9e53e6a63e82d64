// DirectShow calls that a file's content reaches (a render, the stop of a running graph, the
// release that stops it) can wait for good inside the system's parser. Such a call runs on a
// thread of its own and its caller waits for it a bounded time. Past the limit the caller goes
// on without the call's work and the thread keeps it: once the call returns, the thread runs
// the work's finish, which releases what the work holds and frees it, and then ends, leaving
// nothing behind.
//
// A thread left behind stays harmless whatever happens around it: it initialises COM itself
// (so the apartment outlives the library's COM end), and it holds references on ole32, on the
// module of the object it calls and on the module of the library's own code until it ends (so
// nothing it runs in is unloaded under it, not even by a host that unloads the DLL the library
// is linked into after the library's end); releasing the last of them ends the thread.
// At most DSHOW_STALLED_MAX graphs may be in the roads' calls or left behind: a road reserves
// room before it builds a graph, waiting while other roads give room back, or is refused once
// works left behind hold it all; the room goes with a call left behind to its thread, which
// gives it back once the graph is let go.
// The library's end waits a bounded time for the works left behind and then lets the rest
// go; they no longer count against the library's next start.
#pragma once
#include <windows.h>
#include <unknwn.h>

enum {
  DSHOW_STALLED_MAX = 4,
  // RunBoundedDShowCall's results.
  DSHOW_CALL_RETURNED = 0,  // the work is the caller's again
  DSHOW_CALL_LEFT = 1,      // the work is the thread's now: the caller must not touch it
  DSHOW_CALL_NOT_RUN = -1,  // no thread could be made; nothing was called
  // ReserveDShowRoom's refusals.
  DSHOW_ROOM_HELD_BY_LEFT_WORKS = -1,  // works left behind to their threads hold all of it
  DSHOW_ROOM_HELD_BY_ROADS = -2,       // roads hold it and none came back within the limit
  DSHOW_ROOM_ENDING = -3,              // the library's end began while the road waited
};

typedef void (*DSHOW_WORK_FUNCTION)(void* work);

// Room for one graph's calls, held by its road (a record of the caller's, never of the work,
// which the caller may not touch once it is handed over). Zeroed: nothing held.
struct DSHOW_ROOM {
  int held;
  int generation;  // the start in which it was taken
};

// Takes room for a graph once fewer than DSHOW_STALLED_MAX are held: 0, or a refusal. While
// roads hold room the wait goes on as long as some room comes back within limitMs of the
// last that did (each road gives its room back within its own bounded calls), and ends with
// DSHOW_ROOM_HELD_BY_ROADS when none did; while works left behind hold all of it (they may be
// stalled for good) it ends with DSHOW_ROOM_HELD_BY_LEFT_WORKS after limitMs, a second at most.
// Once the library's end has begun, a wait ends at once with DSHOW_ROOM_ENDING.
int ReserveDShowRoom(DSHOW_ROOM* room, DWORD limitMs);
// Takes room whatever is held: for the release of a graph that exists already, which is never
// refused (the graph would stay for good).
void TakeDShowRoom(DSHOW_ROOM* room);
// Gives room back; nothing when none is held (a call left behind took it along).
void ReturnDShowRoom(DSHOW_ROOM* room);

// Runs call(work) on a thread of its own and waits for it at most limitMs. When it has not
// returned by then, finish(work) runs on that thread after it returns, and the room (may be
// null) goes with the work: the thread gives it back after the finish. The module of `object`
// (the COM object the call works on, may be null) stays loaded while the thread runs.
int RunBoundedDShowCall(DSHOW_WORK_FUNCTION call, DSHOW_WORK_FUNCTION finish, void* work, IUnknown* object,
                        DWORD limitMs, DSHOW_ROOM* room);
// Works of this start left behind whose call has not returned yet.
int CountStalledDShowCalls();
// The library's end: waits at most limitMs for the works left behind to end; those still
// stalled then are let go (logged) and, with all room taken in this start, no longer counted.
void EndBoundedDShowCalls(DWORD limitMs);
