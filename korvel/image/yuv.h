// YUV video frames to 32-bit pixels (blue, green, red, 255) with one fixed-point formula.
#pragma once
#include <cstdint>

#include "image/raster_image.h"

// Frames packed without padding: chroma for whole groups of pixels only, so the last column
// or row of an odd size (or the last columns of an NV11 width that is no multiple of 4) is
// left as it was.
int DecodeYV12Frame(const void* frame, int width, int height, RASTER_IMAGE* dest);
int DecodeNV11Frame(const void* frame, int width, int height, RASTER_IMAGE* dest);
int DecodeNV12Frame(const void* frame, int width, int height, RASTER_IMAGE* dest);
int DecodeYUY2Frame(const void* frame, int width, int height, RASTER_IMAGE* dest);
int DecodeUYVYFrame(const void* frame, int width, int height, RASTER_IMAGE* dest);
int DecodeYVYUFrame(const void* frame, int width, int height, RASTER_IMAGE* dest);

enum YUV_FORMAT { YUV_YV12 = 0, YUV_NV12, YUV_YUY2, YUV_UYVY, YUV_YVYU, YUV_NV11, YUV_FORMAT_COUNT };

// Where a frame's samples lie. Planar formats: lumaRows rows of lumaPitch bytes, then the
// chroma planes (YV12: V, then U; NV12 and NV11: one plane of U, V pairs) of chromaRows rows of
// chromaPitch bytes. Packed formats: lumaRows rows of lumaPitch bytes holding luma and chroma.
// chromaColumns and chromaRows count the chroma samples (pairs) across and down.
struct YUV_LAYOUT {
  int64_t lumaPitch, lumaRows;
  int64_t chromaPitch, chromaColumns, chromaRows;
};

// The layout of a frame: packed (padded 0, rows without padding) or GStreamer's default
// (padded 1: rows padded to 4 bytes, chroma rounded up so that the last column and row of an
// odd size have their own, planar luma planes of an even row count). NV11 has only the packed one.
YUV_LAYOUT YuvFrameLayout(int format, int width, int height, int padded);
// Bytes a frame of the layout takes.
int64_t YuvLayoutBytes(int format, const YUV_LAYOUT& layout);
// Converts every pixel of width x height from a frame of frameBytes bytes in the given layout;
// a pixel past the layout's chroma takes the nearest chroma there is (none: neutral grey
// chroma). -1 when the layout does not cover the size, the frame is shorter than the layout or
// the destination cannot hold the size.
int DecodeYuvFrame(int format, const void* frame, int64_t frameBytes, int width, int height,
                   const YUV_LAYOUT& layout, RASTER_IMAGE* dest);
