// The process-wide lock around the making and release of DirectSound objects.
#include "sound/dsound_lock.h"

#include "core/log.h"

namespace {
// A slim lock is ready as a zeroed static: nothing makes or deletes it.
SRWLOCK directSoundObjects = SRWLOCK_INIT;
volatile DWORD holder;  // the thread holding it, 0 for none
volatile DWORD lockLimitMs = DIRECT_SOUND_LOCK_DEFAULT_MS;
// How often a waiting taker tries the lock again.
const DWORD kRetryMs = 2;

const char kReleaseKept[] = "DirectSoundオブジェクトのロックが制限時間内に取れないため、オブジェクトを解放せずに残します";
}  // namespace

bool LockDirectSoundObjectsWithin(DWORD limitMs) {
  // A slim lock has no timed wait: it is tried until the limit passes.
  for (DWORD start = GetTickCount(); !TryAcquireSRWLockExclusive(&directSoundObjects); Sleep(kRetryMs))
    if (GetTickCount() - start >= limitMs) return false;
  holder = GetCurrentThreadId();
  return true;
}

void UnlockDirectSoundObjects() {
  holder = 0;
  ReleaseSRWLockExclusive(&directSoundObjects);
}

bool DirectSoundObjectsLockedHere() { return holder == GetCurrentThreadId(); }

void SetDirectSoundLockLimit(DWORD limitMs) { lockLimitMs = limitMs != 0 ? limitMs : DIRECT_SOUND_LOCK_DEFAULT_MS; }

DWORD DirectSoundLockLimit() { return lockLimitMs; }

int ReleaseDirectSoundObject(IUnknown* object) {
  if (object == nullptr) return 0;
  if (!LockDirectSoundObjectsWithin(DirectSoundLockLimit())) {
    AddLogLineFormat("%s", kReleaseKept);
    return -1;
  }
  object->Release();
  UnlockDirectSoundObjects();
  return 0;
}
