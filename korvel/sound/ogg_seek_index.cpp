// The seek index of the Ogg Vorbis reader: entries from one counted pass over the pages
// (see ogg_seek_index.h), and seek plans from them.
#include "sound/ogg_seek_index.h"

#include <cstring>

#include "core/memory.h"

namespace {
// Entries are this far apart at most, in file bytes or in samples of the pass; and never
// closer than this many bytes (which bounds the index by the file's size).
const long long kEntryBytes = 4096;
const long long kEntrySamples = 32768;
const long long kEntryBytesAtLeast = 512;
// How far a seek looks back for an entry whose decoder already follows the pass.
const int kEntriesLookedBack = 16;

int AddEntry(OGG_SEEK_INDEX* index, const OGG_SEEK_ENTRY& entry) {
  if (index->count == index->capacity) {
    int capacity = index->capacity > 0 ? index->capacity * 2 : 64;
    void* grown = ReallocTracked(index->entries, sizeof(OGG_SEEK_ENTRY) * (size_t)capacity, "", 0);
    if (grown == nullptr) return -1;
    index->entries = static_cast<OGG_SEEK_ENTRY*>(grown);
    index->capacity = capacity;
  }
  index->entries[index->count++] = entry;
  return 0;
}

// The open entries follow the pass from the first sample they give on.
void CloseEntries(OGG_SEEK_INDEX* index) { index->pending = index->count; }

// A block with a granule position, taken by the pass with no gap since the open entries'
// first blocks: the first such block is the last one an entry's fresh decoder may count
// otherwise (it has no granule position yet, and trims by its samples since its start). Its
// count is set up as it stands before that block: after its first block (which gave nothing)
// and the blocks since, each of which it read out whole. After this block the two agree.
void SettleEntries(OGG_SEEK_INDEX* index, const OGG_PASS* p, const ogg_packet* packet, const OGG_PACKET_TAKEN& taken) {
  int n1 = (int)(p->count.blocksizes[1] >> 1);
  for (int i = index->pending; i < index->count; i++) {
    OGG_SEEK_ENTRY& e = index->entries[i];
    long long since = p->blocks - 1 - e.primerBlocks;  // blocks after its first, before this one
    OGG_BLOCK_COUNT fresh = p->count;
    fresh.W = p->count.lW;
    fresh.centerW = (1 + since) % 2 == 1 ? 0 : n1;  // a restart sets it, each block flips it
    fresh.pcmReturned = fresh.pcmCurrent = 0;
    fresh.sequence = packet->packetno - 1;
    fresh.granulepos = -1;
    fresh.sampleCount = p->steps - taken.step - e.primerSteps;
    int samples = TakeOggBlock(&fresh, p->count.W, packet->granulepos, packet->packetno, packet->e_o_s);
    if (fresh.pcmReturned < -1) {
      e.validFrom = -1;  // that decoder would refuse every later block
    } else if (samples != taken.samples) {
      e.base = e.first + taken.samples - samples;
      e.validFrom = p->delivered;
    }
  }
  index->pending = index->count;
}

// A page where a fresh decoder may start: in a link of the pass, neither a first nor a last
// page, starting a packet it completes, far enough from the entry before.
int MayStartAt(const OGG_SEEK_INDEX* index, const OGG_PASS* p, const OGG_PAGE_PACKETS* page) {
  if (p->link < 0 || p->link >= p->shape->links || p->holes != 0 || OggCountRefuses(&p->count)) return 0;
  if (ogg_page_bos(&page->page) || ogg_page_eos(&page->page) || FreshOggPackets(&page->page) < 1) return 0;
  if (index->count == 0) return 1;
  const OGG_SEEK_ENTRY& last = index->entries[index->count - 1];
  long long bytes = page->at - last.offset;
  return bytes >= kEntryBytes || (bytes >= kEntryBytesAtLeast && p->delivered - last.first >= kEntrySamples);
}

// The pass from its start, `drops` items taken off the front, adding an entry at each page
// where a fresh decoder may start.
void FollowPass(OGG_SEEK_INDEX* index, OGG_PASS* p, OGG_PAGE_PACKETS* page, int drops) {
  while (NextOggPassPage(p, page)) {
    int start = MayStartAt(index, p, page) && OggPageAllAudio(p, page) ? page->count - FreshOggPackets(&page->page) : -1;
    if (page->hole) {
      if (drops > 0) {
        drops--;
      } else {
        TakeOggHole(p);
      }
    }
    for (int i = 0; i < page->count; i++) {
      if (drops > 0) {
        drops--;
        continue;
      }
      long long before = p->delivered;
      OGG_PACKET_TAKEN taken = TakeOggPacket(p, &page->packets[i]);
      if (!taken.taken) continue;
      if (taken.gap) CloseEntries(index);
      if (taken.gap == 0 && page->packets[i].granulepos != -1) SettleEntries(index, p, &page->packets[i], taken);
      if (i != start || p->ended || p->lost) continue;
      OGG_SEEK_ENTRY e = {};
      e.offset = page->at;
      e.first = e.base = e.validFrom = before + taken.samples;
      e.primerSteps = p->steps;
      e.primerBlocks = p->blocks;
      e.link = p->link;
      if (AddEntry(index, e) != 0) {
        p->lost = 1;
        break;
      }
      // After a gap, or with a granule position of its own, its decoder agrees at once.
      if (taken.gap || page->packets[i].granulepos != -1) CloseEntries(index);
    }
  }
  CloseEntries(index);
}
}  // namespace

OGG_SEEK_INDEX* BuildOggSeekIndex(const STREAM_SOURCE* source, const OGG_PASS_SHAPE* shape) {
  OggVorbis_File* file = shape->file;
  if (file == nullptr || source->ops.tell == nullptr || source->ops.seek == nullptr) return nullptr;
  int kept = source->ops.tell(source->handle);
  if (kept < 0) return nullptr;
  auto* index = static_cast<OGG_SEEK_INDEX*>(AllocTrackedZeroed(sizeof(OGG_SEEK_INDEX), "", 0));
  auto* p = static_cast<OGG_PASS*>(AllocTrackedZeroed(sizeof(OGG_PASS), "", 0));
  auto* page = static_cast<OGG_PAGE_PACKETS*>(AllocTracked(sizeof(OGG_PAGE_PACKETS), "", 0));
  int followed = -1;
  if (index != nullptr && p != nullptr && page != nullptr) {
    long long from = shape->streamed ? 0 : (file->dataoffsets != nullptr ? file->dataoffsets[0] : -1);
    int drops = shape->streamed ? 0 : OggRawSeekDrops(source, shape, from);
    followed = drops >= 0 ? StartOggPass(p, source, shape, from) : -1;
    if (followed == 0 && shape->streamed) followed = StartStreamedOggPass(p);
    if (followed == 0) {
      FollowPass(index, p, page, drops);
      index->delivered = p->delivered;
      index->complete = p->ended && !p->lost;
    }
    EndOggPass(p);
  }
  FreeTracked(page);
  FreeTracked(p);
  source->ops.seek(source->handle, kept, 0);
  if (followed != 0) {
    FreeOggSeekIndex(index);
    return nullptr;
  }
  return index;
}

void FreeOggSeekIndex(OGG_SEEK_INDEX* index) {
  if (index == nullptr) return;
  FreeTracked(index->entries);
  FreeTracked(index);
}

namespace {
// The entry to start from for a sample: the last whose decoder gives the pass's samples there.
const OGG_SEEK_ENTRY* EntryFor(const OGG_SEEK_INDEX* index, long long sample) {
  int low = 0, high = index->count;  // entries before `low` start at or before the sample
  while (low < high) {
    int middle = low + (high - low) / 2;
    if (index->entries[middle].first <= sample) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  for (int i = low - 1; i >= 0 && i >= low - kEntriesLookedBack; i--) {
    const OGG_SEEK_ENTRY& e = index->entries[i];
    if (e.validFrom >= 0 && e.validFrom <= sample) return &e;
  }
  return nullptr;
}

// Follows a fresh decoder from the entry until it has given `skip` samples and the next, or
// (`ends`) until its data ends; 0 when it does exactly that.
int FollowFresh(OGG_PASS* p, OGG_PAGE_PACKETS* page, const OGG_SEEK_ENTRY& e, OGG_SEEK_PLAN* plan) {
  const OggVorbis_File* file = p->shape->file;
  EnterOggLink(p, e.link, p->shape->streamed ? file->current_serialno : file->serialnos[e.link]);
  while (NextOggPassPage(p, page)) {
    if (page->hole) TakeOggHole(p);
    for (int i = 0; i < page->count; i++) {
      TakeOggPacket(p, &page->packets[i]);
      if (!plan->ends && p->delivered > plan->skip) {
        plan->pageEnd = page->end;
        return 0;
      }
      if (p->ended || p->lost) break;
    }
  }
  return plan->ends && p->ended && !p->lost && p->delivered == plan->skip ? 0 : -1;
}
}  // namespace

int PlanOggSeek(const STREAM_SOURCE* source, const OGG_PASS_SHAPE* shape, const OGG_SEEK_INDEX* index,
                long long sample, OGG_SEEK_PLAN* plan) {
  if (index == nullptr || sample < 0 || (sample >= index->delivered && !index->complete)) return -1;
  memset(plan, 0, sizeof(*plan));
  plan->ends = sample >= index->delivered;
  const OGG_SEEK_ENTRY* e = EntryFor(index, plan->ends ? index->delivered - 1 : sample);
  if (e == nullptr) return -1;
  plan->offset = e->offset;
  plan->link = e->link;
  plan->skip = (plan->ends ? index->delivered : sample) - e->base;
  int kept = source->ops.tell(source->handle);
  auto* p = static_cast<OGG_PASS*>(AllocTrackedZeroed(sizeof(OGG_PASS), "", 0));
  auto* page = static_cast<OGG_PAGE_PACKETS*>(AllocTracked(sizeof(OGG_PAGE_PACKETS), "", 0));
  int result = -1;
  if (kept >= 0 && p != nullptr && page != nullptr) {
    if (StartOggPass(p, source, shape, e->offset) == 0) result = FollowFresh(p, page, *e, plan);
    EndOggPass(p);
  }
  FreeTracked(page);
  FreeTracked(p);
  if (kept >= 0) source->ops.seek(source->handle, kept, 0);
  return result;
}
