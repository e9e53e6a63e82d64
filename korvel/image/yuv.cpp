#include "image/yuv.h"

namespace {
// Full-range BT.601 in 15-bit fixed point (1.0 = 32768).
const int32_t kBlueU = 58064, kGreenU = 11272, kGreenV = 23396, kRedV = 45940;

uint8_t ClampFixed(int32_t v) {
  if (v < 0) return 0;
  if (v > 255 * 32768) return 255;
  return (uint8_t)(v >> 15);
}

// Writes one pixel of luma Y with the chroma pair U, V as blue, green, red, 255.
void PutPixel(uint8_t* out, int luma, int u, int v) {
  int32_t y = luma * 32768;
  u -= 128;
  v -= 128;
  out[0] = ClampFixed(y + kBlueU * u);
  out[1] = ClampFixed(y - kGreenU * u - kGreenV * v);
  out[2] = ClampFixed(y + kRedV * v);
  out[3] = 255;
}

// A destination must hold 32-bit pixels for the whole frame: a smaller or other image would
// be written past its end.
bool DestinationFits(const RASTER_IMAGE* dest, int width, int height) {
  return dest != nullptr && dest->pixels != nullptr && dest->format.colorBits == 32 && width >= 0 && height >= 0 &&
         dest->width >= width && dest->height >= height && dest->pitch >= width * 4;
}

uint8_t* DestRow(RASTER_IMAGE* dest, int y) { return (uint8_t*)dest->pixels + (ptrdiff_t)y * dest->pitch; }

// How a format's samples are read: the chroma subsampling, the luma of pixel x at
// (x / 2) x pairBytes + lumaAt[x % 2] in its row, and chroma sample (pair) c of a chroma row at
// c x chromaStep + uAt for U and + vAt for V (YV12: each in its own plane).
struct READING {
  int planar;
  int hShift, vShift;
  int pairBytes, lumaAt[2];
  int chromaStep, uAt, vAt;
};
const READING kReadings[YUV_FORMAT_COUNT] = {
    {1, 1, 1, 2, {0, 1}, 1, 0, 0},  // YV12
    {1, 1, 1, 2, {0, 1}, 2, 0, 1},  // NV12
    {0, 1, 0, 4, {0, 2}, 4, 1, 3},  // YUY2: Y0 U Y1 V
    {0, 1, 0, 4, {1, 3}, 4, 0, 2},  // UYVY: U Y0 V Y1
    {0, 1, 0, 4, {0, 2}, 4, 3, 1},  // YVYU: Y0 V Y1 U
    {1, 2, 0, 2, {0, 1}, 2, 0, 1},  // NV11
};

int64_t Align(int64_t value, int64_t to) { return (value + to - 1) / to * to; }

// The public decoders: the packed layout, converted over whole chroma groups only.
int DecodePackedFrame(int format, const void* frame, int width, int height, RASTER_IMAGE* dest) {
  if (frame == nullptr || !DestinationFits(dest, width, height)) return -1;
  const READING& r = kReadings[format];
  YUV_LAYOUT layout = YuvFrameLayout(format, width, height, 0);
  int groupWidth = 1 << r.hShift, groupHeight = 1 << r.vShift;
  return DecodeYuvFrame(format, frame, YuvLayoutBytes(format, layout), width / groupWidth * groupWidth,
                        height / groupHeight * groupHeight, layout, dest);
}
}  // namespace

int DecodeYV12Frame(const void* frame, int width, int height, RASTER_IMAGE* dest) {
  return DecodePackedFrame(YUV_YV12, frame, width, height, dest);
}

int DecodeNV12Frame(const void* frame, int width, int height, RASTER_IMAGE* dest) {
  return DecodePackedFrame(YUV_NV12, frame, width, height, dest);
}

int DecodeNV11Frame(const void* frame, int width, int height, RASTER_IMAGE* dest) {
  return DecodePackedFrame(YUV_NV11, frame, width, height, dest);
}

int DecodeYUY2Frame(const void* frame, int width, int height, RASTER_IMAGE* dest) {
  return DecodePackedFrame(YUV_YUY2, frame, width, height, dest);
}

int DecodeUYVYFrame(const void* frame, int width, int height, RASTER_IMAGE* dest) {
  return DecodePackedFrame(YUV_UYVY, frame, width, height, dest);
}

int DecodeYVYUFrame(const void* frame, int width, int height, RASTER_IMAGE* dest) {
  return DecodePackedFrame(YUV_YVYU, frame, width, height, dest);
}

YUV_LAYOUT YuvFrameLayout(int format, int width, int height, int padded) {
  int64_t w = width, h = height;
  if (format == YUV_NV11) return {w, h, w / 4 * 2, w / 4, h};
  if (format == YUV_YUY2 || format == YUV_UYVY || format == YUV_YVYU) {
    int64_t pitch = padded ? Align(2 * w, 4) : 2 * w;
    return {pitch, h, pitch, padded ? (w + 1) / 2 : w / 2, h};
  }
  int64_t chromaColumns = padded ? (w + 1) / 2 : w / 2, chromaRows = padded ? (h + 1) / 2 : h / 2;
  int64_t chromaPitch = format == YUV_NV12 ? (padded ? Align(w, 4) : chromaColumns * 2)
                                           : (padded ? Align(chromaColumns, 4) : chromaColumns);
  return {padded ? Align(w, 4) : w, padded ? Align(h, 2) : h, chromaPitch, chromaColumns, chromaRows};
}

int64_t YuvLayoutBytes(int format, const YUV_LAYOUT& layout) {
  int chromaPlanes = format == YUV_YV12 ? 2 : kReadings[format].planar;
  return layout.lumaPitch * layout.lumaRows + chromaPlanes * layout.chromaPitch * layout.chromaRows;
}

int DecodeYuvFrame(int format, const void* frame, int64_t frameBytes, int width, int height,
                   const YUV_LAYOUT& layout, RASTER_IMAGE* dest) {
  if (format < 0 || format >= YUV_FORMAT_COUNT || frame == nullptr || !DestinationFits(dest, width, height)) return -1;
  const READING& r = kReadings[format];
  const YUV_LAYOUT& l = layout;
  if (l.lumaPitch < 0 || l.lumaRows < height || l.chromaPitch < 0 || l.chromaColumns < 0 || l.chromaRows < 0) return -1;
  // Every byte a pixel can be read from must lie inside the frame.
  int64_t lumaExtent = width == 0 ? 0 : (int64_t)((width - 1) >> 1) * r.pairBytes + r.lumaAt[(width - 1) & 1] + 1;
  if (lumaExtent > l.lumaPitch) return -1;
  int64_t end = height == 0 ? 0 : (int64_t)(height - 1) * l.lumaPitch + lumaExtent;
  int64_t vOffset = r.planar ? l.lumaPitch * l.lumaRows : 0;
  int64_t uOffset = vOffset + (format == YUV_YV12 ? l.chromaPitch * l.chromaRows : 0);
  bool chroma = l.chromaColumns > 0 && l.chromaRows > 0;
  if (chroma) {
    int64_t chromaExtent = (l.chromaColumns - 1) * r.chromaStep + (r.uAt > r.vAt ? r.uAt : r.vAt) + 1;
    if (chromaExtent > l.chromaPitch) return -1;
    int64_t chromaEnd = (uOffset > vOffset ? uOffset : vOffset) + (l.chromaRows - 1) * l.chromaPitch + chromaExtent;
    if (chromaEnd > end) end = chromaEnd;
  }
  if (end > frameBytes || YuvLayoutBytes(format, l) > frameBytes) return -1;

  // Without chroma every pixel reads the one neutral pair.
  static const uint8_t kNeutral = 128;
  const uint8_t* bytes = (const uint8_t*)frame;
  // No pixel's group lies past the width, so the last column fits an int.
  const int lastColumn = (int)(chroma && l.chromaColumns - 1 < width ? l.chromaColumns - 1 : chroma ? width : 0);
  const int64_t lastRow = chroma ? l.chromaRows - 1 : 0;
  const int step = chroma ? r.chromaStep : 0;
  for (int y = 0; y < height; y++) {
    const uint8_t* luma = bytes + (ptrdiff_t)(y * l.lumaPitch);
    int64_t cy = y >> r.vShift;
    if (cy > lastRow) cy = lastRow;
    const uint8_t* uRow = chroma ? bytes + (ptrdiff_t)(uOffset + cy * l.chromaPitch + r.uAt) : &kNeutral;
    const uint8_t* vRow = chroma ? bytes + (ptrdiff_t)(vOffset + cy * l.chromaPitch + r.vAt) : &kNeutral;
    uint8_t* out = DestRow(dest, y);
    for (int x = 0; x < width; x++) {
      int cx = x >> r.hShift;
      if (cx > lastColumn) cx = lastColumn;
      PutPixel(out + x * 4, luma[(x >> 1) * r.pairBytes + r.lumaAt[x & 1]], uRow[cx * step], vRow[cx * step]);
    }
  }
  return 0;
}
