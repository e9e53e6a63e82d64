// One lock of the whole process around the making and the last release of DirectSound objects:
// the system's DirectSound breaks when several threads make or release them at once (its
// device is set up by the first object and torn down with the last). The library's own device
// object and the system's audio renderer of a movie's graph are made and let go under it.
// The lock needs no set-up and is never ended, so threads left behind may take it any time.
#pragma once
#include <windows.h>
#include <unknwn.h>

void LockDirectSoundObjects();
void UnlockDirectSoundObjects();
// Whether the calling thread holds the lock.
bool DirectSoundObjectsLockedHere();
// Releases the object under the lock; null: nothing.
void ReleaseDirectSoundObject(IUnknown* object);
