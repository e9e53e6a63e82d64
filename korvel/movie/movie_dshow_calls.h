// The calls into a movie's DirectShow graph that the file's content reaches: rendering the
// file, and the release of the graph (which stops it). The system's parser can wait for good in
// either, so both run as bounded calls (dshow/bounded_call.h): past its limit a call is left to
// its thread together with the graph, which that thread releases once the call returns.
#pragma once
#include <windows.h>

#include "dshow/bounded_call.h"

struct MOVIE_RECORD;

// How long an open may wait for room (a second at most while graphs left behind hold it all)
// and for each render of the file, and how long a release is waited for.
struct MOVIE_GRAPH_LIMITS {
  DWORD openMs;
  DWORD releaseMs;
};
// Null puts the defaults back.
void SetMovieGraphLimits(const MOVIE_GRAPH_LIMITS* limits);
const MOVIE_GRAPH_LIMITS& MovieGraphLimits();

enum { MOVIE_RENDER_DONE = 0, MOVIE_RENDER_REFUSED = -1, MOVIE_RENDER_LEFT = -2 };
// IGraphBuilder::RenderFile of the record's path, in the open's room. MOVIE_RENDER_LEFT: it did
// not return within the open limit; the thread took the record's graph interfaces, its
// temporary copy and the room along (it releases the graph once the call returns, then deletes
// the copy), and the record holds nothing of the graph any more.
int RenderMovieFile(MOVIE_RECORD* movie, DSHOW_ROOM* room);
// Releases the record's graph interfaces and then deletes its temporary copy; when that does
// not end within the release limit, the rest is left to the thread (logged). The record's
// graph fields are cleared. ReleaseMovieGraph takes room of its own, never refused.
void ReleaseMovieGraphInRoom(MOVIE_RECORD* movie, DSHOW_ROOM* room);
void ReleaseMovieGraph(MOVIE_RECORD* movie);
