// One lock of the whole process around the making and the last release of DirectSound objects:
// the system's DirectSound breaks when several threads make or release them at once (its
// device is set up by the first object and torn down with the last). The library's own device
// object and the system's audio renderer of a movie's graph are made and let go under it.
// The lock needs no set-up and is never ended, so threads left behind may take it any time.
// A thread left behind may also hold it for good (a release that never returns), so every
// taker waits a bounded time and goes without what the lock guards when it cannot have it.
#pragma once
#include <windows.h>
#include <unknwn.h>

// Takes the lock within limitMs: true when it is held, false (nothing held) past the limit.
bool LockDirectSoundObjectsWithin(DWORD limitMs);
void UnlockDirectSoundObjects();
// Whether the calling thread holds the lock.
bool DirectSoundObjectsLockedHere();
// How long the library's own takers wait (its sound start and end, the release of a movie's
// audio renderer): DIRECT_SOUND_LOCK_DEFAULT_MS, or what a test sets; 0 puts the default back.
enum { DIRECT_SOUND_LOCK_DEFAULT_MS = 5000 };
void SetDirectSoundLockLimit(DWORD limitMs);
DWORD DirectSoundLockLimit();
// Releases the object under the lock, taken within the library's limit; null: nothing. 0, or
// -1 when the lock could not be had: the object is then kept (logged), never released beside
// another thread's making or release.
int ReleaseDirectSoundObject(IUnknown* object);
