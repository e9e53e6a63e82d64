// A Theora frame out of the stock: into the decoder's XRGB8 image (the tables' conversion with
// SSE2 for 4:2:0, floating point otherwise) and into the YUV overlay surface, which the device
// converts.
#include <cstring>

#include "graphics/device/main_thread_calls.h"
#include "movie/theora_decoder.h"
#include "movie/yuv_tables.h"

namespace {
const int kOverlayAttempts = 3;

bool Is420(const THEORA_STOCK_FRAME* f) {
  return f->yWidth == 2 * f->chromaWidth && f->yHeight == 2 * f->chromaHeight;
}

uint8_t* PixelAt(RASTER_IMAGE* image, int x, int y) {
  return (uint8_t*)image->pixels + (ptrdiff_t)y * image->pitch + (ptrdiff_t)x * 4;
}

void PutPixel(uint8_t* out, uint8_t r, uint8_t g, uint8_t b) {
  out[0] = b;
  out[1] = g;
  out[2] = r;
  out[3] = 255;
}

uint8_t TruncateAndClamp(float value) {
  int v = (int)value;
  return (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The picture the stream header gives inside the coded frame: its size, and its offset from
// the frame's top left.
struct PICTURE_RECT {
  int x, y, width, height;
};

PICTURE_RECT PictureOf(const THEORA_DECODER* d) {
  return {(int)d->info.offset_x, (int)d->info.offset_y, (int)d->info.frame_width, (int)d->info.frame_height};
}

// The picture cut to the planes the frame really has.
PICTURE_RECT PictureIn(const THEORA_DECODER* d, const THEORA_STOCK_FRAME* f) {
  PICTURE_RECT p = PictureOf(d);
  if (p.x > f->yWidth) p.x = f->yWidth;
  if (p.y > f->yHeight) p.y = f->yHeight;
  if (p.width > f->yWidth - p.x) p.width = f->yWidth - p.x;
  if (p.height > f->yHeight - p.y) p.height = f->yHeight - p.y;
  return p;
}

// Other layouts (and pictures at odd offsets) per pixel in single precision; each pixel takes
// the chroma sample that covers its place in the coded frame (column x * chroma width /
// width, row y * chroma height / height, in 64 bits: the products pass 2^31 for wide frames).
void ConvertFloat(const THEORA_STOCK_FRAME* f, RASTER_IMAGE* image, const PICTURE_RECT& p) {
  for (int y = 0; y < p.height; y++) {
    int frameY = p.y + y;
    int64_t chromaRow = (int64_t)frameY * f->chromaHeight / f->yHeight;
    const uint8_t* cbRow = f->cb + (ptrdiff_t)chromaRow * f->chromaStride;
    const uint8_t* crRow = f->cr + (ptrdiff_t)chromaRow * f->chromaStride;
    const uint8_t* lumaRow = f->y + (ptrdiff_t)frameY * f->yStride;
    for (int x = 0; x < p.width; x++) {
      int frameX = p.x + x;
      ptrdiff_t c = (ptrdiff_t)((int64_t)frameX * f->chromaWidth / f->yWidth);
      float u = (float)(cbRow[c] - 128), v = (float)(crRow[c] - 128);
      float luma = 1.164f * (float)(lumaRow[frameX] - 16);
      PutPixel(PixelAt(image, x, y), TruncateAndClamp(luma + 1.596f * v),
               TruncateAndClamp(luma - 0.391f * u - 0.813f * v), TruncateAndClamp(luma + 2.018f * u));
    }
  }
}

// Only the picture goes into the image, which has the picture's size.
void ConvertToImage(const THEORA_DECODER* d, const THEORA_STOCK_FRAME* f, RASTER_IMAGE* image) {
  if (image->pixels == nullptr) return;
  PICTURE_RECT p = PictureIn(d, f);
  if (p.width > image->width) p.width = image->width;
  if (p.height > image->height) p.height = image->height;
  if (Is420(f) && (p.x & 1) == 0 && (p.y & 1) == 0 && (p.width & 1) == 0 && (p.height & 1) == 0) {
    const YUV420_PLANES planes = {f->y + (ptrdiff_t)p.y * f->yStride + p.x, f->yStride,
                                  f->cb + (ptrdiff_t)(p.y / 2) * f->chromaStride + p.x / 2,
                                  f->cr + (ptrdiff_t)(p.y / 2) * f->chromaStride + p.x / 2, f->chromaStride};
    ConvertYuv420ToXrgb8(&planes, p.width, p.height, (uint8_t*)image->pixels, image->pitch, YUV_CONVERT_SSE2);
  } else {
    ConvertFloat(f, image, p);
  }
}

// Where overlay row or column i takes its samples from: the picture's own, the picture's last
// for those that round its sides up.
int SourceOf(int i, int size) { return i < size ? i : size - 1; }

// A plane of width x height samples into a plane of the surface, every byte of it written: the
// columns and rows past the plane's repeat its last.
void CopyPlane(uint8_t* dest, int destPitch, int destWidth, int destHeight, const uint8_t* source, int sourceStride,
               int width, int height) {
  int copied = destWidth < width ? destWidth : width;
  for (int row = 0; row < destHeight; row++) {
    uint8_t* out = dest + (ptrdiff_t)row * destPitch;
    const uint8_t* in = source + (ptrdiff_t)SourceOf(row, height) * sourceStride;
    memcpy(out, in, copied);
    memset(out + copied, in[copied - 1], destWidth - copied);
  }
}

// Packed 4:2:2 rows: four bytes per two pixels, the offsets of Y0, Cb, Y1 and Cr given; each
// pair takes the chroma sample of its first pixel's place in the frame, and each 2 x 2 block's
// chroma pair serves both of its rows.
void CopyPacked(const THEORA_STOCK_FRAME* f, const PICTURE_RECT& p, uint8_t* bits, int pitch, int width, int height,
                int y0At, int cbAt, int y1At, int crAt) {
  for (int y = 0; y < height; y++) {
    uint8_t* out = bits + (ptrdiff_t)y * pitch;
    int frameY = p.y + SourceOf(y, p.height);
    const uint8_t* luma = f->y + (ptrdiff_t)frameY * f->yStride;
    const uint8_t* cb = f->cb + (ptrdiff_t)(frameY / 2) * f->chromaStride;
    const uint8_t* cr = f->cr + (ptrdiff_t)(frameY / 2) * f->chromaStride;
    for (int i = 0; i < width / 2; i++) {
      int x0 = p.x + SourceOf(2 * i, p.width), x1 = p.x + SourceOf(2 * i + 1, p.width);
      out[i * 4 + y0At] = luma[x0];
      out[i * 4 + y1At] = luma[x1];
      out[i * 4 + cbAt] = cb[x0 / 2];
      out[i * 4 + crAt] = cr[x0 / 2];
    }
  }
}

// The picture of a 4:2:0 frame into the locked overlay by its FOURCC. The overlay is larger
// where the picture's sides are not its multiples: the columns and rows past the picture repeat
// its last, and the chroma under the picture's last column and row is the frame's (the coded
// frame, of whole macroblocks, holds it).
void CopyToOverlay(const THEORA_DECODER* d, const THEORA_STOCK_FRAME* f, const D3DLOCKED_RECT& locked) {
  int surfaceWidth = TheoraOverlayWidth(d), surfaceHeight = TheoraOverlayHeight(d);
  PICTURE_RECT p = PictureIn(d, f);
  if (p.width > surfaceWidth) p.width = surfaceWidth;
  if (p.height > surfaceHeight) p.height = surfaceHeight;
  if (p.width <= 0 || p.height <= 0) return;
  uint8_t* bits = (uint8_t*)locked.pBits;
  int pitch = locked.Pitch;
  if (d->overlayFourcc == MAKEFOURCC('Y', 'V', '1', '2')) {
    // Y, then the Cr plane and the Cb plane at half the pitch. The chroma rows and columns the
    // picture covers lie inside the frame's planes, also at odd offsets.
    uint8_t* crPlane = bits + (ptrdiff_t)pitch * surfaceHeight;
    uint8_t* cbPlane = crPlane + (ptrdiff_t)(pitch / 2) * (surfaceHeight / 2);
    ptrdiff_t chromaAt = (ptrdiff_t)(p.y / 2) * f->chromaStride + p.x / 2;
    int chromaWidth = (p.width + 1) / 2, chromaHeight = (p.height + 1) / 2;
    CopyPlane(bits, pitch, surfaceWidth, surfaceHeight, f->y + (ptrdiff_t)p.y * f->yStride + p.x, f->yStride, p.width,
              p.height);
    CopyPlane(crPlane, pitch / 2, surfaceWidth / 2, surfaceHeight / 2, f->cr + chromaAt, f->chromaStride, chromaWidth,
              chromaHeight);
    CopyPlane(cbPlane, pitch / 2, surfaceWidth / 2, surfaceHeight / 2, f->cb + chromaAt, f->chromaStride, chromaWidth,
              chromaHeight);
  } else if (d->overlayFourcc == MAKEFOURCC('Y', 'U', 'Y', '2')) {
    CopyPacked(f, p, bits, pitch, surfaceWidth, surfaceHeight, 0, 1, 2, 3);
  } else if (d->overlayFourcc == MAKEFOURCC('U', 'Y', 'V', 'Y')) {
    CopyPacked(f, p, bits, pitch, surfaceWidth, surfaceHeight, 1, 0, 3, 2);
  }
}

// Up to three attempts, each failed one (surface missing or lost, lock refused) followed by
// a new surface.
void UpdateOverlay(THEORA_DECODER* d, const THEORA_STOCK_FRAME* f, int fromAsyncThread) {
  for (int attempt = 0; attempt < kOverlayAttempts; attempt++) {
    IDirect3DSurface9* surface = d->overlaySurface;
    D3DLOCKED_RECT locked = {};
    if (surface != nullptr && !d->overlayLost &&
        SUCCEEDED(LockSurfaceOnMainThread(surface, &locked, nullptr, 0, fromAsyncThread))) {
      if (Is420(f)) CopyToOverlay(d, f, locked);
      UnlockSurfaceOnMainThread(surface, fromAsyncThread);
      d->overlayUpToDate = 1;
      return;
    }
    CreateTheoraOverlay(d, fromAsyncThread);
  }
}

// The current frame's entry, held for reading, once the thread has made it (a seek in progress
// first); null when the thread has ended, could not make the frame, or took longer than the
// wait limit.
THEORA_STOCK_FRAME* WaitForCurrentFrame(THEORA_DECODER* d) {
  DWORD start = GetTickCount();
  for (;;) {
    int state = LoadSharedWord(&d->state);
    if (state == THEORA_STATE_ENDED) return nullptr;
    bool seeking = state == THEORA_STATE_SEEKING || LoadSharedWord(&d->seekRequest);
    if (!seeking) {
      int current = LoadSharedWord(&d->currentFrame);
      THEORA_STOCK_FRAME* frame = HoldTheoraStockFrame(d, current);
      if (frame != nullptr) return frame;
      if (LoadSharedWord(&d->endOfData) && LoadSharedWord(&d->failedFrame) == current) return nullptr;
    }
    if (GetTickCount() - start > (DWORD)THEORA_WAIT_LIMIT_MS) return nullptr;
    Sleep(seeking ? 1 : 0);
  }
}
}  // namespace

int PresentTheoraFrame(THEORA_DECODER* d, int updateImage, int updateOverlay, int fromAsyncThread) {
  bool overlay = updateOverlay && !d->overlayUpToDate && IsTheoraOverlayWanted(d);
  bool image = updateImage && !d->imageUpToDate;
  if (!overlay && !image) return 0;
  THEORA_STOCK_FRAME* frame = WaitForCurrentFrame(d);
  if (frame == nullptr) return 0;
  if (overlay) UpdateOverlay(d, frame, fromAsyncThread);
  if (image) {
    ConvertToImage(d, frame, &d->image);
    d->imageUpToDate = 1;
  }
  ReleaseTheoraStockFrame(d);
  return 1;
}
