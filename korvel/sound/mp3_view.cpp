// The MPEG audio of a file as both MP3 readers decode it: the stream that holds the most sound,
// its frames one after another with everything else left out, and which of the samples they
// decode to are the file's sound.
#include "sound/mp3_view.h"

#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "core/memory.h"
#include "sound/mp3_frame_scan.h"
#include "sound/mp3_info_frame.h"

namespace {
// A frame the walk meets: taken as one of the stream's, or one of another stream passed over
// whole.
struct FRAME_MET {
  int at;
  uint32_t length;
  uint32_t key;
  bool other;
};

// What the walk knows of where the frames of one stream start two in a row: no such pair starts
// before clearTo (from the first position asked about), and one starts at pairAt (-1: none
// known). The walk asks about later positions only, so each byte is looked at once for a
// stream.
struct PAIR_WATCH {
  uint32_t stream;
  int clearTo;
  int pairAt;
};

// Whether a frame of `stream` followed by another of it (or by the end) starts in [from, to).
// Each byte looked at costs one of *budget.
bool SpanHoldsStreamPair(PAIR_WATCH* watch, const uint8_t* bytes, int from, int to, int end, uint32_t stream,
                         int64_t* budget) {
  if (watch->stream != stream) *watch = {stream, 0, -1};
  if (watch->pairAt >= from && watch->pairAt < to) return true;
  for (int p = from > watch->clearTo ? from : watch->clearTo; p < to && p + 4 <= end; p++) {
    if (--*budget < 0) return false;
    uint32_t key = 0, length = 0;
    if (StreamKeyAt(bytes + p, end - p) != stream || !StreamFrameAt(bytes, p, end, stream, &key, &length, budget))
      continue;
    watch->clearTo = watch->pairAt = p;
    return true;
  }
  if (to > watch->clearTo) watch->clearTo = to;
  return false;
}

// Walks the frames of the file, ID3v2 tags and whatever lies between frames skipped. A stream's
// frames are found two in a row, or one right after a frame of its stream taken (the last
// before a tag, junk or another format); of a stream passed over, only frames of a known length
// go on so. With `stream` 0 the walk follows each stream as it comes, taking the frames of
// every one; otherwise it takes that stream's frames alone and passes over whole the frames of
// others. Neither walk takes or passes over a free-format frame of another stream that holds two
// frames of the stream followed or wanted in a row: its length is only the distance to the next
// header like its own, and a header that a changed bit made free format finds one in the next
// such damage, over the stream's frames. meet(frame) is called for each. -1 when the budget
// (linear in the file) runs out.
template <class MEET>
int WalkMpegFrames(const uint8_t* bytes, int end, uint32_t stream, MEET meet) {
  int64_t budget = 8 * (int64_t)end + 65536;
  bool follow = stream == 0;
  uint32_t current = 0, otherKey = 0, key = 0, length = 0;  // the streams of the last frames met
  int taken = -1, otherEnd = -1;  // where the last frame taken, and the last passed over, end
  PAIR_WATCH watch = {0, 0, -1};
  for (int at = 0; at + 4 <= end && budget >= 0;) {
    int tag = Id3v2TagAt(bytes + at, end - at);
    if (tag > 0) {
      at += tag;
      continue;
    }
    bool next = (at == taken || at == otherEnd) && (length = FrameAt(bytes, at, end, &key, &budget)) != 0 &&
                key == (at == taken ? current : otherKey) && (at == taken || !IsFreeFormatKey(key));
    bool agree = true;
    bool found = next || StreamFrameAt(bytes, at, end, 0, &key, &length, &budget, &agree);
    // A free-format frame of a stream other than the one followed or wanted starts a stream
    // only with a header of its stream after it (not running to the end for want of one) whose
    // frame is as long as its own, and where it holds no two frames of that one in a row.
    uint32_t mine = follow ? current : stream;
    bool stranger = !next && found && IsFreeFormatKey(key) && key != mine;
    if (!found || (stranger && (!agree || at + (int)length == end)) ||
        (stranger && mine != 0 && SpanHoldsStreamPair(&watch, bytes, at + 1, at + (int)length, end, mine, &budget))) {
      at++;
      continue;
    }
    bool other = !follow && key != stream;
    meet(FRAME_MET{at, length, key, other});
    if (other) {
      otherKey = key;
      otherEnd = at + (int)length;
    } else {
      current = key;
      taken = at + (int)length;
    }
    at += (int)length;
  }
  return budget < 0 ? -1 : 0;
}

// The sound of one stream, in samples per channel at its rate: its frames' and, where its info
// frames name them, the encoder's delay and padding among them.
struct STREAM_SOUND {
  int64_t samples;
  int64_t trimmed;
  int32_t firstAt;  // where its first frame is
  uint32_t rate;
  uint32_t key;
};

// The sound of a stream without what its encoder added, where the frames hold that much.
int64_t SoundOf(const STREAM_SOUND& s) { return s.trimmed < s.samples ? s.samples - s.trimmed : s.samples; }

// Whether a holds more sound than b (by time: their rates differ); of equals, the first found.
bool MoreSound(const STREAM_SOUND& a, const STREAM_SOUND& b) {
  int64_t x = SoundOf(a) * (int64_t)b.rate, y = SoundOf(b) * (int64_t)a.rate;
  return x > y || (x == y && a.firstAt < b.firstAt);
}

// The streams a file holds: every stream has a slot of its own in `place` (its entry among
// `streams`, -1 before its first frame), so no file makes the count of one start again.
struct STREAM_SURVEY {
  int16_t* place;  // kStreamSlots
  STREAM_SOUND* streams;
  int count;
};

// The stream whose frames hold the most sound; 0 when no frame holds any or the file is too
// tangled to go through in linear time.
uint32_t StreamOfMostSound(const uint8_t* bytes, int end) {
  // Each frame is four bytes at least, so a file holds no more streams than that allows.
  int room = end / 4 + 1 < kStreamSlots ? end / 4 + 1 : kStreamSlots;
  size_t placeBytes = sizeof(int16_t) * kStreamSlots, streamBytes = sizeof(STREAM_SOUND) * room;
  auto* block = static_cast<uint8_t*>(AllocTracked(streamBytes + placeBytes, "", 0));
  if (block == nullptr) return 0;
  STREAM_SURVEY survey = {reinterpret_cast<int16_t*>(block + streamBytes), reinterpret_cast<STREAM_SOUND*>(block), 0};
  memset(survey.place, 0xFF, placeBytes);
  int walked = WalkMpegFrames(bytes, end, 0, [&](const FRAME_MET& f) {
    const uint8_t* b = bytes + f.at;
    int16_t& place = survey.place[StreamSlot(f.key)];
    if (place < 0 && survey.count == room) return;
    if (place < 0) {
      place = (int16_t)survey.count++;
      survey.streams[place] = {0, 0, f.at, FrameRate(b), f.key};
    }
    STREAM_SOUND& s = survey.streams[place];
    INFO_FRAME info;
    if (ReadInfoFrame(b, f.length, &info)) {
      // Two parts of equal sound are equals also where one encoder added more around it.
      s.trimmed += info.delay + info.padding;
    } else {
      s.samples += FrameSamples(b);
    }
  });
  const STREAM_SOUND* most = nullptr;
  for (int i = 0; i < survey.count && walked == 0; i++) {
    const STREAM_SOUND& s = survey.streams[i];
    if (s.samples > 0 && s.rate != 0 && (most == nullptr || MoreSound(s, *most))) most = &s;
  }
  uint32_t key = most != nullptr ? most->key : 0;
  FreeTracked(block);
  return key;
}

// Counts the frame met among the parts of other streams left out: it goes on the part before
// it when that is of its stream and nothing was taken between them.
void LeaveOut(MPEG_AUDIO_VIEW* view, const FRAME_MET& f, bool goesOn) {
  if (!goesOn || view->leftOutParts == 0) {
    view->leftOutParts++;
    goesOn = false;
  }
  if (view->leftOutParts > MPEG_AUDIO_PARTS_NAMED) return;
  MPEG_AUDIO_PART& part = view->leftOut[view->leftOutParts - 1];
  if (!goesOn) {
    part.at = f.at;
    part.key = f.key;
  }
  part.frames++;
  part.bytes += (int)f.length;
}

// "MPEG-2 Layer III、22050 Hz、1 チャンネル" and "、フリーフォーマット" for free-format frames.
void DescribeStream(uint32_t key, char* text, size_t size) {
  STREAM_FORMAT f = StreamFormatOf(key);
  const char* version = f.version == 25 ? "2.5" : f.version == 2 ? "2" : "1";
  const char* layer = f.layer == 1 ? "I" : f.layer == 2 ? "II" : "III";
  snprintf(text, size, "MPEG-%s Layer %s、%u Hz、%d チャンネル%s", version, layer, f.rate, f.channels,
           f.freeFormat ? "、フリーフォーマット" : "");
}
}  // namespace

int MakeMpegAudioView(const uint8_t* bytes, int size, MPEG_AUDIO_VIEW* view) {
  memset(view, 0, sizeof(*view));
  view->firstFrame = -1;
  if (bytes == nullptr || size < 8) return -1;
  int end = size > 128 && memcmp(bytes + size - 128, "TAG", 3) == 0 ? size - 128 : size;
  // The stream of the most sound is the file's: a short part of another format before or
  // after it (a jingle, a damaged tag's leftovers) is what gets left out.
  uint32_t stream = StreamOfMostSound(bytes, end);
  if (stream == 0) return -1;
  view->stream = stream;
  view->frames = static_cast<uint8_t*>(AllocTracked((size_t)size, "", 0));
  if (view->frames == nullptr) return -1;
  INFO_FRAME info = {-1, 0, 0};
  int infoFirst = 0;
  int64_t joinedAt = -1;
  uint32_t lastOther = 0;  // the stream of the part left out just before, 0 after a frame taken
  int walked = WalkMpegFrames(bytes, end, stream, [&](const FRAME_MET& f) {
    const uint8_t* b = bytes + f.at;
    if (f.other) {
      LeaveOut(view, f, lastOther == f.key);
      lastOther = f.key;
      return;
    }
    lastOther = 0;
    INFO_FRAME found;
    if (ReadInfoFrame(b, f.length, &found)) {
      // Info frames hold no sound and are left out: the one in front of the stream describes
      // it, a later one starts files joined after the first.
      if (view->frameCount == 0 && !infoFirst) {
        info = found;
        infoFirst = 1;
      } else if (joinedAt < 0) {
        joinedAt = view->frameCount;
      }
      return;
    }
    if (view->firstFrame < 0) view->firstFrame = f.at;
    memcpy(view->frames + view->size, b, f.length);
    view->size += (int)f.length;
    view->frameCount++;
    view->frameSamples = FrameSamples(b);
    view->rawSamples += view->frameSamples;
    view->rate = FrameRate(b);
    view->channels = FrameChannels(b);
    view->end = f.at + (int)f.length;
  });
  if (walked < 0 || view->frameCount == 0 || view->rate == 0) {
    FreeMpegAudioView(view);
    return -1;
  }
  SpanByInfoFrame(info, infoFirst, joinedAt, view);
  return 0;
}

void LogMpegAudioLeftOut(const MPEG_AUDIO_VIEW& view) {
  int named = view.leftOutParts < MPEG_AUDIO_PARTS_NAMED ? view.leftOutParts : MPEG_AUDIO_PARTS_NAMED;
  char kept[96], part[96];
  DescribeStream(view.stream, kept, sizeof(kept));
  for (int i = 0; i < named; i++) {
    const MPEG_AUDIO_PART& p = view.leftOut[i];
    DescribeStream(p.key, part, sizeof(part));
    AddLogLineFormat("MP3 のバイト %d からの %lld フレーム (%d バイト、%s) は音声の最も長い部分 (%s) と形式が違うため、"
                     "読み込みません",
                     p.at, (long long)p.frames, p.bytes, part, kept);
  }
  if (view.leftOutParts > named)
    AddLogLineFormat("MP3 のほかの %d か所のフレームも音声の最も長い部分と形式が違うため、読み込みません",
                     view.leftOutParts - named);
}

int Mp3DecodeIsWhole(int64_t decoded, int64_t expected, int64_t frameSamples, uint32_t rate, int again) {
  if (decoded >= expected - 2 * frameSamples) return 1;
  int64_t perMs = rate / 1000 > 0 ? rate / 1000 : 1;
  AddLogLineFormat("MP3 の変換で得られた音声 (%lld サンプル、%lld ms) がファイルのフレームの音声 (%lld サンプル、%lld "
                   "ms) より 2 フレームを越えて短いため、%s",
                   (long long)decoded, (long long)(decoded / perMs), (long long)expected, (long long)(expected / perMs),
                   again ? "変換し直します" : "読み込みません");
  return 0;
}

void FreeMpegAudioView(MPEG_AUDIO_VIEW* view) {
  FreeTracked(view->frames);
  view->frames = nullptr;
  view->size = 0;
}

int KeepSoundOfSpan(const SOUND_SPAN& span, int align, int64_t raw, uint8_t* bytes, int made) {
  int64_t last = raw + made;
  const int64_t ranges[2][2] = {{span.skip * align, span.cutFrom * align},
                                {span.cutTo * align, span.end > 0 ? span.end * align : last}};
  int kept = 0;
  for (const auto& range : ranges) {
    int64_t from = range[0] > raw ? range[0] : raw, to = range[1] < last ? range[1] : last;
    if (to <= from) continue;
    memmove(bytes + kept, bytes + (from - raw), (size_t)(to - from));
    kept += (int)(to - from);
  }
  return kept;
}
