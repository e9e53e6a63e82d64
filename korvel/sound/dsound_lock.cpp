// The process-wide lock around the making and release of DirectSound objects.
#include "sound/dsound_lock.h"

namespace {
// A slim lock is ready as a zeroed static: nothing makes or deletes it.
SRWLOCK directSoundObjects = SRWLOCK_INIT;
volatile DWORD holder;  // the thread holding it, 0 for none
}  // namespace

void LockDirectSoundObjects() {
  AcquireSRWLockExclusive(&directSoundObjects);
  holder = GetCurrentThreadId();
}

void UnlockDirectSoundObjects() {
  holder = 0;
  ReleaseSRWLockExclusive(&directSoundObjects);
}

bool DirectSoundObjectsLockedHere() { return holder == GetCurrentThreadId(); }

void ReleaseDirectSoundObject(IUnknown* object) {
  if (object == nullptr) return;
  LockDirectSoundObjects();
  object->Release();
  UnlockDirectSoundObjects();
}
