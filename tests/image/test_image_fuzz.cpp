// Thousands of mutated files of every format go through the loader table: each loads or is
// refused, never crashes, leaves no block allocated, and writes nothing outside its blocks
// (a damaged guard of the tracked allocator stops the program when the block is freed).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "image/dxt.h"
#include "image_builders.h"
#include "image_mutation.h"
#include "image_test_util.h"
#include "seeded_random.h"

namespace {
// Reads every row of a loaded image, as a caller would.
uint32_t SumPixels(const RASTER_IMAGE& img) {
  uint32_t sum = 0;
  const uint8_t* p = (const uint8_t*)img.pixels;
  for (int y = 0; y < img.height; y++)
    for (int x = 0; x < img.width * img.format.bytesPerPixel; x++) sum += p[(size_t)y * img.pitch + x];
  return sum;
}

// The bytes a format's files begin with, by the seed's format (TGA files have none).
size_t SignatureLength(const char* name) {
  const struct {
    const char* format;
    size_t length;
  } formats[] = {{"bmp", 2}, {"png", 8}, {"jpe", 2}, {"bgr", 4}, {"dds", 4}, {"tga", 0}};
  for (const auto& f : formats)
    if (strncmp(name, f.format, 3) == 0) return f.length;
  return 0;
}

const size_t kHeapLimit = 16 << 20;

TEST(ImageFuzz, MutatedFilesLoadOrAreRefused) {
  StartTestLog();
  // libpng and libjpeg print their diagnostics: thousands of them say nothing here.
  freopen("NUL", "w", stderr);
  Random rnd{0x12345u};
  // 3200 mutations per format, shared among its seeds (the name's first word is the format).
  std::vector<MUTATION_SEED> seeds = MutationSeeds();
  auto format = [](const MUTATION_SEED& s) { return std::string(s.name).substr(0, 3); };
  for (const MUTATION_SEED& seed : seeds) {
    int sameFormat = 0;
    for (const MUTATION_SEED& other : seeds) sameFormat += format(other) == format(seed) ? 1 : 0;
    const int perSeed = 3200 / sameFormat;
    {
      ImageGuard g;
      ASSERT_EQ(LoadFromBytes(seed.bytes, &g.image), 0) << "seed " << seed.name;
    }
    int loaded = 0, blocks = GetAllocBlockCount();
    DWORD started = GetTickCount();
    for (int i = 0; i < perSeed; i++) {
      std::string file = Mutate(seed.bytes, rnd);
      RASTER_IMAGE img;
      int result;
      {
        // A changed size in a run-length bitmap's header makes an image of up to 2 GB from a
        // few well-formed records: blocks above the limit are refused, as in a crowded 32-bit
        // process, so that the mutations go on through the decoders and their refusals.
        RecordingHeap crowded(kHeapLimit);
        result = LoadFromBytes(file, &img, i & 1);
      }
      if (result == 0) {
        loaded++;
        ASSERT_GT(img.width, 0) << seed.name << " " << i;
        ASSERT_GT(img.height, 0) << seed.name << " " << i;
        ASSERT_EQ(DecompressDxtImage(&img), 0);
        SumPixels(img);
      } else {
        ASSERT_EQ(img.pixels, nullptr) << seed.name << " " << i;
        // A refused file that still begins with its format's signature is a damaged image,
        // never data of an unknown kind (which would be tried as a movie).
        size_t signature = SignatureLength(seed.name);
        if (signature > 0 && file.compare(0, signature, seed.bytes, 0, signature) == 0) {
          ASSERT_NE(result, IMAGE_NOT_RECOGNISED) << seed.name << " " << i;
        }
      }
      DisposeImage(&img);
      ASSERT_EQ(CheckAllAllocBlocks(), 0) << seed.name << " " << i;
      ASSERT_EQ(GetAllocBlockCount(), blocks) << "block left by " << seed.name << " mutation " << i;
    }
    // Both outcomes happen for every seed: the mutations reach the decoders, not only the headers.
    EXPECT_GT(loaded, 0) << seed.name;
    EXPECT_LT(loaded, perSeed) << seed.name;
    printf("%s: %d of %d mutations loaded (%lu ms)\n", seed.name, loaded, perSeed, GetTickCount() - started);
  }
}
}  // namespace
