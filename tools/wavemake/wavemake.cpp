// wavemake OUT_DIR: writes the WAVE and MP3 fixtures of the sound tests: 16-bit PCM and
// 32-bit float tones, an IMA ADPCM tone (encoded here), and MP3 tones encoded by LAME, some
// with the sound the reference decoder (libmpg123, gapless as by default) gives beside them
// (NAME.mp3.pcm: 16-bit samples, interleaved). A native host program run by the build.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <lame/lame.h>
#include <mpg123.h>

namespace {
const double kPi = 3.14159265358979323846;

// A tone of 440 Hz on the left (or only) channel and 660 Hz on the right, amplitude 0.5,
// as 16-bit samples, interleaved.
std::vector<int16_t> Tone(int rate, int channels, long frames) {
  std::vector<int16_t> samples((size_t)frames * channels);
  for (long i = 0; i < frames; i++)
    for (int c = 0; c < channels; c++)
      samples[(size_t)i * channels + c] = (int16_t)lround(0.5 * 32767 * sin(2 * kPi * (c ? 660 : 440) * i / rate));
  return samples;
}

void Put16(std::string& out, unsigned v) {
  out.push_back((char)(v & 0xFF));
  out.push_back((char)(v >> 8));
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// A RIFF/WAVE file of a format chunk, optional chunks before the data, and the data.
std::string Wave(const std::string& format, const std::string& extraChunks, const std::string& data) {
  std::string body = "WAVEfmt ";
  Put32(body, (uint32_t)format.size());
  body += format;
  body += extraChunks;
  body += "data";
  Put32(body, (uint32_t)data.size());
  body += data;
  std::string out = "RIFF";
  Put32(out, (uint32_t)body.size());
  return out + body;
}

std::string FormatChunk(unsigned tag, int channels, int rate, int blockAlign, int bits, int extraBytes) {
  std::string f;
  Put16(f, tag);
  Put16(f, channels);
  Put32(f, rate);
  Put32(f, (uint32_t)rate * blockAlign);
  Put16(f, blockAlign);
  Put16(f, bits);
  if (extraBytes >= 0) Put16(f, extraBytes);
  return f;
}

bool WriteFile(const std::string& dir, const char* name, const std::string& bytes) {
  std::string path = dir + "/" + name;
  FILE* out = fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return fclose(out) == 0 && ok;
}

std::string Pcm16Wave(int rate, int channels, long frames) {
  std::vector<int16_t> s = Tone(rate, channels, frames);
  std::string data;
  for (int16_t v : s) Put16(data, (uint16_t)v);
  return Wave(FormatChunk(1, channels, rate, channels * 2, 16, -1), "", data);
}

std::string FloatWave(int rate, int channels, long frames) {
  std::vector<int16_t> s = Tone(rate, channels, frames);
  std::string data;
  for (int16_t v : s) {
    float f = v / 32768.0f;
    uint32_t bits;
    memcpy(&bits, &f, 4);
    Put32(data, bits);
  }
  return Wave(FormatChunk(3, channels, rate, channels * 4, 32, 0), "", data);
}

// IMA ADPCM: per block and channel a header (first sample, step index), then 4-bit codes,
// eight samples of one channel per four bytes, low nibble first.
const int kStepTable[89] = {7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
                            25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
                            88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
                            307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
                            1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
                            3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
                            12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
const int kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

struct ImaChannel {
  int predictor = 0;
  int index = 0;
  int Encode(int sample) {
    int step = kStepTable[index];
    int diff = sample - predictor;
    int code = 0;
    if (diff < 0) {
      code = 8;
      diff = -diff;
    }
    int delta = step >> 3;
    if (diff >= step) { code |= 4; diff -= step; delta += step; }
    step >>= 1;
    if (diff >= step) { code |= 2; diff -= step; delta += step; }
    step >>= 1;
    if (diff >= step) { code |= 1; delta += step; }
    predictor += (code & 8) ? -delta : delta;
    if (predictor > 32767) predictor = 32767;
    if (predictor < -32768) predictor = -32768;
    index += kIndexTable[code];
    if (index < 0) index = 0;
    if (index > 88) index = 88;
    return code;
  }
};

std::string ImaAdpcmWave(int rate, int channels, long frames, int blockAlign) {
  int perBlock = (blockAlign - 4 * channels) * 8 / (4 * channels) + 1;
  std::vector<int16_t> s = Tone(rate, channels, frames);
  std::string data;
  ImaChannel state[2];
  long blocks = (frames + perBlock - 1) / perBlock;
  for (long b = 0; b < blocks; b++) {
    auto sample = [&](long i, int c) -> int {
      long frame = b * perBlock + i;
      return frame < frames ? s[(size_t)frame * channels + c] : 0;
    };
    for (int c = 0; c < channels; c++) {
      state[c].predictor = sample(0, c);
      Put16(data, (uint16_t)(int16_t)state[c].predictor);
      data.push_back((char)state[c].index);
      data.push_back(0);
    }
    for (int i = 1; i < perBlock; i += 8)
      for (int c = 0; c < channels; c++)
        for (int k = 0; k < 8; k += 2) {
          int low = state[c].Encode(sample(i + k, c));
          int high = state[c].Encode(sample(i + k + 1, c));
          data.push_back((char)(low | (high << 4)));
        }
  }
  std::string format = FormatChunk(0x11, channels, rate, blockAlign, 4, 2);
  // The average rate of the coded data, not of the PCM.
  uint32_t average = (uint32_t)((uint64_t)rate * blockAlign / perBlock);
  format[8] = (char)(average & 0xFF);
  format[9] = (char)((average >> 8) & 0xFF);
  format[10] = (char)((average >> 16) & 0xFF);
  format[11] = (char)(average >> 24);
  Put16(format, perBlock);
  std::string fact = "fact";
  Put32(fact, 4);
  Put32(fact, (uint32_t)frames);
  return Wave(format, fact, data);
}

// How LAME encodes a fixture: a constant bit rate (kbps) or VBR of a quality (vbr >= 0), the
// info frame LAME writes by default or none, free format, a CRC in every frame, and LAME's
// quality setting (5 unless given).
struct MP3_SETTINGS {
  int kbps;
  int vbr;
  int infoFrame;
  int freeFormat;
  int crc;
  int quality;
  int noReservoir;  // every frame holds its own data (lame --nores)
};

// An MP3 of the samples (16-bit, interleaved) by LAME, without tags, as the lame program
// writes it: the info frame's final contents replace the frame LAME left for it at the start
// (none when its frames are too short to hold it, as at 8 kbit/s).
std::string Encode(const std::vector<int16_t>& s, int rate, int channels, MP3_SETTINGS how) {
  long frames = (long)(s.size() / channels);
  lame_global_flags* lame = lame_init();
  lame_set_in_samplerate(lame, rate);
  lame_set_out_samplerate(lame, rate);
  lame_set_num_channels(lame, channels);
  lame_set_mode(lame, channels == 1 ? MONO : JOINT_STEREO);
  if (how.vbr >= 0) {
    lame_set_VBR(lame, vbr_default);
    lame_set_VBR_quality(lame, (float)how.vbr);
  } else {
    lame_set_brate(lame, how.kbps);
  }
  lame_set_free_format(lame, how.freeFormat);
  lame_set_error_protection(lame, how.crc);
  lame_set_bWriteVbrTag(lame, how.infoFrame);
  lame_set_write_id3tag_automatic(lame, 0);
  lame_set_quality(lame, how.quality > 0 ? how.quality : 5);
  lame_set_disable_reservoir(lame, how.noReservoir);
  if (lame_init_params(lame) < 0) return std::string();
  std::vector<unsigned char> out((size_t)(frames * 1.25 + 7200) * 2 + 16384);
  int n = channels == 2 ? lame_encode_buffer_interleaved(lame, const_cast<int16_t*>(s.data()), (int)frames, out.data(),
                                                         (int)out.size())
                        : lame_encode_buffer(lame, s.data(), s.data(), (int)frames, out.data(), (int)out.size());
  int tail = n < 0 ? -1 : lame_encode_flush(lame, out.data() + n, (int)out.size() - n);
  std::vector<unsigned char> tag(4096);
  size_t tagBytes = how.infoFrame ? lame_get_lametag_frame(lame, tag.data(), tag.size()) : 0;
  lame_close(lame);
  if (tail < 0 || tagBytes > (size_t)(n + tail)) return std::string();
  memcpy(out.data(), tag.data(), tagBytes);
  return std::string((const char*)out.data(), (size_t)(n + tail));
}

// An MP3 of the tone by LAME, without tags.
std::string Mp3(int rate, int channels, long frames, MP3_SETTINGS how) {
  return Encode(Tone(rate, channels, frames), rate, channels, how);
}
std::string Mp3(int rate, int channels, long frames, int kbps, int freeFormat = 0) {
  return Mp3(rate, channels, frames, {kbps, -1, 0, freeFormat, 0, 0});
}

// An ID3v2.3 tag of one text frame: the title, in ISO-8859-1 or in UTF-16 with its byte-order
// mark (FF FE, which reads like the start of an MPEG audio frame header).
std::string Id3v2Title(const std::string& title, int utf16) {
  std::string text;
  text.push_back(utf16 ? 1 : 0);
  if (utf16) {
    text += "\xFF\xFE";
    for (char c : title) {
      text.push_back(c);
      text.push_back(0);
    }
    text += std::string(2, '\0');
  } else {
    text += title;
  }
  std::string frame = "TIT2";
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back((char)((text.size() >> shift) & 0xFF));
  frame += std::string(2, '\0') + text;
  // The tag's size in four bytes of seven bits.
  std::string tag = "ID3\x03";
  tag += std::string(2, '\0');
  for (int shift = 21; shift >= 0; shift -= 7) tag.push_back((char)((frame.size() >> shift) & 0x7F));
  return tag + frame;
}

// The sound the reference decoder gives for an MP3 file, gapless as by default: 16-bit
// samples, interleaved. Empty when it cannot decode the file.
std::string ReferenceDecode(const std::string& mp3) {
  std::string pcm;
  mpg123_handle* h = mpg123_new(nullptr, nullptr);
  if (h == nullptr) return pcm;
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  bool ok = mpg123_format_none(h) == MPG123_OK;
  for (long rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000})
    ok = ok && mpg123_format(h, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) == MPG123_OK;
  ok = ok && mpg123_open_feed(h) == MPG123_OK &&
       mpg123_feed(h, (const unsigned char*)mp3.data(), mp3.size()) == MPG123_OK;
  std::vector<unsigned char> buffer(1 << 16);
  while (ok) {
    size_t done = 0;
    int result = mpg123_read(h, buffer.data(), buffer.size(), &done);
    pcm.append((const char*)buffer.data(), done);
    if (result == MPG123_NEED_MORE || result == MPG123_DONE) break;
    ok = result == MPG123_OK || result == MPG123_NEW_FORMAT;
  }
  mpg123_delete(h);
  return ok ? pcm : std::string();
}

// Music-like sound for a VBR encoder: three slowly gliding tones over a quiet noise that
// swells and fades, so that the bit rate moves as it does for real programmes. Two channels,
// or the left one alone.
std::vector<int16_t> Programme(int rate, int channels, long frames) {
  std::vector<int16_t> s((size_t)frames * channels);
  uint32_t seed = 12345;
  double phase[3] = {0, 0, 0};
  for (long i = 0; i < frames; i++) {
    double t = (double)i / rate;
    double swell = 0.5 + 0.5 * std::sin(t * 0.7);
    double mix = 0;
    for (int k = 0; k < 3; k++) {
      phase[k] += 2 * kPi * (220.0 * (k + 1) + 60 * std::sin(t * (0.13 + 0.05 * k))) / rate;
      mix += std::sin(phase[k]) * (0.25 - 0.06 * k);
    }
    seed = seed * 1664525u + 1013904223u;
    double noise = ((int32_t)(seed >> 8) / 8388608.0 - 1.0) * 0.08 * swell;
    double left = mix * (0.6 + 0.4 * swell) + noise, right = mix * (1.0 - 0.3 * swell) - noise;
    s[(size_t)i * channels] = (int16_t)(left * 20000);
    if (channels == 2) s[(size_t)i * 2 + 1] = (int16_t)(right * 20000);
  }
  return s;
}

// A sweep from 100 Hz up to near the top of the band over a swelling noise: a VBR encoder
// spends many bits on its first frames and few later, as on a chirp.
std::vector<int16_t> Sweep(int rate, int channels, long frames) {
  std::vector<int16_t> s((size_t)frames * channels);
  uint32_t seed = 777;
  double phase = 0, top = rate * 0.4, seconds = (double)frames / rate;
  for (long i = 0; i < frames; i++) {
    double t = (double)i / rate;
    phase += 2 * kPi * 100.0 * std::pow(top / 100.0, t / seconds) / rate;
    seed = seed * 1664525u + 1013904223u;
    double noise = ((int32_t)(seed >> 8) / 8388608.0 - 1.0) * 0.1 * (0.5 + 0.5 * std::cos(t * 1.3));
    for (int c = 0; c < channels; c++)
      s[(size_t)i * channels + c] = (int16_t)((0.45 * std::sin(phase + c * 0.5) + (c ? -noise : noise)) * 32767);
  }
  return s;
}

// Where the frames of an MP3 that starts with a frame (MPEG-1 or MPEG-2 Layer III, as LAME
// writes them) start, and its end last.
std::vector<size_t> FrameStarts(const std::string& mp3) {
  static const int kKbps[2][15] = {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                   {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
  static const int kRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
  std::vector<size_t> starts;
  size_t at = 0;
  while (at + 4 <= mp3.size()) {
    const unsigned char* b = (const unsigned char*)mp3.data() + at;
    int mpeg1 = (b[1] >> 3) & 1, kbps = kKbps[mpeg1][b[2] >> 4], rate = kRates[mpeg1][(b[2] >> 2) & 3];
    if (b[0] != 0xFF || kbps == 0) break;
    starts.push_back(at);
    at += (size_t)((mpeg1 ? 144000 : 72000) * kbps / rate + ((b[2] >> 1) & 1));
  }
  starts.push_back(std::min(at, mp3.size()));
  return starts;
}

// The first `count` frames of such an MP3.
std::string FirstFrames(const std::string& mp3, int count) {
  std::vector<size_t> starts = FrameStarts(mp3);
  return mp3.substr(0, starts[std::min((size_t)count, starts.size() - 1)]);
}

// Frames of silence (a header and zero bytes) of MPEG-1 or MPEG-2 Layer I or II, at bit-rate
// index 2, lasting `seconds` or a little more.
std::string SilentFrames(int mpeg1, int layer, int rateIndex, int mono, double seconds) {
  static const int kRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
  static const int kKbps[2][2] = {{48, 16}, {64, 48}};  // [mpeg1][layer - 1] at index 2
  int rate = kRates[mpeg1][rateIndex], kbps = kKbps[mpeg1][layer - 1];
  int samples = layer == 1 ? 384 : 1152;
  size_t length = layer == 1 ? (size_t)(12000 * kbps / rate) * 4 : (size_t)(144000 * kbps / rate);
  std::string frame(length, '\0');
  frame[0] = (char)0xFF;
  frame[1] = (char)(0xF1 | mpeg1 << 3 | (4 - layer) << 1);
  frame[2] = (char)(0x20 | rateIndex << 2);
  frame[3] = (char)(mono ? 0xC0 : 0x40);
  std::string frames;
  for (int i = 0; i < (int)std::ceil(seconds * rate / samples); i++) frames += frame;
  return frames;
}

// The pieces of an MP3 (LAME's frames) of `frames` frames each.
std::vector<std::string> Pieces(const std::string& mp3, int frames) {
  std::vector<size_t> starts = FrameStarts(mp3);
  std::vector<std::string> pieces;
  for (size_t i = 0; i + 1 < starts.size(); i += (size_t)frames)
    pieces.push_back(mp3.substr(starts[i], starts[std::min(i + (size_t)frames, starts.size() - 1)] - starts[i]));
  return pieces;
}

// A programme in pieces of twelve frames (0.31 s) among parts of seventeen other formats: one
// second of each of fifteen formats in front (silent Layer I and II frames), then after each
// piece half a second of one of two more (LAME's 22.05 kHz and 16 kHz mono) in turn. The
// programme holds the most sound, yet each of its pieces is smaller than any other part.
std::string AmongOtherFormats(const std::string& programme) {
  std::string file;
  int formats = 0;
  for (int mpeg1 : {1, 0})
    for (int layer : {1, 2})
      for (int rate : {0, 1, 2})
        for (int mono : {0, 1})
          if (formats++ < 15) file += SilentFrames(mpeg1, layer, rate, mono, 1.0);
  const MP3_SETTINGS cbr32 = {32, -1, 0, 0, 0, 0, 0};
  std::vector<std::string> first = Pieces(Encode(Tone(22050, 1, 22050 * 12), 22050, 1, cbr32), 20);
  std::vector<std::string> second = Pieces(Encode(Tone(16000, 1, 16000 * 12), 16000, 1, cbr32), 14);
  std::vector<std::string> pieces = Pieces(programme, 12);
  for (size_t i = 0; i < pieces.size(); i++) {
    std::vector<std::string>& other = i % 2 == 0 ? first : second;
    if (i / 2 >= other.size()) return std::string();
    file += pieces[i] + other[i / 2];
  }
  return file;
}

// Two frames of MPEG 2.5 Layer I, 11,025 Hz, two channels (136 bytes each: a header FF E7 10 00
// and zero bytes) after frame 100 of an MP3.
std::string WithMpeg25Layer1Frames(const std::string& mp3) {
  std::vector<size_t> starts = FrameStarts(mp3);
  if (starts.size() < 102) return std::string();
  std::string frame = std::string("\xFF\xE7\x10\x00", 4) + std::string(132, '\0');
  return mp3.substr(0, starts[100]) + frame + frame + mp3.substr(starts[100]);
}

// The frames of an MP3 where a bit changed in a header makes it free format (bit-rate index 0):
// every ninth to twenty-first frame from the thirtieth, far enough apart that the frames
// between them are found. *kept gets the MP3 without those frames: the sound such a file holds.
std::string WithFreeFormatLookAlikes(const std::string& mp3, std::string* kept) {
  std::vector<size_t> starts = FrameStarts(mp3);
  std::string damaged = mp3;
  kept->clear();
  size_t from = 0;
  for (size_t k = 30, i = 0; k + 10 < starts.size(); k += 9 + (i * 5) % 13, i++) {
    damaged[starts[k] + 2] = (char)(damaged[starts[k] + 2] & 0x0F);
    *kept += mp3.substr(from, starts[k] - from);
    from = starts[k + 1];
  }
  *kept += mp3.substr(from);
  return damaged;
}

// A VBR MP3 (LAME's default VBR quality, 44.1 kHz stereo) of the programme with the info frame
// in front, as the lame program writes it.
std::string VbrMp3(long seconds) {
  const int rate = 44100;
  return Encode(Programme(rate, 2, seconds * rate), rate, 2, {0, 4, 1, 0, 0, 7, 0});
}
}  // namespace

int main(int argc, char** argv) {
  // The long files of the MP3 benchmark: wavemake --long OUT_DIR.
  if (argc == 3 && strcmp(argv[1], "--long") == 0) {
    for (long seconds : {170L, 300L, 600L}) {
      std::string name = "vbr_" + std::to_string(seconds) + "s.mp3";
      std::string bytes = VbrMp3(seconds);
      if (bytes.empty() || !WriteFile(argv[2], name.c_str(), bytes)) {
        fprintf(stderr, "wavemake: cannot write %s\n", name.c_str());
        return 1;
      }
    }
    return 0;
  }
  if (argc != 2) {
    fprintf(stderr, "usage: wavemake OUT_DIR | wavemake --long OUT_DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  struct { const char* name; std::string bytes; } files[] = {
      {"tone_44k_stereo_1s.wav", Pcm16Wave(44100, 2, 44100)},
      {"tone_22k_mono_half.wav", Pcm16Wave(22050, 1, 11025)},
      {"tone_48k_stereo_float.wav", FloatWave(48000, 2, 24000)},
      {"tone_22k_stereo_ima.wav", ImaAdpcmWave(22050, 2, 44100, 1024)},
      {"tone_44k_stereo_2s.mp3", Mp3(44100, 2, 88200, 128)},
      {"tone_22k_mono_1s.mp3", Mp3(22050, 1, 22050, 32)},
      {"tone_44k_stereo_1s_free.mp3", Mp3(44100, 2, 44100, 200, 1)},
      // 8 kHz: MPEG 2.5 frames, which the ACM reader's frame walk does not take.
      {"tone_8k_mono_1s.mp3", Mp3(8000, 1, 8000, 16)},
      // Longer than a sound held in memory may be, on the DirectShow road alone.
      {"tone_8k_mono_200s.mp3", Mp3(8000, 1, 8000 * 200, 8)},
  };
  // MP3 files as encoders write them, the info frame in front, each beside its reference sound.
  const MP3_SETTINGS cbr128 = {128, -1, 1, 0, 0, 0}, cbr8 = {8, -1, 1, 0, 0, 0}, vbr = {0, 4, 1, 0, 0, 0},
                     cbr64 = {64, -1, 1, 0, 0, 0};
  std::string half = Mp3(44100, 2, 30000, cbr128), mono = Mp3(44100, 1, 20000, cbr64);
  std::string sweep44 = Encode(Sweep(44100, 2, 441000), 44100, 2, {0, 6, 1, 0, 0, 0});
  struct { const char* name; std::string bytes; } encoded[] = {
      {"tone_44k_stereo_info.mp3", Mp3(44100, 2, 50000, cbr128)},
      // Short VBR at 8 kHz (MPEG 2.5): the info frame is a fifth of the frames.
      {"tone_8k_mono_vbr_half.mp3", Mp3(8000, 1, 4000, vbr)},
      // 8 kbit/s at 16 kHz (MPEG-2): two seconds of sound in 2,048 bytes, and no room for an
      // info frame.
      {"tone_16k_mono_8kbps.mp3", Mp3(16000, 1, 96000, cbr8)},
      // Two ID3v2 tags in front, the second with a UTF-16 title.
      {"tone_44k_mono_two_tags.mp3", Id3v2Title("Tone", 0) + Id3v2Title("Tone", 1) + Mp3(44100, 1, 44100, cbr64)},
      // Two files joined with cat, each with its info frame.
      {"tone_44k_stereo_joined.mp3", half + Mp3(44100, 2, 20000, cbr128)},
      // VBR as the lame program writes it (-V 6, -V 7, and -V 9 at 8 kHz: MPEG 2.5), the bit
      // rate falling after the first frames; a long one at -V 5.
      {"sweep_44k_stereo_v6.mp3", sweep44},
      {"sweep_32k_stereo_v7.mp3", Encode(Sweep(32000, 2, 320000), 32000, 2, {0, 7, 1, 0, 0, 0})},
      {"sweep_8k_stereo_v9.mp3", Encode(Sweep(8000, 2, 80000), 8000, 2, {0, 9, 1, 0, 0, 0})},
      // Three seconds at each other rate of the three MPEG versions.
      {"sweep_48k_stereo_v4.mp3", Encode(Sweep(48000, 2, 144000), 48000, 2, {0, 4, 1, 0, 0, 0})},
      {"sweep_24k_mono_v6.mp3", Encode(Sweep(24000, 1, 72000), 24000, 1, {0, 6, 1, 0, 0, 0})},
      {"sweep_22k_stereo_v5.mp3", Encode(Sweep(22050, 2, 66150), 22050, 2, {0, 5, 1, 0, 0, 0})},
      {"sweep_16k_mono_v7.mp3", Encode(Sweep(16000, 1, 48000), 16000, 1, {0, 7, 1, 0, 0, 0})},
      {"sweep_12k_mono_v9.mp3", Encode(Sweep(12000, 1, 36000), 12000, 1, {0, 9, 1, 0, 0, 0})},
      {"sweep_11k_stereo_v8.mp3", Encode(Sweep(11025, 2, 33075), 11025, 2, {0, 8, 1, 0, 0, 0})},
      {"programme_44k_stereo_v5_long.mp3", Encode(Programme(44100, 2, 44100 * 100), 44100, 2, {0, 5, 1, 0, 0, 0})},
      // A CRC in every frame (lame -p), the info frame in front.
      {"tone_44k_stereo_crc.mp3", Mp3(44100, 2, 44100, {128, -1, 1, 0, 1, 0})},
  };
  // Parts of unlike formats joined with cat: the sound is that of the part of the most sound
  // alone (the stereo half of 30,000 samples against 20,000 of mono; the 10 s programme against
  // two frames of silence of another format or a 1 s jingle in front of it).
  // Each file with the frames whose reference sound is the file's.
  struct REFERENCED { const char* name; std::string bytes, sound; };
  std::vector<REFERENCED> referenced = {
      {"tone_44k_stereo_then_mono.mp3", half + mono, half},
      {"tone_44k_mono_then_stereo.mp3", mono + half, half},
      {"sweep_44k_stereo_after_mono_frames.mp3",
       FirstFrames(Encode(std::vector<int16_t>(44100), 44100, 1, {64, -1, 0, 0, 0, 0}), 2) + sweep44, sweep44},
      {"sweep_44k_stereo_after_48k_frames.mp3",
       FirstFrames(Encode(std::vector<int16_t>(96000), 48000, 2, {128, -1, 0, 0, 0, 0}), 2) + sweep44, sweep44},
      {"sweep_44k_stereo_after_mono_jingle.mp3", Mp3(44100, 1, 44100, cbr64) + sweep44, sweep44},
  };
  for (auto& f : encoded) referenced.push_back({f.name, f.bytes, f.bytes});
  // Files whose sound is that of some of their frames: a programme among parts of seventeen
  // other formats, one with two frames of MPEG 2.5 Layer I (whose stream key was once taken for
  // none) inside, and a VBR file (without the bit reservoir, so that each frame decodes alone)
  // where a changed bit makes some headers free format; and two songs of equal length but
  // unlike rates joined, whose first is the file's.
  std::string programme = Encode(Programme(44100, 2, 44100 * 12), 44100, 2, cbr128);
  std::string shortProgramme = Encode(Programme(44100, 2, 44100 * 5), 44100, 2, cbr128);
  std::string vbrMono = Encode(Sweep(22050, 1, 22050 * 20), 22050, 1, {0, 7, 1, 0, 0, 0, 1}), vbrMonoKept;
  std::string vbrMonoDamaged = WithFreeFormatLookAlikes(vbrMono, &vbrMonoKept);
  std::string song44 = Encode(Programme(44100, 2, 441000), 44100, 2, cbr128);
  std::string song22 = Encode(Programme(22050, 2, 220500), 22050, 2, {64, -1, 1, 0, 0, 0, 0});
  std::string song48 = Encode(Programme(48000, 2, 480000), 48000, 2, cbr128);
  referenced.insert(referenced.end(), {
      {"programme_44k_stereo_among_17_formats.mp3", AmongOtherFormats(programme), programme},
      {"programme_44k_stereo_mpeg25_layer1_inside.mp3", WithMpeg25Layer1Frames(shortProgramme), shortProgramme},
      {"sweep_22k_mono_v7_free_lookalikes.mp3", vbrMonoDamaged, vbrMonoKept},
      {"songs_44k_22k_equal.mp3", song44 + song22, song44},
      {"songs_22k_44k_equal.mp3", song22 + song44, song22},
      {"songs_44k_48k_equal.mp3", song44 + song48, song44},
  });
  for (auto& f : files) {
    if (f.bytes.empty() || !WriteFile(dir, f.name, f.bytes)) {
      fprintf(stderr, "wavemake: cannot write %s\n", f.name);
      return 1;
    }
  }
  mpg123_init();
  for (auto& f : referenced) {
    std::string reference = f.bytes.empty() || f.sound.empty() ? std::string() : ReferenceDecode(f.sound);
    if (reference.empty() || !WriteFile(dir, f.name, f.bytes) ||
        !WriteFile(dir, (std::string(f.name) + ".pcm").c_str(), reference)) {
      fprintf(stderr, "wavemake: cannot write %s\n", f.name);
      return 1;
    }
  }
  return 0;
}
