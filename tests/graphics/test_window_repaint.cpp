// When the library's window is repainted: a flip and a pump leave nothing to repaint (a present
// must not invalidate the window it presents into, or every pump dispatches a repaint that
// presents again), and a window that was really covered and uncovered is repainted once and
// shows the last frame again. With the Direct3D device and in software mode, windowed.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "graphics/device/d3d_calls.h"
#include "korvel.h"
#include "read_back.h"
#include "screen_read.h"
#include "system/base/window_state.h"

namespace {
const uint32_t kRed = 0xFF0000;

// The library's window procedure behind one that counts the WM_PAINT messages dispatched.
WNDPROC LibraryProc;
int PaintCount;
int OtherMessageCount;  // besides WM_PAINT and the front screen's refresh timer
UINT LastOtherMessage;

LRESULT CALLBACK CountPaints(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) PaintCount++;
  if (message != WM_PAINT && message != WM_TIMER) OtherMessageCount++, LastOtherMessage = message;
  return CallWindowProcA(LibraryProc, window, message, wParam, lParam);
}

struct MODE {
  int device;
  int target;
  const char* name;
};

std::string Describe(const MODE& m) { return std::string(m.name) + (m.target == -2 ? ", back screen" : ", front screen"); }

class WindowRepaint : public ::testing::TestWithParam<MODE> {
 protected:
  void SetUp() override {
    DeleteFileA("Log.txt");
    AllowMultipleInstances(1);
    SetRunWhileInactive(1);
    ChangeWindowMode(1);
    SetHardwareRenderingWanted(GetParam().device);
    SetScreenMode(640, 480, 32, 0);
    ASSERT_EQ(InitLibrary(), 0);
    ASSERT_EQ(HasDirect3DDevice() ? 1 : 0, GetParam().device) << Describe(GetParam());
    SetVSyncWait(0);
    // On top of every other window, so that nothing but the test's own cover hides it.
    SetWindowPos(WindowState.mainWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    LibraryProc = (WNDPROC)SetWindowLongPtrA(WindowState.mainWindow, GWLP_WNDPROC, (LONG_PTR)CountPaints);
    SelectDrawTarget(GetParam().target);
    // The start-up's own paints (showing the window, raising it) are over once frames have
    // run for 300 ms without one; 5 s at most.
    DWORD start = GetTickCount(), quietSince = start;
    for (int seen = -1; GetTickCount() - start < 5000 && GetTickCount() - quietSince < 300;) {
      Frame(0);
      if (PaintCount != seen) seen = PaintCount, quietSince = GetTickCount();
    }
    PaintCount = 0;
    OtherMessageCount = 0;
  }
  void TearDown() override {
    if (WindowState.mainWindow != nullptr && LibraryProc != nullptr)
      SetWindowLongPtrA(WindowState.mainWindow, GWLP_WNDPROC, (LONG_PTR)LibraryProc);
    EndLibrary();
    SetHardwareRenderingWanted(1);
  }
  // One frame of the usual loop: pump, clear, draw, flip.
  static void Frame(int box) {
    PumpWindowMessagesLocked();
    ClearDrawTarget(nullptr);
    if (box) DrawRectangle(100, 100, 300, 250, Packed(kRed), 1);
    FlipScreenBuffers();
    Sleep(2);
  }
  // Nothing waits to be painted: no update region, no WM_PAINT in the queue (the queue is
  // looked at without taking anything, which also takes in the display's events).
  static void ExpectNothingToPaint(const char* when) {
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    RECT update;
    EXPECT_FALSE(GetUpdateRect(WindowState.mainWindow, &update, FALSE))
        << when << ": update " << update.left << "," << update.top << "," << update.right << "," << update.bottom;
    EXPECT_EQ(HIWORD(GetQueueStatus(QS_PAINT)) & QS_PAINT, 0u) << when;
  }
};

TEST_P(WindowRepaint, FlipAndPumpLeaveNothingToRepaint) {
  SCOPED_TRACE(Describe(GetParam()));
  for (int i = 0; i < 30; i++) Frame(1);
  EXPECT_EQ(PaintCount, 0) << "repaints dispatched during 30 frames";
  FlipScreenBuffers();
  PumpWindowMessagesLocked();
  ExpectNothingToPaint("right after a flip and a pump");
  Sleep(20);
  ExpectNothingToPaint("20 ms later");
  PumpWindowMessagesLocked();
  EXPECT_EQ(PaintCount, 0);
}

// Presents through the device's call table, and the threads that made them.
DEVICE_CALL_TABLE PresentBelow;
LONG PresentCount, OtherThreadPresents;
DWORD PresentMainThread;

HRESULT CountPresent(IDirect3DSwapChain9* chain, const RECT* source, const RECT* dest, HWND window,
                     const RGNDATA* region, DWORD flags) {
  InterlockedIncrement(&PresentCount);
  if (GetCurrentThreadId() != PresentMainThread) InterlockedIncrement(&OtherThreadPresents);
  return PresentBelow.SwapChainPresent(chain, source, dest, window, region, flags);
}

// Runs call on a thread of its own and waits for it (bounded).
template <class F>
void OnOtherThread(F call) {
  struct BOX {
    F call;
    static DWORD WINAPI Run(void* box) {
      ((BOX*)box)->call();
      return 0;
    }
  } box = {call};
  HANDLE thread = CreateThread(nullptr, 0, BOX::Run, &box, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  CloseHandle(thread);
}

// A loader thread that pumps (a decode waiting on the system) while a partial repaint is
// pending leaves it for the main thread: it presents nothing and changes no draw state; the
// main thread's next pump finishes it. A flip on another thread is refused.
TEST_P(WindowRepaint, PumpOnAnotherThreadLeavesTheRepaintToTheMainThread) {
  SCOPED_TRACE(Describe(GetParam()));
  Frame(1);
  PresentBelow = DeviceCalls;
  PresentMainThread = GetCurrentThreadId();
  PresentCount = OtherThreadPresents = 0;
  DeviceCalls.SwapChainPresent = CountPresent;
  // A part of the window uncovered long enough ago that the next pump finishes its repaint.
  WindowState.redrawPending = 1;
  WindowState.lastRedrawTime = GetMillisecondCount() - 1000;
  const int target = GetDrawTargetHandle();

  int pumped = 1, flipped = 0;
  OnOtherThread([&] {
    pumped = PumpWindowMessages();
    flipped = FlipScreenBuffers();
  });
  EXPECT_EQ(pumped, 0) << "a pump on another thread while the window runs";
  EXPECT_EQ(flipped, -1) << "a flip on another thread";
  EXPECT_EQ(OtherThreadPresents, 0) << "presents made on another thread";
  EXPECT_EQ(WindowState.redrawPending, 1) << "the repaint is no longer pending after another thread's pump";
  EXPECT_EQ(GetDrawTargetHandle(), target);
  EXPECT_EQ(PaintCount, 0);

  PumpWindowMessagesLocked();
  EXPECT_EQ(WindowState.redrawPending, 0) << "the main thread's pump leaves the repaint pending";
  if (GetParam().device) {
    EXPECT_GE(PresentCount, 1) << "presents of the main thread's repaint";
  }
  EXPECT_EQ(OtherThreadPresents, 0);
  DeviceCalls = PresentBelow;
}

// Neither a pump call nor a flip leaves work for the next one: after each, the thread's queue
// holds nothing (the front screen's refresh timer apart), no repaint is pending, and the frames
// reach the window procedure with no message at all.
TEST_P(WindowRepaint, PumpAndFlipQueueNothingForTheNextFrame) {
  SCOPED_TRACE(Describe(GetParam()));
  const UINT timer = GetParam().target == -4 ? QS_TIMER : 0;
  auto queued = [timer] { return HIWORD(GetQueueStatus(QS_ALLINPUT)) & ~timer; };
  for (int i = 0; i < 30; i++) {
    PumpWindowMessagesLocked();
    EXPECT_EQ(queued(), 0u) << "queued after the pump call of frame " << i;
    EXPECT_EQ(WindowState.redrawPending, 0) << "repaint pending after the pump call of frame " << i;
    ClearDrawTarget(nullptr);
    DrawRectangle(100, 100, 300, 250, Packed(kRed), 1);
    FlipScreenBuffers();
    EXPECT_EQ(queued(), 0u) << "queued after the flip of frame " << i;
    EXPECT_EQ(WindowState.redrawPending, 0) << "repaint pending after the flip of frame " << i;
  }
  EXPECT_EQ(PaintCount, 0) << "repaints dispatched during 30 frames";
  EXPECT_EQ(OtherMessageCount, 0) << "messages dispatched during 30 frames, the last 0x" << std::hex
                                  << LastOtherMessage;
}

// A window of the test's own over the whole of the library's window, then taken away.
LRESULT CALLBACK CoverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

// width 0: the whole window; else that many pixels of the client area from its left edge.
HWND CoverWindow(HWND window, int width) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = CoverProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hbrBackground = (HBRUSH)GetStockObject(BLACK_BRUSH);
  wc.lpszClassName = "window_repaint_cover";
  RegisterClassA(&wc);
  RECT frame;
  GetWindowRect(window, &frame);
  if (width > 0) {
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    frame.right = origin.x + width;
  }
  return CreateWindowExA(WS_EX_TOPMOST | WS_EX_NOACTIVATE, wc.lpszClassName, "", WS_POPUP | WS_VISIBLE, frame.left,
                         frame.top, frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                         wc.hInstance, nullptr);
}

int RedPixels(const PICTURE& shown) { return shown.Count(kRed, 0, 0, shown.width, shown.height); }

// The red pixels the screen shows in the window once they are as many as expected (the display
// takes a window's pixels in its own time), pumping meanwhile; bounded.
int WaitForRedPixels(int expected) {
  int red = RedPixels(ReadWindowClient(WindowState.mainWindow));
  for (int i = 0; i < 100 && red != expected; i++) {
    PumpWindowMessagesLocked();
    Sleep(20);
    red = RedPixels(ReadWindowClient(WindowState.mainWindow));
  }
  return red;
}

// A repaint shows the last frame on the back screen only.
class WindowUncover : public WindowRepaint {};

TEST_P(WindowUncover, IsRepaintedOnceWithTheLastFrame) {
  SCOPED_TRACE(Describe(GetParam()));
  // Wine keeps the pixels GDI drew into a window and shows them again by itself: the software
  // screen's window may get no repaint at all, but never more than one.
  const int least = GetParam().device ? 1 : 0;
  Frame(1);
  ASSERT_EQ(WaitForRedPixels(200 * 150), 200 * 150) << "the frame is not on the screen before the cover";

  HWND cover = CoverWindow(WindowState.mainWindow, 0);
  ASSERT_NE(cover, nullptr);
  UpdateWindow(cover);
  ASSERT_EQ(WaitForRedPixels(0), 0) << "the cover does not hide the window";
  PumpWindowMessagesLocked();
  PaintCount = 0;

  DestroyWindow(cover);
  // The uncovering reaches the window through the display's events: bounded wait for it.
  for (int i = 0; i < (least ? 250 : 50) && PaintCount == 0; i++) {
    PumpWindowMessagesLocked();
    Sleep(20);
  }
  EXPECT_GE(PaintCount, least) << "repaints for one uncovering";
  EXPECT_LE(PaintCount, 1) << "repaints for one uncovering";
  // Then no more: the repaint does not ask for the next one.
  for (int i = 0; i < 20; i++) {
    PumpWindowMessagesLocked();
    Sleep(10);
  }
  EXPECT_GE(PaintCount, least) << "repaints for one uncovering, some pumps later";
  EXPECT_LE(PaintCount, 1) << "repaints for one uncovering, some pumps later";
  EXPECT_EQ(WaitForRedPixels(200 * 150), 200 * 150) << "the repaint shows the last frame";
  ExpectNothingToPaint("after the repaint");
}

INSTANTIATE_TEST_SUITE_P(Modes, WindowRepaint,
                         ::testing::Values(MODE{1, -2, "device"}, MODE{1, -4, "device"}, MODE{0, -2, "software"},
                                           MODE{0, -4, "software"}),
                         [](const ::testing::TestParamInfo<MODE>& info) {
                           return std::string(info.param.name) + (info.param.target == -2 ? "Back" : "Front");
                         });
// Half the frame covered and uncovered: the repaint of a part is finished by the pump of a
// window that keeps running (not only of one that waits while inactive).
TEST_P(WindowUncover, PartShowsTheLastFrameAgain) {
  SCOPED_TRACE(Describe(GetParam()));
  Frame(1);
  ASSERT_EQ(WaitForRedPixels(200 * 150), 200 * 150) << "the frame is not on the screen before the cover";
  HWND cover = CoverWindow(WindowState.mainWindow, 200);
  ASSERT_NE(cover, nullptr);
  UpdateWindow(cover);
  ASSERT_EQ(WaitForRedPixels(100 * 150), 100 * 150) << "the cover does not hide the box's left half";
  DestroyWindow(cover);
  EXPECT_EQ(WaitForRedPixels(200 * 150), 200 * 150) << "the uncovered part shows the last frame";
  ExpectNothingToPaint("after the repaint");
}

INSTANTIATE_TEST_SUITE_P(Modes, WindowUncover, ::testing::Values(MODE{1, -2, "device"}, MODE{0, -2, "software"}),
                         [](const ::testing::TestParamInfo<MODE>& info) { return std::string(info.param.name); });

}  // namespace
