// Writes into graphs whose textures went with the device: after a re-creation in which the device
// refused the system-memory textures, or the graphs' own textures, or the device itself (the
// library then goes on in software rendering), the program writes again through every write
// road: glyphs in new characters into a font's cache, an image into a graph, a filter over a
// graph, and a movie frame into its graph. No write may reach a texture that is not there (the
// ledger refuses and names a call on no object, or a device call without a device, where the
// real call would read address 0); a write the library cannot make fails, one it can make holds
// its pixels; and the next re-creation with a willing device brings everything back.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "device_ledger.h"
#include "graphics/graphs/graph_create.h"
#include "graphics/graphs/graph_handles.h"
#include "graphics/graphs/graph_load.h"
#include "graphics/lifecycle/device_restore.h"
#include "image/raster_image.h"
#include "korvel_filter.h"
#include "korvel_font.h"
#include "read_back.h"
#include "real_device.h"
#include "system/base/library_flags.h"
#include "test_support.h"

namespace {
const char* const kMovie = "../../fixtures/movie/basic.ogv";

// What the device refuses while a re-creation runs.
enum REFUSAL { REFUSE_NOTHING, REFUSE_SYSTEM_TEXTURES, REFUSE_GRAPH_TEXTURES, REFUSE_DEVICE };
REFUSAL refusal = REFUSE_NOTHING;
DEVICE_CALL_TABLE ledgerCalls;

void InstallRefusals() {
  ledgerCalls = DeviceCalls;
  DeviceCalls.DeviceCreateTexture = [](UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT f, D3DPOOL pool,
                                       IDirect3DTexture9** out, HANDLE* shared) -> HRESULT {
    if ((refusal == REFUSE_SYSTEM_TEXTURES && pool == D3DPOOL_SYSTEMMEM) ||
        (refusal == REFUSE_GRAPH_TEXTURES && pool != D3DPOOL_SYSTEMMEM))
      return D3DERR_OUTOFVIDEOMEMORY;
    return ledgerCalls.DeviceCreateTexture(w, h, levels, usage, f, pool, out, shared);
  };
  DeviceCalls.Direct3DCreateDevice = [](UINT a, D3DDEVTYPE t, HWND w, DWORD f, D3DPRESENT_PARAMETERS* p,
                                        IDirect3DDevice9** out) -> HRESULT {
    if (refusal == REFUSE_DEVICE) return D3DERR_NOTAVAILABLE;
    return ledgerCalls.Direct3DCreateDevice(a, t, w, f, p, out);
  };
  DeviceCalls.Direct3DCreateDeviceEx = [](UINT a, D3DDEVTYPE t, HWND w, DWORD f, D3DPRESENT_PARAMETERS* p,
                                          D3DDISPLAYMODEEX* m, IDirect3DDevice9Ex** out) -> HRESULT {
    if (refusal == REFUSE_DEVICE) return D3DERR_NOTAVAILABLE;
    return ledgerCalls.Direct3DCreateDeviceEx(a, t, w, f, p, m, out);
  };
}

// An XRGB image of a pattern that differs in every pixel.
struct IMAGE {
  RASTER_IMAGE image = {};
  explicit IMAGE(int seed) {
    AllocXRGB8Image(16, 8, &image);
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 16; x++)
        ((uint32_t*)((uint8_t*)image.pixels + y * image.pitch))[x] = 0xFF000000u | (uint32_t)(seed + x * 13) << 16 |
                                                                     (uint32_t)(y * 29) << 8 | (uint32_t)(x * y);
  }
  ~IMAGE() { DisposeImage(&image); }
  std::vector<uint32_t> Pixels() const {
    std::vector<uint32_t> out;
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 16; x++) out.push_back(((const uint32_t*)((const uint8_t*)image.pixels + y * image.pitch))[x]);
    return out;
  }
};

// The graphs and the font written after the re-creations.
struct TARGETS {
  HANDLE_VALUE loaded = -1, drawable = -1, alphaMovie = -1, font = -1;
};

void MakeTargets(TARGETS* t) {
  IMAGE image(40);
  t->loaded = BuildGraphFromBaseImage(&image.image, nullptr, 0);
  ASSERT_NE(t->loaded, -1);
  GRAPH_CREATE_PARAM param;
  CaptureGraphCreateParam(&param);
  param.drawable = 1;
  t->drawable = CreateBlankGraph(&param, 16, 8, 0, 0, 0);
  ASSERT_NE(t->drawable, -1);
  GRAPH_LOAD_PARAM load;
  CaptureGraphLoadParam(&load)->movieOption = 1;
  t->alphaMovie = LoadGraphFromFile(&load, 0, -1, kMovie, 0, 0, 0);
  ASSERT_NE(t->alphaMovie, -1);
  ASSERT_EQ(DrawGraphAt(0, 0, t->alphaMovie, 1), 0);
}

// An antialiased, edged font with glyphs in its cache; made again when a re-creation that could
// not make its cache took it.
void MakeFont(TARGETS* t) {
  if (IsFontHandleValid(t->font)) return;
  FONT_CREATE_OPTIONS options = {0, 0, 0};
  t->font = MakeFontHandle(&options, nullptr, 16, -1, 3, -1, -1, 0, -1, 0);
  ASSERT_NE(t->font, -1);
  ASSERT_EQ(DrawTextWithFont(0, 0, UnseenCharacters(3).c_str(), Packed(0xFFFFFF), t->font, 0, 0), 0);
}

// The lit pixels of the back buffer after text in new characters was drawn on a cleared frame.
int LitTextPixels(HANDLE_VALUE font) {
  ResetDrawing();
  EXPECT_EQ(DrawTextWithFont(8, 8, UnseenCharacters(3).c_str(), Packed(0xFFFFFF), font, 0, 0), 0);
  PICTURE frame = FlipAndRead();
  return frame.width == 0 ? 0 : frame.width * frame.height - frame.Count(0, 0, 0, frame.width, frame.height);
}

struct ROAD {
  const char* name;
  REFUSAL refused;
  int writes;  // what a write into a graph gives afterwards: 0 when the library can make it, -1 when not
};

const ROAD kRoads[] = {
    // The system texture pool could not be made again: its entries get new textures when they
    // are next lent, and every write goes through.
    {"system-memory textures refused", REFUSE_SYSTEM_TEXTURES, 0},
    // The graphs were left without their textures: writes into them are refused.
    {"graph textures refused", REFUSE_GRAPH_TEXTURES, -1},
    // No device: the library draws in software, and graphs held as textures take no writes.
    {"the device refused", REFUSE_DEVICE, -1},
};

class LostTextureWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ledger::Install();
    InstallRefusals();
    StartRealDevice();
  }
  void TearDown() override {
    refusal = REFUSE_NOTHING;
    if (LibraryFlags.started) EndRealDevice();
    device_ledger::Remove();
  }
};

TEST_F(LostTextureWrites, NoWriteReachesATextureThatIsNotThere) {
  TARGETS t;
  MakeTargets(&t);
  if (HasFatalFailure()) return;
  for (const ROAD& road : kRoads) {
    SCOPED_TRACE(road.name);
    MakeFont(&t);
    if (HasFatalFailure()) return;
    ASSERT_EQ(device_ledger::TakeFaults(), "");

    refusal = road.refused;
    EXPECT_EQ(RecreateGraphicsDevice(), 0);
    refusal = REFUSE_NOTHING;
    EXPECT_EQ(device_ledger::TakeFaults(), "") << "during the re-creation";
    ASSERT_EQ(HasDirect3DDevice() ? 1 : 0, road.refused == REFUSE_DEVICE ? 0 : 1);

    // Every write road, one after another.
    DrawTextWithFont(0, 0, UnseenCharacters(3).c_str(), Packed(0xFFFFFF), t.font, 0, 0);
    EXPECT_EQ(device_ledger::TakeFaults(), "") << "glyphs into the font's cache";
    IMAGE image(90 + (int)(&road - kRoads));
    EXPECT_EQ(TransferBaseImageToGraph(nullptr, nullptr, nullptr, 0, &image.image, nullptr, 0, 0, t.loaded),
              road.writes);
    EXPECT_EQ(device_ledger::TakeFaults(), "") << "an image into a graph";
    if (road.writes == 0) {
      EXPECT_EQ(ReadGraphTexture(t.loaded), image.Pixels()) << "the image is in the graph";
    }
    EXPECT_EQ(ApplyGraphFilter(t.loaded, 5), road.writes);
    EXPECT_EQ(ApplyGraphFilter(t.drawable, 5), road.writes);
    EXPECT_EQ(device_ledger::TakeFaults(), "") << "a filter over a graph";
    DrawGraphAt(0, 0, t.alphaMovie, 1);
    EXPECT_EQ(device_ledger::TakeFaults(), "") << "a movie frame into its graph";

    // A willing device brings everything back.
    EXPECT_EQ(RecreateGraphicsDevice(), 0);
    ASSERT_TRUE(HasDirect3DDevice());
    MakeFont(&t);
    EXPECT_GT(LitTextPixels(t.font), 0) << "text in new characters after the next re-creation";
    EXPECT_EQ(TransferBaseImageToGraph(nullptr, nullptr, nullptr, 0, &image.image, nullptr, 0, 0, t.loaded), 0);
    EXPECT_EQ(ReadGraphTexture(t.loaded), image.Pixels());
    EXPECT_EQ(ApplyGraphFilter(t.drawable, 5), 0);
    EXPECT_EQ(device_ledger::TakeFaults(), "") << "after the next re-creation";
  }
}
}  // namespace
