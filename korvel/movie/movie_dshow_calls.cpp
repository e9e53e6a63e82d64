// Bounded calls of a movie's graph: the render of its file and its release.
#include "movie/movie_dshow_calls.h"

#include <cstring>
#include <utility>

#include "core/log.h"
#include "core/memory.h"
#include "core/winapi.h"
#include "dshow/bounded_call.h"
#include "movie/movie_handles.h"
#include "sound/dsound_lock.h"

namespace {
const MOVIE_GRAPH_LIMITS kDefaultLimits = {10000, 5000};
MOVIE_GRAPH_LIMITS graphLimits = kDefaultLimits;

const char kReleaseLeft[] = "ムービーのグラフの解放が制限時間内に終わりません。解放はスレッドに任せます";
const WCHAR kAudioRendererName[] = L"Audio Renderer";
const CLSID kAudioRendererClassId = {0x79376820, 0x07D0, 0x11CF, {0xA2, 0x4D, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67}};

// What a call's thread holds of a graph: its own references, the file to render, and a
// temporary copy to delete once the graph has let it go.
struct MOVIE_GRAPH_WORK {
  IGraphBuilder* graph;
  IMediaControl* control;
  IMediaSeeking* seeking;
  IBasicAudio* audio;
  IBaseFilter* audioRenderer;
  WCHAR path[MOVIE_PATH_CHARS];
  int deletePath;
  HRESULT rendered;
  DWORD soundLockMs;    // how long the render waits for the DirectSound lock
  int soundLockMissed;  // 1: it could not be had, and nothing was rendered
};

MOVIE_GRAPH_WORK* NewWork(const MOVIE_RECORD* m) {
  MOVIE_GRAPH_WORK* w = static_cast<MOVIE_GRAPH_WORK*>(AllocTrackedZeroed(sizeof(MOVIE_GRAPH_WORK), "", 0));
  if (w != nullptr) memcpy(w->path, m->path, sizeof(w->path));
  return w;
}

// Releases the interfaces in the record's order (the graph's release stops it and releases
// the renderer), then deletes the temporary copy the graph no longer holds. The audio renderer
// goes last, under the DirectSound lock: its DirectSound object goes with it.
void ReleaseWorkObjects(void* work) {
  MOVIE_GRAPH_WORK* w = static_cast<MOVIE_GRAPH_WORK*>(work);
  ReleaseInterface(&w->audio);
  ReleaseInterface(&w->seeking);
  ReleaseInterface(&w->control);
  ReleaseInterface(&w->graph);
  ReleaseDirectSoundObject(w->audioRenderer);
  w->audioRenderer = nullptr;
  if (w->deletePath) DeleteFileW(w->path);
  w->deletePath = 0;
}

void ReleaseWorkAndFree(void* work) {
  ReleaseWorkObjects(work);
  FreeTracked(work);
}

void FreeWork(void* work) { FreeTracked(work); }

// The system's audio renderer, made under the DirectSound lock and put into the graph; the work
// holds a reference of its own, so that the renderer, and its DirectSound object with it, is
// let go under the lock too. false when the lock could not be had.
bool AddAudioRenderer(MOVIE_GRAPH_WORK* w) {
  auto create = TableFunction(WinApi.ole32.CoCreateInstance);
  if (create == nullptr) return true;
  if (!LockDirectSoundObjectsWithin(w->soundLockMs)) return false;
  HRESULT hr = create(kAudioRendererClassId, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&w->audioRenderer);
  UnlockDirectSoundObjects();
  if (FAILED(hr)) w->audioRenderer = nullptr;
  if (w->audioRenderer != nullptr && FAILED(w->graph->AddFilter(w->audioRenderer, kAudioRendererName))) {
    ReleaseDirectSoundObject(w->audioRenderer);
    w->audioRenderer = nullptr;
  }
  return true;
}

void RenderWorkFile(void* work) {
  MOVIE_GRAPH_WORK* w = static_cast<MOVIE_GRAPH_WORK*>(work);
  if (w->audioRenderer == nullptr && !AddAudioRenderer(w)) {
    w->soundLockMissed = 1;
    return;
  }
  w->rendered = w->graph->RenderFile(w->path, nullptr);
}
}  // namespace

void SetMovieGraphLimits(const MOVIE_GRAPH_LIMITS* limits) { graphLimits = limits != nullptr ? *limits : kDefaultLimits; }

const MOVIE_GRAPH_LIMITS& MovieGraphLimits() { return graphLimits; }

namespace {
// The record's graph and temporary copy change places with the work's: one side is empty, so
// this moves them to the work before a call and back after it.
void SwapGraphWithWork(MOVIE_RECORD* m, MOVIE_GRAPH_WORK* w) {
  std::swap(m->basicAudio, w->audio);
  std::swap(m->audioRenderer, w->audioRenderer);
  std::swap(m->mediaSeeking, w->seeking);
  std::swap(m->mediaControl, w->control);
  std::swap(m->graphBuilder, w->graph);
  std::swap(m->temporaryFile, w->deletePath);
}
}  // namespace

int RenderMovieFile(MOVIE_RECORD* m, DSHOW_ROOM* room) {
  MOVIE_GRAPH_WORK* w = NewWork(m);
  if (w == nullptr) return MOVIE_RENDER_REFUSED;
  // The work holds the graph during the call, alone: a render left behind takes it and the
  // temporary copy along, and its thread lets the graph go before it deletes the copy. The
  // work is not touched once it is handed over.
  SwapGraphWithWork(m, w);
  Korvel::K_CMovieFrameRenderer* renderer = m->renderer;
  m->renderer = nullptr;
  w->rendered = E_FAIL;
  w->soundLockMs = graphLimits.openMs / 2;
  int call = RunBoundedDShowCall(RenderWorkFile, ReleaseWorkAndFree, w, w->graph, graphLimits.openMs, room);
  if (call == DSHOW_CALL_LEFT) return MOVIE_RENDER_LEFT;
  SwapGraphWithWork(m, w);
  m->renderer = renderer;
  HRESULT rendered = call == DSHOW_CALL_RETURNED ? w->rendered : E_FAIL;
  int lockMissed = call == DSHOW_CALL_RETURNED && w->soundLockMissed;
  FreeTracked(w);
  if (lockMissed) return MOVIE_RENDER_NO_SOUND_LOCK;
  return SUCCEEDED(rendered) ? MOVIE_RENDER_DONE : MOVIE_RENDER_REFUSED;
}

void ReleaseMovieGraphInRoom(MOVIE_RECORD* m, DSHOW_ROOM* room) {
  // The work goes to a thread when the release takes too long; without memory for it the
  // graph is released here, on a work of the stack.
  MOVIE_GRAPH_WORK local = {};
  MOVIE_GRAPH_WORK* handed = NewWork(m);
  MOVIE_GRAPH_WORK* w = handed != nullptr ? handed : &local;
  memcpy(w->path, m->path, sizeof(w->path));
  SwapGraphWithWork(m, w);
  m->renderer = nullptr;
  int call = DSHOW_CALL_NOT_RUN;
  if (handed != nullptr && w->graph != nullptr)
    call = RunBoundedDShowCall(ReleaseWorkObjects, FreeWork, w, w->graph, graphLimits.releaseMs, room);
  if (call == DSHOW_CALL_LEFT) {
    AddLogLineFormat("%s", kReleaseLeft);
    return;
  }
  if (call == DSHOW_CALL_NOT_RUN) ReleaseWorkObjects(w);
  FreeTracked(handed);
}

void ReleaseMovieGraph(MOVIE_RECORD* m) {
  // The graph exists already: its release is never refused room.
  DSHOW_ROOM room = {};
  TakeDShowRoom(&room);
  ReleaseMovieGraphInRoom(m, &room);
  ReturnDShowRoom(&room);
}
