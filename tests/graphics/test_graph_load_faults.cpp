// Graph loads that fail, synchronous and on a loader thread, on Wine's real Direct3D 9 device:
// an image a loader claims but cannot decode, or one that memory ran out for, is refused with
// its log line (and the decoder's reason) and never tried as a movie; a file no loader claims
// goes to the movie road whatever its size; the decoders never write to standard error; a
// texture update that fails fails the load; a texture that cannot be made on a loader thread
// ends the load instead of holding it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/handles.h"
#include "core/memory.h"
#include "file/file_access.h"
#include "graphics/device/d3d_calls.h"
#include "graphics/graphs/graph_handles.h"
#include "graphics/graphs/graph_load.h"
#include "korvel.h"
#include "movie/movie_handles.h"
#include "../image/image_builders.h"
#include "../image/image_test_util.h"
#include "read_back.h"
#include "real_device.h"
#include "test_support.h"

namespace {
const char kMovieRoad[] = "右記のグラフィックファイルのロードに失敗しました";
const char kMemoryLine[] = "の読み込みに必要なメモリ領域の確保に失敗しました";
const char kAllocTable[] = "Alloc memory dump";
const char kDecoderReason[] = "画像のデコードに失敗しました：";
const char kMovie[] = "../../fixtures/movie/multi.ogv";

class GraphLoadFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartRealDevice(); }
  static void TearDownTestSuite() { EndRealDevice(); }
  void TearDown() override { DeviceCalls = RealDeviceCalls; }

  // Loads the file synchronously (-1 or the handle), or on a loader thread: the handle comes
  // back at once and the load's outcome once the pump has served it (-1 when it was deleted).
  static HANDLE_VALUE Load(const char* file, int async, int managedPool = 1) {
    GRAPH_LOAD_PARAM settings;
    CaptureGraphLoadParam(&settings);
    settings.settings.create.managedPool = managedPool;
    HANDLE_VALUE h = LoadGraphFromFile(&settings, 0, -1, file, 0, 0, async);
    if (!async || h == -1) return h;
    DWORD start = GetTickCount();
    while (IsHandleLoading(h) == 1 && GetTickCount() - start < 20000) {
      PumpWindowMessages();
      Sleep(1);
    }
    EXPECT_NE(IsHandleLoading(h), 1) << file << ": the load never ended";
    return IsGraphHandleValid(h) ? h : -1;
  }
  static std::string FullPath(const char* file) {
    char full[FILE_PATH_CHARS];
    EXPECT_EQ(ToFullPath(file, full, nullptr), 0);
    return full;
  }
  // The log as it stands. The library opens it for each line it writes, sharing it with no
  // reader: a read while a thread of a movie writes finds it held and is tried again.
  static std::string Log() {
    std::string log = ReadLogWithoutStamps();
    for (DWORD start = GetTickCount(); log.empty() && GetTickCount() - start < 10000; log = ReadLogWithoutStamps())
      Sleep(5);
    return log;
  }
  // The log written since the mark.
  static std::string LogSince(size_t mark) {
    std::string log = Log();
    return mark <= log.size() ? log.substr(mark) : "";
  }
};

// A 24-bit BMP of a numbered pattern.
std::string NumberedBmp(int w, int h) {
  std::string px;
  int row = (w * 3 + 3) / 4 * 4;
  for (int y = h - 1; y >= 0; y--) {
    std::string r;
    for (int x = 0; x < w; x++) r += std::string{(char)(x * 9), (char)(y * 7), (char)(x + y)};
    px += r + std::string(row - w * 3, '\0');
  }
  return MakeBmp(w, h, 24, 0, "", px);
}

TEST_F(GraphLoadFaults, DamagedImagesAreRefusedAsImagesNotTriedAsMovies) {
  std::string jpg = Fixture("rgb.jpg"), png = Fixture("rgb.png");
  jpg[22] = 0, jpg[23] = 1;  // the quantisation table's length below its own two bytes
  png[29] ^= 0x55;           // the header chunk fails its CRC
  std::string bmp = NumberedBmp(8, 8);
  bmp.resize(bmp.size() - 40);  // rows missing
  // TGA files have no signature: a header the loader accepts claims the file.
  std::string tga = MakeTga(2, 8, 8, 24, 0x20, std::string(8 * 8 * 3, 'p'));
  tga.resize(tga.size() - 30);  // pixels missing
  // The decoder libraries' reasons are logged; the library's own decoders log none.
  struct Row {
    const char* file;
    std::string bytes;
    std::string reason;
  } rows[] = {{"bogus marker.jpg", jpg, std::string(kDecoderReason) + "Bogus marker length"},
              {"bad crc.png", png, std::string(kDecoderReason) + "IHDR: CRC error"},
              {"short rows.bmp", bmp, ""},
              {"short pixels.tga", tga, ""}};
  for (const Row& r : rows) {
    ASSERT_TRUE(WriteWholeFile(r.file, r.bytes));
    std::string expected = "画像ファイル " + FullPath(r.file) + " は壊れているか対応していない形式のため読み込めませんでした";
    for (int async : {0, 1}) {
      size_t mark = Log().size();
      EXPECT_EQ(Load(r.file, async), -1) << r.file << (async ? " on a loader thread" : "");
      std::string log = LogSince(mark);
      EXPECT_NE(log.find(expected), std::string::npos) << r.file << (async ? " on a loader thread" : "") << "\n" << log;
      EXPECT_EQ(log.find(kMovieRoad), std::string::npos) << r.file << " was tried as a movie";
      if (r.reason.empty()) EXPECT_EQ(log.find(kDecoderReason), std::string::npos) << r.file << "\n" << log;
      else EXPECT_NE(log.find(r.reason), std::string::npos) << r.file << "\n" << log;
    }
  }
  int cursor = -1;
  EXPECT_EQ(NextHandleRecord(HANDLE_TYPE_MOVIE, &cursor), nullptr);
}

// Memory refused for the decoder's pixel block: refused with the memory line, not a movie.
TEST_F(GraphLoadFaults, ImageThatMemoryRanOutForIsRefusedNotTriedAsMovie) {
  ASSERT_TRUE(WriteWholeFile("large.bmp", NumberedBmp(96, 64)));
  std::string expected = "画像ファイル " + FullPath("large.bmp") + " の読み込みに必要なメモリ領域の確保に失敗しました";
  for (int async : {0, 1}) {
    size_t mark = Log().size();
    HANDLE_VALUE h;
    {
      RefuseBlocksOfSize refusing((size_t)96 * 3 * 64);  // the top-down copy of the rows
      h = Load("large.bmp", async);
    }
    EXPECT_EQ(h, -1) << (async ? "on a loader thread" : "");
    std::string log = LogSince(mark);
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    EXPECT_EQ(log.find(kMovieRoad), std::string::npos) << "tried as a movie";
  }
  HANDLE_VALUE h = Load("large.bmp", 0);
  EXPECT_NE(h, -1) << "with the memory it loads";
  DeleteGraphHandle(h, 0);
}

// A file of size bytes: head, then zeros. The zeros are made by moving the end of the file, so
// the file system keeps them as a hole and the file takes only the head's room on disk.
bool WritePaddedFile(const char* name, const std::string& head, LONGLONG size) {
  HANDLE f = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  LARGE_INTEGER end;
  end.QuadPart = size;
  bool ok = WriteFile(f, head.data(), (DWORD)head.size(), &written, nullptr) && written == head.size() &&
            SetFilePointerEx(f, end, nullptr, FILE_BEGIN) && SetEndOfFile(f);
  CloseHandle(f);
  return ok;
}

// A WAVE file of 16-bit mono silence.
std::string WaveFile(int samples) {
  auto le = [](uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += (char)(v >> (8 * i));
    return s;
  };
  std::string format = le(1, 2) + le(1, 2) + le(22050, 4) + le(44100, 4) + le(2, 2) + le(16, 2);
  std::string data = std::string(samples * 2, '\0');
  return "RIFF" + le(4 + 24 + 8 + (uint32_t)data.size(), 4) + "WAVE" + "fmt " + le(16, 4) + format + "data" +
         le((uint32_t)data.size(), 4) + data;
}

// A file no image loader claims goes to the movie road whatever its size, and where memory is
// short: no loader reads more of it than a header, so none runs out of memory for it, and the
// log holds no image memory line and no allocation table. The test movie padded with zeros to
// 640 MB (a sparse file) under a heap that refuses blocks above 256 MB, as a 32-bit process
// cannot have one; a WAVE file under a heap that refuses a block of its size.
TEST_F(GraphLoadFaults, FileNoLoaderClaimsGoesToTheMovieRoadWhateverItsSize) {
  std::string movie = ReadWholeFile(kMovie);
  ASSERT_FALSE(movie.empty()) << kMovie;
  const LONGLONG paddedSize = 640LL << 20;
  struct REMOVED_AT_END {
    ~REMOVED_AT_END() { DeleteFileA("padded.ogv"); }
  } removedAtEnd;
  ASSERT_TRUE(WritePaddedFile("padded.ogv", movie, paddedSize));
  ASSERT_TRUE(WriteWholeFile("silence.wav", WaveFile(150000)));
  struct Row {
    const char* file;
    size_t limit;
    bool theora;  // loads as a Theora movie; else the movie road may refuse it, but not as an image
  } rows[] = {{"silence.wav", 256u << 10, false}, {"padded.ogv", 256u << 20, true}};
  for (const Row& r : rows) {
    for (int async : {0, 1}) {
      std::string where = std::string(r.file) + (async ? " on a loader thread" : "");
      size_t mark = Log().size();
      HANDLE_VALUE h;
      {
        RecordingHeap shortOfMemory(r.limit);
        h = Load(r.file, async);
      }
      std::string log = LogSince(mark);
      EXPECT_EQ(log.find(kMemoryLine), std::string::npos) << where << "\n" << log;
      EXPECT_EQ(log.find(kAllocTable), std::string::npos) << where << ": the allocation table was logged";
      if (r.theora) {
        EXPECT_LT(HeapRecord().largest, (size_t)16 << 20) << where << ": a block the size of the file was asked for";
        EXPECT_NE(h, -1) << where << "\n" << log;
        GRAPH_RECORD* g = h != -1 ? GetGraphRecord(h, 0) : nullptr;
        MOVIE_RECORD* m = g != nullptr ? GetMovieRecord(g->movieHandle) : nullptr;
        EXPECT_TRUE(m != nullptr && m->theora == 1) << where << ": not shown as a Theora movie";
      } else {
        EXPECT_EQ(log.find("画像ファイル " + FullPath(r.file)), std::string::npos)
            << where << " was refused as an image\n" << log;
      }
      if (h != -1) DeleteGraphHandle(h, 0);
    }
  }
}

// Loads that succeed leave standard error silent: libjpeg and libpng, looking at a PNG or a
// movie that is not theirs, say nothing, and their reasons reach the log neither.
TEST_F(GraphLoadFaults, GoodLoadsLeaveStandardErrorSilent) {
  ASSERT_TRUE(WriteWholeFile("good.png", Fixture("rgb.png")));
  size_t mark = Log().size();
  fflush(stderr);
  int saved = _dup(2);
  int capture = _open("stderr.txt", _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (capture >= 0) _dup2(capture, 2);
  HANDLE_VALUE loaded[] = {Load("good.png", 0), Load("good.png", 1), Load(kMovie, 0), Load(kMovie, 1)};
  fflush(stderr);
  _dup2(saved, 2);
  _close(saved);
  ASSERT_GE(capture, 0);
  _close(capture);
  for (HANDLE_VALUE h : loaded) {
    EXPECT_NE(h, -1);
    if (h != -1) DeleteGraphHandle(h, 0);
  }
  EXPECT_EQ(ReadWholeFile("stderr.txt"), "");
  std::string log = LogSince(mark);
  EXPECT_EQ(log.find(kDecoderReason), std::string::npos) << log;
}

// The pixels reach a default-pool texture only through the update from the system-memory
// texture: an update that fails fails the load, which says so, and leaves no graph behind.
TEST_F(GraphLoadFaults, FailedTextureUpdateFailsTheLoad) {
  ASSERT_TRUE(WriteWholeFile("numbered.bmp", NumberedBmp(16, 16)));
  for (int async : {0, 1}) {
    DeviceCalls.DeviceUpdateTexture = [](IDirect3DBaseTexture9*, IDirect3DBaseTexture9*) -> HRESULT {
      return E_OUTOFMEMORY;
    };
    size_t mark = Log().size();
    HANDLE_VALUE h = Load("numbered.bmp", async, 0);
    DeviceCalls = RealDeviceCalls;
    EXPECT_EQ(h, -1) << (async ? "on a loader thread" : "") << ": a graph without its pixels was made";
    if (h != -1) DeleteGraphHandle(h, 0);
    EXPECT_NE(LogSince(mark).find("テクスチャへの画像の転送に失敗しました"), std::string::npos);
    // With the update working, the same load gives the pixels.
    h = Load("numbered.bmp", async, 0);
    ASSERT_NE(h, -1);
    std::vector<uint32_t> px = ReadGraphTexture(h);
    ASSERT_EQ(px.size(), 256u);
    EXPECT_EQ(px[5 * 16 + 3] & 0xFFFFFF, (uint32_t)(8 << 16 | 35 << 8 | 27));
    DeleteGraphHandle(h, 0);
  }
}

// Every release of a device object off the main thread waits until the main thread has looked
// at the handle being loaded (or 10 s), so that each moment of a failed load's end is seen.
struct RELEASE_PAUSE {
  DWORD mainThread;
  HANDLE paused, go;  // auto-reset: one release held, one let go
  volatile LONG inside;
};
RELEASE_PAUSE releasePause;

ULONG PausedRelease(IUnknown* object) {
  if (GetCurrentThreadId() != releasePause.mainThread) {
    InterlockedIncrement(&releasePause.inside);
    SetEvent(releasePause.paused);
    WaitForSingleObject(releasePause.go, 10000);
    InterlockedDecrement(&releasePause.inside);
  }
  return RealDeviceCalls.ReleaseComObject(object);
}

// A load that fails on a loader thread is never seen as loaded: while its handle goes (its
// textures released on the loader thread, each release held until the main thread has looked)
// the handle counts as loading or is refused, never as a graph without its pixels.
TEST_F(GraphLoadFaults, FailedLoadOnALoaderThreadIsNeverSeenAsLoaded) {
  ASSERT_TRUE(WriteWholeFile("numbered.bmp", NumberedBmp(16, 16)));
  releasePause = {GetCurrentThreadId(), CreateEventA(nullptr, FALSE, FALSE, nullptr),
                  CreateEventA(nullptr, FALSE, FALSE, nullptr), 0};
  DeviceCalls.DeviceUpdateTexture = [](IDirect3DBaseTexture9*, IDirect3DBaseTexture9*) -> HRESULT {
    return E_OUTOFMEMORY;
  };
  DeviceCalls.ReleaseComObject = PausedRelease;
  GRAPH_LOAD_PARAM settings;
  CaptureGraphLoadParam(&settings);
  settings.settings.create.managedPool = 0;
  HANDLE_VALUE h = LoadGraphFromFile(&settings, 0, -1, "numbered.bmp", 0, 0, 1);
  ASSERT_NE(h, -1);
  int pauses = 0, seenLoaded = 0, looks = 0;
  for (DWORD start = GetTickCount(); GetTickCount() - start < 30000;) {
    bool paused = WaitForSingleObject(releasePause.paused, 1) == WAIT_OBJECT_0;
    int loading = IsHandleLoading(h), valid = IsGraphHandleValid(h);
    looks++;
    if (loading == 0 || valid != 0) seenLoaded++;
    if (paused) {
      pauses++;
      SetEvent(releasePause.go);
      continue;
    }
    if (loading == -1 && releasePause.inside == 0) break;
    PumpWindowMessages();
  }
  DeviceCalls = RealDeviceCalls;
  EXPECT_EQ(IsHandleLoading(h), -1) << "the failed load left its handle";
  EXPECT_GT(pauses, 0) << "no device object was released off the main thread";
  EXPECT_EQ(seenLoaded, 0) << "of " << looks << " looks, " << pauses << " during releases";
  CloseHandle(releasePause.paused);
  CloseHandle(releasePause.go);
}

// A texture that cannot be made on a loader thread deletes the half-made handle there: the
// worker does not wait for its own load to end, and the load ends with its log line.
TEST_F(GraphLoadFaults, TextureThatCannotBeMadeOnALoaderThreadEndsTheLoad) {
  ASSERT_TRUE(WriteWholeFile("numbered.bmp", NumberedBmp(16, 16)));
  DeviceCalls.DeviceCreateTexture = [](UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                       IDirect3DTexture9** out, HANDLE* shared) -> HRESULT {
    if (pool != D3DPOOL_SYSTEMMEM) return E_OUTOFMEMORY;
    return RealDeviceCalls.DeviceCreateTexture(w, h, levels, usage, format, pool, out, shared);
  };
  size_t mark = Log().size();
  EXPECT_EQ(Load("numbered.bmp", 1), -1);
  DeviceCalls = RealDeviceCalls;
  EXPECT_NE(LogSince(mark).find("テクスチャの作成に失敗しました"), std::string::npos);
  HANDLE_VALUE h = Load("numbered.bmp", 1);
  EXPECT_NE(h, -1) << "the loader threads still serve";
  DeleteGraphHandle(h, 0);
}
}  // namespace
