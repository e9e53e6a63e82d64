// Waiting between frames for a new key, pad button or click.
#include <windows.h>

#include "input/input_devices.h"
#include "korvel.h"
#include "system/base/library_flags.h"

namespace {
// Pads give no notice of a change: between two looks at them the wait lasts this long at most.
const DWORD kPadLookMs = 10;

// Until the thread's queue has input or a message, the keyboard's notification event is
// signalled, or kPadLookMs have passed. A millisecond's sleep per turn instead kept a waiting
// program looking at every device a thousand times a second.
void WaitForNextInput() {
  HANDLE events[1];
  DWORD count = 0;
  if (InputDevices.keyboardEvent != nullptr) events[count++] = InputDevices.keyboardEvent;
  MsgWaitForMultipleObjectsEx(count, events, kPadLookMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}
}  // namespace

int WaitForAnyInput() {
  // Unstarted, no window would ever give an input to wait for.
  if (CheckLibraryStarted() != 0) return -1;
  // First until everything held has been released, so that one press is not seen twice.
  if (PumpWindowMessagesLocked() == 0) {
    while (FindAnyInput(7) != 0) {
      WaitForNextInput();
      if (PumpWindowMessagesLocked() != 0) break;
    }
  }
  int found = 0;
  if (PumpWindowMessagesLocked() == 0) {
    for (;;) {
      found = FindAnyInput(7);
      if (found != 0) break;
      WaitForNextInput();
      if (PumpWindowMessagesLocked() != 0) break;
    }
  }
  return found;
}
