// MPEG audio as encoders write it, the info frame in front: the frames both MP3 readers decode
// (tags, junk, info frames and later files of another format left out) and the sound they keep
// of them, gapless as the reference decoder gives it, the same on the ACM road and the
// DirectShow road, VBR files long and short included; and info frames whose record lies.
#include "../dshow/dshow_test_filters.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "sound/mp3_frame_scan.h"
#include "sound/sound_convert.h"
#include "seeded_random.h"
#include "sound_source_util.h"

namespace {

::testing::Environment* const com = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

MPEG_AUDIO_VIEW ViewOf(const std::string& bytes) {
  MPEG_AUDIO_VIEW view;
  EXPECT_EQ(MakeMpegAudioView(reinterpret_cast<const uint8_t*>(bytes.data()), (int)bytes.size(), &view), 0);
  return view;
}

// The fixtures, each with the samples per channel LAME was given: the sound the file holds.
struct FIXTURE {
  const char* name;
  int channels, rate;
  int64_t sound;  // -1: what the reference decoder gives
  int acm;        // 0: MPEG 2.5, which the ACM reader does not take
  // Where the reference decoder's sound holds the samples of an info frame between joined
  // files (-1: nowhere), which the library leaves out.
  int64_t laterInfoFrame;
  int leftOut;  // the parts of other formats joined before, after or among the sound
};
const FIXTURE kFixtures[] = {
    {"tone_44k_stereo_info.mp3", 2, 44100, 50000, 1, -1, 0},
    {"tone_8k_mono_vbr_half.mp3", 1, 8000, 4000, 0, -1, 0},
    {"tone_16k_mono_8kbps.mp3", 1, 16000, -1, 1, -1, 0},  // no info frame: every frame's samples
    {"tone_44k_mono_two_tags.mp3", 1, 44100, 44100, 1, -1, 0},
    {"tone_44k_stereo_joined.mp3", 2, 44100, -1, 1, 30000, 0},
    // VBR whose bit rate falls after the first frames (10 s at three rates, one long, then
    // three seconds at every other rate; 8, 11.025 and 12 kHz are MPEG 2.5).
    {"sweep_44k_stereo_v6.mp3", 2, 44100, 441000, 1, -1, 0},
    {"sweep_32k_stereo_v7.mp3", 2, 32000, 320000, 1, -1, 0},
    {"sweep_8k_stereo_v9.mp3", 2, 8000, 80000, 0, -1, 0},
    {"programme_44k_stereo_v5_long.mp3", 2, 44100, 4410000, 1, -1, 0},
    {"sweep_48k_stereo_v4.mp3", 2, 48000, 144000, 1, -1, 0},
    {"sweep_24k_mono_v6.mp3", 1, 24000, 72000, 1, -1, 0},
    {"sweep_22k_stereo_v5.mp3", 2, 22050, 66150, 1, -1, 0},
    {"sweep_16k_mono_v7.mp3", 1, 16000, 48000, 1, -1, 0},
    {"sweep_12k_mono_v9.mp3", 1, 12000, 36000, 0, -1, 0},
    {"sweep_11k_stereo_v8.mp3", 2, 11025, 33075, 0, -1, 0},
    {"tone_44k_stereo_crc.mp3", 2, 44100, 44100, 1, -1, 0},
    // The reference sound of these is that of the part of the most sound alone: 30,000
    // samples of stereo after or before 20,000 of mono; the 10 s programme after two frames of
    // silence of another channel count or rate, or after a 1 s jingle of one channel.
    {"tone_44k_stereo_then_mono.mp3", 2, 44100, 30000, 1, -1, 1},
    {"tone_44k_mono_then_stereo.mp3", 2, 44100, 30000, 1, -1, 1},
    {"sweep_44k_stereo_after_mono_frames.mp3", 2, 44100, 441000, 1, -1, 1},
    {"sweep_44k_stereo_after_48k_frames.mp3", 2, 44100, 441000, 1, -1, 1},
    {"sweep_44k_stereo_after_mono_jingle.mp3", 2, 44100, 441000, 1, -1, 1},
    // A 12 s programme in pieces of 0.31 s among 54 parts of 17 other formats, each part longer
    // than a piece (a count that starts again for a stream met anew loses it); 5 s of
    // programme with two frames of MPEG 2.5 Layer I (11,025 Hz, two channels) inside.
    {"programme_44k_stereo_among_17_formats.mp3", 2, 44100, 529200, 1, -1, 54},
    {"programme_44k_stereo_mpeg25_layer1_inside.mp3", 2, 44100, 220500, 1, -1, 1},
    // VBR where a changed bit made some headers free format: the reference sound is that of the
    // other frames (the ACM reader's walk refuses a header that names no length).
    {"sweep_22k_mono_v7_free_lookalikes.mp3", 1, 22050, -1, 0, -1, 0},
    // Two songs of 10 s at unlike rates joined: the first is kept, in either order.
    {"songs_44k_22k_equal.mp3", 2, 44100, 441000, 1, -1, 1},
    {"songs_22k_44k_equal.mp3", 2, 22050, 220500, 1, -1, 1},
    {"songs_44k_48k_equal.mp3", 2, 44100, 441000, 1, -1, 1},
};
const char kLeftOutLine[] = "と形式が違うため、読み込みません";

// The view holds the frames of sound alone and keeps of their samples exactly what the
// encoder was given.
TEST(Mp3View, KeepsTheSoundTheEncoderWasGiven) {
  for (const FIXTURE& f : kFixtures) {
    std::string bytes = SoundFixtureBytes(f.name);
    MPEG_AUDIO_VIEW view = ViewOf(bytes);
    ASSERT_NE(view.frames, nullptr) << f.name;
    EXPECT_EQ(view.rate, (uint32_t)f.rate) << f.name;
    EXPECT_EQ(view.rawSamples % 576, 0) << f.name;
    EXPECT_LE(view.span.skip + view.soundSamples, view.rawSamples) << f.name;
    EXPECT_EQ(view.channels, f.channels) << f.name;
    EXPECT_EQ(view.leftOutParts, f.leftOut) << f.name;
    if (f.sound >= 0) {
      EXPECT_EQ(view.soundSamples, f.sound) << f.name;
    }
    // No info frame in the view.
    std::string frames((const char*)view.frames, (size_t)view.size);
    EXPECT_EQ(frames.find("Info"), std::string::npos) << f.name;
    EXPECT_EQ(frames.find("Xing"), std::string::npos) << f.name;
    FreeMpegAudioView(&view);
  }
}

// The bytes of the first `count` frames of a file that starts with a frame.
size_t FramesBytes(const std::string& bytes, int count) {
  size_t at = 0;
  for (int i = 0; i < count; i++) {
    MP3_FRAME_INFO info;
    EXPECT_EQ(ParseMp3FrameHeader(reinterpret_cast<const uint8_t*>(bytes.data()) + at, &info), 0);
    at += info.frameLength;
  }
  return at;
}

// Where the record of the info frame ("Info" for a constant bit rate) is in a file.
size_t InfoRecord(const std::string& bytes) {
  size_t at = bytes.find("Info");
  EXPECT_NE(at, std::string::npos);
  return at;
}

// The info frame's count changed, the record's check written again.
std::string WithCount(std::string bytes, uint32_t count) {
  size_t at = InfoRecord(bytes) + 8;
  for (int i = 0; i < 4; i++) bytes[at + i] = (char)(count >> (24 - 8 * i));
  RepairInfoRecord(bytes, 0, InfoRecord(bytes));
  return bytes;
}

// The record's delay and padding changed, its check written again.
std::string WithDelayAndPadding(std::string bytes, int delay, int padding) {
  size_t at = InfoRecord(bytes) + 8 + 4 + 4 + 100 + 4 + 21;
  bytes[at] = (char)(delay >> 4);
  bytes[at + 1] = (char)((delay & 15) << 4 | padding >> 8);
  bytes[at + 2] = (char)(padding & 0xFF);
  RepairInfoRecord(bytes, 0, InfoRecord(bytes));
  return bytes;
}

// The info frame of a file whose frames announce a CRC (LAME writes the record without room for
// it) describes the stream as for any file: its delays are dropped and it is no frame of sound.
TEST(Mp3View, InfoFrameOfFramesWithACrc) {
  const std::string bytes = SoundFixtureBytes("tone_44k_stereo_crc.mp3");
  ASSERT_EQ(bytes[1] & 1, 0) << "the frames announce a CRC";
  MPEG_AUDIO_VIEW view = ViewOf(bytes);
  EXPECT_EQ(view.span.skip, 576 + 529);
  EXPECT_EQ(view.soundSamples, 44100);
  EXPECT_EQ(view.firstFrame, (int)FramesBytes(bytes, 1));
  FreeMpegAudioView(&view);
}

// ffmpeg writes the record's check over the frame's first 190 bytes (its own two as zero, and
// those past a shorter frame): in the frames of MPEG-2 and 2.5, where the check comes before byte
// 190, that is not LAME's reckoning, and the record holds all the same.
TEST(Mp3View, RecordCheckedAsFfmpegWritesIt) {
  for (const char* name : {"sweep_24k_mono_v6.mp3", "sweep_8k_stereo_v9.mp3", "sweep_44k_stereo_v6.mp3"}) {
    std::string bytes = SoundFixtureBytes(name);
    MPEG_AUDIO_VIEW lame = ViewOf(bytes);
    size_t tag = bytes.find("Xing");
    ASSERT_LT(tag, 40u) << name;
    RepairInfoRecord(bytes, 0, tag, (size_t)lame.firstFrame);
    MPEG_AUDIO_VIEW ffmpeg = ViewOf(bytes);
    EXPECT_EQ(ffmpeg.span.skip, lame.span.skip) << name;
    EXPECT_EQ(ffmpeg.soundSamples, lame.soundSamples) << name;
    EXPECT_GT(lame.span.skip, 529) << name;
    FreeMpegAudioView(&lame);
    FreeMpegAudioView(&ffmpeg);
  }
}

// The encoder's delay and padding count only when the record's check holds: a record changed
// by junk or an edit drops the decoder's delay alone and keeps the end.
TEST(Mp3View, RecordWhoseCheckFailsDropsOnlyTheDecodersDelay) {
  const std::string bytes = SoundFixtureBytes("tone_44k_stereo_info.mp3");
  MPEG_AUDIO_VIEW honest = ViewOf(bytes);
  for (int byte : {0, 1, 2}) {
    std::string broken = bytes;
    size_t at = InfoRecord(bytes) + 8 + 4 + 4 + 100 + 4 + 21 + (size_t)byte;
    broken[at] = (char)(broken[at] ^ 0x10);
    MPEG_AUDIO_VIEW view = ViewOf(broken);
    EXPECT_EQ(view.span.skip, 529) << byte;
    EXPECT_EQ(view.soundSamples, honest.rawSamples - 529) << byte;
    FreeMpegAudioView(&view);
  }
  // The same change with the check written again is the record's word.
  MPEG_AUDIO_VIEW edited = ViewOf(WithDelayAndPadding(bytes, 1000, 1000));
  EXPECT_EQ(edited.span.skip, 1000 + 529);
  EXPECT_EQ(edited.soundSamples, honest.rawSamples - 1000 - 1000);
  FreeMpegAudioView(&edited);
  FreeMpegAudioView(&honest);
}

// An info frame whose record does not describe the frames there are cuts away no sound: a
// count that is not the frames' keeps the end (the padding is not where it says), a delay
// and padding the stream cannot hold keep everything; a file cut short keeps what is left.
TEST(Mp3View, AnInfoFrameThatLiesCutsAwayNoSound) {
  const std::string bytes = SoundFixtureBytes("tone_44k_stereo_info.mp3");
  MPEG_AUDIO_VIEW honest = ViewOf(bytes);
  int64_t frames = honest.frameCount, skip = honest.span.skip;
  EXPECT_EQ(skip, 576 + 529) << "LAME's delay and the decoder's";
  FreeMpegAudioView(&honest);
  // Three frames: the info frame and two of sound.
  const std::string three = bytes.substr(0, FramesBytes(bytes, 3));
  // The sound is all the frames give but the skipped start.
  struct CASE {
    const char* what;
    std::string file;
    int64_t skip;
  } cases[] = {
      {"a count of 0", WithCount(bytes, 0), skip},
      {"the largest count", WithCount(bytes, 0xFFFFFFFFu), skip},
      {"a count of one frame more", WithCount(bytes, (uint32_t)frames + 1), skip},
      {"a count of one frame less", WithCount(bytes, (uint32_t)frames - 1), skip},
      {"delay and padding of twelve bits on two frames", WithDelayAndPadding(three, 4095, 4095), 0},
      {"a delay past two frames", WithDelayAndPadding(three, 2400, 0), 0},
      {"padding past two frames", WithDelayAndPadding(WithCount(three, 2), 576, 4095), skip},
      {"cut short of its counted frames", bytes.substr(0, bytes.size() / 2), skip},
  };
  for (const CASE& c : cases) {
    MPEG_AUDIO_VIEW view = ViewOf(c.file);
    ASSERT_NE(view.frames, nullptr) << c.what;
    EXPECT_EQ(view.span.skip, c.skip) << c.what;
    EXPECT_EQ(view.soundSamples, view.rawSamples - c.skip) << c.what;
    FreeMpegAudioView(&view);
  }
}

// The samples per channel and the sample rate of frames of the header's version bits (0: MPEG
// 2.5, 2: MPEG-2, 3: MPEG-1), layer (1 to 3) and sample-rate index.
int FrameSamplesOf(int version, int layer) { return layer == 1 ? 384 : layer == 2 || version == 3 ? 1152 : 576; }
uint32_t SampleRateOf(int version, int rateIndex) {
  const uint32_t rates[3][3] = {{11025, 12000, 8000}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  return rates[version == 0 ? 0 : version - 1][rateIndex];
}

// Frames of silence (a header and zero bytes) of the header's version bits (0: MPEG 2.5,
// 2: MPEG-2, 3: MPEG-1), Layer I to III (`layer` 1 to 3), the sample-rate index, one channel or
// two, at bit-rate index 2.
std::string SilentFrames(int version, int layer, int rateIndex, int mono, int count) {
  const uint32_t hz = SampleRateOf(version, rateIndex);
  const int kbps = version == 3 ? (layer == 1 ? 64 : layer == 2 ? 48 : 40) : (layer == 1 ? 48 : 16);
  const size_t length = layer == 1 ? (size_t)(12000 * kbps / hz) * 4 : (size_t)(FrameSamplesOf(version, layer) * 125 * kbps / hz);
  std::string frame(length, '\0');
  frame[0] = (char)0xFF;
  frame[1] = (char)(0xE1 | version << 3 | (4 - layer) << 1);
  frame[2] = (char)(0x20 | rateIndex << 2);
  frame[3] = (char)(mono ? 0xC0 : 0x40);
  MP3_FRAME_INFO info;
  if (version != 0) {  // the parser reads MPEG-1 and MPEG-2 headers alone
    EXPECT_EQ(ParseMp3FrameHeader(reinterpret_cast<const uint8_t*>(frame.data()), &info), 0);
    EXPECT_EQ(info.frameLength, length);
  }
  std::string frames;
  for (int i = 0; i < count; i++) frames += frame;
  return frames;
}

// The stream of the most sound is the file's wherever it lies: parts of other formats before
// and after it are left out (one after another of the same format as one part), the first
// four named in the log and the rest counted; also when 35 formats come before it.
TEST(Mp3View, PartsOfOtherFormatsAroundTheSoundAreLeftOut) {
  // 10 s of stereo at 44.1 kHz, its info frame in front; 1 s of mono at 22.05 and 8 kHz.
  const std::string main = SoundFixtureBytes("sweep_44k_stereo_v6.mp3");
  const std::string mono22 = SoundFixtureBytes("tone_22k_mono_1s.mp3"), mono8 = SoundFixtureBytes("tone_8k_mono_1s.mp3");
  MPEG_AUDIO_VIEW alone = ViewOf(main);
  std::string file = mono22 + main + mono8 + mono8 + mono22;
  MPEG_AUDIO_VIEW view = ViewOf(file);
  EXPECT_EQ(view.rate, 44100u);
  EXPECT_EQ(view.channels, 2);
  EXPECT_EQ(view.rawSamples, alone.rawSamples);
  EXPECT_EQ(view.soundSamples, alone.soundSamples);
  EXPECT_EQ(view.firstFrame, (int)mono22.size() + alone.firstFrame);
  ASSERT_EQ(view.leftOutParts, 3);
  EXPECT_EQ(view.leftOut[0].at, 0);
  EXPECT_EQ(StreamFormatOf(view.leftOut[0].key).rate, 22050u);
  EXPECT_EQ(view.leftOut[0].bytes, (int)mono22.size());
  EXPECT_EQ(view.leftOut[1].at, (int)(mono22.size() + main.size()));
  EXPECT_EQ(StreamFormatOf(view.leftOut[1].key).rate, 8000u);
  EXPECT_EQ(view.leftOut[1].bytes, (int)(2 * mono8.size()));
  EXPECT_EQ(StreamFormatOf(view.leftOut[2].key).channels, 1);
  FreeMpegAudioView(&view);
  // Two frames of each of 36 formats in front of the sound, and two of one after it.
  std::string formats;
  for (int version : {2, 3})
    for (int layer : {1, 2, 3})
      for (int rate : {0, 1, 2})
        for (int mono : {0, 1}) formats += SilentFrames(version, layer, rate, mono, 2);
  file = formats + main + SilentFrames(3, 3, 0, 1, 2);
  view = ViewOf(file);
  EXPECT_EQ(view.channels, 2);
  // The two frames in front of the sound's own format go on it; the 35 other formats in front
  // and the one after are left out.
  EXPECT_EQ(view.rawSamples, alone.rawSamples + 2 * 1152);
  EXPECT_EQ(view.leftOutParts, 36);
  StartTestLog();
  LogMpegAudioLeftOut(view);
  std::string log = ReadLogWithoutStamps();
  size_t lines = 0;
  for (size_t at = log.find(kLeftOutLine); at != std::string::npos; at = log.find(kLeftOutLine, at + 1)) lines++;
  EXPECT_EQ(lines, 5u) << log;
  EXPECT_NE(log.find("ほかの 32 か所"), std::string::npos) << log;
  FreeMpegAudioView(&view);
  FreeMpegAudioView(&alone);
}

// A file of any one stream loads, whichever of the 54 formats of a known frame length it has:
// MPEG-1, 2 and 2.5, Layer I to III, three rates, one channel or two (frames of silence at
// bit-rate index 2). MPEG 2.5 Layer I at 11,025 Hz in stereo once had the key that stood for no
// stream.
TEST(Mp3View, AStreamOfEveryFormatLoads) {
  for (int version : {0, 2, 3})  // the header's bits: MPEG 2.5, MPEG-2, MPEG-1
    for (int layer : {1, 2, 3})
      for (int rate : {0, 1, 2})
        for (int mono : {0, 1}) {
          const uint32_t hz = SampleRateOf(version, rate);
          const std::string file = SilentFrames(version, layer, rate, mono, 20);
          const std::string what = "version bits " + std::to_string(version) + ", layer " + std::to_string(layer) +
                                   ", " + std::to_string(hz) + " Hz, " + (mono ? "mono" : "stereo");
          MPEG_AUDIO_VIEW view;
          ASSERT_EQ(MakeMpegAudioView(reinterpret_cast<const uint8_t*>(file.data()), (int)file.size(), &view), 0) << what;
          EXPECT_EQ(view.rate, hz) << what;
          EXPECT_EQ(view.channels, mono ? 1 : 2) << what;
          EXPECT_EQ(view.rawSamples, 20 * FrameSamplesOf(version, layer)) << what;
          EXPECT_EQ(view.size, (int)file.size()) << what;
          FreeMpegAudioView(&view);
        }
}

// Each line names the format of the part left out and of the sound, so that what differs shows
// also where the rate and channels are the same: the version and layer, or free format.
TEST(Mp3View, LeftOutLinesNameWhatDiffers) {
  const std::string stereo = SoundFixtureBytes("tone_44k_stereo_2s.mp3");
  const struct {
    std::string file;
    const char* part;
  } cases[] = {
      {SoundFixtureBytes("programme_44k_stereo_mpeg25_layer1_inside.mp3"), "(272 バイト、MPEG-2.5 Layer I、11025 Hz、2 チャンネル)"},
      {SilentFrames(3, 2, 0, 0, 3) + stereo, "(468 バイト、MPEG-1 Layer II、44100 Hz、2 チャンネル)"},
      {stereo + SoundFixtureBytes("tone_44k_stereo_1s_free.mp3"), "MPEG-1 Layer III、44100 Hz、2 チャンネル、フリーフォーマット)"},
  };
  for (const auto& c : cases) {
    MPEG_AUDIO_VIEW view = ViewOf(c.file);
    EXPECT_EQ(view.leftOutParts, 1) << c.part;
    StartTestLog();
    LogMpegAudioLeftOut(view);
    std::string log = ReadLogWithoutStamps();
    EXPECT_NE(log.find(std::string(c.part) + " は音声の最も長い部分 (MPEG-1 Layer III、44100 Hz、2 チャンネル) と形式"),
              std::string::npos)
        << log;
    FreeMpegAudioView(&view);
  }
}

// Where the frames of an MPEG-1 or MPEG-2 file that starts with a frame begin, and its end.
std::vector<size_t> FrameStarts(const std::string& bytes) {
  std::vector<size_t> starts;
  MP3_FRAME_INFO info;
  size_t at = 0;
  for (; at + 4 <= bytes.size() && ParseMp3FrameHeader(reinterpret_cast<const uint8_t*>(bytes.data()) + at, &info) == 0;
       at += info.frameLength)
    starts.push_back(at);
  starts.push_back(at);
  return starts;
}

// A header whose bit-rate bits a change made 0 reads as free format, and another such header
// further on looks like the next of its stream: frames of a free-format stream that would run
// over the real ones. Each damaged frame is lost and no other: the view holds every other frame,
// byte for byte. Damaged headers come three to a few dozen frames apart, the info frame's among
// them (before any stream is followed); in a file of a constant bit rate their distances agree
// as a real free-format stream's do.
TEST(Mp3View, FreeFormatLookAlikesHideNoFrame) {
  for (const char* name : {"tone_44k_stereo_info.mp3", "sweep_22k_stereo_v5.mp3", "sweep_16k_mono_v7.mp3",
                           "programme_44k_stereo_v5_long.mp3"})
    for (uint32_t seed : {1u, 2u, 3u}) {
      const std::string bytes = SoundFixtureBytes(name);
      const std::vector<size_t> starts = FrameStarts(bytes);
      ASSERT_EQ(starts.back(), bytes.size()) << name;
      Random rnd{seed};
      std::string damaged = bytes, kept;
      damaged[2] = (char)(damaged[2] & 0x0F);
      size_t from = starts[1];  // after the info frame
      for (size_t k = 3 + rnd.Below(4); k + 1 < starts.size(); k += 3 + rnd.Below(seed == 1 ? 3 : 40)) {
        damaged[starts[k] + 2] = (char)(damaged[starts[k] + 2] & 0x0F);
        kept += bytes.substr(from, starts[k] - from);
        from = starts[k + 1];
      }
      kept += bytes.substr(from);
      MPEG_AUDIO_VIEW view = ViewOf(damaged);
      ASSERT_NE(view.frames, nullptr) << name << " " << seed;
      EXPECT_EQ(view.size, (int)kept.size()) << name << " " << seed;
      EXPECT_TRUE(std::string((const char*)view.frames, (size_t)view.size) == kept) << name << " " << seed;
      EXPECT_EQ(view.leftOutParts, 0) << name << " " << seed;
      FreeMpegAudioView(&view);
    }
}

// Tags and junk never describe the stream: every ID3v2 tag is skipped (a second one too, and
// one between frames), and a lone header in them starts no stream.
TEST(Mp3View, TagsAndJunkAreNotFrames) {
  const std::string frames = SoundFixtureBytes("tone_44k_stereo_2s.mp3");
  MPEG_AUDIO_VIEW plain = ViewOf(frames);
  std::string tag = SoundFixtureBytes("tone_44k_mono_two_tags.mp3");
  tag = tag.substr(0, tag.find("\xFF\xFB"));  // the two tags
  size_t tenth = FramesBytes(frames, 10);
  for (const std::string& file : {tag + frames, frames.substr(0, tenth) + tag + frames.substr(tenth),
                                  std::string(7, '\xFF') + tag + frames + "TAG" + std::string(125, '\xFF')}) {
    MPEG_AUDIO_VIEW view = ViewOf(file);
    ASSERT_EQ(view.size, plain.size);
    EXPECT_EQ(memcmp(view.frames, plain.frames, (size_t)plain.size), 0);
    EXPECT_EQ(view.rawSamples, plain.rawSamples);
    FreeMpegAudioView(&view);
  }
  FreeMpegAudioView(&plain);
}

class Mp3Gapless : public AcmSoundTest {};

// The largest difference between two runs of 16-bit samples.
int LargestDifference(const uint8_t* a, const uint8_t* b, size_t bytes) {
  int largest = 0;
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    int d = std::abs((int16_t)(a[i] | a[i + 1] << 8) - (int16_t)(b[i] | b[i + 1] << 8));
    largest = std::max(largest, d);
  }
  return largest;
}

// Each fixture on each road that takes it: the format of its frames, and the reference
// decoder's sound, as long to the sample and equal within the decoders' rounding; reads after
// seeks give the same sound again.
TEST_F(Mp3Gapless, BothRoadsGiveTheReferenceSound) {
  const struct {
    const char* name;
    int disableBits;
  } roads[] = {{"ACM", 0x17}, {"DirectShow", 0x0F}};
  for (const FIXTURE& f : kFixtures)
    for (const auto& road : roads) {
      std::string what = std::string(f.name) + " on the " + road.name + " road";
      std::string reference = SoundFixtureBytes((std::string(f.name) + ".pcm").c_str());
      int align = f.channels * 2;
      if (f.laterInfoFrame >= 0) reference.erase((size_t)(f.laterInfoFrame * align), (size_t)(1152 * align));
      MemorySoundFile source(SoundFixtureBytes(f.name));
      SOUND_CONVERT_STATE state;
      StartTestLog();
      int result = SetUpSoundConverter(&state, source.source(), road.disableBits, 2, 0);
      if (road.disableBits == 0x17 && !f.acm) {
        EXPECT_EQ(result, -1) << what;
        continue;
      }
      std::string log = ReadLogWithoutStamps();
      ASSERT_EQ(result, 0) << what << "\n" << log;
      // A line names each part of another format left out.
      EXPECT_EQ(log.find(kLeftOutLine) != std::string::npos, f.leftOut > 0) << what << "\n" << log;
      EXPECT_EQ(state.format.nChannels, f.channels) << what;
      EXPECT_EQ((int)state.format.nSamplesPerSec, f.rate) << what;
      if (f.sound >= 0) {
        EXPECT_EQ(reference.size(), (size_t)(f.sound * align)) << what;
      }
      EXPECT_EQ(GetSoundConverterSize(&state), (int)reference.size()) << what;
      std::vector<uint8_t> whole = ReadToEnd(&state);
      ASSERT_EQ(whole.size(), reference.size()) << what;
      EXPECT_LE(LargestDifference(whole.data(), (const uint8_t*)reference.data(), whole.size()), 2) << what;
      int frames = (int)whole.size() / align;
      for (int sample : {frames / 2, 100, 0, frames - 200}) {
        EXPECT_EQ(SeekSoundConverter(&state, sample), 0) << what;
        std::vector<uint8_t> piece(200 * align);
        EXPECT_EQ(ReadSoundConverter(&state, piece.data(), (int)piece.size()), (int)piece.size()) << what << " " << sample;
        EXPECT_EQ(memcmp(piece.data(), &whole[(size_t)sample * align], piece.size()), 0) << what << " " << sample;
      }
      EndSoundConverter(&state);
    }
}
}  // namespace
