// MPEG audio: the frame-header table, the ID3 tag offsets and the frame walk, decoding through
// the Audio Compression Manager with backward seeks, and the whole-file decoding through a
// DirectShow graph of the system (memory reader, MPEG parser and decoder, sample grabber, Null
// Renderer) with free-format files, its failures, what reaches it, its bounded wait and its
// bounded release. Mutated files are in test_sound_fuzz.
#include "../dshow/dshow_test_filters.h"
#include "../dshow/dsound_count.h"
#include "../dshow/stalled_graph.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "sound/sound_platform.h"
#include <msacm.h>
#include "sound/mp3_dshow.h"
#include "sound/sound_convert.h"
#include "sound_fakes.h"
#include "sound_source_util.h"
#include "system/base/window_state.h"

namespace {

::testing::Environment* const com = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

TEST(Mp3FrameHeader, ParsesTheTable) {
  struct CASE {
    uint8_t b[4];
    int result;
    int layer, lsf, channels;
    uint32_t rate, kbps, length, samples;
  } cases[] = {
      {{0xFF, 0xFB, 0x90, 0x64}, 0, 2, 0, 2, 44100, 128, 417, 1152},  // MPEG-1 Layer III, joint stereo
      {{0xFF, 0xFB, 0x92, 0x64}, 0, 2, 0, 2, 44100, 128, 418, 1152},  // padded
      {{0xFF, 0xF3, 0xE0, 0xC0}, 0, 2, 1, 1, 22050, 160, 522, 576},   // MPEG-2 Layer III, mono
      {{0xFF, 0xF5, 0xD0, 0x00}, 0, 1, 1, 2, 22050, 144, 940, 1152},  // MPEG-2 Layer II, index 13
      {{0xFF, 0xF3, 0xD4, 0x00}, 0, 2, 1, 2, 24000, 144, 432, 576},   // MPEG-2 Layer III, index 13
      {{0xFF, 0xFF, 0x18, 0x00}, 0, 0, 0, 2, 32000, 32, 48, 384},     // MPEG-1 Layer I
      {{0xFF, 0xFD, 0xE4, 0x40}, 0, 1, 0, 2, 48000, 384, 1152, 1152}, // MPEG-1 Layer II
      {{0xFF, 0xE3, 0x90, 0x64}, -2, 0, 0, 0, 0, 0, 0, 0},            // MPEG 2.5 sync is no frame start
      {{0xFE, 0xFB, 0x90, 0x64}, -2, 0, 0, 0, 0, 0, 0, 0},
      {{0xFF, 0xF9, 0x90, 0x64}, -1, 0, 0, 0, 0, 0, 0, 0},            // reserved layer
      {{0xFF, 0xFB, 0xF0, 0x64}, -1, 0, 0, 0, 0, 0, 0, 0},            // bit-rate index 15
      {{0xFF, 0xFB, 0x00, 0x64}, -1, 0, 0, 0, 0, 0, 0, 0},            // bit-rate index 0: free format
      {{0xFF, 0xFB, 0x9C, 0x64}, -1, 0, 0, 0, 0, 0, 0, 0},            // sample-rate index 3
  };
  for (const CASE& c : cases) {
    MP3_FRAME_INFO info = {};
    char name[32];
    snprintf(name, sizeof(name), "%02X %02X %02X %02X", c.b[0], c.b[1], c.b[2], c.b[3]);
    ASSERT_EQ(ParseMp3FrameHeader(c.b, &info), c.result) << name;
    if (c.result != 0) continue;
    EXPECT_EQ(info.layer, c.layer) << name;
    EXPECT_EQ(info.lowSamplingFrequency, c.lsf) << name;
    EXPECT_EQ(info.channels, c.channels) << name;
    EXPECT_EQ(info.sampleRate, c.rate) << name;
    EXPECT_EQ(info.bitRate, c.kbps) << name;
    EXPECT_EQ(info.frameLength, c.length) << name;
    EXPECT_EQ(info.samplesPerFrame, c.samples) << name;
  }
}

class Mp3Acm : public AcmSoundTest {};

std::string Id3v2(uint8_t major, uint8_t flags, const uint8_t size[4], size_t bodyBytes) {
  std::string tag = "ID3";
  tag += (char)major;
  tag += '\0';
  tag += (char)flags;
  for (int i = 0; i < 4; i++) tag += (char)size[i];
  return tag + std::string(bodyBytes, '\0');
}

// Frames of the fixture behind a prefix and before a suffix: where the reader puts the data.
TEST_F(Mp3Acm, TagsAndGarbageAroundTheFrames) {
  ASSERT_TRUE(AcmFunctionsReady());
  const std::string frames = SoundFixtureBytes("tone_44k_stereo_2s.mp3");
  const uint8_t size257[4] = {0x00, 0x00, 0x02, 0x01};
  std::string v1 = "TAG" + std::string(125, 'x');
  struct CASE {
    const char* what;
    std::string prefix, suffix;
    int dataStart;  // -1: refused
    int cutAtTag;
  } cases[] = {
      {"bare frames", "", "", 0, 0},
      {"ID3v2.4 with footer", Id3v2(4, 0x10, size257, 267), "", 277, 0},
      {"ID3v2.3 (no footer flag)", Id3v2(3, 0x10, size257, 257), "", 267, 0},
      {"ID3v1 at the end", "", v1, 0, 1},
      {"both tags", Id3v2(4, 0, size257, 257), v1, 267, 1},
      {"garbage before the first frame", std::string(100, '\x11') + std::string("\xFF\x12\x11", 3), "", 103, 0},
      {"a false sync in the garbage", std::string(50, '\x11') + "\xFF\xF9\x90\x64", "", -1, 0},
  };
  for (const CASE& c : cases) {
    std::string file = c.prefix + frames + c.suffix;
    MemorySoundFile source(file);
    SOUND_CONVERT_STATE state;
    int result = SetUpSoundConverter(&state, source.source(), 0x17, 2, 0);
    if (c.dataStart < 0) {
      EXPECT_EQ(result, -1) << c.what;
      continue;
    }
    ASSERT_EQ(result, 0) << c.what;
    EXPECT_EQ(state.dataStart, c.dataStart) << c.what;
    int end = (int)file.size() - (c.cutAtTag ? 128 : 0);
    EXPECT_EQ(state.dataStart + state.dataSize, end) << c.what;
    EXPECT_EQ(state.acm.totalSamples % 1152, 0) << c.what;
    EndSoundConverter(&state);
  }
  // Files of 128 bytes or less hold no frame outside a tag.
  for (size_t n : {0, 4, 128}) {
    MemorySoundFile source(frames.substr(0, n));
    SOUND_CONVERT_STATE state;
    EXPECT_EQ(SetUpSoundConverter(&state, source.source(), 0x17, 2, 0), -1) << n;
  }
}

// A memory stream that counts the reads asked of it and notes any that reach past its end.
namespace counted_source {
MEMORY_STREAM* inner;
int size, reads, pastTheEnd;
int Tell(uintptr_t) { return TellMemoryStream(inner); }
int Seek(uintptr_t, int offset, int origin) { return GetMemoryStreamOps()->seek((uintptr_t)inner, offset, origin); }
int Read(void* buffer, int itemSize, int count, uintptr_t) {
  reads++;
  if ((long long)TellMemoryStream(inner) + (long long)itemSize * count > size) pastTheEnd++;
  return GetMemoryStreamOps()->read(buffer, itemSize, count, (uintptr_t)inner);
}
int Eof(uintptr_t) { return GetMemoryStreamOps()->eof((uintptr_t)inner); }
int Idle(uintptr_t) { return 1; }
int Close(uintptr_t) { return 0; }
}  // namespace counted_source

// The frame search reads the source in blocks, never past the file's end: a file that is no MP3
// costs a few dozen reads, not one for each byte (a stream of an open file pays a call into the
// file layer for each), also when the frames come only after a megabyte of other bytes.
TEST_F(Mp3Acm, FrameSearchReadsTheSourceInBlocksWithinTheFile) {
  ASSERT_TRUE(AcmFunctionsReady());
  const std::string frames = SoundFixtureBytes("tone_44k_stereo_2s.mp3");
  struct CASE {
    const char* what;
    std::string bytes;
    int result;
  } cases[] = {
      {"2 MB that hold no frame sync", std::string(2 << 20, '\x11'), -1},
      {"frames after a megabyte of other bytes", std::string(1 << 20, '\x11') + frames, 0},
      {"frames of an odd length cut short", frames.substr(0, 70001), 0},
  };
  for (const CASE& c : cases) {
    counted_source::inner = OpenMemoryStream(c.bytes.data(), (uint32_t)c.bytes.size());
    counted_source::size = (int)c.bytes.size();
    counted_source::reads = counted_source::pastTheEnd = 0;
    using namespace counted_source;
    STREAM_SOURCE source = {{Tell, Seek, Read, Eof, Idle, Close}, 1};
    SOUND_CONVERT_STATE state;
    int result = SetUpSoundConverter(&state, &source, 0x17, 2, 0);
    // The reads of the frame search itself, before the ACM's own source reads.
    int searchReads = counted_source::reads;
    EXPECT_EQ(result, c.result) << c.what;
    if (result == 0) EndSoundConverter(&state);
    EXPECT_LT(searchReads, (int)(c.bytes.size() / 0x10000) + 40) << c.what;
    EXPECT_EQ(counted_source::pastTheEnd, 0) << c.what;
    CloseMemoryStream(counted_source::inner);
  }
}

TEST_F(Mp3Acm, DecodesTheFixturesAndSeeksBackIdentically) {
  struct CASE {
    const char* name;
    int channels, rate, frames;
  } cases[] = {{"tone_44k_stereo_2s.mp3", 2, 44100, 88200}, {"tone_22k_mono_1s.mp3", 1, 22050, 22050}};
  for (const CASE& c : cases) {
    MemorySoundFile source(SoundFixtureBytes(c.name));
    SOUND_CONVERT_STATE state;
    ASSERT_EQ(SetUpSoundConverter(&state, source.source(), 0x17, 2, 0), 0) << c.name;
    EXPECT_EQ(state.method, SOUND_METHOD_ACM);
    const WAVEFORMATEX& f = state.format;
    EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f.nChannels, c.channels) << c.name;
    EXPECT_EQ((int)f.nSamplesPerSec, c.rate) << c.name;
    EXPECT_EQ(f.wBitsPerSample, 16);
    int align = c.channels * 2;
    EXPECT_EQ(state.blockSize, (int)((uint64_t)f.nAvgBytesPerSec * 4 / 3)) << c.name;
    // The frames hold the tone and the encoder's padding on both ends.
    EXPECT_GE(state.acm.totalSamples, c.frames) << c.name;
    EXPECT_LE(state.acm.totalSamples, c.frames + 3 * 1152) << c.name;
    EXPECT_EQ(GetSoundConverterSize(&state), state.acm.totalSamples * align);
    std::vector<uint8_t> whole = ReadToEnd(&state, 9000);
    EXPECT_GE((int)whole.size(), c.frames * align) << c.name;
    EXPECT_LE((int)whole.size(), state.acm.totalSamples * align) << c.name;
    // The tone's middle part.
    size_t from = whole.size() / 4 / align * align;
    EXPECT_NEAR(Rms16(&whole[from], whole.size() / 2), 0.354 * 32767 * (c.channels == 2 ? 1.0 : 1.0), 0.05 * 32767)
        << c.name;
    for (int sample : {c.frames / 2, 3000, 0, c.frames - 100}) {
      ASSERT_EQ(SeekSoundConverter(&state, sample), 0) << sample;
      std::vector<uint8_t> piece(2000);
      int want = (int)std::min<size_t>(piece.size(), whole.size() - (size_t)sample * align);
      ASSERT_EQ(ReadSoundConverter(&state, piece.data(), want), want) << c.name << " " << sample;
      EXPECT_EQ(memcmp(piece.data(), &whole[(size_t)sample * align], want), 0) << c.name << " " << sample;
    }
    EndSoundConverter(&state);
  }
}

// The ACM entry points unloaded (the library's end) while a converter still decodes through
// them, as a load left running past the end does: the DLL stays for that converter, which
// decodes to its end, and goes with the next unload once no converter uses it.
TEST_F(Mp3Acm, ConverterOpenAcrossTheUnloadDecodesToItsEnd) {
  MemorySoundFile source(SoundFixtureBytes("tone_44k_stereo_2s.mp3"));
  SOUND_CONVERT_STATE state;
  ASSERT_EQ(SetUpSoundConverter(&state, source.source(), 0x17, 2, 0), 0);
  ASSERT_EQ(state.method, SOUND_METHOD_ACM);
  EXPECT_EQ(UnloadAcmFunctions(), 0);
  EXPECT_TRUE(LogHasInOrder(ReadLogWithoutStamps(), {"ACMを使用中の変換が残っているため、msacm32.dll を解放しません"}));
  EXPECT_EQ(AcmFunctionsReady(), 1) << "kept for the converter";
  std::vector<uint8_t> whole = ReadToEnd(&state);
  EXPECT_GE((int)whole.size(), (88200 - 1152) * 4);
  EXPECT_EQ(EndSoundConverter(&state), 0);
  EXPECT_EQ(UnloadAcmFunctions(), 0);
  EXPECT_EQ(AcmFunctionsReady(), 0) << "freed once no converter uses it";
  EXPECT_EQ(LoadAcmFunctions(), 0);
}

// An ACM codec that gives out no more than a budget of bytes and then nothing, as a codec that
// gives up on a stream does.
FARPROC systemConvert = nullptr;
LONG convertBudget = 0;
MMRESULT WINAPI ConvertWithinBudget(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD flags) {
  typedef MMRESULT(WINAPI * Convert)(HACMSTREAM, LPACMSTREAMHEADER, DWORD);
  if (convertBudget <= 0) {
    header->cbSrcLengthUsed = 0;
    header->cbDstLengthUsed = 0;
    return 0;
  }
  MMRESULT result = ((Convert)systemConvert)(stream, header, flags);
  if ((LONG)header->cbDstLengthUsed > convertBudget) header->cbDstLengthUsed = (DWORD)convertBudget;
  convertBudget -= (LONG)header->cbDstLengthUsed;
  return result;
}

// A whole conversion through the ACM that ends short of the sound the frames hold is kept when
// it is no more than two frames short, and refused with a line naming both lengths otherwise.
TEST_F(Mp3Acm, WholeConversionEndingShortOfTheFramesIsRefused) {
  const std::string file = SoundFixtureBytes("tone_44k_stereo_2s.mp3");
  MPEG_AUDIO_VIEW view;
  ASSERT_EQ(MakeMpegAudioView(reinterpret_cast<const uint8_t*>(file.data()), (int)file.size(), &view), 0);
  const int64_t frames = view.rawSamples, frame = view.frameSamples;
  FreeMpegAudioView(&view);
  const struct {
    int64_t given;  // samples the codec gives out
    int whole;
  } cases[] = {{frames, 1}, {frames - 2 * frame, 1}, {frames - 2 * frame - 1, 0}, {frames - 10 * frame, 0}};
  systemConvert = AcmFunctions.acmStreamConvert;
  for (const auto& c : cases) {
    StartTestLog();
    MemorySoundFile source(file);
    SOUND_CONVERT_STATE state;
    ASSERT_EQ(SetUpSoundConverter(&state, source.source(), 0x17, 2, 0), 0);
    // The set-up decoded the first block already.
    convertBudget = (LONG)(c.given * 4 - state.blockHeld);
    ASSERT_GT(convertBudget, 0);
    AcmFunctions.acmStreamConvert = (FARPROC)ConvertWithinBudget;
    WAVEFORMATEX format;
    void* pcm = nullptr;
    int size = 0;
    int result = ConvertSoundToPcm(&state, &format, &pcm, &size);
    AcmFunctions.acmStreamConvert = systemConvert;
    std::string log = ReadLogWithoutStamps();
    EXPECT_EQ(result, c.whole ? 0 : -1) << c.given << "\n" << log;
    if (result == 0) {
      EXPECT_EQ(size, (int)(c.given * 4)) << c.given;
    }
    const std::string line = "(" + std::to_string(c.given) + " サンプル";
    EXPECT_EQ(LogHasInOrder(log, {line, "(" + std::to_string(frames) + " サンプル", "読み込みません"}), !c.whole)
        << c.given << "\n" << log;
    FreeTracked(pcm);
    EndSoundConverter(&state);
  }
}

// Converters of ordinary MP3 files on many threads at once, as loads on the loader threads make
// them: each decodes its whole sound. In a child process, which ends with 42 when every one
// did, 10 when one did not and 12 when they stopped converting (no conversion ended for a
// minute) before they were done; a crash in the system's ACM ends it with the exception's code.
volatile LONG ConversionsEnded = 0;

DWORD WINAPI ConvertOrdinaryMp3s(LPVOID file) {
  const std::string& bytes = *static_cast<const std::string*>(file);
  for (int round = 0; round < 12; round++) {
    MemorySoundFile source(bytes);
    SOUND_CONVERT_STATE state;
    if (SetUpSoundConverter(&state, source.source(), 0x17, 2, 0) != 0) return 1;
    size_t decoded = ReadToEnd(&state).size();
    EndSoundConverter(&state);
    InterlockedIncrement(&ConversionsEnded);
    if (decoded < (88200 - 1152) * 4) return 1;
  }
  return 0;
}

void ConvertOnManyThreadsAtOnce() {
  const std::string bytes = SoundFixtureBytes("tone_44k_stereo_2s.mp3");
  HANDLE threads[16];
  for (HANDLE& t : threads) t = CreateThread(nullptr, 0, ConvertOrdinaryMp3s, (LPVOID)&bytes, 0, nullptr);
  // A heap the system broke can stop a thread for good: the child ends itself then. A loaded
  // machine only makes the conversions slow, so the wait goes on while they end.
  for (LONG seen = -1; WaitForMultipleObjects(16, threads, TRUE, 60000) != WAIT_OBJECT_0; seen = ConversionsEnded)
    if (ConversionsEnded == seen) TerminateProcess(GetCurrentProcess(), 12);
  for (HANDLE t : threads) {
    DWORD code = 1;
    GetExitCodeThread(t, &code);
    if (code != 0) TerminateProcess(GetCurrentProcess(), 10);
  }
  TerminateProcess(GetCurrentProcess(), 42);
}

TEST_F(Mp3Acm, ConvertersOnManyThreadsAtOnceDecodeWhole) {
  for (int child = 0; child < 6; child++)
    EXPECT_EXIT(ConvertOnManyThreadsAtOnce(), ::testing::ExitedWithCode(42), "") << child;
}

// ---- through DirectShow ----

class Mp3DirectShow : public Mp3Acm {};

TEST_F(Mp3DirectShow, DecodesTheWholeFileIntoMemory) {
  std::string bytes = SoundFixtureBytes("tone_44k_stereo_2s.mp3");
  MemorySoundFile source(bytes);
  SOUND_CONVERT_STATE state;
  // Every other reader off, so that the ACM does not take the file first.
  int result = SetUpSoundConverter(&state, source.source(), 0x0F, 2, 0);
  std::string log = ReadLogWithoutStamps();
  ASSERT_EQ(result, 0) << log;
  EXPECT_EQ(state.method, SOUND_METHOD_PCM_MEMORY);
  const WAVEFORMATEX& f = state.format;
  EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(f.nChannels, 2);
  EXPECT_EQ(f.nSamplesPerSec, 44100u);
  EXPECT_EQ(f.wBitsPerSample, 16);
  EXPECT_EQ(f.nBlockAlign, 4);
  EXPECT_EQ(state.blockSize, 176400);
  int size = GetSoundConverterSize(&state);
  EXPECT_GE(size, 88200 * 4);
  EXPECT_LE(size, (88200 + 4 * 1152) * 4);
  // The PCM outgrew ten times the file (a 128 kbit/s MP3 is about an eleventh of its PCM).
  EXPECT_GT(state.memory.pcmCapacity, 10 * (int)bytes.size());
  std::vector<uint8_t> whole = ReadToEnd(&state, 10000);
  ASSERT_EQ((int)whole.size(), size);
  EXPECT_NEAR(Rms16(&whole[size / 4 / 4 * 4], size / 2), 0.354 * 32767, 0.05 * 32767);
  ASSERT_EQ(SeekSoundConverter(&state, 20000), 0);
  EXPECT_EQ(state.memory.pcmReadPos, 80000);
  uint8_t piece[400];
  ASSERT_EQ(ReadSoundConverter(&state, piece, 400), 400);
  EXPECT_EQ(memcmp(piece, &whole[80000], 400), 0);
  EXPECT_EQ(EndSoundConverter(&state), 0);
}

// A free-format file (bit-rate index 0 in every header) goes to DirectShow, alone or after
// the ACM reader, which cannot size its frames and refuses it.
TEST_F(Mp3DirectShow, DecodesFreeFormatFiles) {
  for (int disableBits : {0x0F, 0x07}) {
    MemorySoundFile source(SoundFixtureBytes("tone_44k_stereo_1s_free.mp3"));
    SOUND_CONVERT_STATE state;
    ASSERT_EQ(SetUpSoundConverter(&state, source.source(), disableBits, 2, 0), 0) << ReadLogWithoutStamps();
    EXPECT_EQ(state.method, SOUND_METHOD_PCM_MEMORY);
    EXPECT_EQ(state.format.nChannels, 2);
    EXPECT_EQ(state.format.nSamplesPerSec, 44100u);
    int size = GetSoundConverterSize(&state);
    EXPECT_GE(size, 44100 * 4);
    EXPECT_LE(size, (44100 + 4 * 1152) * 4);
    std::vector<uint8_t> whole = ReadToEnd(&state);
    ASSERT_EQ((int)whole.size(), size);
    EXPECT_NEAR(Rms16(&whole[size / 4 / 4 * 4], size / 2), 0.354 * 32767, 0.05 * 32767);
    EXPECT_EQ(EndSoundConverter(&state), 0);
  }
}

// A decode builds no audio renderer of the system, so no DirectSound object is made: several
// threads making and releasing those at once break the system's sound. The counter is shown
// to count by the system's audio renderer made directly.
TEST_F(Mp3DirectShow, DecodesMakeNoDirectSoundObject) {
  dsound_count::DSOUND_CREATE_COUNT count;
  if (!count.Installed()) GTEST_SKIP() << "no quartz.dll importing DirectSoundCreate8 here";
  for (const char* name : {"tone_44k_stereo_2s.mp3", "tone_44k_stereo_1s_free.mp3", "tone_8k_mono_1s.mp3"}) {
    MemorySoundFile source(SoundFixtureBytes(name));
    SOUND_CONVERT_STATE state;
    if (SetUpSoundConverter(&state, source.source(), 0x0F, 2, 0) != 0)
      GTEST_SKIP() << "this machine has no system MPEG parser for DirectShow";
    EXPECT_GT(GetSoundConverterSize(&state), 0) << name;
    EXPECT_EQ(EndSoundConverter(&state), 0);
    EXPECT_EQ(count.Made(), 0) << name;
  }
  const CLSID audioRenderer = {0x79376820, 0x07D0, 0x11CF, {0xA2, 0x4D, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67}};
  IBaseFilter* renderer = nullptr;
  if (SUCCEEDED(WinApi.ole32.CoCreateInstance(audioRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                              (void**)&renderer))) {
    renderer->Release();
    EXPECT_GE(count.Made(), 1) << "the counter counts the system's audio renderer";
  }
}

// Only files that hold MPEG audio frames reach the system's parsers: a movie (with its sound
// track or without one) or any other container is refused before a graph is built, since
// the parsers could deliver sound of their own from it, or never end.
TEST_F(Mp3DirectShow, FailuresAreLoggedAndLeaveNothing) {
  // A quit request right after the graph's start stops the graph while its filters may still
  // be on their way from pause to run, the renderer holding the parser's first sample: tried
  // several times, as the moment differs from run to run.
  struct CASE {
    const char* what;
    std::string bytes;
    int quit;
    const char* message;
    int runs;
  } cases[] = {
      {"not MPEG audio", std::string(20000, '\x33'), 0, "MPEGオーディオのフレームが見つかりません", 1},
      {"a Theora movie with a Vorbis track", ReadWholeFile("../../fixtures/movie/basic.ogv"), 0,
       "MPEGオーディオのフレームが見つかりません", 1},
      {"a Theora movie without sound", ReadWholeFile("../../fixtures/movie/multi.ogv"), 0,
       "MPEGオーディオのフレームが見つかりません", 1},
      {"an Ogg Vorbis file", SoundFixtureBytes("tone_44k_stereo_2s.ogg"), 0, "MPEGオーディオのフレームが見つかりません", 1},
      {"a quit request", SoundFixtureBytes("tone_22k_mono_1s.mp3"), 1, "MP3変換の途中でソフトが終了しました", 8},
  };
  for (const CASE& c : cases)
    for (int run = 0; run < c.runs; run++) {
      ASSERT_GT(c.bytes.size(), 1000u) << c.what;
      StartTestLog();
      MemorySoundFile source(c.bytes);
      SOUND_CONVERT_STATE state;
      WindowState.windowQuit = c.quit;
      EXPECT_EQ(SetUpSoundConverter(&state, source.source(), 0x0F, 2, 0), -1) << c.what;
      WindowState.windowQuit = 0;
      EXPECT_NE(ReadLogWithoutStamps().find(c.message), std::string::npos) << c.what << "\n" << ReadLogWithoutStamps();
      EXPECT_EQ(EndSoundConverter(&state), -1);
    }
}

// `bytes` bytes of the 3,456 distinct free-format headers (every version, layer, protection
// bit, sample rate, mode, copyright, original and emphasis), one after another in a cycle: no
// header has another of its stream within a frame's reach, and no two make a frame of a table
// bit rate.
std::string FreeFormatHeaderCycle(size_t bytes) {
  std::string cycle;
  for (int version : {0, 2, 3})
    for (int layer : {1, 2, 3})
      for (int protection : {0, 1})
        for (int rate : {0, 1, 2})
          for (int mode = 0; mode < 4; mode++)
            for (int low = 0; low < 16; low++) {
              cycle += '\xFF';
              cycle += (char)(0xE0 | version << 3 | layer << 1 | protection);
              cycle += (char)(rate << 2);
              cycle += (char)(mode << 6 | low);
            }
  std::string out;
  while (out.size() < bytes) out += cycle;
  out.resize(bytes);
  return out;
}

// The CPU time of the calling thread in seconds.
double ThreadSeconds() {
  FILETIME created, exited, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  auto seconds = [](const FILETIME& t) { return (double)((uint64_t)t.dwHighDateTime << 32 | t.dwLowDateTime) / 1e7; };
  return seconds(kernel) + seconds(user);
}

// The frame check costs each byte of the file a bounded amount of work: 16 MB of free-format
// headers none of which has a successor of its stream are decided in a fraction of a second
// (a search ahead from every header takes about 45 s of CPU time). The bound is a guard
// against that cost with room for slow and emulated machines, not a measure of speed.
TEST(Mp3Frames, FreeFormatCheckIsLinearInTheFileSize) {
  const std::string headers = FreeFormatHeaderCycle(16u << 20);
  double before = ThreadSeconds();
  int holds = HoldsMpegAudioFrames(reinterpret_cast<const uint8_t*>(headers.data()), (int)headers.size());
  double spent = ThreadSeconds() - before;
  EXPECT_EQ(holds, 0);
  EXPECT_LT(spent, 5.0) << "seconds of CPU time for 16 MB";
}

// The MPEG audio test of the DirectShow reader: two frames in a row of one stream, MPEG 2.5
// included, between the tags.
TEST(Mp3Frames, MpegAudioIsTwoFramesOfOneStreamInARow) {
  const std::string mp3 = SoundFixtureBytes("tone_44k_stereo_2s.mp3");
  // MPEG 2.5 Layer III, 8 kbit/s at 8000 Hz: frames of 72 bytes (no parser of the ACM reader
  // takes them).
  const std::string frame25 = std::string("\xFF\xE3\x18\xC4", 4) + std::string(68, '\0');
  const std::string frame1 = mp3.substr(0, 4) + std::string(413, '\0');  // 128 kbit/s at 44100 Hz: 417 bytes
  const uint8_t size20[4] = {0, 0, 0, 20};
  // Free format (bit-rate index 0), MPEG-1 Layer III at 44100 Hz: a frame runs to the next
  // header of its stream; a padded one is a byte longer.
  auto freeFrame = [](int length, bool padded) {
    return std::string(padded ? "\xFF\xFB\x02\x64" : "\xFF\xFB\x00\x64", 4) + std::string((size_t)length - 4, '\0');
  };
  const std::string free300 = freeFrame(300, false), free301 = freeFrame(301, true);
  // FF FB 00 FF, then FB 00 CF: a header of the same stream at byte 3.
  const std::string lookAlike = std::string("\xFF\xFB\x00\xFF\xFB\x00\xCF", 7) + std::string(293, '\0');
  struct CASE {
    const char* what;
    std::string bytes;
    int holds;
  } cases[] = {
      {"an MP3 file", mp3, 1},
      {"MPEG 2.5 frames", frame25 + frame25, 1},
      {"behind an ID3v2 tag", Id3v2(3, 0, size20, 20) + frame1 + frame1, 1},
      {"behind garbage", std::string(3000, '\x11') + frame1 + frame1, 1},
      {"one frame", frame1 + std::string(600, '\x11'), 0},
      {"frames of two streams", frame1 + frame25, 0},
      {"before an ID3v1 tag", frame1 + frame1 + "TAG" + std::string(125, 'x'), 1},
      {"one frame before an ID3v1 tag", frame1 + "TAG" + std::string(125, 'x'), 0},
      {"nothing", std::string(), 0},
      {"an Ogg Vorbis file", SoundFixtureBytes("tone_44k_stereo_2s.ogg"), 0},
      {"a Theora movie", ReadWholeFile("../../fixtures/movie/basic.ogv"), 0},
      {"a free-format MP3 file", SoundFixtureBytes("tone_44k_stereo_1s_free.mp3"), 1},
      {"free-format frames", free300 + free300 + free300, 1},
      {"free-format frames, the second padded", free300 + free301 + free300, 1},
      {"two free-format frames to the end", free300 + free301, 1},
      {"two free-format frames before an ID3v1 tag", free300 + free300 + "TAG" + std::string(125, 'x'), 1},
      {"free-format frames of other lengths", free300 + freeFrame(200, false) + free300, 0},
      {"one free-format frame", free300 + std::string(600, '\x11'), 0},
      {"a free-format frame and the start of another", free300 + free300.substr(0, 200), 0},
      {"free-format frames of two streams", free300 + freeFrame(300, false).replace(3, 1, "\xC4") + free300, 0},
      // A look-alike of the frame's own header three bytes in is not the next frame's header.
      {"two free-format frames with a look-alike three bytes in", lookAlike + lookAlike, 1},
      {"free-format frames behind a long run of other headers", FreeFormatHeaderCycle(40000) + free300 + free300, 1},
  };
  for (const CASE& c : cases) {
    EXPECT_EQ(HoldsMpegAudioFrames(reinterpret_cast<const uint8_t*>(c.bytes.data()), (int)c.bytes.size()), c.holds)
        << c.what;
  }
}

// A renderer that takes audio and never reports the end of its stream: a graph with it in
// place of the Null Renderer never completes.
class NeverEndingRenderer : public K_CBaseRenderer {
 public:
  NeverEndingRenderer() : K_CBaseRenderer(TEST_CLSID, "Never-ending renderer", nullptr, &created) {}
  HRESULT CheckMediaType(const K_CMediaType* type) override {
    return type != nullptr && type->majortype == MEDIATYPE_Audio ? S_OK : E_FAIL;
  }
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
  HRESULT EndOfStream() override { return S_OK; }
  HRESULT created = S_OK;
};

HRESULT MakeNeverEndingRenderer(REFIID interfaceId, void** object) {
  NeverEndingRenderer* renderer = new NeverEndingRenderer;
  renderer->AddRef();
  HRESULT hr = renderer->QueryInterface(interfaceId, object);
  renderer->Release();
  return hr;
}

// A graph that does not end is given up once no sound arrives for a while (or after a time
// in all), with every block given back.
TEST_F(Mp3DirectShow, GraphThatNeverEndsIsGivenUp) {
  const GUID nullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
  sound_fakes::SCRIPTED_CLASSES classes({{nullRenderer, MakeNeverEndingRenderer}});
  const MP3_DECODE_LIMITS limits = {500, 20000, 0, 10000};
  SetMp3DecodeLimits(&limits);
  MemorySoundFile source(SoundFixtureBytes("tone_22k_mono_1s.mp3"));
  SOUND_CONVERT_STATE state;
  EXPECT_EQ(SetUpSoundConverter(&state, source.source(), 0x0F, 2, 0), -1);
  SetMp3DecodeLimits(nullptr);
  EXPECT_TRUE(LogHasInOrder(ReadLogWithoutStamps(), {"MP3変換が制限時間内に終わりませんでした"}));
  EXPECT_EQ(EndSoundConverter(&state), -1);
}

// A renderer that reports the end of the stream once it has taken a given number of bytes and
// holds the stream there until it is stopped: the graph completes with exactly the PCM that
// reached it so far (the decoder's samples are whole frames).
LONG endAfterBytes = 0;
class EndingRenderer : public K_CBaseRenderer {
 public:
  EndingRenderer() : K_CBaseRenderer(TEST_CLSID, "Ending renderer", nullptr, &created) {}
  ~EndingRenderer() override { CloseHandle(stopped); }
  HRESULT CheckMediaType(const K_CMediaType* type) override {
    return type != nullptr && type->majortype == MEDIATYPE_Audio ? S_OK : E_FAIL;
  }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    taken += sample->GetActualDataLength();
    if (taken >= endAfterBytes && !ended) {
      ended = true;
      NotifyEvent(EC_COMPLETE, S_OK, 0);
    }
    if (ended) WaitForSingleObject(stopped, 30000);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    SetEvent(stopped);
    return K_CBaseRenderer::Stop();
  }
  LONG taken = 0;
  bool ended = false;
  HANDLE stopped = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HRESULT created = S_OK;
};

HRESULT MakeEndingRenderer(REFIID interfaceId, void** object) {
  EndingRenderer* renderer = new EndingRenderer;
  renderer->AddRef();
  HRESULT hr = renderer->QueryInterface(interfaceId, object);
  renderer->Release();
  return hr;
}

// A decode that ends short of the sound the frames hold is kept only when it is no more than
// two frames short (then made as long as the frames, silence added); otherwise the file is
// decoded again and, when every attempt ends as short, refused with a line naming both lengths.
TEST_F(Mp3DirectShow, DecodeEndingShortOfTheFramesIsNotTheWholeSound) {
  const GUID nullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
  const std::string file = SoundFixtureBytes("tone_44k_stereo_2s.mp3");
  MPEG_AUDIO_VIEW view;
  ASSERT_EQ(MakeMpegAudioView(reinterpret_cast<const uint8_t*>(file.data()), (int)file.size(), &view), 0);
  const int64_t frames = view.rawSamples, frame = view.frameSamples;
  FreeMpegAudioView(&view);
  const std::string framesLine = "ファイルのフレームの音声 (" + std::to_string(frames) + " サンプル";
  struct CASE {
    const char* what;
    int64_t endAfter;  // samples the renderer takes before the end
    int whole;
  } cases[] = {
      {"a frame and a half short", frames - frame * 3 / 2, 1},
      {"four frames short", frames - 4 * frame, 0},
      {"after the first sample", 1, 0},
  };
  for (const CASE& c : cases) {
    endAfterBytes = (LONG)(c.endAfter * 4);
    sound_fakes::SCRIPTED_CLASSES classes({{nullRenderer, MakeEndingRenderer}});
    MemorySoundFile source(file);
    SOUND_CONVERT_STATE state;
    StartTestLog();
    int result = SetUpSoundConverter(&state, source.source(), 0x0F, 2, 0);
    std::string log = ReadLogWithoutStamps();
    if (log.find("グラフの構築に失敗しました") != std::string::npos) GTEST_SKIP() << "no system MPEG parser here";
    if (c.whole) {
      ASSERT_EQ(result, 0) << c.what << "\n" << log;
      EXPECT_EQ(GetSoundConverterSize(&state), (int)(frames * 4)) << c.what;
      EXPECT_EQ(log.find(framesLine), std::string::npos) << c.what << "\n" << log;
      EndSoundConverter(&state);
      continue;
    }
    EXPECT_EQ(result, -1) << c.what << "\n" << log;
    EXPECT_TRUE(LogHasInOrder(log, {framesLine, "変換し直します", framesLine, "読み込みません"})) << c.what << "\n" << log;
  }
  EXPECT_EQ(GetAllocBlockCount(), blocks_);
}

// Waits (bounded) until the worker has let the stand-in graph go and given back every block.
::testing::AssertionResult GraphLetGo(int blocks) {
  if (!stalled_graph::WaitForGraphsGone(30000)) return ::testing::AssertionFailure() << "the graph was never released";
  for (DWORD start = GetTickCount(); GetAllocBlockCount() != blocks; Sleep(5))
    if (GetTickCount() - start > 30000) return ::testing::AssertionFailure() << "a tracked block was left";
  return ::testing::AssertionSuccess();
}

// A graph whose stop does not return: the decoding returns anyway with the whole sound, the
// graph stays with the thread that releases it (logged), and once the stop returns that
// thread gives back everything, the converter long gone.
TEST_F(Mp3DirectShow, GraphWhoseStopDoesNotReturnIsLeftToItsThread) {
  const MP3_DECODE_LIMITS limits = {10000, 60000, 10000, 300};
  SetMp3DecodeLimits(&limits);
  {
    MemorySoundFile source(SoundFixtureBytes("tone_22k_mono_1s.mp3"));
    SOUND_CONVERT_STATE state;
    int result;
    {
      stalled_graph::STALLED_GRAPHS graphs(stalled_graph::STALL_STOP);
      result = SetUpSoundConverter(&state, source.source(), 0x0F, 2, 0);
    }
    SetMp3DecodeLimits(nullptr);
    ASSERT_EQ(result, 0) << ReadLogWithoutStamps();
    // The stop was called and is still waiting (its thread may reach it after the limit).
    for (DWORD start = GetTickCount(); stalled_graph::Graphs().callsWaiting == 0 && GetTickCount() - start < 10000;)
      Sleep(5);
    EXPECT_EQ(stalled_graph::Graphs().callsStalled, 1);
    EXPECT_EQ(stalled_graph::Graphs().callsWaiting, 1);
    EXPECT_TRUE(LogHasInOrder(ReadLogWithoutStamps(), {"MP3変換用グラフの停止が制限時間内に終わりません"}));
    EXPECT_EQ(state.method, SOUND_METHOD_PCM_MEMORY);
    int size = GetSoundConverterSize(&state);
    EXPECT_GE(size, 22050 * 2);
    EXPECT_LE(size, (22050 + 4 * 1152) * 2);
    std::vector<uint8_t> whole = ReadToEnd(&state);
    ASSERT_EQ((int)whole.size(), size);
    EXPECT_NEAR(Rms16(&whole[size / 4 / 2 * 2], size / 2), 0.354 * 32767, 0.05 * 32767);
    EXPECT_EQ(EndSoundConverter(&state), 0);
  }
  stalled_graph::OpenGate();
  EXPECT_TRUE(GraphLetGo(blocks_));
}
}  // namespace
