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

enum { MOVIE_RENDER_DONE = 0, MOVIE_RENDER_REFUSED = -1, MOVIE_RENDER_LEFT = -2, MOVIE_RENDER_NO_SOUND_LOCK = -3 };
// IGraphBuilder::RenderFile of the record's path, in the open's room. Before the first render
// the call puts the system's audio renderer into the graph, made under the DirectSound lock on
// the call's thread: the graph builder takes a renderer already in the graph for the movie's
// sound, so it makes no DirectSound object of its own on whatever thread, at whatever time.
// The lock is waited for half the open's limit at most; MOVIE_RENDER_NO_SOUND_LOCK: it could
// not be had, and nothing was rendered. A renderer that cannot be made or added is done
// without (the builder finds its own). MOVIE_RENDER_LEFT: it did
// not return within the open limit; the thread took the record's graph interfaces, its
// temporary copy and the room along (it releases the graph once the call returns, then deletes
// the copy), and the record holds nothing of the graph any more.
int RenderMovieFile(MOVIE_RECORD* movie, DSHOW_ROOM* room);
// Releases the record's graph interfaces and then deletes its temporary copy; when that does
// not end within the release limit, the rest is left to the thread (logged). The record's
// graph fields are cleared. ReleaseMovieGraph takes room of its own, never refused.
void ReleaseMovieGraphInRoom(MOVIE_RECORD* movie, DSHOW_ROOM* room);
void ReleaseMovieGraph(MOVIE_RECORD* movie);
