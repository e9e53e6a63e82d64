// One decoding of an Ogg Vorbis file followed page by page without decoding: the pages as
// vorbisfile's page reader finds them, its handling of links and holes, libvorbis's bookkeeping
// of blocks and granule positions, and where the reader's data ends. It counts the samples the
// reader's decoding delivers, for the seek index (ogg_seek_index.h).
#pragma once
#include <cstdint>

// vorbisfile.h defines callback sets of its own that the library does not use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-variable"
#include <vorbis/vorbisfile.h>
#pragma GCC diagnostic pop

#include "file/file_access.h"

// Holes in the data the reader reads past in a row before its data ends.
const int OGG_HOLES_IN_A_ROW = 64;

// How the reader opened the file: the handle, seekable (its decoding starts at the first link's
// data) or a plain stream of pages whose headers it has just read (`headerEnd` is where the
// pages after them start), and the leading links of one format.
struct OGG_PASS_SHAPE {
  OggVorbis_File* file;
  int streamed;
  int links;
  long long headerEnd;
};

// The pages of the file in order from an offset, as vorbisfile's page reader finds them
// (bytes that are no page, and pages failing their checksum, passed over).
struct OGG_PAGE_READER {
  const STREAM_SOURCE* source;
  ogg_sync_state sync;
  long long offset;  // where the search for the next page starts
};

// libvorbis's bookkeeping of one decoder (vorbis_synthesis_restart, vorbis_synthesis_blockin)
// in its own types, so that its clamps and overflows come out the same.
struct OGG_BLOCK_COUNT {
  long blocksizes[2];
  int centerW, pcmCurrent, pcmReturned;
  long lW, W;
  ogg_int64_t granulepos, sequence, sampleCount;
};

struct OGG_PASS {
  const OGG_PASS_SHAPE* shape;
  OGG_PAGE_READER pages;
  ogg_stream_state stream;
  // The link's headers read again into a record of the pass's own: a decoder started on
  // vorbisfile's record would change it (and a failed start leaves it broken for vorbisfile).
  vorbis_info info;
  vorbis_comment comment;
  vorbis_dsp_state dsp;
  vorbis_block block;
  int decoderOpen;  // 1 the record, 2 the decoder too
  OGG_BLOCK_COUNT count;
  int link;  // -1 between links
  long serial;
  long long delivered;  // samples read
  long long steps;      // block steps of the blocks taken
  long long blocks;     // blocks taken
  int holes;            // holes since samples were last read
  int ended;            // the data ends: nothing more is read
  int lost;             // something the count does not follow: the pass stops here
};

// A page completes at most 255 packets.
const int OGG_MAX_PAGE_PACKETS = 255;

// What one page brought: a hole before its packets, and the packets it completed.
struct OGG_PAGE_PACKETS {
  ogg_page page;
  long long at, end;
  int hole;
  int count;
  ogg_packet packets[OGG_MAX_PAGE_PACKETS];
};

// What one packet did: taken by the decoder (its block step, a gap before it), the samples read.
struct OGG_PACKET_TAKEN {
  int taken;
  int samples;
  int gap;  // the block follows no block of the packet before it: libvorbis lost its count
  long step;
};

// The samples a block makes ready, all of which the reader then reads (as ov_read does before
// it takes another block); the count's packet number, granule position and end flag.
int TakeOggBlock(OGG_BLOCK_COUNT* c, long W, ogg_int64_t granule, ogg_int64_t packetno, int eos);
// 1 while libvorbis refuses every block: samples it made ready were never read.
int OggCountRefuses(const OGG_BLOCK_COUNT* c);
// The packets a page starts and completes, as a stream state that has just been reset gives
// them: a packet continued from the page before is passed over.
int FreshOggPackets(const ogg_page* page);

// A pass from the page at `from` (the caller sets its link, or it looks each page's stream up
// among the file's links); EndOggPass releases it. The source's position moves.
int StartOggPass(OGG_PASS* p, const STREAM_SOURCE* source, const OGG_PASS_SHAPE* shape, long long from);
void EndOggPass(OGG_PASS* p);
// Decoding goes on in `link` with a fresh stream state and decoder.
void EnterOggLink(OGG_PASS* p, int link, long serial);
// A plain stream of pages from its first byte: the stream state as vorbisfile's open left it
// after the header packets, and the decoder of its only link; -1 when not followed.
int StartStreamedOggPass(OGG_PASS* p);
// The next page that goes into the stream, and the packets it completes; 0 at the end of the
// file or of the pass.
int NextOggPassPage(OGG_PASS* p, OGG_PAGE_PACKETS* out);
void TakeOggHole(OGG_PASS* p);
OGG_PACKET_TAKEN TakeOggPacket(OGG_PASS* p, ogg_packet* packet);
// vorbisfile's raw seek to `from`, with which its open also starts decoding, takes this many
// items (packets or holes) off the front of what its decoder reads next; -1 when not followed.
int OggRawSeekDrops(const STREAM_SOURCE* source, const OGG_PASS_SHAPE* shape, long long from);
// 1 when every packet the page starts and completes holds audio: a raw seek to it takes nothing
// off (and stops scanning within it).
int OggPageAllAudio(OGG_PASS* p, const OGG_PAGE_PACKETS* page);
