// The stand-in filter graph of the stalled-graph tests: it wraps a filter graph of the system
// and makes chosen calls wait at a gate the test opens (or until a cap has passed, so that a
// program that waits for them still ends), as the system's graph does in the parser of a
// damaged file. It counts what reaches it: calls on a thread that had not initialised COM, and
// stalled calls that went on after every COM user had ended (the apartment, and with it the
// servers it loaded, gone). Nothing of the library is used here, so that the same code also
// builds into a DLL of its own (stalled_graph_module.cpp).
#pragma once
#include <windows.h>
#include <control.h>
#include <strmif.h>
#include <uuids.h>

namespace stalled_graph {

// The calls that wait at the gate (STALL_RENDER: IGraphBuilder::Render and Connect, the calls
// through which a graph builder first has the system's parser read a stream).
enum { STALL_NONE = 0, STALL_STOP = 1, STALL_RENDER_FILE = 2, STALL_RENDER = 4 };

// Shared by the test, the stand-ins and the counting COM functions.
struct STALLED_GRAPH_RECORD {
  HANDLE gate;        // manual reset; while closed, the stall points wait
  DWORD capMs;        // a stalled call goes on by itself after this long
  int stallPoints;    // STALL_* of the graphs made from now on
  DWORD comSlot;      // TLS slot: COM initialisations of the thread through the library's table
  volatile LONG comUsers;  // threads holding COM through the table; the apartment lives while > 0
  volatile LONG graphsMade;
  volatile LONG graphsGone;
  volatile LONG callsStalled;      // calls that reached a stall point
  volatile LONG callsWaiting;      // waiting at the gate now
  volatile LONG callsWithoutCom;   // calls into a stand-in on a thread without COM
  volatile LONG callsAfterComEnd;  // stalled calls that went on after the apartment had ended
  // The next this many renders (IGraphBuilder::Render) take the filter of this name out of the
  // graph while they render and put it back unconnected, as the system's graph builder does
  // now and then when it finds its way to a renderer around that filter; the next this many
  // connections (Connect) to a pin of that filter report success and leave it unconnected.
  volatile LONG rendersAround;
  WCHAR aroundName[32];
  // The next this many RenderFile calls are refused at once, as by a graph that cannot open
  // the file under its name.
  volatile LONG renderFilesRefused;
};

inline bool ThreadHoldsCom(const STALLED_GRAPH_RECORD* r) { return TlsGetValue(r->comSlot) != nullptr; }

inline void NoteCall(STALLED_GRAPH_RECORD* r) {
  if (!ThreadHoldsCom(r)) InterlockedIncrement(&r->callsWithoutCom);
}

// The stall itself: waits at the gate when the point is armed.
inline void StallAt(STALLED_GRAPH_RECORD* r, int point, int armed) {
  NoteCall(r);
  if (!(armed & point)) return;
  InterlockedIncrement(&r->callsStalled);
  InterlockedIncrement(&r->callsWaiting);
  WaitForSingleObject(r->gate, r->capMs);
  InterlockedDecrement(&r->callsWaiting);
  if (r->comUsers == 0) InterlockedIncrement(&r->callsAfterComEnd);
}

class STALLED_GRAPH;

class STALLED_CONTROL : public IMediaControl {
 public:
  STALLED_GRAPH* graph = nullptr;
  IMediaControl* inner = nullptr;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override { return inner->GetTypeInfoCount(n); }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT i, LCID l, ITypeInfo** t) override { return inner->GetTypeInfo(i, l, t); }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID r, LPOLESTR* n, UINT c, LCID l, DISPID* d) override {
    return inner->GetIDsOfNames(r, n, c, l, d);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID d, REFIID r, LCID l, WORD f, DISPPARAMS* p, VARIANT* v, EXCEPINFO* e,
                                   UINT* a) override {
    return inner->Invoke(d, r, l, f, p, v, e, a);
  }
  HRESULT STDMETHODCALLTYPE Run() override { return inner->Run(); }
  HRESULT STDMETHODCALLTYPE Pause() override { return inner->Pause(); }
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE GetState(LONG ms, OAFilterState* state) override { return inner->GetState(ms, state); }
  HRESULT STDMETHODCALLTYPE RenderFile(BSTR name) override { return inner->RenderFile(name); }
  HRESULT STDMETHODCALLTYPE AddSourceFilter(BSTR name, IDispatch** out) override {
    return inner->AddSourceFilter(name, out);
  }
  HRESULT STDMETHODCALLTYPE get_FilterCollection(IDispatch** out) override { return inner->get_FilterCollection(out); }
  HRESULT STDMETHODCALLTYPE get_RegFilterCollection(IDispatch** out) override {
    return inner->get_RegFilterCollection(out);
  }
  HRESULT STDMETHODCALLTYPE StopWhenReady() override { return inner->StopWhenReady(); }
};

class STALLED_GRAPH : public IGraphBuilder {
 public:
  STALLED_GRAPH(IGraphBuilder* innerGraph, STALLED_GRAPH_RECORD* shared) : record(shared), inner(innerGraph) {
    stallPoints = shared->stallPoints;
    control.graph = this;
    inner->AddRef();
    inner->QueryInterface(IID_IMediaControl, (void**)&control.inner);
    InterlockedIncrement(&record->graphsMade);
  }
  virtual ~STALLED_GRAPH() {
    if (control.inner != nullptr) control.inner->Release();
    inner->Release();
    InterlockedIncrement(&record->graphsGone);
  }
  bool Complete() const { return control.inner != nullptr; }
  // Takes every filter out of the system's graph.
  void EmptyInnerGraph() {
    IEnumFilters* filters = nullptr;
    if (FAILED(inner->EnumFilters(&filters)) || filters == nullptr) return;
    IBaseFilter* found[32];
    ULONG count = 0;
    while (count < 32 && filters->Next(1, &found[count], nullptr) == S_OK) count++;
    filters->Release();
    for (ULONG i = 0; i < count; i++) {
      inner->RemoveFilter(found[i]);
      found[i]->Release();
    }
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IFilterGraph) || IsEqualGUID(riid, IID_IGraphBuilder)) {
      *out = static_cast<IGraphBuilder*>(this);
    } else if (IsEqualGUID(riid, IID_IMediaControl)) {
      *out = static_cast<IMediaControl*>(&control);
    } else {
      return inner->QueryInterface(riid, out);
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&references); }
  ULONG STDMETHODCALLTYPE Release() override {
    NoteCall(record);
    LONG left = InterlockedDecrement(&references);
    if (left == 0) delete this;
    return (ULONG)left;
  }
  HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* f, LPCWSTR name) override { return inner->AddFilter(f, name); }
  HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* f) override { return inner->RemoveFilter(f); }
  HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** out) override { return inner->EnumFilters(out); }
  HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR name, IBaseFilter** out) override {
    return inner->FindFilterByName(name, out);
  }
  HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) override {
    return inner->ConnectDirect(out, in, type);
  }
  HRESULT STDMETHODCALLTYPE Reconnect(IPin* pin) override { return inner->Reconnect(pin); }
  HRESULT STDMETHODCALLTYPE Disconnect(IPin* pin) override { return inner->Disconnect(pin); }
  HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override { return inner->SetDefaultSyncSource(); }
  HRESULT STDMETHODCALLTYPE Connect(IPin* out, IPin* in) override {
    StallAt(record, STALL_RENDER, stallPoints);
    HRESULT hr = inner->Connect(out, in);
    if (SUCCEEDED(hr) && TakeOneAround() && PinOfFilterNamed(in, record->aroundName)) {
      IPin* peer = nullptr;
      if (SUCCEEDED(in->ConnectedTo(&peer)) && peer != nullptr) {
        inner->Disconnect(peer);
        peer->Release();
      }
      inner->Disconnect(in);
    }
    return hr;
  }
  // Counts one of the calls asked to go around a filter down; false when none is left.
  bool TakeOneAround() {
    LONG around = record->rendersAround;
    while (around > 0 && InterlockedCompareExchange(&record->rendersAround, around - 1, around) != around)
      around = record->rendersAround;
    return around > 0;
  }
  static bool PinOfFilterNamed(IPin* pin, const WCHAR* name) {
    PIN_INFO info = {};
    if (pin == nullptr || FAILED(pin->QueryPinInfo(&info)) || info.pFilter == nullptr) return false;
    FILTER_INFO filter = {};
    bool named = SUCCEEDED(info.pFilter->QueryFilterInfo(&filter)) && lstrcmpW(filter.achName, name) == 0;
    if (filter.pGraph != nullptr) filter.pGraph->Release();
    info.pFilter->Release();
    return named;
  }
  HRESULT STDMETHODCALLTYPE Render(IPin* out) override {
    StallAt(record, STALL_RENDER, stallPoints);
    IBaseFilter* aside = nullptr;
    if (TakeOneAround() && SUCCEEDED(inner->FindFilterByName(record->aroundName, &aside))) inner->RemoveFilter(aside);
    // The system's builder renders one graph at a time here: several renders let go together
    // at the gate fault inside dsound.dll under wine64 (not yet explained).
    static LONG rendering = 0;
    while (InterlockedCompareExchange(&rendering, 1, 0) != 0) Sleep(1);
    HRESULT hr = inner->Render(out);
    InterlockedExchange(&rendering, 0);
    if (aside != nullptr) {
      inner->AddFilter(aside, record->aroundName);
      aside->Release();
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR file, LPCWSTR list) override {
    if (InterlockedDecrement(&record->renderFilesRefused) >= 0) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    InterlockedIncrement(&record->renderFilesRefused);
    StallAt(record, STALL_RENDER_FILE, stallPoints);
    return inner->RenderFile(file, list);
  }
  HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** out) override {
    return inner->AddSourceFilter(file, name, out);
  }
  HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR file) override { return inner->SetLogFile(file); }
  HRESULT STDMETHODCALLTYPE Abort() override { return inner->Abort(); }
  HRESULT STDMETHODCALLTYPE ShouldOperationContinue() override { return inner->ShouldOperationContinue(); }

  STALLED_GRAPH_RECORD* record;
  int stallPoints;

 private:
  LONG references = 1;
  IGraphBuilder* inner;
  STALLED_CONTROL control;
};

inline HRESULT STDMETHODCALLTYPE STALLED_CONTROL::QueryInterface(REFIID riid, void** out) {
  return graph->QueryInterface(riid, out);
}
inline ULONG STDMETHODCALLTYPE STALLED_CONTROL::AddRef() { return graph->AddRef(); }
inline ULONG STDMETHODCALLTYPE STALLED_CONTROL::Release() { return graph->Release(); }
// A stop that stalls really stops the system's graph and takes its filters out first, so that
// nothing of the system's parser stays alive behind it (Wine ends a program that still holds
// a GStreamer parser with SIGSEGV at its exit, whatever the program did).
inline HRESULT STDMETHODCALLTYPE STALLED_CONTROL::Stop() {
  if (!(graph->stallPoints & STALL_STOP)) {
    NoteCall(graph->record);
    return inner->Stop();
  }
  HRESULT hr = inner->Stop();
  graph->EmptyInnerGraph();
  StallAt(graph->record, STALL_STOP, graph->stallPoints);
  return hr;
}

// A stand-in around the system's graph with one reference, or null when the system's graph
// has no media control.
inline IGraphBuilder* MakeStalledGraph(IGraphBuilder* inner, STALLED_GRAPH_RECORD* record) {
  STALLED_GRAPH* graph = new STALLED_GRAPH(inner, record);
  if (graph->Complete()) return graph;
  graph->Release();
  return nullptr;
}
typedef IGraphBuilder* (*MAKE_STALLED_GRAPH)(IGraphBuilder* inner, STALLED_GRAPH_RECORD* record);

}  // namespace stalled_graph
