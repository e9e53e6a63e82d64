// Image loading: the loader table (user loaders first, then BMP, JPEG, PNG, BGRA, TGA and DDS),
// loads from files or memory into raster images or DIBs, the companion alpha image, and the
// image module's started flag.
#pragma once
#include <windows.h>

#include <cstdint>

#include "file/file_access.h"
#include "image/image_refusal.h"
#include "image/raster_image.h"
#include "korvel.h"

// IMAGE_LOADER and IMAGE_LOAD_PARAMS are public (korvel_image.h).

int StartImageModule();
int EndImageModule();
void CopyUserImageLoaders(IMAGE_LOAD_PARAMS* params);
void FillImageLoadParams(IMAGE_LOAD_PARAMS* params);
// 0 when a loader took the image, else the strongest refusal: IMAGE_NO_MEMORY over
// IMAGE_DAMAGED over IMAGE_NOT_RECOGNISED (data no loader claims, however a loader's
// allocations went). A decoder library's reason for refusing an image its loader claims is
// logged; no decoder writes to standard error. The routines below return the same refusals.
int RunImageLoaders(const IMAGE_LOAD_PARAMS* params, STREAM_SOURCE* stream, RASTER_IMAGE* out);
int LoadImageFromSource(const IMAGE_LOAD_PARAMS* params, const char* fileName, const void* memory, int memorySize,
                        int fromMemory, int dib, int reverse, RASTER_IMAGE* out, BITMAPINFO** dibOut, void** bitsOut);
int LoadImageOrDib(const char* fileName, const void* memory, int memorySize, int fromMemory, int dib, int reverse,
                   RASTER_IMAGE* out, BITMAPINFO** dibOut, void** bitsOut);
int LoadImageSimple(const char* fileName, const void* memory, int memorySize, int fromMemory, RASTER_IMAGE* out,
                    int reverse);
// A refusal of the main image (< 0); 0: both loaded; 1: the main image loaded and no alpha
// image did.
int LoadImageAndAlphaWithParams(const IMAGE_LOAD_PARAMS* params, const char* fileName, const void* memory,
                                int memorySize, int fromMemory, const void* alphaMemory, int alphaMemorySize,
                                int alphaMode, RASTER_IMAGE* out, RASTER_IMAGE* alphaOut, int reverse);
int LoadImageAndAlpha(const char* fileName, const void* memory, int memorySize, int fromMemory,
                      const void* alphaMemory, int alphaMemorySize, int alphaMode, RASTER_IMAGE* out,
                      RASTER_IMAGE* alphaOut, int reverse);
// The alpha image's name: "_a" before the last '.'. out holds outSize bytes; a name that would
// not fit gives -1 and an empty out.
int MakeAlphaFileName(char* out, int outSize, const char* fileName);
