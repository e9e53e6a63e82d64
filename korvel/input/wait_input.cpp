// Waiting between frames for a new key, pad button or click.
#include <windows.h>

#include "korvel.h"
#include "system/base/library_flags.h"

int WaitForAnyInput() {
  // Unstarted, no window would ever give an input to wait for.
  if (CheckLibraryStarted() != 0) return -1;
  // First until everything held has been released, so that one press is not seen twice.
  if (PumpWindowMessagesLocked() == 0) {
    while (FindAnyInput(7) != 0) {
      Sleep(1);
      if (PumpWindowMessagesLocked() != 0) break;
    }
  }
  int found = 0;
  if (PumpWindowMessagesLocked() == 0) {
    for (;;) {
      found = FindAnyInput(7);
      if (found != 0) break;
      Sleep(1);
      if (PumpWindowMessagesLocked() != 0) break;
    }
  }
  return found;
}
