// Blitter kernels: per-pixel arithmetic of every blend mode and the loops that walk the pixels.
// Internal to softrender/.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "image/blend_tables.h"
#include "image/memimg.h"

#if defined(__SSE2__)
#define BLIT_VECTOR 1
#include <immintrin.h>
#endif

// The kernels are compiled once per instruction set; each build lives in its own namespace so that
// the copies never stand in for one another at link time.
#if defined(__AVX512BW__)
#define BLIT_ISA isa_avx512
#elif defined(__AVX2__)
#define BLIT_ISA isa_avx2
#elif defined(BLIT_VECTOR)
#define BLIT_ISA isa_sse2
#else
#define BLIT_ISA isa_plain
#endif

namespace blit {

#define BLIT_INLINE inline __attribute__((always_inline))
#define BLIT_INLINE_LAMBDA __attribute__((always_inline))

// Values computed once per call and read by every kernel.
struct BlitSetup {
    const uint8_t* src;
    int32_t srcSkip;
    uint8_t* dst;
    int32_t dstSkip;
    const uint8_t* blend;
    int32_t blendSkip;
    int32_t width;
    int32_t height;
    const uint8_t* palette;
    uint32_t key;
    uint32_t keyRep;
    const uint32_t* tintRow[3]; // blue, green, red
    const uint32_t* paramRow;
    const int32_t* signedRow; // at its zero entry
    const uint8_t (*cubePage)[64];
    uint32_t param;
    const uint8_t* runMap;
    const uint8_t* runMapEnd;
};

// Stepping state of the scaled blit (16.16 fixed point).
struct ScaleWalk {
    uint32_t stepX;
    uint32_t stepY;
    int64_t phaseX;
    int64_t lineCounter;
    intptr_t srcColStride;
    intptr_t srcLineStride;
    intptr_t blendColStride;
    intptr_t blendLineStride;
    const uint8_t* srcLine;
    const uint8_t* blendLine;
    uint8_t* dstLine;
    intptr_t dstPitch;
    int32_t width;
    int32_t height;
    bool gather; // the source and blend image do not share memory with the destination
};

enum class KSet { Plain, RunMap, Scaled };
enum class Src { Pal, Direct, Alpha };
// HalfToDest: the blend at one half under the signed product rule (each field moves half way to the
// source, rounded toward the destination); the triangle rasteriser's 16-bit lines use it, the blitter
// has its own rule at one half (Half). Mean: the blend at one half on 32-bit targets under the
// rasteriser's rule (each channel the floor of the two channels' mean, the fourth byte kept).
enum class Op {
    Copy,
    Blend,
    Cube,
    Half,
    HalfToDest,
    Mean,
    Invert,
    Add,
    AddFast,
    Sub,
    SubFast,
    Mul,
    MulBlend
};
// The operation a blend mode draws with before any shortcut; false for modes without a kernel.
inline bool BaseOpForMode(int32_t mode, Op* op) {
    switch (mode) {
    case 0:
        *op = Op::Copy;
        return true;
    case 1:
        *op = Op::Blend;
        return true;
    case 2:
        *op = Op::Add;
        return true;
    case 3:
        *op = Op::Sub;
        return true;
    case 4:
        *op = Op::Mul;
        return true;
    case 10:
        *op = Op::Invert;
        return true;
    case 11:
        *op = Op::MulBlend;
        return true;
    default:
        return false;
    }
}
// How a pixel may be skipped: key tests for sources without alpha, alpha rules for sources with alpha.
enum class Skip { KeyNone, KeyWhole, KeyShort, AlphaIgnore, AlphaTested, AlphaAlways };

using PlainKernel = void (*)(const BlitSetup& c);

struct KernelChoice {
    KSet set;
    Src src;
    Op op;
    bool weighted;
    bool tinted;
    Skip skip;
};

inline namespace BLIT_ISA {

BLIT_INLINE uint32_t Load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
BLIT_INLINE uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
BLIT_INLINE void Store16(uint8_t* p, uint32_t v) {
    uint16_t w = (uint16_t)v;
    std::memcpy(p, &w, 2);
}
BLIT_INLINE void Store32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

// floor((d * 2^n + (s - d) * k) / 2^n), k below 2^n.
template <int N> BLIT_INLINE uint32_t ShiftBlend(uint32_t d, uint32_t s, uint32_t k) {
    return (d * ((1u << N) - k) + s * k) >> N;
}

template <class U> BLIT_INLINE U MaskedAdd32(U d, U e) {
    U s = (d & 0x00FEFEFFu) + (e & 0x00FEFEFFu);
    U k = s & 0x01010100u;
    U m = k - (k >> 8);
    return m | s | ((d | e) & 0x00010100u);
}
template <class U> BLIT_INLINE U MaskedAddFast32(U d, U e) {
    U s = (d & 0x00FEFEFFu) + (e & 0x00FEFEFFu);
    U k = s & 0x01010100u;
    return (k - (k >> 8)) | s;
}
template <class U> BLIT_INLINE U MaskedSub32(U d, U e) {
    U x = (d | 0x01010100u) - (e & 0xFEFEFEFFu);
    U u = x & 0x01010100u;
    return (u - (u >> 8)) & x;
}
BLIT_INLINE uint32_t MaskedAdd16(uint32_t d, uint32_t e) {
    uint32_t s = (d & 0xF7DFu) + (e & 0xF7DFu);
    uint32_t k = s & 0x10820u;
    return (k - (k >> 5)) | s | ((d | e) & 0x0820u);
}
BLIT_INLINE uint32_t MaskedAddFast16(uint32_t d, uint32_t e) {
    uint32_t s = (d & 0xF7DFu) + (e & 0xF7DFu);
    uint32_t k = s & 0x10820u;
    return (k - (k >> 5)) | s;
}
BLIT_INLINE uint32_t MaskedSub16(uint32_t d, uint32_t e) {
    uint32_t x = (d | 0x10820u) - (e & 0xF7DFu);
    uint32_t u = x & 0x10820u;
    return (u - (u >> 5)) & x;
}
// Two 16-bit pixels at once, first pixel in the low half.
BLIT_INLINE uint32_t MaskedAddPair16(uint32_t d, uint32_t e) {
    uint64_t wide = (uint64_t)(d & 0xF7DEF7DFu) + (e & 0xF7DEF7DFu);
    uint32_t s = (uint32_t)wide;
    uint32_t c = (uint32_t)(wide >> 32);
    uint32_t k = s & 0x08210820u;
    uint32_t m = k - ((k >> 5) | (c << 27));
    return m | s;
}
BLIT_INLINE uint32_t MaskedSubPair16(uint32_t d, uint32_t e) {
    uint32_t a = d | 0x08210820u;
    uint32_t b = e & 0xF7DEF7DFu;
    uint32_t x = a - b;
    uint32_t borrow = a < b ? 1u : 0u;
    uint32_t u = x & 0x08210820u;
    uint32_t m = (u - (u >> 5)) | (borrow == 0 ? 0xF8000000u : 0u);
    return m & x;
}

// d + (s - d) / 2 in every R5G6B5 field, rounded toward d: the floor of the fields' mean, one more
// where the sum is odd and s < d. The top bit of each field of floor((~s + d) / 2), which is
// d + 0x7BEF - mean, is s < d; one high product moves those bits down by four and by five, which
// lands blue's and red's on their lowest bits and green's on its own.
BLIT_INLINE uint32_t HalfToDest16(uint32_t s, uint32_t d) {
    const uint32_t x = s ^ d;
    const uint32_t mean = (s & d) + ((x & 0xF7DEu) >> 1);
    const uint32_t h = d + 0x7BEFu - mean;
    return mean + ((((h & 0x8410u) * 0x1800u) >> 16) & x & 0x0821u);
}

// floor((s + d) / 2) in bytes 0-2, byte 3 of d: with byte 3 of s all ones, byte 3 of s & d is d's
// and nothing of byte 3 of s ^ d is added.
template <class U> BLIT_INLINE U MeanFloor32(U s, U d) {
    const U t = s | 0xFF000000u;
    return (t & d) + (((t ^ d) >> 1) & 0x7F7F7Fu);
}

template <Op OP> constexpr bool IsFast() {
    return OP == Op::Half || OP == Op::HalfToDest || OP == Op::Mean || OP == Op::AddFast || OP == Op::SubFast;
}

// Combination of one destination pixel with one source pixel (32-bit destination).
// col: source colour (palette entry or source pixel); a: alpha; useA: apply the alpha factor; w: weight.
template <Op OP, bool W, bool T, Src SK>
BLIT_INLINE void Combine32(const BlitSetup& c, uint32_t col, uint32_t a, bool useA, uint32_t w, uint8_t* dp) {
    const uint32_t d = Load32(dp);
    if constexpr (OP == Op::Half) {
        Store32(dp, ((col >> 1) & 0x7F7F7Fu) + ((d >> 1) & 0x7F7F7Fu));
        return;
    } else if constexpr (OP == Op::Mean) {
        Store32(dp, MeanFloor32(col, d));
        return;
    } else if constexpr (OP == Op::AddFast) {
        Store32(dp, MaskedAddFast32(d, col));
        return;
    } else if constexpr (OP == Op::SubFast) {
        Store32(dp, MaskedSub32(d, col));
        return;
    } else {
        if constexpr (OP == Op::Copy && !W && !T) {
            if (!useA) {
                Store32(dp, col);
                return;
            }
        }
        uint32_t s[3] = {col & 255u, (col >> 8) & 255u, (col >> 16) & 255u};
        if constexpr (OP == Op::Invert) {
            for (int i = 0; i < 3; ++i)
                s[i] = 255u - s[i];
        }
        if constexpr (T) {
            for (int i = 0; i < 3; ++i)
                s[i] = c.tintRow[i][s[i]];
        }
        const uint32_t dc[3] = {d & 255u, (d >> 8) & 255u, (d >> 16) & 255u};
        const uint32_t p = c.param;
        if constexpr (OP == Op::Add || OP == Op::Sub) {
            uint32_t e[3];
            for (int i = 0; i < 3; ++i) {
                if (!useA) {
                    if constexpr (W)
                        e[i] = (s[i] * w * p) >> 16;
                    else
                        e[i] = c.paramRow[s[i]];
                } else {
                    if constexpr (W)
                        e[i] = (s[i] * w * a * p) >> 24;
                    else
                        e[i] = (s[i] * a * p) >> 16;
                }
            }
            const uint32_t ep = e[0] | e[1] << 8 | e[2] << 16;
            Store32(dp, OP == Op::Add ? MaskedAdd32(d, ep) : MaskedSub32(d, ep));
            return;
        } else {
            uint32_t out[3];
            for (int i = 0; i < 3; ++i) {
                const uint32_t si = s[i], di = dc[i];
                if constexpr (OP == Op::Copy) {
                    if (!useA) {
                        if constexpr (W)
                            out[i] = ShiftBlend<8>(di, si, w);
                        else
                            out[i] = si; // tinted: channel set
                    } else {
                        if constexpr (W)
                            out[i] = ShiftBlend<16>(di, si, w * a);
                        else
                            out[i] = ShiftBlend<8>(di, si, a);
                    }
                } else if constexpr (OP == Op::Blend || OP == Op::Invert) {
                    if (!useA) {
                        if constexpr (W)
                            out[i] = ShiftBlend<16>(di, si, w * p);
                        else
                            out[i] = ShiftBlend<8>(di, si, p);
                    } else {
                        if constexpr (W)
                            out[i] = ShiftBlend<24>(di, si, w * a * p);
                        else
                            out[i] = ShiftBlend<16>(di, si, a * p);
                    }
                } else if constexpr (OP == Op::Mul) {
                    uint64_t prod = (uint64_t)si * di;
                    int shift = 8;
                    if constexpr (W) prod *= w, shift += 8;
                    if (useA) prod *= a, shift += 8;
                    out[i] = (uint32_t)(prod >> shift);
                } else if constexpr (OP == Op::MulBlend) {
                    const uint32_t m = (si * di) >> 8;
                    uint64_t dec = (uint64_t)(di - m) * p;
                    int shift = 8;
                    if constexpr (W) dec *= w, shift += 8;
                    if (useA) dec *= a, shift += 8;
                    out[i] = di - (uint32_t)((dec + ((1ull << shift) - 1)) >> shift);
                }
            }
            Store32(dp, (d & 0xFF000000u) | out[0] | out[1] << 8 | out[2] << 16);
        }
    }
}

// Combination for a 16-bit (R5G6B5) destination; fields are computed at their own widths.
template <Op OP, bool W, bool T, Src SK>
BLIT_INLINE void Combine16(const BlitSetup& c, uint32_t col, uint32_t a, bool useA, uint32_t w, uint8_t* dp) {
    const uint32_t d = Load16(dp);
    if constexpr (OP == Op::Half) {
        Store16(dp, ((col >> 1) & 0x7BEFu) + ((d >> 1) & 0x7BEFu));
        return;
    } else if constexpr (OP == Op::HalfToDest) {
        Store16(dp, HalfToDest16(col, d));
        return;
    } else if constexpr (OP == Op::AddFast) {
        Store16(dp, MaskedAddFast16(d, col));
        return;
    } else if constexpr (OP == Op::SubFast) {
        Store16(dp, MaskedSub16(d, col));
        return;
    } else {
        if constexpr (OP == Op::Copy && !W && !T) {
            if (!useA) {
                Store16(dp, col);
                return;
            }
        }
        if constexpr (OP == Op::Invert) col = ~col & 0xFFFFu;
        // Fields in the order blue, green, red.
        const uint32_t v[3] = {col & 31u, (col >> 5) & 63u, (col >> 11) & 31u};
        uint32_t s[3] = {v[0], v[1], v[2]};
        if constexpr (T) {
            for (int i = 0; i < 3; ++i)
                s[i] = c.tintRow[i][s[i]];
        }
        const uint32_t dc[3] = {d & 31u, (d >> 5) & 63u, (d >> 11) & 31u};
        constexpr int bits[3] = {5, 6, 5};
        const uint32_t p = c.param;
        uint32_t out[3];
        if constexpr (OP == Op::Add || OP == Op::Sub) {
            for (int i = 0; i < 3; ++i) {
                uint32_t e;
                if (!useA) {
                    if constexpr (W)
                        e = c.paramRow[(s[i] * w) >> 8];
                    else
                        e = c.paramRow[s[i]];
                } else {
                    if constexpr (W)
                        e = c.paramRow[(s[i] * w * a) >> 16];
                    else if constexpr (T)
                        e = c.paramRow[c.tintRow[i][(v[i] * a) >> 8]];
                    else
                        e = c.paramRow[(s[i] * a) >> 8];
                }
                out[i] = e;
            }
            const uint32_t ep = out[0] | out[1] << 5 | out[2] << 11;
            Store16(dp, OP == Op::Add ? MaskedAdd16(d, ep) : MaskedSub16(d, ep));
            return;
        } else {
            for (int i = 0; i < 3; ++i) {
                const uint32_t si = s[i], di = dc[i];
                if constexpr (OP == Op::Copy) {
                    if (!useA) {
                        if constexpr (W)
                            out[i] = ShiftBlend<8>(di, si, w);
                        else
                            out[i] = si;
                    } else {
                        if constexpr (W)
                            out[i] = ShiftBlend<16>(di, si, w * a);
                        else
                            out[i] = ShiftBlend<8>(di, si, a);
                    }
                } else if constexpr (OP == Op::Cube) {
                    out[i] = c.cubePage[si][di];
                } else if constexpr (OP == Op::Blend || OP == Op::Invert) {
                    if (!useA) {
                        if constexpr (W)
                            out[i] = ShiftBlend<16>(di, si, w * p);
                        else
                            out[i] = (uint32_t)((int32_t)di + c.signedRow[(int32_t)si - (int32_t)di]);
                    } else {
                        if constexpr (W)
                            out[i] = ShiftBlend<24>(di, si, w * a * p);
                        else
                            out[i] = ShiftBlend<16>(di, si, a * p);
                    }
                } else if constexpr (OP == Op::Mul) {
                    uint64_t prod = (uint64_t)si * di;
                    int shift = bits[i];
                    if constexpr (W) prod *= w, shift += 8;
                    if (useA) prod *= a, shift += 8;
                    out[i] = (uint32_t)(prod >> shift);
                } else if constexpr (OP == Op::MulBlend) {
                    const uint32_t m = (si * di) >> bits[i];
                    if (!W && !useA) {
                        out[i] = (uint32_t)((int32_t)di + c.signedRow[(int32_t)m - (int32_t)di]);
                    } else if (SK == Src::Alpha && !W && !T && i == 1) {
                        // Green with five more fraction bits in its product.
                        const uint32_t m5 = (si * di) >> 1;
                        const uint64_t dec = (uint64_t)(32 * di - m5) * p * a;
                        out[i] = di - (uint32_t)((dec + ((1ull << 21) - 1)) >> 21);
                    } else {
                        uint64_t dec = (uint64_t)(di - m) * p;
                        int shift = 8;
                        if constexpr (W) dec *= w, shift += 8;
                        if (useA) dec *= a, shift += 8;
                        out[i] = di - (uint32_t)((dec + ((1ull << shift) - 1)) >> shift);
                    }
                }
            }
            Store16(dp, out[0] | out[1] << 5 | out[2] << 11);
        }
    }
}

template <int DST, Src SK> constexpr int SrcBpp() {
    return SK == Src::Pal ? 1 : (SK == Src::Alpha ? 4 : DST / 8);
}

// One source pixel onto one destination pixel, with the skip test of the kernel.
template <int DST, Src SK, Op OP, bool W, bool T, Skip K>
BLIT_INLINE void Pixel(const BlitSetup& c, const uint8_t* sp, const uint8_t* bp, uint8_t* dp) {
    uint32_t raw;
    if constexpr (SK == Src::Pal)
        raw = sp[0];
    else if constexpr (DST == 16)
        raw = Load16(sp);
    else
        raw = Load32(sp);
    if constexpr (K == Skip::KeyWhole) {
        if (raw == c.key) return;
    } else if constexpr (K == Skip::KeyShort) {
        if (raw == (c.key & (SK == Src::Pal ? 0xFFu : 0xFFFFu))) return;
    }
    uint32_t a = 0;
    bool useA = false;
    if constexpr (SK == Src::Alpha) {
        a = sp[DST == 16 ? 2 : 3];
        if constexpr (K == Skip::AlphaTested) {
            if (a == 0) return;
            useA = a != 255;
        } else if constexpr (K == Skip::AlphaAlways) {
            useA = true;
        }
    }
    uint32_t w = 0;
    if constexpr (W) w = BlendBorderRamp[*bp];
    uint32_t col = raw;
    if constexpr (SK == Src::Pal) col = DST == 16 ? Load16(c.palette + raw * 2) : Load32(c.palette + raw * 4);
    if constexpr (DST == 32)
        Combine32<OP, W, T, SK>(c, col, a, useA, w, dp);
    else
        Combine16<OP, W, T, SK>(c, col, a, useA, w, dp);
}

#if defined(BLIT_VECTOR)
// Vector lines: a whole register of pixels per step, each lane computing exactly what Pixel computes.
// Channel arithmetic runs in 16-bit lanes; every intermediate below stays under 2^16.
#if defined(__AVX512BW__)
constexpr int kVecBytes = 64;
#elif defined(__AVX2__)
constexpr int kVecBytes = 32;
#else
constexpr int kVecBytes = 16;
#endif
typedef uint32_t V32 __attribute__((vector_size(kVecBytes)));
typedef int32_t S32 __attribute__((vector_size(kVecBytes)));
typedef uint16_t V16 __attribute__((vector_size(kVecBytes)));
typedef int16_t S16 __attribute__((vector_size(kVecBytes)));

BLIT_INLINE V16 Splat16(uint32_t v) {
    return V16{} + (uint16_t)v;
}
BLIT_INLINE V32 Splat32(uint32_t v) {
    return V32{} + v;
}
template <class V> BLIT_INLINE V LoadV(const uint8_t* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class V> BLIT_INLINE void StoreV(uint8_t* p, V v) {
    std::memcpy(p, &v, sizeof v);
}
// High half of the unsigned 16-bit products.
BLIT_INLINE V16 MulHi(V16 a, V16 b) {
#if defined(__AVX512BW__)
    return (V16)_mm512_mulhi_epu16((__m512i)a, (__m512i)b);
#elif defined(__AVX2__)
    return (V16)_mm256_mulhi_epu16((__m256i)a, (__m256i)b);
#else
    return (V16)_mm_mulhi_epu16((__m128i)a, (__m128i)b);
#endif
}
// The low 16 bits of every 32-bit lane of lo, then of hi, in order.
BLIT_INLINE V16 PackLow16(V32 lo, V32 hi) {
#if defined(__AVX512BW__)
    // The even 16-bit words of lo and hi side by side, one permute.
    const __m512i even = _mm512_set_epi16(62, 60, 58, 56, 54, 52, 50, 48, 46, 44, 42, 40, 38, 36, 34, 32, 30,
                                          28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    return (V16)_mm512_permutex2var_epi16((__m512i)lo, even, (__m512i)hi);
#else
    const S32 l = (S32)(lo << 16) >> 16, h = (S32)(hi << 16) >> 16;
#if defined(__AVX2__)
    return (V16)_mm256_permute4x64_epi64(_mm256_packs_epi32((__m256i)l, (__m256i)h), 0xD8);
#else
    return (V16)_mm_packs_epi32((__m128i)l, (__m128i)h);
#endif
#endif
}
// a & ~b, one instruction.
BLIT_INLINE V16 AndNot(V16 a, V16 b) {
#if defined(__AVX512BW__)
    return a & ~b; // one instruction too; the intrinsic draws a false warning from g++ 12
#elif defined(__AVX2__)
    return (V16)_mm256_andnot_si256((__m256i)b, (__m256i)a);
#else
    return (V16)_mm_andnot_si128((__m128i)b, (__m128i)a);
#endif
}
// (a + b + 1) / 2 in every 16-bit lane, the sum taken to 17 bits.
BLIT_INLINE V16 Average(V16 a, V16 b) {
#if defined(__AVX512BW__)
    return (V16)_mm512_avg_epu16((__m512i)a, (__m512i)b);
#elif defined(__AVX2__)
    return (V16)_mm256_avg_epu16((__m256i)a, (__m256i)b);
#else
    return (V16)_mm_avg_epu16((__m128i)a, (__m128i)b);
#endif
}
// x / 255 for x up to 65534: floor((x + 1) * 257 / 2^16).
BLIT_INLINE V16 Div255(V16 x) {
    return MulHi(x + 1, Splat16(257));
}
// ceil(x * k / 2^16).
BLIT_INLINE V16 CeilHi(V16 x, V16 k) {
    return MulHi(x, k) - (V16)(x * k != V16{});
}
// ShiftBlend<8>.
BLIT_INLINE V16 Blend8(V16 d, V16 s, V16 k) {
    return (d * (Splat16(256) - k) + s * k) >> 8;
}
// ShiftBlend<16>: d + floor((s - d) * k / 2^16). The unsigned high product of s - d taken modulo
// 2^16 is k too large where s < d.
BLIT_INLINE V16 Blend16(V16 d, V16 s, V16 k) {
    const V16 below = (V16)((S16)s < (S16)d);
    return d + MulHi(s - d, k) - (below & k);
}
// d + (s - d) * p / 255 rounded toward zero (the signed product table).
BLIT_INLINE V16 SignedStep(V16 d, V16 s, V16 p) {
    const auto up = s >= d;
    const V16 q = Div255((up ? s - d : d - s) * p);
    return up ? d + q : d - q;
}

// One channel (BITS wide) of every lane. a: the pixel's alpha, p: the parameter, ap: a * p.
// FINE: the green channel of a 16-bit blend by alpha, with five more fraction bits in its product.
template <Op OP, bool A, int BITS, bool FINE> BLIT_INLINE V16 VecChannel(V16 s, V16 d, V16 a, V16 p, V16 ap) {
    if constexpr (OP == Op::Copy) {
        if constexpr (A)
            return Blend8(d, s, a);
        else
            return s;
    } else if constexpr (OP == Op::Blend || OP == Op::Invert) {
        if constexpr (A)
            return Blend16(d, s, ap);
        else if constexpr (BITS == 8)
            return Blend8(d, s, p);
        else
            return SignedStep(d, s, p);
    } else if constexpr (OP == Op::Cube) {
        // (s * m + d * (63 - m)) / 63, m = p / 4.
        const V16 m = p >> 2;
        return MulHi(s * m + d * (Splat16(63) - m), Splat16(16645)) >> 4;
    } else if constexpr (OP == Op::Add || OP == Op::Sub) {
        // The amount added or taken away.
        if constexpr (!A)
            return Div255(s * p);
        else if constexpr (BITS == 8)
            return MulHi(s, ap);
        else
            return Div255(((s * a) >> 8) * p);
    } else if constexpr (OP == Op::Mul) {
        const V16 sd = s * d;
        if constexpr (!A)
            return sd >> BITS;
        else
            return MulHi(sd << (8 - BITS), a);
    } else if constexpr (OP == Op::MulBlend) {
        if constexpr (FINE) {
            const V16 x = (d << 5) - ((s * d) >> 1);
            return d - ((CeilHi(x, ap) + 31) >> 5);
        } else {
            const V16 x = d - ((s * d) >> BITS);
            if constexpr (A)
                return d - CeilHi(x, ap);
            else if constexpr (BITS == 8)
                return d - ((x * p + 255) >> 8);
            else
                return d - Div255(x * p);
        }
    } else {
        static_assert(OP == Op::Copy, "no vector channel for this operation");
    }
}

// Combine32 on a register of pixels (no weight, no tint).
template <Op OP, bool A> BLIT_INLINE V32 VecCombine32(V32 s, V32 d, V16 p, V16 a, V16 ap) {
    if constexpr (OP == Op::Half) {
        return ((s >> 1) & 0x7F7F7Fu) + ((d >> 1) & 0x7F7F7Fu);
    } else if constexpr (OP == Op::Mean) {
        return MeanFloor32(s, d);
    } else if constexpr (OP == Op::AddFast) {
        return MaskedAddFast32(d, s);
    } else if constexpr (OP == Op::SubFast) {
        return MaskedSub32(d, s);
    } else if constexpr (OP == Op::Copy && !A) {
        return s;
    } else {
        if constexpr (OP == Op::Invert) s = ~s;
        // Blue and red in one group of lanes, green (beside a zero) in the other.
        const V16 rb = VecChannel<OP, A, 8, false>((V16)(s & 0x00FF00FFu), (V16)(d & 0x00FF00FFu), a, p, ap);
        const V16 g = VecChannel<OP, A, 8, false>((V16)((s >> 8) & 0xFFu), (V16)((d >> 8) & 0xFFu), a, p, ap);
        const V32 e = ((V32)rb & 0x00FF00FFu) | (((V32)g & 0xFFu) << 8);
        if constexpr (OP == Op::Add)
            return MaskedAdd32(d, e);
        else if constexpr (OP == Op::Sub)
            return MaskedSub32(d, e);
        else
            return (d & 0xFF000000u) | e;
    }
}

// The 16-bit saturating add and subtract with the carry out of the top field kept.
template <bool LOW> BLIT_INLINE V16 VecMaskedAdd16(V16 d, V16 e) {
    const V16 dm = d & 0xF7DF, s = dm + (e & 0xF7DF);
    const V16 carry = (V16)(s < dm) & 0xF800;
    const V16 k = s & 0x0820;
    V16 out = (k - (k >> 5)) | carry | s;
    if constexpr (LOW) out |= (d | e) & 0x0820;
    return out;
}
BLIT_INLINE V16 VecMaskedSub16(V16 d, V16 e) {
    const V16 dd = d | 0x0820, ee = e & 0xF7DF;
    const V16 x = dd - ee;
    const V16 noBorrow = (V16)(dd >= ee) & 0xF800;
    const V16 u = x & 0x0820;
    return ((u - (u >> 5)) | noBorrow) & x;
}

// Combine16 on a register of pixels (no weight, no tint).
template <Op OP, bool A, bool FINE> BLIT_INLINE V16 VecCombine16(V16 s, V16 d, V16 p, V16 a, V16 ap) {
    if constexpr (OP == Op::Half) {
        return ((s >> 1) & 0x7BEF) + ((d >> 1) & 0x7BEF);
    } else if constexpr (OP == Op::HalfToDest) {
        // HalfToDest16 a register at a time. odd: the lowest bit of each field whose sum is odd.
        // Without those bits both sums are even field by field, so one 17-bit average of the
        // whole pixels is the fields' floor means, none reaching into another.
#if defined(__AVX512BW__)
        // One three-way logic step each: odd is (a ^ b) & m, table 0x28; a & ~((a ^ b) & m) is 0xD0.
        const __m512i m = (__m512i)Splat16(0x0821);
        const V16 odd = (V16)_mm512_ternarylogic_epi32((__m512i)s, (__m512i)d, m, 0x28);
        const V16 mean = Average((V16)_mm512_ternarylogic_epi32((__m512i)s, (__m512i)d, m, 0xD0),
                                 (V16)_mm512_ternarylogic_epi32((__m512i)d, (__m512i)s, m, 0xD0));
#else
        const V16 odd = (s ^ d) & 0x0821;
        const V16 mean = Average(AndNot(s, odd), AndNot(d, odd));
#endif
        const V16 h = d + Splat16(0x7BEF) - mean;
        return mean + (MulHi(h & 0x8410, Splat16(0x1800)) & odd);
    } else if constexpr (OP == Op::AddFast) {
        return VecMaskedAdd16<false>(d, s);
    } else if constexpr (OP == Op::SubFast) {
        return VecMaskedSub16(d, s);
    } else if constexpr (OP == Op::Copy && !A) {
        return s;
    } else {
        if constexpr (OP == Op::Invert) s = ~s;
        const V16 b = VecChannel<OP, A, 5, false>(s & 31, d & 31, a, p, ap);
        const V16 g = VecChannel < OP, A, 6, FINE && A > ((s >> 5) & 63, (d >> 5) & 63, a, p, ap);
        const V16 r = VecChannel<OP, A, 5, false>(s >> 11, d >> 11, a, p, ap);
        const V16 e = b | g << 5 | r << 11;
        if constexpr (OP == Op::Add)
            return VecMaskedAdd16<true>(d, e);
        else if constexpr (OP == Op::Sub)
            return VecMaskedSub16(d, e);
        else
            return e;
    }
}

// What the add and subtract move each channel by (Combine32's e, bytes 0-2; Combine16's fields).
template <Op OP, bool A> BLIT_INLINE V32 VecAddend32(V32 s, V16 p, V16 a, V16 ap) {
    const V16 rb = VecChannel<OP, A, 8, false>((V16)(s & 0x00FF00FFu), V16{}, a, p, ap);
    const V16 g = VecChannel<OP, A, 8, false>((V16)((s >> 8) & 0xFFu), V16{}, a, p, ap);
    return ((V32)rb & 0x00FF00FFu) | (((V32)g & 0xFFu) << 8);
}
template <Op OP, bool A> BLIT_INLINE V16 VecAddend16(V16 s, V16 p, V16 a, V16 ap) {
    const V16 b = VecChannel<OP, A, 5, false>(s & 31, V16{}, a, p, ap);
    const V16 g = VecChannel<OP, A, 6, false>((s >> 5) & 63, V16{}, a, p, ap);
    const V16 r = VecChannel<OP, A, 5, false>(s >> 11, V16{}, a, p, ap);
    return b | g << 5 | r << 11;
}

// A register of a source with alpha whose lanes take the arithmetic without alpha where opaque is set
// and the alpha arithmetic elsewhere. The add and subtract choose their amount before the one
// saturating step; the 32-bit blend by the parameter alone is the blend by alpha and parameter with
// p * 256 in place of a * p.
template <int DST, Op OP, class V>
BLIT_INLINE V VecCombineEither(V col, V dv, V16 p, V16 a16, V16 ap, V opaque) {
    if constexpr (DST == 32 && (OP == Op::Add || OP == Op::Sub)) {
        // One product per channel: floor(s * p / 255) is the high half of s * (257 * p + 1) for p up to
        // 254 (the second term adds s * (255 - p) / (255 * 2^16) < 1/255 to s * p / 255), and
        // floor(s * a * p / 2^16) is that of s * ap. At p = 255 opaque lanes move by s itself.
        const V16 m = (V16)opaque ? p * 257 + 1 : ap;
        const V16 rb = MulHi((V16)(col & 0x00FF00FFu), m), g = MulHi((V16)((col >> 8) & 0xFFu), m);
        V e = (V32)rb | (V32)g << 8;
        e = (opaque & (V32)(p == 255)) ? col & 0xFFFFFFu : e;
        return OP == Op::Add ? MaskedAdd32(dv, e) : MaskedSub32(dv, e);
    } else if constexpr (OP == Op::Add || OP == Op::Sub) {
        V e;
        if constexpr (DST == 32)
            e = opaque ? VecAddend32<OP, false>(col, p, a16, ap) : VecAddend32<OP, true>(col, p, a16, ap);
        else
            e = opaque ? VecAddend16<OP, false>(col, p, a16, ap) : VecAddend16<OP, true>(col, p, a16, ap);
        if constexpr (DST == 32)
            return OP == Op::Add ? MaskedAdd32(dv, e) : MaskedSub32(dv, e);
        else
            return OP == Op::Add ? VecMaskedAdd16<true>(dv, e) : VecMaskedSub16(dv, e);
    } else if constexpr (DST == 32 && (OP == Op::Blend || OP == Op::Invert)) {
        return VecCombine32<OP, true>(col, dv, p, a16, (V16)opaque ? p << 8 : ap);
    } else if constexpr (DST == 32) {
        return opaque ? VecCombine32<OP, false>(col, dv, p, a16, ap)
                      : VecCombine32<OP, true>(col, dv, p, a16, ap);
    } else {
        return opaque ? VecCombine16<OP, false, false>(col, dv, p, a16, ap)
                      : VecCombine16<OP, true, true>(col, dv, p, a16, ap);
    }
}

// Whether a line may be done a register at a time: the source and destination bytes of the line do
// not meet, or the destination trails the source at a pace no faster than it.
BLIT_INLINE bool LineVectorSafe(const uint8_t* s, int sb, const uint8_t* d, int db, int32_t width) {
    const uintptr_t sa = (uintptr_t)s, da = (uintptr_t)d;
    const uintptr_t sEnd = sa + (uintptr_t)width * sb, dEnd = da + (uintptr_t)width * db;
    return dEnd <= sa || sEnd <= da || (da <= sa && sb >= db);
}

template <int DST, Src SK, Op OP, bool W, bool T, Skip K> constexpr bool HasVecLine() {
    if constexpr (W || T) return false;
    if constexpr (OP == Op::Cube || OP == Op::HalfToDest) return DST == 16;
    if constexpr (OP == Op::Mean) return DST == 32;
    return true;
}

// One line of pixels with the vector kernels and Pixel for the rest.
template <int DST, Src SK, Op OP, Skip K>
BLIT_INLINE void VecLine(const BlitSetup& c, const uint8_t*& s, uint8_t*& d) {
    constexpr int sb = SrcBpp<DST, SK>(), db = DST / 8, n = kVecBytes / db;
    using V = std::conditional_t<DST == 32, V32, V16>;
    int32_t x = 0;
    // Held apart from c: every store through d could change c as far as the compiler knows, and a
    // width read again behind each store slowed the lighter kernels by as much as half.
    const int32_t width = c.width;
    if (LineVectorSafe(s, sb, d, db, width)) {
        const V16 p = Splat16(c.param);
        // A key that no raw value can equal never skips.
        constexpr uint32_t rawMax = SK == Src::Pal ? 0xFFu : DST == 16 ? 0xFFFFu : 0xFFFFFFFFu;
        const uint32_t key = K == Skip::KeyShort ? c.key & rawMax : c.key;
        const bool keyTested = (K == Skip::KeyWhole || K == Skip::KeyShort) && key <= rawMax;
        const V keyV = (V{} + (DST == 32 ? key : (key & 0xFFFFu)));
        auto step = [&](const uint8_t* sp, const uint8_t* dp) BLIT_INLINE_LAMBDA {
            const V dv = LoadV<V>(dp);
            V raw, col, a = V{};
            if constexpr (SK == Src::Pal) {
                uint32_t idx[n], pc[n];
                for (int i = 0; i < n; ++i) {
                    idx[i] = sp[i];
                    pc[i] = DST == 16 ? Load16(c.palette + idx[i] * 2) : Load32(c.palette + idx[i] * 4);
                }
                for (int i = 0; i < n; ++i) {
                    raw[i] = idx[i];
                    col[i] = pc[i];
                }
            } else if constexpr (SK == Src::Direct) {
                raw = col = LoadV<V>(sp);
            } else if constexpr (DST == 32) {
                raw = col = LoadV<V>(sp);
                a = col >> 24;
            } else {
                const V32 lo = LoadV<V32>(sp), hi = LoadV<V32>(sp + kVecBytes);
                raw = col = PackLow16(lo, hi);
                a = PackLow16((lo >> 16) & 0xFFu, (hi >> 16) & 0xFFu);
            }
            V out;
            if constexpr (SK != Src::Alpha) {
                if constexpr (DST == 32)
                    out = VecCombine32<OP, false>(col, dv, p, V16{}, V16{});
                else
                    out = VecCombine16<OP, false, false>(col, dv, p, V16{}, V16{});
                if constexpr (K == Skip::KeyWhole || K == Skip::KeyShort)
                    if (keyTested) out = raw == keyV ? dv : out;
            } else {
                V16 a16;
                if constexpr (DST == 32)
                    a16 = (V16)(a | a << 16);
                else
                    a16 = a;
                V16 ap = a16 * p;
                auto plain = [&] {
                    if constexpr (DST == 32)
                        return VecCombine32<OP, false>(col, dv, p, a16, ap);
                    else
                        return VecCombine16<OP, false, false>(col, dv, p, a16, ap);
                };
                // On 32-bit targets the blend by the parameter alone is the blend by alpha and
                // parameter with p * 256 in place of a * p, so opaque pixels need no second pass.
                constexpr bool oneBlend =
                    DST == 32 && (OP == Op::Blend || OP == Op::Invert) && K == Skip::AlphaTested;
                if constexpr (K == Skip::AlphaIgnore) {
                    out = plain();
                } else if constexpr (oneBlend) {
                    ap = a16 == 255 ? p << 8 : ap;
                    out = VecCombine32<OP, true>(col, dv, p, a16, ap);
                    out = a == 0 ? dv : out;
                } else if constexpr (K == Skip::AlphaTested) {
                    out = VecCombineEither<DST, OP>(col, dv, p, a16, ap, (V)(a == 255));
                    out = a == 0 ? dv : out;
                } else {
                    if constexpr (DST == 32)
                        out = VecCombine32<OP, true>(col, dv, p, a16, ap);
                    else
                        out = VecCombine16<OP, true, true>(col, dv, p, a16, ap);
                }
            }
            return out;
        };
        if (width >= n) {
            // Every pixel's result depends only on its own source and destination as they were, so
            // the last register of the line is worked out first and stored last, over the pixels
            // the whole registers before it may already have done.
            const int32_t last = width - n;
            const V tail = step(s + (size_t)last * sb, d + (size_t)last * db);
            for (; x + n <= width; x += n, s += n * sb, d += n * db)
                StoreV(d, step(s, d));
            if (x < width) {
                const int32_t rest = width - x;
                StoreV(d + (intptr_t)(rest - n) * db, tail);
                s += (size_t)rest * sb;
                d += (size_t)rest * db;
                x = width;
            }
        } else if (width > 0) {
            // A short line through a register-sized copy of its bytes.
            const int32_t rest = width;
            uint8_t sbuf[n * sb] = {}, dbuf[kVecBytes] = {};
            std::memcpy(sbuf, s, (size_t)rest * sb);
            std::memcpy(dbuf, d, (size_t)rest * db);
            StoreV(dbuf, step(sbuf, dbuf));
            std::memcpy(d, dbuf, (size_t)rest * db);
            x = width;
            s += (size_t)rest * sb;
            d += (size_t)rest * db;
        }
    }
    for (; x < width; ++x, s += sb, d += db)
        Pixel<DST, SK, OP, false, false, K>(c, s, nullptr, d);
}
#endif

// Pair kernels of the 16-bit add and subtract at p = 255 (first pixel in the low half).
template <Src SK, Op OP, Skip K>
BLIT_INLINE void PairLine16(const BlitSetup& c, const uint8_t*& s, uint8_t*& d) {
    constexpr int sb = SrcBpp<16, SK>();
    const uint32_t key = c.key & (SK == Src::Pal ? 0xFFu : 0xFFFFu);
    auto colour = [&](uint32_t raw) { return SK == Src::Pal ? Load16(c.palette + raw * 2) : raw; };
    auto raw = [&](const uint8_t* p) { return SK == Src::Pal ? (uint32_t)p[0] : Load16(p); };
    int32_t x = 0;
    for (; x + 1 < c.width; x += 2, s += 2 * sb, d += 4) {
        const uint32_t r0 = raw(s), r1 = raw(s + sb);
        const bool skip0 = K != Skip::KeyNone && r0 == key;
        const bool skip1 = K != Skip::KeyNone && r1 == key;
        if (skip0 && skip1) continue;
        if (skip0 || skip1) {
            Pixel<16, SK, OP, false, false, Skip::KeyNone>(c, skip0 ? s + sb : s, nullptr, skip0 ? d + 2 : d);
            continue;
        }
        const uint32_t dd = Load32(d), e = colour(r0) | colour(r1) << 16;
        Store32(d, OP == Op::AddFast ? MaskedAddPair16(dd, e) : MaskedSubPair16(dd, e));
    }
    if (x < c.width) {
        Pixel<16, SK, OP, false, false, K>(c, s, nullptr, d);
        s += sb;
        d += 2;
    }
}

// Keyed 16-bit copy: a pixel pair matching the replicated key is skipped, else each pixel is tested.
BLIT_INLINE void KeyedCopyLine16(const BlitSetup& c, const uint8_t*& s, uint8_t*& d) {
    const uint32_t key = c.key & 0xFFFFu, rep = c.keyRep;
    int32_t x = 0;
    for (; x + 1 < c.width; x += 2, s += 4, d += 4) {
        const uint32_t pair = Load32(s);
        if (pair == rep) continue;
        const uint32_t p0 = pair & 0xFFFFu, p1 = pair >> 16;
        if (p0 != key && p1 != key) {
            Store32(d, pair);
        } else {
            if (p0 != key) Store16(d, p0);
            if (p1 != key) Store16(d + 2, p1);
        }
    }
    if (x < c.width) {
        const uint32_t p0 = Load16(s);
        if (p0 != key) Store16(d, p0);
        s += 2;
        d += 2;
    }
}

// Keyed copy of a source with alpha, without branches on the alpha: alpha 0 keeps the destination, 255
// copies, anything else blends by the alpha (writing back an unchanged pixel is the same as skipping it).
template <int DST> BLIT_INLINE void AlphaCopyLine(const BlitSetup& c, const uint8_t*& s, uint8_t*& d) {
    for (int32_t x = 0; x < c.width; ++x, s += 4, d += DST / 8) {
        const uint32_t sp = Load32(s);
        if constexpr (DST == 16) {
            const uint32_t a = (sp >> 16) & 255, dd = Load16(d);
            const uint32_t b = ShiftBlend<8>(dd & 31, sp & 31, a);
            const uint32_t g = ShiftBlend<8>((dd >> 5) & 63, (sp >> 5) & 63, a);
            const uint32_t r = ShiftBlend<8>(dd >> 11, (sp >> 11) & 31, a);
            const uint32_t full = 0u - (uint32_t)(a == 255), none = 0u - (uint32_t)(a == 0);
            uint32_t out = b | g << 5 | r << 11;
            out = (out & ~full) | (sp & full);
            out = (out & ~none) | (dd & none);
            Store16(d, out);
        } else {
            const uint32_t a = sp >> 24, dd = Load32(d);
            const uint32_t b = ShiftBlend<8>(dd & 255, sp & 255, a);
            const uint32_t g = ShiftBlend<8>((dd >> 8) & 255, (sp >> 8) & 255, a);
            const uint32_t r = ShiftBlend<8>((dd >> 16) & 255, (sp >> 16) & 255, a);
            const uint32_t full = 0u - (uint32_t)(a == 255), none = 0u - (uint32_t)(a == 0);
            uint32_t out = (dd & 0xFF000000u) | b | g << 8 | r << 16;
            out = (out & ~full) | (sp & full);
            out = (out & ~none) | (dd & none);
            Store32(d, out);
        }
    }
}

// One line of c.width pixels. PAIRED: the 16-bit add and subtract at full parameter take pixel pairs.
template <int DST, Src SK, Op OP, bool W, bool T, Skip K, bool PAIRED>
BLIT_INLINE void PlainLine(const BlitSetup& c, const uint8_t*& s, const uint8_t*& b, uint8_t*& d) {
    constexpr int sb = SrcBpp<DST, SK>(), db = DST / 8;
    constexpr bool wholeLineCopy = OP == Op::Copy && !W && !T &&
                                   (SK == Src::Direct || (SK == Src::Alpha && DST == 32)) &&
                                   (K == Skip::KeyNone || K == Skip::AlphaIgnore);
    constexpr bool pairs = PAIRED && DST == 16 && (OP == Op::AddFast || OP == Op::SubFast);
    if constexpr (wholeLineCopy) {
        std::memcpy(d, s, (size_t)c.width * db);
        s += (size_t)c.width * sb;
        d += (size_t)c.width * db;
    } else if constexpr (pairs) {
        PairLine16<SK, OP, K>(c, s, d);
#if defined(BLIT_VECTOR)
    } else if constexpr (HasVecLine<DST, SK, OP, W, T, K>()) {
        VecLine<DST, SK, OP, K>(c, s, d);
#endif
    } else if constexpr (DST == 16 && OP == Op::Copy && SK == Src::Direct && !W && !T &&
                         K == Skip::KeyShort) {
        KeyedCopyLine16(c, s, d);
    } else if constexpr (SK == Src::Alpha && OP == Op::Copy && !W && !T && K == Skip::AlphaTested) {
        AlphaCopyLine<DST>(c, s, d);
    } else {
        for (int32_t x = 0; x < c.width; ++x) {
            Pixel<DST, SK, OP, W, T, K>(c, s, b, d);
            s += sb;
            d += db;
            if constexpr (W) ++b;
        }
    }
}

template <int DST, Src SK, Op OP, bool W, bool T, Skip K> void LoopPlain(const BlitSetup& c) {
    // A copy between two images whose lines follow one another without gaps is one block.
    if constexpr (OP == Op::Copy && !W && !T && SrcBpp<DST, SK>() == DST / 8 &&
                  (K == Skip::KeyNone || K == Skip::AlphaIgnore)) {
        const size_t n = (size_t)c.width * c.height * (DST / 8);
        if (c.srcSkip == 0 && c.dstSkip == 0 && (c.dst + n <= c.src || c.src + n <= c.dst)) {
            std::memcpy(c.dst, c.src, n);
            return;
        }
    }
    const uint8_t* s = c.src;
    uint8_t* d = c.dst;
    const uint8_t* b = c.blend;
    for (int32_t y = 0; y < c.height; ++y) {
        PlainLine<DST, SK, OP, W, T, K, true>(c, s, b, d);
        s += c.srcSkip;
        d += c.dstSkip;
        if constexpr (W) b += c.blendSkip;
    }
}

#if defined(BLIT_VECTOR)
// Sixteen bytes of each run kind (kind 3 ends a line and is never stored).
alignas(16) inline constexpr uint8_t kRunKindFill[4][16] = {{},
                                                            {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                                                            {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},
                                                            {}};

// Bytes a decoded line may hold past its width: sixteen short runs that start inside the line store
// up to 256 bytes past it, a long run 64.
constexpr int32_t kRunKindSlack = 256 + 64;

// The runs of one line of a run map as one kind byte per pixel (kinds holds width + kRunKindSlack
// bytes; the pixels no run describes are skipped, runs past the line's end are cut there). False when
// the map ends inside the line: the pixels of the runs read so far are still drawn, and nothing after
// them. Each run stores sixteen bytes of its kind at its first pixel (sixty-four when it is longer
// than sixteen pixels) and the runs after it write over what lies past it.
BLIT_INLINE bool DecodeRunLine(const uint8_t*& rm, const uint8_t* end, int32_t width, uint8_t* kinds) {
    const uint8_t* r = rm;
    intptr_t x = 0;
    const intptr_t w = width;
    int state = 0; // 0: the line is covered, 1: its end byte was read, 2: the map ended
    const __m128i one = _mm_set1_epi8(1), low = _mm_set1_epi8(0x0F);
#if defined(__SSSE3__)
    // By a code byte's high nibble: whether it ends the line or its run is longer than sixteen
    // pixels (top bit), and its kind.
    const __m128i badByHigh =
        _mm_setr_epi8(0, -128, -128, -128, 0, -128, -128, -128, 0, -128, -128, -128, -128, -128, -128, -128);
    const __m128i kindByHigh = _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
#endif
    while (x < w) {
        if (end - r >= 16) {
            const __m128i v = _mm_loadu_si128((const __m128i*)r);
#if defined(__SSSE3__)
            const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), low);
            const uint32_t bad = (uint32_t)_mm_movemask_epi8(_mm_shuffle_epi8(badByHigh, high));
#else
            const __m128i top = _mm_set1_epi8((char)0xC0), zero = _mm_setzero_si128();
            const uint32_t bad =
                (uint32_t)(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, top), top)) |
                           (~_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(0x30)), zero)) &
                            0xFFFF));
#endif
            if (bad == 0) {
                // Sixteen short runs, none ending the line: where each starts is the sum of the
                // lengths before it (240 at most), and none is tested on its own. Those that start
                // past the line's end are cut; they lie within the slack.
                const __m128i lens = _mm_add_epi8(_mm_and_si128(v, low), one);
                __m128i at = _mm_slli_si128(lens, 1);
                at = _mm_add_epi8(at, _mm_slli_si128(at, 1));
                at = _mm_add_epi8(at, _mm_slli_si128(at, 2));
                at = _mm_add_epi8(at, _mm_slli_si128(at, 4));
                at = _mm_add_epi8(at, _mm_slli_si128(at, 8));
                alignas(16) uint8_t starts[16];
                _mm_store_si128((__m128i*)starts, at);
                uint8_t* base = kinds + x;
#if defined(__SSSE3__)
                const __m128i kindv = _mm_shuffle_epi8(kindByHigh, high);
#endif
#pragma GCC unroll 16
                for (int i = 0; i < 16; ++i) {
#if defined(__SSSE3__)
                    const __m128i fill = _mm_shuffle_epi8(kindv, _mm_set1_epi8((char)i));
#else
                    const __m128i fill = _mm_load_si128((const __m128i*)kRunKindFill[r[i] >> 6]);
#endif
                    _mm_storeu_si128((__m128i*)(base + starts[i]), fill);
                }
                x += (intptr_t)starts[15] + (r[15] & 15) + 1;
                r += 16;
                continue;
            }
            // The short runs before the first end byte or long run, each tested against the line's end.
            const uint8_t* stop = r + __builtin_ctz(bad);
            while (r < stop && x < w) {
                const uint32_t code = *r++;
                _mm_storeu_si128((__m128i*)(kinds + x),
                                 _mm_load_si128((const __m128i*)kRunKindFill[code >> 6]));
                x += (intptr_t)(code & 15) + 1;
            }
            if (x >= w) break;
        }
        // One run with every test.
        if (r >= end) {
            state = 2;
            break;
        }
        const uint32_t code = *r++;
        if (code >= 0xC0) {
            state = 1;
            break;
        }
        const __m128i fill = _mm_load_si128((const __m128i*)kRunKindFill[code >> 6]);
        uint8_t* k = kinds + x;
        _mm_storeu_si128((__m128i*)k, fill);
        if (code & 0x30) {
            _mm_storeu_si128((__m128i*)(k + 16), fill);
            _mm_storeu_si128((__m128i*)(k + 32), fill);
            _mm_storeu_si128((__m128i*)(k + 48), fill);
        }
        x += (intptr_t)(code & 63) + 1;
    }
    // Runs past the line's end draw nothing; the line still ends at its end byte.
    while (state == 0) {
        if (r >= end)
            state = 2;
        else if (*r++ >= 0xC0)
            state = 1;
    }
    rm = r;
    if (x > w) x = w;
    std::memset(kinds + x, 0, (size_t)(w - x));
    return state == 1;
}

// Kind bytes of the pixels of one register, widened to its lanes.
template <int DST> BLIT_INLINE auto LoadKinds(const uint8_t* k) {
    if constexpr (DST == 32) {
#if defined(__AVX512BW__)
        return (V32)_mm512_cvtepu8_epi32(_mm_loadu_si128((const __m128i*)k));
#elif defined(__AVX2__)
        return (V32)_mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)k));
#else
        int32_t four;
        std::memcpy(&four, k, 4);
        const __m128i z = _mm_setzero_si128();
        return (V32)_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), z), z);
#endif
    } else {
#if defined(__AVX512BW__)
        return (V16)_mm512_cvtepu8_epi16(_mm256_loadu_si256((const __m256i*)k));
#elif defined(__AVX2__)
        return (V16)_mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)k));
#else
        return (V16)_mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)k), _mm_setzero_si128());
#endif
    }
}

// One line of a source with alpha through its decoded run kinds: every register is drawn as an
// opaque run would draw it and as a partly transparent run would, and each pixel takes the result of
// its own kind (or keeps the destination).
template <int DST, Op OP>
BLIT_INLINE void RunKindLine(const BlitSetup& c, const uint8_t* s, uint8_t* d, const uint8_t* kinds) {
    constexpr int sb = 4, db = DST / 8, n = kVecBytes / db;
    using V = std::conditional_t<DST == 32, V32, V16>;
    const int32_t width = c.width;
    int32_t x = 0;
    if (width >= n && LineVectorSafe(s, sb, d, db, width)) {
        const V16 p = Splat16(c.param);
        auto step = [&](int32_t at) BLIT_INLINE_LAMBDA {
            const uint8_t* sp = s + (size_t)at * sb;
            const V dv = LoadV<V>(d + (size_t)at * db);
            const V k = LoadKinds<DST>(kinds + at);
            V out;
            if constexpr (DST == 32) {
                const V32 col = LoadV<V32>(sp), a = col >> 24;
                const V16 a16 = (V16)(a | a << 16), ap = a16 * p;
                out = VecCombineEither<32, OP>(col, dv, p, a16, ap, (V32)(k == 1));
            } else {
                const V32 lo = LoadV<V32>(sp), hi = LoadV<V32>(sp + kVecBytes);
                const V16 col = PackLow16(lo, hi), a16 = PackLow16((lo >> 16) & 0xFFu, (hi >> 16) & 0xFFu);
                const V16 ap = a16 * p;
                out = VecCombineEither<16, OP>(col, dv, p, a16, ap, (V16)(k == 1));
            }
            return k == 0 ? dv : out;
        };
        // As in VecLine: the last register is worked out first and stored last.
        const int32_t last = width - n;
        const V tail = step(last);
        for (; x + n <= width; x += n)
            StoreV(d + (size_t)x * db, step(x));
        StoreV(d + (size_t)last * db, tail);
        x = width;
    }
    for (; x < width; ++x) {
        const uint8_t* sp = s + (size_t)x * sb;
        uint8_t* dp = d + (size_t)x * db;
        if (kinds[x] == 1)
            Pixel<DST, Src::Alpha, OP, false, false, Skip::AlphaIgnore>(c, sp, nullptr, dp);
        else if (kinds[x] == 2)
            Pixel<DST, Src::Alpha, OP, false, false, Skip::AlphaAlways>(c, sp, nullptr, dp);
    }
}

// The kind word of 32 pixels of 4 bytes (alpha in byte ALPHA) for a line's check value: bit i for alpha 0
// at pixel i, bit 32 + i for alpha 255.
template <int ALPHA> BLIT_INLINE uint64_t KindWord(const uint8_t* p) {
    auto alpha = [&](int i) BLIT_INLINE_LAMBDA {
#if defined(__AVX2__)
        const __m256i v = _mm256_loadu_si256((const __m256i*)(p + 32 * i));
        return ALPHA == 3 ? _mm256_srli_epi32(v, 24) : _mm256_srli_epi32(_mm256_slli_epi32(v, 8), 24);
#else
        const __m128i v = _mm_loadu_si128((const __m128i*)(p + 16 * i));
        return ALPHA == 3 ? _mm_srli_epi32(v, 24) : _mm_srli_epi32(_mm_slli_epi32(v, 8), 24);
#endif
    };
#if defined(__AVX2__)
    // The packs work within 128-bit halves; the permute puts the four-pixel groups back in order.
    __m256i b =
        _mm256_packus_epi16(_mm256_packs_epi32(alpha(0), alpha(1)), _mm256_packs_epi32(alpha(2), alpha(3)));
    b = _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    const uint32_t zero = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, _mm256_setzero_si256()));
    const uint32_t full = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, _mm256_set1_epi8(-1)));
#else
    const __m128i lo =
        _mm_packus_epi16(_mm_packs_epi32(alpha(0), alpha(1)), _mm_packs_epi32(alpha(2), alpha(3)));
    const __m128i hi =
        _mm_packus_epi16(_mm_packs_epi32(alpha(4), alpha(5)), _mm_packs_epi32(alpha(6), alpha(7)));
    const __m128i z = _mm_setzero_si128(), f = _mm_set1_epi8(-1);
    const uint32_t zero = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(lo, z)) |
                          (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(hi, z)) << 16;
    const uint32_t full = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(lo, f)) |
                          (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(hi, f)) << 16;
#endif
    return zero | (uint64_t)full << 32;
}

// MemImgRunMapLineCheck of one source line.
template <int ALPHA> BLIT_INLINE uint32_t LineKindCheck(const uint8_t* s, int32_t width) {
    uint64_t h = MEMIMG_RUN_CHECK_SEED;
    int32_t x = 0;
    for (; x + 32 <= width; x += 32)
        h = MemImgRunCheckMix(h, KindWord<ALPHA>(s + (size_t)x * 4));
    if (x < width) {
        // The last pixels among ones of alpha 1, which set no bit.
        uint8_t rest[128];
        std::memset(rest, 1, sizeof rest);
        std::memcpy(rest, s + (size_t)x * 4, (size_t)(width - x) * 4);
        h = MemImgRunCheckMix(h, KindWord<ALPHA>(rest));
    }
    return MemImgRunCheckFinish(h);
}

// Moves rm past the end bytes of n lines; false when the map ends first.
BLIT_INLINE bool SkipRunLines(const uint8_t*& rm, const uint8_t* end, int32_t n) {
    const uint8_t* r = rm;
    const __m128i top = _mm_set1_epi8((char)0xC0);
    while (n > 0 && end - r >= 16) {
        const __m128i v = _mm_loadu_si128((const __m128i*)r);
        uint32_t ends = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, top), top));
        const int32_t count = __builtin_popcount(ends);
        if (count < n) {
            n -= count;
            r += 16;
            continue;
        }
        while (--n > 0)
            ends &= ends - 1;
        rm = r + __builtin_ctz(ends) + 1;
        return true;
    }
    for (; n > 0 && r < end; ++r)
        if (*r >= 0xC0) --n;
    rm = r;
    return n == 0;
}

// The run-map path of a source with alpha. A line whose pixels still give the check value its map
// keeps for it has the kinds its runs describe (alpha 0 skipped, 255 opaque, the rest partly
// transparent), so it is drawn from its pixels as the keyed plain blit draws them; any other line is
// drawn by its runs, decoded a line at a time.
template <int DST, Op OP> void LoopRunKinds(const BlitSetup& c) {
    constexpr int db = DST / 8, alphaByte = DST == 16 ? 2 : 3;
    uint8_t stack[1024 + kRunKindSlack];
    uint8_t* kinds = nullptr;
    const uint8_t* checks = c.runMapEnd - (size_t)4 * c.height;
    const uint8_t* s = c.src;
    uint8_t* d = c.dst;
    const uint8_t* rm = c.runMap;
    int32_t mapLine = 0; // the line whose codes rm points at
    for (int32_t y = 0; y < c.height; ++y) {
        uint32_t kept;
        std::memcpy(&kept, checks + (size_t)y * 4, 4);
        if (LineKindCheck<alphaByte>(s, c.width) == kept) {
            const uint8_t* sp = s;
            const uint8_t* bp = nullptr;
            uint8_t* dp = d;
            PlainLine<DST, Src::Alpha, OP, false, false, Skip::AlphaTested, false>(c, sp, bp, dp);
        } else {
            if (!kinds) {
                kinds = c.width <= 1024 ? stack : (uint8_t*)std::malloc((size_t)c.width + kRunKindSlack);
                if (!kinds) return;
            }
            if (!SkipRunLines(rm, c.runMapEnd, y - mapLine)) break;
            const bool whole = DecodeRunLine(rm, c.runMapEnd, c.width, kinds);
            mapLine = y + 1;
            RunKindLine<DST, OP>(c, s, d, kinds);
            if (!whole) break;
        }
        s += (size_t)c.width * 4 + c.srcSkip;
        d += (size_t)c.width * db + c.dstSkip;
    }
    if (kinds && kinds != stack) std::free(kinds);
}
#endif

// Run-map path: runs of skipped, opaque (kind 1) and partly transparent (kind 2) pixels.
template <int DST, Src SK, Op OP, bool W, bool T> void LoopRunMap(const BlitSetup& c) {
    constexpr int sb = SrcBpp<DST, SK>(), db = DST / 8;
    constexpr Skip k1 = SK == Src::Alpha ? Skip::AlphaIgnore : Skip::KeyNone;
    constexpr Skip k2 = SK == Src::Alpha ? Skip::AlphaAlways : Skip::KeyNone;
#if defined(BLIT_VECTOR)
    constexpr int32_t lanes = kVecBytes / db;
#else
    constexpr int32_t lanes = INT32_MAX;
#endif
#if defined(BLIT_VECTOR)
    // Runs of a source with alpha are mostly short: a line at a time, without a branch per run.
    if constexpr (SK == Src::Alpha && !W && !T) {
        LoopRunKinds<DST, OP>(c);
        return;
    }
#endif
    // Runs of a register or more go through the line kernels, with their own width.
    BlitSetup run = c;
    constexpr bool wholeCopy = OP == Op::Copy && !W && !T && sb == db;
    const uint8_t* s = c.src;
    uint8_t* d = c.dst;
    const uint8_t* b = c.blend;
    const uint8_t* rm = c.runMap;
    for (int32_t y = 0; y < c.height; ++y) {
        int32_t x = 0;
        for (;;) {
            if (rm >= c.runMapEnd) return; // a map without its end bytes
            const uint32_t code = *rm++;
            const uint32_t kind = code >> 6;
            if (kind == 3) break;
            int32_t n = (int32_t)(code & 63) + 1;
            if (n > c.width - x) n = c.width - x; // a run never leaves the line
            x += n;
            if (kind == 0) {
                s += n * sb;
                d += n * db;
                if constexpr (W) b += n;
            } else if (kind == 1) {
                if (n >= lanes) {
#if defined(BLIT_VECTOR)
                    // An opaque run of a plain copy: whole registers, the last one ending the run.
                    if constexpr (wholeCopy) {
                        const size_t bytes = (size_t)n * db;
                        if (LineVectorSafe(s, sb, d, db, n)) {
                            using V = V32;
                            const V last = LoadV<V>(s + bytes - kVecBytes);
                            for (size_t i = 0; i + kVecBytes <= bytes; i += kVecBytes)
                                StoreV(d + i, LoadV<V>(s + i));
                            StoreV(d + bytes - kVecBytes, last);
                            s += bytes;
                            d += bytes;
                            continue;
                        }
                    }
#endif
                    run.width = n;
                    PlainLine<DST, SK, OP, W, T, k1, false>(run, s, b, d);
                    continue;
                }
                for (; n > 0; --n, s += sb, d += db) {
                    Pixel<DST, SK, OP, W, T, k1>(c, s, b, d);
                    if constexpr (W) ++b;
                }
            } else {
                if (n >= lanes) {
                    run.width = n;
                    PlainLine<DST, SK, OP, W, T, k2, false>(run, s, b, d);
                    continue;
                }
                for (; n > 0; --n, s += sb, d += db) {
                    Pixel<DST, SK, OP, W, T, k2>(c, s, b, d);
                    if constexpr (W) ++b;
                }
            }
        }
        // Pixels a short line left undescribed are skipped.
        s += (c.width - x) * sb + c.srcSkip;
        d += (c.width - x) * db + c.dstSkip;
        if constexpr (W) b += (c.width - x) + c.blendSkip;
    }
}

template <int DST, Src SK, Op OP, bool W, bool T, Skip K>
void LoopScaledStepping(const BlitSetup& c, const ScaleWalk& sw) {
    constexpr int db = DST / 8;
    const uint8_t* sl = sw.srcLine;
    const uint8_t* bl = sw.blendLine;
    uint8_t* dl = sw.dstLine;
    int64_t lc = sw.lineCounter;
    for (int32_t y = 0;; ++y) {
        const uint8_t* s = sl;
        const uint8_t* b = bl;
        uint8_t* d = dl;
        int64_t cc = sw.phaseX;
        for (int32_t x = 0;; ++x) {
            Pixel<DST, SK, OP, W, T, K>(c, s, b, d);
            if (x == sw.width - 1) break;
            d += db;
            cc -= 65536;
            while (cc <= 0) {
                cc += sw.stepX;
                s += sw.srcColStride;
                if constexpr (W) b += sw.blendColStride;
            }
        }
        if (y == sw.height - 1) break;
        dl += sw.dstPitch;
        lc -= 65536;
        while (lc <= 0) {
            lc += sw.stepY;
            sl += sw.srcLineStride;
            if constexpr (W) bl += sw.blendLineStride;
        }
    }
}

// n pixels of SB bytes from src, last first: out[i] = the pixel at src - i * SB.
template <int SB> BLIT_INLINE void CopyReversed(uint8_t* out, const uint8_t* src, size_t n) {
    size_t i = 0;
#if defined(__AVX2__)
    if constexpr (SB == 4) {
        const __m256i order = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
        for (; i + 8 <= n; i += 8) {
            const __m256i v = _mm256_loadu_si256((const __m256i*)(src - (i + 7) * 4));
            _mm256_storeu_si256((__m256i*)(out + i * 4), _mm256_permutevar8x32_epi32(v, order));
        }
    } else if constexpr (SB == 2) {
        const __m256i order = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, 14, 15,
                                               12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
        for (; i + 16 <= n; i += 16) {
            const __m256i v = _mm256_loadu_si256((const __m256i*)(src - (i + 15) * 2));
            const __m256i r = _mm256_shuffle_epi8(v, order);
            _mm256_storeu_si256((__m256i*)(out + i * 2), _mm256_permute4x64_epi64(r, 0x4E));
        }
    }
#elif defined(BLIT_VECTOR)
    if constexpr (SB == 4) {
        for (; i + 4 <= n; i += 4) {
            const __m128i v = _mm_loadu_si128((const __m128i*)(src - (i + 3) * 4));
            _mm_storeu_si128((__m128i*)(out + i * 4), _mm_shuffle_epi32(v, 0x1B));
        }
    } else if constexpr (SB == 2) {
        for (; i + 8 <= n; i += 8) {
            __m128i v = _mm_loadu_si128((const __m128i*)(src - (i + 7) * 2));
            v = _mm_shufflelo_epi16(v, 0x1B);
            v = _mm_shufflehi_epi16(v, 0x1B);
            _mm_storeu_si128((__m128i*)(out + i * 2), _mm_shuffle_epi32(v, 0x4E));
        }
    }
#endif
    for (; i < n; ++i)
        std::memcpy(out + i * SB, src - (intptr_t)i * SB, SB);
}

// The scaled blit through a gathered line: the source pixels (and blend bytes) of one destination
// line are picked once per source line into a buffer in destination order, then drawn as a plain line.
template <int DST, Src SK, Op OP, bool W, bool T, Skip K>
void LoopScaled(const BlitSetup& c, const ScaleWalk& sw) {
    constexpr int sb = SrcBpp<DST, SK>();
    const size_t width = (size_t)sw.width;
#if defined(__AVX2__)
    // A left-to-right line of 2- or 4-byte pixels is gathered sixteen bytes at a time where those
    // bytes come from sixteen bytes of the source line: one load and one byte shuffle, by a shuffle
    // worked out once per draw. Stretched lines (at most one source pixel per pixel) gather so
    // whole; a shrunk block is gathered a pixel at a time.
    constexpr size_t kPerBlock = sb == 2 || sb == 4 ? 16 / sb : 0;
    const size_t blocks = kPerBlock && sw.srcColStride == sb ? width / kPerBlock : 0;
#else
    const size_t blocks = 0;
#endif
    const size_t bytes = width * (sizeof(intptr_t) + sb + (W ? 1 : 0)) + blocks * 17;
    void* block = sw.gather ? std::malloc(bytes) : nullptr;
    if (!block) {
        LoopScaledStepping<DST, SK, OP, W, T, K>(c, sw);
        return;
    }
    intptr_t* column = (intptr_t*)block; // column steps from the line's first source pixel
    uint8_t* line = (uint8_t*)(column + width);
    uint8_t* blendLine = line + width * sb;
    int64_t cc = sw.phaseX;
    intptr_t at = 0;
    for (size_t x = 0;; ++x) {
        column[x] = at;
        if (x == width - 1) break;
        cc -= 65536;
        while (cc <= 0) {
            cc += sw.stepX;
            ++at;
        }
    }
#if defined(__AVX2__)
    // Each block's shuffle, and whether it has one. The source bytes a line reads end at its last
    // column's pixel: a block whose sixteen bytes would pass that end is gathered a pixel at a time.
    uint8_t* shuffles = blendLine + (W ? width : 0);
    uint8_t* shuffled = shuffles + blocks * 16;
    const size_t lineEnd = (size_t)(column[width - 1] + 1) * sb;
    for (size_t k = 0; k < blocks; ++k) {
        const intptr_t first = column[k * kPerBlock];
        shuffled[k] = (column[k * kPerBlock + kPerBlock - 1] - first + 1) * sb <= 16 &&
                      (size_t)first * sb + 16 <= lineEnd;
        for (size_t i = 0; i < kPerBlock; ++i)
            for (int j = 0; j < sb; ++j)
                shuffles[k * 16 + i * sb + j] = (uint8_t)((column[k * kPerBlock + i] - first) * sb + j);
    }
#endif
    // At one source pixel per pixel across, a line is the source line itself, or it reversed.
    const bool oneToOne = sw.stepX == 65536;
    const bool direct = oneToOne && sw.srcColStride == sb && (!W || sw.blendColStride == 1);
    const uint8_t* sl = sw.srcLine;
    const uint8_t* bl = sw.blendLine;
    const uint8_t* gathered = nullptr;
    uint8_t* dl = sw.dstLine;
    int64_t lc = sw.lineCounter;
    for (int32_t y = 0;; ++y) {
        if (!direct && gathered != sl) {
            if (oneToOne && sw.srcColStride == -sb) {
                CopyReversed<sb>(line, sl, width);
            } else {
                size_t x = 0;
#if defined(__AVX2__)
                for (size_t k = 0; k < blocks; ++k, x += kPerBlock) {
                    if (shuffled[k]) {
                        const __m128i v = _mm_loadu_si128((const __m128i*)(sl + column[x] * sb));
                        const __m128i order = _mm_loadu_si128((const __m128i*)(shuffles + k * 16));
                        _mm_storeu_si128((__m128i*)(line + x * sb), _mm_shuffle_epi8(v, order));
                    } else {
                        for (size_t i = x; i < x + kPerBlock; ++i)
                            std::memcpy(line + i * sb, sl + column[i] * sb, sb);
                    }
                }
#endif
                for (; x < width; ++x)
                    std::memcpy(line + x * sb, sl + column[x] * sw.srcColStride, sb);
            }
            if constexpr (W)
                for (size_t x = 0; x < width; ++x)
                    blendLine[x] = bl[column[x] * sw.blendColStride];
            gathered = sl;
        }
        const uint8_t* s = direct ? sl : line;
        const uint8_t* b = direct ? bl : blendLine;
        uint8_t* d = dl;
        PlainLine<DST, SK, OP, W, T, K, false>(c, s, b, d);
        if (y == sw.height - 1) break;
        dl += sw.dstPitch;
        lc -= 65536;
        while (lc <= 0) {
            lc += sw.stepY;
            sl += sw.srcLineStride;
            if constexpr (W) bl += sw.blendLineStride;
        }
    }
    std::free(block);
}

// Whether a kernel of this combination exists.
template <KSet S, int DST, Src SK, Op OP, bool W, bool T, Skip K> constexpr bool KernelExists() {
    const bool alphaSrc = SK == Src::Alpha;
    const bool alphaSkip = K == Skip::AlphaIgnore || K == Skip::AlphaTested || K == Skip::AlphaAlways;
    if (alphaSrc != alphaSkip) return false;
    if (IsFast<OP>() || OP == Op::Cube) {
        if (W || T || alphaSrc) return false;
    }
    if ((OP == Op::Cube || OP == Op::HalfToDest) && (DST != 16 || S != KSet::Plain)) return false;
    if (OP == Op::Mean && (DST != 32 || S != KSet::Plain)) return false;
    if ((OP == Op::Half || OP == Op::AddFast) && S != KSet::Plain) return false;
    if (OP == Op::SubFast && S == KSet::RunMap) return false;
    if (S == KSet::RunMap) return alphaSrc ? K == Skip::AlphaAlways : K == Skip::KeyNone;
    if (K == Skip::KeyShort) {
        if (W || T || (SK == Src::Direct && DST == 32)) return false;
        if (S == KSet::Scaled) return OP == Op::Copy && SK == Src::Direct && DST == 16;
        return OP == Op::Copy || IsFast<OP>() || OP == Op::Cube;
    }
    if (K == Skip::AlphaIgnore) return S == KSet::Plain && OP == Op::Copy && !W && !T;
    return true;
}

template <KSet S, int DST, Src SK, Op OP, bool W, bool T, Skip K>
void RunLeaf(const BlitSetup& c, const ScaleWalk* sw) {
    if constexpr (KernelExists<S, DST, SK, OP, W, T, K>()) {
        if constexpr (S == KSet::Plain)
            LoopPlain<DST, SK, OP, W, T, K>(c);
        else if constexpr (S == KSet::RunMap)
            LoopRunMap<DST, SK, OP, W, T>(c);
        else
            LoopScaled<DST, SK, OP, W, T, K>(c, *sw);
    }
}

// Calls f with the compile-time value among Vs that equals v.
template <auto... Vs, class V, class F> void PickValue(V v, F&& f) {
    (void)((v == Vs ? (f(std::integral_constant<decltype(Vs), Vs>{}), true) : false) || ...);
}

// Calls f with the compile-time source kind, operation, weight, tint and skip of the choice.
template <class F> void VisitChoice(const KernelChoice& k, F&& f) {
    PickValue<Src::Pal, Src::Direct, Src::Alpha>(k.src, [&](auto sk) {
        PickValue<Op::Copy, Op::Blend, Op::Cube, Op::Half, Op::HalfToDest, Op::Mean, Op::Invert, Op::Add,
                  Op::AddFast, Op::Sub, Op::SubFast, Op::Mul, Op::MulBlend>(k.op, [&](auto op) {
            PickValue<false, true>(k.weighted, [&](auto w) {
                PickValue<false, true>(k.tinted, [&](auto t) {
                    PickValue<Skip::KeyNone, Skip::KeyWhole, Skip::KeyShort, Skip::AlphaIgnore,
                              Skip::AlphaTested, Skip::AlphaAlways>(k.skip,
                                                                    [&](auto sk2) { f(sk, op, w, t, sk2); });
                });
            });
        });
    });
}

template <int DST, KSet S> void RunKernelSet(const KernelChoice& k, const BlitSetup& c, const ScaleWalk* sw) {
    VisitChoice(k, [&](auto sk, auto op, auto w, auto t, auto sk2) {
        RunLeaf<S, DST, sk.value, op.value, w.value, t.value, sk2.value>(c, sw);
    });
}

// The plain kernel of a choice, for callers that run it many times (null if there is none).
template <int DST> PlainKernel PickPlainFormat(const KernelChoice& k) {
    PlainKernel fn = nullptr;
    VisitChoice(k, [&](auto sk, auto op, auto w, auto t, auto sk2) {
        if constexpr (KernelExists<KSet::Plain, DST, sk.value, op.value, w.value, t.value, sk2.value>())
            fn = &LoopPlain<DST, sk.value, op.value, w.value, t.value, sk2.value>;
    });
    return fn;
}

template <int DST> void RunKernelFormat(const KernelChoice& k, const BlitSetup& c, const ScaleWalk* sw) {
    switch (k.set) {
    case KSet::Plain:
        RunKernelSet<DST, KSet::Plain>(k, c, sw);
        break;
    case KSet::RunMap:
        RunKernelSet<DST, KSet::RunMap>(k, c, sw);
        break;
    case KSet::Scaled:
        RunKernelSet<DST, KSet::Scaled>(k, c, sw);
        break;
    }
}

} // namespace BLIT_ISA

// Whether the AVX2 builds of the kernels run (the processor has AVX2 and QUILLORN_NO_AVX2 is not set).
bool SoftRenderUsesAvx2();
// Whether the processor runs AVX2.
bool ProcessorRunsAvx2();
// Whether the processor and the system run AVX-512BW with its 128- and 256-bit forms (the compiler
// runtime's test also checks that the system saves the 512-bit registers).
bool ProcessorRunsAvx512();
// Whether the AVX-512 kernels run: the AVX2 builds do, the processor runs AVX-512, and
// QUILLORN_NO_AVX512 is not set.
bool SoftRenderUsesAvx512();

// Defined in the per-format kernel files: the baseline build and the AVX2 build.
void RunKernel16(const KernelChoice& k, const BlitSetup& c, const ScaleWalk* sw);
void RunKernel32(const KernelChoice& k, const BlitSetup& c, const ScaleWalk* sw);
void RunKernel16Avx2(const KernelChoice& k, const BlitSetup& c, const ScaleWalk* sw);
void RunKernel32Avx2(const KernelChoice& k, const BlitSetup& c, const ScaleWalk* sw);
PlainKernel PickPlain16(const KernelChoice& k);
PlainKernel PickPlain32(const KernelChoice& k);
PlainKernel PickPlain16Avx2(const KernelChoice& k);
PlainKernel PickPlain32Avx2(const KernelChoice& k);
// The AVX-512 build of the 16-bit half-way blend toward the target; null for every other choice.
PlainKernel PickPlain16Avx512(const KernelChoice& k);

} // namespace blit
