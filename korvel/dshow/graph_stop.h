// Stopping a running graph from its sources down.
#pragma once
#include <control.h>
#include <strmif.h>

// Stops each filter of the graph after every filter that feeds it: a filter's streaming
// thread has ended before the filters it delivers to stop. The graph's own Stop goes the
// other way, from the renderers up, so that a renderer holding a sample lets it go; in a graph
// where nothing downstream ever holds a sample (run without a clock into a renderer that
// throws samples away) that order stops a decoder while the parser's thread is still inside
// its Receive. The graph's Stop is still to be called afterwards, for its own state.
void StopGraphFromSources(IFilterGraph* graph);

// Whether every filter of the graph runs, waiting up to `waitMs` for them: after the graph's
// Run the filters go from pause to run on a thread of the graph's own, and until then a
// renderer may hold a sample. False for a graph that is not running at all.
bool GraphRunsThrough(IFilterGraph* graph, DWORD waitMs);
