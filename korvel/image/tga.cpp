#include "image/tga.h"

#include <cstring>

#include "core/memory.h"
#include "image/image_refusal.h"
#include "image/image_stream.h"

namespace {
enum { TGA_HEADER_SIZE = 18, TGA_FOOTER_SIZE = 26, TGA_MAX_SIDE = 8192 };

struct TGA_HEADER {
  int idLength, mapType, imageType, mapFirst, mapLength, mapEntryBits;
  int xOrigin, yOrigin, width, height, pixelBits, descriptor;
};

TGA_HEADER ParseHeader(const uint8_t* p) {
  TGA_HEADER h;
  h.idLength = p[0];
  h.mapType = p[1];
  h.imageType = p[2];
  h.mapFirst = GetLE16(p + 3);
  h.mapLength = GetLE16(p + 5);
  h.mapEntryBits = p[7];
  h.xOrigin = GetLE16(p + 8);
  h.yOrigin = GetLE16(p + 10);
  h.width = GetLE16(p + 12);
  h.height = GetLE16(p + 14);
  h.pixelBits = p[16];
  h.descriptor = p[17];
  return h;
}

bool IsColorMapped(const TGA_HEADER& h) { return h.imageType == 1 || h.imageType == 9; }
bool IsRunLength(const TGA_HEADER& h) { return h.imageType == 9 || h.imageType == 10; }

// The accepted set; colour-mapped files have one-byte indices and a map within 256 entries.
bool IsAccepted(const TGA_HEADER& h) {
  if (h.imageType != 1 && h.imageType != 2 && h.imageType != 9 && h.imageType != 10) return false;
  if (h.xOrigin != 0 || h.yOrigin != 0) return false;
  if (h.width < 1 || h.height < 1 || h.width > TGA_MAX_SIDE || h.height > TGA_MAX_SIDE) return false;
  int depth = IsColorMapped(h) ? h.mapEntryBits : h.pixelBits;
  if (depth != 16 && depth != 24 && depth != 32) return false;
  if (IsColorMapped(h) && (h.pixelBits != 8 || h.mapFirst + h.mapLength > 256)) return false;
  return true;
}

// Packets of values of valueBytes each into count values; -1 when a packet reaches past the
// image or past the data.
int DecodePackets(const uint8_t* data, int size, int valueBytes, uint8_t* out, int count) {
  int at = 0, written = 0;
  while (written < count) {
    if (at >= size) return -1;
    int header = data[at++], run = (header & 0x7F) + 1;
    if (written + run > count) return -1;
    int bytes = (header & 0x80) != 0 ? valueBytes : run * valueBytes;
    if (bytes > size - at) return -1;
    if ((header & 0x80) != 0) {
      for (int i = 0; i < run; i++) memcpy(out + (written + i) * valueBytes, data + at, valueBytes);
    } else {
      memcpy(out + written * valueBytes, data + at, bytes);
    }
    at += bytes;
    written += run;
  }
  return 0;
}

// Indices into colours through a table of 256 entries.
void ExpandIndices(const uint8_t* indices, int count, const uint8_t* table, int bytes, uint8_t* out) {
  for (int i = 0; i < count; i++) memcpy(out + i * bytes, table + indices[i] * bytes, bytes);
}

// The decoded pixels in top-down, left-to-right order (a new block unless they already are).
uint8_t* Reorder(uint8_t* decoded, const TGA_HEADER& h, int bytes) {
  bool topDown = (h.descriptor & 0x20) != 0, rightToLeft = (h.descriptor & 0x10) != 0;
  if (topDown && !rightToLeft) return decoded;
  int pitch = h.width * bytes;
  uint8_t* out = (uint8_t*)AllocTracked((size_t)pitch * h.height, "", 0);
  if (out != nullptr) {
    for (int y = 0; y < h.height; y++) {
      const uint8_t* s = decoded + (size_t)(topDown ? y : h.height - 1 - y) * pitch;
      uint8_t* d = out + (size_t)y * pitch;
      if (!rightToLeft) memcpy(d, s, pitch);
      else for (int x = 0; x < h.width; x++) memcpy(d + x * bytes, s + (h.width - 1 - x) * bytes, bytes);
    }
  }
  FreeTracked(decoded);
  return out;
}

// Reads count bytes at offset of the stream (measured from where the file starts).
int ReadAt(STREAM_SOURCE* stream, int start, int offset, void* buffer, int count) {
  if (stream->ops.seek(stream->handle, start + offset, 0) != 0) return -1;
  return ReadStreamExact(stream, buffer, count);
}

// The footer: its signature at footer byte 8 and an extension-area offset of 0.
bool HasFooter(STREAM_SOURCE* stream, int start, int size) {
  uint8_t f[TGA_FOOTER_SIZE];
  if (size < TGA_FOOTER_SIZE || ReadAt(stream, start, size - TGA_FOOTER_SIZE, f, TGA_FOOTER_SIZE) < 0) return false;
  return memcmp(f + 8, "TRUEVISION-XFILE", 16) == 0 && GetLE32(f) == 0;
}

// Where the header places the pixel data, and how many bytes of it are read: raw data must
// hold every value; run-length data runs to the footer (or the end) but is read no further
// than width x height packets of one value each could reach, and must be long enough for
// packets of 128 values each to cover the image.
struct TGA_DATA {
  int at, bytes;
};
int LocateData(STREAM_SOURCE* stream, int start, int size, const TGA_HEADER& h, int valueBytes, TGA_DATA* data) {
  int64_t count = (int64_t)h.width * h.height;
  int mapBytes = h.mapType == 1 ? h.mapLength * ((h.mapEntryBits + 7) / 8) : 0;
  data->at = TGA_HEADER_SIZE + h.idLength + mapBytes;
  if (data->at > size) return -1;
  if (!IsRunLength(h)) {
    if (count * valueBytes > size - data->at) return -1;
    data->bytes = (int)(count * valueBytes);
    return 0;
  }
  int end = HasFooter(stream, start, size) ? size - TGA_FOOTER_SIZE : size;
  int64_t least = (count + 127) / 128 * (1 + valueBytes), most = count * (1 + valueBytes);
  if (data->at > end || end - data->at < least) return -1;
  data->bytes = (int)(end - data->at < most ? end - data->at : most);
  return 0;
}

// The values (pixels, or indices of colour-mapped files) in file order into a new block:
// IMAGE_NO_MEMORY when a block cannot be had, -1 when the data does not decode.
int ReadValues(STREAM_SOURCE* stream, int start, const TGA_DATA& data, bool runLength, int valueBytes, int count,
               uint8_t** values) {
  *values = (uint8_t*)AllocTracked((size_t)count * valueBytes, "", 0);
  if (*values == nullptr) return IMAGE_NO_MEMORY;
  int result = -1;
  if (!runLength) {
    result = ReadAt(stream, start, data.at, *values, data.bytes);
  } else {
    uint8_t* packets = (uint8_t*)AllocTracked((size_t)data.bytes, "", 0);
    if (packets == nullptr) result = IMAGE_NO_MEMORY;
    else if (ReadAt(stream, start, data.at, packets, data.bytes) == 0)
      result = DecodePackets(packets, data.bytes, valueBytes, *values, count);
    FreeTracked(packets);
  }
  if (result < 0) {
    FreeTracked(*values);
    *values = nullptr;
  }
  return result;
}

// The decoded pixels in file order: a colour-mapped file's indices expanded through its map.
int DecodePixels(STREAM_SOURCE* stream, int start, int size, const TGA_HEADER& h, int bytes, uint8_t** pixels) {
  bool mapped = IsColorMapped(h);
  int valueBytes = mapped ? 1 : bytes, count = h.width * h.height;
  TGA_DATA data;
  if (LocateData(stream, start, size, h, valueBytes, &data) < 0) return -1;
  uint8_t table[256 * 4];
  memset(table, 0, sizeof table);
  // A colour-mapped file's entries are depth / 8 bytes each and end within entry 255.
  if (mapped && h.mapType == 1 &&
      ReadAt(stream, start, TGA_HEADER_SIZE + h.idLength, table + h.mapFirst * bytes, h.mapLength * bytes) < 0)
    return -1;
  uint8_t* values = nullptr;
  int result = ReadValues(stream, start, data, IsRunLength(h), valueBytes, count, &values);
  if (result < 0 || !mapped) {
    *pixels = values;
    return result;
  }
  *pixels = (uint8_t*)AllocTracked((size_t)count * bytes, "", 0);
  if (*pixels != nullptr) ExpandIndices(values, count, table, bytes, *pixels);
  FreeTracked(values);
  return *pixels != nullptr ? 0 : IMAGE_NO_MEMORY;
}
}  // namespace

// TGA files carry no signature: the header is read and checked before anything else, and no
// more of the file is read than the header places in it. A header the loader does not accept
// is data of an unknown kind (-1); a file with an accepted header claims to be a TGA image, so
// data that then fails to decode (cut short, packets past the image) refuses it as a damaged
// image (IMAGE_DAMAGED), never as something else to try. Only a file with an accepted header
// and the data it needs is refused for lack of memory (IMAGE_NO_MEMORY).
int LoadTgaImage(STREAM_SOURCE* stream, RASTER_IMAGE* out) {
  int start = stream->ops.tell(stream->handle);
  int size = MeasureStreamRemainder(stream);
  uint8_t head[TGA_HEADER_SIZE];
  if (start < 0 || size < TGA_HEADER_SIZE || ReadStreamExact(stream, head, TGA_HEADER_SIZE) < 0) return -1;
  TGA_HEADER h = ParseHeader(head);
  if (!IsAccepted(h)) return -1;
  int depth = IsColorMapped(h) ? h.mapEntryBits : h.pixelBits;
  int bytes = depth / 8;
  uint8_t* pixels = nullptr;
  int result = DecodePixels(stream, start, size, h, bytes, &pixels);
  if (result < 0) return result == IMAGE_NO_MEMORY ? IMAGE_NO_MEMORY : IMAGE_DAMAGED;
  pixels = Reorder(pixels, h, bytes);
  if (pixels == nullptr) return IMAGE_NO_MEMORY;
  if (depth == 16) InitColorFormat(&out->format, 16, 0x7C00, 0x3E0, 0x1F, 0, 0, 0, 0);
  else if (depth == 24) InitRGB24Format(&out->format);
  else InitARGB8Format(&out->format);
  out->width = h.width;
  out->height = h.height;
  out->pitch = h.width * bytes;
  out->pixels = pixels;
  return 0;
}
