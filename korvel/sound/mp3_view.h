// MPEG audio in a file's bytes, as both MP3 readers take it: the frame header, the frames of
// the file's stream one after another, and which samples they decode to are its sound. Plain
// code over bytes, without the platform's headers.
#pragma once
#include <cstdint>

// Which samples of a decoder's output (per channel, counted from its first) are the sound:
// from skip to cutFrom and from cutTo to end (0: to the end of the output).
struct SOUND_SPAN {
  int64_t skip;
  int64_t cutFrom;
  int64_t cutTo;
  int64_t end;
};
// Moves the sound among `made` output bytes, given out after `raw` earlier ones, to their
// front; returns its bytes. `align` is the bytes of one sample of every channel.
int KeepSoundOfSpan(const SOUND_SPAN& span, int align, int64_t raw, uint8_t* bytes, int made);

// One MPEG audio frame header.
struct MP3_FRAME_INFO {
  uint8_t layer;                 // 0 Layer I, 1 Layer II, 2 Layer III
  uint8_t lowSamplingFrequency;  // 1 for MPEG-2
  uint8_t bitRateIndex;
  uint8_t sampleRateIndex;
  uint8_t padding;
  uint8_t channels;
  uint32_t sampleRate;  // Hz
  uint32_t bitRate;     // kbit/s
  uint32_t frameLength;  // bytes, header included
  uint32_t samplesPerFrame;
};
// 0 for a valid header; -2 without frame sync; -1 for a reserved layer, sample rate or a bit
// rate of no table entry (free format or the forbidden index).
int ParseMp3FrameHeader(const uint8_t* header, MP3_FRAME_INFO* info);
// 1 when the file holds MPEG audio (MPEG 2.5 included): somewhere after an ID3v2 tag and
// before an ID3v1 tag, a frame directly followed by another of the same version, layer and
// sample rate. A free-format frame's length is the distance to the next header of its stream.
int HoldsMpegAudioFrames(const uint8_t* bytes, int size);
// The MPEG audio of a file as both MP3 readers decode it: the frames of the stream that holds
// the most sound (by time, counted for every stream the file holds; the encoder's delay and
// padding that an info frame names are not sound; of equals the first) one after another,
// with ID3 tags, whatever lies between the frames and info frames (which hold no sound) left
// out, and the frames of other streams (another version, layer, rate or channel count, or
// free format: a short part of another format joined before or after the sound) passed over;
// and which of the samples they decode to are the file's sound. A stream's frames are found
// two in a row, or one of a known length right after another; no frame of another stream is
// passed over where two of the stream's start in a row within it. Decoded gaplessly, as the
// reference decoder does: with an info frame in front, the decoder's delay (529 samples) and
// the encoder's delay are dropped at the start and the encoder's padding at the end of the
// frames it counts; files joined after those frames (another info frame follows them) go on
// from there whole. The encoder's delay and padding count only when the LAME record's CRC
// holds. An info frame that counts frames there are not, or a delay and padding the frames
// cannot hold, drops nothing but the delays.
const int MPEG_AUDIO_PARTS_NAMED = 4;
struct MPEG_AUDIO_PART {
  int32_t at;  // where its first frame is in the file
  uint32_t key;  // its stream
  int32_t bytes;
  int64_t frames;
};
struct MPEG_AUDIO_VIEW {
  uint8_t* frames;  // a tracked block holding the frames
  int32_t size;     // bytes of the frames
  int32_t firstFrame;  // where the first frame of sound is in the file
  int32_t end;         // where the last one ends
  int64_t frameCount;
  int64_t frameSamples;  // samples per channel of one frame
  int64_t rawSamples;    // samples per channel the frames decode to
  SOUND_SPAN span;       // of these, the sound
  int64_t soundSamples;  // the sound the file holds
  uint32_t rate;
  int32_t channels;
  uint32_t stream;  // the key of the stream of its frames
  // The parts of other streams passed over (frames of one stream in a row), the first ones
  // named, the rest only counted.
  MPEG_AUDIO_PART leftOut[MPEG_AUDIO_PARTS_NAMED];
  int32_t leftOutParts;
};
// 0 with the view made; -1 when no frames are found or the file is too tangled to go through
// in linear time.
int MakeMpegAudioView(const uint8_t* bytes, int size, MPEG_AUDIO_VIEW* view);
// A line in the log for each part of another format the view left out (the first few named).
void LogMpegAudioLeftOut(const MPEG_AUDIO_VIEW& view);
// Whether a decode of MPEG audio that gave `decoded` of the `expected` samples per channel
// holds the sound: it is no more than two frames short. Otherwise a line in the log names both
// lengths and whether the file is decoded again (`again` 1) or refused.
int Mp3DecodeIsWhole(int64_t decoded, int64_t expected, int64_t frameSamples, uint32_t rate, int again);
void FreeMpegAudioView(MPEG_AUDIO_VIEW* view);
