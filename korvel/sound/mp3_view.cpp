// The MPEG audio of a file as both MP3 readers decode it: the stream that holds the most sound,
// its frames one after another with everything else left out, and which of the samples they
// decode to are the file's sound.
#include "sound/mp3_view.h"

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

// Walks the frames of the file, ID3v2 tags and whatever lies between frames skipped. A stream's
// frames are found two in a row, or one right after a frame of its stream (the last before a
// tag, junk or another format). With `stream` 0 the walk follows each stream as it comes,
// taking the frames of every one; otherwise it takes that stream's frames alone and passes over
// whole the frames of others. meet(frame) is called for each. -1 when the budget (linear in
// the file) runs out.
template <class MEET>
int WalkMpegFrames(const uint8_t* bytes, int end, uint32_t stream, MEET meet) {
  int64_t budget = 8 * (int64_t)end + 65536;
  bool follow = stream == 0;
  uint32_t current = 0, otherKey = 0, key = 0, length = 0;  // the streams of the last frames met
  int taken = -1, otherEnd = -1;  // where the last frame taken, and the last passed over, end
  for (int at = 0; at + 4 <= end && budget >= 0;) {
    int tag = Id3v2TagAt(bytes + at, end - at);
    if (tag > 0) {
      at += tag;
      continue;
    }
    bool next = (at == taken || at == otherEnd) && (length = FrameAt(bytes, at, end, &key, &budget)) != 0 &&
                key == (at == taken ? current : otherKey);
    // A free-format frame that starts a stream has a header of its stream after it: one
    // running to the end for want of one is no stream.
    if (!next && (!StreamFrameAt(bytes, at, end, 0, &key, &length, &budget) ||
                  (key != current && IsFreeFormatKey(key) && at + (int)length == end))) {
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

// The sound of each stream a file holds, in samples per channel at its rate. A file holds a
// few; past the table's room the stream of the least sound gives its place up, so the one of
// the most is always there.
const int kStreamsCounted = 16;
struct STREAM_SOUND {
  uint32_t key;
  uint32_t rate;
  int64_t samples;
};
struct STREAM_SURVEY {
  STREAM_SOUND streams[kStreamsCounted];
  int count;
};

// Whether a holds more sound than b (by time: their rates differ).
bool MoreSound(const STREAM_SOUND& a, const STREAM_SOUND& b) {
  return a.samples * (int64_t)b.rate > b.samples * (int64_t)a.rate;
}

void CountSound(STREAM_SURVEY* survey, uint32_t key, const uint8_t* b) {
  uint32_t rate = FrameRate(b);
  if (rate == 0) return;
  STREAM_SOUND* entry = nullptr;
  for (int i = 0; i < survey->count && entry == nullptr; i++)
    if (survey->streams[i].key == key) entry = &survey->streams[i];
  if (entry == nullptr && survey->count < kStreamsCounted) {
    entry = &survey->streams[survey->count++];
    *entry = {key, rate, 0};
  }
  if (entry == nullptr) {
    entry = &survey->streams[0];
    for (STREAM_SOUND& s : survey->streams)
      if (MoreSound(*entry, s)) entry = &s;
    *entry = {key, rate, 0};
  }
  entry->samples += FrameSamples(b);
}

// The stream whose frames hold the most sound (the first found of equals); 0 when no frame
// holds any or the file is too tangled to go through in linear time.
uint32_t StreamOfMostSound(const uint8_t* bytes, int end) {
  STREAM_SURVEY survey = {};
  int walked = WalkMpegFrames(bytes, end, 0, [&](const FRAME_MET& f) {
    INFO_FRAME info;
    if (!ReadInfoFrame(bytes + f.at, f.length, &info)) CountSound(&survey, f.key, bytes + f.at);
  });
  if (walked < 0) return 0;
  const STREAM_SOUND* most = nullptr;
  for (int i = 0; i < survey.count; i++)
    if (most == nullptr || MoreSound(survey.streams[i], *most)) most = &survey.streams[i];
  return most != nullptr ? most->key : 0;
}

// Counts the frame at b (file position `at`) among the parts of other streams left out: it
// goes on the part before it when that is of its stream and nothing was taken between them.
void LeaveOut(MPEG_AUDIO_VIEW* view, const uint8_t* b, int at, int length, bool goesOn) {
  if (!goesOn) view->leftOutParts++;
  if (view->leftOutParts > MPEG_AUDIO_PARTS_NAMED) return;
  MPEG_AUDIO_PART& part = view->leftOut[view->leftOutParts - 1];
  if (!goesOn) {
    part.at = at;
    part.rate = FrameRate(b);
    part.channels = FrameChannels(b);
  }
  part.frames++;
  part.bytes += length;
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
  view->frames = static_cast<uint8_t*>(AllocTracked((size_t)size, "", 0));
  if (view->frames == nullptr) return -1;
  INFO_FRAME info = {-1, 0, 0};
  int infoFirst = 0;
  int64_t joinedAt = -1;
  uint32_t lastOther = 0;  // the stream of the part left out just before, 0 after a frame taken
  int walked = WalkMpegFrames(bytes, end, stream, [&](const FRAME_MET& f) {
    const uint8_t* b = bytes + f.at;
    if (f.other) {
      LeaveOut(view, b, f.at, (int)f.length, lastOther == f.key);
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
  for (int i = 0; i < named; i++) {
    const MPEG_AUDIO_PART& part = view.leftOut[i];
    AddLogLineFormat("MP3 のバイト %d からの %lld フレーム (%d バイト、%u Hz、%d チャンネル) は音声の最も長い部分 (%u "
                     "Hz、%d チャンネル) と形式が違うため、読み込みません",
                     part.at, (long long)part.frames, part.bytes, part.rate, part.channels, view.rate, view.channels);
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
