/*
 * Helpers shared by the test programs: whole-file reading and writing, paths under a source root,
 * the library log started in the current folder and read back without its line stamps, and
 * characters not handed out recently. The rest measure the process for leak checks (handles,
 * threads, reserved address space) and wait out the asynchronous loader. ReadLog reads Log.txt
 * from the current folder, the folder StartTestLog gives the log when none was set.
 */
#include "test_support.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>

#include "core/log.h"
#include "core/winapi.h"
#include "file/async_load.h"
#include "korvel_system.h"

std::string ReadWholeFile(const std::string& path) {
  std::string bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) bytes.append(buffer, n);
  fclose(f);
  return bytes;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose flushes what is still buffered, so its failure fails the write too, and it runs even
  // after a short write.
  return fclose(f) == 0 && ok;
}

std::string SourcePath(const std::string& relative) {
  const char* root = getenv("KORVEL_SOURCE_DIR");
  // Without KORVEL_SOURCE_DIR, "data/a.png" becomes "./data/a.png".
  std::string base = root != nullptr ? root : ".";
  return base + "/" + relative;
}

void StartTestLog() {
  LoadWinApiTable();
  char folder[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, folder);
  SetLogFolderIfEmpty(folder);
  StartLog();
}

std::string ReadLog() { return ReadWholeFile("Log.txt"); }

std::string ReadLogWithoutStamps() {
  std::string log = ReadLog(), out;
  bool lineStart = true;
  for (size_t i = 0; i < log.size(); i++) {
    if (lineStart) {
      size_t j = i;
      while (j < log.size() && log[j] >= '0' && log[j] <= '9') j++;
      // A line's leading run of digits is dropped only when a colon follows it: "123:text" keeps
      // "text", while "123 text" stays whole.
      if (j > i && j < log.size() && log[j] == ':') i = j + 1;
      // A stamp that ends the log leaves nothing to copy.
      if (i >= log.size()) break;
    }
    out += log[i];
    lineStart = log[i] == '\n';
  }
  return out;
}

std::string UnseenCharacters(int count) {
  static const char kPool[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789#$%&*+=?@";
  static size_t next = 0;
  std::string text;
  // Because next is static, each call goes on where the last stopped; after all 71 characters have
  // been handed out the sequence starts over.
  for (int i = 0; i < count; i++, next = (next + 1) % (sizeof kPool - 1)) text += kPool[next];
  return text;
}

namespace {
typedef LONG(NTAPI* QUERY_OBJECT)(HANDLE, int, PVOID, ULONG, PULONG);

// The object type's name of a handle (NtQueryObject's type information: a counted UTF-16
// name first), narrowed; empty when it cannot be read.
std::string HandleTypeName(HANDLE handle) {
  static QUERY_OBJECT query = (QUERY_OBJECT)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryObject");
  struct COUNTED_NAME {
    USHORT length, capacity;
    const WCHAR* text;
  };
  alignas(8) BYTE info[1024];
  ULONG size = 0;
  // Any nonzero status, a buffer too small included, gives an empty name.
  if (query == nullptr || query(handle, 2, info, sizeof info, &size) != 0) return "";
  const COUNTED_NAME* name = (const COUNTED_NAME*)info;
  std::string narrow;
  // The length counts bytes, hence the halving; each UTF-16 unit is cut to one byte.
  for (USHORT i = 0; i < name->length / 2; i++) narrow += (char)name->text[i];
  return narrow;
}

bool Listed(const char* list, const std::string& name) {
  if (list == nullptr || name.empty()) return false;
  // Commas on both sides match only whole entries: "File,Event" matches "Event" but not "Even".
  std::string padded = std::string(",") + list + ",";
  return padded.find("," + name + ",") != std::string::npos;
}
}  // namespace

unsigned CountProcessHandles(const char* skip) {
  DWORD count = 0;
  // The system's count serves only when nothing is skipped; a failed or zero count falls back to
  // the scan.
  if (skip == nullptr && GetProcessHandleCount(GetCurrentProcess(), &count) && count != 0) return count;
  count = 0;
  // Values are handed out lowest first: past a long run of free ones there are no more.
  int freeRun = 0;
  // Handle values are multiples of 4 from 4; the scan ends at 0x40000 or after 2048 free values in
  // a row.
  for (uintptr_t value = 4; value < 0x40000 && freeRun < 2048; value += 4) {
    DWORD flags;
    if (!GetHandleInformation((HANDLE)value, &flags)) {
      freeRun++;
      continue;
    }
    freeRun = 0;
    if (!Listed(skip, HandleTypeName((HANDLE)value))) count++;
  }
  return count;
}

double AddressSpaceInUseMb() {
  double total = 0;
  MEMORY_BASIC_INFORMATION info;
  for (uintptr_t at = 0; VirtualQuery((void*)at, &info, sizeof(info)) == sizeof(info);) {
    if (info.State != MEM_FREE) total += (double)info.RegionSize / (1024 * 1024);
    uintptr_t next = (uintptr_t)info.BaseAddress + info.RegionSize;
    // An address that wraps past the top ends the walk.
    if (next <= at) break;
    at = next;
  }
  return total;
}

int CountProcessThreads() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) count++;
  CloseHandle(snapshot);
  return count;
}

bool WaitForLoaderTasks() {
  // Pumps the window messages on each 1 ms turn; returns false when tasks remain after 60 s.
  for (DWORD start = GetTickCount(); GetAsyncLoadTaskCount() > 0; Sleep(1)) {
    if (GetTickCount() - start > 60000) return false;
    PumpWindowMessages();
  }
  return true;
}
