// The sound fuzz tests' seeds and mutations of WAVE and MP3 files, shared by the fuzz test under
// Wine and the sanitized host program; plain code without the platform's headers.
#include "sound_fuzz_inputs.h"

#include <fstream>
#include <iterator>

#include "sound/mp3_view.h"
#include "sound_file_bytes.h"

namespace {
// A fixture file's bytes; empty when it cannot be read (a seed of nothing, which the fuzz
// programs' check of the seeds reports).
std::string FixtureBytes(const std::string& fixtures, const char* name) {
  std::ifstream in(fixtures + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct WAVE_CHUNK {
  size_t header;  // offset of the id; the size follows, the body after it
  uint32_t size;
};
std::vector<WAVE_CHUNK> WaveChunks(const std::string& s) {
  std::vector<WAVE_CHUNK> chunks;
  for (size_t at = 12; at + 8 <= s.size();) {
    uint32_t size = GetLe(s, at + 4, 4);
    chunks.push_back({at, size});
    at += 8 + (uint64_t)size + (size & 1);
    if (at > s.size() || chunks.size() > 16) break;
  }
  return chunks;
}

std::string Id3v2Tag(uint8_t major, uint8_t flags, uint32_t bodyBytes) {
  std::string tag = "ID3";
  tag += (char)major;
  tag += '\0';
  tag += (char)flags;
  for (int shift = 21; shift >= 0; shift -= 7) tag += (char)((bodyBytes >> shift) & 0x7F);
  return tag + std::string(bodyBytes, '\0');
}

// The frame starts, walked as the ACM reader walks them.
std::vector<size_t> Mp3Frames(const std::string& s) {
  std::vector<size_t> frames;
  size_t at = s.compare(0, 3, "ID3") == 0 && s.size() >= 10
                  ? ((((size_t)(s[6] & 0x7F) * 128 + (s[7] & 0x7F)) * 128 + (s[8] & 0x7F)) * 128 + (s[9] & 0x7F) + 10)
                  : 0;
  while (at + 4 <= s.size() && frames.size() < 200) {
    MP3_FRAME_INFO info;
    if (ParseMp3FrameHeader(reinterpret_cast<const uint8_t*>(s.data()) + at, &info) != 0 || info.frameLength == 0) break;
    frames.push_back(at);
    at += info.frameLength;
  }
  return frames;
}

// Where the record of the info frame in front of the frames starts ("Xing" or "Info"), 0 when
// there is none.
size_t InfoRecordAt(const std::string& s, size_t frame) {
  for (const char* name : {"Xing", "Info"}) {
    size_t at = s.find(name, frame);
    if (at != std::string::npos && at < frame + 40) return at;
  }
  return 0;
}

// The info frame's record: its frame count (0, the largest, off by a few or any), the encoder's
// delay and padding (up to twelve bits each: more than a short stream holds), with the check
// of the LAME record written again or left wrong.
void MutateInfoFrame(std::string& s, size_t frame, size_t record, Random& rnd) {
  uint8_t* r = reinterpret_cast<uint8_t*>(&s[record]);
  if (rnd.OneIn(2)) {
    static const uint32_t counts[] = {0, 0xFFFFFFFFu, 1, 2};
    uint32_t count = rnd.OneIn(2) ? counts[rnd.Below(4)] : (uint32_t)rnd.Below(200);
    r[7] |= 1;  // the count is recorded
    for (int i = 0; i < 4; i++) r[8 + i] = (uint8_t)(count >> (24 - 8 * i));
    return;
  }
  // The extension after the count, the bytes, the table and the quality LAME records.
  size_t delay = record + 8 + 4 + 4 + 100 + 4 + 21;
  if (delay + 3 > s.size()) return;
  uint32_t both = rnd.OneIn(2) ? 0xFFFFFFu : (uint32_t)rnd.Next() & 0xFFFFFF;
  for (int i = 0; i < 3; i++) s[delay + i] = (char)(both >> (16 - 8 * i));
  if (rnd.OneIn(2)) RepairInfoRecord(s, frame, record);
}

}  // namespace

uint32_t GetLe(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = v << 8 | (at + i < s.size() ? (uint8_t)s[at + i] : 0);
  return v;
}
void PutLe(std::string& s, size_t at, int bytes, uint32_t v) {
  for (int i = 0; i < bytes && at + i < s.size(); i++) s[at + i] = (char)(v >> (8 * i));
}

// A value a reader has to survive in a field of `bytes` bytes that now holds v.
uint32_t Interesting(Random& rnd, uint32_t v, int bytes) {
  const uint32_t wide = bytes == 4 ? 0xFFFFFFFFu : bytes == 2 ? 0xFFFFu : 0xFFu;
  const uint32_t picks[] = {0, 1, 2, 3, 4, 7, 8, 16, 24, 32, 255, 256, 1000, 8000, 65535, 768000, 768001,
                            0x7FFFFFFF, 0x80000000u, wide, wide - 1, v + 1, v - 1, v * 2, v / 2, v + 2};
  uint32_t value = rnd.OneIn(5) ? rnd.Next() : picks[rnd.Below((int)(sizeof(picks) / sizeof(picks[0])))];
  return value & wide;
}

// Mutations every format shares: bytes changed (mostly near the start), the file cut short,
// junk added.
void MutateBytes(std::string& s, Random& rnd) {
  if (s.empty()) return;
  int changes = 1 + rnd.Below(4);
  for (int i = 0; i < changes; i++) {
    size_t at = rnd.Below(4) != 0 && s.size() > 80 ? (size_t)rnd.Below(80) : (size_t)rnd.Below((int)s.size());
    s[at] = (char)(rnd.OneIn(3) ? 0xFF : rnd.Next());
  }
}
void CutOrExtend(std::string& s, Random& rnd) {
  if (rnd.OneIn(2) && !s.empty()) {
    s.resize((size_t)rnd.Below((int)s.size()));
  } else {
    std::string junk((size_t)rnd.Below(200), '\0');
    for (char& c : junk) c = (char)(rnd.OneIn(4) ? 0xFF : rnd.Next());
    s.insert((size_t)rnd.Below((int)s.size() + 1), junk);
  }
}

// ---- WAVE ----

void MutateWave(std::string& s, Random& rnd) {
  std::vector<WAVE_CHUNK> chunks = WaveChunks(s);
  int kind = rnd.Below(10);
  if (chunks.empty() || kind >= 8) {
    rnd.OneIn(2) ? MutateBytes(s, rnd) : CutOrExtend(s, rnd);
    return;
  }
  const WAVE_CHUNK& chunk = chunks[(size_t)rnd.Below((int)chunks.size())];
  if (kind < 2) {  // a chunk's size, or the RIFF size
    size_t at = rnd.OneIn(4) ? 4 : chunk.header + 4;
    PutLe(s, at, 4, Interesting(rnd, GetLe(s, at, 4), 4));
  } else if (kind < 7) {  // a field of the format chunk: tag, channels, rates, align, bits, extra
    size_t fmt = 0;
    for (const WAVE_CHUNK& c : chunks)
      if (s.compare(c.header, 4, "fmt ") == 0) fmt = c.header + 8;
    if (fmt == 0) return;
    const int fields[][2] = {{0, 2}, {2, 2}, {4, 4}, {8, 4}, {12, 2}, {14, 2}, {16, 2}, {18, 2}, {20, 2}, {22, 2}, {24, 2}};
    int count = 1 + rnd.Below(2);
    for (int i = 0; i < count; i++) {
      const int* f = fields[rnd.Below((int)(sizeof(fields) / sizeof(fields[0])))];
      PutLe(s, fmt + f[0], f[1], Interesting(rnd, GetLe(s, fmt + f[0], f[1]), f[1]));
    }
  } else {  // a chunk's id
    const char* ids[] = {"fmt ", "data", "bext", "LIST", "fmt\0", "DATA"};
    s.replace(chunk.header, 4, std::string(ids[rnd.Below(6)], 4));
  }
}

std::vector<std::string> WaveSeeds(const std::string& fixtures) {
  std::string samples;
  for (int i = 0; i < 3000; i++) samples.push_back((char)(i * 7 + 1));
  // MS ADPCM blocks: a header per channel (predictor, delta, two samples), then nibbles.
  std::string msBlocks;
  for (int block = 0; block < 4; block++) {
    for (int c = 0; c < 2; c++) msBlocks += std::string(1, (char)((block + c) % 7));
    for (int c = 0; c < 2; c++) msBlocks += Le16(16 + block);
    for (int c = 0; c < 4; c++) msBlocks += Le16(100 * c);
    for (int i = 14; i < 512; i++) msBlocks.push_back((char)(i * 37 + block));
  }
  std::string floats;
  for (int i = 0; i < 600; i++) floats += Le32(0x3E800000u + (uint32_t)i);  // about 0.25
  return {
      Riff(Chunk("fmt ", FormatBody(1, 2, 8000, 32000, 4, 16)) + Chunk("LIST", "INFOab") + Chunk("data", samples)),
      FixtureBytes(fixtures, "tone_22k_stereo_ima.wav").substr(0, 60 + 3 * 1024),
      Riff(Chunk("fmt ", FormatBody(3, 2, 8000, 64000, 8, 32, 0)) + Chunk("data", floats)),
      Riff(Chunk("fmt ", MsAdpcm(2, 512, 500)) + Chunk("data", msBlocks)),
      Riff(Chunk("fmt ", FormatBody(7, 1, 8000, 8000, 1, 8, 0)) + Chunk("data", samples.substr(0, 2000))),
      // Stereo A-law cut inside its last frame.
      Riff(Chunk("fmt ", FormatBody(6, 2, 8000, 16000, 2, 8, 0)) + Chunk("data", samples.substr(0, 2001))),
      Riff(Chunk("fmt ", Extensible(2, 96000, 24, 24, 3, SubFormat(1))) + Chunk("data", samples.substr(0, 2400))),
      // An odd chunk without its pad byte, then one that reads as a chunk either way.
      Riff("bext" + Le32(5) + "abcde" + Chunk("qxyz", std::string(0x41, '\0')) +
           Chunk("fmt ", FormatBody(1, 1, 8000, 16000, 2, 16)) + Chunk("data", samples.substr(0, 1000))),
  };
}

// ---- MP3 ----

void MutateMp3(std::string& s, Random& rnd) {
  std::vector<size_t> frames = Mp3Frames(s);
  size_t record = frames.empty() ? 0 : InfoRecordAt(s, frames[0]);
  if (record != 0 && rnd.OneIn(4)) return MutateInfoFrame(s, frames[0], record, rnd);
  int kind = rnd.Below(10);
  if (frames.empty() || kind >= 8) {
    rnd.OneIn(2) ? MutateBytes(s, rnd) : CutOrExtend(s, rnd);
    return;
  }
  if (kind < 4) {  // header fields of the first frame or another: version, layer, rates, padding, mode
    size_t at = rnd.OneIn(2) ? frames[0] : frames[(size_t)rnd.Below((int)frames.size())];
    uint8_t* h = reinterpret_cast<uint8_t*>(&s[at]);
    switch (rnd.Below(6)) {
      case 0: h[1] = (uint8_t)((h[1] & ~0x18) | (rnd.Below(4) << 3)); break;       // version
      case 1: h[1] = (uint8_t)((h[1] & ~0x06) | (rnd.Below(4) << 1)); break;       // layer
      case 2: h[2] = (uint8_t)((h[2] & 0x0F) | (rnd.Below(16) << 4)); break;       // bit rate
      case 3: h[2] = (uint8_t)((h[2] & ~0x0C) | (rnd.Below(4) << 2)); break;       // sample rate
      case 4: h[2] ^= 0x02; break;                                                 // padding
      default: h[3] = (uint8_t)((h[3] & 0x3F) | (rnd.Below(4) << 6)); break;       // channel mode
    }
  } else if (kind < 6) {  // the ID3v2 tag: its size (synchsafe or not), version, flags
    if (s.compare(0, 3, "ID3") != 0) {
      s.insert(0, Id3v2Tag((uint8_t)(2 + rnd.Below(4)), rnd.OneIn(2) ? 0x10 : 0, (uint32_t)rnd.Below(64)));
      return;
    }
    size_t at = 3 + (size_t)rnd.Below(7);
    s[at] = (char)(rnd.OneIn(2) ? rnd.Next() : (rnd.Next() & 0x7F));
  } else if (kind == 6) {  // the ID3v1 tag: taken away, added, or a false one
    if (s.size() > 128 && s.compare(s.size() - 128, 3, "TAG") == 0) {
      s.resize(s.size() - 128 + (size_t)rnd.Below(128));
    } else {
      s += "TAG" + std::string((size_t)(rnd.OneIn(2) ? 125 : rnd.Below(125)), 'y');
    }
  } else {  // junk with false syncs between frames
    std::string junk((size_t)(1 + rnd.Below(40)), '\x11');
    for (char& c : junk)
      if (rnd.OneIn(4)) c = (char)(rnd.OneIn(2) ? 0xFF : 0xF0 | rnd.Below(16));
    s.insert(frames[(size_t)rnd.Below((int)frames.size())], junk);
  }
}

std::vector<std::string> Mp3Seeds(const std::string& fixtures) {
  std::string frames = FixtureBytes(fixtures, "tone_22k_mono_1s.mp3").substr(0, 1500);
  // The last frames of a stereo file and the first of a mono one joined after it.
  std::string joined = FixtureBytes(fixtures, "tone_44k_stereo_then_mono.mp3");
  std::vector<size_t> joinedFrames = Mp3Frames(joined);
  size_t mono = 0;
  while (mono < joinedFrames.size() && ((uint8_t)joined[joinedFrames[mono] + 3] >> 6) != 3) mono++;
  size_t from = mono >= 8 && mono < joinedFrames.size() ? joinedFrames[mono - 8] : 0;
  std::string among = FixtureBytes(fixtures, "programme_44k_stereo_among_17_formats.mp3");
  return {
      Id3v2Tag(3, 0, 20) + frames + "TAG" + std::string(125, 'y'),
      frames,
      FixtureBytes(fixtures, "tone_44k_stereo_2s.mp3").substr(0, 4000),
      // With the info frame LAME writes in front: whole, and cut short of its counted frames.
      FixtureBytes(fixtures, "tone_16k_mono_8kbps.mp3"),
      FixtureBytes(fixtures, "tone_44k_stereo_info.mp3").substr(0, 5000),
      FixtureBytes(fixtures, "tone_44k_mono_two_tags.mp3").substr(0, 3000),
      // A CRC in every frame, and a stereo file joined with a mono one.
      FixtureBytes(fixtures, "tone_44k_stereo_crc.mp3").substr(0, 5000),
      joined.substr(from, 6000),
      // Two frames of another format in front of the sound.
      FixtureBytes(fixtures, "sweep_44k_stereo_after_mono_frames.mp3").substr(0, 6000),
      Mp3SeedWithKeyZeroFrames(fixtures),
      // A programme's pieces among parts of other formats.
      among.substr(among.find("Info") > 3000 ? among.find("Info") - 3000 : 0, 8000),
  };
}

std::vector<std::string> FreeFormatMp3Seeds(const std::string& fixtures) {
  std::string free = FixtureBytes(fixtures, "tone_44k_stereo_1s_free.mp3");
  // Headers a changed bit made free format among VBR frames (which the ACM reader's walk refuses).
  return {free.substr(0, 8000), free.substr(free.size() / 2),
          FixtureBytes(fixtures, "sweep_22k_mono_v7_free_lookalikes.mp3").substr(0, 9000)};
}

// Two frames of MPEG 2.5 Layer I at 11025 Hz in two channels (32 kbit/s: 136 bytes, silent)
// after the 20th frame of a programme of 128 kbit/s at 44.1 kHz, which goes on for six frames.
std::string Mp3SeedWithKeyZeroFrames(const std::string& fixtures) {
  std::string programme = FixtureBytes(fixtures, "tone_44k_stereo_2s.mp3");
  std::vector<size_t> frames = Mp3Frames(programme);
  if (frames.size() < 27) return programme;
  std::string other = std::string("\xFF\xE7\x10\x00", 4) + std::string(132, '\0');
  return programme.substr(0, frames[20]) + other + other + programme.substr(frames[20], frames[26] - frames[20]);
}

