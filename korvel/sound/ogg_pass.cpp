// The count of one decoding of an Ogg Vorbis file, page by page, without decoding (see
// ogg_pass.h).
#include "sound/ogg_pass.h"

#include <cstring>

namespace {
// Bytes asked of the source each time the sync layer needs more data before it can find a page.
const int kReadBytes = 4096;
// A run of holes this long means a file the count stops following.
const int kHolesFollowed = 32;

// The sync state is set up even when the seek fails, so the caller must still clear it. Offsets
// outside 0 to 0x7FFFFFFF are refused because the source's seek takes an int.
int OpenPages(OGG_PAGE_READER* r, const STREAM_SOURCE* source, long long from) {
  r->source = source;
  r->offset = from;
  ogg_sync_init(&r->sync);
  return from >= 0 && from <= 0x7FFFFFFF && source->ops.seek(source->handle, (int)from, 0) == 0 ? 0 : -1;
}

// The next page and its offset; -1 at the end of the file.
long long NextPage(OGG_PAGE_READER* r, ogg_page* page) {
  // The result of ogg_sync_pageseek keeps r->offset on the start of each page. A negative result
  // is bytes skipped without a page, a positive one is a whole page, and 0 means more data is
  // needed. For example, 100 junk bytes and then a 4200-byte page give -100 (offset 100), then
  // 4200: the page is at 100 and the offset becomes 4300.
  for (;;) {
    long more = ogg_sync_pageseek(&r->sync, page);
    if (more < 0) {
      r->offset -= more;
    } else if (more > 0) {
      long long at = r->offset;
      r->offset += more;
      return at;
    } else {
      char* buffer = ogg_sync_buffer(&r->sync, kReadBytes);
      int got = buffer != nullptr ? r->source->ops.read(buffer, 1, kReadBytes, r->source->handle) : 0;
      // End of file, a failed read or a refused write all end the pages. Bytes of a page cut short
      // at the end are never returned.
      if (got <= 0 || ogg_sync_wrote(&r->sync, got) != 0) return -1;
    }
  }
}

// Puts the count in the state of a decoder that has just started. pcmReturned -1 means no block
// has been counted yet. granulepos, sequence and sampleCount -1 mean they are unknown.
void RestartCount(OGG_BLOCK_COUNT* c, vorbis_info* info) {
  c->blocksizes[0] = vorbis_info_blocksize(info, 0);
  c->blocksizes[1] = vorbis_info_blocksize(info, 1);
  c->centerW = (int)(c->blocksizes[1] >> 1);
  c->pcmCurrent = c->centerW;
  c->pcmReturned = -1;
  c->lW = c->W = 0;
  c->granulepos = c->sequence = c->sampleCount = -1;
}

// Sums and differences as the machine forms them, wrapping where a hostile granule position
// would overflow.
int Wrapped(long long value) { return (int)(uint32_t)(uint64_t)value; }
// The casts through uint64_t make the wrap defined, since signed overflow is undefined in C++.
ogg_int64_t Plus(ogg_int64_t a, ogg_int64_t b) { return (ogg_int64_t)((uint64_t)a + (uint64_t)b); }
ogg_int64_t Minus(ogg_int64_t a, ogg_int64_t b) { return (ogg_int64_t)((uint64_t)a - (uint64_t)b); }

// decoderOpen is 1 when only info and comment were set up, and 2 when dsp and block were too. The
// block is cleared before the dsp it was made from.
void CloseDecoder(OGG_PASS* p) {
  if (!p->decoderOpen) return;
  if (p->decoderOpen == 2) {
    vorbis_block_clear(&p->block);
    vorbis_dsp_clear(&p->dsp);
  }
  vorbis_comment_clear(&p->comment);
  vorbis_info_clear(&p->info);
  p->decoderOpen = 0;
}

// Reads the three header packets of the stream `serial` from the pages between `from` and
// `until` into `info`, keeping the source's position (for the reading of the caller's pages).
int ReadHeaders(const STREAM_SOURCE* source, long long from, long long until, long serial, vorbis_info* info,
                vorbis_comment* comment) {
  // A failed tell makes the whole read fail. When tell works, its position is restored at the end
  // on every path.
  int kept = source->ops.tell(source->handle);
  OGG_PAGE_READER pages;
  ogg_stream_state stream;
  // A stream state of its own, so the pass's stream and its packet numbers are not touched.
  ogg_stream_init(&stream, (int)serial);
  int headers = OpenPages(&pages, source, from) == 0 && kept >= 0 ? 0 : -1;
  ogg_page page;
  ogg_packet packet;
  while (headers >= 0 && headers < 3 && pages.offset < until && NextPage(&pages, &page) >= 0) {
    if (ogg_page_serialno(&page) != serial || ogg_stream_pagein(&stream, &page) != 0) continue;
    while (headers >= 0 && headers < 3) {
      int result = ogg_stream_packetout(&stream, &packet);
      if (result == 0) break;
      // A hole in the packets or a header vorbis refuses sets headers to -1, which ends both
      // loops.
      headers = result > 0 && vorbis_synthesis_headerin(info, comment, &packet) == 0 ? headers + 1 : -1;
    }
  }
  ogg_stream_clear(&stream);
  ogg_sync_clear(&pages.sync);
  if (kept >= 0) source->ops.seek(source->handle, kept, 0);
  return headers == 3 ? 0 : -1;
}

// The header pages of a link lie between these offsets.
long long HeadersFrom(const OGG_PASS_SHAPE* shape, int link) { return shape->streamed ? 0 : shape->file->offsets[link]; }
long long HeadersUntil(const OGG_PASS_SHAPE* shape, int link) {
  return shape->streamed ? shape->headerEnd : shape->file->dataoffsets[link];
}

// A fresh decoder of the link. Headers that vorbisfile read but the pass cannot are not
// followed; a decoder that cannot start ends the data (the reader's decoding fails there).
void OpenDecoder(OGG_PASS* p, int link) {
  // decoderOpen is set to 1 before the header read, so CloseDecoder frees info and comment on
  // either failure path. The count restarts only once dsp and block exist.
  CloseDecoder(p);
  vorbis_info_init(&p->info);
  vorbis_comment_init(&p->comment);
  p->decoderOpen = 1;
  if (ReadHeaders(p->pages.source, HeadersFrom(p->shape, link), HeadersUntil(p->shape, link), p->serial, &p->info,
                  &p->comment) != 0) {
    p->lost = 1;
    return;
  }
  if (vorbis_synthesis_init(&p->dsp, &p->info) != 0) {
    p->ended = 1;
    return;
  }
  vorbis_block_init(&p->dsp, &p->block);
  p->decoderOpen = 2;
  RestartCount(&p->count, &p->info);
}

// The link of a serial number; -1 for a stream that is no link of the file.
int LinkOfSerial(const OggVorbis_File* file, long serial) {
  for (int link = 0; link < file->links; link++)
    if (file->serialnos[link] == serial) return link;
  return -1;
}
}  // namespace

// header[26] is the page's segment count and the lacing values start at 27. On a continued page,
// the values up to and including the first one under 255 belong to the carried packet. For
// example, lacing 255,40,100,255,255 skips 255,40, counts 100 as one packet, and leaves the
// still-open packet uncounted: the result is 1.
int FreshOggPackets(const ogg_page* page) {
  int segments = page->header[26], at = 0, packets = 0;
  if (ogg_page_continued(page))
    while (at < segments && page->header[27 + at++] == 255) {
    }
  for (; at < segments; at++)
    if (page->header[27 + at] < 255) packets++;
  return packets;
}

// pcmReturned is -1 only before the first block, and TakeOggBlock hands out every ready sample. So
// this holds only when wrapped positions leave samples pending, and TakeOggPacket then marks the
// pass lost.
int OggCountRefuses(const OGG_BLOCK_COUNT* c) { return c->pcmCurrent > c->pcmReturned && c->pcmReturned != -1; }

// Example with block sizes 256 and 2048, starting from RestartCount. The first short block sets
// pcmReturned and pcmCurrent to 1024 and returns 0. A second short block gives step 64+64, so
// pcmCurrent becomes 1152 and the call returns 128.
int TakeOggBlock(OGG_BLOCK_COUNT* c, long W, ogg_int64_t granule, ogg_int64_t packetno, int eos) {
  c->lW = c->W;
  c->W = W;
  // The first packet, or a break in the packet numbers, forgets the granule and the sample count.
  if (c->sequence == -1 || Plus(c->sequence, 1) != packetno) c->granulepos = c->sampleCount = -1;
  c->sequence = packetno;
  int n1 = (int)(c->blocksizes[1] >> 1);
  int thisCenter = c->centerW ? n1 : 0, prevCenter = c->centerW ? 0 : n1;
  c->centerW = c->centerW ? 0 : n1;
  // The samples between the centres of the previous block and this one: a quarter of each size.
  long step = c->blocksizes[c->lW] / 4 + c->blocksizes[c->W] / 4;
  if (c->pcmReturned == -1) {
    c->pcmReturned = c->pcmCurrent = thisCenter;
  } else {
    c->pcmReturned = prevCenter;
    c->pcmCurrent = prevCenter + (int)step;
  }
  c->sampleCount = c->sampleCount == -1 ? 0 : Plus(c->sampleCount, step);
  // The first granule seen fixes the position. If more samples were counted than it allows, the
  // surplus is cut from the end of this block's samples at end of stream, and from their start
  // otherwise. For example, counted 1152 against granule 1000 mid-stream moves pcmReturned on by
  // 152.
  if (c->granulepos == -1) {
    if (granule != -1) {
      c->granulepos = granule;
      if (c->sampleCount > c->granulepos) {
        long extra = (long)Minus(c->sampleCount, granule);
        if (extra < 0) extra = 0;
        if (eos) {
          if (extra > c->pcmCurrent - c->pcmReturned) extra = c->pcmCurrent - c->pcmReturned;
          c->pcmCurrent = Wrapped((long long)c->pcmCurrent - extra);
        } else {
          c->pcmReturned = Wrapped((long long)c->pcmReturned + extra);
          if (c->pcmReturned > c->pcmCurrent) c->pcmReturned = c->pcmCurrent;
        }
      }
    }
  } else {
    // With a known position, a differing granule replaces it. Only at end of stream does a granule
    // behind the count shorten this block, by at most its pending samples: counted 5000 against
    // granule 4900 gives 100 fewer.
    c->granulepos = Plus(c->granulepos, step);
    if (granule != -1 && c->granulepos != granule) {
      if (c->granulepos > granule) {
        long extra = (long)Minus(c->granulepos, granule);
        if (extra && eos) {
          if (extra > c->pcmCurrent - c->pcmReturned) extra = c->pcmCurrent - c->pcmReturned;
          if (extra < 0) extra = 0;
          c->pcmCurrent = Wrapped((long long)c->pcmCurrent - extra);
        }
      }
      c->granulepos = granule;
    }
  }
  if (c->pcmReturned <= -1 || c->pcmReturned >= c->pcmCurrent) return 0;
  int ready = c->pcmCurrent - c->pcmReturned;
  c->pcmReturned = c->pcmCurrent;
  return ready;
}

// The stream state is reset to the real serial in EnterOggLink. EndOggPass is needed even when
// this returns -1.
int StartOggPass(OGG_PASS* p, const STREAM_SOURCE* source, const OGG_PASS_SHAPE* shape, long long from) {
  memset(p, 0, sizeof(*p));
  p->shape = shape;
  p->link = -1;
  ogg_stream_init(&p->stream, 0);
  return OpenPages(&p->pages, source, from);
}

void EndOggPass(OGG_PASS* p) {
  CloseDecoder(p);
  ogg_stream_clear(&p->stream);
  ogg_sync_clear(&p->pages.sync);
}

void EnterOggLink(OGG_PASS* p, int link, long serial) {
  p->link = link;
  p->serial = serial;
  ogg_stream_reset_serialno(&p->stream, (int)serial);
  OpenDecoder(p, link);
}

int NextOggPassPage(OGG_PASS* p, OGG_PAGE_PACKETS* out) {
  while (!p->ended && !p->lost) {
    out->at = NextPage(&p->pages, &out->page);
    if (out->at < 0) {
      p->ended = 1;
      break;
    }
    out->end = p->pages.offset;
    long serial = ogg_page_serialno(&out->page);
    // A page of another serial in the current link is skipped unless it begins a stream, which
    // marks the next link of a chained file.
    if (p->link >= 0 && serial != p->serial) {
      if (!ogg_page_bos(&out->page)) continue;  // another stream of the same section
      // A new link; a plain stream of pages reads its headers anew, which is not followed.
      if (p->shape->streamed) {
        p->lost = 1;
        break;
      }
      CloseDecoder(p);
      p->link = -1;
    }
    if (p->link < 0) {
      int link = LinkOfSerial(p->shape->file, serial);
      if (link < 0) continue;
      EnterOggLink(p, link, serial);
      if (p->ended) break;
    }
    // A page the stream state refuses is skipped without ending the pass.
    if (ogg_stream_pagein(&p->stream, &out->page) != 0) continue;
    out->hole = 0;
    out->count = 0;
    // Packets past OGG_MAX_PAGE_PACKETS stay in the stream state and come out after the next page.
    for (;;) {
      ogg_packet* packet = &out->packets[out->count];
      int result = ogg_stream_packetout(&p->stream, packet);
      if (result == 0) break;
      if (result < 0) {
        // The hole is marked before the page's own packets.
        if (out->count == 0) out->hole = 1;
        continue;
      }
      if (++out->count == OGG_MAX_PAGE_PACKETS) break;
    }
    return 1;
  }
  return 0;
}

// holes counts holes since samples were last delivered. It ends the data at OGG_HOLES_IN_A_ROW and
// marks the pass lost at kHolesFollowed.
void TakeOggHole(OGG_PASS* p) {
  if (++p->holes >= OGG_HOLES_IN_A_ROW) p->ended = 1;
  if (p->holes >= kHolesFollowed) p->lost = 1;
}

OGG_PACKET_TAKEN TakeOggPacket(OGG_PASS* p, ogg_packet* packet) {
  OGG_PACKET_TAKEN t = {};
  if (p->ended || p->lost || p->decoderOpen != 2 || vorbis_synthesis_trackonly(&p->block, packet) != 0) return t;
  if (OggCountRefuses(&p->count)) {
    p->lost = 1;
    return t;
  }
  t.taken = 1;
  // Worked out before TakeOggBlock replaces sequence. The step pairs the previous block's size
  // (count.W) with this block's (block.W).
  t.gap = p->count.sequence == -1 || p->count.sequence + 1 != packet->packetno;
  t.step = p->count.blocksizes[p->count.W] / 4 + p->count.blocksizes[p->block.W] / 4;
  t.samples = TakeOggBlock(&p->count, p->block.W, packet->granulepos, packet->packetno, packet->e_o_s);
  p->steps += t.step;
  p->blocks++;
  if (t.samples > 0) {
    // Links at or past shape->links are in another format.
    if (p->link >= p->shape->links) {
      // Samples of a link in another format: the reader's data ends before them.
      p->ended = 1;
      t.samples = 0;
      return t;
    }
    p->delivered += t.samples;
    p->holes = 0;
  }
  return t;
}

int StartStreamedOggPass(OGG_PASS* p) {
  OggVorbis_File* file = p->shape->file;
  // Packets left over from the header pages would be decoded first: not followed.
  if (ogg_stream_packetpeek(&file->os, nullptr) != 0) return -1;
  p->link = 0;
  p->serial = file->current_serialno;
  ogg_stream_reset_serialno(&p->stream, (int)p->serial);
  ogg_page page;
  ogg_packet packet;
  // Header packets are drained here, so the stream state's packet numbers run on into the audio.
  // The read must stop exactly at headerEnd.
  while (p->pages.offset < p->shape->headerEnd) {
    if (NextPage(&p->pages, &page) < 0) return -1;
    if (ogg_page_serialno(&page) != p->serial || ogg_stream_pagein(&p->stream, &page) != 0) continue;
    while (ogg_stream_packetout(&p->stream, &packet) != 0) {
    }
  }
  if (p->pages.offset != p->shape->headerEnd) return -1;
  OpenDecoder(p, 0);
  return p->ended ? -1 : 0;
}

// Counts packets at the start of the data from `from` that vorbis_packet_blocksize refuses. A
// packet from a page marked end of stream also counts, unless the link's page was at or before its
// data start. The count ends at the first granule or once an audio packet's page runs out. It
// returns -1 on a failed tell, seek or header read, or on a stream's first or last page of another
// serial.
int OggRawSeekDrops(const STREAM_SOURCE* source, const OGG_PASS_SHAPE* shape, long long from) {
  int kept = source->ops.tell(source->handle);
  OGG_PAGE_READER pages;
  ogg_stream_state work;
  ogg_stream_init(&work, 0);
  vorbis_info info;
  vorbis_comment comment;
  vorbis_info_init(&info);
  vorbis_comment_init(&comment);
  int link = -1, lastflag = 0, firstflag = 0, drops = 0, result = kept >= 0 && OpenPages(&pages, source, from) == 0 ? -2 : -1;
  long block = 0, lastblock = 0, serial = 0;
  ogg_page page;
  ogg_packet packet;
  while (result == -2) {
    if (link >= 0 && ogg_stream_packetout(&work, &packet) > 0) {
      block = vorbis_packet_blocksize(&info, &packet);
      if (block < 0) {
        drops++;
        block = 0;
      } else if (lastflag && !firstflag) {
        drops++;
      }
      if (packet.granulepos != -1) result = drops;
      lastblock = block;
      continue;
    }
    // After an audio packet (lastblock nonzero), no further page is read.
    long long at = lastblock == 0 ? NextPage(&pages, &page) : -1;
    if (at < 0) {
      result = drops;
      break;
    }
    if (link >= 0 && ogg_page_serialno(&page) != serial) {
      if (ogg_page_bos(&page) || ogg_page_eos(&page)) result = -1;
      lastflag = 0;
      continue;
    }
    if (link < 0) {
      link = LinkOfSerial(shape->file, ogg_page_serialno(&page));
      if (link < 0) continue;
      serial = ogg_page_serialno(&page);
      if (ReadHeaders(source, HeadersFrom(shape, link), HeadersUntil(shape, link), serial, &info, &comment) != 0) {
        result = -1;
        break;
      }
      firstflag = at <= shape->file->dataoffsets[link];
      ogg_stream_reset_serialno(&work, (int)serial);
    }
    ogg_stream_pagein(&work, &page);
    lastflag = ogg_page_eos(&page) ? 1 : 0;
  }
  // The sync state exists only when OpenPages ran, which needs kept >= 0.
  if (kept >= 0) ogg_sync_clear(&pages.sync);
  ogg_stream_clear(&work);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  if (kept >= 0) source->ops.seek(source->handle, kept, 0);
  return result;
}

// Checks only the packets that start on this page, the last FreshOggPackets of those kept. When
// more of them start than were kept (count capped), i falls below 0 and the page is not all audio.
int OggPageAllAudio(OGG_PASS* p, const OGG_PAGE_PACKETS* page) {
  for (int i = page->count - FreshOggPackets(&page->page); i < page->count; i++)
    if (i < 0 || vorbis_packet_blocksize(&p->info, const_cast<ogg_packet*>(&page->packets[i])) <= 0) return 0;
  return 1;
}
