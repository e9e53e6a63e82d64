// Loading test files from memory and reading their pixels, for the image loader tests.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "core/memory.h"
#include "image/image_load.h"
#include "test_support.h"

inline int LoadFromBytes(const std::string& bytes, RASTER_IMAGE* out, int reverse = 0) {
  return LoadImageSimple(nullptr, bytes.data(), (int)bytes.size(), 1, out, reverse);
}

// The bytes of pixel (x, y).
inline std::string PixelAt(const RASTER_IMAGE& img, int x, int y) {
  const char* p = (const char*)img.pixels + (size_t)y * img.pitch + (size_t)x * img.format.bytesPerPixel;
  return std::string(p, img.format.bytesPerPixel);
}

inline std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += (char)v;
  return s;
}

inline std::string Fixture(const char* name) { return ReadWholeFile(SourcePath(std::string("tests/image/fixtures/") + name)); }

// Releases the image and checks that the tracked allocator holds no block more than before.
struct ImageGuard {
  RASTER_IMAGE image, alpha;
  int blocks;
  ImageGuard() : blocks(GetAllocBlockCount()) {
    memset(&image, 0, sizeof image);
    memset(&alpha, 0, sizeof alpha);
  }
  ~ImageGuard() {
    DisposeImage(&image);
    DisposeImage(&alpha);
    EXPECT_EQ(GetAllocBlockCount(), blocks) << "a block was left allocated";
  }
};

// While it lives, the tracked allocator's heap refuses blocks of one user size (a decoder's
// pixel block, say); every other block comes from the process heap as ever.
class RefuseBlocksOfSize {
 public:
  explicit RefuseBlocksOfSize(size_t userSize) {
    Refused() = userSize + ALLOC_OVERHEAD;
    static const ALLOC_HEAP_FUNCTIONS refusing = {Alloc, Realloc, Free};
    SetAllocHeapFunctions(&refusing);
  }
  ~RefuseBlocksOfSize() { SetAllocHeapFunctions(nullptr); }

 private:
  static size_t& Refused() {
    static size_t size = 0;
    return size;
  }
  static void* Alloc(size_t size) { return size == Refused() ? nullptr : HeapAlloc(GetProcessHeap(), 0, size); }
  static void* Realloc(void* block, size_t size) {
    return size == Refused() ? nullptr : HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, block, size);
  }
  static void Free(void* block) { HeapFree(GetProcessHeap(), 0, block); }
};
