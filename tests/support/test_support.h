// Helpers shared by the test programs.
#pragma once
#include <string>

// The bytes of a file, or an empty string when it cannot be read.
std::string ReadWholeFile(const std::string& path);
bool WriteWholeFile(const std::string& path, const std::string& bytes);
// A path inside the source tree (fixtures), from the KORVEL_SOURCE_DIR the test runner sets.
std::string SourcePath(const std::string& relative);
// Starts the log in the current folder without starting the library (the run-time DLL
// table is loaded, since the log's time stamps need winmm).
void StartTestLog();
// The log of the current folder ("Log.txt").
std::string ReadLog();
// The log with the "%d:" stamps removed from each line start, for exact comparisons.
std::string ReadLogWithoutStamps();
// Characters that no glyph cache of this program has seen yet, count at a time (the pool
// wraps around after 71), for text that must go through the glyph upload.
std::string UnseenCharacters(int count);
// The handles open in this process, leaving out those of the object types named in `skip`
// (comma-separated, as NtQueryObject names them: "Key,Event"). Wine's GetProcessHandleCount
// reports none, so the handle values are tried one by one (up to a long run of free ones).
unsigned CountProcessHandles(const char* skip = nullptr);
// The threads of this process.
int CountProcessThreads();
// The address space in use (committed or reserved), in megabytes.
double AddressSpaceInUseMb();
// Waits (at most a minute, pumping the main thread's messages and requests) until the loader
// threads hold no task: a handle counts as loaded before its worker frees the task, so a block
// count taken right after a load may see that free land. -> whether the queue emptied.
bool WaitForLoaderTasks();
