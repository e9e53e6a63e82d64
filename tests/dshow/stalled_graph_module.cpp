// The stalled-graph stand-ins built into a DLL of their own (dshow_stall_module.dll), so that
// a test can unload their code while a call still runs in it, as COM unloads the servers of
// an apartment that ends.
#include "stalled_graph_objects.h"

extern "C" __declspec(dllexport) IGraphBuilder* MakeStalledGraph(IGraphBuilder* inner,
                                                                 stalled_graph::STALLED_GRAPH_RECORD* record) {
  return stalled_graph::MakeStalledGraph(inner, record);
}
