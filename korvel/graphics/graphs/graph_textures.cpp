/*
 * Sets up a graph's image set and moves raster images into it. BuildTextureDesc turns the create
 * parameters into a descriptor. SetUpGraphImageSet lays out and allocates the set, and
 * CreateGraphTextures makes its Direct3D objects; drawable sets also get multisample and depth
 * surfaces. CopyImageIntoGraph clips the source rectangle and decodes compressed images unless the
 * textures share their DXT format. It then collects the textures the rectangle meets and sends the
 * pixels one of two ways: through one system-memory surface and UpdateSurface for drawable sets,
 * or by writing each texture for other sets. Device calls take an onWorker flag so that a loader
 * thread has them run on the main thread.
 */
#include "graphics/graphs/graph_textures.h"

#include <cstring>

#include "core/log.h"
#include "core/maths.h"
#include "core/memory.h"
#include "graphics/device/d3d_calls.h"
#include "graphics/device/device.h"
#include "graphics/graphs/graph_formats.h"
#include "graphics/graphs/graph_handles.h"
#include "graphics/graphs/graph_layout.h"
#include "graphics/graphs/graph_software.h"
#include "graphics/device/main_thread_calls.h"
#include "graphics/device/screen.h"
#include "graphics/graphs/texture_transfer.h"
#include "graphics/device/vertex_batch.h"
#include "image/pixel_convert.h"
#include "korvel.h"

namespace {
const char* const kNoSetMemory = "グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n";
const char* const kNoTextureFormat = "指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n";
const char* const kNoMultiSampleTarget = "書き込み専用サーフェスの作成に失敗しました\n";
const char* const kNoDepthSurface = "書き込み専用マルチサンプル深度サーフェスの作成に失敗しました\n";
const char* const kNoTexture = "テクスチャの作成に失敗しました\n";
const char* const kNoSurface = "テクスチャのサーフェスアドレスの取得に失敗しました\n";
const char* const kNoPlainImage = "標準イメージ用のメモリ確保に失敗しました\n";
const char* const kNoTransferSurface = "画像転送用のシステムメモリテクスチャの作成に失敗しました\n";
const char* const kDrawableTransferFailed = "描画可能テクスチャへの画像の転送に失敗しました\n";
const char* const kTexturesGone = "テクスチャが失われているグラフィックには転送できません\n";
const char* const kTextureUpdateFailed = "テクスチャへの画像の転送に失敗しました\n";
const char* const kTransferStopped = "ソフトが終了するためテクスチャへの画像の転送を中断しました\n";

// Null objects are skipped, so fields that were never created can be passed as they are;
// fromWorker tells the main-thread release whether the caller is a loader thread.
void Release(IUnknown* object, int fromWorker = 0) {
  if (object != nullptr) ReleaseComObjectOnMainThread(object, fromWorker);
}

// The device's Direct3D format for the set's format class; D3DFMT_UNKNOWN here means the device
// has no texture format for it, which CreateGraphTextures checks before creating anything.
D3DFORMAT SetD3DFormat(const GRAPH_IMAGE_SET* set) { return DeviceCaps.textureFormats[set->formatIndex]; }

// A raster image record over the bits of a DIB section.
int ReadBitmapImage(HBITMAP bitmap, const COLOR_FORMAT* format, RASTER_IMAGE* out) {
  // Zeroed first so that every failing path leaves a record with null pixels.
  memset(out, 0, sizeof(*out));
  BITMAP bm;
  // A null handle, a handle GetObject cannot describe, or a bitmap whose bits are not in process
  // memory (not a DIB section) gives -1.
  if (bitmap == nullptr || GetObjectA(bitmap, sizeof(bm), &bm) == 0 || bm.bmBits == nullptr) return -1;
  out->format = *format;
  out->width = bm.bmWidth;
  out->height = bm.bmHeight;
  // Rows are taken as rounded up to a multiple of four bytes: for example 30 bytes becomes (33 /
  // 4) * 4 = 32.
  out->pitch = (bm.bmWidthBytes + 3) / 4 * 4;
  // The record points into the bitmap's own memory and owns nothing, so the bitmap must stay alive
  // while the record is used.
  out->pixels = bm.bmBits;
  return 0;
}

// Where the transfer rectangle meets one texture: the part of the image set (or graph)
// rectangle [x1, x2) x [y1, y2) that the texture shows, and the texture position of its start.
struct TRANSFER_TARGET {
  // Not owned: the target only refers to the texture of the set.
  GRAPH_TEXTURE* texture;
  int x1, y1, x2, y2;    // the texture's area in the destination coordinates
  int textureX, textureY;  // texel of (x1, y1)
};

// Called twice: first with a null out to count the targets, then with an array of that many to
// fill it. A nonzero setRelative takes every texture of the set in set coordinates, each starting
// at texel (0, 0). Otherwise it takes the graph's pieces in graph coordinates, each with its own
// texel offset.
int CollectTargets(const GRAPH_RECORD* g, int setRelative, TRANSFER_TARGET* out) {
  int count = 0;
  if (setRelative) {
    for (int i = 0; i < g->imageSet->textureCount; i++) {
      GRAPH_TEXTURE* t = &g->imageSet->textures[i];
      // The area is the used part of the texture, not its allocated size, so padding texels never
      // count as destination.
      if (out) out[count] = {t, t->x, t->y, t->x + t->usedWidth, t->y + t->usedHeight, 0, 0};
      count++;
    }
  } else {
    for (int i = 0; i < g->pieceCount; i++) {
      const GRAPH_PIECE& p = g->pieces[i];
      if (out) out[count] = {p.texture, p.graphX, p.graphY, p.graphX + p.width, p.graphY + p.height, p.textureX, p.textureY};
      count++;
    }
  }
  return count;
}

// Waits for a system texture of the kind until one is given back or the program quits: the
// main thread keeps pumping its window messages meanwhile (loader threads hand their
// requests to it), a loader thread only sleeps. A texture that cannot be created ends the
// wait at once.
int WaitForSystemTexture(const GRAPH_TEXTURE* t, const GRAPH_IMAGE_SET* set, int onWorker) {
  for (;;) {
    int entry = AcquireSystemTextureFor(t, onWorker, set);
    // Only SYSTEM_TEXTURE_BUSY keeps the loop going; an entry index or SYSTEM_TEXTURE_FAILED goes
    // straight back to the caller.
    if (entry != SYSTEM_TEXTURE_BUSY) return entry;
    // The message pump runs only on the main thread; a nonzero result from it, or a quit request
    // from either thread, abandons the transfer.
    if ((!onWorker && PumpWindowMessages() != 0) || IsQuitRequested()) {
      WriteLogText(kTransferStopped);
      return SYSTEM_TEXTURE_FAILED;
    }
    Sleep(1);
  }
}

// Drawable textures are default-pool render targets and are written here only by UpdateSurface.
// The source rectangle is first converted into one w x h system-memory surface of the set's
// format, whose origin is src's top-left corner. Then each target's overlap with the destination
// is copied from that surface into the texture. Returns 0, or -1 at the first failure; targets
// copied before it keep their pixels.
int TransferToDrawableSet(GRAPH_RECORD* g, const TRANSFER_TARGET* targets, int count, const RASTER_IMAGE* img,
                          const RASTER_IMAGE* alpha, const RECT* src, int tx, int ty, int useAlpha, int onWorker) {
  GRAPH_IMAGE_SET* set = g->imageSet;
  int w = src->right - src->left, h = src->bottom - src->top;
  IDirect3DSurface9* surface = nullptr;
  const COLOR_FORMAT* format = GetTextureColorFormat(set->formatIndex);
  if (FAILED(CreateOffscreenSurfaceOnMainThread((UINT)w, (UINT)h, SetD3DFormat(set), D3DPOOL_SYSTEMMEM, &surface,
                                                nullptr, onWorker)) ||
      surface == nullptr) {
    WriteLogText(kNoTransferSurface);
    return -1;
  }
  // A surface that cannot be filled holds no pixels of the image: nothing is transferred.
  D3DLOCKED_RECT locked;
  if (FAILED(LockSurfaceOnMainThread(surface, &locked, nullptr, 0, onWorker)) || locked.pBits == nullptr) {
    WriteLogText(kDrawableTransferFailed);
    Release(surface, onWorker);
    return -1;
  }
  bool withAlpha = alpha != nullptr && alpha->pixels != nullptr;
  // The colour key becomes alpha only when alpha is asked for, the texture format has alpha bits,
  // and no alpha image supplies alpha itself.
  int keyToAlpha = useAlpha && format->alphaWidth != 0 && !withAlpha;
  // Writes the src rectangle of the image at the surface's origin, so surface position (0, 0) is
  // image position (src->left, src->top).
  ConvertPixelRect(locked.pBits, locked.Pitch, format, img->pixels, img->pitch, &img->format,
                   withAlpha ? alpha->pixels : nullptr, withAlpha ? alpha->pitch : 0,
                   withAlpha ? &alpha->format : nullptr, 0, 0, src, 0, keyToAlpha, set->transparentColor, 0, 0, 0, 0,
                   0);
  UnlockSurfaceOnMainThread(surface, onWorker);
  for (int i = 0; i < count; i++) {
    const TRANSFER_TARGET& t = targets[i];
    // The overlap of the destination [tx, tx+w) x [ty, ty+h) with the target's area: tx = 100, w =
    // 300 against a target spanning x 256 to 512 gives x1 = 256, x2 = 400.
    int x1 = tx > t.x1 ? tx : t.x1, y1 = ty > t.y1 ? ty : t.y1;
    int x2 = tx + w < t.x2 ? tx + w : t.x2, y2 = ty + h < t.y2 ? ty + h : t.y2;
    if (x1 >= x2 || y1 >= y2) continue;
    // The overlap in surface coordinates: with the numbers above, left 156 and right 300.
    RECT part = {x1 - tx, y1 - ty, x2 - tx, y2 - ty};
    // The texel that receives the overlap's corner; for a target area starting at x 0 and x1 = 100
    // this is textureX + 100.
    POINT at = {t.textureX + x1 - t.x1, t.textureY + y1 - t.y1};
    bool ok = SUCCEEDED(UpdateSurfaceOnMainThread(surface, &part, t.texture->surface, &at, onWorker));
    // The multisample surface gets the same pixels, because ResolveMultiSampleTexture later copies
    // that surface over the texture's own.
    if (ok && t.texture->multiSampleSurface != nullptr)
      ok = SUCCEEDED(UpdateSurfaceOnMainThread(surface, &part, t.texture->multiSampleSurface, &at, onWorker));
    if (!ok) {
      // The graph would show textures without the image: the transfer fails.
      WriteLogText(kDrawableTransferFailed);
      Release(surface, onWorker);
      return -1;
    }
  }
  // Released on every path that created the surface.
  Release(surface, onWorker);
  return 0;
}

// Used for sets that are not drawable; each target is written by locking. A managed-pool texture
// is locked directly. Otherwise a pooled system-memory texture of the same size, levels and format
// is borrowed, written, copied into the graph texture with UpdateTexture, and given back. Returns
// 0, or -1 at the first failing target; earlier targets stay written.
int TransferToTextureSet(GRAPH_RECORD* g, const TRANSFER_TARGET* targets, int count, const RASTER_IMAGE* img,
                         const RASTER_IMAGE* alpha, const RECT* src, int tx, int ty, int blendImage, int useAlpha,
                         int onWorker) {
  GRAPH_IMAGE_SET* set = g->imageSet;
  int w = src->right - src->left, h = src->bottom - src->top;
  const COLOR_FORMAT* format = GetTextureColorFormat(set->formatIndex);
  TEXTURE_WRITE_FLAGS flags = {useAlpha, blendImage, set->transparentColor, set->mipLevels};
  for (int i = 0; i < count; i++) {
    const TRANSFER_TARGET& t = targets[i];
    int x1 = tx > t.x1 ? tx : t.x1, y1 = ty > t.y1 ? ty : t.y1;
    int x2 = tx + w < t.x2 ? tx + w : t.x2, y2 = ty + h < t.y2 ? ty + h : t.y2;
    if (x1 >= x2 || y1 >= y2) continue;
    // The overlap in image coordinates: src->left = 10, tx = 100 and x1 = 256 give source.left =
    // 166.
    RECT source = {src->left + x1 - tx, src->top + y1 - ty, src->left + x2 - tx, src->top + y2 - ty};
    // The overlap in texel coordinates, of the same size as source.
    int destLeft = t.textureX + x1 - t.x1, destTop = t.textureY + y1 - t.y1;
    RECT dest = {destLeft, destTop, destLeft + x2 - x1, destTop + y2 - y1};
    GRAPH_TEXTURE* gt = t.texture;
    IDirect3DTexture9* target = gt->texture;
    int entry = -1;
    // A texture outside the managed pool gets its pixels only through UpdateTexture from a
    // system-memory copy.
    if (!set->desc.managedPool) {
      entry = WaitForSystemTexture(gt, set, onWorker);
      // A failed wait (a quit, or a texture that could not be made) ends the whole transfer.
      if (entry < 0) return -1;
      target = SystemTexturePool.entries[entry].texture;
    }
    // Sets with fewer than two mip levels take the single-level writer. The full and used texture
    // sizes let the writer find the padding edges.
    int result = set->mipLevels < 2
                     ? WriteImageToTexture(target, &dest, &source, img, alpha, format, set->formatIndex, gt->width,
                                           gt->height, gt->usedWidth, gt->usedHeight, &flags, onWorker)
                     : WriteImageToMipmapTexture(target, &dest, &source, img, alpha, format, set->formatIndex,
                                                 gt->width, gt->height, gt->usedWidth, gt->usedHeight, &flags,
                                                 onWorker);
    if (entry >= 0) {
      // The pixels reach the graph only through the update: one that fails fails the transfer.
      if (result == 0 && FAILED(UpdateTextureOnMainThread(target, gt->texture, onWorker))) {
        WriteLogText(kTextureUpdateFailed);
        result = -1;
      }
      // The entry is given back whether or not the write or the update succeeded, so a failure
      // leaves no pool slot lent.
      ReleaseTextureCacheEntry(entry, onWorker);
    }
    if (result < 0) return -1;
  }
  return 0;
}
}  // namespace

// A mipLevels of -1 takes the count from the parameters: a parameter of -1 gives the full chain
// for width x height, 0 gives 1, and any other value is used as it is. Drawable requests
// (p->drawable == 1 only) get one level, no managed pool, and their alpha and multisample settings
// from the parameters. Then the descriptor is adjusted for textures or for memory images. Returns
// 0 on every path.
int BuildTextureDesc(int mipLevels, TEXTURE_DESC* d, const GRAPH_CREATE_PARAM* p, int width, int height, int alpha,
                     int palette, int compressedKind) {
  memset(d, 0, sizeof(*d));
  // Whether the screen renders in hardware decides every adjustment below.
  d->heldAsTextures = (uint8_t)(ScreenState.hardwareRendering != 0);
  d->managedPool = (uint8_t)p->managedPool;
  d->compressedKind = (uint8_t)compressedKind;
  int levels = mipLevels;
  if (levels == -1) levels = p->mipLevels == -1 ? FullMipChainLevels(width, height) : (p->mipLevels == 0 ? 1 : p->mipLevels);
  d->mipLevels = (uint8_t)levels;
  if (p->drawable == 1) {
    d->drawable = 1;
    d->alpha = (uint8_t)p->drawableAlpha;
    d->managedPool = 0;
    d->mipLevels = 1;
    d->multiSampleCount = (uint8_t)p->multiSampleCount;
    d->multiSampleQuality = (uint8_t)p->multiSampleQuality;
  } else {
    d->alpha = (uint8_t)(alpha != 0);
    d->alphaTest = (uint8_t)p->alphaTestFormat;
    d->blendImage = (uint8_t)p->blendImage;
  }
  if (d->heldAsTextures) {
    // Colour depth is the parameter's when set; otherwise 32 when the image has alpha, else the
    // screen's depth.
    d->colorBits = (uint8_t)(p->colorBits != 0 ? p->colorBits : (alpha ? 32 : GetScreenColorBits()));
    // An alpha channel makes the alpha test unneeded.
    if (d->alpha) d->alphaTest = 0;
    // blendImage overrides the rest: 32-bit colour with alpha, no alpha test, and not drawable,
    // even when drawable was asked for.
    if (d->blendImage) {
      d->colorBits = 32;
      d->alpha = 1;
      d->drawable = 0;
      d->alphaTest = 0;
    }
    // Float and channel layouts are used only for drawable textures.
    if (d->drawable) {
      d->floatChannels = (uint8_t)p->floatChannels;
      d->channelCount = (uint8_t)p->channelCount;
      d->channelBits = (uint8_t)p->channelBits;
    }
  } else {
    // A memory-held image has no compression, no mip levels, no managed pool and no alpha test,
    // but keeps its palette. blendImage is set only on the non-drawable path above, so a drawable
    // request stays drawable.
    d->compressedKind = 0;
    d->software = 1;
    d->colorBits = (uint8_t)(p->colorBits != 0 ? p->colorBits : GetScreenColorBits());
    d->palette = (uint8_t)palette;
    d->managedPool = 0;
    d->drawable = (uint8_t)!d->blendImage;
    d->mipLevels = 0;
    d->alphaTest = 0;
  }
  return 0;
}

// squareOnly comes straight from the Direct3D texture caps bit; the other limits come from values
// the device capabilities already hold.
TEXTURE_LIMITS GetDeviceTextureLimits() {
  TEXTURE_LIMITS limits;
  limits.maxSize = DeviceCaps.maxTextureSize;
  limits.powerOfTwoOnly = DeviceCaps.powerOfTwoOnly;
  limits.nonPowerOfTwoConditional = DeviceCaps.nonPowerOfTwoConditional;
  limits.squareOnly = (DeviceCaps.caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) != 0;
  return limits;
}

// The split itself is done by SplitTextureLengthWithLimits, under the current device's limits.
int SplitTextureLength(int maxSize, int n, int* sizes, int pow2) {
  TEXTURE_LIMITS limits = GetDeviceTextureLimits();
  return SplitTextureLengthWithLimits(&limits, maxSize, n, sizes, pow2);
}

// Builds the descriptor first; a graph not held as textures is handed to the software set-up.
// Otherwise the texture layout is computed twice, once to count the textures and once to fill the
// new set. A failed allocation, texture creation or piece build deletes the handle and returns -1.
int SetUpGraphImageSet(const GRAPH_CREATE_PARAM* param, HANDLE_VALUE handle, int width, int height, int alpha,
                       int palette, int compressedKind, int mipLevels, int onWorker) {
  GRAPH_RECORD* g = GetGraphRecord(handle, 1);
  if (g == nullptr) return -1;
  TEXTURE_DESC desc;
  BuildTextureDesc(mipLevels, &desc, param, width, height, alpha, palette, compressedKind);
  if (!desc.heldAsTextures) return SetUpSoftwareImageSet(param, handle, &desc, width, height);
  TEXTURE_LIMITS limits = GetDeviceTextureLimits();
  // Counting pass: the null output only asks how many textures the layout needs.
  int count = LayoutImageSetTextures(&limits, param->maxTextureSize, width, height, !desc.drawable, nullptr);
  // A count of zero gets no set and takes the same failure path as an allocation that fails.
  GRAPH_IMAGE_SET* set = count > 0 ? AllocGraphImageSet(count) : nullptr;
  if (set == nullptr) {
    WriteLogText(kNoSetMemory);
    DeleteGraphHandle(handle, 0);
    return -1;
  }
  LayoutImageSetTextures(&limits, param->maxTextureSize, width, height, !desc.drawable, set->textures);
  set->refCount = 1;
  set->desc = desc;
  set->transparentColor = (DWORD)param->transparentColor;
  set->width = width;
  set->height = height;
  // The graph's previous set is released before the new one replaces it; the graph then shows the
  // whole new set from (0, 0).
  ReleaseGraphImageSet(g->imageSet);
  g->imageSet = set;
  g->x = g->y = 0;
  g->width = width;
  g->height = height;
  // Must be set before CreateGraphTextures, which reads the Direct3D format through this index.
  set->formatIndex = ClassifyTextureDesc(&desc);
  // The format classes 6 through 10 keep a single level, whatever the descriptor asks.
  set->mipLevels = set->formatIndex >= 6 && set->formatIndex <= 10 ? 1 : desc.mipLevels;
  // Only drawable sets can have the depth flag.
  set->depthFlag = desc.drawable && param->depthBuffer ? 1 : 0;
  // Pieces are built after the textures exist.
  if (CreateGraphTextures(onWorker, set) < 0 || BuildGraphPieces(handle, onWorker) < 0) {
    DeleteGraphHandle(handle, 0);
    return -1;
  }
  return 0;
}

// Fields that are already non-null are kept, so a second call only makes what is missing. A set
// not held as textures needs nothing and gives 0. The first failure returns -1 and leaves the
// objects made so far in place; ReleaseImageSetTextures frees them.
int CreateGraphTextures(int onWorker, GRAPH_IMAGE_SET* set) {
  if (!HasDirect3DDevice()) return -1;
  if (!set->desc.heldAsTextures) return 0;
  D3DFORMAT format = SetD3DFormat(set);
  if (format == D3DFMT_UNKNOWN) {
    WriteLogText(kNoTextureFormat);
    return -1;
  }
  bool multiSampled = set->desc.multiSampleCount != 0;
  for (int i = 0; i < set->textureCount; i++) {
    GRAPH_TEXTURE* t = &set->textures[i];
    // A Direct3D9Ex device has no managed pool, so the descriptor stops asking for it.
    if (HasDirect3D9Ex()) set->desc.managedPool = 0;
    if (set->desc.drawable) {
      DWORD type = 0, quality = 0;
      if (multiSampled) {
        type = set->desc.multiSampleCount;
        quality = set->desc.multiSampleQuality;
        // Lowers the type and quality to what the device supports for the format.
        FindSupportedMultiSampleTypeOnMainThread(format, &type, &quality, 0, onWorker);
        if (t->multiSampleSurface == nullptr &&
            FAILED(CreateRenderTargetOnMainThread((UINT)t->width, (UINT)t->height, format, (D3DMULTISAMPLE_TYPE)type,
                                                  quality, FALSE, &t->multiSampleSurface, nullptr, onWorker))) {
          WriteLogText(kNoMultiSampleTarget);
          return -1;
        }
      }
      bool programmable = GetShaderModel() >= 200;
      // A depth surface is made when the set asks for one. Otherwise, with shader model 2.0 or
      // higher only multisampled targets get one, and below that only non-multisampled ones do.
      // type stays 0 when not multisampled, so the depth surface matches its target.
      bool wantDepth = set->depthFlag || (programmable ? multiSampled : !multiSampled);
      if (wantDepth && t->depthSurface == nullptr &&
          FAILED(CreateDepthStencilSurfaceOnMainThread((UINT)t->width, (UINT)t->height, D3DFMT_D16,
                                                       (D3DMULTISAMPLE_TYPE)type, quality, FALSE, &t->depthSurface,
                                                       nullptr, onWorker))) {
        WriteLogText(kNoDepthSurface);
        return -1;
      }
      // A depth surface that is no longer wanted is released here, so its field shows its absence.
      if (!wantDepth && t->depthSurface != nullptr) {
        Release(t->depthSurface, onWorker);
        t->depthSurface = nullptr;
      }
    }
    if (t->texture == nullptr) {
      // Only textures that are not drawable and ask for it go to the managed pool; render targets
      // and everything else go to the default pool.
      D3DPOOL pool = set->desc.managedPool && !set->desc.drawable ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT;
      DWORD usage = set->desc.drawable ? D3DUSAGE_RENDERTARGET : 0;
      if (FAILED(CreateTextureOnMainThread((UINT)t->width, (UINT)t->height, (UINT)set->mipLevels, usage, format, pool,
                                           &t->texture, nullptr, onWorker)) ||
          t->texture == nullptr) {
        // Cleared so that the missing texture is made on a later call and GraphTexturesPresent
        // reports it gone.
        t->texture = nullptr;
        WriteLogText(kNoTexture);
        return -1;
      }
    }
    // Level 0 of the texture is kept as its surface, for surface updates and as a drawing target.
    if (t->surface == nullptr && FAILED(TextureGetSurfaceLevelOnMainThread(t->texture, 0, &t->surface, onWorker))) {
      t->surface = nullptr;
      WriteLogText(kNoSurface);
      return -1;
    }
    // Drawable surfaces are filled with colour 0 on each call, including ones that already
    // existed.
    if (set->desc.drawable) ColorFillOnMainThread(t->surface, nullptr, 0, onWorker);
  }
  return 0;
}

void ReleaseImageSetTextures(GRAPH_IMAGE_SET* set) {
  for (int i = 0; i < set->textureCount; i++) {
    GRAPH_TEXTURE* t = &set->textures[i];
    Release(t->surface);
    Release(t->multiSampleSurface);
    Release(t->depthSurface);
    Release(t->texture);
    // Clearing the fields lets CreateGraphTextures make them again and GraphTexturesPresent see
    // them as gone.
    t->surface = t->multiSampleSurface = t->depthSurface = nullptr;
    t->texture = nullptr;
  }
}

int GraphTexturesPresent(const GRAPH_RECORD* g) {
  if (g == nullptr || g->imageSet == nullptr) return 0;
  const GRAPH_IMAGE_SET* set = g->imageSet;
  if (!set->desc.heldAsTextures) return 1;
  if (!HasDirect3DDevice()) return 0;
  for (int i = 0; i < set->textureCount; i++)
    if (set->textures[i].texture == nullptr || set->textures[i].surface == nullptr) return 0;
  return 1;
}

// A nonzero bitmapFlag takes the image from DIB sections in place of the raster records. An alpha
// bitmap that cannot be read just means no alpha image. Returns 0 when nothing is left to copy, -1
// on any failure, and otherwise the result of the transfer.
int CopyImageIntoGraph(HANDLE_VALUE handle, const COLOR_FORMAT* bitmapFormat, HBITMAP colorBitmap, HBITMAP alphaBitmap,
                       const RECT* srcRect, int destX, int destY, int bitmapFlag, const RASTER_IMAGE* image,
                       const RASTER_IMAGE* alphaImage, int blendImage, int useAlpha, int setRelative, int onWorker) {
  // A nonzero check result means graphics are not running, and nothing is touched.
  if (CheckGraphicsRunning() != 0) return -1;
  GRAPH_RECORD* g = GetGraphRecord(handle, onWorker);
  if (g == nullptr || g->imageSet == nullptr) return -1;
  // Textures that went with their device (and were not made again) take nothing.
  if (!GraphTexturesPresent(g)) {
    WriteLogText(kTexturesGone);
    return -1;
  }
  // Vertices queued before this call are drawn first, so they use the textures' old content.
  FlushVertexBatch(onWorker);
  int w = srcRect->right - srcRect->left, h = srcRect->bottom - srcRect->top;
  // An empty rectangle succeeds before any bitmap is read.
  if (w < 1 || h < 1) return 0;

  RASTER_IMAGE bitmapImage, bitmapAlpha;
  if (bitmapFlag) {
    if (ReadBitmapImage(colorBitmap, bitmapFormat, &bitmapImage) < 0) return -1;
    image = &bitmapImage;
    alphaImage = ReadBitmapImage(alphaBitmap, bitmapFormat, &bitmapAlpha) == 0 ? &bitmapAlpha : nullptr;
  }
  GRAPH_IMAGE_SET* set = g->imageSet;
  // The rectangle is cut to the image so that no pixel outside it is read.
  RECT src = *srcRect;
  // A negative start moves the destination by the cut part: src.left = -5 with destX = 10 becomes
  // src.left = 0 and destX = 15.
  if (src.left < 0) { destX -= src.left; src.left = 0; }
  if (src.top < 0) { destY -= src.top; src.top = 0; }
  if (src.right > image->width) src.right = image->width;
  if (src.bottom > image->height) src.bottom = image->height;
  // A rectangle that lies wholly outside the image copies nothing and succeeds.
  if (src.right <= src.left || src.bottom <= src.top) return 0;
  srcRect = &src;
  // The alpha image is read at the places of the colour pixels: one that does not cover the
  // rectangle (an alpha file of another size) is refused rather than read past its end.
  if (alphaImage != nullptr && alphaImage->pixels != nullptr &&
      (src.right > alphaImage->width || src.bottom > alphaImage->height))
    return -1;

  // Compressed data goes unchanged only into textures of its own DXT format; otherwise a
  // decoded copy is transferred and the caller's image is left as it is.
  D3DFORMAT format = set->desc.heldAsTextures ? SetD3DFormat(set) : D3DFMT_UNKNOWN;
  RASTER_IMAGE decoded, decodedAlpha;
  memset(&decoded, 0, sizeof(decoded));
  memset(&decodedAlpha, 0, sizeof(decodedAlpha));
  bool keepCompressed = IsDxtFormat(format);
  // A decoded copy, when one is made, lives in decoded and is disposed at the end.
  const RASTER_IMAGE* img = keepCompressed ? image : GetPlainImage(image, &decoded);
  const RASTER_IMAGE* alpha = alphaImage;
  if (img != nullptr && alpha != nullptr && !keepCompressed) alpha = GetPlainImage(alphaImage, &decodedAlpha);
  int result = -1;
  // A decode that fails for either image logs and returns -1.
  if (img == nullptr || (alphaImage != nullptr && alpha == nullptr)) {
    WriteLogText(kNoPlainImage);
  } else if (!set->desc.heldAsTextures) {
    result = TransferImageToSoftwareSet(g, img, alpha, *srcRect, destX, destY, useAlpha, setRelative);
  } else {
    int count = CollectTargets(g, setRelative, nullptr);
    // At least one element is allocated, so a set with no targets still gets a buffer.
    TRANSFER_TARGET* targets = (TRANSFER_TARGET*)AllocTracked(sizeof(TRANSFER_TARGET) * (size_t)(count > 0 ? count : 1), "", 0);
    if (targets != nullptr) {
      CollectTargets(g, setRelative, targets);
      result = set->desc.drawable
                   ? TransferToDrawableSet(g, targets, count, img, alpha, srcRect, destX, destY, useAlpha, onWorker)
                   : TransferToTextureSet(g, targets, count, img, alpha, srcRect, destX, destY, blendImage, useAlpha,
                                          onWorker);
      FreeTracked(targets);
    }
  }
  // Only copies made here are disposed; the caller's images are left as they are.
  if (img == &decoded) DisposeImage(&decoded);
  if (alpha == &decodedAlpha) DisposeImage(&decodedAlpha);
  return result;
}

int GetGraphOrScreenSize(HANDLE_VALUE handle, int* width, int* height) {
  // The screen codes -2 to -5 all have the main screen's size.
  if (handle >= -5 && handle <= -2) return QueryMainScreenSize(width, height);
  GRAPH_RECORD* g = GetGraphRecord(handle, 1);
  if (g == nullptr) return -1;
  // Null outputs are skipped.
  if (width) *width = g->width;
  if (height) *height = g->height;
  return 0;
}
