// Linked into every test program: the programs of one test run share a Wine server and a
// display, so another program may own a window of the library's default class at any time.
// Every program therefore allows a second instance unless a test asks otherwise.
//
// For the same reason no program can count on keeping the focus: a window of a program beside
// it may become active at any moment and stay so. The library waits for its window to become
// active before it draws or makes a font (the start-up's default font too), so a program whose
// window lost the focus would wait for good. Every program therefore runs while inactive; the
// tests of the inactive wait turn the setting off themselves and drive the activation.
//
// A crash must always fail the program: Wine's automatic debugger sometimes ends a crashed
// 64-bit program with status 0, which the test runner would count as passed. The filter below
// prints the exception and ends the process with its exception code, which is never 0.
#include <windows.h>

#include <cstdio>

#include "korvel.h"

namespace {
LONG WINAPI EndOnUnhandledException(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  // The module holding the address and the offset into it, so that a crash in a system DLL
  // can be told from one of the program's own.
  char name[MAX_PATH] = "?";
  HMODULE module = nullptr;
  if (record->ExceptionAddress != nullptr &&
      GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCSTR>(record->ExceptionAddress), &module))
    GetModuleFileNameA(module, name, sizeof(name));
  fprintf(stderr, "unhandled exception 0x%08lx at %p (%s+0x%lx), thread %lu\n", (unsigned long)record->ExceptionCode,
          record->ExceptionAddress, name,
          (unsigned long)(static_cast<const char*>(record->ExceptionAddress) - reinterpret_cast<const char*>(module)),
          GetCurrentThreadId());
  fflush(stderr);
  TerminateProcess(GetCurrentProcess(), record->ExceptionCode != 0 ? record->ExceptionCode : 1);
  return EXCEPTION_EXECUTE_HANDLER;
}

struct TEST_PROCESS_SETUP {
  TEST_PROCESS_SETUP() {
    SetUnhandledExceptionFilter(EndOnUnhandledException);
    AllowMultipleInstances(1);
    SetRunWhileInactive(1);
  }
} TestProcessSetup;
}  // namespace
