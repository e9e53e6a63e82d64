// Stopping a graph that is to be released: its renderers first, then the other filters in an
// order where every filter comes after those connected to its input pins; then the filters
// leave the graph.
#include "dshow/graph_stop.h"

namespace {
// Graphs of the library's roads hold a handful of filters; filters past this many are left to
// the graph's own Stop.
const int kMaxFilters = 32;

int IndexOf(IBaseFilter* const* filters, int count, IBaseFilter* filter) {
  for (int i = 0; i < count; i++)
    if (filters[i] == filter) return i;
  return -1;
}

// Whether every filter connected to an input pin of `filter` is stopped already (filters
// outside the list count as stopped).
bool FeedersStopped(IBaseFilter* filter, IBaseFilter* const* filters, const bool* stopped, int count) {
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins)) || pins == nullptr) return true;
  bool ready = true;
  IPin* pin = nullptr;
  while (ready && pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    IPin* upstream = nullptr;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_INPUT &&
        SUCCEEDED(pin->ConnectedTo(&upstream)) && upstream != nullptr) {
      PIN_INFO info = {};
      if (SUCCEEDED(upstream->QueryPinInfo(&info)) && info.pFilter != nullptr) {
        int at = IndexOf(filters, count, info.pFilter);
        if (at >= 0 && !stopped[at]) ready = false;
        info.pFilter->Release();
      }
      upstream->Release();
    }
    pin->Release();
  }
  pins->Release();
  return ready;
}

// The graph's filters (at most kMaxFilters), each with a reference of the caller's.
int ListFilters(IFilterGraph* graph, IBaseFilter** filters) {
  int count = 0;
  IEnumFilters* list = nullptr;
  if (graph == nullptr || FAILED(graph->EnumFilters(&list)) || list == nullptr) return 0;
  IBaseFilter* filter = nullptr;
  while (count < kMaxFilters && list->Next(1, &filter, nullptr) == S_OK) filters[count++] = filter;
  list->Release();
  return count;
}

// Whether a pin of the filter in the direction is connected: a filter with no connected output
// is a renderer at the graph's end.
bool HasConnectedPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins)) || pins == nullptr) return false;
  bool connected = false;
  IPin* pin = nullptr;
  while (!connected && pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    IPin* peer = nullptr;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted && SUCCEEDED(pin->ConnectedTo(&peer)) &&
        peer != nullptr) {
      connected = true;
      peer->Release();
    }
    pin->Release();
  }
  pins->Release();
  return connected;
}

bool AllRunning(IBaseFilter* const* filters, int count) {
  for (int i = 0; i < count; i++) {
    FILTER_STATE state = State_Stopped;
    if (filters[i]->GetState(0, &state) != S_OK || state != State_Running) return false;
  }
  return true;
}
}  // namespace

bool GraphRunsThrough(IFilterGraph* graph, DWORD waitMs) {
  IBaseFilter* filters[kMaxFilters];
  int count = ListFilters(graph, filters);
  bool running = count > 0;
  for (DWORD start = GetTickCount(); running && !AllRunning(filters, count); Sleep(1))
    if (GetTickCount() - start >= waitMs) running = false;
  for (int i = 0; i < count; i++) filters[i]->Release();
  return running;
}

void StopGraphForRelease(IFilterGraph* graph) {
  IBaseFilter* filters[kMaxFilters];
  bool stopped[kMaxFilters] = {};
  int count = ListFilters(graph, filters);
  int left = count;
  for (int i = 0; i < count; i++)
    if (!HasConnectedPin(filters[i], PINDIR_OUTPUT)) {
      filters[i]->Stop();
      stopped[i] = true;
      left--;
    }
  // Each round stops the filters whose feeders have stopped; a round that stops none (no
  // graph has a loop, but the order must end) stops the rest as they come.
  while (left > 0) {
    int before = left;
    for (int i = 0; i < count; i++)
      if (!stopped[i] && FeedersStopped(filters[i], filters, stopped, count)) {
        filters[i]->Stop();
        stopped[i] = true;
        left--;
      }
    if (left == before)
      for (int i = 0; i < count; i++)
        if (!stopped[i]) {
          filters[i]->Stop();
          stopped[i] = true;
          left--;
        }
  }
  // Out of the graph, the stopped filters are out of reach of the graph's own Stop.
  for (int i = 0; i < count; i++) {
    graph->RemoveFilter(filters[i]);
    filters[i]->Release();
  }
}
