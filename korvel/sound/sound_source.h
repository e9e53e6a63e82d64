// Reading a sound file through the converter's stream source: byte counts really read, the
// file's size, and the RIFF/WAVE chunk walk shared by the WAVE readers.
#pragma once
#include <cstdint>

#include "sound/sound_convert.h"

// Reads up to n bytes; the count really read (0 at the end or on a failed read).
int ReadSourceBytes(SOUND_CONVERT_STATE* state, void* buffer, int n);
int SeekSource(SOUND_CONVERT_STATE* state, int offset, int origin);
int TellSource(SOUND_CONVERT_STATE* state);
// The stream's size; the stream is left at position 0.
int SourceFileSize(SOUND_CONVERT_STATE* state);

// Reads "RIFF", "WAVE" and the format chunk (after any chunks before it, passed over by their
// size and pad byte) into a tracked block of at least minSize bytes (zero past the chunk),
// checked and put in the readers' form by CheckWaveFormat; the stream is left after the
// chunk and its pad byte. Refuses (-1) a chunk before the format that reaches past the file, a
// format chunk under 16 bytes or past the file, a format block that check refuses and an
// RF64 file, each after noting the cause.
int ReadWaveFormatChunk(SOUND_CONVERT_STATE* state, uint32_t minSize, uint8_t** chunk, uint32_t* chunkSize);
// Walks on to the "data" chunk: sets dataStart and dataSize (cut to the bytes the file holds)
// and leaves the stream at dataStart; -1 (the cause noted) when the file ends first or a chunk
// before the data reaches past it.
int FindWaveData(SOUND_CONVERT_STATE* state, int fileSize);
