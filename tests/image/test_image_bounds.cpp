// The PNG, JPEG, BMP and DDS loaders refuse, before they allocate anything for the image, a
// header whose image the file cannot hold, and read no more of a file than its header places;
// images that come near their format's bound on how much a byte can encode still load. A
// run-length bitmap may skip any number of pixels: its records are checked whole before its
// image is allocated, so that well-formed ones load whatever they skip and malformed ones are
// refused with small blocks only.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "image_builders.h"
#include "image_test_util.h"

namespace {
class ImageBounds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartTestLog(); }
};

std::string BE32(uint32_t v) { return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }

std::string PngChunk(const char* type, const std::string& data) {
  std::string body = type + data;
  return BE32((uint32_t)data.size()) + body + BE32((uint32_t)crc32(0, (const Bytef*)body.data(), (uInt)body.size()));
}

// A PNG file of the given header whose image data is the given filtered bytes, deflated.
std::string MakePng(uint32_t width, uint32_t height, int bitDepth, int colorType, const std::string& filtered) {
  uLongf size = compressBound((uLong)filtered.size());
  std::string z(size, '\0');
  compress2((Bytef*)&z[0], &size, (const Bytef*)filtered.data(), (uLong)filtered.size(), 9);
  z.resize(size);
  std::string ihdr = BE32(width) + BE32(height) + std::string{(char)bitDepth, (char)colorType, 0, 0, 0};
  return "\x89PNG\r\n\x1a\n" + PngChunk("IHDR", ihdr) + PngChunk("IDAT", z) + PngChunk("IEND", "");
}

// A JPEG fixture whose frame header claims width x height.
std::string ResizedJpeg(const char* fixture, int width, int height) {
  std::string f = Fixture(fixture);
  size_t at = f.find("\xFF\xC0");
  if (at == std::string::npos) return "";
  f[at + 5] = (char)(height >> 8), f[at + 6] = (char)height;
  f[at + 7] = (char)(width >> 8), f[at + 8] = (char)width;
  return f;
}

// RLE8 rows of width pixels of index 7: runs of 255 and an end of line each.
std::string RleRows(int width, int height) {
  std::string row;
  for (int left = width; left > 0; left -= 255) row += Bytes({left < 255 ? left : 255, 7});
  row += Bytes({0, 0});
  std::string all;
  for (int y = 0; y < height; y++) all += row;
  return all + Bytes({0, 1});
}

std::string Repeated(const std::string& part, int times) {
  std::string all;
  for (int i = 0; i < times; i++) all += part;
  return all;
}

const size_t kSmallBlock = 1 << 20;  // no refusal asks for more than this
const size_t kHeapLimit = 64 << 20;  // a larger request fails, as in a crowded 32-bit process

TEST_F(ImageBounds, HeaderClaimsOnlyWhatTheFileHolds) {
  const std::string padding(2 << 20, '\0');
  const uint32_t rgb32[4] = {0xFF0000, 0xFF00, 0xFF, 0};
  struct Row {
    const char* what;
    std::string file;
    int width, height;
    std::string color;  // of every pixel (a palette image's: its entry's); empty: refused
    size_t largest;     // the largest block the load may ask for
  } rows[] = {
      {"PNG 16384 x 16384 in a hundred bytes", MakePng(16384, 16384, 8, 6, std::string(1000, '\0')), 0, 0, "",
       kSmallBlock},
      {"interlaced PNG 16384 x 16384", [] {
         std::string f = MakePng(16384, 16384, 8, 2, std::string(1000, '\0'));
         f[28] = 1;  // the interlace byte of IHDR; its checksum is set again below
         std::string ihdr = f.substr(16, 13);
         std::string c = BE32((uint32_t)crc32(0, (const Bytef*)("IHDR" + ihdr).data(), 17));
         return f.replace(29, 4, c);
       }(), 0, 0, "", kSmallBlock},
      {"JPEG 16384 x 16384 in its fixture's bytes", ResizedJpeg("rgb.jpg", 16384, 16384), 0, 0, "", kSmallBlock},
      // Run-length records that run out, leave the image or reach past their data.
      {"RLE8 BMP 16384 x 16384 whose data ends in its first row",
       MakeBmp(16384, 16384, 8, 1, MakeColorTable(256), Bytes({4, 7, 0, 0})), 0, 0, "", kSmallBlock},
      {"RLE4 BMP 16384 x 16384 whose data ends in its first row",
       MakeBmp(16384, 16384, 4, 2, MakeColorTable(16), Bytes({4, 0x12, 0, 0})), 0, 0, "", kSmallBlock},
      {"RLE8 BMP 16384 x 16384 with deltas below the image",
       MakeBmp(16384, 16384, 8, 1, MakeColorTable(256), Repeated(Bytes({0, 2, 0, 255}), 65) + Bytes({0, 1})), 0, 0,
       "", kSmallBlock},
      {"RLE8 BMP 16384 x 16384 with a run below the last row",
       MakeBmp(16384, 16384, 8, 1, MakeColorTable(256),
               Repeated(Bytes({0, 2, 0, 255}), 64) + Bytes({0, 2, 0, 64, 1, 7, 0, 1})),
       0, 0, "", kSmallBlock},
      {"RLE8 BMP 16384 x 16384 with an absolute run past its data",
       MakeBmp(16384, 16384, 8, 1, MakeColorTable(256), Bytes({0, 200, 1, 2, 3})), 0, 0, "", kSmallBlock},
      // An end of bitmap at once is a well-formed image of index 0 (black here) however large.
      {"RLE8 BMP 4096 x 4096 in an end of bitmap",
       MakeBmp(4096, 4096, 8, 1, MakeColorTable(256), Bytes({0, 0, 0, 1})), 4096, 4096, Bytes({0, 0, 0}), 17 << 20},
      {"24-bit BMP 16384 x 16384 in a hundred bytes", MakeBmp(16384, 16384, 24, 0, "", std::string(100, 'x')), 0, 0,
       "", kSmallBlock},
      {"DDS 16384 x 16384 in a hundred bytes",
       MakeDds(16384, 16384, 0, 0, 0, 0x40, 0, 32, rgb32, 0, std::string(100, 'x')), 0, 0, "", kSmallBlock},
      // Near the bounds: 4096 x 4096 of one gray deflates to about 1/1000 of its size; RLE8
      // runs of 255 give 85 pixels a byte.
      {"PNG 4096 x 4096 of one gray", MakePng(4096, 4096, 8, 0, [] {
         std::string row = Bytes({0}) + std::string(4096, '\x5A');
         std::string all;
         for (int y = 0; y < 4096; y++) all += row;
         return all;
       }()),
       4096, 4096, "\x5A", 17 << 20},
      {"RLE8 BMP 1024 x 1024 in runs of 255", MakeBmp(1024, 1024, 8, 1, MakeColorTable(256), RleRows(1024, 1024)),
       1024, 1024, Bytes({7, 14, 21}), 2 << 20},
      // The rows the header places are read, not the rest of the file.
      {"24-bit BMP 2 x 1, then more", MakeBmp(2, 1, 24, 0, "", Bytes({1, 2, 3, 1, 2, 3, 0, 0})) + padding, 2, 1,
       Bytes({1, 2, 3}), 64 << 10},
  };
  for (const Row& r : rows) {
    ASSERT_FALSE(r.file.empty()) << r.what;
    ImageGuard g;
    int result;
    {
      RecordingHeap recording(kHeapLimit);
      result = LoadFromBytes(r.file, &g.image);
    }
    EXPECT_LE(HeapRecord().largest, r.largest) << r.what;
    if (r.color.empty()) {
      EXPECT_EQ(result, IMAGE_DAMAGED) << r.what;
      continue;
    }
    ASSERT_EQ(result, 0) << r.what;
    EXPECT_EQ(g.image.width, r.width) << r.what;
    EXPECT_EQ(g.image.height, r.height) << r.what;
    for (int y : {0, r.height / 2, r.height - 1})
      for (int x : {0, r.width / 2, r.width - 1}) {
        std::string px = PixelAt(g.image, x, y);
        if (g.image.format.bytesPerPixel == 1 && r.color.size() == 3) {
          const uint8_t* c = g.image.format.palette[(uint8_t)px[0]];
          px = std::string((const char*)c, 3);
        }
        EXPECT_EQ(px, r.color) << r.what << " at " << x << ", " << y;
      }
  }
}

// Run-length bitmaps that write few of their pixels (the rest skipped by ends of line, deltas
// or an end of bitmap, which leave index 0) load whatever their ratio of pixels to bytes, each
// pixel as its records place it; the rows are stored bottom-up.
struct SPARSE_BITMAP {
  const char* what;
  int width, height, bits;
  std::string records;
  int (*index)(int x, int storedRow);  // the index each pixel must have
};

// A run of n pixels: RLE8 repeats the value, RLE4 alternates its two nibbles.
std::string Run(int n, int value) { return Bytes({n, value}); }
const std::string kEndOfLine = Bytes({0, 0}), kEndOfBitmap = Bytes({0, 1});
std::string Delta(int dx, int dy) { return Bytes({0, 2, dx, dy}); }

std::vector<SPARSE_BITMAP> SparseBitmaps() {
  std::vector<SPARSE_BITMAP> all;
  {  // a 4-pixel run and an end of line on each row
    std::string r;
    for (int row = 0; row < 768; row++) r += Run(4, row % 251 + 1) + kEndOfLine;
    all.push_back({"RLE8 1024 x 768, 4 pixels a row", 1024, 768, 8, r + kEndOfBitmap,
                   [](int x, int row) { return x < 4 ? row % 251 + 1 : 0; }});
  }
  {  // deltas (two to reach column 300) placing a 16 x 16 block at column 300, row 200
    std::string r = Delta(255, 150) + Delta(45, 50);
    for (int k = 0; k < 16; k++) r += Run(16, 9 + k) + (k < 15 ? kEndOfLine + Delta(255, 0) + Delta(45, 0) : "");
    all.push_back({"RLE8 640 x 480, a 16 x 16 block placed by deltas", 640, 480, 8, r + kEndOfBitmap,
                   [](int x, int row) { return x >= 300 && x < 316 && row >= 200 && row < 216 ? 9 + row - 200 : 0; }});
  }
  {  // 8 rows of runs (255, 255, 255, 255, 4), then an end of bitmap
    std::string r;
    for (int row = 0; row < 8; row++) {
      for (int c = 0; c < 5; c++) r += Run(c < 4 ? 255 : 4, row * 16 + c + 1);
      r += kEndOfLine;
    }
    all.push_back({"RLE8 1024 x 768, 8 rows of runs", 1024, 768, 8, r + kEndOfBitmap,
                   [](int x, int row) { return row < 8 ? row * 16 + x / 255 + 1 : 0; }});
  }
  {  // 4 rows of four runs of 200 two-nibble pixels, then an end of bitmap
    std::string r;
    for (int row = 0; row < 4; row++) {
      for (int c = 0; c < 4; c++) r += Run(200, ((row * 4 + c) % 15 + 1) << 4 | (15 - row * 4 - c));
      r += kEndOfLine;
    }
    all.push_back({"RLE4 800 x 600, 4 rows of runs", 800, 600, 4, r + kEndOfBitmap, [](int x, int row) {
                     if (row >= 4) return 0;
                     int c = x / 200;
                     return x % 2 == 0 ? (row * 4 + c) % 15 + 1 : 15 - row * 4 - c;
                   }});
  }
  return all;
}

TEST_F(ImageBounds, SparseRunLengthBitmapsLoadPixelForPixel) {
  for (const SPARSE_BITMAP& b : SparseBitmaps()) {
    std::string file = MakeBmp(b.width, b.height, b.bits, b.bits == 8 ? 1 : 2, MakeColorTable(1 << b.bits), b.records);
    ImageGuard g;
    int result;
    {
      RecordingHeap recording(kHeapLimit);
      result = LoadFromBytes(file, &g.image);
    }
    EXPECT_EQ(result, 0) << b.what << " (" << b.records.size() << " bytes of records)";
    if (result != 0) continue;
    ASSERT_EQ(g.image.width, b.width) << b.what;
    ASSERT_EQ(g.image.height, b.height) << b.what;
    ASSERT_EQ(g.image.format.bytesPerPixel, 1) << b.what;
    int wrong = 0;
    std::string first;
    for (int y = 0; y < b.height; y++)
      for (int x = 0; x < b.width; x++) {
        int got = ((const uint8_t*)g.image.pixels)[(size_t)y * g.image.pitch + x];
        int expected = b.index(x, b.height - 1 - y);
        if (got != expected && wrong++ == 0)
          first = std::to_string(x) + ", " + std::to_string(y) + ": " + std::to_string(got) + " for " +
                  std::to_string(expected);
      }
    EXPECT_EQ(wrong, 0) << b.what << ", first at " << first;
  }
}
}  // namespace
