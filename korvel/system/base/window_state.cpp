/*
 * Holds the shared window-state record and checks for the main thread.
 */
#include "system/base/window_state.h"

WINDOW_STATE WindowState;

// Before any start (id 0), every thread counts as main.
int IsMainThread() { return WindowState.mainThreadId == 0 || GetCurrentThreadId() == WindowState.mainThreadId ? 1 : 0; }
