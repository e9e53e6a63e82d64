// A sound file held in memory with a stream source over it, for one converter, and reading a
// converter to its end; the hand-made file pieces of sound_file_bytes.h with them.
#pragma once
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/memory.h"
#include "sound/sound_convert.h"
#include "sound_file_bytes.h"
#include "sound_test_util.h"

class MemorySoundFile {
 public:
  explicit MemorySoundFile(const std::string& bytes) : bytes_(bytes) {
    memory_ = OpenMemoryStream(bytes_.data(), (uint32_t)bytes_.size());
    source_ = {*GetMemoryStreamOps(), (uintptr_t)memory_};
  }
  ~MemorySoundFile() { CloseMemoryStream(memory_); }
  MemorySoundFile(const MemorySoundFile&) = delete;
  MemorySoundFile& operator=(const MemorySoundFile&) = delete;
  STREAM_SOURCE* source() { return &source_; }
  int Tell() { return TellMemoryStream(memory_); }

 private:
  std::string bytes_;
  MEMORY_STREAM* memory_;
  STREAM_SOURCE source_;
};

inline std::string SoundFixtureBytes(const char* name) {
  std::string bytes = ReadWholeFile(SoundFixture(name));
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

// Everything left to read, in reads of `piece` bytes.
inline std::vector<uint8_t> ReadToEnd(SOUND_CONVERT_STATE* state, int piece = 7000) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buffer((size_t)piece);
  for (;;) {
    int got = ReadSoundConverter(state, buffer.data(), piece);
    if (got <= 0) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + got);
  }
  return out;
}

inline double Rms16(const uint8_t* pcm, size_t bytes) {
  double sum = 0;
  size_t n = bytes / 2;
  for (size_t i = 0; i < n; i++) {
    int16_t v;
    memcpy(&v, pcm + i * 2, 2);
    sum += (double)v * v;
  }
  return n ? std::sqrt(sum / n) : 0;
}

// Tests of the ACM-backed readers: the ACM entry points loaded once per suite, the test log
// started, and no tracked block left behind by a test.
class AcmSoundTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadAcmFunctions(); }
  static void TearDownTestSuite() { UnloadAcmFunctions(); }
  void SetUp() override {
    StartTestLog();
    blocks_ = GetAllocBlockCount();
  }
  void TearDown() override { EXPECT_EQ(GetAllocBlockCount(), blocks_) << "a tracked block was left"; }
  int blocks_ = 0;
};
