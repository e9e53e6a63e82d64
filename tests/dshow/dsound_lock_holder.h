// A stand-in for a thread that holds the process's DirectSound lock (a release of a DirectSound
// object that does not return, say): it takes the lock when made and keeps it until it is
// destroyed or its time is up.
#pragma once
#include <windows.h>

#include "sound/dsound_lock.h"

struct DSOUND_LOCK_HOLDER {
  explicit DSOUND_LOCK_HOLDER(DWORD holdMs) : holdMs_(holdMs) {
    release_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    taken_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, Hold, this, 0, nullptr);
    WaitForSingleObject(taken_, 30000);
  }
  ~DSOUND_LOCK_HOLDER() {
    SetEvent(release_);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    CloseHandle(taken_);
    CloseHandle(release_);
  }
  bool Holds() const { return held_; }

 private:
  static DWORD WINAPI Hold(LPVOID self) {
    DSOUND_LOCK_HOLDER* h = static_cast<DSOUND_LOCK_HOLDER*>(self);
    h->held_ = LockDirectSoundObjectsWithin(30000);
    SetEvent(h->taken_);
    if (!h->held_) return 0;
    WaitForSingleObject(h->release_, h->holdMs_);
    UnlockDirectSoundObjects();
    return 0;
  }
  DWORD holdMs_;
  volatile bool held_ = false;
  HANDLE release_, taken_, thread_;
};
