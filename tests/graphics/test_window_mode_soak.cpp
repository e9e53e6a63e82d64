// Switches between windowed and fullscreen mode (ChangeWindowMode restarts graphics), under the
// device ledger: after each switch the program makes its graphs, a movie graph and a font again
// (a restart ends them) and draws a frame of shapes, graphs, the movie and text in characters
// no glyph cache has seen, read back from the back buffer. Also the road of a fullscreen window
// deactivated right after the switch: its device is released at once, and the frame drawn
// before it comes back writes into no texture that has gone.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>

#include "device_ledger.h"
#include "graphics/graphs/graph_create.h"
#include "graphics/graphs/graph_load.h"
#include "image/raster_image.h"
#include "korvel_font.h"
#include "read_back.h"
#include "real_device.h"
#include "system/base/library_flags.h"
#include "test_support.h"

namespace {
const char* const kMovie = "../../fixtures/movie/multi.ogv";
const uint32_t kRed = 0xFF0000, kPatternCorner = 0x3C1D05;

// What a frame shows; made again after every restart.
struct FRAME_HANDLES {
  HANDLE_VALUE graph = -1, movie = -1, font = -1;
};

void MakeFrameHandles(FRAME_HANDLES* f) {
  RASTER_IMAGE image = {};
  ASSERT_EQ(AllocXRGB8Image(16, 8, &image), 0);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 16; x++)
      ((uint32_t*)((uint8_t*)image.pixels + y * image.pitch))[x] = kPatternCorner + (uint32_t)(x << 16 | y << 8);
  GRAPH_LOAD_PARAM load;
  f->graph = LoadGraphFromBaseImages(CaptureGraphLoadParam(&load), 0, -1, &image, nullptr, 0, 0, 0);
  DisposeImage(&image);
  ASSERT_NE(f->graph, -1);
  f->movie = LoadGraphFromFile(CaptureGraphLoadParam(&load), 0, -1, kMovie, 0, 0, 0);
  ASSERT_NE(f->movie, -1);
  FONT_CREATE_OPTIONS options = {0, 0, 0};
  f->font = MakeFontHandle(&options, nullptr, 18, -1, 3, -1, -1, 0, -1, 0);
  ASSERT_NE(f->font, -1);
}

int ScreenWidth() { return GetSystemMetrics(SM_CXSCREEN); }
int ScreenHeight() { return GetSystemMetrics(SM_CYSCREEN); }

// The clear, a rectangle, the graph, the movie graph and two lines of text (the program's font,
// the default font), then the flip.
void DrawFrame(const FRAME_HANDLES& f) {
  SelectDrawTarget(-2);
  SetDrawClipArea(0, 0, ScreenWidth(), ScreenHeight());
  ClearDrawTarget(nullptr);
  DrawRectangle(10, 10, 60, 40, Packed(kRed), 1);
  DrawGraphAt(100, 10, f.graph, 0);
  DrawGraphAt(200, 10, f.movie, 0);
  DrawTextWithFont(10, 100, UnseenCharacters(4).c_str(), Packed(0xFFFFFF), f.font, 0, 0);
  DrawFormattedText(10, 150, Packed(0xFFFFFF), "%s", UnseenCharacters(4).c_str());
  FlipScreenBuffers();
}

int LitPixels(const PICTURE& p, int x1, int y1, int x2, int y2) {
  return (x2 - x1) * (y2 - y1) - p.Count(0, x1, y1, x2, y2);
}

// The frame as the back buffer holds it: everything drawn, text in both fonts.
void ExpectFrame(const FRAME_HANDLES& f, const std::string& when) {
  DrawFrame(f);
  PICTURE p = ReadBackBuffer();
  ASSERT_EQ(p.width, ScreenState.deviceWidth) << when;
  EXPECT_EQ(p.At(20, 20), kRed) << when;
  EXPECT_EQ(p.At(100, 10), kPatternCorner) << when << ": the graph";
  EXPECT_EQ(p.At(115, 17), kPatternCorner + (15 << 16 | 7 << 8)) << when << ": the graph";
  EXPECT_NE(p.At(250, 40), 0u) << when << ": the movie";
  EXPECT_GT(LitPixels(p, 10, 100, 300, 140), 20) << when << ": text in the program's font";
  EXPECT_GT(LitPixels(p, 10, 150, 300, 190), 20) << when << ": text in the default font";
}

bool PumpUntil(const std::function<bool()>& done) {
  for (DWORD start = GetTickCount(); GetTickCount() - start < 5000; Sleep(1)) {
    PumpWindowMessages();
    if (done()) return true;
  }
  return false;
}

class WindowModeSoak : public ::testing::Test {
 protected:
  // Windowed, in the display's own mode: the one mode fullscreen can take here.
  void SetUp() override {
    device_ledger::Install();
    DeleteFileA("Log.txt");
    AllowMultipleInstances(1);
    SetRunWhileInactive(1);
    ChangeWindowMode(1);
    SetScreenMode(ScreenWidth(), ScreenHeight(), 32, 0);
    ASSERT_EQ(InitLibrary(), 0);
    ASSERT_TRUE(HasDirect3DDevice());
  }
  void TearDown() override {
    if (LibraryFlags.started) EndRealDevice();
    EXPECT_EQ(device_ledger::TakeFaults(), "") << "at the end of the library";
    EXPECT_EQ(device_ledger::HeldReferences(), 0);
    device_ledger::Remove();
    ChangeWindowMode(1);
  }
};

// The fullscreen window is deactivated right after the switch: the device goes at once (and the
// display gets its mode back), and the program's next frame draws before the window is active
// again. Nothing it draws may reach a texture that went with the device; once active again, the
// frame is whole.
TEST_F(WindowModeSoak, FullscreenWindowDeactivatedRightAfterTheSwitchWritesIntoNoLostTexture) {
  FRAME_HANDLES f;
  MakeFrameHandles(&f);
  ExpectFrame(f, "windowed");
  ASSERT_EQ(ChangeWindowMode(0), 0);
  ASSERT_EQ(IsFullScreenMode(), 1);
  MakeFrameHandles(&f);
  ExpectFrame(f, "fullscreen");
  ASSERT_EQ(device_ledger::TakeFaults(), "");

  PostMessageA(WindowState.mainWindow, WM_ACTIVATE, WA_INACTIVE, 0);
  ASSERT_TRUE(PumpUntil([] { return !HasDirect3DDevice(); })) << "the device is released";
  DrawFrame(f);
  DrawFrame(f);
  EXPECT_EQ(device_ledger::TakeFaults(), "") << "a frame while the device is gone";

  PostMessageA(WindowState.mainWindow, WM_ACTIVATE, WA_ACTIVE, 0);
  ASSERT_TRUE(PumpUntil([] { return HasDirect3DDevice() != 0; })) << "the device is made again";
  ShowWindow(WindowState.mainWindow, SW_RESTORE);
  PumpWindowMessages();
  ExpectFrame(f, "fullscreen, active again");
  EXPECT_EQ(device_ledger::TakeFaults(), "");
}

// Twenty switches, a frame after each.
TEST_F(WindowModeSoak, TwentySwitchesEachFollowedByAWholeFrame) {
  DWORD start = GetTickCount();
  for (int i = 0; i < 20; i++) {
    const int windowed = i % 2;
    const std::string when = std::string(windowed ? "windowed" : "fullscreen") + " after switch " + std::to_string(i);
    ASSERT_EQ(ChangeWindowMode(windowed), 0) << when;
    ASSERT_EQ(IsWindowedMode(), windowed) << when;
    ASSERT_TRUE(HasDirect3DDevice()) << when;
    EXPECT_EQ(device_ledger::TakeFaults(), "") << when << ": the restart";
    FRAME_HANDLES f;
    MakeFrameHandles(&f);
    if (HasFatalFailure()) return;
    ExpectFrame(f, when);
    EXPECT_EQ(device_ledger::TakeFaults(), "") << when << ": the frame";
    if (HasFatalFailure()) return;
  }
  printf("20 switches with a frame after each: %lu ms\n", GetTickCount() - start);
}
}  // namespace
