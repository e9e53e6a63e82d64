/*
 * Maintains a font's glyph cache texture as a CPU raster image (cacheBaseImage) mirrored by a
 * cache graph. Glyphs are converted cell by cell into texels of that image, and each written cell
 * is copied as a rectangle into the graph. Every texel is white, so alpha alone carries coverage.
 * Edged font types double the width: the right half holds edge texels and is exposed as a derived
 * edge graph. CreateFontCacheTexture must run before any write, and a graph reported lost sets
 * cacheTextureLost so that RebuildFontCacheTexture makes the graph again and empties the glyph
 * cache.
 */
#include "font/glyph_texture.h"

#include <cstring>

#include "core/log.h"
#include "core/memory.h"
#include "font/glyph_cache.h"
#include "graphics/graphs/graph_create.h"
#include "graphics/graphs/graph_formats.h"
#include "graphics/graphs/graph_handles.h"
#include "graphics/graphs/graph_textures.h"

namespace {
// All three colour masks set and alpha bits zero: fully transparent white, the value every empty
// texel holds.
uint32_t White(const COLOR_FORMAT* f) { return f->redMask | f->greenMask | f->blueMask; }

// The alpha is shifted into place and then masked, so bits above alphaWidth are dropped rather
// than spilling into the colour bits.
uint32_t WhiteWithAlpha(const COLOR_FORMAT* f, uint32_t alpha) {
  return White(f) | ((alpha << f->alphaShift) & f->alphaMask);
}

// An edged grey texel of coverage x: x * 255 / M in an 8-bit alpha, x - 1 in a 4-bit one;
// no coverage stays transparent.
uint32_t EdgedGreyTexel(const COLOR_FORMAT* f, int x, int levels) {
  if (x <= 0) return White(f);
  if (x >= levels) return White(f) | f->alphaMask;
  // Reached only for 0 < x < levels. For example, with levels 16 and x 8, an 8-bit alpha gets 8 *
  // 255 / 16 = 127 and a 4-bit alpha gets 7.
  uint32_t alpha = f->alphaWidth >= 8 ? (uint32_t)(x * 255 / levels) : (uint32_t)(x - 1);
  return WhiteWithAlpha(f, alpha);
}

// The byte offset is y * pitch + x * bytesPerPixel, and there is no bounds check, so callers keep
// x and y inside the image. Any size other than 4 bytes is written as the low 16 bits.
void PutTexel(RASTER_IMAGE* image, int x, int y, uint32_t texel) {
  unsigned char* p = (unsigned char*)image->pixels + (size_t)y * image->pitch + (size_t)x * image->format.bytesPerPixel;
  if (image->format.bytesPerPixel == 4) {
    memcpy(p, &texel, 4);
  } else {
    uint16_t t = (uint16_t)texel;
    memcpy(p, &t, 2);
  }
}

// Touches only the CPU copy; the graph sees the change only after an UploadRect over the same
// area.
void FillBaseRect(RASTER_IMAGE* image, int x, int y, int w, int h, uint32_t texel) {
  for (int j = 0; j < h; j++)
    for (int i = 0; i < w; i++) PutTexel(image, x + i, y + j, texel);
}

// Sends a rectangle of the CPU copy to the same place of the cache graph; a loader thread
// hands the device work to the main thread. A cache graph that takes nothing (its texture went
// with a device) counts as lost: the next draw makes the cache again.
int UploadRect(FONT_RECORD* font, int x, int y, int w, int h, int onWorker = 0) {
  // RECT right and bottom are exclusive, so x + w and y + h cover exactly w by h texels.
  RECT rect = {x, y, x + w, y + h};
  int result = CopyImageIntoGraph(font->cacheGraph, nullptr, nullptr, nullptr, &rect, x, y, 0, &font->cacheBaseImage,
                                  nullptr, 0, 1, 0, onWorker);
  // Any nonzero result marks the texture lost. The flag is cleared only by MakeCacheGraph and
  // ReleaseFontCacheTexture.
  if (result != 0) font->cacheTextureLost = 1;
  return result;
}

int HasEdge(const FONT_RECORD* font) { return (font->fontType & FONT_TYPE_EDGE) != 0; }

// The whole CPU copy white at alpha 0, sent to the graph: every texel that holds nothing is
// transparent white.
void BlankCacheTexture(FONT_RECORD* font, int onWorker) {
  RASTER_IMAGE* image = &font->cacheBaseImage;
  // On first creation MakeCacheGraph calls this before the image exists, so it returns here, and
  // CreateFontCacheTexture blanks again once the pixels are allocated.
  if (image->pixels == nullptr || font->cacheGraph == -1) return;
  FillBaseRect(image, 0, 0, image->width, image->height, White(&image->format));
  UploadRect(font, 0, 0, image->width, image->height, onWorker);
}

// The edge graph is deleted before the cache graph it was derived from. Setting both handles to -1
// makes a repeated call do nothing.
void DeleteCacheGraphs(FONT_RECORD* font) {
  if (font->edgeGraph != -1) DeleteGraphHandle(font->edgeGraph, 0);
  if (font->cacheGraph != -1) DeleteGraphHandle(font->cacheGraph, 0);
  font->edgeGraph = -1;
  font->cacheGraph = -1;
}

// Makes the cache graph (and the edge graph of edged types) and empties the cache.
int MakeCacheGraph(FONT_RECORD* font, int onWorker) {
  // Cleared before the graph is rebuilt; AttachGraphLostFlag below links the flag to the new
  // graph.
  font->cacheTextureLost = 0;
  DeleteCacheGraphs(font);
  int antialiased = (font->fontType & FONT_TYPE_ANTIALIASED) != 0;
  GRAPH_CREATE_PARAM param;
  CaptureGraphCreateParam(&param);
  // Antialiased fonts get a blank-alpha graph at the font's cacheBits. Other fonts get a 16-bit
  // alpha-test format, since their texels are only fully opaque or fully transparent.
  param.blankAlpha = antialiased;
  param.alphaTestFormat = !antialiased;
  param.colorBits = antialiased ? font->cacheBits : 16;
  // For edged types the left half holds glyph texels and the right half, starting at x =
  // cacheWidth, holds edge texels.
  int width = font->cacheWidth * (HasEdge(font) ? 2 : 1);
  HANDLE_VALUE graph = CreateBlankGraph(&param, width, font->cacheHeight, 0, 0, onWorker);
  if (graph == -1) return -1;
  font->cacheGraph = graph;
  if (HasEdge(font)) {
    // The derived graph starts at x = cacheWidth and has the cache's size, so it covers exactly
    // the right (edge) half.
    font->edgeGraph = CreateDerivedGraphEx(font->cacheWidth, 0, font->cacheWidth, font->cacheHeight, graph, 1);
    if (font->edgeGraph == -1) {
      // The cache graph is not kept without its edge graph: both go and -1 is returned.
      DeleteCacheGraphs(font);
      return -1;
    }
  }
  AttachGraphLostFlag(graph, &font->cacheTextureLost);
  BlankCacheTexture(font, onWorker);
  // The new texture is blank, so every glyph recorded in the glyph cache has lost its cell and
  // must be drawn again.
  ClearGlyphCacheOf(font);
  return 0;
}
}  // namespace

// With one level any coverage is opaque. With 64 levels v - 1 is rescaled to alphaWidth: an 8-bit
// alpha gets (v - 1) << 2, so v 64 gives 252, and a 4-bit alpha gets (v - 1) >> 2, so v 64 gives
// 15. Every other levels value uses 4-bit scaling: an 8-bit alpha gets (v << 4) - 1, so v 16 gives
// 255 and v 1 gives 15.
uint32_t ConvertGlyphTexel(const COLOR_FORMAT* f, int v, int levels) {
  if (v <= 0) return White(f);
  if (levels == 1) return White(f) | f->alphaMask;
  uint32_t alpha;
  if (levels == 64)
    alpha = f->alphaWidth >= 6 ? (uint32_t)(v - 1) << (f->alphaWidth - 6) : (uint32_t)(v - 1) >> (6 - f->alphaWidth);
  else
    alpha = f->alphaWidth >= 4 ? ((uint32_t)v << (f->alphaWidth - 4)) - 1 : (uint32_t)(v - 1) >> (4 - f->alphaWidth);
  return WhiteWithAlpha(f, alpha);
}

// v is the glyph coverage and a the edge coverage at the same pixel. With one level the edge is
// opaque only where the glyph is empty, so the two never overlap. Full glyph coverage makes the
// glyph opaque and hides the edge. Otherwise each is scaled on its own.
void ConvertEdgedTexels(const COLOR_FORMAT* f, int v, int a, int levels, uint32_t* glyph, uint32_t* edge) {
  if (levels == 1) {
    *glyph = v ? White(f) | f->alphaMask : White(f);
    *edge = (!v && a) ? White(f) | f->alphaMask : White(f);
    return;
  }
  if (v >= levels) {
    *glyph = White(f) | f->alphaMask;
    *edge = White(f);
    return;
  }
  *glyph = EdgedGreyTexel(f, v, levels);
  *edge = EdgedGreyTexel(f, a, levels);
}

// Cells run down columns: cell / rows is the column and cell % rows the row. With rows 8 and
// cellSize 32, cell 10 is column 1, row 2, at corner (32, 64).
void GetCellCorner(const FONT_RECORD* font, int cell, int* x, int* y) {
  *x = (cell / font->rows) * font->cellSize;
  *y = (cell % font->rows) * font->cellSize;
}

int CreateFontCacheTexture(FONT_RECORD* font, int onWorker) {
  // The graph is made first, and its blank is skipped while pixels is still null. A failure here
  // returns -1.
  if (MakeCacheGraph(font, onWorker) == -1) return -1;
  int antialiased = (font->fontType & FONT_TYPE_ANTIALIASED) != 0;
  // The same antialiased and alpha-test choice as the graph, so the CPU texels match the graph's
  // format when they are copied.
  const COLOR_FORMAT* format = PickTextureColorFormat(antialiased, !antialiased, font->cacheBits == 32, 0);
  RASTER_IMAGE* image = &font->cacheBaseImage;
  image->format = *format;
  image->width = font->cacheWidth * (HasEdge(font) ? 2 : 1);
  image->height = font->cacheHeight;
  // Rows are packed with no padding: pitch is exactly width * bytesPerPixel.
  image->pitch = format->bytesPerPixel * image->width;
  image->mipLevels = 0;
  image->pixels = AllocTrackedZeroed((size_t)image->pitch * image->height, "", 0);
  if (image->pixels == nullptr) {
    WriteLogText("文字キャッシュ基本イメージ用のメモリの確保に失敗しました\n");
    // The graph stays made; only the CPU copy is missing, and writes skip a font with no pixels.
    return -2;
  }
  // Now that pixels exist, the whole image is made transparent white and sent to the graph.
  BlankCacheTexture(font, onWorker);
  return 0;
}

void ReleaseFontCacheTexture(FONT_RECORD* font) {
  DeleteCacheGraphs(font);
  if (font->cacheBaseImage.pixels != nullptr) FreeTracked(font->cacheBaseImage.pixels);
  // Zeroing leaves pixels null, so later ClearTextureCell and WriteGlyphToTextureCell calls return
  // at once.
  memset(&font->cacheBaseImage, 0, sizeof(font->cacheBaseImage));
  font->cacheTextureLost = 0;
}

// Returns -1 for an unknown handle. Returns 0 when the font has no texture cache or nothing was
// lost. Otherwise it remakes the graph on the calling thread, which blanks the kept CPU copy and
// empties the glyph cache.
int RebuildFontCacheTexture(HANDLE_VALUE handle, int acceptPending) {
  FONT_RECORD* font = GetFontRecordEx(handle, acceptPending);
  if (font == nullptr) return -1;
  if (!font->textureCache || !font->cacheTextureLost) return 0;
  return MakeCacheGraph(font, 0);
}

// Changes only the CPU copy. The graph sees it once a rectangle over the cell is uploaded, as
// WriteGlyphToTextureCell does for the whole cell.
void ClearTextureCell(FONT_RECORD* font, int cell) {
  RASTER_IMAGE* image = &font->cacheBaseImage;
  if (image->pixels == nullptr) return;
  int x, y;
  GetCellCorner(font, cell, &x, &y);
  uint32_t blank = White(&image->format);
  FillBaseRect(image, x, y, font->cellSize, font->cellSize, blank);
  if (HasEdge(font)) FillBaseRect(image, font->cacheWidth + x, y, font->cellSize, font->cellSize, blank);
}

void WriteGlyphToTextureCell(FONT_RECORD* font, int cell, const GLYPH_IMAGE* glyph, int e, int* outWidth,
                             int* outHeight) {
  RASTER_IMAGE* image = &font->cacheBaseImage;
  *outWidth = *outHeight = 0;
  if (image->pixels == nullptr) return;
  const COLOR_FORMAT* f = &image->format;
  GLYPH_PLANES planes =
      MakeGlyphPlanes(glyph, e, 1, glyph->levels == 1 ? EDGE_GATHER_MAX : EDGE_GATHER_ACCUMULATE);
  const int w = planes.width, h = planes.height;
  const unsigned char *glyphPlane = planes.glyph, *edgePlane = planes.edge;
  // The glyph sits one pixel in from its cell's corner and never reaches past the cell.
  int room = font->cellSize - 1;
  // With cellSize 32 and a 40-pixel-wide glyph, room is 31, so columns 0 to 30 land at x0 + 1 to
  // x0 + 31 and the rest is dropped.
  int cw = w < room ? w : room, ch = h < room ? h : room;
  int x0, y0;
  GetCellCorner(font, cell, &x0, &y0);
  for (int y = 0; y < ch; y++)
    for (int x = 0; x < cw; x++) {
      // Indexed by the plane's full width w, not the clipped cw, so clipped rows still step
      // correctly through the plane.
      int v = glyphPlane[y * w + x];
      // No edge plane: only the left half is written.
      if (edgePlane == nullptr) {
        PutTexel(image, x0 + 1 + x, y0 + 1 + y, ConvertGlyphTexel(f, v, glyph->levels));
        continue;
      }
      uint32_t glyphTexel, edgeTexel;
      ConvertEdgedTexels(f, v, edgePlane[y * w + x], glyph->levels, &glyphTexel, &edgeTexel);
      PutTexel(image, x0 + 1 + x, y0 + 1 + y, glyphTexel);
      // The edge texel goes to the same cell position, shifted into the right half by cacheWidth.
      PutTexel(image, font->cacheWidth + x0 + 1 + x, y0 + 1 + y, edgeTexel);
    }
  // The planes are freed before the uploads, which read only the CPU image.
  FreeGlyphPlanes(&planes);
  // The whole cell goes up, margin included, and for edged types the same cell of the edge half.
  UploadRect(font, x0, y0, font->cellSize, font->cellSize);
  if (HasEdge(font)) UploadRect(font, font->cacheWidth + x0, y0, font->cellSize, font->cellSize);
  *outWidth = cw;
  *outHeight = ch;
}
