/*
 * Keeps every tracked block on one doubly linked list, newest first, ended by a static sentinel
 * and guarded by a single lock. Each block's descriptor is copied before and after the caller's
 * bytes, so damage shows as a mismatch. AllocTracked, ReallocTracked and FreeTracked change the
 * list, then rewrite the guard copies of the block and of each neighbour whose links changed,
 * since those links are part of what the copies must match. CheckAllocBlock compares the copies
 * and stops the process on a difference. The raw memory comes from a replaceable set of heap
 * functions.
 */
#include "memory.h"

#include <windows.h>

#include <cstring>

#include "log.h"
#include "strings.h"
#include "threads.h"

namespace {
struct AllocatorState {
  ALLOC_BLOCK_HEAD* head;  // newest block; null until the first allocation
  // Each FillDescriptor call copies it into the block's id and adds one; being 16 bits, it wraps
  // from 65535 back to 0.
  uint16_t idCounter;
  // Sum of the user sizes of live blocks, without descriptors and guards.
  uint32_t totalSize;
  int blockCount;
  CRITICAL_SECTION lock;
  int lockCreated;
  // Debug settings (no setter): log each operation, log totals after each, check all blocks,
  // and the size selector (an operation on a block of this user size is logged; < 0: all).
  int logEveryOperation;
  int logTotals;
  int checkAll;
  int logSizeSelector;
  // Per thread: the count of its allocations that failed (a thread-local slot).
  DWORD failureSlot;
};
// Zero-initialised as a global: head starts null, and the lock is made on first use by EnsureLock.
AllocatorState alloc;

// The sentinel: a complete block of user size 0 that ends the list and is never handed out.
alignas(16) unsigned char sentinelStore[ALLOC_OVERHEAD];
// Its next stays null from static zeroing, so list walks stop at it; its guards are rewritten
// whenever the block beside it relinks.
ALLOC_BLOCK_HEAD* const sentinel = (ALLOC_BLOCK_HEAD*)sentinelStore;

unsigned char* Bytes(ALLOC_BLOCK_HEAD* block) { return (unsigned char*)block; }

// The first copy goes right after the descriptor, the second right after the user bytes. Because
// next and previous are part of the descriptor, every change to a block's links must be followed
// by this call on that block, or the next check stops the process. Null is accepted, so callers
// may pass a missing neighbour.
void RefreshGuards(ALLOC_BLOCK_HEAD* block) {
  if (block == nullptr) return;
  memcpy(Bytes(block) + ALLOC_GUARD_SIZE, block, ALLOC_GUARD_SIZE);
  memcpy(Bytes(block) + ALLOC_HEADER_SIZE + block->size, block, ALLOC_GUARD_SIZE);
}

// Makes the lock and the failure slot once; each entry point that takes the lock calls it first.
void EnsureLock() {
  if (alloc.lockCreated) return;
  InitLock(&alloc.lock);
  alloc.failureSlot = TlsAlloc();
  alloc.lockCreated = 1;
}

// When TlsAlloc had no slot to give, failures go uncounted and GetThreadAllocFailureCount reports
// 0.
void NoteFailure() {
  if (alloc.failureSlot == TLS_OUT_OF_INDEXES) return;
  TlsSetValue(alloc.failureSlot, (LPVOID)((uintptr_t)TlsGetValue(alloc.failureSlot) + 1));
}

// The 0xA5 fill marks bytes past the copied name. Only the last 15 characters and the terminator
// are kept: a 20-character name keeps characters 5 to 19. The line is cut to 16 bits, and each
// call takes a new id, so a reallocation gets one too.
void FillDescriptor(ALLOC_BLOCK_HEAD* block, const char* name, int line) {
  memset(block->name, 0xA5, sizeof(block->name));
  if (name == nullptr) {
    block->name[0] = 0;
  } else {
    size_t len = strlen(name);
    const char* from = len < 15 ? name : name + (len - 15);
    memcpy(block->name, from, strlen(from) + 1);
  }
  block->line = (uint16_t)line;
  block->id = alloc.idCounter++;
}

// An operation is logged when the selector is negative, equals the block's user size, or every
// operation is to be logged.
bool ShouldLog(uint32_t size) {
  return alloc.logSizeSelector < 0 || (uint32_t)alloc.logSizeSelector == size || alloc.logEveryOperation == 1;
}

void LogOperation(const char* text, const ALLOC_BLOCK_HEAD* block) {
  if (!ShouldLog(block->size)) return;
  WriteLogText(text);
  LogAllocBlock(block, 1);
}

void AfterChange() {
  if (alloc.logTotals == 1) LogAllocTotals();
  if (alloc.checkAll == 1) CheckAllAllocBlocks();
}

// Prints 32 bytes in two groups of 16; a guard is 40 bytes with 64-bit pointers, so there only its
// first 32 appear.
void LogHexLine(const char* label, const unsigned char* b) {
  AddLogLineFormat(
      "%s%02x %02x %02x %02x  %02x %02x %02x %02x  %02x %02x %02x %02x  %02x %02x %02x %02x    "
      "%02x %02x %02x %02x  %02x %02x %02x %02x  %02x %02x %02x %02x  %02x %02x %02x %02x",
      label, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15],
      b[16], b[17], b[18], b[19], b[20], b[21], b[22], b[23], b[24], b[25], b[26], b[27], b[28], b[29], b[30], b[31]);
}
}  // namespace

namespace {
void* ProcessHeapAlloc(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }
void* ProcessHeapReallocZeroed(void* block, size_t size) {
  return HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, block, size);
}
void ProcessHeapFree(void* block) { HeapFree(GetProcessHeap(), 0, block); }
const ALLOC_HEAP_FUNCTIONS kProcessHeap = {ProcessHeapAlloc, ProcessHeapReallocZeroed, ProcessHeapFree};
// Every raw allocation, reallocation and free of the allocator goes through this copy;
// SetAllocHeapFunctions replaces it, and null puts the process heap back.
ALLOC_HEAP_FUNCTIONS heapFunctions = kProcessHeap;
}  // namespace

void SetAllocHeapFunctions(const ALLOC_HEAP_FUNCTIONS* functions) {
  heapFunctions = functions != nullptr ? *functions : kProcessHeap;
}
void* HeapAllocBytes(size_t size) { return heapFunctions.alloc(size); }
void* HeapReallocZeroed(void* block, size_t size) { return heapFunctions.reallocZeroed(block, size); }
void HeapFreeBlock(void* block) { heapFunctions.free(block); }

// Pushes the new block at the head: the old head, or the sentinel on the first call, gets it as
// previous, and both get their guards rewritten. On heap failure the failure is counted and all
// live blocks are dumped and checked before null is returned.
void* AllocTracked(size_t size, const char* name, int line) {
  EnsureLock();
  // A size that would wrap with the descriptor and guards (or not fit the 32-bit size
  // field) is refused.
  if (size > (size_t)UINT32_MAX - ALLOC_OVERHEAD || size > (size_t)-1 - ALLOC_OVERHEAD) {
    NoteFailure();
    return nullptr;
  }
  EnterLock(&alloc.lock);
  ALLOC_BLOCK_HEAD* block = (ALLOC_BLOCK_HEAD*)HeapAllocBytes(size + ALLOC_OVERHEAD);
  if (block == nullptr) {
    NoteFailure();
    DumpAllocatedBlocks();
    // CheckAllAllocBlocks takes the lock again while it is held here, which relies on the lock
    // being re-entrant for its own thread.
    CheckAllAllocBlocks();
    LeaveLock(&alloc.lock);
    return nullptr;
  }
  FillDescriptor(block, name, line);
  block->size = (uint32_t)size;
  if (alloc.head == nullptr) {
    RefreshGuards(sentinel);
    alloc.head = sentinel;
  }
  alloc.head->previous = block;
  block->next = alloc.head;
  alloc.head = block;
  block->previous = nullptr;
  RefreshGuards(block);
  RefreshGuards(block->next);
  alloc.totalSize += (uint32_t)size;
  alloc.blockCount += 1;
  LogOperation("mem alloc  ", block);
  AfterChange();
  LeaveLock(&alloc.lock);
  // The caller gets the bytes after the descriptor and its first guard copy.
  return Bytes(block) + ALLOC_HEADER_SIZE;
}

void* AllocTrackedZeroed(size_t size, const char* name, int line) {
  void* p = AllocTracked(size, name, line);
  if (p != nullptr) memset(p, 0, size);
  return p;
}

// A null pointer behaves as AllocTracked. With the size unchanged the block stays in place, but
// its descriptor still gets the new name, line and id.
void* ReallocTracked(void* pointer, size_t size, const char* name, int line) {
  EnsureLock();
  if (pointer == nullptr) return AllocTracked(size, name, line);
  if (size > (size_t)UINT32_MAX - ALLOC_OVERHEAD || size > (size_t)-1 - ALLOC_OVERHEAD) {
    NoteFailure();
    return nullptr;
  }
  EnterLock(&alloc.lock);
  ALLOC_BLOCK_HEAD* old = (ALLOC_BLOCK_HEAD*)((unsigned char*)pointer - ALLOC_HEADER_SIZE);
  ALLOC_BLOCK_HEAD* block = old;
  if (size != old->size) {
    // The block may move: its copied links still point at the neighbours, and below these are
    // pointed back at the new address, as is the head. On failure the list links are left as they
    // were and null is returned.
    block = (ALLOC_BLOCK_HEAD*)HeapReallocZeroed(old, size + ALLOC_OVERHEAD);
    if (block == nullptr) {
      NoteFailure();
      DumpAllocatedBlocks();
      LeaveLock(&alloc.lock);
      return nullptr;
    }
  }
  FillDescriptor(block, name, line);
  if (block->next != nullptr) block->next->previous = block;
  if (block->previous != nullptr) block->previous->next = block;
  if (alloc.head == old) alloc.head = block;
  // block->size still holds the old size here, so growing 100 to 160 bytes adds 60 to the total.
  alloc.totalSize -= block->size;
  block->size = (uint32_t)size;
  alloc.totalSize += (uint32_t)size;
  // This descriptor's size, name and id may have changed, and so may the neighbours' links to it,
  // so all three guards are rewritten.
  RefreshGuards(block);
  RefreshGuards(block->next);
  RefreshGuards(block->previous);
  LogOperation("mem realloc  ", block);
  AfterChange();
  LeaveLock(&alloc.lock);
  return Bytes(block) + ALLOC_HEADER_SIZE;
}

void FreeTracked(void* pointer) {
  if (pointer == nullptr) return;
  EnsureLock();
  EnterLock(&alloc.lock);
  ALLOC_BLOCK_HEAD* block = (ALLOC_BLOCK_HEAD*)((unsigned char*)pointer - ALLOC_HEADER_SIZE);
  alloc.totalSize -= block->size;
  alloc.blockCount -= 1;
  // The check comes before any neighbour is changed, so a damaged guard stops the process with the
  // list untouched.
  if (alloc.checkAll == 1)
    CheckAllAllocBlocks();
  else
    CheckAllocBlock(block);
  // Freeing the newest block moves the head to the next one; once the last block goes, that is the
  // sentinel, so head never returns to null.
  if (block->next != nullptr) block->next->previous = block->previous;
  if (block->previous != nullptr) block->previous->next = block->next;
  if (alloc.head == block) alloc.head = block->next;
  RefreshGuards(block->previous);
  RefreshGuards(block->next);
  // Logged after unlinking but before the free, while the descriptor can still be read.
  LogOperation("mem free  ", block);
  HeapFreeBlock(block);
  LeaveLock(&alloc.lock);
}

// Returns 0 when the descriptor matches both copies. Otherwise it logs the first 32 bytes of the
// descriptor and of each copy, then each of them read as a descriptor, and ends the process with
// ALLOC_CORRUPTION_EXIT_CODE, so it never returns in that case.
int CheckAllocBlock(ALLOC_BLOCK_HEAD* block) {
  const unsigned char* base = Bytes(block);
  const unsigned char* first = base + ALLOC_GUARD_SIZE;
  const unsigned char* second = base + ALLOC_HEADER_SIZE + block->size;
  if (memcmp(base, first, ALLOC_GUARD_SIZE) == 0 && memcmp(base, second, ALLOC_GUARD_SIZE) == 0) return 0;
  WriteLogText("以下のメモリ確保情報が破損しました、強制終了します\n");
  LogHexLine("HEAD  BASE:", base);
  LogHexLine("HEAD TEMP1:", first);
  LogHexLine("HEAD TEMP2:", second);
  LogAllocBlock(block, 1);
  // The copies are logged without data, so that no user bytes are read through a size field that
  // may be damaged.
  LogAllocBlock((const ALLOC_BLOCK_HEAD*)first, 0);
  LogAllocBlock((const ALLOC_BLOCK_HEAD*)second, 0);
  TerminateProcess(GetCurrentProcess(), ALLOC_CORRUPTION_EXIT_CODE);
  ExitProcess(ALLOC_CORRUPTION_EXIT_CODE);
}

int CheckAllAllocBlocks() {
  EnsureLock();
  EnterLock(&alloc.lock);
  // Stops at the sentinel, which is not checked, or at null before the first allocation.
  for (ALLOC_BLOCK_HEAD* b = alloc.head; b != nullptr && b != sentinel; b = b->next) CheckAllocBlock(b);
  LeaveLock(&alloc.lock);
  return 0;
}

void LogAllocBlock(const ALLOC_BLOCK_HEAD* block, int withData) {
  char line[256];
  char name[17];
  // Copied and terminated here because a damaged descriptor, or a guard read as one, may hold 16
  // name bytes with no terminator.
  memcpy(name, block->name, 16);
  name[16] = 0;
  const unsigned char* data = (const unsigned char*)block + ALLOC_HEADER_SIZE;
  // The address is printed whole: 8 hex digits in the 32-bit build, 16 with 64-bit pointers.
  FormatString(line, sizeof(line), "\tsize:%10d(%10.3fkb)  file:%-26s  line:%-5d  ID:%-5d  addr:%0*llx",
               (int)block->size, block->size / 1024.0, name, (int)block->line, (int)block->id,
               (int)(2 * sizeof(void*)), (unsigned long long)(uintptr_t)data);
  size_t pos = strlen(line);
  if (withData) {
    // At most 16 data bytes are shown: first as text, where bytes below 0x20 or from 0x80 up print
    // as '.', then in hex.
    uint32_t shown = block->size < 16 ? block->size : 16;
    const char* open = "  data:<";
    memcpy(line + pos, open, strlen(open));
    pos += strlen(open);
    for (uint32_t i = 0; i < shown; i++) line[pos++] = (data[i] < 0x20 || data[i] >= 0x80) ? '.' : (char)data[i];
    memcpy(line + pos, "> [", 3);
    pos += 3;
    for (uint32_t i = 0; i < shown; i++) {
      FormatString(line + pos, sizeof(line) - pos, "%02x ", data[i]);
      pos += 3;
    }
    // "]\n" goes over the last blank (or over the "[" when no byte was shown).
    memcpy(line + pos - 1, "]\n", 3);
  } else {
    memcpy(line + pos, "\n", 2);
  }
  WriteLogText(line);
}

void LogAllocTotals() {
  AddLogLineFormat("\tTotal size:%d(%.3fkb)  Alloc num:%d", (int)alloc.totalSize, alloc.totalSize / 1024.0,
                   alloc.blockCount);
}

// The whole walk and the totals run under the lock, so the list cannot change midway.
void DumpAllocatedBlocks() {
  EnsureLock();
  EnterLock(&alloc.lock);
  WriteLogText("\n");
  WriteLogText("Alloc memory dump\n");
  for (ALLOC_BLOCK_HEAD* b = alloc.head; b != nullptr && b != sentinel; b = b->next) LogAllocBlock(b, 1);
  LogAllocTotals();
  WriteLogText("\n");
  LeaveLock(&alloc.lock);
}

uint32_t GetAllocTotalSize() { return alloc.totalSize; }
// Only the calling thread's count is read; a thread with no failures yet reads 0 from its unset
// slot.
int GetThreadAllocFailureCount() {
  EnsureLock();
  if (alloc.failureSlot == TLS_OUT_OF_INDEXES) return 0;
  return (int)(uintptr_t)TlsGetValue(alloc.failureSlot);
}
int GetAllocBlockCount() { return alloc.blockCount; }
