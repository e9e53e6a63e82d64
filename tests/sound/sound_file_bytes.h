// Sound files made and changed by hand, byte by byte: little-endian pieces of a RIFF file and
// format chunk bodies, the pages of an Ogg file with their CRC, and the check of an MP3 info
// frame's LAME record. Plain code without the platform's headers (the sanitized host program
// builds it too).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Little-endian pieces of a hand-made RIFF file.
inline std::string Le16(unsigned v) { return std::string{(char)(v & 0xFF), (char)((v >> 8) & 0xFF)}; }
inline std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
inline std::string Chunk(const char* id, const std::string& body, uint32_t declared = 0xFFFFFFFF) {
  std::string out = std::string(id, 4) + Le32(declared != 0xFFFFFFFF ? declared : (uint32_t)body.size()) + body;
  if (body.size() & 1) out.push_back('\0');
  return out;
}
inline std::string Riff(const std::string& chunks) { return "RIFF" + Le32((uint32_t)chunks.size() + 4) + "WAVE" + chunks; }
// A format chunk body: 16 bytes, or 18 and more with the extra size and extra bytes.
inline std::string FormatBody(unsigned tag, unsigned channels, uint32_t rate, uint32_t average, unsigned align,
                              unsigned bits, int extraSize = -1, const std::string& extra = "") {
  std::string f = Le16(tag) + Le16(channels) + Le32(rate) + Le32(average) + Le16(align) + Le16(bits);
  if (extraSize >= 0) f += Le16((unsigned)extraSize) + extra;
  return f;
}

// Format bodies of the codecs the WAVE tests use.
inline std::string MsAdpcmExtra(unsigned samplesPerBlock, unsigned coefficients = 7) {
  const int standard[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
  std::string extra = Le16(samplesPerBlock) + Le16(coefficients);
  for (unsigned i = 0; i < coefficients; i++)
    extra += Le16((unsigned)(uint16_t)standard[i % 7][0]) + Le16((unsigned)(uint16_t)standard[i % 7][1]);
  return extra;
}
inline std::string MsAdpcm(unsigned channels, unsigned align, unsigned samplesPerBlock, unsigned coefficients = 7,
                    int extraSize = -1) {
  std::string extra = MsAdpcmExtra(samplesPerBlock, coefficients);
  return FormatBody(2, channels, 22050, 11155, align, 4, extraSize >= 0 ? extraSize : (int)extra.size(), extra);
}
inline std::string ImaAdpcm(unsigned channels, unsigned align, unsigned samplesPerBlock, unsigned bits = 4) {
  return FormatBody(0x11, channels, 22050, 11100, align, bits, 2, Le16(samplesPerBlock));
}

// A guid of the extensible layout's base with the plain tag in front.
inline std::string SubFormat(unsigned tag) {
  return Le16(tag) + std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
}
inline std::string Extensible(unsigned channels, uint32_t rate, unsigned container, unsigned valid, uint32_t mask,
                       const std::string& subFormat, int extraSize = 22) {
  unsigned align = channels * container / 8;
  return FormatBody(0xFFFE, channels, rate, rate * align, align, container, extraSize,
                    Le16(valid) + Le32(mask) + subFormat);
}

// The pages of an Ogg file: offset and length of each, as far as whole pages go.
struct OGG_PAGE {
  size_t at, length;
};
inline std::vector<OGG_PAGE> OggPages(const std::string& file) {
  std::vector<OGG_PAGE> pages;
  size_t at = 0;
  while (at + 27 <= file.size() && file.compare(at, 4, "OggS") == 0) {
    size_t segments = (uint8_t)file[at + 26];
    size_t length = 27 + segments;
    for (size_t i = 0; i < segments && at + 27 + i < file.size(); i++) length += (uint8_t)file[at + 27 + i];
    if (at + length > file.size()) break;
    pages.push_back({at, length});
    at += length;
  }
  return pages;
}
// Writes the page's CRC again after a change (the Ogg CRC: polynomial 0x04C11DB7, no
// reflection, over the page with its CRC field zero).
inline void RepairOggPage(std::string& file, const OGG_PAGE& page) {
  for (int i = 0; i < 4; i++) file[page.at + 22 + i] = 0;
  uint32_t crc = 0;
  for (size_t i = 0; i < page.length; i++) {
    crc ^= (uint32_t)(uint8_t)file[page.at + i] << 24;
    for (int bit = 0; bit < 8; bit++) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  for (int i = 0; i < 4; i++) file[page.at + 22 + i] = (char)(crc >> (8 * i));
}

// Writes the check of the LAME record again after a change: the info frame starts at `frame`,
// its "Xing" or "Info" at `tag`; the check is a CRC-16 (polynomial 0x8005 reflected, from 0),
// big-endian, 34 bytes into the record, of every byte of the frame before it as LAME writes it,
// or with `ffmpegLength` (the frame's length) as ffmpeg does: of the frame's first 190 bytes,
// the check's own two and any past the frame as zero.
inline void RepairInfoRecord(std::string& file, size_t frame, size_t tag, size_t ffmpegLength = 0) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(file.data());
  uint32_t flags = (uint32_t)b[tag + 4] << 24 | b[tag + 5] << 16 | b[tag + 6] << 8 | b[tag + 7];
  size_t check = tag + 8 + ((flags & 1) ? 4 : 0) + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) +
                 ((flags & 8) ? 4 : 0) + 34;
  if (check + 2 > file.size()) return;
  size_t end = ffmpegLength > 0 ? frame + 190 : check;
  uint32_t crc = 0;
  for (size_t i = frame; i < end; i++) {
    bool zero = ffmpegLength > 0 && (i - frame >= ffmpegLength || i == check || i == check + 1);
    crc ^= zero ? 0 : b[i];
    for (int bit = 0; bit < 8; bit++) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  file[check] = (char)(crc >> 8);
  file[check + 1] = (char)(crc & 0xFF);
}
