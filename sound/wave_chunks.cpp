/*
 * Locates the format and data chunks of a RIFF/WAVE stream through the converter's source
 * callbacks. ConverterSourceSize measures the source once, and that size bounds every later skip.
 * FindWaveFormatChunk leaves the position at the format body. After the caller has consumed that
 * body, FindWaveDataChunk walks chunk headers from wherever the source stands. Both functions
 * share the source position, so they must run in that order.
 */
#include "sound/wave_chunks.h"

#include <cstring>

bool ReadSourceExact(SoundConverter* c, void* buffer, uint32_t bytes) {
    // Only a full read counts; a short read at the end of the source is a failure, so callers
    // never parse a partly filled buffer.
    return c->source.read(buffer, 1, bytes, c->stream) == bytes;
}

uint32_t WaveLe32(const uint8_t* p) {
    // Little-endian, so bytes 01 00 00 00 give 1 and bytes 00 01 00 00 give 256.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int64_t ConverterSourceSize(SoundConverter* c) {
    int32_t here = c->source.tell(c->stream);
    // Seeking to origin 2 (the end) and then telling gives the size. The saved position is
    // restored afterwards, so callers can measure in the middle of parsing.
    if (here < 0 || c->source.seek(c->stream, 0, 2) != 0) return -1;
    int32_t end = c->source.tell(c->stream);
    c->source.seek(c->stream, here, 0);
    return end < 0 ? -1 : end;
}

bool SkipSourceForward(SoundConverter* c, uint64_t bytes, int64_t sourceSize) {
    int32_t here = c->source.tell(c->stream);
    if (here < 0) return false;
    uint64_t target = uint64_t(here) + bytes;
    // A skip may land exactly on the end but not past it. For example, at position 100 of a
    // 120-byte source, a skip of 20 succeeds and a skip of 21 fails.
    if (target > uint64_t(sourceSize)) return false;
    return c->source.seek(c->stream, int32_t(target), 0) == 0;
}

int FindWaveFormatChunk(SoundConverter* c, int64_t sourceSize, uint32_t* fmtSize, int32_t* fmtOffset) {
    uint8_t head[12], chunk[8];
    if (sourceSize < 12 || !ReadSourceExact(c, head, 12) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0 || !ReadSourceExact(c, chunk, 8))
        return -1;
    if (std::memcmp(chunk, "bext", 4) == 0) {
        if (!SkipSourceForward(c, WaveLe32(chunk + 4), sourceSize) || !ReadSourceExact(c, chunk, 8))
            return -1;
    }
    if (std::memcmp(chunk, "fmt ", 4) != 0) return -1;
    *fmtSize = WaveLe32(chunk + 4);
    *fmtOffset = c->source.tell(c->stream);
    return *fmtOffset < 0 || *fmtSize < 16 ? -1 : 0;
}

int FindWaveDataChunk(SoundConverter* c, int64_t sourceSize, int32_t* dataOffset, uint32_t* dataSize) {
    uint8_t chunk[8];
    bool found = false;
    *dataSize = 0;
    while (c->source.read(chunk, 1, 8, c->stream) == 8) {
        if (std::memcmp(chunk, "data", 4) == 0) {
            found = true;
            *dataSize = WaveLe32(chunk + 4);
            break;
        }
        uint32_t size = WaveLe32(chunk + 4);
        // Chunk bodies are padded to an even length, so a 7-byte chunk is skipped as 8. A skip
        // that would leave the source ends the search without a data chunk.
        if (!SkipSourceForward(c, uint64_t(size) + (size & 1), sourceSize)) break;
    }
    // A data header sitting exactly at the end of the source has no body to read, so it is refused
    // too.
    if (!found || c->source.endTest(c->stream)) return -1;
    *dataOffset = c->source.tell(c->stream);
    if (*dataOffset < 0) return -1;
    // A data size past the end of the source (as in streamed writes) covers only what is there.
    uint64_t present = uint64_t(sourceSize) - uint64_t(*dataOffset);
    // Example: data at offset 44 in a 1044-byte source, with a declared size of 0xFFFFFFFF, is cut
    // to 1000.
    if (*dataSize > present) *dataSize = uint32_t(present);
    return 0;
}
