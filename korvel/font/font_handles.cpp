/*
 * Manages font handles. Each handle's record holds a GDI font built from face, size, thickness,
 * type, character set, edge and italic settings, plus a glyph cache kept either in a texture or in
 * memory. MakeFontHandle takes a handle and has CreateFontToHandle fill it, either at once or on a
 * loader thread through a packed request. FontDefaults describes a default font, which
 * RefreshDefaultFont rebuilds when its settings change. ResetFontHandles and RecreateAllFonts
 * rebuild fonts for the whole handle type. InitFontSystem must run first to register the handle
 * type, and EndFontSystem deletes every font.
 */
#include "font/font_handles.h"

#include <cstring>

#include "core/log.h"
#include "core/memory.h"
#include "core/strings.h"
#include "core/threads.h"
#include "file/async_load.h"
#include "font/font_metrics.h"
#include "font/font_screen.h"
#include "font/glyph_cache.h"
#include "system/base/pump.h"
#include "system/base/window_state.h"

FONT_CREATE_OPTIONS FontCreateOptions;
FONT_DEFAULT_SETTINGS FontDefaults = {{0}, 16, 6, 0, 0, 1, 0, 0, -1};
// Set-bit count of each byte value, filled by InitFontSystem. For example, entry 0xB5 (10110101)
// holds 5.
unsigned char BitCountTable[256];

namespace {
const char* const kDefaultFace = "ＭＳ ゴシック";
// Character set by index 0–4. GetFontCharSet maps any other index to DEFAULT_CHARSET, and
// CreateFontToHandle rejects indices outside 0–4.
const int kCharSets[5] = {DEFAULT_CHARSET, SHIFTJIS_CHARSET, HANGUL_CHARSET, CHINESEBIG5_CHARSET, GB2312_CHARSET};
// A face list without a caller's buffer: room for this many 64-byte names.
const int kScratchNames = 0x40000 / FONT_ENUM_NAME_SIZE;

struct FONT_SYSTEM {
  // Set by InitFontSystem and cleared by EndFontSystem, so each of them runs only once per start.
  int started;
};
FONT_SYSTEM FontSystem;

// The collection of one face enumeration: at most capacity names, without repeats.
struct FONT_FACE_LIST {
  char (*names)[FONT_ENUM_NAME_SIZE];
  int capacity;
  int count;
};

// Enumeration callback: returning 0 stops GDI's enumeration, returning 1 continues it.
int CALLBACK CollectFontFaceName(const LOGFONTA* logFont, const TEXTMETRICA*, DWORD, LPARAM param) {
  FONT_FACE_LIST* list = (FONT_FACE_LIST*)param;
  if (list->count >= list->capacity) return 0;
  // EnumFontFamiliesExA passes an ENUMLOGFONTEXA, so the full name is read through that cast.
  const char* name = (const char*)((const ENUMLOGFONTEXA*)logFont)->elfFullName;
  // Names with the '@' prefix, GDI's vertical-writing variants, are skipped but do not stop the
  // enumeration.
  if (name[0] == '@') return 1;
  char copy[FONT_ENUM_NAME_SIZE];
  CopyStringN(copy, name, FONT_ENUM_NAME_SIZE - 1);
  // Linear duplicate check on the truncated copy. The same face is often reported once per
  // character set or style.
  for (int i = 0; i < list->count; i++)
    if (strcmp(list->names[i], copy) == 0) return 1;
  memcpy(list->names[list->count], copy, sizeof(copy));
  list->count++;
  // Stops the enumeration as soon as the list is full.
  return list->count < list->capacity ? 1 : 0;
}

HFONT CreateGdiFont(const char* face, int height, int thickness, int italic, int charSet) {
  // Weight is thickness × 100, so the default thickness 6 gives 600. Width 0 lets GDI pick the
  // width. Glyphs are asked for non-antialiased and fixed pitch.
  return CreateFontA(height, 0, 0, 0, thickness * 100, italic ? TRUE : FALSE, FALSE, FALSE, (DWORD)charSet,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, FIXED_PITCH, face);
}

// 1 when the system lists the face among the faces of the character set.
int HasFaceInCharSet(const char* face, int charSetIndex) {
  // First pass only counts, using EnumFontFaces' own scratch list. The second pass fills a buffer
  // of exactly that many names.
  int count = EnumFontFaces(nullptr, 0, face, charSetIndex);
  if (count <= 0) return 0;
  char(*names)[FONT_ENUM_NAME_SIZE] = (char(*)[FONT_ENUM_NAME_SIZE])AllocTracked((size_t)count * FONT_ENUM_NAME_SIZE, "", 0);
  if (names == nullptr) return 0;
  int found = EnumFontFaces(names, count, face, charSetIndex);
  int result = 0;
  for (int i = 0; i < found && !result; i++)
    if (strcmp(names[i], face) == 0) result = 1;
  FreeTracked(names);
  return result;
}

// The GDI font of one trial height, by the face fall-backs; null after logging the failure.
HFONT CreateTrialFont(FONT_RECORD* font, int height, int autoCharSet) {
  int charSet = GetFontCharSet(font->charSetIndex);
  if (font->faceName[0] != 0) {
    // With an automatic character set, a face that is not listed for it switches the record's
    // index to 0 and DEFAULT_CHARSET. The change persists in the record.
    if (autoCharSet && !HasFaceInCharSet(font->faceName, font->charSetIndex)) {
      font->charSetIndex = 0;
      charSet = DEFAULT_CHARSET;
    }
    HFONT result = CreateGdiFont(font->faceName, height, font->thickness, font->italic, charSet);
    // Tries the chosen set, then DEFAULT_CHARSET, then SHIFTJIS_CHARSET, keeping the requested
    // face throughout.
    if (result == nullptr) result = CreateGdiFont(font->faceName, height, font->thickness, font->italic, DEFAULT_CHARSET);
    if (result == nullptr) result = CreateGdiFont(font->faceName, height, font->thickness, font->italic, SHIFTJIS_CHARSET);
    if (result == nullptr) WriteLogText("指定のフォントの作成に失敗しました\n");
    return result;
  }
  // Without a face, tries the built-in default face, then that face non-italic in DEFAULT_CHARSET,
  // then a null face so GDI picks one.
  HFONT result = CreateGdiFont(kDefaultFace, height, font->thickness, font->italic, charSet);
  if (result == nullptr) result = CreateGdiFont(kDefaultFace, height, font->thickness, 0, DEFAULT_CHARSET);
  if (result == nullptr) result = CreateGdiFont(nullptr, height, font->thickness, 0, DEFAULT_CHARSET);
  if (result == nullptr) WriteLogText("フォントの作成に失敗しました\n");
  return result;
}

// Selects the font into a new memory DC and reads its metrics; null (font deleted) on failure.
HDC OpenMetricsDC(HFONT gdiFont, TEXTMETRICA* metrics) {
  // Deleting the font on failure lets callers simply return -1 without further cleanup.
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) {
    WriteLogText("ＤＣの取得に失敗しました\n");
    DeleteObject(gdiFont);
    return nullptr;
  }
  // The previous selection is not kept. CloseMetricsDC selects SYSTEM_FONT back before deleting
  // the DC, so the font never stays selected in a deleted DC.
  SelectObject(dc, gdiFont);
  GetTextMetricsA(dc, metrics);
  return dc;
}

// GDI makes a font of a face the system lacks from another face; the log says which. A face
// that only reads differently (another case, its name in another language) is the same face.
void LogReplacedFace(HDC dc, const char* face) {
  char used[LF_FACESIZE] = "";
  // Returns quietly when no face was requested, the used face cannot be read, or the names match
  // ignoring case.
  if (face[0] == 0 || GetTextFaceA(dc, LF_FACESIZE, used) == 0 || lstrcmpiA(used, face) == 0) return;
  // An index of -1 searches every character set, so a face known under another name is found here
  // and not logged.
  if (EnumFontFaces(nullptr, 0, face, -1) > 0) return;
  AddLogLineFormat("指定のフォント %s が無いため %s で代用します", face, used);
}

void CloseMetricsDC(HDC dc) {
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  DeleteDC(dc);
}

// What a record holds beyond its settings: the GDI font and the cache storage.
void ReleaseFontResources(FONT_RECORD* font) {
  // Handles are cleared so CreateFontToHandle can fill the record again without releasing them
  // twice.
  if (font->font != nullptr) DeleteObject(font->font);
  font->font = nullptr;
  FreeTracked(font->memoryCache);
  font->memoryCache = nullptr;
  ReleaseFontCacheTexture(font);
}

struct FONT_SETTINGS {
  char face[FONT_FACE_SIZE];
  int size, thickness, fontType, charSetIndex, edgeSize, italic, spacing;
};

// A snapshot of the settings, taken before the record is rebuilt or deleted.
void ReadFontSettings(const FONT_RECORD* font, FONT_SETTINGS* out) {
  CopyStringN(out->face, font->faceName, FONT_FACE_SIZE - 1);
  out->size = font->size;
  out->thickness = font->thickness;
  out->fontType = font->fontType;
  out->charSetIndex = font->charSetIndex;
  out->edgeSize = font->edgeSize;
  out->italic = font->italic;
  out->spacing = font->spacing;
}

// The creation request of an asynchronous font, in this order: options block, handle, face,
// size, thickness, type, character-set index, edge size, italic. A null area only measures.
int PackFontRequest(void* area, const FONT_CREATE_OPTIONS* options, HANDLE_VALUE handle, const char* face, int size,
                    int thickness, int fontType, int charSetIndex, int edgeSize, int italic) {
  // Called twice: with a null area to measure the byte count, then into the task's buffer. The
  // order must match the unpacking in CreateFontOnLoaderThread.
  int offset = 0;
  if (PackAsyncParamBlock(area, &offset, options, (int)sizeof(*options)) == -1) return -1;
  PackAsyncParamInt(area, &offset, handle);
  if (PackAsyncParamString(area, &offset, face) == -1) return -1;
  PackAsyncParamInt(area, &offset, size);
  PackAsyncParamInt(area, &offset, thickness);
  PackAsyncParamInt(area, &offset, fontType);
  PackAsyncParamInt(area, &offset, charSetIndex);
  PackAsyncParamInt(area, &offset, edgeSize);
  PackAsyncParamInt(area, &offset, italic);
  return offset;
}

int CreateFontOnLoaderThread(ASYNC_LOAD_TASK* task) {
  LockHandleType(HANDLE_TYPE_FONT);  // the queuing thread has registered the task
  UnlockHandleType(HANDLE_TYPE_FONT);
  const void* area = task->parameters;
  int offset = 0;
  // Unpacked in exactly the packing order. The options block is copied out of the parameter area.
  FONT_CREATE_OPTIONS options = *(const FONT_CREATE_OPTIONS*)UnpackAsyncParamBlock(area, &offset);
  HANDLE_VALUE handle = UnpackAsyncParamInt(area, &offset);
  const char* face = UnpackAsyncParamString(area, &offset);
  int size = UnpackAsyncParamInt(area, &offset);
  int thickness = UnpackAsyncParamInt(area, &offset);
  int fontType = UnpackAsyncParamInt(area, &offset);
  int charSetIndex = UnpackAsyncParamInt(area, &offset);
  int edgeSize = UnpackAsyncParamInt(area, &offset);
  int italic = UnpackAsyncParamInt(area, &offset);
  // Async flag 1 lets GetFontRecordEx reach this record while its load is still pending.
  int result = CreateFontToHandle(size, &options, handle, face, thickness, fontType, charSetIndex, edgeSize, italic, 1);
  // Marks the load finished, flagged as failed when creation returned -1. The task itself always
  // reports 0.
  FinishHandleAsyncLoad(handle, result == -1);
  return 0;
}

// Queues the creation of a new handle on the loader workers; the handle counts as loading
// from before the task can run.
int QueueFontCreation(const FONT_CREATE_OPTIONS* options, HANDLE_VALUE handle, const char* face, int size,
                      int thickness, int fontType, int charSetIndex, int edgeSize, int italic) {
  int bytes = PackFontRequest(nullptr, options, handle, face, size, thickness, fontType, charSetIndex, edgeSize, italic);
  if (bytes == -1) return -1;
  ASYNC_LOAD_TASK* task = AllocAsyncLoadTask(bytes);
  if (task == nullptr) return -1;
  task->process = CreateFontOnLoaderThread;
  // The result is not checked: the same arguments were already measured at this size.
  PackFontRequest(task->parameters, options, handle, face, size, thickness, fontType, charSetIndex, edgeSize, italic);
  // On a queuing failure only the task is freed here; MakeFontHandle deletes the handle.
  if (QueueHandleLoadTask(task, handle) < 0) {
    FreeTracked(task);
    return -1;
  }
  return 0;
}

// Makes the default font with the given settings and registers it; -1 leaves no default.
int MakeDefaultFont(const char* face, int size, int thickness, int fontType, int charSetIndex, int edgeSize,
                    int italic, int spacing) {
  // A type without an edge passes -1, which CreateFontToHandle turns into edge size 1. Creation is
  // synchronous, with no wanted handle value.
  HANDLE_VALUE handle = MakeFontHandle(&FontCreateOptions, face, size, thickness, fontType, charSetIndex,
                                       (fontType & FONT_TYPE_EDGE) ? edgeSize : -1, italic, -1, 0);
  // Stored even when -1, so a failure leaves no stale default.
  FontDefaults.handle = handle;
  if (handle == -1) return -1;
  // Registers FontDefaults.handle so that deleting the font elsewhere updates it.
  SetHandleDeleteFlag(handle, &FontDefaults.handle);
  // Applied after creation, because CreateFontToHandle resets spacing to 0.
  SetFontCharSpacing(spacing, handle);
  return 0;
}
}  // namespace

int GetFontCharSet(int index) { return (index >= 0 && index < 5) ? kCharSets[index] : DEFAULT_CHARSET; }

int IsFontSystemStarted() { return FontSystem.started; }

void CopyFontCreateOptions(FONT_CREATE_OPTIONS* out) { *out = FontCreateOptions; }

// Records whose load is pending are hidden unless acceptPending is set, which only loader-thread
// creation uses.
FONT_RECORD* GetFontRecordEx(HANDLE_VALUE handle, int acceptPending) {
  if (handle < 0 || GetHandleType(handle) != HANDLE_TYPE_FONT) return nullptr;
  HANDLE_HEAD* head = LookupHandleRecord(handle);
  if (head == nullptr) return nullptr;
  if (!acceptPending && head->pendingLoads != 0) return nullptr;
  return (FONT_RECORD*)head;
}

FONT_RECORD* GetFontRecord(HANDLE_VALUE handle) { return GetFontRecordEx(handle, 0); }

// -1 marks that no cache texture or edge graph exists yet.
void InitFontRecord(HANDLE_HEAD* record) {
  FONT_RECORD* font = (FONT_RECORD*)record;
  font->cacheGraph = -1;
  font->edgeGraph = -1;
}

// Sets a registered watcher's flag to 1 when the font is deleted.
int ReleaseFontRecord(HANDLE_HEAD* record) {
  FONT_RECORD* font = (FONT_RECORD*)record;
  ReleaseFontResources(font);
  if (font->deletedFlag != nullptr) *font->deletedFlag = 1;
  return 0;
}

// -1 selects a default for type, size (16), thickness (6), edge size (1) and character set. On -1
// the record may already hold the new settings; MakeFontHandle deletes the handle in that case.
int CreateFontToHandle(int size, const FONT_CREATE_OPTIONS* options, HANDLE_VALUE handle, const char* face,
                       int thickness, int fontType, int charSetIndex, int edgeSize, int italic, int async) {
  if (WindowState.windowDestroyed) return -1;
  FONT_RECORD* font = GetFontRecordEx(handle, async);
  if (font == nullptr) return -1;

  if (fontType == -1) fontType = 0;
  if (size == -1) size = 16;
  if (thickness == -1) thickness = 6;
  if (edgeSize == -1) edgeSize = 1;
  int autoCharSet = 0;
  if (charSetIndex == -1) {
    charSetIndex = GetCharSetCode();
    autoCharSet = 1;
  }
  fontType = NormalizeFontType(fontType, edgeSize, GetFontScreenBits());
  // Validation comes after defaults and normalization. The character-set index must fit kCharSets.
  if (fontType < 0 || size <= 0 || edgeSize < 0 || charSetIndex < 0 || charSetIndex > 4) return -1;
  // GDI draws at size × factor. For example, with a factor of 4, size 16 gives a GDI height of 64.
  int factor = GetOversampleFactor(fontType);

  font->thickness = thickness;
  font->size = size;
  font->fontType = fontType;
  font->edgeSize = edgeSize;
  font->italic = italic;
  font->spacing = 0;
  font->charSetIndex = charSetIndex;
  // Uses a texture cache when one is available and the options do not force memory. 32 bits are
  // used only for antialiased types without cache16Bit.
  font->textureCache = (IsFontTextureCacheAvailable() && !options->memoryCache) ? 1 : 0;
  font->cacheBits = (font->textureCache && (fontType & FONT_TYPE_ANTIALIASED) && !options->cache16Bit) ? 32 : 16;
  if (face != nullptr) CopyStringN(font->faceName, face, FONT_FACE_SIZE - 1);
  else font->faceName[0] = 0;

  int height = size * factor;
  HFONT gdiFont = CreateTrialFont(font, height, autoCharSet);
  if (gdiFont == nullptr) return -1;
  TEXTMETRICA metrics;
  HDC dc = OpenMetricsDC(gdiFont, &metrics);
  if (dc == nullptr) return -1;
  // Runs on the first trial font, before any height correction.
  LogReplacedFace(dc, font->faceName);
  font->topOffset = 0;
  // A positive value is a new GDI height to try. topOffset is the height gain in unscaled pixels:
  // with a first tmHeight of 64, a second of 72 and factor 4, it becomes (72−64)/4 = 2.
  int corrected = CorrectFontHeight(height, metrics.tmInternalLeading + metrics.tmExternalLeading, metrics.tmHeight);
  if (corrected > 0) {
    int firstHeight = metrics.tmHeight;
    CloseMetricsDC(dc);
    DeleteObject(gdiFont);
    // The character set was already settled by the first trial, so there is no automatic fall-back
    // this time.
    gdiFont = CreateTrialFont(font, corrected, 0);
    if (gdiFont == nullptr) return -1;
    dc = OpenMetricsDC(gdiFont, &metrics);
    if (dc == nullptr) return -1;
    font->topOffset = (metrics.tmHeight - firstHeight) / factor;
  }

  // Edge pixels count in the cell only for edge types.
  int edge = (fontType & FONT_TYPE_EDGE) ? edgeSize : 0;
  FONT_CELL_METRICS cell;
  ComputeFontCell(metrics.tmMaxCharWidth, metrics.tmHeight, factor, edge, &cell);
  font->cellSize = cell.cellSize;
  font->charHeight = cell.charHeight;
  CloseMetricsDC(dc);
  // The previous GDI font and caches are released only here, once the new font exists and is
  // measured.
  ReleaseFontResources(font);
  font->font = gdiFont;

  FONT_CACHE_LAYOUT layout;
  if (font->textureCache) {
    ComputeTextureCacheLayout(font->cellSize, options->cachedCount, &layout);
    font->cacheWidth = layout.width;
    font->cacheHeight = layout.height;
    font->capacity = layout.capacity;
    font->rows = layout.rows;
    int made = CreateFontCacheTexture(font, async);
    // -2 fails the whole creation. -1 only drops to the memory cache below.
    if (made == -2) return -1;
    if (made == -1) {
      WriteLogText("テクスチャ文字キャッシュの作成に失敗しました\n");
      font->textureCache = 0;
    }
  }
  // Also reached when texture cache creation failed just above.
  if (!font->textureCache) {
    ComputeMemoryCacheLayout(font->cellSize, options->cachedCount, fontType, &layout);
    font->cacheWidth = layout.width;
    font->cacheHeight = layout.height;
    font->capacity = layout.capacity;
    font->rows = layout.rows;
    font->memoryBits = layout.bitsPerPixel;
    font->memoryPitch = layout.pitch;
    // Zeroed storage of pitch × height bytes.
    font->memoryCache = (unsigned char*)AllocTrackedZeroed((size_t)layout.pitch * layout.height, "", 0);
    if (font->memoryCache == nullptr) {
      AddLogLineFormat("%s", "フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle");
      return -1;
    }
  }
  ClearGlyphCacheOf(font);
  // Every creation clears the watcher. RecreateAllFonts restores it afterwards.
  font->deletedFlag = nullptr;
  return 0;
}

HANDLE_VALUE MakeFontHandle(const FONT_CREATE_OPTIONS* options, const char* face, int size, int thickness,
                            int fontType, int charSetIndex, int edgeSize, int italic, HANDLE_VALUE wantedHandle,
                            int async) {
  WaitWhileInactive();
  FONT_CREATE_OPTIONS local;
  // Without options, a copy of the global creation options is used.
  if (options == nullptr) {
    CopyFontCreateOptions(&local);
    options = &local;
  }
  HANDLE_VALUE handle = NewHandle(HANDLE_TYPE_FONT, wantedHandle);
  if (handle == -1) return -1;
  // Returns the handle before the font exists. Until the load finishes, GetFontRecord returns null
  // for it.
  if (async) {
    if (QueueFontCreation(options, handle, face, size, thickness, fontType, charSetIndex, edgeSize, italic) == -1) {
      DeleteHandle(handle);
      return -1;
    }
    return handle;
  }
  if (CreateFontToHandle(size, options, handle, face, thickness, fontType, charSetIndex, edgeSize, italic, 0) == -1) {
    DeleteHandle(handle);
    return -1;
  }
  return handle;
}

int SetFontCharSpacing(int pixels, HANDLE_VALUE handle) {
  FONT_RECORD* font = GetFontRecord(handle);
  if (font == nullptr) return -1;
  font->spacing = pixels;
  return 0;
}

int SetFontDeletedFlag(HANDLE_VALUE handle, int* flag) {
  FONT_RECORD* font = GetFontRecord(handle);
  if (font == nullptr) return -1;
  font->deletedFlag = flag;
  // Registering resets the flag to 0. ReleaseFontRecord sets it to 1.
  if (flag != nullptr) *flag = 0;
  return 0;
}

int GetFontHandleState(char* face, int* size, int* thickness, HANDLE_VALUE handle) {
  FONT_RECORD* font = GetFontRecord(handle);
  if (font == nullptr) return -1;
  // Copies at most FONT_FACE_SIZE−1 characters, so the caller's buffer needs FONT_FACE_SIZE bytes.
  if (face != nullptr) CopyStringN(face, font->faceName, FONT_FACE_SIZE - 1);
  if (size != nullptr) *size = font->size;
  if (thickness != nullptr) *thickness = font->thickness;
  return 0;
}

int GetFontHandleSize(HANDLE_VALUE handle) {
  FONT_RECORD* font = GetFontRecord(handle);
  return font != nullptr ? font->size : -1;
}

int IsFontHandleValid(HANDLE_VALUE handle) { return GetFontRecord(handle) != nullptr ? 1 : 0; }

HANDLE_VALUE GetDefaultFontHandle() { return FontDefaults.handle; }

int ChangeDefaultFontSettings(const char* face, int size, int thickness) {
  // Only this setter checks that the font display is up. The size and thickness setters always
  // rebuild.
  if (!IsFontDisplayUp()) return -1;
  CopyStringN(FontDefaults.face, face != nullptr ? face : "", (int)sizeof(FontDefaults.face) - 1);
  // -1 restores the default size 16, as thickness -1 restores 6.
  FontDefaults.size = size == -1 ? 16 : size;
  FontDefaults.thickness = thickness == -1 ? 6 : thickness;
  RefreshDefaultFont();
  return 0;
}

int ChangeDefaultFontSize(int size) {
  FontDefaults.size = size == -1 ? 16 : size;
  RefreshDefaultFont();
  return 0;
}

int ChangeDefaultFontThickness(int thickness) {
  FontDefaults.thickness = thickness == -1 ? 6 : thickness;
  RefreshDefaultFont();
  return 0;
}

int RefreshDefaultFont() {
  FONT_RECORD* font = GetFontRecord(FontDefaults.handle);
  if (font != nullptr) {
    // The record holds the type and character set after the creation rules; the settings
    // are compared as they would come out of the same rules.
    int wantedEdge = (FontDefaults.fontType & FONT_TYPE_EDGE) ? FontDefaults.edgeSize : 1;
    int wantedType = NormalizeFontType(FontDefaults.fontType, wantedEdge, GetFontScreenBits());
    if (strcmp(font->faceName, FontDefaults.face) == 0 && font->fontType == wantedType &&
        font->size == FontDefaults.size && font->thickness == FontDefaults.thickness &&
        font->charSetIndex == FontDefaults.charSetIndex && font->edgeSize == wantedEdge &&
        font->italic == FontDefaults.italic)
      return 0;
  }
  // The rebuild deletes and recreates the font, so the default handle value can change.
  if (FontDefaults.handle != -1) DeleteHandle(FontDefaults.handle);
  MakeDefaultFont(FontDefaults.face, FontDefaults.size, FontDefaults.thickness, FontDefaults.fontType,
                  FontDefaults.charSetIndex, FontDefaults.edgeSize, FontDefaults.italic, FontDefaults.spacing);
  return 0;
}

// With ending set, every font is deleted and no default is made.
int ResetFontHandles(int ending) {
  if (!IsFontDisplayUp()) return -1;
  WriteLogText("フォントの初期化を行います\n");
  IndentLog();
  FONT_SETTINGS kept;
  int hadDefault = 0;
  FONT_RECORD* font = GetFontRecord(FontDefaults.handle);
  if (font != nullptr) {
    // The settings are read from the record, after the creation rules, before every font is
    // deleted.
    ReadFontSettings(font, &kept);
    hadDefault = 1;
  }
  DeleteHandlesOfType(HANDLE_TYPE_FONT, nullptr);
  if (!ending) {
    if (hadDefault)
      MakeDefaultFont(kept.face, kept.size, kept.thickness, kept.fontType, kept.charSetIndex, kept.edgeSize,
                      kept.italic, FontDefaults.spacing);
    else
      MakeDefaultFont("", FontDefaults.size, FontDefaults.thickness, FontDefaults.fontType, FontDefaults.charSetIndex,
                      FontDefaults.edgeSize, FontDefaults.italic, FontDefaults.spacing);
  }
  UnindentLog();
  WriteLogText("フォントの初期化は正常に終了しました\n");
  return 0;
}

// Each font is rebuilt inside its own record: the handle value, the default-font
// registration, a watcher's deleted flag and the spacing all stay, and no handle is spent.
int RecreateAllFonts() {
  // Works only after the font handle type has been set up.
  if (!IsHandleTypeReady(HANDLE_TYPE_FONT)) return -1;
  FONT_CREATE_OPTIONS options;
  CopyFontCreateOptions(&options);
  int cursor = -1;
  while (FONT_RECORD* font = (FONT_RECORD*)NextHandleRecord(HANDLE_TYPE_FONT, &cursor)) {
    // A font still being made on a loader thread gets the new device's state from its own
    // creation.
    if (font->head.pendingLoads != 0) continue;
    FONT_SETTINGS kept;
    ReadFontSettings(font, &kept);
    int* watcher = font->deletedFlag;
    HANDLE_VALUE handle = font->head.handle;
    if (CreateFontToHandle(kept.size, &options, handle, kept.face, kept.thickness, kept.fontType, kept.charSetIndex,
                           kept.edgeSize, kept.italic, 0) == -1) {
      // A font that cannot be rebuilt is deleted, so its handle becomes invalid.
      DeleteHandle(handle);
      continue;
    }
    // Restored because CreateFontToHandle clears the watcher and resets spacing.
    font->deletedFlag = watcher;
    font->spacing = kept.spacing;
  }
  return 0;
}

// Returns the number of distinct faces found. With a null buffer, a scratch list is used and freed
// again, so only the count comes back, capped by a positive maxCount.
int EnumFontFaces(char (*names)[64], int maxCount, const char* face, int charSetIndex) {
  FONT_FACE_LIST list;
  list.names = names;
  // A caller's buffer with maxCount ≤ 0 gives capacity 0: nothing is enumerated and 0 is returned.
  list.capacity = names != nullptr ? (maxCount > 0 ? maxCount : 0) : kScratchNames;
  list.count = 0;
  if (names == nullptr) {
    list.names = (char(*)[FONT_ENUM_NAME_SIZE])AllocTracked((size_t)kScratchNames * FONT_ENUM_NAME_SIZE, "", 0);
    if (list.names == nullptr) return 0;
    if (maxCount > 0 && maxCount < kScratchNames) list.capacity = maxCount;
  }
  if (list.capacity > 0) {
    LOGFONTA pattern;
    memset(&pattern, 0, sizeof(pattern));
    // DEFAULT_CHARSET with an empty face name asks EnumFontFamiliesExA for every character set and
    // every family.
    pattern.lfCharSet = (BYTE)(charSetIndex < 0 ? DEFAULT_CHARSET : GetFontCharSet(charSetIndex));
    if (face != nullptr) CopyStringN(pattern.lfFaceName, face, LF_FACESIZE - 1);
    HDC screen = GetDC(nullptr);
    EnumFontFamiliesExA(screen, &pattern, (FONTENUMPROCA)CollectFontFaceName, (LPARAM)&list, 0);
    ReleaseDC(nullptr, screen);
  }
  if (names == nullptr) FreeTracked(list.names);
  return list.count;
}

// The handle type must be registered before ResetFontHandles makes the default font. If the font
// display is not up, no default is made, yet 0 is still returned.
int InitFontSystem() {
  if (FontSystem.started) return -1;
  if (InitHandleType(HANDLE_TYPE_FONT, sizeof(FONT_RECORD), FONT_MAX_COUNT, InitFontRecord, ReleaseFontRecord,
                     "フォント") == -1)
    return -1;
  FontSystem.started = 1;
  FontDefaults.fontType = 0;
  FontDefaults.size = 16;
  FontDefaults.thickness = 6;
  FontDefaults.charSetIndex = GetCharSetCode();
  FontDefaults.edgeSize = 1;
  FontDefaults.italic = 0;
  FontDefaults.spacing = 0;
  FontDefaults.handle = -1;
  for (int i = 0; i < 256; i++) {
    int bits = 0;
    for (int v = i; v != 0; v >>= 1) bits += v & 1;
    BitCountTable[i] = (unsigned char)bits;
  }
  ResetFontHandles(0);
  return 0;
}

int EndFontSystem() {
  if (!FontSystem.started) return -1;
  // When the display is not up, ResetFontHandles does nothing, so the default handle is also
  // deleted directly below.
  ResetFontHandles(1);
  if (FontDefaults.handle != -1) DeleteHandle(FontDefaults.handle);
  EndHandleType(HANDLE_TYPE_FONT);
  FontDefaults.handle = -1;
  FontSystem.started = 0;
  return 0;
}
