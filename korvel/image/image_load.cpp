#include "image/image_load.h"

#include <cstring>

#include "core/log.h"
#include "core/memory.h"
#include "core/strings.h"
#include "image/bgra.h"
#include "image/bmp.h"
#include "image/dds.h"
#include "image/decoder_message.h"
#include "image/dxt.h"
#include "image/image_stream.h"
#include "image/jpeg.h"
#include "image/png.h"
#include "image/raster_ops.h"
#include "image/tga.h"

namespace {
// The built-in loaders in the order they are tried, each with the bytes its files begin with
// (TGA files have none).
struct BUILT_IN_LOADER {
  IMAGE_LOADER load;
  const char* signature;
  int signatureLength;
};
const BUILT_IN_LOADER kBuiltInLoaders[] = {{LoadBmpImage, "BM", 2},
                                           {LoadJpegImage, "\xFF\xD8", 2},
                                           {LoadPngImage, "\x89PNG\r\n\x1A\n", 8},
                                           {LoadBgraImage, "BGRA", 4},
                                           {LoadTgaImage, nullptr, 0},
                                           {LoadDdsImage, "DDS ", 4},
                                           {nullptr, nullptr, 0}};

struct IMAGE_MODULE_STATE {
  int started;
  IMAGE_LOADER userLoaders[IMAGE_USER_LOADER_SLOTS];  // none are added in this library
  int userLoaderCount;
};
IMAGE_MODULE_STATE imageModule;

bool StartsWith(STREAM_SOURCE* stream, const char* signature, int length) {
  if (signature == nullptr) return false;
  char head[8];
  stream->ops.seek(stream->handle, 0, 0);
  return ReadStreamExact(stream, head, length) == 0 && memcmp(head, signature, (size_t)length) == 0;
}

// Runs one loader from the start of the data: 0 when it took the image, else its refusal. A
// loader claims the data by its signature; one without a signature (TGA's, a user's) claims it
// by refusing it as damaged or for lack of memory itself. Only a claimed image is refused as
// damaged, or for lack of memory when the loader says so or an allocation of this thread
// failed during its run: data no loader claims stays unrecognised (a movie, say), whatever an
// allocation of a loader only looking at it did. The decoder's reason for refusing a claimed
// image goes to *reason (left empty otherwise).
int TryLoader(IMAGE_LOADER loader, const char* signature, int signatureLength, STREAM_SOURCE* stream,
              RASTER_IMAGE* out, DECODER_MESSAGE* reason) {
  stream->ops.seek(stream->handle, 0, 0);
  memset(out, 0, sizeof *out);
  memset(reason, 0, sizeof *reason);
  int failures = GetThreadAllocFailureCount();
  DECODER_MESSAGE* outer = CollectDecoderMessages(reason);
  int result = loader(stream, out);
  CollectDecoderMessages(outer);
  if (result == 0) return 0;
  bool ownRefusal = result == IMAGE_DAMAGED || result == IMAGE_NO_MEMORY;
  bool claimed = signature != nullptr ? StartsWith(stream, signature, signatureLength) : ownRefusal;
  if (!claimed) {
    memset(reason, 0, sizeof *reason);
    return IMAGE_NOT_RECOGNISED;
  }
  if (result == IMAGE_NO_MEMORY || GetThreadAllocFailureCount() != failures) return IMAGE_NO_MEMORY;
  return IMAGE_DAMAGED;
}

// Hands the decoded image out as a DIB; the image's pixels are freed or passed on.
int HandOutDib(RASTER_IMAGE* image, BITMAPINFO** dibOut, void** bitsOut) {
  if (DecompressDxtImage(image) < 0) {
    DisposeImage(image);
    return IMAGE_NO_MEMORY;
  }
  BITMAPINFO* info = (BITMAPINFO*)AllocTrackedZeroed(DIB_INFO_BLOCK_SIZE, "", 0);
  if (info == nullptr) {
    DisposeImage(image);
    return IMAGE_NO_MEMORY;
  }
  void* bits = nullptr;
  int result = ConvertImageToDib(image, info, &bits, 0, 0);
  if (result < 0) {
    DisposeImage(image);
    FreeTracked(info);
    return -1;
  }
  if (result == 1) DisposeImage(image);  // the DIB has bits of its own
  *dibOut = info;
  *bitsOut = bits;
  return 0;
}
}  // namespace

int StartImageModule() {
  if (imageModule.started != 0) return -1;
  imageModule.started = 1;
  return 0;
}

int EndImageModule() {
  if (imageModule.started == 0) return -1;
  imageModule.started = 0;
  return 0;
}

void CopyUserImageLoaders(IMAGE_LOAD_PARAMS* params) {
  memcpy(params->userLoaders, imageModule.userLoaders, sizeof params->userLoaders);
  params->userLoaderCount = imageModule.userLoaderCount;
}

void FillImageLoadParams(IMAGE_LOAD_PARAMS* params) {
  CopyUserImageLoaders(params);
  params->files = *GetFileAccessTable();
  params->fileStreamOps = *GetFileStreamOps();
  params->memoryStreamOps = *GetMemoryStreamOps();
}

int RunImageLoaders(const IMAGE_LOAD_PARAMS* params, STREAM_SOURCE* stream, RASTER_IMAGE* out) {
  memset(out, 0, sizeof *out);
  int userCount = params->userLoaderCount < 0 ? 0 : (int)params->userLoaderCount;
  if (userCount > IMAGE_USER_LOADER_SLOTS) userCount = IMAGE_USER_LOADER_SLOTS;
  // Every loader is tried; the refusals' codes only grow more telling (-1, -2, -3).
  int refusal = IMAGE_NOT_RECOGNISED;
  DECODER_MESSAGE reason, first;
  memset(&first, 0, sizeof first);
  for (int i = 0; i < userCount; i++) {
    if (params->userLoaders[i] == nullptr) continue;
    int r = TryLoader(params->userLoaders[i], nullptr, 0, stream, out, &reason);
    if (r == 0) return 0;
    if (r < refusal) refusal = r;
    if (first.text[0] == 0) first = reason;
  }
  for (int i = 0; kBuiltInLoaders[i].load != nullptr; i++) {
    const BUILT_IN_LOADER& l = kBuiltInLoaders[i];
    int r = TryLoader(l.load, l.signature, l.signatureLength, stream, out, &reason);
    if (r == 0) return 0;
    if (r < refusal) refusal = r;
    if (first.text[0] == 0) first = reason;
  }
  // A decoder's own words on why it refused an image its loader claims.
  if (first.text[0] != 0) AddLogLineFormat("画像のデコードに失敗しました：%s", first.text);
  memset(out, 0, sizeof *out);
  return refusal;
}

int LoadImageFromSource(const IMAGE_LOAD_PARAMS* params, const char* fileName, const void* memory, int memorySize,
                        int fromMemory, int dib, int reverse, RASTER_IMAGE* out, BITMAPINFO** dibOut, void** bitsOut) {
  STREAM_SOURCE stream;
  uint32_t file = 0;
  if (dib == 0) memset(out, 0, sizeof *out);
  if (fromMemory != 0) {
    if (memory == nullptr || memorySize < 0) return -1;
    MEMORY_STREAM* m = OpenMemoryStream(memory, (uint32_t)memorySize);
    if (m == nullptr) return IMAGE_NO_MEMORY;
    stream.ops = params->memoryStreamOps;
    stream.handle = (uintptr_t)m;
  } else {
    if (fileName == nullptr) return -1;
    file = params->files.open(fileName, 0, 1, 0);
    if (file == 0 || file == 0xFFFFFFFFu) return -1;
    stream.ops = params->fileStreamOps;
    stream.handle = file;
  }
  RASTER_IMAGE image;
  int loaded = RunImageLoaders(params, &stream, &image);
  if (fromMemory != 0) stream.ops.close(stream.handle);
  int result = loaded;
  if (loaded == 0 && reverse == 1) {
    // A mirrored DXT image is decoded first: the blocks themselves cannot be mirrored.
    if (DecompressDxtImage(&image) < 0) {
      DisposeImage(&image);
      result = IMAGE_NO_MEMORY;
    } else {
      MirrorImageHorizontally(&image);
    }
  }
  if (result == 0 && dib == 0) *out = image;
  else if (result == 0) result = HandOutDib(&image, dibOut, bitsOut);
  if (fromMemory == 0) params->files.close(file);
  return result;
}

int LoadImageOrDib(const char* fileName, const void* memory, int memorySize, int fromMemory, int dib, int reverse,
                   RASTER_IMAGE* out, BITMAPINFO** dibOut, void** bitsOut) {
  IMAGE_LOAD_PARAMS params;
  FillImageLoadParams(&params);
  return LoadImageFromSource(&params, fileName, memory, memorySize, fromMemory, dib, reverse, out, dibOut, bitsOut);
}

int LoadImageSimple(const char* fileName, const void* memory, int memorySize, int fromMemory, RASTER_IMAGE* out,
                    int reverse) {
  return LoadImageOrDib(fileName, memory, memorySize, fromMemory, 0, reverse, out, nullptr, nullptr);
}

int LoadImageAndAlphaWithParams(const IMAGE_LOAD_PARAMS* params, const char* fileName, const void* memory,
                                int memorySize, int fromMemory, const void* alphaMemory, int alphaMemorySize,
                                int alphaMode, RASTER_IMAGE* out, RASTER_IMAGE* alphaOut, int reverse) {
  int main = LoadImageFromSource(params, fileName, memory, memorySize, fromMemory, 0, reverse, out, nullptr, nullptr);
  if (main < 0) return main;
  int alpha = -1;
  if (alphaMode == 0 && fileName != nullptr) {
    char alphaName[FILE_PATH_CHARS];
    if (MakeAlphaFileName(alphaName, sizeof alphaName, fileName) == 0) {
      alpha = LoadImageFromSource(params, alphaName, nullptr, 0, 0, 0, reverse, alphaOut, nullptr, nullptr);
    }
  } else if (alphaMode == 1) {
    alpha = LoadImageFromSource(params, nullptr, alphaMemory, alphaMemorySize, 1, 0, reverse, alphaOut, nullptr,
                                nullptr);
  }
  return alpha == 0 ? 0 : 1;
}

int LoadImageAndAlpha(const char* fileName, const void* memory, int memorySize, int fromMemory,
                      const void* alphaMemory, int alphaMemorySize, int alphaMode, RASTER_IMAGE* out,
                      RASTER_IMAGE* alphaOut, int reverse) {
  IMAGE_LOAD_PARAMS params;
  FillImageLoadParams(&params);
  return LoadImageAndAlphaWithParams(&params, fileName, memory, memorySize, fromMemory, alphaMemory, alphaMemorySize,
                                     alphaMode, out, alphaOut, reverse);
}

int MakeAlphaFileName(char* out, int outSize, const char* fileName) {
  if (outSize <= 0) return -1;
  out[0] = 0;
  int length = (int)strlen(fileName);
  // The last '.' of the whole name, found by a plain byte scan.
  int dot = -1;
  for (int i = 0; i < length; i++) {
    if (fileName[i] == '.') dot = i;
  }
  int cut = dot < 0 ? length : dot;
  if (length + 3 > outSize) return -1;
  // The copy up to the cut steps over double-byte characters so that none is split.
  int code = GetCharSetCode();
  int at = 0;
  while (at < cut) {
    int step = IsDoubleByteLead((unsigned char)fileName[at], code) && at + 1 < length ? 2 : 1;
    memcpy(out + at, fileName + at, step);
    at += step;
  }
  memcpy(out + at, "_a", 2);
  memcpy(out + at + 2, fileName + at, (size_t)(length - at) + 1);
  return 0;
}
