// The PNG, JPEG, BMP and DDS loaders refuse, before they allocate anything for the image, a
// header whose image the file cannot hold, and read no more of a file than its header places;
// images that come near their format's bound on how much a byte can encode still load.
#include <gtest/gtest.h>
#include <zlib.h>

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
      {"RLE8 BMP 16384 x 16384 in an end of bitmap",
       MakeBmp(16384, 16384, 8, 1, MakeColorTable(256), Bytes({0, 0, 0, 1})), 0, 0, "", kSmallBlock},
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
}  // namespace
