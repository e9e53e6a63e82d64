// What the library's byte walks call outside themselves, for the sanitized host program: the
// tracked allocator as plain malloc and free with a count of live blocks (each block exactly
// its size, so the address sanitizer sees a byte read past it), the log and the readers'
// refusal note formatted into buffers that nobody reads.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/memory.h"
#include "sound/sound_convert.h"

namespace {
int liveBlocks = 0;
char logLine[1024];
}  // namespace

void* AllocTracked(size_t size, const char*, int) {
  void* block = malloc(size);
  if (block != nullptr) liveBlocks++;
  return block;
}

void* AllocTrackedZeroed(size_t size, const char*, int) {
  void* block = calloc(1, size);
  if (block != nullptr) liveBlocks++;
  return block;
}

void FreeTracked(void* pointer) {
  if (pointer == nullptr) return;
  liveBlocks--;
  free(pointer);
}

int GetAllocBlockCount() { return liveBlocks; }

int AddLogLineFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(logLine, sizeof(logLine), format, args);
  va_end(args);
  return 0;
}

void NoteSoundRefusal(SOUND_CONVERT_STATE* state, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(state->refusal, sizeof(state->refusal), format, args);
  va_end(args);
}
