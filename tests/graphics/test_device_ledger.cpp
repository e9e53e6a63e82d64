// No device object outlives its device: with a ledger over the device call table, the library
// starts on Wine's real device and holds one object of every kind the library makes on it (the
// table of kinds below), and the device goes and comes back three ways: a loss the device
// reports (TestCooperativeLevel answers lost, then not reset, and the window's next activation
// through the pump makes it again), a direct re-creation, and an in-place mode change. At every
// device's release and at the free of d3d9.dll every object made on it has been released, none
// is touched afterwards, every kind is made again on the new device, and every graph with a
// source keeps its pixels. A drawn render target has no source: it comes back blank, for the
// program's restore handler to draw again. For each kind, holding its releases back makes the
// ledger name its objects, so no row can pass by accident.
#include <gtest/gtest.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../model/model_builders.h"
#include "core/handles.h"
#include "device_ledger.h"
#include "font/font_handles.h"
#include "font/glyph_cache.h"
#include "graphics/device/buffers.h"
#include "graphics/device/device_resources.h"
#include "graphics/device/present.h"
#include "graphics/device/shader_handles.h"
#include "graphics/draw/draw_target.h"
#include "graphics/draw/mask.h"
#include "graphics/graphs/graph_create.h"
#include "graphics/graphs/graph_handles.h"
#include "graphics/graphs/graph_load.h"
#include "graphics/graphs/graph_reload.h"
#include "graphics/graphs/texture_transfer.h"
#include "graphics/lifecycle/device_restore.h"
#include "korvel_font.h"
#include "model/model_buffers.h"
#include "model/model_system.h"
#include "model/model_textures.h"
#include "movie/movie_handles.h"
#include "read_back.h"
#include "real_device.h"
#include "system/base/library_flags.h"
#include "test_support.h"

// The filters' pool of work targets (its header's FILTER_STATE and DirectShow's, which the movie
// header brings, cannot meet in one file).
HANDLE_VALUE GetFilterWorkTarget(int sizeIndex, int slot);
int FilterWorkSizeIndex(int length);

namespace {
const char* const kMovie = "../../fixtures/movie/basic.ogv";
const char* const kAvi = "clip.avi";

void Put(std::string* s, uint32_t value, int bytes = 4) {
  for (int i = 0; i < bytes; i++) *s += (char)(value >> (8 * i));
}

// A 24-bit BMP whose colours differ everywhere.
std::string PatternBmp(int width, int height) {
  const int rowBytes = (width * 3 + 3) & ~3;
  std::string bmp = "BM";
  Put(&bmp, 54 + rowBytes * height), Put(&bmp, 0), Put(&bmp, 54), Put(&bmp, 40), Put(&bmp, width), Put(&bmp, height);
  Put(&bmp, 1, 2), Put(&bmp, 24, 2);
  bmp += std::string(24, '\0');
  for (int y = height - 1; y >= 0; y--) {
    for (int x = 0; x < width; x++) bmp += std::string{(char)(30 * x + 3), (char)(60 * y + 9), (char)(x * y * 13 + 1)};
    bmp += std::string(rowBytes - width * 3, '\0');
  }
  return bmp;
}

std::string Chunk(const char* id, const std::string& data) {
  std::string s(id, 4);
  Put(&s, (uint32_t)data.size());
  return s + data + (data.size() & 1 ? std::string(1, '\0') : "");
}
std::string List(const char* type, const std::string& data) { return Chunk("LIST", std::string(type, 4) + data); }

// An uncompressed AVI of identical 24-bit frames with a gradient: no Theora stream, so the
// library hands it to a DirectShow graph, and whichever frame the graph holds looks the same.
std::string GradientAvi(int width, int height, int frames) {
  const int rowBytes = (width * 3 + 3) & ~3, bytes = rowBytes * height;
  std::string main, stream = "vidsDIB ", format, movi = "movi", index;
  for (uint32_t v : {40000u, (uint32_t)bytes * 25, 0u, 0x10u, (uint32_t)frames, 0u, 1u, (uint32_t)bytes,
                     (uint32_t)width, (uint32_t)height, 0u, 0u, 0u, 0u})
    Put(&main, v);
  for (uint32_t v : {0u, 0u, 0u, 1u, 25u, 0u, (uint32_t)frames, (uint32_t)bytes, 0xFFFFFFFFu, 0u}) Put(&stream, v);
  Put(&stream, 0), Put(&stream, width, 2), Put(&stream, height, 2);
  for (uint32_t v : {40u, (uint32_t)width, (uint32_t)height}) Put(&format, v);
  Put(&format, 1, 2), Put(&format, 24, 2);
  for (uint32_t v : {0u, (uint32_t)bytes, 0u, 0u, 0u, 0u}) Put(&format, v);
  std::string pixels;
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) pixels += std::string{(char)(x * 7), (char)(y * 15), (char)(200 - x * 3)};
    pixels += std::string(rowBytes - width * 3, '\0');
  }
  for (int f = 0; f < frames; f++) {
    Put(&index, 0x62643030u), Put(&index, 0x10), Put(&index, (uint32_t)movi.size()), Put(&index, bytes);
    movi += Chunk("00db", pixels);
  }
  std::string header = List("hdrl", Chunk("avih", main) + List("strl", Chunk("strh", stream) + Chunk("strf", format)));
  return Chunk("RIFF", "AVI " + header + Chunk("LIST", movi) + Chunk("idx1", index));
}

// The handles held across the change and what they must give back afterwards.
struct HELD {
  HANDLE_VALUE loaded = -1, target = -1, multiSampled = -1, movie = -1, alphaMovie = -1, asyncMovie = -1,
               directShowMovie = -1, font = -1, work = -1, shader = -1, vertices = -1, indices = -1, base = -1,
               model = -1;
  bool directShowStandIn = false;  // no DirectShow graph renders here: the alpha-track graph stands in
  std::vector<uint32_t> loadedPixels, modelTexturePixels, sharedTexturePixels[3];
  std::vector<uint32_t> moviePixels, alphaMoviePixels, asyncMoviePixels, directShowPixels;
  std::vector<int> vertexWords;
  TEST_BASE_DATA baseData;
  TEST_MODEL_STATE modelState;
  std::string modelTextureFile = PatternBmp(8, 4);
  MODEL_TEXTURE modelTexture = {};
};

MOVIE_RECORD* MovieOf(HANDLE_VALUE graph) {
  GRAPH_RECORD* g = GetGraphRecord(graph, 0);
  return g != nullptr ? GetMovieRecord(g->movieHandle) : nullptr;
}

IDirect3DSurface9* MovieOverlay(HANDLE_VALUE graph) {
  MOVIE_RECORD* m = MovieOf(graph);
  return m != nullptr && m->decoder != nullptr ? GetTheoraOverlaySurface(m->decoder) : nullptr;
}

// Draws the graph (a movie graph takes its frame then), so that its texture holds its picture.
void Show(HANDLE_VALUE graph) {
  ASSERT_EQ(SelectDrawTarget(-2), 0);
  ASSERT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
  FlipAndRead();
}

// What the library makes only when it is used: the movies' overlays (at their next frame) and
// the sub back buffer (a fullscreen window's refresh makes it).
void BringBackMadeOnDemand(const HELD& h) {
  for (HANDLE_VALUE movie : {h.movie, h.alphaMovie, h.asyncMovie, h.directShowMovie})
    if (movie != -1) Show(movie);
  ASSERT_EQ(CopyBackBufferToSubBackBuffer(), 0);
}

bool WaitFor(const std::function<bool()>& done, DWORD limit) {
  for (DWORD start = GetTickCount(); GetTickCount() - start < limit; Sleep(2)) {
    PumpWindowMessages();
    if (done()) return true;
  }
  return done();
}

// A DirectShow movie graph: played until its texture holds a frame, then paused.
void MakeDirectShowMovie(HELD* h) {
  GRAPH_LOAD_PARAM load;
  ASSERT_TRUE(WriteWholeFile(kAvi, GradientAvi(24, 16, 4)));
  h->directShowMovie = LoadGraphFromFile(CaptureGraphLoadParam(&load), 0, -1, kAvi, 0, 0, 0);
  if (h->directShowMovie == -1) {
    printf("Wine's DirectShow renders no AVI file here: the alpha-track movie graph, a texture of the same kind, "
           "stands in\n");
    h->directShowStandIn = true;
    return;
  }
  ASSERT_EQ(MovieOf(h->directShowMovie)->theora, 0);
  HANDLE_VALUE movie = GetGraphRecord(h->directShowMovie, 0)->movieHandle;
  ASSERT_EQ(StartMovieHandle(movie, MOVIE_PLAY_LOOP, 0), 0);
  ASSERT_TRUE(WaitFor([&] {
    Show(h->directShowMovie);
    std::vector<uint32_t> pixels = ReadGraphTexture(h->directShowMovie);
    return !pixels.empty() && (pixels[0] & 0xFFFFFF) != 0;
  }, 20000)) << "a frame of the DirectShow movie";
  ASSERT_EQ(SuspendMovieHandle(movie, 0), 0);
  Show(h->directShowMovie);
  h->directShowPixels = ReadGraphTexture(h->directShowMovie);
}

// The three textures every model shares, made as the model code makes them.
void MakeSharedModelTextures(HELD* h) {
  GRAPH_LOAD_PARAM load;
  CaptureGraphLoadParam(&load);
  load.settings.noAlphaTransfer = 1;
  ModelSystem.whiteTexture =
      LoadGraphFromImageBytes(&load, 0, -1, ModelWhiteTextureFile, MODEL_WHITE_TEXTURE_BYTES, nullptr, 0, 0, 0, 0);
  ModelSystem.toonTexture =
      LoadGraphFromImageBytes(&load, 0, -1, ModelToonTextureFile, MODEL_TOON_TEXTURE_BYTES, nullptr, 0, 0, 0, 0);
  GRAPH_CREATE_PARAM plain;
  CaptureGraphCreateParam(&plain);
  ModelSystem.greyRampTexture = MakeGreyRampTexture(CreateBlankGraph(&plain, 256, 8, 0, 0, 0));
  HANDLE_VALUE shared[3] = {ModelSystem.whiteTexture, ModelSystem.toonTexture, ModelSystem.greyRampTexture};
  for (int i = 0; i < 3; i++) {
    ASSERT_NE(shared[i], -1) << i;
    h->sharedTexturePixels[i] = ReadGraphTexture(shared[i]);
    ASSERT_FALSE(h->sharedTexturePixels[i].empty()) << i;
  }
}

void MakeModels(HELD* h) {
  h->base = NewTestBase();
  h->baseData.specs = {{0, 0, 1, 4, 3, 0, 1}};
  FillTestBase(BaseRecord(h->base), &h->baseData);
  h->model = NewTestModel(h->base);
  WireModelState(ModelRecord(h->model), 1, &h->modelState);
  ASSERT_EQ(SetupModelBaseVertexBuffers(h->base, 1, 0), 0);
  ASSERT_NE(h->modelState.entries[0].buffer, nullptr) << "the model's dynamic vertex buffer";
  // A base texture from its file, filled the way a restore fills it.
  GRAPH_CREATE_PARAM plain;
  CaptureGraphCreateParam(&plain);
  h->modelTexture.colorFile = (void*)h->modelTextureFile.data();
  h->modelTexture.colorSize = (int)h->modelTextureFile.size();
  h->modelTexture.graph = CreateBlankGraph(&plain, 8, 4, 0, 0, 0);
  ASSERT_NE(h->modelTexture.graph, -1);
  BaseRecord(h->base)->textureCount = 1;
  BaseRecord(h->base)->textures = &h->modelTexture;
  MakeSharedModelTextures(h);
  ASSERT_EQ(RebuildModelGeneratedTextures(), 0);
  h->modelTexturePixels = ReadGraphTexture(h->modelTexture.graph);
  ASSERT_EQ(h->modelTexturePixels.size(), 32u);
}

void MakeMovies(HELD* h) {
  GRAPH_LOAD_PARAM load;
  h->movie = LoadGraphFromFile(CaptureGraphLoadParam(&load), 0, -1, kMovie, 0, 0, 0);
  ASSERT_NE(h->movie, -1);
  Show(h->movie);
  ASSERT_NE(MovieOverlay(h->movie), nullptr) << "the movie graph takes its frames through the overlay";
  h->moviePixels = ReadGraphTexture(h->movie);

  // Its right half is the alpha of its left half: a texture filled from the movie's image (the
  // decoder keeps an overlay all the same).
  CaptureGraphLoadParam(&load)->movieOption = 1;
  h->alphaMovie = LoadGraphFromFile(&load, 0, -1, kMovie, 0, 0, 0);
  ASSERT_NE(h->alphaMovie, -1);
  Show(h->alphaMovie);
  h->alphaMoviePixels = ReadGraphTexture(h->alphaMovie);
  ASSERT_FALSE(h->alphaMoviePixels.empty());

  // Opened on a loader thread, whose overlay is made through a request to the main thread.
  h->asyncMovie = LoadGraphFromFile(CaptureGraphLoadParam(&load), 0, -1, kMovie, 0, 0, 1);
  ASSERT_NE(h->asyncMovie, -1);
  ASSERT_TRUE(WaitFor([&] { return IsHandleLoading(h->asyncMovie) == 0; }, 20000));
  ASSERT_NE(MovieOverlay(h->asyncMovie), nullptr) << "made while the loader thread opened the movie";
  Show(h->asyncMovie);
  h->asyncMoviePixels = ReadGraphTexture(h->asyncMovie);

  MakeDirectShowMovie(h);
}

void MakeHandles(HELD* h) {
  std::string bmp = PatternBmp(5, 3);
  GRAPH_LOAD_PARAM load;
  h->loaded = LoadGraphFromImageBytes(CaptureGraphLoadParam(&load), 0, -1, bmp.data(), (int)bmp.size(), nullptr, 0,
                                      0, 0, 0);
  ASSERT_NE(h->loaded, -1);
  h->loadedPixels = ReadGraphTexture(h->loaded);
  ASSERT_EQ(h->loadedPixels.size(), 15u);

  GRAPH_CREATE_PARAM param;
  CaptureGraphCreateParam(&param);
  param.drawable = 1;
  param.colorBits = 32;
  h->target = CreateBlankGraph(&param, 32, 16, 0, 0, 0);
  ASSERT_NE(h->target, -1);
  ASSERT_EQ(SelectDrawTarget(h->target), 0);
  ASSERT_EQ(DrawRectangle(0, 0, 32, 16, Packed(0x2040C0), 1), 0);
  ASSERT_EQ(DrawRectangle(4, 4, 12, 10, Packed(0xE0A010), 1), 0);
  ASSERT_EQ(SelectDrawTarget(-2), 0);
  param.multiSampleCount = 2;
  h->multiSampled = CreateBlankGraph(&param, 16, 16, 0, 0, 0);
  ASSERT_NE(h->multiSampled, -1);

  MakeMovies(h);

  FONT_CREATE_OPTIONS options = {0, 0, 0};
  h->font = MakeFontHandle(&options, nullptr, 16, -1, 3, -1, -1, 0, -1, 0);
  ASSERT_NE(h->font, -1);
  ASSERT_EQ(CacheTextGlyphs(-1, "Ag@", h->font, nullptr, nullptr), 0);
  ASSERT_EQ(DrawFormattedText(0, 0, Packed(0xFFFFFF), "%d", 12), 0);

  h->work = GetFilterWorkTarget(FilterWorkSizeIndex(64), 0);
  ASSERT_NE(h->work, -1);

  const int slot = MODEL_VERTEX_SHADER_SLOTS + TEST_MODEL_PIXEL_SHADER;
  ASSERT_NE(BuiltInShaderCode.modelCode[slot], nullptr);
  const uint8_t* size = BuiltInShaderCode.blockModel + slot * 2;
  h->shader = CreatePixelShaderFromBytes(BuiltInShaderCode.modelCode[slot], size[0] | size[1] << 8);
  ASSERT_NE(h->shader, -1);

  h->vertices = CreateVertexBuffer(8, 6);
  h->indices = CreateIndexBuffer(10);
  ASSERT_NE(h->vertices, -1);
  ASSERT_NE(h->indices, -1);
  for (int i = 0; i < 12; i++) h->vertexWords.push_back(i * 1000 + 7);
  ASSERT_EQ(SetVertexBufferData(0, h->vertexWords.data(), 6, h->vertices), 0);

  ASSERT_EQ(CreateMaskScreen(1), 0);
  MakeModels(h);
  ASSERT_GE(AcquireSystemTexture(64, 64, 1, 1, 0), 0);
  ASSERT_EQ(CopyBackBufferToSubBackBuffer(), 0);
}

// The base texture's file belongs to the test: the base's release must not free it.
void DisownModelTextureFile(const HELD& h) {
  if (MODEL_BASE_RECORD* base = BaseRecord(h.base)) base->textureCount = 0, base->textures = nullptr;
}

typedef std::vector<const void*> OBJECTS;

void AddObjects(OBJECTS* out, std::initializer_list<const void*> objects) {
  for (const void* o : objects)
    if (o != nullptr) out->push_back(o);
}

void AddGraph(OBJECTS* out, HANDLE_VALUE graph) {
  GRAPH_RECORD* g = GetGraphRecord(graph, 0);
  if (g == nullptr || g->imageSet == nullptr || !g->imageSet->desc.heldAsTextures) return;
  for (int i = 0; i < g->imageSet->textureCount; i++) {
    const GRAPH_TEXTURE& t = g->imageSet->textures[i];
    AddObjects(out, {t.texture, t.surface, t.multiSampleSurface, t.depthSurface});
  }
}

template <typename T, size_t N>
void AddArray(OBJECTS* out, T* const (&objects)[N]) {
  for (T* o : objects) AddObjects(out, {o});
}

void AddFontCache(OBJECTS* out, HANDLE_VALUE font) {
  if (FONT_RECORD* record = GetFontRecord(font)) AddGraph(out, record->cacheGraph);
}

// One kind of object the library makes on the device, and where this program's ones are.
struct KIND {
  const char* name;
  std::function<void(const HELD&, OBJECTS*)> find;
};

const KIND kKinds[] = {
    {"a graph loaded from an image", [](const HELD& h, OBJECTS* o) { AddGraph(o, h.loaded); }},
    {"a drawn render target with its depth surface", [](const HELD& h, OBJECTS* o) { AddGraph(o, h.target); }},
    {"a multisampled render target",
     [](const HELD& h, OBJECTS* o) {
       AddGraph(o, h.multiSampled);
       GRAPH_RECORD* g = GetGraphRecord(h.multiSampled, 0);
       EXPECT_NE(g->imageSet->textures[0].multiSampleSurface, nullptr) << "the device multisamples";
     }},
    {"a Theora movie graph and its YUV overlay",
     [](const HELD& h, OBJECTS* o) { AddGraph(o, h.movie), AddObjects(o, {MovieOverlay(h.movie)}); }},
    {"a Theora movie with an alpha track",
     [](const HELD& h, OBJECTS* o) { AddGraph(o, h.alphaMovie), AddObjects(o, {MovieOverlay(h.alphaMovie)}); }},
    {"a movie opened on a loader thread and its overlay",
     [](const HELD& h, OBJECTS* o) { AddGraph(o, h.asyncMovie), AddObjects(o, {MovieOverlay(h.asyncMovie)}); }},
    // Without GStreamer's plugins for AVI no DirectShow graph plays here: the alpha-track
    // Theora graph, a default-pool texture filled from the movie's image as a DirectShow
    // movie's is, stands in.
    {"a DirectShow movie's graph texture",
     [](const HELD& h, OBJECTS* o) { AddGraph(o, h.directShowStandIn ? h.alphaMovie : h.directShowMovie); }},
    {"the glyph caches of a font and of the default font",
     [](const HELD& h, OBJECTS* o) { AddFontCache(o, h.font), AddFontCache(o, GetDefaultFontHandle()); }},
    {"a filter work target", [](const HELD& h, OBJECTS* o) { AddGraph(o, h.work); }},
    {"the HSB filter's brightest-colour volume texture",
     [](const HELD&, OBJECTS* o) { AddObjects(o, {DeviceResources.brightestColorTexture}); }},
    {"a shader handle's shader",
     [](const HELD& h, OBJECTS* o) {
       if (SHADER_HANDLE* s = (SHADER_HANDLE*)LookupHandleRecord(h.shader)) AddObjects(o, {s->object});
     }},
    {"a vertex buffer handle and an index buffer handle",
     [](const HELD& h, OBJECTS* o) {
       for (HANDLE_VALUE b : {h.vertices, h.indices})
         if (BUFFER_HANDLE* r = (BUFFER_HANDLE*)LookupHandleRecord(b)) AddObjects(o, {r->buffer});
     }},
    {"the mask screen's textures",
     [](const HELD&, OBJECTS* o) {
       AddObjects(o, {MaskState.imageTexture, MaskState.screenTexture, MaskState.screenSurface});
     }},
    {"a model base's vertex and index buffers",
     [](const HELD& h, OBJECTS* o) {
       for (const MODEL_TRIANGLE_LIST& list : h.baseData.lists)
         if (list.group != nullptr) AddObjects(o, {list.group->vertexBuffer, list.group->indexBuffer});
     }},
    {"a model's dynamic vertex buffers",
     [](const HELD& h, OBJECTS* o) {
       for (const MODEL_DYNAMIC_BUFFER_ENTRY& e : h.modelState.entries) AddObjects(o, {e.buffer});
     }},
    {"the three shared model textures",
     [](const HELD&, OBJECTS* o) {
       for (HANDLE_VALUE g : {ModelSystem.whiteTexture, ModelSystem.toonTexture, ModelSystem.greyRampTexture})
         AddGraph(o, g);
     }},
    {"a model base's texture", [](const HELD& h, OBJECTS* o) { AddGraph(o, h.modelTexture.graph); }},
    {"the system texture pool",
     [](const HELD&, OBJECTS* o) {
       for (const SYSTEM_TEXTURE_ENTRY& e : SystemTexturePool.entries)
         if (e.inUse) AddObjects(o, {e.texture});
     }},
    {"the depth buffer", [](const HELD&, OBJECTS* o) { AddObjects(o, {DeviceResources.depthBuffer}); }},
    {"the sub back buffer", [](const HELD&, OBJECTS* o) { AddObjects(o, {GetSubBackBuffer()}); }},
    {"the back buffer and the swap chain",
     [](const HELD&, OBJECTS* o) { AddObjects(o, {GetScreenSurface(), Direct3DObjects.swapChain}); }},
    {"the built-in pixel shaders",
     [](const HELD&, OBJECTS* o) {
       AddArray(o, DeviceResources.untexturedShaders);
       AddArray(o, DeviceResources.blendShaders);
       AddObjects(o, {DeviceResources.maskShader});
     }},
    {"the model shaders made at the start",
     [](const HELD&, OBJECTS* o) {
       AddObjects(o, {DeviceResources.modelVertexShaders[TEST_MODEL_VERTEX_SHADER],
                      DeviceResources.modelPixelShaders[TEST_MODEL_PIXEL_SHADER]});
     }},
    {"the vertex declarations",
     [](const HELD&, OBJECTS* o) {
       AddArray(o, DeviceResources.modelDeclarations);
       AddArray(o, DeviceResources.fixedDeclarations);
     }},
    {"the Direct3D object", [](const HELD&, OBJECTS* o) { AddObjects(o, {Direct3DObjects.direct3D}); }},
};

OBJECTS ObjectsOf(const KIND& kind, const HELD& h) {
  OBJECTS objects;
  kind.find(h, &objects);
  std::sort(objects.begin(), objects.end());
  objects.erase(std::unique(objects.begin(), objects.end()), objects.end());
  return objects;
}

std::vector<int> ReadVertexWords(HANDLE_VALUE handle) {
  std::vector<int> out;
  BUFFER_HANDLE* record = (BUFFER_HANDLE*)LookupHandleRecord(handle);
  void* data = nullptr;
  if (record == nullptr || record->buffer == nullptr ||
      FAILED(DeviceCalls.BufferLock(record->buffer, 0, 0, &data, D3DLOCK_READONLY)))
    return out;
  out.assign((const int*)data, (const int*)data + 12);
  DeviceCalls.BufferUnlock(record->buffer);
  return out;
}

// What `run` writes to the C runtime's standard error (where the image libraries complain
// about data that is not theirs).
std::string StandardErrorOf(const std::function<void()>& run) {
  const char* name = "standard_error.txt";
  fflush(stderr);
  int saved = _dup(2), file = _open(name, _O_CREAT | _O_TRUNC | _O_WRONLY, _S_IREAD | _S_IWRITE);
  if (saved < 0 || file < 0 || _dup2(file, 2) != 0) return "standard error not redirected";
  run();
  fflush(stderr);
  _dup2(saved, 2);
  _close(saved);
  _close(file);
  std::string text = ReadWholeFile(name);
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// The device reports its loss: while it cannot be reset, presents fail and nothing else
// happens; once it can, the window's next activation, applied by the pump, makes it again.
void LoseDeviceAndComeBack() {
  int before = device_ledger::CurrentDevice();
  device_ledger::ReportDeviceLoss(D3DERR_DEVICELOST);
  EXPECT_EQ(IsDeviceLost(), 1);
  FlipScreenBuffers();
  PumpWindowMessages();
  EXPECT_EQ(device_ledger::CurrentDevice(), before) << "an active window keeps its lost device";
  device_ledger::ReportDeviceLoss(D3DERR_DEVICENOTRESET);
  PostMessageA(WindowState.mainWindow, WM_ACTIVATE, WA_INACTIVE, 0);
  PostMessageA(WindowState.mainWindow, WM_ACTIVATE, WA_ACTIVE, 0);
  ASSERT_TRUE(WaitFor([&] { return device_ledger::CurrentDevice() != before; }, 10000)) << "made again";
}

struct CHANGE {
  const char* name;
  std::function<void()> run;
};

const CHANGE kChanges[] = {
    {"a loss the device reports", LoseDeviceAndComeBack},
    {"a re-creation", [] { ASSERT_EQ(RecreateGraphicsDevice(), 0); }},
    {"an in-place mode change",
     [] {
       ScreenState.modeChangeInPlace = 1;
       ASSERT_EQ(SetScreenMode(800, 600, 32, 0), 0);
       EXPECT_EQ(ScreenState.deviceWidth, 800);
     }},
};

// The held handles live as long as the fixture, so that the library's end (in TearDown after
// a failure) never meets records whose data has gone.
class DeviceLedger : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ledger::Install();
    StartRealDevice();
  }
  void TearDown() override {
    ScreenState.modeChangeInPlace = 0;
    SetGraphicsRestoreHandler(nullptr);
    DisownModelTextureFile(h);
    if (LibraryFlags.started) EndRealDevice();
    device_ledger::Remove();
  }
  // The library ends with every handle still held, as a program does that simply ends.
  void EndWithEverythingHeld(const std::string& name) {
    DisownModelTextureFile(h);
    EndRealDevice();
    EXPECT_EQ(device_ledger::TakeFaults(), "") << name << ": at the end of the library";
    EXPECT_EQ(device_ledger::HeldReferences(), 0);
  }
  HELD h;
};

// The contract of the restore handler: it runs once the new device's objects exist, and what
// it draws into a render target is what the target holds afterwards.
HANDLE_VALUE redrawnTarget = -1;
int RestoreAndRedraw() {
  RestoreAllGraphs();
  SelectDrawTarget(redrawnTarget);
  DrawRectangle(0, 0, 32, 16, Packed(0x30A050), 1);
  SelectDrawTarget(-2);
  return 0;
}

// The device goes and comes back three times, in the three ways, with everything held. At each
// change the releases of a third of the kinds are held back (the ledger's seam, as if the
// library had left them out): those objects, and nothing else, must be named as still held when
// their device (or the module) goes, so every row of the table proves that its kind is watched.
// The last change runs a restore handler of the program's.
TEST_F(DeviceLedger, EveryObjectOfADeviceIsReleasedBeforeItAndMadeAgainAfter) {
  MakeHandles(&h);
  if (HasFatalFailure()) return;
  ASSERT_EQ(device_ledger::TakeFaults(), "");
  redrawnTarget = h.target;
  const size_t kindCount = sizeof kKinds / sizeof kKinds[0], changeCount = sizeof kChanges / sizeof kChanges[0];
  for (size_t c = 0; c < changeCount; c++) {
    const CHANGE& change = kChanges[c];
    SCOPED_TRACE(change.name);
    std::vector<OBJECTS> heldBack(kindCount);
    size_t heldBackCount = 0;
    for (size_t k = 0; k < kindCount; k++) {
      OBJECTS objects = ObjectsOf(kKinds[k], h);
      EXPECT_FALSE(objects.empty()) << kKinds[k].name << " is alive";
      if (k % changeCount != c) continue;
      heldBack[k] = objects;
      heldBackCount += objects.size();
      device_ledger::HoldBackReleases(objects);
    }
    const bool handler = c == changeCount - 1;
    if (handler) SetGraphicsRestoreHandler(RestoreAndRedraw);
    int before = device_ledger::CurrentDevice();

    // The restore decodes what fills a graph (the two embedded TGA files of the shared model
    // textures are offered to the JPEG and PNG decoders first): the decoders' words on files
    // that are not theirs reach no one, standard error included.
    EXPECT_EQ(StandardErrorOf(change.run), "");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(HasDirect3DDevice());
    EXPECT_NE(device_ledger::CurrentDevice(), before);
    std::string faults = device_ledger::TakeFaults();
    for (size_t k = 0; k < kindCount; k++)
      for (const void* o : heldBack[k])
        EXPECT_TRUE(device_ledger::WasNamedStillHeld(o)) << kKinds[k].name << " left out:\n" << faults;
    EXPECT_EQ((size_t)std::count(faults.begin(), faults.end(), '\n'), heldBackCount) << faults;

    // Every kind is there again, made on the new device.
    BringBackMadeOnDemand(h);
    for (const KIND& kind : kKinds) {
      OBJECTS objects = ObjectsOf(kind, h);
      EXPECT_FALSE(objects.empty()) << kind.name << " is made again";
      for (const void* o : objects) EXPECT_TRUE(device_ledger::IsLiveOnCurrentDevice(o)) << kind.name;
    }

    // Every graph with a source keeps its pixels; a drawn render target has none and comes back
    // blank, for the program's restore handler to draw again.
    EXPECT_EQ(ReadGraphTexture(h.loaded), h.loadedPixels);
    EXPECT_EQ(ReadGraphTexture(h.modelTexture.graph), h.modelTexturePixels);
    HANDLE_VALUE shared[3] = {ModelSystem.whiteTexture, ModelSystem.toonTexture, ModelSystem.greyRampTexture};
    for (int i = 0; i < 3; i++) EXPECT_EQ(ReadGraphTexture(shared[i]), h.sharedTexturePixels[i]) << i;
    EXPECT_EQ(ReadGraphTexture(h.movie), h.moviePixels);
    EXPECT_EQ(ReadGraphTexture(h.alphaMovie), h.alphaMoviePixels);
    EXPECT_EQ(ReadGraphTexture(h.asyncMovie), h.asyncMoviePixels);
    if (!h.directShowStandIn) {
      EXPECT_EQ(ReadGraphTexture(h.directShowMovie), h.directShowPixels);
    }
    std::vector<uint32_t> target = ReadGraphTexture(h.target);
    ASSERT_EQ(target.size(), 32u * 16);
    const uint32_t expected = handler ? 0x30A050 : 0;
    EXPECT_EQ(std::count_if(target.begin(), target.end(), [&](uint32_t p) { return (p & 0xFFFFFF) != expected; }), 0)
        << (handler ? "the restore handler drew the render target again" : "the render target comes back blank");
    EXPECT_EQ(ReadVertexWords(h.vertices), h.vertexWords);
    EXPECT_EQ(DrawTextWithFont(0, 0, "Ag@xyz", Packed(0xFFFFFF), h.font, 0, 0), 0);
    FlipAndRead();
    EXPECT_EQ(device_ledger::TakeFaults(), "") << "drawing on the new device";
  }
  EndWithEverythingHeld("after the changes");
}
}  // namespace
