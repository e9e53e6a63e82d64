// A program on the public header alone: it loads a PNG and a JPEG file into graphs, draws
// them, a drawable graph drawn into, a capture and a cut of a graph, and caller vertices, and
// reads the presented window back from the screen; it loads a Theora movie as a graph, plays
// a sound and draws with a font, deletes all of them, and finds every deleted handle refused.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "korvel.h"
#include "../support/screen_read.h"  // platform headers only

namespace {
const char kTitle[] = "Korvel public program";

std::string FromEnv(const char* name, const std::string& relative) {
  const char* dir = getenv(name);
  return std::string(dir != nullptr ? dir : ".") + "/" + relative;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The PNG fixture's pixels (5 x 3), as the file was written.
uint32_t PngPixel(int x, int y) {
  return (uint32_t)(x * 50 + 5) << 16 | (uint32_t)(y * 80 + 10) << 8 | (uint32_t)((x * y * 30 + 7) & 255);
}

PICTURE ReadWindow() {
  HWND window = FindWindowA(nullptr, kTitle);
  return window != nullptr ? ReadWindowClient(window) : PICTURE();
}

// Flips and reads the frame back once the screen shows it.
PICTURE FlipAndRead() {
  EXPECT_EQ(FlipScreenBuffers(), 0);
  for (int i = 0; i < 5; i++) {
    PumpWindowMessages();
    Sleep(20);
  }
  return ReadWindow();
}

// The pixels of a rectangle that differ from the expected colours, as "x,y=colour" texts.
template <class EXPECTED>
std::string Mismatches(const PICTURE& p, int left, int top, int width, int height, EXPECTED expected) {
  std::string wrong;
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      uint32_t want = expected(x, y), got = p.At(left + x, top + y);
      if (got != want) {
        char text[64];
        snprintf(text, sizeof(text), "%d,%d=%06x (want %06x) ", x, y, (unsigned)got, (unsigned)want);
        wrong += text;
      }
    }
  return wrong;
}

int LoadGraphFile(const std::string& path) {
  GRAPH_LOAD_PARAM load;
  CaptureGraphLoadParam(&load);
  load.fileName = path.c_str();
  return LoadGraphCore(&load, 0, 0);
}

class PublicProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SetWindowTitleText(kTitle);
    ChangeWindowMode(1);
    SetRunWhileInactive(1);
    SetScreenMode(640, 480, 32, 0);
    ASSERT_EQ(InitLibrary(), 0);
  }
  static void TearDownTestSuite() { EndLibrary(); }
  void SetUp() override {
    ASSERT_EQ(SelectDrawTarget(-2), 0);
    SetDrawClipArea(0, 0, 640, 480);
    ClearDrawTarget(nullptr);
  }
};

TEST_F(PublicProgram, ImagesDrawnAndReadBackExactly) {
  int png = LoadGraphFile(FromEnv("KORVEL_SOURCE_DIR", "tests/image/fixtures/rgb.png"));
  int jpg = LoadGraphFile(FromEnv("KORVEL_SOURCE_DIR", "tests/image/fixtures/rgb.jpg"));
  ASSERT_NE(png, -1);
  ASSERT_NE(jpg, -1);
  EXPECT_EQ(IsGraphHandleValid(png), 1);
  int w = 0, h = 0;
  EXPECT_EQ(GetGraphOrScreenSize(png, &w, &h), 0);
  EXPECT_EQ(w * 10 + h, 53);
  EXPECT_EQ(GetGraphOrScreenSize(jpg, &w, &h), 0);
  EXPECT_EQ(w * 10 + h, 53);
  // The JPEG's pixels as libjpeg decodes them (the loader tests hold the library to these).
  std::string raw = ReadFileBytes(FromEnv("KORVEL_SOURCE_DIR", "tests/image/fixtures/rgb.jpg.raw"));
  ASSERT_EQ(raw.size(), 45u);
  auto jpegPixel = [&](int x, int y) {
    const unsigned char* p = (const unsigned char*)raw.data() + (y * 5 + x) * 3;
    return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
  };

  // A drawable graph: a red box and the PNG drawn into it.
  GRAPH_CREATE_PARAM create;
  CaptureGraphCreateParam(&create);
  create.drawable = 1;
  int canvas = CreateBlankGraph(&create, 16, 8, 0, 0, 0);
  ASSERT_NE(canvas, -1);
  ASSERT_EQ(SelectDrawTarget(canvas), 0);
  ClearDrawTarget(nullptr);
  EXPECT_EQ(DrawFilledBox(1, 2, 5, 6, PackScreenColor(255, 0, 0)), 0);
  EXPECT_EQ(DrawGraphAt(8, 1, png, 0), 0);
  ASSERT_EQ(SelectDrawTarget(-2), 0);

  EXPECT_EQ(DrawGraphAt(10, 10, png, 0), 0);
  EXPECT_EQ(DrawGraphAt(10, 20, jpg, 0), 0);
  EXPECT_EQ(DrawGraphAt(30, 10, canvas, 0), 0);
  // A capture of the PNG as drawn, and a cut of it, drawn again.
  CaptureGraphCreateParam(&create);
  int captured = CreateBlankGraph(&create, 5, 3, 0, 0, 0);
  ASSERT_NE(captured, -1);
  EXPECT_EQ(CaptureDrawTargetToGraph(10, 10, 15, 13, captured), 0);
  EXPECT_EQ(DrawGraphAt(50, 10, captured, 0), 0);
  int cut = CreateDerivedGraph(1, 1, 3, 2, png);
  ASSERT_NE(cut, -1);
  EXPECT_EQ(DrawGraphAt(60, 10, cut, 0), 0);
  // Caller vertices: a pre-transformed untextured strip at whole pixels, and the PNG on a
  // strip of caller vertices at pixel edges, its texture coordinates fitted to the graph.
  VERTEX_2D_TEX strip[4] = {{70, 10, 0, 1, 0xFF00FF00, 0, 0},
                            {74, 10, 0, 1, 0xFF00FF00, 0, 0},
                            {70, 13, 0, 1, 0xFF00FF00, 0, 0},
                            {74, 13, 0, 1, 0xFF00FF00, 0, 0}};
  EXPECT_EQ(DrawGraphVertices2D(strip, 4, 5, -5, 0), 0);
  VERTEX_2D_UV quad[4] = {{79.5f, 9.5f, 0, 0, 255, 255, 255, 255},
                          {84.5f, 9.5f, 1, 0, 255, 255, 255, 255},
                          {79.5f, 12.5f, 0, 1, 255, 255, 255, 255},
                          {84.5f, 12.5f, 1, 1, 255, 255, 255, 255}};
  EXPECT_EQ(DrawUserVertices2D(quad, 4, 5, png, 0, 1), 0);
  PICTURE p = FlipAndRead();
  ASSERT_GT(p.width, 100);
  EXPECT_EQ(Mismatches(p, 10, 10, 5, 3, PngPixel), "") << "PNG";
  EXPECT_EQ(Mismatches(p, 10, 20, 5, 3, jpegPixel), "") << "JPEG";
  EXPECT_EQ(Mismatches(p, 30, 10, 16, 8,
                       [](int x, int y) -> uint32_t {
                         if (x >= 1 && x < 5 && y >= 2 && y < 6) return 0xFF0000;
                         if (x >= 8 && x < 13 && y >= 1 && y < 4) return PngPixel(x - 8, y - 1);
                         return 0;
                       }),
            "")
      << "drawable graph";
  EXPECT_EQ(Mismatches(p, 50, 10, 5, 3, PngPixel), "") << "capture";
  EXPECT_EQ(Mismatches(p, 60, 10, 3, 2, [](int x, int y) { return PngPixel(x + 1, y + 1); }), "") << "cut";
  EXPECT_EQ(Mismatches(p, 70, 10, 4, 3, [](int, int) { return 0x00FF00u; }), "") << "pre-transformed vertices";
  EXPECT_EQ(Mismatches(p, 80, 10, 5, 3, PngPixel), "") << "caller vertices with the PNG";

  for (int graph : {png, jpg, canvas, captured, cut}) {
    EXPECT_EQ(DeleteGraphHandle(graph, 0), 0);
    EXPECT_EQ(IsGraphHandleValid(graph), 0);
    EXPECT_EQ(DeleteGraphHandle(graph, 0), -1);
    EXPECT_EQ(DrawGraphAt(0, 0, graph, 0), -1);
    EXPECT_EQ(GetGraphOrScreenSize(graph, &w, &h), -1);
  }
}

// A graph loaded from a Theora file shows its movie's first frame. No function gives a
// program the movie of its graph, so nothing starts it: the frame stays the same.
TEST_F(PublicProgram, MovieGraphShowsItsFirstFrame) {
  int movie = LoadGraphFile(FromEnv("KORVEL_BINARY_DIR", "fixtures/movie/multi.ogv"));
  ASSERT_NE(movie, -1);
  int w = 0, h = 0;
  EXPECT_EQ(GetGraphOrScreenSize(movie, &w, &h), 0);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
  EXPECT_EQ(DrawGraphAt(100, 100, movie, 0), 0);
  PICTURE first = FlipAndRead();
  ASSERT_GT(first.width, 200);
  uint32_t color = first.At(132, 124);
  EXPECT_NE(color, 0u) << "a frame is shown";
  EXPECT_EQ(Mismatches(first, 100, 100, 64, 48, [&](int, int) { return color; }), "") << "a flat frame";
  Sleep(300);  // ten frames' time
  ClearDrawTarget(nullptr);
  EXPECT_EQ(DrawGraphAt(100, 100, movie, 0), 0);
  PICTURE later = FlipAndRead();
  EXPECT_EQ(Mismatches(later, 100, 100, 64, 48, [&](int, int) { return color; }), "") << "the same frame";
  EXPECT_EQ(DeleteGraphHandle(movie, 0), 0);
  EXPECT_EQ(IsGraphHandleValid(movie), 0);
  EXPECT_EQ(DrawGraphAt(100, 100, movie, 0), -1);
}

TEST_F(PublicProgram, SoundLoadsPlaysAndIsDeleted) {
  SOUND_LOAD_SETTINGS settings;
  std::string path = FromEnv("KORVEL_BINARY_DIR", "fixtures/sound/tone_44k_stereo_2s.ogg");
  int sound = CreateSoundFromFile(FillSoundLoadDefaults(&settings), path.c_str(), 1, -1, 0, 0);
  ASSERT_NE(sound, -1);
  EXPECT_GT(GetSoundHandleTotalTime(sound), 1900);
  ASSERT_EQ(StartSoundHandle(sound, SOUND_PLAY_RETURN, 1), 0);
  EXPECT_EQ(IsSoundHandlePlaying(sound), 1);
  for (int i = 0; i < 100 && GetSoundHandlePlayTime(sound) <= 0; i++) Sleep(10);
  EXPECT_GT(GetSoundHandlePlayTime(sound), 0) << "the sound plays on";
  EXPECT_EQ(DeleteHandle(sound), 0);
  EXPECT_EQ(IsSoundHandlePlaying(sound), -1);
  EXPECT_EQ(StartSoundHandle(sound, SOUND_PLAY_RETURN, 1), -1);
  EXPECT_EQ(DeleteHandle(sound), -1);
}

TEST_F(PublicProgram, FontDrawsAndIsDeleted) {
  FONT_CREATE_OPTIONS options = {0, 0, 0};
  int font = MakeFontHandle(&options, nullptr, 24, -1, 0, -1, -1, 0, -1, 0);
  ASSERT_NE(font, -1);
  EXPECT_EQ(IsFontHandleValid(font), 1);
  EXPECT_EQ(DrawTextWithFont(200, 200, "KORVEL", PackScreenColor(255, 255, 255), font, 0, 0), 0);
  PICTURE p = FlipAndRead();
  ASSERT_GT(p.width, 300);
  int lit = 0;
  for (int y = 200; y < 230; y++)
    for (int x = 200; x < 300; x++) lit += p.At(x, y) == 0xFFFFFF;
  EXPECT_GT(lit, 50) << "the text is drawn";
  EXPECT_EQ(DeleteHandle(font), 0);
  EXPECT_EQ(IsFontHandleValid(font), 0);
  EXPECT_EQ(DrawTextWithFont(200, 200, "KORVEL", PackScreenColor(255, 255, 255), font, 0, 0), -1);
  EXPECT_EQ(DeleteHandle(font), -1);
}

TEST_F(PublicProgram, KeyInputDisplayModesAndLights) {
  int input = MakeKeyInput(8, 0);
  ASSERT_NE(input, -1);
  EXPECT_EQ(GetKeyInputStatus(input), 0);
  EXPECT_EQ(DeleteKeyInputHandle(input), 0);
  EXPECT_EQ(GetKeyInputStatus(input), -1);
  EXPECT_EQ(DeleteKeyInputHandle(input), -1);

  ASSERT_GT(CountDisplayModes(), 0);
  DISPLAY_MODE mode = GetDisplayModeRecord(0);
  EXPECT_GE(mode.bits, 16);
  EXPECT_EQ(HasDisplayMode(mode.width, mode.height, mode.bits), 1);
  DISPLAY_MODE none = GetDisplayModeRecord(CountDisplayModes());
  EXPECT_EQ(none.width & none.height & none.bits & none.refreshRate, -1);

  int light = AddDirectionalLight({0, 0, 1});
  ASSERT_NE(light, -1);
  EXPECT_EQ(RemoveLight(light), 0);
  EXPECT_EQ(RemoveLight(light), -1);
}
}  // namespace
