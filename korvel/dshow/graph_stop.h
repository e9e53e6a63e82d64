// Stopping a graph that is to be released, and waiting for it to run.
#pragma once
#include <control.h>
#include <strmif.h>

// Stops a graph that is to be released and takes its filters out of it: its renderers
// (filters whose outputs feed nothing) first, then each other filter after every filter that
// feeds it. A renderer stopped first lets go the sample it holds, so the thread waiting inside
// it goes on and meets only stopped filters downstream; a filter's streaming thread has then
// ended before the filters it delivers to stop. The graph's own Stop goes from the renderers
// up, so where nothing downstream holds a sample (run without a clock into a renderer that
// throws samples away) it stops a decoder while the parser's thread is still inside its
// Receive; and on a graph that runs it first pauses every filter again, which starts the
// parser's thread anew. With the filters out of the graph, its Stop, still to be called for
// its own state (and called by its release), touches none of them. Only for a graph whose
// filters all run: the thread that takes a graph from pause to run goes through the filters
// without the caller's knowledge.
void StopGraphForRelease(IFilterGraph* graph);

// Whether every filter of the graph runs, waiting up to `waitMs` for them: after the graph's
// Run the filters go from pause to run on a thread of the graph's own, which may start filters
// again that were stopped before it came. False for a graph that is not running at all.
bool GraphRunsThrough(IFilterGraph* graph, DWORD waitMs);
