// The last reader of the converter (method 3): MPEG audio decoded whole through a DirectShow
// graph of the library's memory reader, the system's MPEG parser and decoder, the library's
// sample grabber and the Null Renderer, run without a clock as fast as it goes. The graph
// holds no audio renderer of the system. The PCM is
// then held in memory and served from there.
#include <control.h>

#include <cstring>

#include "core/log.h"
#include "core/memory.h"
#include "korvel.h"
#include "dshow/bounded_call.h"
#include "dshow/graph_stop.h"
#include "sound/mem_reader.h"
#include "sound/mp3_dshow.h"
#include "sound/sample_grabber.h"
#include "sound/sound_source.h"
#include "sound/sound_system.h"
#include "system/base/window_state.h"

using namespace Korvel;

namespace {
const CLSID kNullRendererClassId = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
// The PCM buffer starts at the sound the file's frames hold (one second more), but never
// above this many times the file's bytes: frames claim sound the decoder need not give. It
// doubles whenever the PCM fills it, so the copies add up to less than the PCM itself, and
// never passes the converter's 32-bit sizes.
const int64_t kPcmPerCompressedByte = 32;
const int64_t kPcmCapacityCap = 0x7FF00000;
const DWORD kWaitStepMs = 100;

// How long the graph may run: with no new PCM, and in all (a base and a share per megabyte of
// the file); and how long its stop and release may take before they are left to their thread.
const MP3_DECODE_LIMITS kDefaultLimits = {10000, 60000, 10000, 5000};
MP3_DECODE_LIMITS decodeLimits = kDefaultLimits;
// A graph whose grabber is left unconnected though the builder reported success is built
// again, this many times in all, after a short pause.
const int kGraphAttempts = 4;
const DWORD kRebuildPauseMs = 50;
// How far past the frames' own length the system's parser is told to stop (100 ns units).
const LONGLONG kStopPastTheSound = 10 * 10000000LL;

const char kNoRoom[] = "解放の終わらないDirectShowグラフが多すぎるため、MP3変換を行いません";
const char kNoRoomFromRoads[] = "実行中のDirectShowグラフが制限時間内に一つも終わらないため、MP3変換を行いません";
const char kRenderLeft[] = "MP3変換用グラフの構築が制限時間内に終わりません。グラフはスレッドに任せます";
const char kEnded[] = "MP3変換の途中でソフトが終了しました";
const char kReleaseLeft[] = "MP3変換用グラフの停止が制限時間内に終わりません。解放はスレッドに任せます";

// Whether the library is ending (or its window closing): a decode on a loader thread then
// builds no new graph and stops waiting for the one it runs, so that the end does not run
// beside graphs being built and run.
bool LibraryEnding() { return *static_cast<volatile int*>(&WindowState.ending) != 0; }

template <typename T>
void ReleaseAndClear(T*& pointer) {
  if (pointer != nullptr) pointer->Release();
  pointer = nullptr;
}

// Everything one graph holds, the file copy its reader reads included; a tracked block, so
// that a thread can keep it when a call into the graph does not return in time.
struct MP3_GRAPH {
  uint8_t* fileCopy;
  int fileSize;
  K_CMemStream* stream;
  K_CMemReader* reader;  // one reference of ours
  IBaseFilter* nullRenderer;
  IGraphBuilder* graph;
  K_CSampleGrabber* grabber;  // one reference of ours
  ISampleGrabberSetup* setup;
  IMediaFilter* mediaFilter;
  IMediaControl* control;
  IMediaEvent* events;
  HRESULT connected;  // the result of the connection through the system's parser
  LONGLONG soundTime;  // how long the frames play, in 100 ns units
};

// Stops the graph and releases everything, the graph before the reader. The filters stop
// from the reader down: the system's decoder, stopped first as the graph's own Stop does,
// frees its stream while the parser's thread may still be inside its Receive (a crash, or a
// stop that never returns). Here nothing downstream holds a sample, so the parser's thread
// ends first. The reader owns the stream and the file copy once it exists and frees them
// when it goes: a system parser that still holds it never reads freed memory.
void ReleaseGraphObjects(void* work) {
  MP3_GRAPH* g = static_cast<MP3_GRAPH*>(work);
  if (g->control != nullptr) {
    // The filters are stopped in the order that lets every thread out and taken out of the
    // graph (see StopGraphForRelease) once the graph has got from pause to run; one still on
    // its way is stopped by the graph itself, whose thread is then still going through the
    // filters.
    OAFilterState state = State_Stopped;
    if (SUCCEEDED(g->control->GetState(0, &state)) && state == State_Running &&
        GraphRunsThrough(g->graph, decodeLimits.releaseMs / 2))
      StopGraphForRelease(g->graph);
    g->control->Stop();
  }
  ReleaseAndClear(g->events);
  ReleaseAndClear(g->mediaFilter);
  ReleaseAndClear(g->control);
  ReleaseAndClear(g->setup);
  ReleaseAndClear(g->graph);
  if (g->grabber != nullptr) g->grabber->Release();
  g->grabber = nullptr;
  ReleaseAndClear(g->nullRenderer);
  if (g->reader != nullptr) g->reader->Release();
  g->reader = nullptr;
  delete g->stream;
  g->stream = nullptr;
  FreeTracked(g->fileCopy);
  g->fileCopy = nullptr;
}

void FreeGraphRecord(void* work) { FreeTracked(work); }

void ReleaseGraphAndFree(void* work) {
  ReleaseGraphObjects(work);
  FreeTracked(work);
}

// The system's parser stops its stream at the length it makes out of the first frames it
// reads, which for frames of varying bit rate without an info frame in front falls short of
// the end (by tens of seconds in a long file, differently from run to run as its reading goes).
// Its stop is moved past the frames' own length, so that the stream runs to its end. A parser
// that takes no new stop is left as it is: a decode cut short is caught after the run.
void LetTheParserRunToTheEnd(MP3_GRAPH* g) {
  IPin* parserInput = nullptr;
  if (FAILED(g->reader->GetPin(0)->ConnectedTo(&parserInput)) || parserInput == nullptr) return;
  PIN_INFO info = {};
  if (SUCCEEDED(parserInput->QueryPinInfo(&info)) && info.pFilter != nullptr) {
    IPin* output = FindPinByDirection(info.pFilter, PINDIR_OUTPUT);
    IMediaSeeking* seeking = nullptr;
    if (output != nullptr && SUCCEEDED(output->QueryInterface(IID_IMediaSeeking, (void**)&seeking)) &&
        seeking != nullptr) {
      LONGLONG stop = g->soundTime + kStopPastTheSound;
      seeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop, AM_SEEKING_AbsolutePositioning);
      seeking->Release();
    }
    if (output != nullptr) output->Release();
    info.pFilter->Release();
  }
  parserInput->Release();
}

// Connects the reader's output to the grabber's input: the graph builder puts the system's
// parser and decoder between them, and nothing else (a connection between two pins adds no
// renderer, so no audio renderer of the system, and with it no DirectSound object, is ever
// made for a decode: several threads making and releasing those at once break the system's
// sound).
void ConnectReaderToGrabber(void* work) {
  MP3_GRAPH* g = static_cast<MP3_GRAPH*>(work);
  IPin* grabberInput = FindPinByDirection(g->grabber, PINDIR_INPUT);
  g->connected = grabberInput != nullptr ? g->graph->Connect(g->reader->GetPin(0), grabberInput) : E_FAIL;
  if (grabberInput != nullptr) grabberInput->Release();
  if (SUCCEEDED(g->connected)) LetTheParserRunToTheEnd(g);
}

// The grabber's output straight into the Null Renderer, which takes any type.
HRESULT ConnectGrabberToNull(MP3_GRAPH* g) {
  IPin* grabberOutput = FindPinByDirection(g->grabber, PINDIR_OUTPUT);
  IPin* nullInput = FindPinByDirection(g->nullRenderer, PINDIR_INPUT);
  HRESULT hr = grabberOutput != nullptr && nullInput != nullptr ? g->graph->ConnectDirect(grabberOutput, nullInput, nullptr) : E_FAIL;
  if (grabberOutput != nullptr) grabberOutput->Release();
  if (nullInput != nullptr) nullInput->Release();
  return hr;
}

// The system's parser can wait for good in the graph's stop, so the stop and the release run
// as a bounded call: past the limit the graph and all it holds stay with the call's thread,
// which frees them whenever the stop returns, and the road's room goes with them. The
// grabber's callback is taken away first (under the grabber's lock), so no streaming thread
// touches the converter state afterwards.
void ReleaseGraph(MP3_GRAPH* g, DSHOW_ROOM* room) {
  if (g->setup != nullptr) g->setup->SetGrabCallback(nullptr, nullptr);
  int result = DSHOW_CALL_NOT_RUN;
  if (g->graph != nullptr)
    result = RunBoundedDShowCall(ReleaseGraphObjects, FreeGraphRecord, g, g->graph, decodeLimits.releaseMs, room);
  if (result == DSHOW_CALL_LEFT) {
    AddLogLineFormat("%s", kReleaseLeft);
    return;
  }
  // Without a graph nothing can wait; without a thread to give it to, released here as the
  // last resort.
  if (result == DSHOW_CALL_NOT_RUN) ReleaseGraphObjects(g);
  FreeTracked(g);
}

// The message is logged and noted as the cause for the file's refusal line; null when the
// cause was noted alone.
int Fail(MP3_GRAPH* g, DSHOW_ROOM* room, SOUND_CONVERT_STATE* state, const char* message) {
  if (message != nullptr) {
    AddLogLineFormat("%s", message);
    NoteSoundRefusal(state, "%s", message);
  }
  if (g != nullptr) ReleaseGraph(g, room);
  FreeTracked(state->memory.pcmData);
  state->memory.pcmData = nullptr;
  return -1;
}

}  // namespace

void SetMp3DecodeLimits(const MP3_DECODE_LIMITS* limits) { decodeLimits = limits != nullptr ? *limits : kDefaultLimits; }

IPin* FindPinByDirection(IBaseFilter* filter, PIN_DIRECTION direction) {
  IEnumPins* pins = nullptr;
  if (filter == nullptr || FAILED(filter->EnumPins(&pins)) || pins == nullptr) return nullptr;
  IPin* pin = nullptr;
  IPin* found = nullptr;
  while (found == nullptr && pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION its;
    if (SUCCEEDED(pin->QueryDirection(&its)) && its == direction) {
      found = pin;
    } else {
      pin->Release();
    }
  }
  pins->Release();
  return found;
}

HRESULT AppendGrabbedPcm(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, BOOL typeChanged,
                         void* user) {
  (void)start;
  (void)stop;
  (void)typeChanged;
  SOUND_CONVERT_STATE* state = static_cast<SOUND_CONVERT_STATE*>(user);
  auto& m = state->memory;
  if (m.pcmData == nullptr) return 0;
  BYTE* bytes = nullptr;
  if (FAILED(sample->GetPointer(&bytes)) || bytes == nullptr) return 0;
  long length = sample->GetActualDataLength();
  if (length <= 0) return 0;
  int64_t needed = (int64_t)m.pcmSize + length;
  if (needed > m.pcmCapacity) {
    int64_t capacity = (int64_t)m.pcmCapacity * 2;
    if (capacity < needed) capacity = needed;
    if (capacity > kPcmCapacityCap) capacity = kPcmCapacityCap;
    uint8_t* grown = needed <= capacity ? static_cast<uint8_t*>(ReallocTracked(m.pcmData, (size_t)capacity, "", 0)) : nullptr;
    if (grown == nullptr) {
      FreeTracked(m.pcmData);
      m.pcmData = nullptr;
      return 0;
    }
    m.pcmData = grown;
    m.pcmCapacity = (int32_t)capacity;
  }
  memcpy(m.pcmData + m.pcmSize, bytes, (size_t)length);
  m.pcmSize += (int32_t)length;
  return 0;
}

namespace {
// The state reads its PCM from memory.pcmData (pcmSize bytes in the state's format) from now on.
void HoldPcmInMemory(SOUND_CONVERT_STATE* state) {
  state->method = SOUND_METHOD_PCM_MEMORY;
  state->blockSize = (int32_t)state->format.nAvgBytesPerSec;
  if (state->blockSize <= 0 || state->blockSize > (1 << 24)) state->blockSize = 1 << 24;
  state->dataStart = 0;
  state->dataSize = state->memory.pcmSize;
  state->memory.pcmReadPos = 0;
}

// A new graph record holding a copy of the whole file; null when the copy cannot be made.
MP3_GRAPH* ReadIntoNewGraph(SOUND_CONVERT_STATE* state) {
  MP3_GRAPH* g = static_cast<MP3_GRAPH*>(AllocTrackedZeroed(sizeof(MP3_GRAPH), "", 0));
  if (g == nullptr) return nullptr;
  int fileSize = SourceFileSize(state);
  g->fileCopy = static_cast<uint8_t*>(AllocTracked(fileSize > 0 ? (size_t)fileSize : 1, "", 0));
  if (g->fileCopy == nullptr) {
    FreeTracked(g);
    return nullptr;
  }
  g->fileSize = ReadSourceBytes(state, g->fileCopy, fileSize);
  SeekSource(state, 0, 0);
  return g;
}

enum { GRAPH_BUILT, GRAPH_FAILED, GRAPH_LEFT };

// Builds the graph around the file copy: the memory reader, the system's parser and decoder,
// the grabber and the Null Renderer. GRAPH_FAILED sets the message; GRAPH_LEFT: the connection
// through the parser did not return in time and the graph is its thread's now.
int BuildGraph(MP3_GRAPH* g, DSHOW_ROOM* room, const char** failure) {
  g->stream = CreateMemStream(g->fileCopy, g->fileSize, MEM_STREAM_NO_LIMIT);
  if (g->stream == nullptr) return *failure = "MP3変換用 K_CMemStream の作成に失敗しました", GRAPH_FAILED;
  K_CMediaType streamType;
  streamType.majortype = MEDIATYPE_Stream;
  streamType.subtype = MEDIASUBTYPE_MPEG1Audio;
  HRESULT hr = S_OK;
  g->reader = CreateMemReader(g->stream, &streamType, &hr);
  if (g->reader == nullptr) return *failure = "MP3変換用 K_CMemReader の作成に失敗しました", GRAPH_FAILED;
  g->reader->AddRef();
  // The stream and the file copy live as long as the reader, whoever holds it last.
  g->reader->AdoptStream(g->stream, g->fileCopy);
  g->stream = nullptr;
  g->fileCopy = nullptr;
  if (FAILED(CreateSoundComObject(kNullRendererClassId, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  (void**)&g->nullRenderer))) {
    g->nullRenderer = nullptr;
    return *failure = "MP3変換用 NullRender の作成に失敗しました", GRAPH_FAILED;
  }
  if (FAILED(CreateSoundComObject(CLSID_FilterGraph, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_IGraphBuilder,
                                  (void**)&g->graph))) {
    g->graph = nullptr;
    return *failure = "MP3変換用 IGraphBuilder の作成に失敗しました", GRAPH_FAILED;
  }
  g->grabber = CreateSampleGrabber(nullptr, &hr);
  if (g->grabber == nullptr) return *failure = "MP3変換用 K_CSampleGrabber の作成に失敗しました", GRAPH_FAILED;
  g->grabber->AddRef();
  g->grabber->NonDelegatingQueryInterface(IID_ISampleGrabberSetup, (void**)&g->setup);
  K_CMediaType pcmType;
  pcmType.majortype = MEDIATYPE_Audio;
  pcmType.subtype = MEDIASUBTYPE_PCM;
  if (g->setup == nullptr || g->setup->SetAcceptType(&pcmType) != 0)
    return *failure = "サンプルグラバフィルタのメディアタイプの設定に失敗しました", GRAPH_FAILED;
  if (g->graph->AddFilter(g->grabber, L"SampleGrabber") != 0)
    return *failure = "サンプルグラバフィルタのグラフへの追加に失敗しました", GRAPH_FAILED;
  if (g->graph->AddFilter(g->reader, L"MemFile") != 0)
    return *failure = "メモリファイルフィルタのグラフへの追加に失敗しました", GRAPH_FAILED;
  if (g->graph->AddFilter(g->nullRenderer, L"File Renderer") != 0)
    return *failure = "ヌルレンダラーフィルタのグラフへの追加に失敗しました", GRAPH_FAILED;
  // The system's parser reads the file here: a damaged one can keep it for good.
  g->connected = E_FAIL;
  int call = RunBoundedDShowCall(ConnectReaderToGrabber, ReleaseGraphAndFree, g, g->graph, decodeLimits.stallMs, room);
  if (call == DSHOW_CALL_LEFT) return GRAPH_LEFT;
  if (call != DSHOW_CALL_RETURNED || FAILED(g->connected)) return *failure = "グラフの構築に失敗しました", GRAPH_FAILED;
  // A grabber the builder left unconnected has no output to connect: the caller builds again.
  AM_MEDIA_TYPE connected = {};
  if (g->setup->QueryConnectedType(&connected) == VFW_E_NOT_CONNECTED) return GRAPH_BUILT;
  FreeMediaTypeFields(&connected);
  if (FAILED(ConnectGrabberToNull(g))) return *failure = "既存レンダラーをNullレンダラーと交換する処理が失敗しました", GRAPH_FAILED;
  return GRAPH_BUILT;
}

// The decoder's output format from the grabber's connected type; a refusal message, or null.
const char* TakeConnectedFormat(const AM_MEDIA_TYPE* connected, WAVEFORMATEX* f) {
  const WAVEFORMATEX* wave = reinterpret_cast<const WAVEFORMATEX*>(connected->pbFormat);
  if (connected->formattype != FORMAT_WaveFormatEx || wave == nullptr || connected->cbFormat < sizeof(PCMWAVEFORMAT))
    return "サポート外のストリームフォーマットです。";
  if (wave->wFormatTag != WAVE_FORMAT_PCM || wave->nChannels == 0 || wave->nBlockAlign == 0)
    return "サポート外のオーディオフォーマットです。";
  memset(f, 0, sizeof(*f));
  f->wFormatTag = WAVE_FORMAT_PCM;
  f->nChannels = wave->nChannels;
  f->nSamplesPerSec = wave->nSamplesPerSec;
  f->nBlockAlign = wave->nBlockAlign;
  f->nAvgBytesPerSec = f->nBlockAlign * f->nSamplesPerSec;
  f->wBitsPerSample = (WORD)(f->nBlockAlign * 8 / f->nChannels);
  return nullptr;
}

// The PCM buffer a decode starts with: the frames' sound in the decoder's format and a second
// more, within kPcmPerCompressedByte times the file's bytes (a megabyte at least, below that).
int64_t FirstPcmCapacity(int64_t framesUs, int fileSize, const WAVEFORMATEX* format) {
  int64_t bound = (int64_t)fileSize * kPcmPerCompressedByte;
  if (bound < 0x100000) bound = 0x100000;
  int64_t capacity = bound;
  if (framesUs > 0 && framesUs / 1000000 < 0x10000)
    capacity = (framesUs + 1000000) * format->nAvgBytesPerSec / 1000000;
  if (capacity > bound) capacity = bound;
  if (capacity > kPcmCapacityCap) capacity = kPcmCapacityCap;
  if (capacity < format->nBlockAlign) capacity = format->nBlockAlign;
  return capacity < 1 ? 1 : capacity;
}

// Runs the built graph without a clock until it completes, collecting its PCM; the graph is
// released whatever happens.
int RunGraph(MP3_GRAPH* g, DSHOW_ROOM* room, SOUND_CONVERT_STATE* state, int64_t framesUs) {
  if (g->setup->SetGrabCallback(AppendGrabbedPcm, state) != 0) return Fail(g, room, state, "コールバック関数を設定できません");
  int64_t capacity = FirstPcmCapacity(framesUs, g->fileSize, &state->format);
  state->memory.pcmData = static_cast<uint8_t*>(AllocTracked((size_t)capacity, "", 0));
  // A first guess the memory cannot hold is no refusal: the PCM grows from a megabyte then.
  if (state->memory.pcmData == nullptr && capacity > 0x100000) {
    capacity = 0x100000;
    state->memory.pcmData = static_cast<uint8_t*>(AllocTracked((size_t)capacity, "", 0));
  }
  state->memory.pcmCapacity = (int32_t)capacity;
  if (state->memory.pcmData == nullptr) return Fail(g, room, state, "PCMデータを格納するメモリ領域の確保に失敗しました");
  state->memory.pcmSize = 0;

  if (FAILED(g->graph->QueryInterface(IID_IMediaFilter, (void**)&g->mediaFilter)))
    return Fail(g, room, state, "IMediaFilter の取得に失敗しました");
  g->mediaFilter->SetSyncSource(nullptr);
  if (FAILED(g->graph->QueryInterface(IID_IMediaControl, (void**)&g->control)))
    return Fail(g, room, state, "IMediaControl の取得に失敗しました");
  if (FAILED(g->graph->QueryInterface(IID_IMediaEvent, (void**)&g->events)))
    return Fail(g, room, state, "IMediaEvent の取得に失敗しました");
  g->control->Run();
  if (PumpWindowMessages() == -1 || LibraryEnding()) return Fail(g, room, state, kEnded);
  DWORD started = GetTickCount(), lastGrowth = started;
  DWORD allowed = decodeLimits.totalMs + (DWORD)((int64_t)decodeLimits.msPerMegabyte * g->fileSize / 0x100000);
  int32_t seen = 0;
  for (;;) {
    long code = 0;
    HRESULT hr = g->events->WaitForCompletion(kWaitStepMs, &code);
    // A completion other than the end (an error, a user abort) is a failure.
    if (hr == S_OK && code == EC_COMPLETE) break;
    if (hr == S_OK) return Fail(g, room, state, "MP3変換の途中でエラーが発生しました");
    if (PumpWindowMessages() == -1 || LibraryEnding()) return Fail(g, room, state, kEnded);
    DWORD now = GetTickCount();
    int32_t size = *static_cast<volatile int32_t*>(&state->memory.pcmSize);
    if (size != seen) {
      seen = size;
      lastGrowth = now;
    }
    if (now - lastGrowth > decodeLimits.stallMs || now - started > allowed)
      return Fail(g, room, state, "MP3変換が制限時間内に終わりませんでした");
  }
  // The graph is stopped (in the release) before anything else is looked at, so the
  // streaming thread no longer touches the state.
  ReleaseGraph(g, room);
  if (state->memory.pcmData == nullptr) return Fail(nullptr, room, state, "PCMデータを格納するメモリ領域の再確保に失敗しました");
  // Samples may end inside a frame: only whole frames are handed out, as on every road.
  state->memory.pcmSize -= state->memory.pcmSize % state->format.nBlockAlign;
  // The spare room of the growth goes back: the PCM is held as long as the converter lives.
  if (state->memory.pcmSize > 0 && state->memory.pcmSize < state->memory.pcmCapacity) {
    void* fitted = ReallocTracked(state->memory.pcmData, (size_t)state->memory.pcmSize, "", 0);
    if (fitted != nullptr) {
      state->memory.pcmData = static_cast<uint8_t*>(fitted);
      state->memory.pcmCapacity = state->memory.pcmSize;
    }
  }
  HoldPcmInMemory(state);
  return 0;
}
}  // namespace

namespace {
// The samples per channel of the decoded PCM, counted at the frames' rate.
int64_t DecodedSamples(const SOUND_CONVERT_STATE* state, const MPEG_AUDIO_VIEW& view) {
  int64_t decoded = state->memory.pcmSize / state->format.nBlockAlign;
  uint32_t rate = state->format.nSamplesPerSec;
  return rate == view.rate || rate == 0 ? decoded : decoded * view.rate / rate;
}

// Keeps of the decoded PCM the samples that are the file's sound (the decoder decoded every
// frame of the view). The system's decoder gives a few samples more or fewer at the end than
// the frames hold now and then: within two frames, its PCM is first made as long as the frames
// (silence added), so that both roads give the same length.
void KeepTheSound(SOUND_CONVERT_STATE* state, const MPEG_AUDIO_VIEW& view) {
  auto& m = state->memory;
  int align = state->format.nBlockAlign;
  if (state->format.nSamplesPerSec != view.rate || align == 0 || m.pcmData == nullptr) return;
  int64_t decoded = m.pcmSize / align, frames = view.rawSamples, bytes = frames * align;
  int64_t off = decoded > frames ? decoded - frames : frames - decoded;
  if (off > 0 && off <= 2 * view.frameSamples && bytes <= kPcmCapacityCap) {
    if (bytes > m.pcmCapacity) {
      auto* grown = static_cast<uint8_t*>(ReallocTracked(m.pcmData, (size_t)bytes, "", 0));
      if (grown == nullptr) return;
      m.pcmData = grown;
      m.pcmCapacity = (int32_t)bytes;
    }
    if (bytes > m.pcmSize) memset(m.pcmData + m.pcmSize, 0, (size_t)(bytes - m.pcmSize));
    m.pcmSize = (int32_t)bytes;
  }
  m.pcmSize = KeepSoundOfSpan(view.span, align, 0, m.pcmData, m.pcmSize);
  state->dataSize = m.pcmSize;
}

// The decode of one file under the road's room, which the caller gives back at the end.
int DecodeInRoom(SOUND_CONVERT_STATE* state, DSHOW_ROOM* room) {
  int64_t shortBefore = -1;
  for (int attempt = 1;; attempt++) {
    if (LibraryEnding()) return Fail(nullptr, room, state, kEnded);
    MP3_GRAPH* g = ReadIntoNewGraph(state);
    if (g == nullptr) return -1;
    // Only MPEG audio goes to the system's parsers: anything else (a movie, another container)
    // could make them deliver sound of their own or never end.
    // Said only in the file's refusal line: a file that another reader knew as its own is
    // refused for that reader's cause.
    MPEG_AUDIO_VIEW view;
    if (!HoldsMpegAudioFrames(g->fileCopy, g->fileSize) || MakeMpegAudioView(g->fileCopy, g->fileSize, &view) != 0) {
      NoteSoundRefusal(state, "MPEGオーディオのフレームが見つかりません");
      return Fail(g, room, state, nullptr);
    }
    // The system's parser reads the frames alone: no tag or junk can describe the stream, it
    // stops at no info frame's count (joined files), and its decoder, knowing no delay or
    // padding, decodes every frame, which are then trimmed as on the ACM road.
    FreeTracked(g->fileCopy);
    g->fileCopy = view.frames;
    g->fileSize = view.size;
    g->soundTime = view.rawSamples * 10000000 / view.rate;
    view.frames = nullptr;
    // Room for the graph before it exists; a graph released by its thread took the room of
    // the attempt before along.
    // Other decodes give their room back within their own limits: the wait goes on while they
    // do, and is given up only when none ended within a whole decode's limit.
    int reserved = ReserveDShowRoom(room, decodeLimits.stallMs + decodeLimits.totalMs + decodeLimits.releaseMs);
    if (reserved == DSHOW_ROOM_HELD_BY_LEFT_WORKS) return Fail(g, room, state, kNoRoom);
    // An end that began while the decode waited: no graph is built.
    if (reserved == DSHOW_ROOM_ENDING || LibraryEnding()) return Fail(g, room, state, kEnded);
    if (reserved != 0) return Fail(g, room, state, kNoRoomFromRoads);
    const char* failure = nullptr;
    int built = BuildGraph(g, room, &failure);
    if (built == GRAPH_LEFT) return Fail(nullptr, room, state, kRenderLeft);
    if (built == GRAPH_FAILED) return Fail(g, room, state, failure);
    AM_MEDIA_TYPE connected = {};
    HRESULT hr = g->setup->QueryConnectedType(&connected);
    if (hr == VFW_E_NOT_CONNECTED && attempt < kGraphAttempts) {
      ReleaseGraph(g, room);
      Sleep(kRebuildPauseMs);
      continue;
    }
    if (hr != 0) return Fail(g, room, state, "音声が含まれていないか、オーディオフォーマットの取得に失敗しました。");
    const char* refusal = TakeConnectedFormat(&connected, &state->format);
    // The connected type's format block is ours to free.
    FreeMediaTypeFields(&connected);
    if (refusal != nullptr) return Fail(g, room, state, refusal);
    // The PCM block starts at what the frames decode to (every frame, before the trim).
    if (RunGraph(g, room, state, view.rawSamples * 1000000 / view.rate) != 0) return -1;
    // A decode more than two frames short of the frames' sound is not the whole sound: the
    // file is decoded again, and refused when no attempt gives it whole (or one gives the same
    // short sound as the attempt before: the decoder ends there every time).
    int64_t decoded = DecodedSamples(state, view);
    bool again = attempt < kGraphAttempts && decoded != shortBefore;
    if (Mp3DecodeIsWhole(decoded, view.rawSamples, view.frameSamples, view.rate, again ? 1 : 0)) {
      KeepTheSound(state, view);
      LogMpegAudioLeftOut(view);
      return 0;
    }
    ClosePcmMemory(state);
    state->memory.pcmSize = 0;
    if (!again) {
      NoteSoundRefusal(state, "変換で得られた音声 (%lld サンプル) がフレームの音声 (%lld サンプル) より短くなります",
                       (long long)decoded, (long long)view.rawSamples);
      return Fail(nullptr, room, state, nullptr);
    }
    shortBefore = decoded;
  }
}
}  // namespace

int DecodeMp3WithDirectShow(SOUND_CONVERT_STATE* state) {
  memset(&state->memory, 0, sizeof(state->memory));
  // The road holds its room from before its graph exists until the graph is let go.
  DSHOW_ROOM room = {};
  int result = DecodeInRoom(state, &room);
  ReturnDShowRoom(&room);
  return result;
}

int ReadPcmMemoryBlock(SOUND_CONVERT_STATE* state) {
  auto& m = state->memory;
  if (m.pcmReadPos >= m.pcmSize) return -1;
  int n = m.pcmSize - m.pcmReadPos;
  if (n > state->blockSize) n = state->blockSize;
  memcpy(state->block, m.pcmData + m.pcmReadPos, (size_t)n);
  state->blockHeld = n;
  m.pcmReadPos += n;
  return 0;
}

int SeekPcmMemory(SOUND_CONVERT_STATE* state, int samplePosition) {
  int64_t target = (int64_t)samplePosition * state->format.nBlockAlign;
  if (target < 0) target = 0;
  if (target > state->memory.pcmSize) target = state->memory.pcmSize;
  state->blockHeld = 0;
  state->blockOffset = 0;
  state->position = (int32_t)target;
  state->memory.pcmReadPos = (int32_t)target;
  return 0;
}

int GetPcmMemorySize(SOUND_CONVERT_STATE* state) { return state->memory.pcmSize; }

void AdoptPcmMemory(SOUND_CONVERT_STATE* state, const WAVEFORMATEX* format, void* pcm, int size) {
  memset(&state->memory, 0, sizeof(state->memory));
  state->format = *format;
  state->memory.pcmData = static_cast<uint8_t*>(pcm);
  state->memory.pcmCapacity = size;
  state->memory.pcmSize = size;
  HoldPcmInMemory(state);
}

int ClosePcmMemory(SOUND_CONVERT_STATE* state) {
  FreeTracked(state->memory.pcmData);
  state->memory.pcmData = nullptr;
  return 0;
}
