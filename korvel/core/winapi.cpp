/*
 * Fills the global WinApi table by loading each listed system DLL and looking up its functions by
 * name, and empties it again. Each DllEntry ties a DLL name to its group in the table: a module
 * handle followed by pointer-sized function slots, which the static_asserts hold to exactly one
 * slot per name, so the slots can be indexed as an array. Groups whose DLL or function fails to
 * load stay null. FreeWinApiTable walks freeOrder, whose values index loadOrder.
 */
#include "winapi.h"

WINAPI_TABLE WinApi;

namespace {
// One DLL of the table: its group (module handle followed by the function pointers, all
// pointer-sized) and the names to load, in order.
struct DllEntry {
  const char* dll;
  HMODULE* group;
  int count;
  const char* const* names;
};

const char* const ws2Names[] = {"WSAGetLastError", "WSAStartup", "WSACleanup", "WSAAsyncSelect", "getaddrinfo",
                                "gethostbyaddr", "gethostbyname", "gethostname", "ntohs", "htons", "connect",
                                "socket", "send", "sendto", "recvfrom", "accept", "closesocket", "shutdown",
                                "listen", "bind", "inet_addr", "recv"};
const char* const immNames[] = {"ImmGetContext", "ImmReleaseContext", "ImmGetOpenStatus", "ImmGetConversionStatus",
                                "ImmNotifyIME", "ImmSetOpenStatus", "ImmGetCandidateListA",
                                "ImmGetCompositionStringA", "ImmSetCompositionStringA"};
const char* const winmmNames[] = {"timeSetEvent", "timeKillEvent", "timeBeginPeriod", "timeEndPeriod", "timeGetTime",
                                  "timeGetDevCaps", "joyGetPosEx", "joyGetDevCapsA", "mciSendCommandA",
                                  "waveOutGetNumDevs"};
const char* const ole32Names[] = {"CoCreateInstance", "CoTaskMemAlloc", "CoTaskMemFree", "CoInitializeEx",
                                  "CoFreeUnusedLibraries", "CoUninitialize"};
const char* const oleaut32Names[] = {"LoadRegTypeLib"};
const char* const comctl32Names[] = {"InitCommonControls"};
const char* const dwmapiNames[] = {"DwmEnableComposition"};
const char* const user32Names[] = {"WINNLSEnableIME"};

// The count comes from the names array, so ws2Names with 22 names gives 22 slots to fill.
#define DLL_ENTRY(name, field, names) {name, &WinApi.field.module, (int)(sizeof(names) / sizeof(names[0])), names}
// Load order.
const DllEntry loadOrder[] = {DLL_ENTRY("ws2_32.dll", ws2, ws2Names), DLL_ENTRY("Imm32.dll", imm, immNames),
                              DLL_ENTRY("winmm.dll", winmm, winmmNames), DLL_ENTRY("ole32.dll", ole32, ole32Names),
                              DLL_ENTRY("OleAut32.dll", oleaut32, oleaut32Names),
                              DLL_ENTRY("comctl32.dll", comctl32, comctl32Names),
                              DLL_ENTRY("dwmapi.dll", dwmapi, dwmapiNames),
                              DLL_ENTRY("User32.dll", user32, user32Names)};
// Release order.
const int freeOrder[] = {6, 7, 0, 1, 2, 4, 3, 5};

// Each group is its module handle followed by exactly its named function pointers.
#define CHECK_GROUP(field, names) \
  static_assert(sizeof(WinApi.field) == sizeof(void*) * (1 + sizeof(names) / sizeof(names[0])), #field " layout")
// For example, ws2 must be 23 pointers in size: the handle plus 22 functions. A slot added to the
// struct without its name fails to compile.
CHECK_GROUP(ws2, ws2Names);
CHECK_GROUP(imm, immNames);
CHECK_GROUP(winmm, winmmNames);
CHECK_GROUP(ole32, ole32Names);
CHECK_GROUP(oleaut32, oleaut32Names);
CHECK_GROUP(comctl32, comctl32Names);
CHECK_GROUP(dwmapi, dwmapiNames);
CHECK_GROUP(user32, user32Names);

// The slots start one past the module handle, an indexing that relies on the layout checked above.
FARPROC* Functions(const DllEntry& entry) { return (FARPROC*)(entry.group + 1); }
}  // namespace

int LoadWinApiTable() {
  for (const DllEntry& entry : loadOrder) {
    // An already loaded group is skipped, so a second call neither loads the DLL again nor takes
    // another reference.
    if (*entry.group != nullptr) continue;
    HMODULE module = LoadLibraryA(entry.dll);
    // A DLL that fails to load leaves its whole group null, and the result is 0 in every case.
    if (module == nullptr) continue;
    *entry.group = module;
    // A name the DLL lacks leaves its slot null, because GetProcAddress returns null for it.
    for (int i = 0; i < entry.count; i++) Functions(entry)[i] = GetProcAddress(module, entry.names[i]);
  }
  return 0;
}

void FreeWinApiTable() {
  for (int index : freeOrder) {
    const DllEntry& entry = loadOrder[index];
    if (*entry.group == nullptr) continue;
    FreeLibrary(*entry.group);
    *entry.group = nullptr;
    // Slots are cleared along with the handle, so users who test the pointer see the function as
    // gone.
    for (int i = 0; i < entry.count; i++) Functions(entry)[i] = nullptr;
  }
}
