// Requests whose function slots a program left empty: a graph load request cleared with = {}
// loads through the library's defaults, one with a table only partly filled is refused with a
// line in the log (never called through), synchronous and on a loader thread; a file access
// table with empty slots is installed likewise or refused.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "korvel.h"
#include "../image/image_test_util.h"
#include "real_device.h"
#include "test_support.h"

namespace {
const char kPicture[] = "slots_picture.png";

class LoadRequestSlots : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    StartRealDevice();
    ASSERT_TRUE(WriteWholeFile(kPicture, Fixture("rgb.png")));
  }
  static void TearDownTestSuite() { EndRealDevice(); }

  // The load's outcome: -1, or the handle once its load has ended (deleted afterwards).
  static int Load(GRAPH_LOAD_PARAM* load, int async) {
    int h = LoadGraphCore(load, async, 0);
    if (h == -1) return -1;
    DWORD start = GetTickCount();
    while (async && !IsGraphHandleValid(h) && GetGraphOrScreenSize(h, nullptr, nullptr) == 0 &&
           GetTickCount() - start < 20000) {
      PumpWindowMessages();
      Sleep(1);
    }
    int valid = IsGraphHandleValid(h);
    DeleteGraphHandle(h, 0);
    return valid ? h : -1;
  }
};

// Which function table of the request is emptied, and how far.
enum Emptied { NONE, FILES, FILE_STREAMS, MEMORY_STREAMS };
void Empty(GRAPH_LOAD_PARAM* load, Emptied table, bool partly) {
  void* slots = table == FILES           ? (void*)&load->imageParams.files
                : table == FILE_STREAMS ? (void*)&load->imageParams.fileStreamOps
                                        : (void*)&load->imageParams.memoryStreamOps;
  size_t size = table == FILES ? sizeof(FILE_ACCESS_TABLE) : sizeof(STREAM_OPS);
  // A partly empty table keeps its first slot.
  if (partly) memset((char*)slots + sizeof(void*), 0, size - sizeof(void*));
  else memset(slots, 0, size);
}

TEST_F(LoadRequestSlots, EmptyTablesTakeTheDefaultsPartlyEmptyOnesAreRefused) {
  std::string bytes = Fixture("rgb.png");
  const char kRefused[] = "グラフィックのロードパラメータの";
  struct Row {
    const char* what;
    bool cleared;  // the whole request = {} (else captured)
    Emptied table;
    bool partly;
    bool fromFile;
    bool loads;
  } rows[] = {
      {"cleared request, file", true, NONE, false, true, true},
      {"cleared request, bytes", true, NONE, false, false, true},
      {"empty file table, file", false, FILES, false, true, true},
      {"empty file streams, file", false, FILE_STREAMS, false, true, true},
      {"empty memory streams, bytes", false, MEMORY_STREAMS, false, false, true},
      {"partly empty file table, file", false, FILES, true, true, false},
      {"partly empty file streams, file", false, FILE_STREAMS, true, true, false},
      {"partly empty memory streams, bytes", false, MEMORY_STREAMS, true, false, false},
      {"partly empty memory streams, file", false, MEMORY_STREAMS, true, true, false},
  };
  for (const Row& row : rows) {
    for (int async = 0; async < 2; async++) {
      GRAPH_LOAD_PARAM load = {};
      if (!row.cleared) CaptureGraphLoadParam(&load);
      if (row.table != NONE) Empty(&load, row.table, row.partly);
      GRAPH_LOAD_PARAM before = load;
      if (row.fromFile) {
        load.fileName = kPicture;
      } else {
        load.bytes = bytes.data();
        load.size = (int)bytes.size();
      }
      size_t mark = ReadLogWithoutStamps().size();
      int h = Load(&load, async);
      std::string log = ReadLogWithoutStamps().substr(mark);
      EXPECT_EQ(h != -1, row.loads) << row.what << ", async " << async;
      EXPECT_EQ(log.find(kRefused) != std::string::npos, !row.loads) << row.what << ", async " << async << ": " << log;
      // The caller's tables stay as it left them.
      EXPECT_EQ(memcmp(&load.imageParams, &before.imageParams, sizeof before.imageParams), 0) << row.what;
    }
  }
}

TEST_F(LoadRequestSlots, FileAccessTablesWithEmptySlots) {
  const FILE_ACCESS_TABLE installed = *GetFileAccessTable();
  FILE_ACCESS_TABLE partly = installed;
  partly.read = nullptr;
  size_t mark = ReadLogWithoutStamps().size();
  EXPECT_EQ(InstallFileAccessTable(&partly), -1);
  EXPECT_NE(ReadLogWithoutStamps().substr(mark).find("ファイルアクセス関数テーブルに空の関数"), std::string::npos);
  EXPECT_EQ(memcmp(GetFileAccessTable(), &installed, sizeof installed), 0) << "the installed table stays";

  FILE_ACCESS_TABLE empty = {};
  EXPECT_EQ(InstallFileAccessTable(&empty), 0);
  EXPECT_EQ(memcmp(GetFileAccessTable(), &installed, sizeof installed), 0) << "the default set, as with null";
  uint32_t file = OpenFileStream(kPicture, 0, 0, 0);
  ASSERT_NE(file, 0u);
  char head[4] = {};
  EXPECT_EQ(ReadFileStream(head, 1, 4, file), 4);
  EXPECT_EQ(memcmp(head, "\x89PNG", 4), 0);
  CloseFileStream(file);
}
}  // namespace
