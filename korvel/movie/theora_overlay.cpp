// The YUV overlay surface of a Theora decoder: an offscreen plain surface of about the
// picture's size in the first of YV12, YUY2 and UYVY the device makes, only for 4:2:0 movies
// and only while Direct3D 9 draws, and its copy into a graph. Every device call runs on the main
// thread: a loader worker hands the operation over as a main-thread request.
#include "file/async_load.h"
#include "graphics/device/d3d_calls.h"
#include "graphics/device/screen.h"
#include "movie/theora_decoder.h"

namespace {
int CreateTheoraOverlayRequest(MAIN_THREAD_REQUEST* request) {
  CreateTheoraOverlay((THEORA_DECODER*)request->arguments[0], 0);
  return 0;
}

int ReleaseTheoraOverlayRequest(MAIN_THREAD_REQUEST* request) {
  ReleaseTheoraOverlay((THEORA_DECODER*)request->arguments[0], 0);
  return 0;
}

void ReleaseSurface(IDirect3DSurface9** surface) {
  if (*surface == nullptr) return;
  ReleaseComObject(*surface);
  *surface = nullptr;
}

void HandToMainThread(MAIN_THREAD_FUNCTION function, THEORA_DECODER* d) {
  MAIN_THREAD_REQUEST request = {};
  request.function = function;
  request.arguments[0] = (uintptr_t)d;
  RequestMainThreadCall(&request);
}
}  // namespace

int ReleaseTheoraOverlay(THEORA_DECODER* d, int fromAsyncThread) {
  if (fromAsyncThread) {
    HandToMainThread(ReleaseTheoraOverlayRequest, d);
    return 0;
  }
  d->overlayLost = 0;
  ReleaseSurface(&d->overlaySurface);
  ReleaseSurface(&d->overlayRgb);
  return 0;
}

int CreateTheoraOverlay(THEORA_DECODER* d, int fromAsyncThread) {
  if (fromAsyncThread) {
    HandToMainThread(CreateTheoraOverlayRequest, d);
    return d->overlaySurface != nullptr ? 0 : -1;
  }
  ReleaseTheoraOverlay(d, 0);
  d->overlayFourcc = 0;
  // A frame that is not 4:2:0 could not be copied into any of the three layouts.
  if (!ScreenState.hardwareRendering || !HasDirect3DDevice() || d->info.pixelformat != OC_PF_420) return -1;
  static const uint32_t kFourccs[] = {MAKEFOURCC('Y', 'V', '1', '2'), MAKEFOURCC('Y', 'U', 'Y', '2'),
                                      MAKEFOURCC('U', 'Y', 'V', 'Y')};
  for (uint32_t fourcc : kFourccs) {
    IDirect3DSurface9* surface = nullptr;
    DeviceCalls.DeviceCreateOffscreenSurface(TheoraOverlayWidth(d), TheoraOverlayHeight(d), (D3DFORMAT)fourcc, D3DPOOL_DEFAULT,
                                             &surface, nullptr);
    if (surface != nullptr) {
      d->overlaySurface = surface;
      d->overlayFourcc = fourcc;
      return 0;
    }
  }
  return -1;
}

// The picture's height rounded up to even and its width to a multiple of 4, never past the
// coded frame, whose sides are whole macroblocks. The layouts hold pixels in pairs and chroma
// in 2 x 2 blocks; and rows of such a width need no padding, which Wine's device does not read
// right in YV12: it takes the chroma rows at half the width apart, not at half the locked pitch
// (rows of 322 pixels, 324 bytes apart, showed chroma out of place).
int TheoraOverlayWidth(const THEORA_DECODER* d) { return (int)((d->info.frame_width + 3) & ~3u); }
int TheoraOverlayHeight(const THEORA_DECODER* d) { return (int)((d->info.frame_height + 1) & ~1u); }

namespace {
// The overlay in RGB, a render target of its size in dest's format, made at its first use and
// kept with the overlay; null when the device makes none.
IDirect3DSurface9* OverlayInRgb(THEORA_DECODER* d, IDirect3DSurface9* dest) {
  D3DSURFACE_DESC desc = {};
  IDirect3DSurface9* made = nullptr;
  if (d->overlayRgb == nullptr && SUCCEEDED(DeviceCalls.SurfaceGetDesc(dest, &desc)) &&
      SUCCEEDED(DeviceCalls.DeviceCreateRenderTarget(TheoraOverlayWidth(d), TheoraOverlayHeight(d), desc.Format,
                                                     D3DMULTISAMPLE_NONE, 0, FALSE, &made, nullptr)))
    d->overlayRgb = made;
  return d->overlayRgb;
}
}  // namespace

// The device copies a packed layout (YUY2, UYVY) out only in whole pixel pairs (Wine refuses a
// rectangle of odd width): for a rectangle of odd width the whole overlay goes into RGB first.
int CopyTheoraOverlay(THEORA_DECODER* d, IDirect3DSurface9* dest, const RECT* rect) {
  IDirect3DSurface9* source = d->overlaySurface;
  if (source == nullptr) return -1;
  if (d->overlayFourcc != MAKEFOURCC('Y', 'V', '1', '2') && ((rect->left | rect->right) & 1)) {
    IDirect3DSurface9* rgb = OverlayInRgb(d, dest);
    if (rgb == nullptr || FAILED(DeviceCalls.DeviceStretchRect(source, nullptr, rgb, nullptr, D3DTEXF_NONE))) return -1;
    source = rgb;
  }
  return SUCCEEDED(DeviceCalls.DeviceStretchRect(source, rect, dest, rect, D3DTEXF_NONE)) ? 0 : -1;
}

IDirect3DSurface9* GetTheoraOverlaySurface(THEORA_DECODER* d) { return d->overlaySurface; }

int SetTheoraOverlayLost(THEORA_DECODER* d) {
  d->overlayLost = 1;
  return 0;
}

// The surface belongs to the device, which is about to go: it is released now, while its module
// is loaded, and the lost flag asks the next overlay update for a new one.
int ReleaseTheoraOverlayOfLostDevice(THEORA_DECODER* d) {
  if (d->overlaySurface == nullptr) return 0;
  ReleaseTheoraOverlay(d, 0);
  d->overlayLost = 1;
  return 0;
}

int IsTheoraOverlayWanted(const THEORA_DECODER* d) {
  return d->overlaySurface != nullptr || d->overlayLost ? 1 : 0;
}
