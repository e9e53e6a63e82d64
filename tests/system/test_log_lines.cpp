// Lines of the log that tell a user what happened: one message a line; no sound-track failure
// for a movie without one; a font face the system lacks is named with the face used instead;
// a handle or filter type that a call refuses is named in a line.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "korvel.h"
#include "real_device.h"
#include "test_support.h"

namespace {
class LogLines : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartRealDevice(); }
  static void TearDownTestSuite() { EndRealDevice(); }
  void SetUp() override { mark_ = ReadLogWithoutStamps().size(); }
  // The log written since the test began.
  std::string Written() const { return ReadLogWithoutStamps().substr(mark_); }
  size_t mark_ = 0;
};

std::vector<std::string> Lines(const std::string& log) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2) lines.push_back(log.substr(at, end - at));
  if (at < log.size()) lines.push_back(log.substr(at));
  return lines;
}

int LoadGraph(const char* file) {
  GRAPH_LOAD_PARAM load;
  CaptureGraphLoadParam(&load);
  load.fileName = file;
  return LoadGraphCore(&load, 0, 0);
}

// A mono 16-bit PCM WAVE file of a short tone.
std::string BeepWave() {
  std::string pcm;
  for (int i = 0; i < 2205; i++) {
    short s = (short)((i / 25 % 2) ? 8000 : -8000);
    pcm.append((const char*)&s, 2);
  }
  auto u32 = [](uint32_t v) { return std::string((const char*)&v, 4); };
  auto u16 = [](uint16_t v) { return std::string((const char*)&v, 2); };
  return "RIFF" + u32(36 + (uint32_t)pcm.size()) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(22050) + u32(44100) +
         u16(2) + u16(16) + "data" + u32((uint32_t)pcm.size()) + pcm;
}

TEST_F(LogLines, EachMessageEndsItsLine) {
  ASSERT_TRUE(WriteWholeFile("beep.wav", BeepWave()));
  ASSERT_TRUE(WriteWholeFile("not a movie.bin", std::string(4000, 'x')));
  for (const char* file : {"beep.wav", "not a movie.bin"}) {
    int h = LoadGraph(file);
    if (h != -1) DeleteGraphHandle(h, 0);
  }
  std::string log = Written();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n") << "the last message ends its line:\n" << log;
  const char kOpenFailed[] = "ムービーファイルオープン処理時にエラーが発生しました";
  for (const std::string& line : Lines(log)) {
    size_t at = line.find(kOpenFailed);
    if (at != std::string::npos) {
      EXPECT_EQ(line.substr(at), kOpenFailed) << log;
    }
    // A message that names a file after its text ("...：path") ends at the name.
    for (const char* file : {"beep.wav", "not a movie.bin"}) {
      at = line.find(file);
      if (at == std::string::npos || line.find("：") == std::string::npos) continue;
      std::string rest = line.substr(at + strlen(file));
      EXPECT_TRUE(rest.empty() || rest == " ") << "[" << line << "]";
    }
  }
}

TEST_F(LogLines, ASilentMovieLoadsNoSoundTrack) {
  // frames1.ogv has no Vorbis stream, basic.ogv has one.
  for (const char* movie : {"../../fixtures/movie/frames1.ogv", "../../fixtures/movie/basic.ogv"}) {
    int h = LoadGraph(movie);
    EXPECT_NE(h, -1) << movie;
    DeleteGraphHandle(h, 0);
  }
  std::string log = Written();
  EXPECT_EQ(log.find("ＷＡＶファイル"), std::string::npos) << log;
}

TEST_F(LogLines, AReplacedFontFaceIsNamed) {
  FONT_CREATE_OPTIONS options = {};
  int missing = MakeFontHandle(&options, "Korvel No Such Face", 16, -1, 0, -1, -1, 0, -1, 0);
  ASSERT_NE(missing, -1);
  std::string log = Written();
  EXPECT_NE(log.find("指定のフォント Korvel No Such Face が無いため "), std::string::npos) << log;
  DeleteHandle(missing);

  // A face the system lists is used as it is.
  char names[1][64] = {};
  ASSERT_EQ(EnumFontFaces(names, 1, nullptr, -1), 1);
  mark_ = ReadLogWithoutStamps().size();
  int present = MakeFontHandle(&options, names[0], 16, -1, 0, -1, -1, 0, -1, 0);
  ASSERT_NE(present, -1);
  EXPECT_EQ(Written().find("指定のフォント"), std::string::npos) << names[0] << ": " << Written();
  DeleteHandle(present);
}

TEST_F(LogLines, RefusedHandlesAndTypesAreNamed) {
  GRAPH_CREATE_PARAM create;
  CaptureGraphCreateParam(&create);
  int graph = CreateBlankGraph(&create, 8, 8, 0, 0, 0);
  ASSERT_NE(graph, -1);
  struct Row {
    const char* what;
    int result;
    const char* line;
  } rows[] = {
      {"filter on an invalid graph", ApplyGraphFilter(-1, 5), "フィルターに渡されたグラフィックハンドル値が異常です\r\n"},
      {"filter type 10", ApplyGraphFilter(graph, 10), "フィルタータイプ 10 は存在しません\r\n"},
      {"filter type -1", ApplyGraphFilter(graph, -1), "フィルタータイプ -1 は存在しません\r\n"},
      {"blend type 17", ExecuteGraphFilter(1, graph, graph, graph, 255, 17, 0, 0, 8, 8, 0, 0, 0, 0, 0),
       "ブレンドタイプ 17 は存在しません\r\n"},
      {"blend graph invalid", ExecuteGraphFilter(1, graph, -1, graph, 255, 0, 0, 0, 8, 8, 0, 0, 0, 0, 0),
       "フィルターに渡されたグラフィックハンドル値が異常です\r\n"},
      {"sound handle -1", StartSoundHandle(-1, SOUND_PLAY_RETURN, 0), "サウンドハンドル値が異常です in StartSoundHandle\r\n"},
  };
  std::string log = Written();
  size_t at = 0;
  for (const Row& row : rows) {
    EXPECT_EQ(row.result, -1) << row.what;
    size_t found = log.find(row.line, at);
    EXPECT_NE(found, std::string::npos) << row.what << ":\n" << log;
    if (found != std::string::npos) at = found + strlen(row.line);
  }
  DeleteGraphHandle(graph, 0);
}
}  // namespace
