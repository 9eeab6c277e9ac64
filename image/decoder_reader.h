// Bounded reads from a DecoderStream: every read is checked against the bytes the stream holds.
#pragma once

#include <cstdint>

#include "image/image_decode.h"

struct DecoderReader {
    DecoderStream* stream;
    int64_t size; // bytes in the stream

    explicit DecoderReader(DecoderStream* s) : stream(s), size(0) {
        int32_t here = s->functions.tell(s->value);
        s->functions.seek(s->value, 0, 2);
        size = s->functions.tell(s->value);
        s->functions.seek(s->value, here, 0);
        if (size < 0) size = 0;
    }
    int64_t Position() const { return stream->functions.tell(stream->value); }
    int64_t Remaining() const {
        int64_t left = size - Position();
        return left < 0 ? 0 : left;
    }
    bool Seek(int64_t offset) {
        if (offset < 0 || offset > size) return false;
        return stream->functions.seek(stream->value, (int32_t)offset, 0) == 0;
    }
    // Reads exactly n bytes or fails without reading.
    bool Read(void* buffer, uint64_t n) {
        if (n == 0) return true;
        if ((uint64_t)Remaining() < n || n > 0xFFFFFFFFu) return false;
        return stream->functions.read(buffer, (uint32_t)n, 1, stream->value) == 1;
    }
    bool Skip(uint64_t n) { return (uint64_t)Remaining() >= n && Seek(Position() + (int64_t)n); }
};

// Where a stream stands now and how many bytes follow, leaving its position where it was.
struct StreamSpan {
    uint32_t start;
    uint32_t byteCount;
};
inline StreamSpan MeasureStreamFromHere(DecoderStream* stream) {
    const StreamFunctions& fn = stream->functions;
    int32_t start = fn.tell(stream->value);
    fn.seek(stream->value, 0, 2);
    int32_t end = fn.tell(stream->value);
    fn.seek(stream->value, start, 0);
    return {(uint32_t)(start > 0 ? start : 0), end > start ? (uint32_t)(end - start) : 0};
}

inline uint16_t ReadLe16(const uint8_t* p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}
inline uint32_t ReadLe32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
