// The address space a program keeps for each start and end of the library: starts the library
// in a window, pumps once and ends it, over and over, and prints after each end the address
// space in use (every region not free, committed or reserved, found by walking VirtualQuery),
// split into module images, mapped files and private memory, the threads of the process and
// the regions that are new since the previous end (grouped by kind and size).
//   (no argument) 12 cycles; a number: that many cycles.
//   plain [cycles]: the same system objects made and released without the library: a window,
//     a Direct3D 9 device (d3d9.dll loaded and freed each time), a DirectSound object and a
//     DirectInput object with its keyboard and mouse devices, COM started and ended.
// Run by hand, in a folder of its own:
//   cd build && mkdir -p benchrun && cd benchrun && ../wine-run ../bench_library_cycles.exe [plain] [cycles]
#include <windows.h>
#include <tlhelp32.h>
#define DIRECTINPUT_VERSION 0x0800
#include <initguid.h>  // the GUIDs of the plain cycle's objects, defined here
#include <mmsystem.h>
#include <mmreg.h>
#include <d3d9.h>
#include <dinput.h>
#include <dsound.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "korvel.h"

namespace {
struct REGION {
  size_t size;
  DWORD type;
};
typedef std::map<uintptr_t, REGION> REGION_MAP;  // by base address

// Every region in use; with the totals per kind in megabytes.
REGION_MAP WalkAddressSpace(double* total, double* image, double* mapped, double* priv) {
  REGION_MAP regions;
  *total = *image = *mapped = *priv = 0;
  MEMORY_BASIC_INFORMATION info;
  for (uintptr_t at = 0; VirtualQuery((void*)at, &info, sizeof(info)) == sizeof(info);) {
    if (info.State != MEM_FREE) {
      double mb = (double)info.RegionSize / (1024 * 1024);
      *total += mb;
      (info.Type == MEM_IMAGE ? *image : info.Type == MEM_MAPPED ? *mapped : *priv) += mb;
      regions[(uintptr_t)info.BaseAddress] = {info.RegionSize, info.Type};
    }
    uintptr_t next = (uintptr_t)info.BaseAddress + info.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return regions;
}

int ThreadCount() {
  int count = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) count++;
  CloseHandle(snapshot);
  return count;
}

// The module each thread of the process (but the calling one) started in, by its start address.
void PrintThreadModules() {
  typedef LONG(WINAPI * QUERY_THREAD)(HANDLE, int, void*, ULONG, ULONG*);
  QUERY_THREAD query = (QUERY_THREAD)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread");
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != GetCurrentProcessId() || entry.th32ThreadID == GetCurrentThreadId()) continue;
    HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
    void* start = nullptr;
    if (thread != nullptr && query != nullptr) query(thread, 9, &start, sizeof(start), nullptr);  // its start address
    HMODULE module = nullptr;
    char name[MAX_PATH] = "?";
    if (start != nullptr &&
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           (const char*)start, &module))
      GetModuleFileNameA(module, name, MAX_PATH);
    printf("  thread %lu started in %s\n", (unsigned long)entry.th32ThreadID, name);
    if (thread != nullptr) CloseHandle(thread);
  }
  CloseHandle(snapshot);
}

// The regions of now that were not in before, counted by kind and size.
void PrintNewRegions(const REGION_MAP& before, const REGION_MAP& now) {
  std::map<std::pair<DWORD, size_t>, int> grown;
  for (const auto& r : now) {
    auto old = before.find(r.first);
    if (old == before.end() || old->second.size != r.second.size || old->second.type != r.second.type)
      grown[{r.second.type, r.second.size}]++;
  }
  for (const auto& g : grown) {
    const char* kind = g.first.first == MEM_IMAGE ? "image" : g.first.first == MEM_MAPPED ? "mapped" : "private";
    printf("    new: %3d x %-7s %8zu KB\n", g.second, kind, g.first.second / 1024);
  }
}

LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  return DefWindowProcA(window, message, w, l);
}

// One cycle of the system objects the library makes, without the library; says which it made.
std::string PlainCycle() {
  CoInitializeEx(nullptr, 0);
  WNDCLASSA wc = {};
  wc.lpfnWndProc = PlainWindowProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "PlainCycle";
  RegisterClassA(&wc);
  HWND window = CreateWindowA("PlainCycle", "plain", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                              wc.hInstance, nullptr);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  HMODULE d3d9 = LoadLibraryA("d3d9.dll");
  typedef IDirect3D9*(WINAPI * CREATE9)(UINT);
  CREATE9 create = d3d9 != nullptr ? (CREATE9)(void*)GetProcAddress(d3d9, "Direct3DCreate9") : nullptr;
  IDirect3D9* d3d = create != nullptr ? create(D3D_SDK_VERSION) : nullptr;
  IDirect3DDevice9* device = nullptr;
  if (d3d != nullptr) {
    D3DPRESENT_PARAMETERS pp = {};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferFormat = D3DFMT_UNKNOWN;
    pp.hDeviceWindow = window;
    d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device);
  }
  if (device != nullptr) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0);
    device->Present(nullptr, nullptr, nullptr, nullptr);
  }
  IDirectSound8* sound = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_DirectSound8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectSound8, (void**)&sound)))
    sound->Initialize(nullptr), sound->SetCooperativeLevel(window, DSSCL_PRIORITY);
  IDirectInput8A* input = nullptr;
  IDirectInputDevice8A* keyboard = nullptr;
  IDirectInputDevice8A* mouse = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_DirectInput8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput8A, (void**)&input)) &&
      SUCCEEDED(input->Initialize(wc.hInstance, DIRECTINPUT_VERSION))) {
    input->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr);
    input->CreateDevice(GUID_SysMouse, &mouse, nullptr);
  }
  std::string made = std::string(device != nullptr ? "a Direct3D 9 device, " : "no Direct3D 9 device, ") +
                     (sound != nullptr ? "DirectSound, " : "no DirectSound, ") +
                     (keyboard != nullptr && mouse != nullptr ? "DirectInput keyboard and mouse" : "no DirectInput devices");
  if (keyboard != nullptr) keyboard->Release();
  if (mouse != nullptr) mouse->Release();
  if (input != nullptr) input->Release();
  if (sound != nullptr) sound->Release();
  if (device != nullptr) device->Release();
  if (d3d != nullptr) d3d->Release();
  if (d3d9 != nullptr) FreeLibrary(d3d9);
  DestroyWindow(window);
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  UnregisterClassA("PlainCycle", wc.hInstance);
  CoUninitialize();
  return made;
}

bool LibraryCycle() {
  AllowMultipleInstances(1);
  SetRunWhileInactive(1);
  ChangeWindowMode(1);
  if (InitLibrary() != 0) return false;
  PumpWindowMessages();
  EndLibrary();
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  bool plain = argc > 1 && strcmp(argv[1], "plain") == 0;
  int cycles = argc > (plain ? 2 : 1) ? atoi(argv[plain ? 2 : 1]) : 12;
  double total, image, mapped, priv;
  REGION_MAP last = WalkAddressSpace(&total, &image, &mapped, &priv);
  printf("%s, %d cycles\nbefore: %.1f MB in use (images %.1f, mapped %.1f, private %.1f), %d threads\n",
         plain ? "plain system calls" : "library start and end", cycles, total, image, mapped, priv, ThreadCount());
  double first = 0;
  for (int i = 1; i <= cycles; i++) {
    if (plain) {
      std::string made = PlainCycle();
      if (i == 1) printf("made: %s\n", made.c_str());
    } else if (!LibraryCycle()) {
      printf("the library did not start\n");
      return 1;
    }
    REGION_MAP now = WalkAddressSpace(&total, &image, &mapped, &priv);
    if (i == 1) first = total;
    printf("cycle %2d: %.1f MB in use (images %.1f, mapped %.1f, private %.1f), %d threads\n", i, total, image, mapped, priv,
           ThreadCount());
    if (i > 1) PrintNewRegions(last, now);
    last = now;
    // A quiet moment after each cycle, for a look at the process from outside (its virtual
    // size in /proc under Wine, where a 64-bit process keeps the mappings of its Unix side
    // above the range VirtualQuery walks).
    fflush(stdout);
    Sleep(1000);
  }
  if (cycles > 1) printf("after the first cycle: %.2f MB a cycle\n", (total - first) / (cycles - 1));
  printf("threads left:\n");
  PrintThreadModules();
  return 0;
}
