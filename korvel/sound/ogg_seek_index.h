// Places to start decoding an Ogg Vorbis file from, found by one pass over its pages at the
// open: for each, the file offset of a page and which sample of the decoding from the first
// sample (the pass) a fresh decoder started there gives. The pass counts what the reader's
// decoding delivers (vorbisfile's page, hole and link handling, libvorbis's block and granule
// bookkeeping) without decoding any audio, so a seek decodes only from the nearest place
// before its sample, and checks where it landed against the count.
#pragma once
#include <cstdint>

#include "sound/ogg_pass.h"

struct OGG_SEEK_ENTRY {
  long long offset;     // the page a fresh decoder starts at
  long long first;      // sample of the pass given by the page's first block
  long long base;       // sample of the pass that the fresh decoder's first sample is
  long long validFrom;  // from this sample of the pass on, the fresh decoder gives the pass's samples
  long long primerSteps;   // (while building) block steps of the pass up to the page's first block
  long long primerBlocks;  // (while building) blocks of the pass up to the page's first block
  int32_t link;
};

struct OGG_SEEK_INDEX {
  int32_t count;
  int32_t capacity;
  int32_t complete;     // 1: the pass was followed to its end, which `delivered` then is
  int32_t pending;      // (while building) entries from here on are not yet known to follow the pass
  long long delivered;  // samples of the pass followed
  OGG_SEEK_ENTRY* entries;  // in file order
};

// The index of the whole file: a tracked block (released by FreeOggSeekIndex), null when the
// pass starts in a way the count does not follow. The source's position is kept.
OGG_SEEK_INDEX* BuildOggSeekIndex(const STREAM_SOURCE* source, const OGG_PASS_SHAPE* shape);
void FreeOggSeekIndex(OGG_SEEK_INDEX* index);

// A seek's plan: start a fresh decoder at the page at `offset` (in `link`) and drop `skip`
// samples. Then either the sample sought comes next, from a packet completed by the page that
// ends at `pageEnd` (where the decoder's read position must be), or (`ends`) the decoder's data
// ends there, before the sample.
struct OGG_SEEK_PLAN {
  long long offset;
  long long skip;
  long long pageEnd;
  int32_t link;
  int32_t ends;
};
// 0 with a plan for the sample; -1 when the index cannot plan it (the caller decodes from the
// first sample instead). The source's position is kept.
int PlanOggSeek(const STREAM_SOURCE* source, const OGG_PASS_SHAPE* shape, const OGG_SEEK_INDEX* index,
                long long sample, OGG_SEEK_PLAN* plan);
