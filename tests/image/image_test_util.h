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

// The requests the tracked allocator makes of its heap while recording: how many, the largest;
// with a limit, every request for more than it is refused (as a 32-bit process's address space
// refuses a block of hundreds of megabytes).
struct HEAP_RECORD {
  int requests = 0;
  size_t largest = 0;
  size_t limit = 0;  // 0: none
};
inline HEAP_RECORD& HeapRecord() {
  static HEAP_RECORD record;
  return record;
}
inline bool NoteRequest(size_t size) {
  HeapRecord().requests++;
  if (size - ALLOC_OVERHEAD > HeapRecord().largest) HeapRecord().largest = size - ALLOC_OVERHEAD;
  return HeapRecord().limit == 0 || size - ALLOC_OVERHEAD <= HeapRecord().limit;
}
const ALLOC_HEAP_FUNCTIONS kRecordingHeap = {
    [](size_t size) -> void* { return NoteRequest(size) ? HeapAlloc(GetProcessHeap(), 0, size) : nullptr; },
    [](void* block, size_t size) -> void* {
      if (!NoteRequest(size)) return nullptr;
      return block == nullptr ? HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size)
                              : HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, block, size);
    },
    [](void* block) { HeapFree(GetProcessHeap(), 0, block); }};

// While it lives, the tracked allocator records its requests (HeapRecord, cleared at the start)
// and refuses those above the limit (0: none).
struct RecordingHeap {
  explicit RecordingHeap(size_t limit = 0) {
    HeapRecord() = HEAP_RECORD();
    HeapRecord().limit = limit;
    SetAllocHeapFunctions(&kRecordingHeap);
  }
  ~RecordingHeap() { SetAllocHeapFunctions(nullptr); }
};
