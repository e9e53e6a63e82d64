// Stand-in on the Linux host: the wave format block, packed as the platform packs it (18
// bytes), and its PCM tag.
#pragma once
#include "windows.h"

#pragma pack(push, 1)
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "the format block's size on the platform");

enum { WAVE_FORMAT_PCM = 1 };
