/*
 * Window-facing services built on the shared WindowState: title and icon, run-while-inactive and
 * loading flags, clipboard text, the cursor and mouse position, bringing a window to the front,
 * and the menu and toolbar tables. The title and icon setters store their value first and touch
 * the window only when one exists, so an early call just records it. Menu visibility comes from
 * ShouldShowMenu, which combines the window mode, the hover flag set by UpdateMenuAutoDisplay and
 * the user's hide flag. SetMenuVisible compares its answer before and after a change.
 * CollectMenuItems fills the item table that GetMenuItemText searches.
 */
#include "system/base/window_services.h"

#include <commctrl.h>
#include <shellapi.h>

#include "core/memory.h"
#include "core/strings.h"
#include "core/winapi.h"
#include "korvel.h"
#include "system/base/library_flags.h"
#include "system/base/window_mode.h"
#include "system/base/window_state.h"

namespace {
// In full-screen mode, a cursor above this screen row counts as hovering over the menu area.
const int kMenuAreaHeight = 60;
// Items past this count are not recorded, but their submenus are still walked.
const int kMenuItemMax = 128;

struct MENU_ITEM {
  HMENU menu;
  int position;
  int id;
  char name[128];
};

// The menu and toolbar tables; no menu or toolbar is created by this library, so they stay
// empty unless a program attaches one.
struct MENU_TABLES {
  // Entries in use in items.
  int itemCount;
  MENU_ITEM items[kMenuItemMax];
  // Entries in use in buttons; RemoveAllToolbarButtons relies on it matching the toolbar's own
  // count.
  int buttonCount;
  TBBUTTON buttons[64];
};
MENU_TABLES MenuTables;

// 1 for a separator, 0 with the name, -1 on failure.
int ReadMenuItem(HMENU menu, MENUITEMINFOA* info, int position, char* name, int nameSize) {
  ZeroMemory(info, sizeof(*info));
  info->cbSize = sizeof(*info);
  info->fMask = MIIM_FTYPE | MIIM_ID | MIIM_SUBMENU | MIIM_STRING;
  info->dwTypeData = name;
  // One character is held back from the buffer size. The name is also emptied first, so a failed
  // read or an item without text leaves "".
  info->cch = (UINT)(nameSize - 1);
  name[0] = 0;
  if (!GetMenuItemInfoA(menu, (UINT)position, TRUE, info)) return -1;
  return (info->fType & MFT_SEPARATOR) ? 1 : 0;
}
}  // namespace

HWND GetMainWindow() { return WindowState.mainWindow; }
// Both the main and output windows are the same handle.
HWND GetOutputWindow() { return WindowState.mainWindow; }

int SetWindowTitleText(const char* text) {
  if (text == nullptr) return -1;  // the title stays as it was
  // Bounded: a longer title is cut at 255 characters.
  int length = 0;
  while (text[length] != 0 && length < (int)sizeof(WindowState.windowTitle) - 1) length++;
  CopyMemoryBytes(WindowState.windowTitle, text, (size_t)length);
  WindowState.windowTitle[length] = 0;
  if (WindowState.mainWindow != nullptr) SetWindowTextA(WindowState.mainWindow, WindowState.windowTitle);
  return 0;
}

int ApplyWindowIcon(int resourceId) {
  // Stored even without a window. Resource id 0 selects the system's default application icon.
  WindowState.iconId = resourceId;
  if (WindowState.mainWindow == nullptr) return 0;
  HICON icon = resourceId != 0 ? LoadIconA(WindowState.instance, MAKEINTRESOURCEA(resourceId))
                               : LoadIconA(nullptr, IDI_APPLICATION);
  // Sets the class icon, which every window of that class shares.
  SetClassLongPtrA(WindowState.mainWindow, GCLP_HICON, (LONG_PTR)icon);
  return 0;
}

int SetRunWhileInactive(int flag) {
  // The pump's wait test reads this: non-zero keeps it dispatching instead of sleeping while the
  // window is inactive or minimised.
  WindowState.runWhileInactive = flag;
  return 0;
}

int IsRunWhileInactive() { return WindowState.runWhileInactive; }

int AllowMultipleInstances(int flag) {
  WindowState.allowMultipleInstances = flag;
  return 0;
}

int IsWindowActive() { return WindowState.active; }
int IsWindowClosing() { return WindowState.closing; }

int GetWindowTopLeft(int* x, int* y) {
  // Uses the library-start test rather than a null-window check.
  if (CheckLibraryStarted() != 0) return -1;  // no window to measure
  RECT rect = {};
  GetWindowRect(WindowState.mainWindow, &rect);
  if (x != nullptr) *x = rect.left;
  if (y != nullptr) *y = rect.top;
  return 0;
}

int SetDesktopComposition(int enable) {
  int off = enable ? 0 : 1;
  // compositionOff caches the applied state, so repeating the same request does nothing. For
  // example, enable 0 gives off 1, and it is recorded even when the DWM entry point is absent.
  if (off == WindowState.compositionOff) return 0;
  if (WinApi.dwmapi.DwmEnableComposition != nullptr) WinApi.dwmapi.DwmEnableComposition(enable ? 1 : 0);
  WindowState.compositionOff = off;
  return 0;
}

int EnableAsyncLoading(int flag) {
  LibraryFlags.useAsyncLoading = flag;
  return 0;
}

// Normalised to 0 or 1 whatever value was stored.
int IsAsyncLoadingEnabled() { return LibraryFlags.useAsyncLoading != 0 ? 1 : 0; }

int ApplyDragAcceptFiles() {
  // Applies the stored flag; the flag itself is set elsewhere.
  DragAcceptFiles(WindowState.mainWindow, WindowState.dragAcceptFiles ? TRUE : FALSE);
  return 0;
}

int ClearDroppedFiles() {
  // Each slot is freed and nulled before the count drops to 0, so a second call finds nothing to
  // do.
  for (int i = 0; i < WindowState.droppedFileCount; i++) {
    FreeTracked(WindowState.droppedFiles[i]);
    WindowState.droppedFiles[i] = nullptr;
  }
  WindowState.droppedFileCount = 0;
  return 0;
}

int GetClientScreenRect(RECT* out) {
  *out = WindowState.clientRect;
  int toolbar = MeasureToolbarHeight();
  // Both edges move, so the height is kept. For example, a client rect from 100 to 580 with a
  // 28-pixel toolbar becomes 128 to 608.
  out->top += toolbar;
  out->bottom += toolbar;
  return 0;
}

int ReadClipboardText(char* buffer, int bufferSize) {
  // Returns -1 when the clipboard cannot be opened or holds no CF_TEXT. Every path that opened it
  // closes it again.
  if (!OpenClipboard(WindowState.mainWindow)) return -1;
  HANDLE data = IsClipboardFormatAvailable(CF_TEXT) ? GetClipboardData(CF_TEXT) : nullptr;
  if (data == nullptr) {
    CloseClipboard();
    return -1;
  }
  int result = 0;
  if (buffer == nullptr) {
    // With no buffer, the result is the block size plus one: a size to allocate before the second
    // call, which returns 0.
    result = (int)GlobalSize(data) + 1;
  } else if (bufferSize > 0) {
    // The clipboard may have changed since the caller asked for the size: copy at most what
    // both the block and the buffer hold, and always terminate.
    const char* text = (const char*)GlobalLock(data);
    size_t limit = GlobalSize(data);
    int length = 0;
    if (text != nullptr)
      while ((size_t)length < limit && length < bufferSize - 1 && text[length] != 0) {
        buffer[length] = text[length];
        length++;
      }
    buffer[length] = 0;
    GlobalUnlock(data);
  } else {
    result = -1;
  }
  CloseClipboard();
  return result;
}

int WriteClipboardText(const char* text) {
  // Only null text returns -1; each later failure frees the block where it is still owned and
  // returns 0.
  if (text == nullptr) return -1;
  size_t length = (size_t)GetStringLength(text);
  // The clipboard owns only movable memory; the block is ours again whenever a step fails.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, length + 1);
  if (block == nullptr) return 0;
  char* dest = (char*)GlobalLock(block);
  if (dest == nullptr) {
    GlobalFree(block);
    return 0;
  }
  CopyMemoryBytes(dest, text, length + 1);
  GlobalUnlock(block);
  if (!OpenClipboard(WindowState.mainWindow)) {
    GlobalFree(block);
    return 0;
  }
  // Emptying makes this window the owner, which SetClipboardData requires.
  EmptyClipboard();
  // On success the system owns the block and it must not be freed; on failure it is still ours.
  if (SetClipboardData(CF_TEXT, block) == nullptr) GlobalFree(block);
  CloseClipboard();
  return 0;
}

int SetCursorVisible(int flag) {
  // -1 re-applies the stored cursorShown. A flag equal to what is already displayed only records
  // it, without touching the system counter.
  if (flag != -1) {
    if (flag == WindowState.cursorDisplayed) {
      WindowState.cursorShown = flag;
      return 0;
    }
    WindowState.cursorShown = flag;
  }
  int show = WindowState.cursorShown == 1 ? 1 : 0;
  if (show) {
    // ShowCursor keeps a display counter, not a flag. Looping drives it to 0 or above to show, and
    // below 0 to hide, however many earlier calls pushed it.
    while (ShowCursor(TRUE) < 0) {
    }
  } else {
    while (ShowCursor(FALSE) >= 0) {
    }
  }
  // Asks the window procedure to set the cursor again, so the change shows without waiting for the
  // mouse to move.
  PostMessageA(WindowState.mainWindow, WM_SETCURSOR, (WPARAM)WindowState.mainWindow, 0);
  WindowState.cursorDisplayed = show;
  return 0;
}

int GetMousePosition(int* x, int* y) {
  POINT cursor = {};
  GetCursorPos(&cursor);
  int px = cursor.x, py = cursor.y;
  // Full-screen returns raw screen coordinates. Windowed ones are made client-relative below the
  // toolbar and divided by the window scale: for example, cursor x 500, client left 100 and scale
  // 2.0 give 200.
  if (WindowState.windowedMode) {
    double sx, sy;
    GetWindowScale(&sx, &sy);
    px = (int)((cursor.x - WindowState.clientRect.left) / sx);
    py = (int)((cursor.y - WindowState.clientRect.top - MeasureToolbarHeight()) / sy);
  }
  if (x != nullptr) *x = px;
  if (y != nullptr) *y = py;
  return 0;
}

void RecordMouseClick(int button) {
  // Once CLICK_LOG_SIZE entries are held, further clicks are dropped. The position stored is the
  // cursor's position when this runs.
  if (WindowState.clickCount >= CLICK_LOG_SIZE) return;
  MOUSE_CLICK& click = WindowState.clicks[WindowState.clickCount];
  click.button = button;
  GetMousePosition(&click.x, &click.y);
  WindowState.clickCount++;
}

int ForceForegroundWindow(HWND window, int topmost) {
  DWORD foregroundThread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
  DWORD windowThread = GetWindowThreadProcessId(window, nullptr);
  // Joining the foreground thread's input lets SetForegroundWindow take effect from a background
  // thread; no join is made when there is no foreground window or it belongs to the same thread.
  bool attached = foregroundThread != 0 && foregroundThread != windowThread &&
                  AttachThreadInput(foregroundThread, windowThread, TRUE);
  DWORD timeout = 0;
  SystemParametersInfoA(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
  // The lock timeout is set to 0 only around the call and the saved value is restored afterwards.
  SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, (PVOID)0, 0);
  SetForegroundWindow(window);
  SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, (PVOID)(UINT_PTR)timeout, 0);
  if (attached) AttachThreadInput(foregroundThread, windowThread, FALSE);
  if (topmost == 1)
    SetWindowPos(WindowState.mainWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  return 0;
}

void UpdateMenuAutoDisplay() {
  // Full-screen only: a windowed menu does not follow the cursor.
  if (WindowState.windowedMode) return;
  POINT cursor = {};
  GetCursorPos(&cursor);
  WindowState.menuAreaHovered = cursor.y < kMenuAreaHeight ? 1 : 0;
  if (cursor.y > kMenuAreaHeight) SetCursorVisible(WindowState.cursorShown);
  // Passes the unchanged hide state, so SetMenuVisible only re-evaluates visibility with the new
  // hover flag.
  SetMenuVisible(WindowState.menuUserHidden ? 0 : 1);
}

int ShouldShowMenu() {
  if (WindowState.mainWindow == nullptr || WindowState.menu == nullptr || !WindowState.menuInUse ||
      WindowState.menuUserHidden)
    return 0;
  // Windowed, the menu shows unless hidden by the user; full-screen, it shows only while the
  // cursor hovers over the top area.
  return (WindowState.windowedMode || WindowState.menuAreaHovered) ? 1 : 0;
}

int SetMenuVisible(int flag) {
  if (WindowState.menu == nullptr || !WindowState.menuInUse) return 0;
  int before = ShouldShowMenu();
  WindowState.menuUserHidden = flag == 0 ? 1 : 0;
  int now = ShouldShowMenu();
  if (now == before) return 0;
  // Acts only on a change, so repeated calls with the same state do not reset the menu bar.
  SetMenu(WindowState.mainWindow, now ? WindowState.menu : nullptr);
  // Re-applies the windowed style after the menu bar appears or goes.
  if (WindowState.windowedMode) ApplyWindowStyleForMode();
  UpdateWindow(WindowState.mainWindow);
  return 0;
}

// Depth-first walk that appends to the table without clearing it and skips separators. The first
// failed read stops the walk with -1, keeping the entries added so far.
int CollectMenuItems(HMENU menu) {
  int count = GetMenuItemCount(menu);
  if (count < 0) return -1;
  for (int i = 0; i < count; i++) {
    MENUITEMINFOA info;
    char name[128];
    int kind = ReadMenuItem(menu, &info, i, name, sizeof(name));
    if (kind < 0) return -1;
    if (kind == 1) continue;
    if (MenuTables.itemCount < kMenuItemMax) {
      MENU_ITEM& item = MenuTables.items[MenuTables.itemCount++];
      item.menu = menu;
      item.position = i;
      item.id = (int)info.wID;
      CopyStringN(item.name, name, (int)sizeof(item.name) - 1);
    }
    if (info.hSubMenu != nullptr && CollectMenuItems(info.hSubMenu) < 0) return -1;
  }
  return 0;
}

int GetMenuItemText(int id, char* buffer, int bufferSize) {
  if (WindowState.menu == nullptr || bufferSize <= 0) return -1;
  for (int i = 0; i < MenuTables.itemCount; i++) {
    if (MenuTables.items[i].id != id) continue;
    // Returns the first entry with the id, cut to bufferSize - 1 characters.
    CopyStringN(buffer, MenuTables.items[i].name, bufferSize - 1);
    return 0;
  }
  return -1;
}

int FindToolbarButton(int id) {
  for (int i = 0; i < MenuTables.buttonCount; i++)
    if (!(MenuTables.buttons[i].fsStyle & BTNS_SEP) && MenuTables.buttons[i].idCommand == id) return i;
  return -1;
}

int MeasureToolbarHeight() {
  if (WindowState.toolbar == nullptr) return 0;
  RECT rect;
  // 0 when there is no toolbar or its rectangle cannot be read, so callers can add it
  // unconditionally.
  if (!GetWindowRect(WindowState.toolbar, &rect)) return 0;
  return rect.bottom - rect.top;
}

int RemoveAllToolbarButtons() {
  if (WindowState.toolbar == nullptr) return -1;
  // Always deletes index 0: each deletion shifts the rest down, so buttonCount calls empty the
  // bar.
  for (int i = 0; i < MenuTables.buttonCount; i++) SendMessageA(WindowState.toolbar, TB_DELETEBUTTON, 0, 0);
  MenuTables.buttonCount = 0;
  return 0;
}

// No inactive image is ever set in this system.
int DrawInactiveImage(HDC) { return WindowState.ending ? 0 : -1; }
