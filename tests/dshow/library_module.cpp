// The library linked into a DLL of its own (dshow_library_module.dll), as a program's plug-in
// would link it, so that a test can unload the DLL while a bounded call it started still runs.
#include <windows.h>

#include "dshow/bounded_call.h"

namespace {
void WaitToBeLetGo(void* work) { WaitForSingleObject(static_cast<HANDLE>(work), 30000); }
void Finish(void* work) { (void)work; }
}  // namespace

// Starts a call that waits for the event and leaves it behind at once: DSHOW_CALL_LEFT.
extern "C" __declspec(dllexport) int StartHeldCall(HANDLE letGo) {
  return RunBoundedDShowCall(WaitToBeLetGo, Finish, letGo, nullptr, 20, nullptr);
}
