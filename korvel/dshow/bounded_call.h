// DirectShow calls that a file's content reaches (a render, the stop of a running graph, the
// release that stops it) can wait for good inside the system's parser. Such a call runs on a
// thread of its own and its caller waits for it a bounded time. Past the limit the caller goes
// on without the call's work and the thread keeps it: once the call returns, the thread runs
// the work's finish, which releases what the work holds and frees it, and then ends, leaving
// nothing behind.
//
// A thread left behind stays harmless whatever happens around it: it initialises COM itself
// (so the apartment outlives the library's COM end), and it holds references on ole32 and on
// the module of the object it calls until it ends (so nothing it runs in is unloaded under
// it). At most DSHOW_STALLED_MAX works may be left behind: a road that would build another
// graph first waits for room, within its limit, or is refused. The library's end waits a
// bounded time for the works left behind and then lets the rest go; they no longer count
// against the library's next start.
#pragma once
#include <windows.h>
#include <unknwn.h>

enum {
  DSHOW_STALLED_MAX = 4,
  // RunBoundedDShowCall's results.
  DSHOW_CALL_RETURNED = 0,  // the work is the caller's again
  DSHOW_CALL_LEFT = 1,      // the work is the thread's now: the caller must not touch it
  DSHOW_CALL_NOT_RUN = -1,  // no thread could be made; nothing was called
};

typedef void (*DSHOW_WORK_FUNCTION)(void* work);

// Runs call(work) on a thread of its own and waits for it at most limitMs. When it has not
// returned by then, finish(work) runs on that thread after it returns. The module of `object`
// (the COM object the call works on, may be null) stays loaded while the thread runs.
int RunBoundedDShowCall(DSHOW_WORK_FUNCTION call, DSHOW_WORK_FUNCTION finish, void* work, IUnknown* object,
                        DWORD limitMs);
// 0 once fewer than DSHOW_STALLED_MAX works are left behind (waiting at most limitMs, and
// never more than a second, for one to end); -1 when that many are still stalled.
int WaitForDShowRoom(DWORD limitMs);
// Works of this start left behind whose call has not returned yet.
int CountStalledDShowCalls();
// The library's end: waits at most limitMs for the works left behind to end; those still
// stalled then are let go (logged) and no longer counted.
void EndBoundedDShowCalls(DWORD limitMs);
