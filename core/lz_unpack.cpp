// LZ block unpacker: one pass over the tokens, matches copied from the output already written.
#include "core/lz_unpack.h"

#include <cstring>

namespace {

// Assembles a little-endian 32-bit value: bytes 01 02 00 00 give 0x0201, which is 513.
uint32_t ReadU32(const uint8_t* p) {
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Decodes `tokens` into dest; -1 on a truncated token, a bad distance or an overrun of dest.
int32_t DecodeTokens(const uint8_t* tokens, uint32_t tokenCount, uint8_t escape, uint8_t* dest,
                     uint32_t destSize) {
    const uint8_t* in = tokens;
    const uint8_t* end = tokens + tokenCount;
    uint32_t out = 0;
    uint32_t previousDistance = 0; // 0: no match yet
    // Each pass takes one token: a plain literal byte, an escaped literal, or a match. `out` never
    // passes destSize, so the `destSize - out` below cannot wrap.
    while (in < end) {
        uint8_t b = *in++;
        if (b != escape) {
            if (out >= destSize) return -1;
            dest[out++] = b;
            continue;
        }
        // An escape byte must be followed by a control byte, so an escape as the last token byte
        // is a truncated token.
        if (in >= end) return -1;
        uint32_t c = *in++;
        // Two escape bytes in a row encode the escape value itself as a literal.
        if (c == escape) {
            if (out >= destSize) return -1;
            dest[out++] = escape;
            continue;
        }
        // The control value equal to escape means "literal", so the values above it move down by
        // one to close the gap. With escape 0x10, control 0x11 becomes 0x10.
        if (c > escape) c -= 1;
        // Bits 0-1 of the control value choose the distance form, and bit 2 adds an extension byte
        // above the 5 low length bits. With the extension 255 and the repeat form, 3 token bytes
        // give 31 | 255<<5 = 8191, plus 4, which is 8195 bytes.
        uint32_t lengthField = c >> 3;
        if (c & 4) {
            if (in >= end) return -1;
            lengthField |= (uint32_t)*in++ << 5;
        }
        uint32_t length = lengthField + 4;
        uint32_t distance;
        // Forms 0-2 read 1, 2 or 3 little-endian distance bytes plus one, so no match has distance
        // 0. Form 3 reads none and takes the previous match's distance plus one, so a previous 5
        // gives 6.
        switch (c & 3) {
        case 0:
            if (end - in < 1) return -1;
            distance = (uint32_t)in[0] + 1;
            in += 1;
            break;
        case 1:
            if (end - in < 2) return -1;
            distance = ((uint32_t)in[0] | (uint32_t)in[1] << 8) + 1;
            in += 2;
            break;
        case 2:
            if (end - in < 3) return -1;
            distance = ((uint32_t)in[0] | (uint32_t)in[1] << 8 | (uint32_t)in[2] << 16) + 1;
            in += 3;
            break;
        default:
            if (previousDistance == 0) return -1;
            distance = previousDistance + 1;
            break;
        }
        previousDistance = distance;
        // Every match must start inside the output already written and fit in what is left of
        // dest.
        if (distance > out || length > destSize - out) return -1;
        uint8_t* dst = dest + out;
        const uint8_t* src = dst - distance;
        if (length <= distance) {
            memcpy(dst, src, length);
        } else {
            // The pattern repeats with period `distance`: copy in doubling runs.
            uint32_t remaining = length;
            // Inside this loop `run` always equals dst - src, so no memcpy overlaps itself. With
            // distance 2 and length 7, it copies 2, then 4, then the last 1.
            uint32_t run = distance;
            while (remaining > run) {
                memcpy(dst, src, run);
                dst += run;
                remaining -= run;
                run *= 2;
            }
            memcpy(dst, src, remaining);
        }
        out += length;
    }
    // Output that stops short of destSize counts as malformed.
    return out == destSize ? 0 : -1;
}

} // namespace

int32_t ReadLzBlockHeader(const void* block, uint32_t blockSize, LzBlockHeader* out) {
    if (!block || blockSize < kLzBlockHeaderSize) return -1;
    const uint8_t* p = static_cast<const uint8_t*>(block);
    out->unpackedSize = ReadU32(p);
    out->packedSize = ReadU32(p + 4);
    out->escape = p[8];
    // The packed size counts the 9 header bytes. The ratio test after it is done in 64 bits: with
    // packed 12 (3 token bytes), unpacked may be at most 8195.
    if (out->packedSize < kLzBlockHeaderSize || out->packedSize > blockSize) return -1;
    // No token sequence expands more than 8195 bytes per 3 token bytes.
    if ((uint64_t)out->unpackedSize * 3 > (uint64_t)(out->packedSize - kLzBlockHeaderSize) * 8195) return -1;
    return 0;
}

int32_t DecodeLzBlock(const void* block, uint32_t blockSize, void* dest, uint32_t destSize) {
    LzBlockHeader header;
    // The caller's destSize must equal the header's unpacked size exactly. A null dest is accepted
    // only when that size is 0.
    if (ReadLzBlockHeader(block, blockSize, &header) != 0 || header.unpackedSize != destSize) return -1;
    if (destSize > 0 && !dest) return -1;
    const uint8_t* tokens = static_cast<const uint8_t*>(block) + kLzBlockHeaderSize;
    return DecodeTokens(tokens, header.packedSize - kLzBlockHeaderSize, header.escape,
                        static_cast<uint8_t*>(dest), destSize);
}

// Reads the header without any length check. A packed size equal to the header size returns the
// unpacked size without decoding, whatever that size is.
uint32_t UnpackLzBlock(const void* block, void* dest) {
    const uint8_t* p = static_cast<const uint8_t*>(block);
    uint32_t unpacked = ReadU32(p);
    uint32_t packed = ReadU32(p + 4);
    if (!dest || packed == kLzBlockHeaderSize) return unpacked;
    // Here a packed size below 9 would make the token count wrap, so it gives 0.
    if (packed < kLzBlockHeaderSize) return 0;
    if (DecodeTokens(p + kLzBlockHeaderSize, packed - kLzBlockHeaderSize, p[8], static_cast<uint8_t*>(dest),
                     unpacked) != 0)
        return 0;
    return unpacked;
}
