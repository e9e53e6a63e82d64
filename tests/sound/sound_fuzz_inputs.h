// The seeds and mutations of the sound fuzz tests for WAVE and MP3 files, shared by the fuzz
// test under Wine (tests/sound/test_sound_fuzz.cpp) and the sanitized host program
// (tests/sound/sanitized). The mutations know the formats: WAVE chunk sizes and format
// fields, MPEG frame-header fields, ID3 tags and the info frame's record, besides bytes changed
// anywhere, files cut short and junk added. Plain code without the platform's headers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "seeded_random.h"

// Little-endian fields of a file, read and written as far as the file goes.
uint32_t GetLe(const std::string& s, size_t at, int bytes);
void PutLe(std::string& s, size_t at, int bytes, uint32_t v);
// A value a reader has to survive in a field of `bytes` bytes that now holds v.
uint32_t Interesting(Random& rnd, uint32_t v, int bytes);
// Mutations every format shares: bytes changed (mostly near the start); the file cut short or
// junk added.
void MutateBytes(std::string& s, Random& rnd);
void CutOrExtend(std::string& s, Random& rnd);

// The seeds read their fixtures from the folder `fixtures` (ending in a separator), as the
// build's tools/wavemake writes them.
void MutateWave(std::string& s, Random& rnd);
std::vector<std::string> WaveSeeds(const std::string& fixtures);
void MutateMp3(std::string& s, Random& rnd);
std::vector<std::string> Mp3Seeds(const std::string& fixtures);
// Free-format MP3 pieces, which only the DirectShow road decodes.
std::vector<std::string> FreeFormatMp3Seeds(const std::string& fixtures);
// The MP3 seed that holds, inside a programme, two frames of the format whose stream key is 0
// (MPEG 2.5 Layer I, 11025 Hz, two channels): the view leaves them out as one part.
std::string Mp3SeedWithKeyZeroFrames(const std::string& fixtures);
