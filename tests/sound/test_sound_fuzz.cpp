// Thousands of mutated sound files of every reader go through the converter. The mutations
// know the formats: WAVE chunk sizes and format fields, MPEG frame-header fields and ID3
// tags, Ogg page fields and header packets with the page CRC written again, besides bytes
// changed anywhere, files cut short and junk added. Each file is refused, or it gives sound:
// the whole conversion, block reads of another converter and block reads after a rewind
// deliver the same whole frames, a seek into the sound that succeeds has sound to read (an Ogg
// Vorbis seek lands on the sample the conversion holds, or fails past the sound), and seeks
// and reads after them do not crash. Nothing hangs (the program's time limit), no
// tracked block is left and none is damaged.
#include "../dshow/dshow_test_filters.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "dshow/bounded_call.h"
#include "sound/mp3_dshow.h"
#include "sound/sound_convert.h"
#include "seeded_random.h"
#include "sound_fuzz_inputs.h"
#include "sound_source_util.h"

namespace {

::testing::Environment* const com = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

// ---- Ogg Vorbis ----

void MutateOgg(std::string& s, Random& rnd) {
  std::vector<OGG_PAGE> pages = OggPages(s);
  int kind = rnd.Below(10);
  if (pages.empty() || kind >= 9) {
    rnd.OneIn(2) ? MutateBytes(s, rnd) : CutOrExtend(s, rnd);  // the CRC stays wrong here
    return;
  }
  size_t index = (size_t)rnd.Below((int)pages.size());
  if (kind == 8) {  // a page dropped, doubled or moved
    std::string page = s.substr(pages[index].at, pages[index].length);
    if (rnd.OneIn(3)) {
      s.erase(pages[index].at, pages[index].length);
    } else if (rnd.OneIn(2)) {
      s.insert(pages[index].at, page);
    } else {
      s.erase(pages[index].at, pages[index].length);
      std::vector<OGG_PAGE> rest = OggPages(s);
      s.insert(rest.empty() ? s.size() : rest[(size_t)rnd.Below((int)rest.size())].at, page);
    }
    return;
  }
  if (kind < 4) {  // the page header: version, flags, granule position, serial number, sequence
    size_t at = pages[index].at;
    switch (rnd.Below(5)) {
      case 0: s[at + 4] = (char)rnd.Below(3); break;
      case 1: s[at + 5] = (char)rnd.Below(8); break;
      case 2:
        PutLe(s, at + 6 + 4 * (size_t)rnd.Below(2), 4, Interesting(rnd, GetLe(s, at + 6, 4), 4));
        break;
      case 3: PutLe(s, at + 14, 4, rnd.OneIn(2) ? GetLe(s, pages[(size_t)rnd.Below((int)pages.size())].at + 14, 4) : rnd.Next()); break;
      default: PutLe(s, at + 18, 4, Interesting(rnd, GetLe(s, at + 18, 4), 4)); break;
    }
  } else if (kind < 7) {  // the header packets: channels, rate, block sizes of the first page, the codebooks
    size_t page = pages.size() > 1 && rnd.OneIn(2) ? 1 : 0;
    size_t body = pages[page].at + 27 + (uint8_t)s[pages[page].at + 26];
    size_t end = pages[page].at + pages[page].length;
    if (body >= end) return;
    size_t at = page == 0 && rnd.OneIn(2) ? body + (size_t)(11 + rnd.Below(18)) : body + (size_t)rnd.Below((int)(end - body));
    if (at < end) s[at] = (char)(rnd.OneIn(2) ? Interesting(rnd, (uint8_t)s[at], 1) : rnd.Next());
    index = page;
  } else {  // a lacing value: the page's length changes with it
    int segments = (uint8_t)s[pages[index].at + 26];
    if (segments == 0) return;
    s[pages[index].at + 27 + (size_t)rnd.Below(segments)] = (char)rnd.Next();
  }
  std::vector<OGG_PAGE> now = OggPages(s);
  for (const OGG_PAGE& p : now)
    if (p.at == pages[index].at) RepairOggPage(s, p);
}

// The seeds, and the first pages of a long sweep: a file of several audio pages, where seeks
// start decoding at a page.
std::vector<std::string> OggSeeds() {
  std::string sweep = SoundFixtureBytes("sweep_8k_mono_30min.ogg");
  std::vector<OGG_PAGE> pages = OggPages(sweep);
  std::string sweepStart = pages.size() > 4 ? sweep.substr(0, pages[4].at) : sweep;
  return {SoundFixtureBytes("tone_22k_mono_1s.ogg"), SoundFixtureBytes("tone_44k_stereo_half.ogg"),
          SoundFixtureBytes("chain_44k_stereo_twice.ogg"), SoundFixtureBytes("chain_44k_stereo_then_22k_mono.ogg"),
          SoundFixtureBytes("theora_first_22k.ogg"), sweepStart};
}

// ---- the checks ----

struct TALLY {
  int files = 0, accepted = 0, throughDirectShow = 0;
};

std::string Compare(const char* what, const std::vector<uint8_t>& blocks, const std::vector<uint8_t>& whole) {
  if (blocks == whole) return std::string();
  return std::string(what) + " gave " + std::to_string(blocks.size()) + " bytes, the conversion " +
         std::to_string(whole.size()) + (blocks.size() == whole.size() ? " other ones" : "");
}

// An Ogg Vorbis seek lands on the sample the whole conversion holds there (the piece read
// after it, `got` bytes, is the conversion's), anywhere in the sound; past the sound it fails
// and gives nothing.
std::string CheckOggLanding(int sample, int result, const uint8_t* piece, int got, const std::vector<uint8_t>& whole,
                            int align) {
  int frames = (int)(whole.size() / (size_t)align);
  std::string where = " at a seek to " + std::to_string(sample) + " of " + std::to_string(frames);
  if (sample >= frames) return result == -1 && got <= 0 ? std::string() : "a seek past the sound succeeded" + where;
  if (result != 0) return "a seek into the sound failed" + where;
  size_t at = (size_t)sample * align;
  if (got <= 0 || (size_t)got > whole.size() - at || memcmp(piece, &whole[at], (size_t)got) != 0)
    return "a seek landed elsewhere" + where;
  return std::string();
}

// Seeks past the sound and into it: from the landing in it, reading on gives the rest.
std::string CheckOggSeeks(SOUND_CONVERT_STATE* state, const std::vector<uint8_t>& whole, Random& rnd) {
  int align = state->format.nBlockAlign, frames = (int)(whole.size() / (size_t)align);
  int past = frames + rnd.Below(100000);
  uint8_t piece[16];
  int result = RewindSoundConverter(state, past);
  std::string fault = CheckOggLanding(past, result, piece, ReadSoundConverter(state, piece, (int)sizeof(piece)), whole, align);
  if (!fault.empty()) return fault;
  int sample = 1 + rnd.Below(frames);
  if (sample >= frames) return std::string();
  result = RewindSoundConverter(state, sample);
  std::vector<uint8_t> rest = ReadToEnd(state, 1 + rnd.Below(9000));
  fault = CheckOggLanding(sample, result, rest.data(), (int)rest.size(), whole, align);
  if (fault.empty() && rest.size() != whole.size() - (size_t)sample * align)
    fault = "reading on after a seek to " + std::to_string(sample) + " gave " + std::to_string(rest.size() / align) +
            " frames, not the rest of the sound";
  return fault;
}

// The file is refused, or it gives some sound in whole frames; block reads from the start of
// another converter and of the same one rewound deliver what the whole conversion did, and a
// seek into the sound lands where there is sound to read or fails. -> what went wrong, empty
// when nothing did.
std::string CheckConversions(const std::string& file, int disableBits, Random& rnd, TALLY* tally) {
  MemorySoundFile source(file);
  SOUND_CONVERT_STATE state;
  if (SetUpSoundConverter(&state, source.source(), disableBits, 2, 0) != 0) return std::string();
  tally->accepted++;
  if (state.method == SOUND_METHOD_PCM_MEMORY) tally->throughDirectShow++;
  std::string fault;
  std::vector<uint8_t> whole;
  void* pcm = nullptr;
  int size = 0;
  WAVEFORMATEX format;
  if (ConvertSoundToPcm(&state, &format, &pcm, &size) == 0) {
    whole.assign((uint8_t*)pcm, (uint8_t*)pcm + size);
    FreeTracked(pcm);
  }
  int align = state.format.nBlockAlign;
  if (whole.empty()) {
    fault = "a taken file converted into nothing";
  } else if (align == 0 || whole.size() % (size_t)align != 0) {
    fault = "not whole frames";
  } else {
    // A graph or two codec streams cost more than the rest: those are read only from the same
    // state, back at the start (for the ACM through its standby stream).
    if (state.method != SOUND_METHOD_ACM && state.method != SOUND_METHOD_PCM_MEMORY) {
      MemorySoundFile again(file);
      SOUND_CONVERT_STATE second;
      if (SetUpSoundConverter(&second, again.source(), disableBits, 2, 0) != 0) return "taken once, refused the next time";
      fault = Compare("block reads", ReadToEnd(&second, 1 + rnd.Below(9000)), whole);
      EndSoundConverter(&second);
    }
    // Every pass of a looping stream sound plays what the first did.
    if (fault.empty()) {
      RewindSoundConverter(&state, 0);
      fault = Compare("block reads after a rewind", ReadToEnd(&state, 1 + rnd.Below(9000)), whole);
    }
  }
  // A seek to a third of the sound: where it succeeds there is sound to read (for Ogg Vorbis,
  // the conversion's).
  uint8_t piece[512];
  int frames = align != 0 ? (int)(whole.size() / (size_t)align) : 0;
  if (fault.empty()) {
    int landed = RewindSoundConverter(&state, frames / 3);
    int got = landed == 0 ? ReadSoundConverter(&state, piece, (int)sizeof(piece)) : 0;
    if (landed == 0 && got <= 0) fault = "a seek to a third of the sound succeeded with nothing to read";
    if (fault.empty() && state.method == SOUND_METHOD_OGG_VORBIS && frames / 3 > 0)
      fault = CheckOggLanding(frames / 3, landed, piece, got, whole, align);
  }
  if (fault.empty() && state.method == SOUND_METHOD_OGG_VORBIS) fault = CheckOggSeeks(&state, whole, rnd);
  // Seeks anywhere, back and forth, then reads: nothing more than not crashing is asked.
  for (int i = 0; i < 4; i++) {
    int target = rnd.OneIn(3) ? rnd.Below(frames + 100) : (rnd.OneIn(2) ? 0 : (int)rnd.Next());
    SeekSoundConverter(&state, target);
    ReadSoundConverter(&state, piece, 1 + rnd.Below((int)sizeof(piece)));
  }
  EndSoundConverter(&state);
  return fault;
}

// Whether the tracked blocks are back at the count before the file. A graph whose stop did not
// end within its limit is released by its own thread later, with the blocks it holds: those
// are waited for (a minute at most, which no such release takes).
bool AllBlocksCameBack(int blocks) {
  for (DWORD start = GetTickCount(); GetAllocBlockCount() != blocks; Sleep(10))
    if (GetTickCount() - start > 60000) return false;
  return true;
}

::testing::AssertionResult ConvertsSoundlyOrIsRefused(const std::string& file, int disableBits, Random& rnd,
                                                      TALLY* tally) {
  int blocks = GetAllocBlockCount();
  tally->files++;
  std::string fault = CheckConversions(file, disableBits, rnd, tally);
  if (fault.empty() && CheckAllAllocBlocks() != 0) fault = "a tracked block was damaged";
  if (fault.empty() && !AllBlocksCameBack(blocks)) {
    // A stop held inside the system's parser keeps its graph's blocks: told apart from a leak.
    int stalled = CountStalledDShowCalls();
    fault = stalled > 0 ? "a graph's stop left to its thread has not returned in a minute (" + std::to_string(stalled) +
                              " such stops)"
                        : "a tracked block was left";
  }
  if (fault.empty()) return ::testing::AssertionSuccess();
  // The file is kept beside the log for a look at it.
  WriteWholeFile("failed_mutation.bin", file);
  return ::testing::AssertionFailure() << fault << " (written to failed_mutation.bin)";
}

class SoundFuzz : public AcmSoundTest {
 protected:
  // The codecs' own complaints about broken files say nothing here.
  static void SetUpTestSuite() {
    AcmSoundTest::SetUpTestSuite();
    freopen("NUL", "w", stderr);
  }
  // Mutations shared among the seeds; each file goes through the given readers.
  void Run(const char* format, const std::vector<std::string>& seeds, void (*mutate)(std::string&, Random&),
           int rounds, uint32_t seed, int (*disableBits)(int round)) {
    Random rnd{seed};
    TALLY tally;
    DWORD started = GetTickCount();
    for (const std::string& s : seeds) ASSERT_TRUE(ConvertsSoundlyOrIsRefused(s, disableBits(1), rnd, &tally));
    ASSERT_EQ(tally.accepted, (int)seeds.size()) << format << ": every seed gives sound";
    for (int round = 0; round < rounds; round++) {
      std::string file = seeds[(size_t)round % seeds.size()];
      int changes = 1 + rnd.Below(3);
      for (int i = 0; i < changes; i++) mutate(file, rnd);
      ASSERT_TRUE(ConvertsSoundlyOrIsRefused(file, disableBits(round), rnd, &tally)) << format << " round " << round;
    }
    // Both outcomes happen: the mutations reach the decoders, not only the headers.
    EXPECT_GT(tally.accepted, tally.files / 10) << format;
    EXPECT_LT(tally.accepted, tally.files) << format;
    printf("%s: %d of %d files taken, %d through DirectShow (%lu ms)\n", format, tally.accepted, tally.files,
           tally.throughDirectShow, GetTickCount() - started);
  }
};

// Every reader but the DirectShow one (a graph costs a tenth of a second and more).
int AllButDirectShow(int) { return SOUND_CONVERT_DISABLE_MP3_DSHOW; }

TEST_F(SoundFuzz, WaveFiles) { Run("WAVE", WaveSeeds(SoundFixture("")), MutateWave, 2000, 0x5EED1u, AllButDirectShow); }

TEST_F(SoundFuzz, OggVorbisFiles) { Run("Ogg Vorbis", OggSeeds(), MutateOgg, 3000, 0x5EED2u, AllButDirectShow); }

// The MP3 readers: each file costs the ACM's MPEG codec more than any other reader; one in
// forty also goes to DirectShow when the ACM refuses it.
TEST_F(SoundFuzz, Mp3Files) {
  Run("MP3", Mp3Seeds(SoundFixture("")), MutateMp3, 800, 0x5EED3u,
      [](int round) { return round % 40 == 0 ? 0x07 : 0x17; });
}

// Free-format MP3 files (bit-rate index 0), which only DirectShow decodes: fewer rounds, since
// each one builds a graph.
TEST_F(SoundFuzz, FreeFormatMp3Files) {
  Run("MP3 free format", FreeFormatMp3Seeds(SoundFixture("")), MutateMp3, 40, 0x5EED4u,
      [](int) { return 0x07; });
}

// The same with no time for the release of a graph: every graph is left to its thread, which
// stops and frees it while the next files are read. (The blocks were counted at once, before
// those threads freed theirs: the file failed, and the program then crashed at its end with
// the threads still inside the graphs' stops.)
TEST_F(SoundFuzz, FreeFormatMp3FilesReleasedByTheirThreads) {
  const MP3_DECODE_LIMITS limits = {10000, 60000, 10000, 0};
  SetMp3DecodeLimits(&limits);
  Run("MP3 free format, released by threads", FreeFormatMp3Seeds(SoundFixture("")), MutateMp3, 20,
      0x5EED5u, [](int) { return 0x07; });
  SetMp3DecodeLimits(nullptr);
}
}  // namespace
