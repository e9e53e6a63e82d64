// The info frame an encoder writes in front of an MPEG audio stream (a Layer III frame of no
// sound whose data starts with "Xing" or "Info"), and which of the decoded samples are the
// file's sound by what it records.
#pragma once
#include <cstdint>

#include "sound/mp3_view.h"

// What an info frame records: the count of the stream's frames and, in the LAME record after
// it, the samples of silence the encoder put before the sound (delay) and after it (padding).
struct INFO_FRAME {
  int64_t frames;  // -1 when not recorded
  int64_t delay;   // 0 unless the record's check holds
  int64_t padding;
};

// 1 when the frame at b (`length` bytes) is an info frame (Layer III only); what it records
// goes to *info.
int ReadInfoFrame(const uint8_t* b, uint32_t length, INFO_FRAME* info);

// Sets the view's span and sound from the info frame in front (`recorded` 0: none) and the
// frame of sound another info frame starts (`joinedAt`, -1: none).
void SpanByInfoFrame(const INFO_FRAME& info, int recorded, int64_t joinedAt, MPEG_AUDIO_VIEW* view);
