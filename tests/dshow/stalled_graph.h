// Stalled filter graphs through the library's table of run-time functions: while a
// STALLED_GRAPHS lives, WinApi's CoCreateInstance answers CLSID_FilterGraph with stand-ins
// around the system's graph whose chosen calls (Stop, RenderFile, Render) wait at a gate, and
// WinApi's CoInitializeEx and CoUninitialize count the COM users of each thread, so that the
// stand-ins see calls made without COM or after the apartment ended. Optionally the stand-ins
// are made by a DLL of their own (the build's dshow_stall_module.dll), which the counting
// CoUninitialize frees when the last COM user ends, as COM unloads the servers of an apartment
// that ends: code still running in it then faults, as it would in the system's parser.
//
//   stalled_graph::STALLED_GRAPHS graphs(stalled_graph::STALL_RENDER_FILE);
//   ... a movie open now waits in RenderFile until stalled_graph::OpenGate() ...
#pragma once
#include <windows.h>

#include <string>

#include "core/winapi.h"
#include "stalled_graph_objects.h"

namespace stalled_graph {

inline STALLED_GRAPH_RECORD& Graphs() {
  static STALLED_GRAPH_RECORD record = {};
  return record;
}

struct SAVED_COM_FUNCTIONS {
  HRESULT(WINAPI* coCreateInstance)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
  HRESULT(WINAPI* coInitializeEx)(LPVOID, DWORD);
  void(WINAPI* coUninitialize)();
  HMODULE module;  // the stand-ins' DLL while it is loaded
  MAKE_STALLED_GRAPH make;
};
inline SAVED_COM_FUNCTIONS& Saved() {
  static SAVED_COM_FUNCTIONS saved = {};
  return saved;
}

inline LONG ThreadComCount() { return (LONG)(INT_PTR)TlsGetValue(Graphs().comSlot); }

inline HRESULT WINAPI CountingCoInitializeEx(LPVOID reserved, DWORD model) {
  HRESULT hr = Saved().coInitializeEx(reserved, model);
  if (SUCCEEDED(hr)) {
    STALLED_GRAPH_RECORD& r = Graphs();
    if (ThreadComCount() == 0) InterlockedIncrement(&r.comUsers);
    TlsSetValue(r.comSlot, (LPVOID)(INT_PTR)(ThreadComCount() + 1));
  }
  return hr;
}

inline void WINAPI CountingCoUninitialize() {
  STALLED_GRAPH_RECORD& r = Graphs();
  LONG count = ThreadComCount();
  if (count > 0) {
    TlsSetValue(r.comSlot, (LPVOID)(INT_PTR)(count - 1));
    // The last user of the apartment: its servers go with it.
    if (count == 1 && InterlockedDecrement(&r.comUsers) == 0 && Saved().module != nullptr) {
      FreeLibrary(Saved().module);
      Saved().module = nullptr;
    }
  }
  Saved().coUninitialize();
}

inline HRESULT WINAPI StalledCoCreateInstance(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID interfaceId,
                                              LPVOID* object) {
  if (!IsEqualGUID(classId, CLSID_FilterGraph))
    return Saved().coCreateInstance(classId, outer, context, interfaceId, object);
  *object = nullptr;
  IGraphBuilder* inner = nullptr;
  HRESULT hr = Saved().coCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                        (void**)&inner);
  if (FAILED(hr)) return hr;
  MAKE_STALLED_GRAPH make = Saved().module != nullptr ? Saved().make : MakeStalledGraph;
  IGraphBuilder* graph = make != nullptr ? make(inner, &Graphs()) : nullptr;
  inner->Release();
  if (graph == nullptr) return E_NOINTERFACE;
  hr = graph->QueryInterface(interfaceId, object);
  graph->Release();
  return hr;
}

// Lets every stalled call go on (and those to come, until the next STALLED_GRAPHS).
inline void OpenGate() { SetEvent(Graphs().gate); }

// The path of a file beside the running program.
inline std::string BesideProgram(const char* name) {
  char path[MAX_PATH] = "";
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder = path;
  return folder.substr(0, folder.find_last_of("\\/") + 1) + name;
}

// Installs the stand-ins for its life (the library's table must be loaded). The installing
// thread counts as a COM user already (the library's main thread, or a test's COM set-up).
// With a module name the stand-ins are made by that DLL, loaded from beside the program.
class STALLED_GRAPHS {
 public:
  explicit STALLED_GRAPHS(int stallPoints, DWORD capMs = 60000, const char* moduleName = nullptr) {
    STALLED_GRAPH_RECORD& r = Graphs();
    if (r.gate == nullptr) r.gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (r.comSlot == 0) r.comSlot = TlsAlloc();
    ResetEvent(r.gate);
    r.capMs = capMs;
    r.stallPoints = stallPoints;
    r.graphsMade = r.graphsGone = r.callsStalled = r.callsWaiting = 0;
    r.callsWithoutCom = r.callsAfterComEnd = 0;
    r.rendersAround = 0;
    r.renderFilesRefused = 0;
    r.aroundName[0] = 0;
    TlsSetValue(r.comSlot, (LPVOID)1);
    r.comUsers = 1;
    SAVED_COM_FUNCTIONS& s = Saved();
    s.coCreateInstance = WinApi.ole32.CoCreateInstance;
    s.coInitializeEx = WinApi.ole32.CoInitializeEx;
    s.coUninitialize = WinApi.ole32.CoUninitialize;
    if (moduleName != nullptr) {
      s.module = LoadLibraryA(BesideProgram(moduleName).c_str());
      s.make = s.module != nullptr ? (MAKE_STALLED_GRAPH)(void*)GetProcAddress(s.module, "MakeStalledGraph") : nullptr;
    }
    WinApi.ole32.CoCreateInstance = StalledCoCreateInstance;
    WinApi.ole32.CoInitializeEx = CountingCoInitializeEx;
    WinApi.ole32.CoUninitialize = CountingCoUninitialize;
  }
  ~STALLED_GRAPHS() {
    // A table the library's end has cleared (or loaded again) is left as it is.
    if (WinApi.ole32.CoCreateInstance == StalledCoCreateInstance) {
      WinApi.ole32.CoCreateInstance = Saved().coCreateInstance;
      WinApi.ole32.CoInitializeEx = Saved().coInitializeEx;
      WinApi.ole32.CoUninitialize = Saved().coUninitialize;
    }
  }
  STALLED_GRAPHS(const STALLED_GRAPHS&) = delete;
  STALLED_GRAPHS& operator=(const STALLED_GRAPHS&) = delete;
  // Whether the stand-ins come from the module (false: it could not be loaded).
  bool FromModule() const { return Saved().module != nullptr && Saved().make != nullptr; }
};

// Waits (bounded) until every stand-in made has been released.
inline bool WaitForGraphsGone(DWORD timeoutMs) {
  for (DWORD start = GetTickCount(); Graphs().graphsGone != Graphs().graphsMade; Sleep(5))
    if (GetTickCount() - start > timeoutMs) return false;
  return true;
}

}  // namespace stalled_graph
