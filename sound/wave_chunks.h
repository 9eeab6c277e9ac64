// Reading a WAVE file's chunks from a converter's source, for the PCM and the compressed sources.
#pragma once

#include <cstdint>

#include "sound/sound_converter.h"

bool ReadSourceExact(SoundConverter* converter, void* buffer, uint32_t bytes);
uint32_t WaveLe32(const uint8_t* p);
// Size of the source in bytes; the position is kept. -1 when the source cannot tell.
int64_t ConverterSourceSize(SoundConverter* converter);
// Moves past `bytes` from the current position; false when that lies beyond the source.
bool SkipSourceForward(SoundConverter* converter, uint64_t bytes, int64_t sourceSize);
// Reads the RIFF/WAVE header and the chunk header of "fmt " (after an optional "bext" chunk): its
// body size and offset, the source standing at the body. -1 when the file is no such WAVE.
int FindWaveFormatChunk(SoundConverter* converter, int64_t sourceSize, uint32_t* fmtSize, int32_t* fmtOffset);
// From after the format chunk, finds "data": its offset and its size, cut to what the source holds.
int FindWaveDataChunk(SoundConverter* converter, int64_t sourceSize, int32_t* dataOffset, uint32_t* dataSize);
