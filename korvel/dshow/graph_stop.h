// Stopping a running graph from its sources down.
#pragma once
#include <control.h>
#include <strmif.h>

// Stops the graph's renderers (filters whose outputs feed nothing), then each other filter
// after every filter that feeds it. A renderer stopped first lets go the sample it holds, so
// the thread waiting inside it goes on and meets only stopped filters downstream; a filter's
// streaming thread has then ended before the filters it delivers to stop. The graph's own Stop
// goes from the renderers up instead, so in a graph where nothing downstream holds a sample
// (run without a clock into a renderer that throws samples away) it stops a decoder while the
// parser's thread is still inside its Receive. The graph's Stop is still to be called
// afterwards, for its own state.
void StopGraphRenderersThenSources(IFilterGraph* graph);

// Whether every filter of the graph runs, waiting up to `waitMs` for them: after the graph's
// Run the filters go from pause to run on a thread of the graph's own, which may start filters
// again that were stopped before it came. False for a graph that is not running at all.
bool GraphRunsThrough(IFilterGraph* graph, DWORD waitMs);
