// Test-only LZ packer: writes blocks in exactly the format the engine's unpacker reads.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace testlz {

struct PackOptions {
    bool useRepeatCode = true; // code 3 when a distance is the previous one + 1
    // How many earlier positions sharing the hash are compared at each position, newest first;
    // more can find longer or nearer matches at more cost.
    int chainDepth = 64;
};

// Little-endian, into four bytes that must already exist from `at` on.
inline void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = (uint8_t)(v >> (8 * i));
}

// Appends one match token; returns the distance the decoder will see.
inline void EmitMatch(std::vector<uint8_t>& out, uint8_t escape, uint32_t length, uint32_t distance,
                      uint32_t& previousDistance, const PackOptions& opt) {
    // Matches shorter than 4 are never emitted, so 4 maps to 0; the low 5 bits go in the token
    // byte and the rest in one extra byte.
    uint32_t lengthField = length - 4; // 0..8191
    bool ext = lengthField >= 32;
    uint32_t code;
    uint32_t d = distance - 1;
    // Example: length 40, distance 300 gives field 36, extended, v0 = 4<<3|4 = 36; d = 299 takes
    // code 1, so v = 37, written 38 when the escape is 20, then 1, 0x2B, 0x01.
    uint32_t v0 = (lengthField & 31) << 3 | (ext ? 4 : 0);
    // With all five low length bits set and the extension flag, code 3 would make 255, which
    // shifted past the escape no longer fits a byte, so such a match writes its distance instead.
    if (opt.useRepeatCode && previousDistance != 0 && distance == previousDistance + 1 && (v0 | 3) != 255)
        code = 3;
    else if (d < 0x100)
        code = 0;
    else if (d < 0x10000)
        code = 1;
    else
        code = 2;
    uint32_t v = v0 | code;
    out.push_back(escape);
    // Values at or above the escape are stored one higher, so the byte after an escape never
    // equals it; that is what lets a doubled escape mean a literal.
    out.push_back((uint8_t)(v >= escape ? v + 1 : v));
    if (ext) out.push_back((uint8_t)(lengthField >> 5));
    if (code == 0) out.push_back((uint8_t)d);
    if (code == 1) {
        out.push_back((uint8_t)d);
        out.push_back((uint8_t)(d >> 8));
    }
    if (code == 2) {
        out.push_back((uint8_t)d);
        out.push_back((uint8_t)(d >> 8));
        out.push_back((uint8_t)(d >> 16));
    }
    previousDistance = distance;
}

// Packs `data` into one block: greedy matches over a hash chain, the least used byte as escape.
inline std::vector<uint8_t> Pack(const uint8_t* data, size_t size, const PackOptions& opt = {}) {
    uint32_t counts[256] = {};
    for (size_t i = 0; i < size; ++i)
        counts[data[i]]++;
    // Least used byte, ties going to the lowest value, so escaped literals cost the fewest extra
    // bytes.
    uint8_t escape = 0;
    for (int b = 1; b < 256; ++b)
        if (counts[b] < counts[escape]) escape = (uint8_t)b;

    // Header: unpacked size, packed size including these nine bytes, escape; both sizes are
    // written once packing ends.
    std::vector<uint8_t> out(9, 0);
    out[8] = escape;
    const size_t kHashSize = 1 << 16;
    std::vector<int64_t> head(kHashSize, -1), prev(size, -1);
    auto hashAt = [&](size_t i) {
        uint32_t v;
        memcpy(&v, data + i, 4);
        // Multiplicative hash of the next four bytes; dropping 16 bits leaves an index below
        // kHashSize.
        return (v * 2654435761u) >> 16;
    };
    auto insert = [&](size_t i) {
        // Positions with fewer than four bytes left are never hashed, since hashAt reads four.
        if (i + 4 > size) return;
        uint32_t h = hashAt(i);
        prev[i] = head[h];
        head[h] = (int64_t)i;
    };
    uint32_t previousDistance = 0;
    size_t i = 0;
    while (i < size) {
        size_t bestLen = 0, bestDist = 0;
        if (i + 4 <= size) {
            int64_t cand = head[hashAt(i)];
            for (int depth = 0; cand >= 0 && depth < opt.chainDepth; ++depth, cand = prev[cand]) {
                size_t dist = i - (size_t)cand;
                // Chains run newest first, so once a candidate lies beyond the three-byte field's
                // reach all older ones do too.
                if (dist > (1u << 24)) break;
                size_t len = 0;
                size_t maxLen = size - i < 8195 ? size - i : 8195;
                while (len < maxLen && data[cand + len] == data[i + len])
                    ++len;
                // Strict comparison keeps the nearest of equally long matches.
                if (len > bestLen) {
                    bestLen = len;
                    bestDist = dist;
                }
            }
        }
        if (bestLen >= 4) {
            EmitMatch(out, escape, (uint32_t)bestLen, (uint32_t)bestDist, previousDistance, opt);
            // Every covered position joins its chain so later matches can start inside this one.
            for (size_t k = 0; k < bestLen; ++k)
                insert(i + k);
            i += bestLen;
        } else {
            out.push_back(data[i]);
            if (data[i] == escape) out.push_back(escape);
            insert(i);
            ++i;
        }
    }
    PutU32(out, 0, (uint32_t)size);
    PutU32(out, 4, (uint32_t)out.size());
    return out;
}

inline std::vector<uint8_t> Pack(const std::vector<uint8_t>& data, const PackOptions& opt = {}) {
    return Pack(data.data(), data.size(), opt);
}

// A block from a hand-written token stream.
inline std::vector<uint8_t> Block(uint32_t unpackedSize, uint8_t escape, std::vector<uint8_t> tokens) {
    std::vector<uint8_t> out(9, 0);
    PutU32(out, 0, unpackedSize);
    PutU32(out, 4, (uint32_t)(9 + tokens.size()));
    out[8] = escape;
    out.insert(out.end(), tokens.begin(), tokens.end());
    return out;
}

} // namespace testlz
