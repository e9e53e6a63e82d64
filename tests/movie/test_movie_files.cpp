// Movies opened from where the file layer finds them, under Wine: a Theora movie read straight
// from inside an archive; a file DirectShow must play that lies inside an archive, rendered from
// a temporary copy that is byte for byte the archived file and is deleted with the movie; and
// a file rendered through Wine's own DirectShow graph into the library's renderer filter, its
// frames arriving, ending at its stop position; a Theora picture at an offset in its coded
// frame shown alike by the library's decoder and by DirectShow.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../dshow/dsound_count.h"
#include "../dshow/dsound_lock_holder.h"
#include "movie/movie_dshow_calls.h"
#include "kva_writer.h"
#include "movie/movie_handles.h"
#include "movie/movie_renderer.h"
#include "movie_fixture.h"
#include "real_device.h"
#include "sound/dsound_lock.h"

namespace {
using namespace movie_test;

std::string WideToNarrow(const WCHAR* wide) {
  char narrow[MAX_PATH * 2] = "";
  WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, sizeof narrow, nullptr, nullptr);
  return narrow;
}

class MovieFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // clips.KVA: the archive the file layer reads "clips\..." paths from.
    std::vector<KVA_WRITER_ENTRY> entries(2);
    entries[0].path = "MULTI.OGV";
    entries[0].data = MovieBytes("multi.ogv");
    entries[1].path = "TONE.OGG";
    entries[1].data = MovieBytes("tone.ogg");
    KVA_WRITER_OPTIONS options;
    std::vector<uint8_t> image = WriteKvaImage(entries, options);
    ASSERT_TRUE(WriteWholeFile("clips.KVA", std::string(image.begin(), image.end())));
    StartRealDevice();
  }
  void TearDown() override { EndRealDevice(); }
};

TEST_F(MovieFiles, TheoraMovieIsReadStraightFromInsideAnArchive) {
  int option = 0, w = 0, h = 0;
  HANDLE_VALUE movie = CreateMovieFromFile(&option, "clips\\multi.ogv", &w, &h, 0, 0);
  ASSERT_GE(movie, 0);
  MOVIE_RECORD* m = GetMovieRecord(movie);
  EXPECT_EQ(m->theora, 1);
  EXPECT_EQ(m->temporaryFile, 0);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
  THEORA_MOVIE_INFO info = {};
  GetTheoraInfo(m->decoder, &info);
  EXPECT_EQ(info.frameCount, 40);
  StepTheoraFrames(m->decoder, 17);
  EXPECT_EQ(PresentedIdentity(m->decoder), 17);
  EXPECT_EQ(DeleteMovieHandle(movie), 0);
}

// Only when the graph cannot render the name does the library copy the file.
TEST_F(MovieFiles, ArchivedFileIsRenderedFromATemporaryCopyDeletedWithTheMovie) {
  int option = 0;
  HANDLE_VALUE byName = CreateMovieFromFile(&option, MoviePath("tone.ogg").c_str(), nullptr, nullptr, 0, 0);
  if (byName < 0) GTEST_SKIP() << "Wine's DirectShow graph renders no Ogg Vorbis file here (GStreamer plugins missing)";
  EXPECT_EQ(GetMovieRecord(byName)->temporaryFile, 0) << "a real file is rendered under its name";
  EXPECT_EQ(GetMovieRecord(byName)->theora, 0);
  DeleteMovieHandle(byName);

  HANDLE_VALUE movie = CreateMovieFromFile(&option, "clips\\tone.ogg", nullptr, nullptr, 0, 0);
  ASSERT_GE(movie, 0);
  MOVIE_RECORD* m = GetMovieRecord(movie);
  ASSERT_EQ(m->temporaryFile, 1);
  std::string copy = WideToNarrow(m->path);
  EXPECT_NE(copy.find("tmp"), std::string::npos) << copy;
  EXPECT_TRUE(ReadWholeFile(copy) == MovieBytes("tone.ogg")) << "the copy is the archived file";
  EXPECT_EQ(DeleteMovieHandle(movie), 0);
  // A release that takes longer than its limit (a loaded machine) deletes the copy on its thread.
  EXPECT_TRUE(WaitFor([&] { return GetFileAttributesA(copy.c_str()) == INVALID_FILE_ATTRIBUTES; }, 30000))
      << "deleted after the graph let go of it";
}

// A movie's sound goes to the system's audio renderer the open puts into the graph, made under
// the process's DirectSound lock (and let go under it with the movie): the graph builder makes
// no DirectSound object of its own on whatever thread renders the file.
TEST_F(MovieFiles, MovieSoundGoesToAnAudioRendererMadeUnderTheDirectSoundLock) {
  dsound_count::DSOUND_CREATE_COUNT count(DirectSoundObjectsLockedHere);
  if (!count.Installed()) GTEST_SKIP() << "no quartz.dll importing DirectSoundCreate8 here";
  int option = 0;
  HANDLE_VALUE movie = CreateMovieFromFile(&option, MoviePath("tone.ogg").c_str(), nullptr, nullptr, 0, 0);
  if (movie < 0) GTEST_SKIP() << "Wine's DirectShow graph renders no Ogg Vorbis file here (GStreamer plugins missing)";
  MOVIE_RECORD* m = GetMovieRecord(movie);
  EXPECT_GE(count.Made(), 1) << "the sound has a DirectSound renderer";
  EXPECT_EQ(count.MadeUnlocked(), 0) << "every DirectSound object made under the lock";
  ASSERT_NE(m->audioRenderer, nullptr);
  IEnumPins* pins = nullptr;
  IPin* pin = nullptr;
  IPin* upstream = nullptr;
  ASSERT_TRUE(SUCCEEDED(m->audioRenderer->EnumPins(&pins)) && pins->Next(1, &pin, nullptr) == S_OK);
  EXPECT_TRUE(SUCCEEDED(pin->ConnectedTo(&upstream)) && upstream != nullptr) << "the builder took that renderer";
  if (upstream != nullptr) upstream->Release();
  pin->Release();
  pins->Release();
  EXPECT_EQ(DeleteMovieHandle(movie), 0);
}

// An open of a file no image reader or Theora decoder claims, while a stand-in holds the
// DirectSound lock: the audio renderer is made inside the bounded open, which waits for the
// lock half its limit and then fails with one line, long before the holder lets go.
TEST_F(MovieFiles, OpenWhileTheDirectSoundLockIsHeldEndsWithinItsLimit) {
  ASSERT_TRUE(WriteWholeFile("unclaimed.bin", std::string(4096, '\x5A')));
  const MOVIE_GRAPH_LIMITS limits = {4000, 5000};
  SetMovieGraphLimits(&limits);
  DWORD took = 0;
  HANDLE_VALUE movie = 0;
  {
    DSOUND_LOCK_HOLDER holder(15000);
    ASSERT_TRUE(holder.Holds());
    int option = 0;
    DWORD start = GetTickCount();
    movie = CreateMovieFromFile(&option, "unclaimed.bin", nullptr, nullptr, 0, 0);
    took = GetTickCount() - start;
  }
  SetMovieGraphLimits(nullptr);
  EXPECT_EQ(movie, -1);
  EXPECT_LT(took, limits.openMs) << "within the open's limit, not the holder's time";
  EXPECT_NE(ReadLogWithoutStamps().find("DirectSoundオブジェクトのロックが制限時間内に取れないため、ムービーファイルを開きません"),
            std::string::npos)
      << ReadLogWithoutStamps();
  // With the lock free again the same open goes as far as the graph takes it, and a movie opens.
  int option = 0;
  HANDLE_VALUE tone = CreateMovieFromFile(&option, MoviePath("tone.ogg").c_str(), nullptr, nullptr, 0, 0);
  if (tone >= 0) {
    EXPECT_EQ(DeleteMovieHandle(tone), 0);
  }
}

// The frame callback of a test: counts the frames and keeps a few facts of the last one.
struct SEEN {
  int frames = 0;
  int width = 0, height = 0, bits = 0;
  bool pixels = false;
};
SEEN seen;
int CountFrame(MOVIE_RECORD* m, int) {
  seen.frames++;
  seen.width = m->image->width;
  seen.height = m->image->height;
  seen.bits = m->image->format.colorBits;
  seen.pixels = m->image->pixels != nullptr;
  return 0;
}

// A Theora file given to DirectShow itself (the library would decode it on its own): Wine's
// graph renders it through GStreamer into the renderer filter.
TEST_F(MovieFiles, DirectShowMovieDeliversFramesAndStopsAtItsStopPosition) {
  HANDLE_VALUE movie = NewHandle(HANDLE_TYPE_MOVIE, -1);
  ASSERT_GE(movie, 0);
  MOVIE_RECORD* m = (MOVIE_RECORD*)LookupHandleRecord(movie);
  m->sound = -1;
  int w = 0, h = 0;
  if (OpenMovieGraph(m, MoviePath("basic.ogv").c_str(), &w, &h, 0, 0) < 0) {
    DeleteMovieHandle(movie);
    GTEST_SKIP() << "Wine's DirectShow graph renders no Ogg Theora file here (GStreamer plugins missing)";
  }
  RecordProperty("directshow_frame", std::to_string(w) + "x" + std::to_string(h));
  EXPECT_EQ(m->temporaryFile, 0);
  EXPECT_GT(m->stopPosition, 0) << "the graph knows where the movie ends";
  ASSERT_GT(w, 0) << "the video stream reached the renderer";
  m->image = &m->frameImage;
  m->width = w;
  m->height = h;
  m->stopped = 1;
  m->playType = MOVIE_PLAY_ONCE;
  seen = SEEN();
  ASSERT_EQ(SetMovieFrameCallback(movie, CountFrame, 0), 0);
  ASSERT_EQ(StartMovieHandle(movie, MOVIE_PLAY_ONCE, 0), 0);
  EXPECT_TRUE(WaitFor([&] {
    AdvanceMovieFrame(movie, 0);
    return m->stopped == 1;
  }, 30000)) << "the end of the movie stops it";
  printf("DirectShow movie: %d frames of %d x %d at %d bits, stop position %lld\n", seen.frames, w, h, seen.bits,
         (long long)m->stopPosition);
  EXPECT_GE(seen.frames, 2) << "frames arrived while it played";
  EXPECT_EQ(seen.width, w);
  EXPECT_EQ(seen.height, h);
  EXPECT_TRUE(seen.bits == 24 || seen.bits == 32) << seen.bits;
  EXPECT_TRUE(seen.pixels);
  EXPECT_EQ(m->resume, 0);
  EXPECT_EQ(DeleteMovieHandle(movie), 0);
}

// The green channel of a pixel of a 24- or 32-bit frame image.
int GreenAt(const RASTER_IMAGE* image, int x, int y) {
  int bytes = image->format.colorBits / 8;
  return ((const uint8_t*)image->pixels)[(ptrdiff_t)y * image->pitch + (ptrdiff_t)x * bytes + 1];
}

// The picture at the image's edges (the border of luma 220, green about 222) and inside it
// (luma 20, green near 0); the strip around it (green about 106) nowhere.
void ExpectOnlyThePicture(const RASTER_IMAGE* image, const std::string& what) {
  int w = image->width, h = image->height;
  struct SPOT {
    int x, y, g;
  } spots[] = {
      {0, h / 2, 222}, {w - 1, h / 2, 222}, {w / 2, 0, 222}, {w / 2, h - 1, 222},
      {8, h / 2, 0},   {w - 9, h / 2, 0},   {w / 2, 8, 0},   {w / 2, h - 9, 0},
  };
  for (const SPOT& s : spots) EXPECT_NEAR(GreenAt(image, s.x, s.y), s.g, 30) << what << " at " << s.x << ", " << s.y;
}

// A movie whose picture lies at an offset inside a larger coded frame has the picture's size
// and shows only the picture.
TEST_F(MovieFiles, TheoraMovieAtAnOffsetIsThePicture) {
  struct ROW {
    const char* name;
    int width, height;
  } rows[] = {{"picture322.ogv", 322, 242}, {"picture100.ogv", 100, 100}};
  for (const ROW& r : rows) {
    int option = 0, w = 0, h = 0;
    HANDLE_VALUE own = CreateMovieFromFile(&option, MoviePath(r.name).c_str(), &w, &h, 0, 0);
    ASSERT_GE(own, 0) << r.name;
    MOVIE_RECORD* m = GetMovieRecord(own);
    EXPECT_EQ(m->theora, 1);
    EXPECT_EQ(w, r.width) << r.name;
    EXPECT_EQ(h, r.height) << r.name;
    EXPECT_EQ(m->image->width, r.width) << r.name;
    EXPECT_EQ(m->image->height, r.height) << r.name;
    ExpectOnlyThePicture(m->image, r.name);
    EXPECT_EQ(DeleteMovieHandle(own), 0);
  }
}

// The last frame the callback was handed, copied.
std::vector<uint8_t> keptPixels;
RASTER_IMAGE keptFrame;
int KeepFrame(MOVIE_RECORD* m, int) {
  const RASTER_IMAGE* image = m->image;
  keptPixels.assign((const uint8_t*)image->pixels, (const uint8_t*)image->pixels + (size_t)image->pitch * image->height);
  keptFrame = *image;
  keptFrame.pixels = keptPixels.data();
  return 0;
}

// The same movies played through DirectShow (Wine's GStreamer decoder, whose frames come in
// GStreamer's layout with rows padded to 4 bytes) show the same picture. For the picture at an
// odd offset GStreamer widens the frame by a column and a row; the picture's own size is read
// from its top left.
TEST_F(MovieFiles, DirectShowTheoraMovieAtAnOffsetIsThePicture) {
  struct ROW {
    const char* name;
    int width, height;  // the picture's
    int widened;        // what GStreamer may add to each
  } rows[] = {{"picture322.ogv", 322, 242, 0}, {"picture100.ogv", 100, 100, 1}};
  for (const ROW& r : rows) {
    HANDLE_VALUE movie = NewHandle(HANDLE_TYPE_MOVIE, -1);
    ASSERT_GE(movie, 0);
    MOVIE_RECORD* m = (MOVIE_RECORD*)LookupHandleRecord(movie);
    m->sound = -1;
    int w = 0, h = 0;
    if (OpenMovieGraph(m, MoviePath(r.name).c_str(), &w, &h, 0, 0) < 0) {
      DeleteMovieHandle(movie);
      GTEST_SKIP() << "Wine's DirectShow graph renders no Ogg Theora file here (GStreamer plugins missing)";
    }
    printf("%s through DirectShow: %d x %d\n", r.name, w, h);
    RecordProperty(std::string("directshow_") + r.name, std::to_string(w) + "x" + std::to_string(h));
    EXPECT_TRUE(w >= r.width && w <= r.width + r.widened) << r.name << ": " << w;
    EXPECT_TRUE(h >= r.height && h <= r.height + r.widened) << r.name << ": " << h;
    m->image = &m->frameImage;
    m->width = w;
    m->height = h;
    m->stopped = 1;
    m->playType = MOVIE_PLAY_ONCE;
    keptPixels.clear();
    ASSERT_EQ(SetMovieFrameCallback(movie, KeepFrame, 0), 0);
    ASSERT_EQ(StartMovieHandle(movie, MOVIE_PLAY_ONCE, 0), 0);
    EXPECT_TRUE(WaitFor([&] {
      AdvanceMovieFrame(movie, 0);
      return m->stopped == 1;
    }, 30000)) << r.name;
    EXPECT_EQ(DeleteMovieHandle(movie), 0);
    ASSERT_FALSE(keptPixels.empty()) << r.name << ": no frame arrived";
    ASSERT_EQ(keptFrame.width, w);
    ASSERT_EQ(keptFrame.height, h);
    RASTER_IMAGE picture = keptFrame;
    picture.width = r.width < w ? r.width : w;
    picture.height = r.height < h ? r.height : h;
    ExpectOnlyThePicture(&picture, std::string("DirectShow ") + r.name);
  }
}
}  // namespace
