/*
 * Converts a rectangle of pixels between two ColorFormat layouts. ConvertPixelRect builds a Rect
 * that gives both images' start, pitch and pixel size, and whether rows are mirrored. It then
 * tries handlers from the narrowest to the most general: palette remap, eight-bit destinations,
 * same-layout copy, key-to-alpha copy, a table of dedicated format pairs, and finally GeneralPath.
 * GeneralPath splits every pixel into channels, rescales each one and can dither the result.
 * Load/Store and their Any forms give one pixel-sized access that every handler shares.
 */
#include "image/pixel_convert.h"

#include <cstring>

// Sixteen thresholds from 0 to 15, read by GeneralPath at index (x & 3) + 4 * (y & 3) and scaled
// to each channel's dropped bits by Channel::Prepare.
const uint32_t OrderedDitherMatrix[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

namespace {

// Reads one pixel of B bytes. The three-byte case is assembled little-endian byte by byte, and
// memcpy keeps the other widths free of alignment needs.
template <int B> inline uint32_t Load(const uint8_t* p) {
    if constexpr (B == 1) {
        return p[0];
    } else if constexpr (B == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    } else if constexpr (B == 3) {
        return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16);
    } else {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
}

// Writes the low B bytes of v, mirroring Load: three-byte pixels go out low byte first.
template <int B> inline void Store(uint8_t* p, uint32_t v) {
    if constexpr (B == 1) {
        p[0] = (uint8_t)v;
    } else if constexpr (B == 2) {
        uint16_t s = (uint16_t)v;
        std::memcpy(p, &s, 2);
    } else if constexpr (B == 3) {
        p[0] = (uint8_t)v;
        p[1] = (uint8_t)(v >> 8);
        p[2] = (uint8_t)(v >> 16);
    } else {
        std::memcpy(p, &v, 4);
    }
}

// Any size other than 1, 2 or 3 is read as four bytes.
inline uint32_t LoadAny(const uint8_t* p, int bytes) {
    switch (bytes) {
    case 1:
        return Load<1>(p);
    case 2:
        return Load<2>(p);
    case 3:
        return Load<3>(p);
    default:
        return Load<4>(p);
    }
}

// Any size other than 1, 2 or 3 is written as four bytes.
inline void StoreAny(uint8_t* p, int bytes, uint32_t v) {
    switch (bytes) {
    case 1:
        Store<1>(p, v);
        break;
    case 2:
        Store<2>(p, v);
        break;
    case 3:
        Store<3>(p, v);
        break;
    default:
        Store<4>(p, v);
        break;
    }
}

// Mask of the bits a pixel of this size holds, for example 3 gives 0xFFFFFF. Sizes of 4 or more
// return all ones, so a shift by 32 never happens.
inline uint32_t PixelWidthMask(int bytes) {
    return bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
}

// The palette entry's four bytes read as one 32-bit value. The index is clamped with & 255, and
// the dedicated pairs read the result with red in bits 16–23.
inline uint32_t EntryValue(const ColorFormat* f, uint32_t index) {
    uint32_t e;
    std::memcpy(&e, &f->palette[index & 255], 4);
    return e;
}

// True when the depth and all four masks match exactly.
bool HasMasks(const ColorFormat* f, int depth, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return f->bitDepth == depth && f->redMask == r && f->greenMask == g && f->blueMask == b &&
           f->alphaMask == a;
}

// Like HasMasks but ignores the alpha mask.
bool HasRgbMasks(const ColorFormat* f, int depth, uint32_t r, uint32_t g, uint32_t b) {
    return f->bitDepth == depth && f->redMask == r && f->greenMask == g && f->blueMask == b;
}

// One byte per pixel at depth 8 counts as a palette image.
bool IsPalette(const ColorFormat* f) {
    return f->bitDepth == 8 && f->bytesPerPixel == 1;
}

struct Rect {
    const uint8_t* src;
    intptr_t srcPitch;
    int srcBytes;
    uint8_t* dst;
    intptr_t dstPitch;
    int dstBytes;
    int w, h;
    // Nonzero writes each destination row right to left. Source rows are always read left to
    // right.
    int mirror;
    const uint8_t* SrcRow(int j) const { return src + j * srcPitch; }
    // First destination pixel of row j and the step between pixels.
    uint8_t* DstRow(int j) const { return dst + j * dstPitch + (mirror ? (intptr_t)(w - 1) * dstBytes : 0); }
    intptr_t DstStep() const { return mirror ? -dstBytes : dstBytes; }
};

template <int SB, int DB, class F> void PairLoop(const Rect& r, F f) {
    for (int j = 0; j < r.h; j++) {
        const uint8_t* s = r.SrcRow(j);
        // Ignores mirror. Only DedicatedPair calls this, and only when mirror is off.
        uint8_t* d = r.dst + j * r.dstPitch;
        for (int i = 0; i < r.w; i++, s += SB, d += DB)
            Store<DB>(d, f(Load<SB>(s)));
    }
}

// Width conversion of a channel value from s to d bits; m is the largest source value.
inline uint32_t ConvertWidth(uint32_t v, int s, int d, uint32_t m) {
    // Narrowing shifts the low bits away. Widening adds v·(2^n−1)/m, so the top value maps to the
    // top value: 5-bit 31 to 8 bits gives 248 + 31·7/31 = 255, and 16 gives 128 + 3 = 131.
    int k = s - d;
    if (k > 0) return k >= 32 ? 0 : v >> k;
    if (k == 0) return v;
    if (m == 0) return 0;
    uint64_t wide = ((uint64_t)v << -k) + (uint64_t)v * ((1ull << -k) - 1) / m;
    return (uint32_t)wide;
}

// The largest value the channel can hold, for example 0xF800 shifted by 11 gives 31.
inline uint32_t ChannelMax(uint32_t mask, int shift) {
    return mask >> shift;
}

// Copies pixels unchanged. With skipKey, any source pixel equal to the key (cut to the pixel's
// width) leaves its destination pixel as it was.
bool SameLayoutCopy(const Rect& r, int skipKey, uint32_t key) {
    int b = r.srcBytes;
    uint32_t wantKey = key & PixelWidthMask(b);
    for (int j = 0; j < r.h; j++) {
        const uint8_t* s = r.SrcRow(j);
        uint8_t* d = r.DstRow(j);
        // Without mirror or key, a whole row goes in one memcpy.
        if (!r.mirror && !skipKey) {
            std::memcpy(d, s, (size_t)r.w * b);
            continue;
        }
        intptr_t step = r.DstStep();
        for (int i = 0; i < r.w; i++, s += b, d += step) {
            if (skipKey && LoadAny(s, b) == wantKey) continue;
            std::memcpy(d, s, b);
        }
    }
    return true;
}

// Source and destination share the colour layout. Pixels equal to the key lose the destination
// alpha bits and all other pixels get them set.
void KeyToAlphaCopy(const Rect& r, const ColorFormat* dstF, const ColorFormat* srcF, uint32_t key) {
    int b = r.srcBytes;
    uint32_t width = PixelWidthMask(b);
    // The key is 0x00RRGGBB. It is encoded in the destination format with full alpha, so it can be
    // compared with whole pixels.
    uint32_t k = EncodeColorToPixel(dstF, (key >> 16) & 255, (key >> 8) & 255, key & 255, 255) & width;
    // Sets every bit outside the source's colour masks before the compare, so these bits hold the
    // same value in every pixel.
    uint32_t outside = ~(srcF->redMask | srcF->greenMask | srcF->blueMask) & width;
    for (int j = 0; j < r.h; j++) {
        const uint8_t* s = r.SrcRow(j);
        uint8_t* d = r.DstRow(j);
        intptr_t step = r.DstStep();
        for (int i = 0; i < r.w; i++, s += b, d += step) {
            uint32_t p = LoadAny(s, b) | outside;
            StoreAny(d, b, p == k ? (p & ~dstF->alphaMask) : (p | dstF->alphaMask));
        }
    }
}

// The table of dedicated format pairs; false when the pair has none.
bool DedicatedPair(const Rect& r, const ColorFormat* dstF, const ColorFormat* srcF, int keyToAlpha,
                   uint32_t key) {
    // Top five bits of each key channel packed as 555, for example 0xFF00FF gives 0x7C00 | 0x1F =
    // 0x7C1F. The 565 key-to-alpha cases compare against this value.
    const uint32_t key555 = ((key >> 16 & 0xF8) << 7) | ((key >> 8 & 0xF8) << 2) | ((key & 0xFF) >> 3);
    const bool dst565 = HasMasks(dstF, 16, 0xF800, 0x7E0, 0x1F, 0);
    const bool dst555 = HasMasks(dstF, 16, 0x7C00, 0x3E0, 0x1F, 0);
    const bool dst1555 = HasMasks(dstF, 16, 0x7C00, 0x3E0, 0x1F, 0x8000);
    const bool dst888 = HasMasks(dstF, 32, 0xFF0000, 0xFF00, 0xFF, 0);
    const bool dst8888 = HasMasks(dstF, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    const bool dst24 = HasMasks(dstF, 24, 0xFF0000, 0xFF00, 0xFF, 0);
    const bool src24 = HasRgbMasks(srcF, 24, 0xFF0000, 0xFF00, 0xFF);
    const bool src32 = HasMasks(srcF, 32, 0xFF0000, 0xFF00, 0xFF, 0);
    const bool src565 = HasMasks(srcF, 16, 0xF800, 0x7E0, 0x1F, 0);
    const bool src555 = HasMasks(srcF, 16, 0x7C00, 0x3E0, 0x1F, 0);
    const bool srcPal = IsPalette(srcF);

    // Palette entries are read once here rather than once per pixel.
    uint32_t entries[256];
    if (srcPal)
        for (int i = 0; i < 256; i++)
            entries[i] = EntryValue(srcF, i);

    // Without key-to-alpha, each branch truncates the channels to the destination width. 555
    // outputs always set bit 15, and 32-bit outputs set the top byte.
    if (!keyToAlpha) {
        if (srcPal && dst565) {
            PairLoop<1, 2>(r, [&](uint32_t v) {
                uint32_t e = entries[v];
                // For entry 0xFF8040: (e>>8)&0xF800 gives 0xF800, (e>>5)&0x7E0 gives 0x400, and
                // (e>>3)&0x1F gives 8.
                return ((e >> 8) & 0xF800) | ((e >> 5) & 0x7E0) | ((e >> 3) & 0x1F);
            });
        } else if (srcPal && dst555) {
            PairLoop<1, 2>(r, [&](uint32_t v) {
                uint32_t e = entries[v];
                return ((e >> 9) & 0x7C00) | ((e >> 6) & 0x3E0) | ((e >> 3) & 0x1F) | 0x8000;
            });
        } else if (srcPal && dst888) {
            PairLoop<1, 4>(r, [&](uint32_t v) { return entries[v] | 0xFF000000; });
        } else if (src24 && dst565) {
            PairLoop<3, 2>(r, [](uint32_t v) {
                return ((v >> 19 & 0x1F) << 11) | ((v >> 10 & 0x3F) << 5) | ((v & 0xFF) >> 3);
            });
        } else if (src24 && dst555) {
            PairLoop<3, 2>(r, [](uint32_t v) {
                return ((v >> 19 & 0x1F) << 10) | ((v >> 11 & 0x1F) << 5) | ((v & 0xFF) >> 3) | 0x8000;
            });
        } else if (src24 && HasRgbMasks(dstF, 32, 0xFF0000, 0xFF00, 0xFF)) {
            PairLoop<3, 4>(r, [](uint32_t v) { return v | 0xFF000000; });
        } else if (src32 && dst565) {
            PairLoop<4, 2>(r, [](uint32_t v) {
                return ((v & 0xF80000) >> 8) | ((v & 0xFC00) >> 5) | ((v & 0xF8) >> 3);
            });
        } else if (src565 && dst24) {
            PairLoop<2, 3>(r, [](uint32_t p) {
                // The vacated low bits stay zero, so 565 white becomes 0xF8FCF8.
                return ((p & 0x1F) << 3) | ((((p & 0x7E0) >> 5) << 2) << 8) | (((p >> 8) & 0xF8) << 16);
            });
        } else if (src565 && dst888) {
            PairLoop<2, 4>(
                r, [](uint32_t p) { return ((p & 0x1F) << 3) | ((p & 0x7E0) << 5) | ((p & 0xF800) << 8); });
        } else if (src565 && dst555) {
            // Drops green's lowest bit. (p & 0xFFC0) >> 1 keeps red and the top five green bits,
            // so 0xFFFF becomes 0x7FFF.
            PairLoop<2, 2>(r, [](uint32_t p) { return (p & 0x1F) | ((p & 0xFFC0) >> 1); });
        } else if (src555 && dst565) {
            // Green's lowest bit is kept at bit 5 and also shifted up, so a 555 green of 31
            // becomes 63.
            PairLoop<2, 2>(r, [](uint32_t p) { return (p & 0x3F) | ((p & 0x7FE0) << 1); });
        } else {
            return false;
        }
        return true;
    }

    // Key-to-alpha pairs: a pixel matching the key keeps its colour with no alpha bit added, and
    // every other pixel gets the alpha bit or byte.
    if (srcPal && dst1555) {
        PairLoop<1, 2>(r, [&](uint32_t v) {
            uint32_t e = entries[v];
            uint32_t q = ((e >> 9) & 0x7C00) | ((e >> 6) & 0x3E0) | ((e >> 3) & 0x1F);
            // Compares the whole 32-bit entry, including its fourth byte, with the key.
            return e == key ? q : q | 0x8000;
        });
    } else if (srcPal && dst8888) {
        PairLoop<1, 4>(r, [&](uint32_t v) {
            uint32_t e = entries[v];
            return e == key ? e : e | 0xFF000000;
        });
    } else if (src24 && dst1555) {
        PairLoop<3, 2>(r, [&](uint32_t v) {
            uint32_t q = ((v >> 19 & 0x1F) << 10) | ((v >> 11 & 0x1F) << 5) | ((v & 0xFF) >> 3);
            return v == key ? q : q | 0x8000;
        });
    } else if (src24 && dst8888) {
        PairLoop<3, 4>(r, [&](uint32_t v) { return v == key ? v : v | 0xFF000000; });
    } else if (src565 && dst1555) {
        PairLoop<2, 2>(r, [&](uint32_t p) {
            uint32_t q = (p & 0x1F) | ((p & 0xFFC0) >> 1);
            // A 565 pixel matches when its 555 form equals key555, so green's lowest bit is
            // ignored in the compare.
            return q == key555 ? q : q | 0x8000;
        });
    } else if (src565 && dst8888) {
        PairLoop<2, 4>(r, [&](uint32_t p) {
            uint32_t q = (p & 0x1F) | ((p & 0xFFC0) >> 1);
            uint32_t wide = ((p & 0x1F) << 3) | ((p & 0x7E0) << 5) | ((p & 0xF800) << 8);
            return q == key555 ? wide : wide | 0xFF000000;
        });
    } else {
        return false;
    }
    return true;
}

struct Channel {
    int srcWidth, srcShift, dstWidth, dstShift;
    uint32_t srcMask, dstMask;
    // Example: with k = 3 and shift 0, dropped is 7.
    uint32_t dropped = 0;     // dither: bits of the source lost by the reduction
    uint32_t thresh[16] = {}; // ordered dither thresholds
    uint32_t acc = 0;         // carried remainder
    bool dithered = false;

    // Dithering applies only when the channel narrows by 1 to 31 bits. Otherwise the channel is
    // passed through, and acc is reset on each call.
    void Prepare(int dither) {
        int k = srcWidth - dstWidth;
        dithered = dither != 0 && k > 0 && k < 32;
        acc = 0;
        if (!dithered) return;
        dropped = ((1u << k) - 1) << srcShift;
        // Each threshold is matrix·2^k/16, placed at the source shift. With k = 3, the entry 8
        // gives (8<<3)>>4 = 4.
        for (int i = 0; i < 16; i++)
            thresh[i] = (uint32_t)(((uint64_t)OrderedDitherMatrix[i] << k) >> 4) << srcShift;
    }
};

// Converts each pixel channel by channel. It decodes red, green and blue by mask and shift, picks
// the alpha, rescales each channel with ConvertWidth, and optionally dithers. It then packs the
// channels into the destination layout.
void GeneralPath(const Rect& r, const ColorFormat* dstF, const ColorFormat* srcF, const uint8_t* alpha,
                 intptr_t alphaPitch, const ColorFormat* alphaF, bool alphaFromImage, int keyToAlpha,
                 uint32_t key, int dither, int alphaOnly, int redToAlpha, int skipKey) {
    const int sb = r.srcBytes, db = r.dstBytes, ab = alphaF->bytesPerPixel;
    const bool srcPal = sb == 1;
    const bool alphaPal = ab == 1;
    const uint32_t skipValue = key & PixelWidthMask(sb);
    const uint32_t fullAlpha = dstF->alphaMask >> dstF->alphaShift;

    uint32_t keyR = 0, keyG = 0, keyB = 0;
    const bool keyAlpha = dstF->alphaWidth != 0 && keyToAlpha;
    if (keyAlpha) {
        // The key is encoded in the source format and then decoded back, through the palette when
        // the source has one byte per pixel. Its channels can then be compared with each decoded
        // pixel.
        uint32_t k = EncodeColorToPixel(srcF, (key >> 16) & 255, (key >> 8) & 255, key & 255, 255);
        if (srcPal) {
            keyR = srcF->palette[k & 255].red;
            keyG = srcF->palette[k & 255].green;
            keyB = srcF->palette[k & 255].blue;
        } else {
            keyR = (k & srcF->redMask) >> srcF->redShift;
            keyG = (k & srcF->greenMask) >> srcF->greenShift;
            keyB = (k & srcF->blueMask) >> srcF->blueShift;
        }
    }

    // Alpha source: 0 key or constant, 1 alpha image's red, 2 source alpha.
    int alphaKind = 0;
    if (!keyAlpha) {
        if (alphaFromImage)
            alphaKind = 1;
        else if (srcF->alphaWidth != 0 && dstF->alphaMask != 0)
            alphaKind = 2;
    }
    // With alphaKind 0 both widths of the alpha channel are the destination's, so that channel
    // never needs rescaling.
    const int alphaSrcWidth =
        alphaKind == 1 ? alphaF->redWidth : (alphaKind == 2 ? srcF->alphaWidth : dstF->alphaWidth);

    Channel ch[4] = {
        {srcF->redWidth, srcF->redShift, dstF->redWidth, dstF->redShift, srcF->redMask, dstF->redMask},
        {srcF->greenWidth, srcF->greenShift, dstF->greenWidth, dstF->greenShift, srcF->greenMask,
         dstF->greenMask},
        {srcF->blueWidth, srcF->blueShift, dstF->blueWidth, dstF->blueShift, srcF->blueMask, dstF->blueMask},
        {alphaSrcWidth, alphaKind == 1 ? alphaF->redShift : srcF->alphaShift, dstF->alphaWidth,
         dstF->alphaShift, alphaKind == 1 ? alphaF->redMask : srcF->alphaMask, dstF->alphaMask},
    };
    // Dithering is used only when some channel width actually changes.
    const bool convert = ch[0].srcWidth != ch[0].dstWidth || ch[1].srcWidth != ch[1].dstWidth ||
                         ch[2].srcWidth != ch[2].dstWidth ||
                         (alphaKind != 0 && ch[3].srcWidth != ch[3].dstWidth);
    const int ditherMode = convert ? dither : 0;
    for (int c = 0; c < 4; c++)
        ch[c].Prepare(ditherMode == 1 || ditherMode == 2 ? ditherMode : 0);
    // The alpha channel is dithered only when it comes from the alpha image or the source and is
    // not replaced by red.
    if (alphaKind == 0 || redToAlpha) ch[3].dithered = false;

    for (int y = 0; y < r.h; y++) {
        const uint8_t* s = r.SrcRow(y);
        const uint8_t* ap = alpha ? alpha + y * alphaPitch : nullptr;
        uint8_t* d = r.DstRow(y);
        const intptr_t step = r.DstStep();
        // The alpha pointer advances only when an alpha image exists. A skipped pixel still
        // advances every pointer.
        for (int x = 0; x < r.w; x++, s += sb, d += step, ap += ap ? ab : 0) {
            const uint32_t raw = LoadAny(s, sb);
            // A skipped pixel leaves the destination untouched and does not feed the error-carry
            // accumulators.
            if (skipKey && raw == skipValue) continue;
            const uint32_t v = srcPal ? EntryValue(srcF, raw) : raw;
            uint32_t av = 0;
            // The alpha image is read only when its format has 1 to 4 bytes per pixel. The
            // zero-filled default format has 0 and yields av = 0.
            if (alphaKind == 1 && ab >= 1 && ab <= 4) {
                uint32_t araw = LoadAny(ap, ab);
                av = alphaPal ? EntryValue(alphaF, araw) : araw;
            }
            uint32_t red = (v & srcF->redMask) >> srcF->redShift;
            uint32_t green = (v & srcF->greenMask) >> srcF->greenShift;
            uint32_t blue = (v & srcF->blueMask) >> srcF->blueShift;
            uint32_t a;
            if (keyAlpha) {
                a = (red == keyR && green == keyG && blue == keyB) ? 0 : fullAlpha;
            } else {
                if (alphaKind == 1)
                    a = ConvertWidth((av & alphaF->redMask) >> alphaF->redShift, alphaF->redWidth,
                                     dstF->alphaWidth, ChannelMax(alphaF->redMask, alphaF->redShift));
                else if (srcF->alphaWidth == 0)
                    a = fullAlpha;
                else if (dstF->alphaMask == 0)
                    a = 0;
                else
                    a = ConvertWidth((v & srcF->alphaMask) >> srcF->alphaShift, srcF->alphaWidth,
                                     dstF->alphaWidth, ChannelMax(srcF->alphaMask, srcF->alphaShift));
                // The red channel scaled to the alpha's width: a five-bit red of 31 (or a ten-bit
                // 1023) is full alpha, as an eight-bit 255 is.
                if (redToAlpha)
                    a = ConvertWidth(red, srcF->redWidth, dstF->alphaWidth,
                                     ChannelMax(srcF->redMask, srcF->redShift));
            }
            red =
                ConvertWidth(red, ch[0].srcWidth, ch[0].dstWidth, ChannelMax(srcF->redMask, srcF->redShift));
            green = ConvertWidth(green, ch[1].srcWidth, ch[1].dstWidth,
                                 ChannelMax(srcF->greenMask, srcF->greenShift));
            blue = ConvertWidth(blue, ch[2].srcWidth, ch[2].dstWidth,
                                ChannelMax(srcF->blueMask, srcF->blueShift));
            if (alphaOnly) red = green = blue = 0;
            uint32_t parts[4] = {
                (red << dstF->redShift) & dstF->redMask, (green << dstF->greenShift) & dstF->greenMask,
                (blue << dstF->blueShift) & dstF->blueMask, (a << dstF->alphaShift) & dstF->alphaMask};
            if (ditherMode == 1 || ditherMode == 2) {
                const int i = (x & 3) + 4 * (y & 3);
                for (int c = 0; c < 4; c++) {
                    Channel& k = ch[c];
                    if (!k.dithered) continue;
                    // The dropped bits come from the raw source pixel, or from the alpha pixel for
                    // image alpha.
                    const uint32_t sv = (c == 3 && alphaKind == 1) ? av : v;
                    bool up;
                    // Mode 1 rounds up when the dropped bits exceed this position's threshold.
                    if (ditherMode == 1) {
                        up = k.thresh[i] < (sv & k.dropped);
                    } else {
                        // Mode 2 carries the remainder from pixel to pixel, and it is reset only
                        // by Prepare, so it runs on across rows. With dropped 7, the values 5 then
                        // 5 give 5 (no round-up), then 10 > 7, which rounds up and leaves 2.
                        k.acc += sv & k.dropped;
                        up = k.acc > k.dropped;
                        k.acc &= k.dropped;
                    }
                    if (up) {
                        // Adds one step at the destination channel, clamped to its mask, so a
                        // channel already at its top value stays there.
                        uint64_t bumped = (uint64_t)parts[c] + (1ull << k.dstShift);
                        parts[c] = bumped > k.dstMask ? k.dstMask : (uint32_t)bumped;
                    }
                }
            }
            uint32_t pixel = parts[0] | parts[1] | parts[2] | parts[3];
            switch (db) {
            case 1:
                Store<1>(d, pixel);
                break;
            case 2:
                // Only two- and four-byte destinations get their unused bits set.
                Store<2>(d, pixel | dstF->unusedBitsMask);
                break;
            case 3:
                Store<3>(d, pixel);
                break;
            default:
                Store<4>(d, pixel | dstF->unusedBitsMask);
                break;
            }
        }
    }
}

bool ValidPixelSize(int bytes) {
    return bytes >= 1 && bytes <= 4;
}

} // namespace

int ConvertPixelRect(void* dst, int dstPitch, const ColorFormat* dstFormat, const void* src, int srcPitch,
                     const ColorFormat* srcFormat, const void* alpha, int alphaPitch,
                     const ColorFormat* alphaFormat, int dstX, int dstY, const RECT* srcRect, int mirror,
                     int keyToAlpha, uint32_t key, int dither, int alphaOnly, int redToAlpha, int skipKey,
                     int remapPalette) {
    // A static all-zero format stands in when there is no alphaFormat, so its bytesPerPixel of 0
    // turns off alpha reads.
    static const ColorFormat noFormat{};
    const ColorFormat* dstF = dstFormat;
    const ColorFormat* srcF = srcFormat;
    const ColorFormat* alphaF = alphaFormat ? alphaFormat : &noFormat;

    const int w = srcRect->right - srcRect->left;
    const int h = srcRect->bottom - srcRect->top;
    if (w <= 0 || h <= 0) return -1;

    const bool dstAlpha = dstF->alphaWidth != 0;
    const bool alphaGiven = alpha != nullptr;
    const bool alphaInPlay = dstAlpha && (alphaGiven || srcF->alphaWidth != 0);
    const bool alphaFromImage = dstAlpha && alphaGiven && srcF->alphaWidth == 0;
    // Key-to-alpha is dropped when alpha already comes from the source or an alpha image, when the
    // destination has no alpha, or when red supplies the alpha.
    if (alphaInPlay || !dstAlpha || redToAlpha) keyToAlpha = 0;
    if (mirror) skipKey = 0;

    const int sb = srcF->bytesPerPixel, db = dstF->bytesPerPixel;
    // Unsupported pixel sizes return 0 without writing anything.
    if (!ValidPixelSize(sb) || !ValidPixelSize(db)) return 0;

    Rect r;
    r.src = (const uint8_t*)src + (intptr_t)srcRect->top * srcPitch + (intptr_t)srcRect->left * sb;
    r.srcPitch = srcPitch;
    r.srcBytes = sb;
    r.dst = (uint8_t*)dst + (intptr_t)dstY * dstPitch + (intptr_t)dstX * db;
    r.dstPitch = dstPitch;
    r.dstBytes = db;
    r.w = w;
    r.h = h;
    r.mirror = mirror ? 1 : 0;

    // Palette remap between two different palettes.
    if (remapPalette && sb == 1 && db == 1 && std::memcmp(srcF->palette, dstF->palette, 1024) != 0) {
        // Caches the destination index for each source index, with −1 for not yet encoded, so each
        // colour is encoded once. Rows are written left to right.
        int16_t map[256];
        for (int i = 0; i < 256; i++)
            map[i] = -1;
        for (int j = 0; j < h; j++) {
            const uint8_t* s = r.SrcRow(j);
            uint8_t* d = r.dst + j * r.dstPitch;
            for (int i = 0; i < w; i++) {
                uint8_t index = s[i];
                if (map[index] < 0) {
                    const ColorPaletteEntry& e = srcF->palette[index];
                    map[index] = (int16_t)EncodeColorToPixel(dstF, e.red, e.green, e.blue, 0);
                }
                d[i] = (uint8_t)map[index];
            }
        }
        return 0;
    }

    // Eight-bit destinations.
    if (dstF->bitDepth == 8) {
        // Wider sources are decoded and re-encoded pixel by pixel, left to right, with mirror and
        // key ignored.
        if (sb >= 2) {
            for (int j = 0; j < h; j++) {
                const uint8_t* s = r.SrcRow(j);
                uint8_t* d = r.dst + j * r.dstPitch;
                for (int i = 0; i < w; i++, s += sb) {
                    uint32_t red, green, blue, a;
                    DecodePixelChannels(srcF, LoadAny(s, sb), &red, &green, &blue, &a);
                    d[i] = (uint8_t)EncodeColorToPixel(dstF, red, green, blue, a);
                }
            }
            return 0;
        }
        // One-byte sources are copied index for index, honouring mirror. alphaOnly or skipKey send
        // them on to the later paths.
        if (!alphaOnly && !skipKey) {
            int largest = 0;
            for (int j = 0; j < h; j++) {
                const uint8_t* s = r.SrcRow(j);
                uint8_t* d = r.DstRow(j);
                intptr_t step = r.DstStep();
                for (int i = 0; i < w; i++, d += step) {
                    *d = s[i];
                    if (s[i] > largest) largest = s[i];
                }
            }
            return largest;
        }
    }

    // Same layout.
    if (!keyToAlpha && !alphaFromImage && !alphaOnly && !redToAlpha && sb == db &&
        dstF->bitDepth == srcF->bitDepth && dstF->redMask == srcF->redMask &&
        dstF->greenMask == srcF->greenMask && dstF->blueMask == srcF->blueMask &&
        dstF->alphaMask == srcF->alphaMask) {
        SameLayoutCopy(r, skipKey, key);
        return 0;
    }

    if (!skipKey) {
        // Key colour to alpha between equal colour layouts.
        if (dstAlpha && keyToAlpha && !alphaOnly && !redToAlpha && sb == db && sb >= 2 &&
            dstF->bitDepth == srcF->bitDepth && dstF->redMask == srcF->redMask &&
            dstF->greenMask == srcF->greenMask && dstF->blueMask == srcF->blueMask) {
            KeyToAlphaCopy(r, dstF, srcF, key);
            return 0;
        }
        // Dedicated pairs.
        if (dither == 0 && !alphaOnly && !redToAlpha && !mirror && !alphaGiven &&
            DedicatedPair(r, dstF, srcF, keyToAlpha, key))
            return 0;
    }

    // General path.
    GeneralPath(r, dstF, srcF,
                (const uint8_t*)alpha + (alphaGiven ? (intptr_t)srcRect->top * alphaPitch +
                                                          (intptr_t)srcRect->left * alphaF->bytesPerPixel
                                                    : 0),
                alphaPitch, alphaF, alphaFromImage, keyToAlpha, key, dither, alphaOnly, redToAlpha, skipKey);
    return 0;
}
