// A-law, mu-law, IMA ADPCM and Microsoft ADPCM decoders.
#include "platform/acm_codecs.h"

namespace acmcodec {
namespace {

// Reads a little-endian signed 16-bit value byte by byte, independent of host byte order and
// alignment.
int16_t Read16(const uint8_t* p) {
    return int16_t(uint16_t(p[0] | p[1] << 8));
}

int16_t Clamp16(int32_t v) {
    return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// Step sizes indexed by a channel's index, which Next keeps within 0 to 88.
const int16_t kImaSteps[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Index change by the nibble's three magnitude bits: the four smallest magnitudes lower the index
// by one, and larger ones raise it by 2 to 8.
const int8_t kImaIndexStep[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

struct ImaChannel {
    int32_t sample;
    int32_t index;
    // Adds step/8, plus step, step/2 and step/4 for magnitude bits 4, 2 and 1; bit 8 makes the
    // difference negative. At index 0 (step 7), nibble 5 gives diff 0+7+1 = 8, so the sample rises
    // by 8 and the index moves to 4.
    int16_t Next(uint32_t nibble) {
        int32_t step = kImaSteps[index];
        int32_t diff = step >> 3;
        if (nibble & 4) diff += step;
        if (nibble & 2) diff += step >> 1;
        if (nibble & 1) diff += step >> 2;
        sample = Clamp16((nibble & 8) ? sample - diff : sample + diff);
        index += kImaIndexStep[nibble & 7];
        index = index < 0 ? 0 : index > 88 ? 88 : index;
        return int16_t(sample);
    }
};

// Step scale factors in 256ths, indexed by the whole nibble; a factor of 256 would leave delta
// unchanged.
const int32_t kMsAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};

} // namespace

// For example, code 0xD5 becomes 0x80 after the XOR: magnitude 0 in segment 0, plus 8, with the
// sign bit set, gives +8.
int16_t DecodeALaw(uint8_t code) {
    code ^= 0x55;
    int32_t magnitude = (code & 0x0F) << 4;
    int32_t segment = (code & 0x70) >> 4;
    if (segment == 0)
        magnitude += 8;
    else
        magnitude = (magnitude + 0x108) << (segment - 1);
    return int16_t((code & 0x80) ? magnitude : -magnitude);
}

// For example, code 0xFF inverts to 0: magnitude 0x84 with the sign clear, so the result is 0.
int16_t DecodeMuLaw(uint8_t code) {
    code = uint8_t(~code);
    int32_t magnitude = (((code & 0x0F) << 3) + 0x84) << ((code & 0x70) >> 4);
    return int16_t((code & 0x80) ? 0x84 - magnitude : magnitude - 0x84);
}

uint32_t ImaSamplesPerBlock(uint32_t blockAlign, uint32_t channels) {
    if (channels == 0 || channels > 2 || blockAlign <= 4 * channels) return 0;
    uint32_t body = blockAlign - 4 * channels;
    if (body % (4 * channels) != 0) return 0;
    // The header's sample is the first frame, and each further 4 bytes per channel hold 8 frames.
    // Mono at 256 bytes gives 63 groups, so 505 frames.
    return body / (4 * channels) * 8 + 1;
}

uint32_t MsAdpcmSamplesPerBlock(uint32_t blockAlign, uint32_t channels) {
    if (channels == 0 || channels > 2 || blockAlign < 7 * channels) return 0;
    // The 7-byte header per channel holds two frames, and each later byte holds two nibbles. Mono
    // at 256 bytes gives 249*2+2 = 500 frames, and stereo at 512 also gives 500.
    return (blockAlign - 7 * channels) * 2 / channels + 2;
}

bool DecodeImaBlock(const uint8_t* block, uint32_t blockAlign, uint32_t channels, int16_t* out) {
    uint32_t samples = ImaSamplesPerBlock(blockAlign, channels);
    if (samples == 0) return false;
    ImaChannel state[2];
    for (uint32_t c = 0; c < channels; ++c) {
        state[c].sample = Read16(block + 4 * c);
        // The channel header has its sample at offset 0 and its index at offset 2; byte 3 is not
        // read. An index past the table marks a damaged block.
        state[c].index = block[4 * c + 2];
        if (state[c].index > 88) return false;
        out[c] = int16_t(state[c].sample);
    }
    const uint8_t* p = block + 4 * channels;
    // Data comes in groups of 4 bytes for each channel in turn, each holding 8 nibbles, low nibble
    // first. The output is interleaved by frame.
    for (uint32_t group = 0; group < (samples - 1) / 8; ++group) {
        for (uint32_t c = 0; c < channels; ++c) {
            for (uint32_t i = 0; i < 8; ++i) {
                uint32_t nibble = (p[i / 2] >> ((i & 1) * 4)) & 0x0F;
                out[(1 + group * 8 + i) * channels + c] = state[c].Next(nibble);
            }
            p += 4;
        }
    }
    return true;
}

bool DecodeMsAdpcmBlock(const uint8_t* block, uint32_t blockAlign, uint32_t channels,
                        const int16_t* coefficients, uint32_t coefficientPairs, int16_t* out) {
    uint32_t samples = MsAdpcmSamplesPerBlock(blockAlign, channels);
    if (samples == 0) return false;
    int32_t c1[2], c2[2], delta[2], s1[2], s2[2];
    // Header fields are grouped by kind: all predictor bytes first, then delta, sample 1 and
    // sample 2, each a 16-bit value per channel.
    for (uint32_t c = 0; c < channels; ++c) {
        uint32_t predictor = block[c];
        if (predictor >= coefficientPairs) return false;
        c1[c] = coefficients[2 * predictor];
        c2[c] = coefficients[2 * predictor + 1];
        delta[c] = Read16(block + channels + 2 * c);
        s1[c] = Read16(block + 3 * channels + 2 * c);
        s2[c] = Read16(block + 5 * channels + 2 * c);
        // The older sample s2 is output first, then s1.
        out[c] = int16_t(s2[c]);
        out[channels + c] = int16_t(s1[c]);
    }
    const uint8_t* p = block + 7 * channels;
    uint32_t nibbles = (samples - 2) * channels;
    for (uint32_t k = 0; k < nibbles; ++k) {
        uint32_t c = k % channels;
        // High nibble first. With two channels the nibbles alternate between channels, starting
        // with channel 0.
        uint32_t nibble = (k & 1) ? (p[k / 2] & 0x0F) : (p[k / 2] >> 4);
        int32_t signedNibble = nibble >= 8 ? int32_t(nibble) - 16 : int32_t(nibble);
        // Predicts from the last two samples, using the chosen pair's weights in 256ths.
        int64_t predicted = (int64_t(s1[c]) * c1[c] + int64_t(s2[c]) * c2[c]) >> 8;
        int64_t wide = predicted + int64_t(signedNibble) * delta[c];
        int32_t sample = Clamp16(int32_t(wide < -65536 ? -65536 : wide > 65535 ? 65535 : wide));
        // A damaged block can make the step grow without end; it stays within 16 bits of range.
        int64_t next = (int64_t(kMsAdapt[nibble]) * delta[c]) >> 8;
        delta[c] = int32_t(next < 16 ? 16 : next > 0x7FFFFF ? 0x7FFFFF : next);
        s2[c] = s1[c];
        s1[c] = sample;
        out[2 * channels + k] = int16_t(sample);
    }
    return true;
}

} // namespace acmcodec
