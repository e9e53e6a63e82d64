// The public functions while the library is not started (before the first start and between
// an end and the next start): those that need it refuse with -1 and allocate nothing; the
// setters and plain queries answer without allocating. And public functions given a null
// pointer they would read through refuse it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>

#include "core/memory.h"
#include "korvel.h"
#include "system/base/window_state.h"

namespace {
// Handle values of each type with check value 1 in slot 0: what the first handle of a type
// would be, so that a refusal is not just a failed lookup of a slot never used.
int HandleOf(int type) { return type << 26 | 1 << 16; }
const int kGraph = HandleOf(1), kSoftImage = HandleOf(2), kSound = HandleOf(3), kMovie = HandleOf(6),
          kFont = HandleOf(8), kKeyInput = HandleOf(9), kLight = HandleOf(11), kVertexBuffer = HandleOf(15),
          kIndexBuffer = HandleOf(16);

struct CALL {
  const char* name;
  std::function<long long()> call;
};

VERTEX_2D_UV userVertices[3] = {{0, 0, 0, 0, 255, 255, 255, 255}, {8, 0, 1, 0, 255, 255, 255, 255},
                                {0, 8, 0, 1, 255, 255, 255, 255}};
VERTEX_2D_TEX texVertices[3] = {{0, 0, 0, 1, 0xFFFFFFFF, 0, 0}, {8, 0, 0, 1, 0xFFFFFFFF, 1, 0},
                                {0, 8, 0, 1, 0xFFFFFFFF, 0, 1}};

// Every public function that needs the started library, with arguments that a started
// library would take (the handles of the first resource of their type).
std::vector<CALL> NeedsStart() {
  static int x, y, w, h, flag;
  static char text[64];
  static GRAPH_LOAD_PARAM load;
  static GRAPH_CREATE_PARAM create;
  static SOUND_LOAD_SETTINGS sound;
  static const int blendParams[2] = {128, 16};
  return {
      {"DeleteHandle", [] { return DeleteHandle(kSound); }},
      {"GetWindowTopLeft", [] { return GetWindowTopLeft(&x, &y); }},
      {"CreateVertexBuffer", [] { return CreateVertexBuffer(28, 4); }},
      {"CreateIndexBuffer", [] { return CreateIndexBuffer(6); }},
      {"SetVertexBufferData", [] { return SetVertexBufferData(0, texVertices, 1, kVertexBuffer); }},
      {"SetIndexBufferData", [] { return SetIndexBufferData(0, text, 1, kIndexBuffer); }},
      {"DeleteVertexBuffer", [] { return DeleteVertexBuffer(kVertexBuffer); }},
      {"DeleteIndexBuffer", [] { return DeleteIndexBuffer(kIndexBuffer); }},
      {"SelectDrawTarget", [] { return SelectDrawTarget(-2); }},
      {"SetDrawClipArea", [] { return SetDrawClipArea(0, 0, 10, 10); }},
      {"ClearDrawTarget", [] { return ClearDrawTarget(nullptr); }},
      {"FlipScreenBuffers", [] { return FlipScreenBuffers(); }},
      {"CopyScreenRectToGraph", [] { return CopyScreenRectToGraph(-1, 0, 0, 1, 1, 0, 0, kGraph); }},
      {"CaptureDrawTargetToGraph", [] { return CaptureDrawTargetToGraph(0, 0, 1, 1, kGraph); }},
      {"SetRenderTargetSlot", [] { return SetRenderTargetSlot(1, kGraph); }},
      {"SelectDepthBufferGraph", [] { return SelectDepthBufferGraph(-2); }},
      {"DrawRectangle", [] { return DrawRectangle(0, 0, 4, 4, 0xFFFFFF, 1); }},
      {"DrawFilledBox", [] { return DrawFilledBox(0, 0, 4, 4, 0xFFFFFF); }},
      {"DrawBoxOutline", [] { return DrawBoxOutline(0, 0, 4, 4, 0xFFFFFF); }},
      {"DrawLineSegment", [] { return DrawLineSegment(0, 0, 4, 4, 0xFFFFFF, 1); }},
      {"DrawThickLine", [] { return DrawThickLine(0xFFFFFF, 0, 0, 4, 4, 3); }},
      {"DrawGraphAt", [] { return DrawGraphAt(0, 0, kGraph, 0); }},
      {"DrawGraphStretched", [] { return DrawGraphStretched(0, 0, 4, 4, kGraph, 0); }},
      {"DrawGraphStretchedF", [] { return DrawGraphStretchedF(0, 0, 4, 4, kGraph, 0); }},
      {"DrawGraphMirrored", [] { return DrawGraphMirrored(0, 0, kGraph, 0); }},
      {"DrawGraphQuad", [] { return DrawGraphQuad(kGraph, 0, 0, 4, 0, 4, 4, 0, 4, 0, 0); }},
      {"DrawGraphQuadF", [] { return DrawGraphQuadF(0, 0, 4, 0, 4, 4, 0, 4, kGraph, 0); }},
      {"DrawGraphRegion", [] { return DrawGraphRegion(0, 0, 0, 0, 2, 2, kGraph, 0, 0); }},
      {"DrawGraphRectStretchedF", [] { return DrawGraphRectStretchedF(0, 0, 4, 4, kGraph, 0, 0, 2, 2, 0); }},
      {"DrawUserVertices2D", [] { return DrawUserVertices2D(userVertices, 3, 4, -5, 0, 0); }},
      {"DrawGraphVertices2D", [] { return DrawGraphVertices2D(texVertices, 3, 4, -5, 0); }},
      {"SelectBlendGraph", [] { return SelectBlendGraph(kGraph, 0, blendParams); }},
      {"SelectBlendGraphArgs", [] { return SelectBlendGraphArgs(kGraph, 0, 128); }},
      {"SetBlendGraphWithBorder", [] { return SetBlendGraphWithBorder(kGraph, 128, 16); }},
      {"CreateMaskScreen", [] { return CreateMaskScreen(1); }},
      {"EnableMaskDrawing", [] { return EnableMaskDrawing(1); }},
      {"AddDirectionalLight", [] { return AddDirectionalLight({0, 0, 1}); }},
      {"RemoveLight", [] { return RemoveLight(kLight); }},
      {"RemoveAllLights", [] { return RemoveAllLights(); }},
      {"SetLightingEnabled", [] { return SetLightingEnabled(1); }},
      {"ApplyGraphFilter", [] { return ApplyGraphFilter(kGraph, 5); }},
      {"ExecuteGraphFilter", [] { return ExecuteGraphFilter(0, kGraph, -1, kGraph, 0, 5, 0, 0, 1, 1, 0, 0, 0, 0, 0); }},
      {"MakeSoftImage", [] { return MakeSoftImage(4, 4); }},
      {"RemoveSoftImageHandle", [] { return RemoveSoftImageHandle(kSoftImage); }},
      {"LoadGraphCore",
       [] {
         CaptureGraphLoadParam(&load);
         load.fileName = "missing.png";
         return LoadGraphCore(&load, 0, 0);
       }},
      {"CreateBlankGraph",
       [] {
         CaptureGraphCreateParam(&create);
         return CreateBlankGraph(&create, 4, 4, 0, 0, 0);
       }},
      {"CreateDerivedGraph", [] { return CreateDerivedGraph(0, 0, 1, 1, kGraph); }},
      {"DeleteGraphHandle", [] { return DeleteGraphHandle(kGraph, 0); }},
      {"GetGraphOrScreenSize", [] { return GetGraphOrScreenSize(kGraph, &w, &h); }},
      {"MakeKeyInput", [] { return MakeKeyInput(10, 0); }},
      {"SetActiveKeyInput", [] { return SetActiveKeyInput(kKeyInput); }},
      {"GetKeyInputText", [] { return GetKeyInputText(kKeyInput, text, sizeof(text)); }},
      {"GetKeyInputStatus", [] { return GetKeyInputStatus(kKeyInput); }},
      {"DeleteKeyInputHandle", [] { return DeleteKeyInputHandle(kKeyInput); }},
      {"IsKeyDown", [] { return IsKeyDown(0x1E); }},
      {"ReadMouseButtons", [] { return ReadMouseButtons(); }},
      {"FindAnyInput", [] { return FindAnyInput(7); }},
      {"WaitForAnyInput", [] { return WaitForAnyInput(); }},
      {"ReadJoypadInputBits", [] { return ReadJoypadInputBits(1); }},
      {"StopJoypadMotor", [] { return StopJoypadMotor(1); }},
      {"MakeFontHandle", [] { return MakeFontHandle(nullptr, nullptr, 16, -1, 0, -1, -1, 0, -1, 0); }},
      {"SetFontCharSpacing", [] { return SetFontCharSpacing(1, kFont); }},
      {"SetFontDeletedFlag", [] { return SetFontDeletedFlag(kFont, &flag); }},
      {"GetFontHandleState", [] { return GetFontHandleState(nullptr, &w, &h, kFont); }},
      {"GetFontHandleSize", [] { return GetFontHandleSize(kFont); }},
      {"GetDefaultFontHandle", [] { return GetDefaultFontHandle(); }},
      {"ChangeDefaultFontSettings", [] { return ChangeDefaultFontSettings("", 16, 6); }},
      {"DrawTextWithFont", [] { return DrawTextWithFont(0, 0, "a", 0xFFFFFF, kFont, 0, 0); }},
      {"DrawFormattedText", [] { return DrawFormattedText(0, 0, 0xFFFFFF, "%d", 1); }},
      {"CreateSoundFromFile",
       [] { return CreateSoundFromFile(FillSoundLoadDefaults(&sound), "missing.wav", 1, -1, 0, 0); }},
      {"StartSoundHandle", [] { return StartSoundHandle(kSound, SOUND_PLAY_RETURN, 0); }},
      {"StopSoundHandle", [] { return StopSoundHandle(kSound); }},
      {"GetSoundHandlePlayTime", [] { return GetSoundHandlePlayTime(kSound); }},
      {"IsSoundHandlePlaying", [] { return IsSoundHandlePlaying(kSound); }},
      {"GetSoundLengthSamples", [] { return GetSoundLengthSamples(kSound); }},
      {"GetSoundHandleTotalTime", [] { return GetSoundHandleTotalTime(kSound); }},
      {"StartMovieHandle", [] { return StartMovieHandle(kMovie, 1, 0); }},
      {"SuspendMovieHandle", [] { return SuspendMovieHandle(kMovie, 0); }},
  };
}

// Setters read by the next start and plain queries of settings and of the machine: they
// answer while the library is not started, and allocate nothing.
std::vector<CALL> AnswerUnstarted() {
  static int x, y, bits;
  static double sx, sy;
  static LOCAL_DATE_TIME now;
  static GRAPH_LOAD_PARAM load;
  static GRAPH_CREATE_PARAM create;
  static SOUND_LOAD_SETTINGS sound;
  return {
      {"EnableLogFile", [] { return EnableLogFile(1); }},
      {"IsQuitRequested", [] { return IsQuitRequested(); }},
      {"GetLocalDateTime", [] { return GetLocalDateTime(&now); }},
      {"GetDesktopMode", [] { return GetDesktopMode(&x, &y, &bits); }},
      {"PumpWindowMessages", [] { return PumpWindowMessages(); }},
      {"WaitMilliseconds", [] { return WaitMilliseconds(1); }},
      {"ChangeWindowMode", [] { return ChangeWindowMode(1); }},
      {"IsWindowedMode", [] { return IsWindowedMode(); }},
      {"SetWindowResizeOptions", [] { return SetWindowResizeOptions(0, 0); }},
      {"SetWindowScale", [] { return SetWindowScale(1, 1); }},
      {"GetWindowScale", [] { return (long long)GetWindowScale(&sx, &sy); }},
      {"SetWindowTitleText", [] { return SetWindowTitleText("Korvel"); }},
      {"SetRunWhileInactive", [] { return SetRunWhileInactive(1); }},
      {"AllowMultipleInstances", [] { return AllowMultipleInstances(1); }},
      {"IsWindowActive", [] { return IsWindowActive(); }},
      {"EnableAsyncLoading", [] { return EnableAsyncLoading(0); }},
      {"GetMousePosition", [] { return GetMousePosition(&x, &y); }},
      {"SetScreenMode", [] { return SetScreenMode(640, 480, 32, 0); }},
      {"GetScreenSizeAndBits", [] { return GetScreenSizeAndBits(&x, &y, &bits); }},
      {"QueryMainScreenSize", [] { return QueryMainScreenSize(&x, &y); }},
      {"SetHardwareRenderingWanted", [] { return SetHardwareRenderingWanted(1); }},
      {"SetVSyncWait", [] { return SetVSyncWait(1); }},
      {"PackScreenColor", [] { return (long long)PackScreenColor(1, 2, 3); }},
      {"CountDisplayModes", [] { return CountDisplayModes(); }},
      {"HasDisplayMode", [] { return HasDisplayMode(640, 480, 32); }},
      {"IsMaskDrawingEnabled", [] { return IsMaskDrawingEnabled(); }},
      {"IsGraphHandleValid", [] { return IsGraphHandleValid(kGraph); }},
      {"IsFontHandleValid", [] { return IsFontHandleValid(kFont); }},
      {"CaptureGraphLoadParam", [] { return (long long)(CaptureGraphLoadParam(&load) == &load); }},
      {"CaptureGraphCreateParam", [] { return (long long)(CaptureGraphCreateParam(&create) == &create); }},
      {"FillSoundLoadDefaults", [] { return (long long)(FillSoundLoadDefaults(&sound) == &sound); }},
      {"SetSoundUseDirectSound", [] { return SetSoundUseDirectSound(0); }},
      {"ChangeDefaultFontSize", [] { return ChangeDefaultFontSize(16); }},
  };
}

// Runs every row and reports the rows that did not refuse, or that allocated.
void ExpectRefusals(const char* when) {
  std::string wrong;
  for (const CALL& row : NeedsStart()) {
    fprintf(stderr, "%s: %s\n", when, row.name);  // names the row should it crash
    int blocks = GetAllocBlockCount();
    long long result = row.call();
    if (result != -1) wrong += std::string(row.name) + " gave " + std::to_string(result) + "; ";
    if (GetAllocBlockCount() != blocks) wrong += std::string(row.name) + " allocated; ";
  }
  EXPECT_EQ(wrong, "") << when;
}

void ExpectAnswersWithoutAllocating(const char* when) {
  std::string wrong;
  for (const CALL& row : AnswerUnstarted()) {
    fprintf(stderr, "%s: %s\n", when, row.name);
    int blocks = GetAllocBlockCount();
    row.call();
    if (GetAllocBlockCount() != blocks) wrong += std::string(row.name) + " allocated; ";
  }
  EXPECT_EQ(wrong, "") << when;
}

// Runs first: nothing has started the library yet.
TEST(PublicRefusals, BeforeTheFirstStart) {
  ExpectRefusals("before the first start");
  ExpectAnswersWithoutAllocating("before the first start");
}

TEST(PublicRefusals, BetweenAnEndAndTheNextStart) {
  ChangeWindowMode(1);
  SetRunWhileInactive(1);
  ASSERT_EQ(InitLibrary(), 0);
  ASSERT_EQ(EndLibrary(), 0);
  ExpectRefusals("after the end");
  ExpectAnswersWithoutAllocating("after the end");
}

// Null pointers that a function would read through: refused with -1 (null for a pointer
// result), nothing changed. Nulls a function documents as allowed are not listed.
TEST(PublicRefusals, NullPointersAreRefused) {
  ChangeWindowMode(1);
  SetRunWhileInactive(1);
  ASSERT_EQ(SetWindowTitleText("Null pointer test"), 0);
  ASSERT_EQ(InitLibrary(), 0);
  int keyInput = MakeKeyInput(8, 0);
  ASSERT_NE(keyInput, -1);
  int buffer = CreateVertexBuffer(28, 4);
  ASSERT_NE(buffer, -1);
  const CALL rows[] = {
      {"SetWindowTitleText", [] { return SetWindowTitleText(nullptr); }},
      {"WriteClipboardText", [] { return WriteClipboardText(nullptr); }},
      {"GetLocalDateTime", [] { return GetLocalDateTime(nullptr); }},
      {"OpenFileStream", [] { return OpenFileStream(nullptr, 0, 0, 0) == 0 ? -1 : 0; }},
      {"SetFileStreamDirectory", [] { return SetFileStreamDirectory(nullptr); }},
      {"GetFileStreamDirectory", [] { return GetFileStreamDirectory(nullptr); }},
      {"GetKeyInputText", [keyInput] { return GetKeyInputText(keyInput, nullptr, 8); }},
      {"SetVertexBufferData", [buffer] { return SetVertexBufferData(0, nullptr, 1, buffer); }},
      {"CreateSoundFromFile settings", [] { return CreateSoundFromFile(nullptr, "missing.wav", 1, -1, 0, 0); }},
      {"CreateSoundFromFile path",
       [] {
         SOUND_LOAD_SETTINGS s;
         return CreateSoundFromFile(FillSoundLoadDefaults(&s), nullptr, 1, -1, 0, 0);
       }},
      {"FillSoundLoadDefaults", [] { return FillSoundLoadDefaults(nullptr) == nullptr ? -1 : 0; }},
      {"CaptureGraphLoadParam", [] { return CaptureGraphLoadParam(nullptr) == nullptr ? -1 : 0; }},
      {"CaptureGraphCreateParam", [] { return CaptureGraphCreateParam(nullptr) == nullptr ? -1 : 0; }},
      {"LoadGraphCore", [] { return LoadGraphCore(nullptr, 0, 0); }},
      {"CreateBlankGraph", [] { return CreateBlankGraph(nullptr, 4, 4, 0, 0, 0); }},
  };
  std::string wrong;
  for (const CALL& row : rows) {
    fprintf(stderr, "null: %s\n", row.name);
    int blocks = GetAllocBlockCount();
    long long result = row.call();
    if (result != -1) wrong += std::string(row.name) + " gave " + std::to_string(result) + "; ";
    if (GetAllocBlockCount() != blocks) wrong += std::string(row.name) + " allocated; ";
  }
  EXPECT_EQ(wrong, "");
  EXPECT_STREQ(WindowState.windowTitle, "Null pointer test");
  DeleteVertexBuffer(buffer);
  DeleteKeyInputHandle(keyInput);
  EXPECT_EQ(EndLibrary(), 0);
}
}  // namespace
