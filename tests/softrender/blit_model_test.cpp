// Both blitters against a slow per-pixel model written from the blend rules, over random small images.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "blit_test_util.h"
#include "softrender/blit.h"

namespace {

// The kind of source: palette indices, direct colour, or direct colour with an alpha byte.
enum Kind { kPal, kDirect, kAlpha };
// The path the model assumes: plain blit, run-map blit, or scaled blit.
enum Set { kPlain, kRunMap, kScaled };

// These are the settings RefPixel reads to choose a formula. The predicates pick out the cases
// where the blitter rounds differently from the general rules.
struct Model {
    Set set;
    bool dst16;
    Kind kind;
    int mode; // after mode 1 at 255 became mode 0
    int p;
    bool weighted;
    uint32_t tint;
    int transFlag;
    uint32_t key;
    const uint8_t* palette;

    // The tint's top byte is ignored, so 0xFFFFFFFF also counts as untinted.
    bool Tinted() const { return (tint & 0xFFFFFF) != 0xFFFFFF; }
    // Simple (no blend weights, no tint, no alpha) is a precondition of each special case below.
    bool Simple() const { return !weighted && !Tinted() && kind != kAlpha; }
    // Mode 1 at 128 halves each channel before adding, so the low bits of both pixels are lost.
    bool Half() const { return set == kPlain && mode == 1 && p == 128 && Simple(); }
    bool AddFast() const { return set == kPlain && mode == 2 && p == 255 && Simple(); }
    bool SubFast() const { return set != kRunMap && mode == 3 && p == 255 && Simple(); }
    // A 16-bit plain mode 1 outside Half uses the 63-step weight of the mode 1 branch below.
    bool Cube() const { return set == kPlain && dst16 && mode == 1 && Simple() && !Half(); }
    // When this returns true, the key is compared in 8 bits for palette sources and 16 bits for
    // direct ones. Otherwise the full key is compared, so a key with a bit set above the pixel
    // width matches no pixel.
    bool ShortKey() const {
        if (weighted || Tinted()) return false;
        if (set == kScaled) return kind == kDirect && dst16 && mode == 0;
        if (kind == kPal && !dst16)
            return mode == 0 || (mode == 1 && p == 128) || ((mode == 2 || mode == 3) && p == 255);
        if (dst16) return mode == 0 || mode == 1 || ((mode == 2 || mode == 3) && p == 255);
        return false;
    }
};

// FloorDiv rounds toward minus infinity for positive b. Example: FloorDiv(-3, 2) = -((3 + 1) / 2)
// = -2.
int64_t FloorDiv(int64_t a, int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}
// For a >= 0 this rounds up. Example: CeilDiv(5, 2) = 3.
int64_t CeilDiv(int64_t a, int64_t b) {
    return (a + b - 1) / b;
}
// Prod(255, j) = j. Prod(128, 200) = 25600 / 255 = 100.
uint32_t Prod(uint32_t k, uint32_t j) {
    return j * k / 255;
}

// Channels: index 0 blue, 1 green, 2 red.
struct Chan {
    uint32_t c[3];
};
// For 16 bits, blue has 5 bits, green 6 and red 5.
Chan Split(uint32_t v, bool sixteen) {
    if (sixteen) return {{v & 31, (v >> 5) & 63, (v >> 11) & 31}};
    return {{v & 255, (v >> 8) & 255, (v >> 16) & 255}};
}
uint32_t Join(const Chan& ch, bool sixteen) {
    if (sixteen) return ch.c[0] | ch.c[1] << 5 | ch.c[2] << 11;
    return ch.c[0] | ch.c[1] << 8 | ch.c[2] << 16;
}
uint32_t TintByte(uint32_t tint, int i) {
    return (tint >> (8 * i)) & 255;
}

// Per-channel descriptions of the packed saturating operations.
uint32_t RefAdd32(uint32_t d, uint32_t e, bool fast) {
    Chan dc = Split(d, false), ec = Split(e, false), o;
    o.c[0] = std::min(255u, dc.c[0] + ec.c[0]);
    bool carry = dc.c[0] + ec.c[0] >= 256;
    for (int i = 1; i < 3; ++i) {
        uint32_t even = (dc.c[i] & 0xFE) + (ec.c[i] & 0xFE);
        uint32_t low = fast ? carry : (((dc.c[i] | ec.c[i]) & 1) || carry);
        o.c[i] = even >= 256 ? 255 : even + low;
        carry = even >= 256;
    }
    return Join(o, false) | (carry ? 1u << 24 : 0);
}
// The destination's low bit is forced to 1 and the source's cleared, then the borrow of the
// channel below is subtracted. Example: green 4 - 3 gives 5 - 2 = 3.
uint32_t RefSub32(uint32_t d, uint32_t e) {
    Chan dc = Split(d, false), ec = Split(e, false), o;
    o.c[0] = dc.c[0] >= ec.c[0] ? dc.c[0] - ec.c[0] : 0;
    bool borrow = dc.c[0] < ec.c[0];
    for (int i = 1; i < 3; ++i) {
        int v = (int)(dc.c[i] | 1) - (int)(ec.c[i] & 0xFE) - borrow;
        o.c[i] = v < 0 ? 0 : v;
        borrow = (dc.c[i] | 1) < (ec.c[i] & 0xFE);
    }
    return Join(o, false);
}
// carryIn: the first pixel's red carry for the second pixel of a pair (-1: not a second pixel).
uint32_t RefAdd16(uint32_t d, uint32_t e, bool fast, int carryIn, bool* redCarry) {
    Chan dc = Split(d, true), ec = Split(e, true), o;
    bool carry;
    if (carryIn < 0) {
        o.c[0] = std::min(31u, dc.c[0] + ec.c[0]);
        carry = dc.c[0] + ec.c[0] >= 32;
    } else {
        uint32_t even = (dc.c[0] & 0x1E) + (ec.c[0] & 0x1E);
        o.c[0] = even >= 32 ? 31 : even + carryIn;
        carry = even >= 32;
    }
    uint32_t even = (dc.c[1] & 0x3E) + (ec.c[1] & 0x3E);
    uint32_t low = fast ? carry : (((dc.c[1] | ec.c[1]) & 1) || carry);
    o.c[1] = even >= 64 ? 62 + low : even + low;
    carry = even >= 64;
    even = (dc.c[2] & 0x1E) + (ec.c[2] & 0x1E);
    low = fast ? carry : (((dc.c[2] | ec.c[2]) & 1) || carry);
    o.c[2] = even >= 32 ? 31 : even + low;
    if (redCarry) *redCarry = even >= 32;
    return Join(o, true);
}
// Like RefSub32, but green's result has its low bit cleared. redBorrow passes red's borrow on to
// the second pixel of a pair.
uint32_t RefSub16(uint32_t d, uint32_t e, int borrowIn, bool* redBorrow) {
    Chan dc = Split(d, true), ec = Split(e, true), o;
    bool borrow;
    if (borrowIn < 0) {
        o.c[0] = dc.c[0] >= ec.c[0] ? dc.c[0] - ec.c[0] : 0;
        borrow = dc.c[0] < ec.c[0];
    } else {
        int v = (int)(dc.c[0] | 1) - (int)(ec.c[0] & 0x1E) - borrowIn;
        o.c[0] = v < 0 ? 0 : v;
        borrow = (dc.c[0] | 1) < (ec.c[0] & 0x1E);
    }
    int v = (int)(dc.c[1] | 1) - (int)(ec.c[1] & 0x3E) - borrow;
    o.c[1] = (v < 0 ? 0 : v) & ~1u;
    borrow = (dc.c[1] | 1) < (ec.c[1] & 0x3E);
    v = (int)(dc.c[2] | 1) - (int)(ec.c[2] & 0x1E) - borrow;
    o.c[2] = v < 0 ? 0 : v;
    if (redBorrow) *redBorrow = (dc.c[2] | 1) < (ec.c[2] & 0x1E);
    return Join(o, true);
}

// Returns d + (s - d) * k / 2^n, floored. Example: d = 0, s = 255, k = 128, n = 8 gives 32640 /
// 256 = 127. d = 255, s = 0, k = 1 gives 254, not 255, because the floor goes down when s < d.
uint32_t ShiftBlendRef(uint32_t d, uint32_t s, uint64_t k, int n) {
    return (uint32_t)FloorDiv((int64_t)d * ((int64_t)1 << n) + ((int64_t)s - d) * (int64_t)k,
                              (int64_t)1 << n);
}

// The source value: palette entry or the raw pixel (16-bit: the word).
uint32_t Colour(const Model& m, uint32_t raw) {
    // A palette entry takes 2 bytes for a 16-bit destination and 4 for a 32-bit one.
    if (m.kind != kPal) return raw;
    uint32_t v = 0;
    std::memcpy(&v, m.palette + raw * (m.dst16 ? 2 : 4), m.dst16 ? 2 : 4);
    return v;
}

// One pixel: returns false when it is skipped. runKind -1 off the run-map path.
bool RefPixel(const Model& m, uint32_t raw, uint32_t a, uint32_t w, int runKind, uint32_t d, uint32_t* out) {
    const bool s16 = m.dst16;
    // Run kinds, as Run builds them: 0 skipped, 1 opaque, 2 blended by alpha.
    if (runKind == 0) return false;
    // The key is tested only for sources without alpha and only off the run-map path.
    if (m.kind != kAlpha && runKind < 0 && m.transFlag != 0) {
        uint32_t key = m.ShortKey() ? (m.key & (m.kind == kPal ? 0xFF : 0xFFFF)) : m.key;
        if (raw == key) return false;
    }
    bool useA = false;
    if (m.kind == kAlpha) {
        if (runKind == 1)
            useA = false;
        else if (runKind == 2)
            useA = true;
        else if (m.transFlag != 0) {
            // With transFlag set, alpha 0 is skipped and alpha 255 is drawn without blending.
            if (a == 0) return false;
            useA = a != 255;
        } else {
            useA = true;
            if (m.set == kPlain && m.mode == 0 && !m.weighted && !m.Tinted())
                useA = false; // copied unblended
        }
    }
    const uint32_t col = Colour(m, raw);
    // Only the general path at the end puts back the destination's top byte. The earlier returns
    // do not.
    const uint32_t keep = s16 ? 0 : (d & 0xFF000000u);
    if (m.Half()) {
        Chan sc = Split(col, s16), dc = Split(d, s16), o;
        for (int i = 0; i < 3; ++i)
            o.c[i] = sc.c[i] / 2 + dc.c[i] / 2;
        *out = Join(o, s16);
        return true;
    }
    if (m.AddFast()) {
        *out = s16 ? RefAdd16(d, col, true, -1, nullptr) : RefAdd32(d, col, true);
        return true;
    }
    if (m.SubFast()) {
        *out = s16 ? RefSub16(d, col, -1, nullptr) : RefSub32(d, col);
        return true;
    }
    if (m.mode == 0 && !m.weighted && !m.Tinted() && !useA) {
        *out = s16 ? (col & 0xFFFF) : col;
        return true;
    }
    // Mode 10 inverts the colour before the tint is applied.
    const Chan v = Split(m.mode == 10 ? (s16 ? ~col & 0xFFFF : ~col) : col, s16);
    Chan s = v;
    if (m.Tinted())
        for (int i = 0; i < 3; ++i)
            s.c[i] = Prod(TintByte(m.tint, i), s.c[i]);
    const Chan dc = Split(d, s16);
    const uint32_t p = m.p;
    Chan o;
    const int bits[3] = {s16 ? 5 : 8, s16 ? 6 : 8, s16 ? 5 : 8};
    // Modes 2 and 3 first scale the source by p, alpha and weight. They then add or subtract with
    // the non-fast packed rules.
    if (m.mode == 2 || m.mode == 3) {
        Chan e;
        for (int i = 0; i < 3; ++i) {
            uint64_t si = s.c[i];
            if (!s16) {
                if (!useA)
                    e.c[i] = m.weighted ? si * w * p / 65536 : Prod(p, si);
                else
                    e.c[i] = m.weighted ? si * w * a * p / 16777216 : si * a * p / 65536;
            } else {
                if (!useA)
                    e.c[i] = m.weighted ? Prod(p, si * w / 256) : Prod(p, si);
                else if (m.weighted)
                    e.c[i] = Prod(p, si * w * a / 65536);
                else if (m.Tinted())
                    e.c[i] = Prod(p, Prod(TintByte(m.tint, i), v.c[i] * a / 256));
                else
                    e.c[i] = Prod(p, si * a / 256);
            }
        }
        const uint32_t ep = Join(e, s16);
        if (m.mode == 2)
            *out = s16 ? RefAdd16(d, ep, false, -1, nullptr) : RefAdd32(d, ep, false);
        else
            *out = s16 ? RefSub16(d, ep, -1, nullptr) : RefSub32(d, ep);
        return true;
    }
    for (int i = 0; i < 3; ++i) {
        const uint32_t si = s.c[i], di = dc.c[i];
        const int n = bits[i];
        switch (m.mode) {
        case 0:
            if (!useA)
                o.c[i] = m.weighted ? ShiftBlendRef(di, si, w, 8) : si;
            else
                o.c[i] = m.weighted ? ShiftBlendRef(di, si, w * a, 16) : ShiftBlendRef(di, si, a, 8);
            break;
        case 1:
        case 10:
            if (!useA) {
                if (m.weighted)
                    o.c[i] = ShiftBlendRef(di, si, w * p, 16);
                else if (!s16)
                    o.c[i] = ShiftBlendRef(di, si, p, 8);
                else if (m.mode == 1 && m.Cube())
                    o.c[i] = (si * (p / 4) + di * (63 - p / 4)) / 63;
                else
                    o.c[i] = di + (int)(p * ((int)si - (int)di)) / 255;
            } else {
                o.c[i] = m.weighted ? ShiftBlendRef(di, si, (uint64_t)w * a * p, 24)
                                    : ShiftBlendRef(di, si, a * p, 16);
            }
            break;
        // Shifting by the channel width divides by a power of two. Example: 8-bit 255 * 255 >> 8 =
        // 254.
        case 4: {
            uint64_t prod = (uint64_t)si * di;
            int shift = n;
            if (m.weighted) prod *= w, shift += 8;
            if (useA) prod *= a, shift += 8;
            o.c[i] = (uint32_t)(prod >> shift);
            break;
        }
        // mm is the product scaled to the channel. The result moves di toward mm by p / 256, with
        // the decrease rounded up.
        case 11: {
            const uint32_t mm = si * di >> n;
            if (!m.weighted && !useA) {
                o.c[i] = s16 ? di - (di - mm) * p / 255 : di - CeilDiv((int64_t)(di - mm) * p, 256);
            } else if (s16 && i == 1 && m.kind == kAlpha && !m.weighted && !m.Tinted()) {
                const uint64_t m5 = si * di / 2;
                o.c[i] = di - CeilDiv((int64_t)((32 * di - m5) * p * a), 1 << 21);
            } else {
                uint64_t dec = (uint64_t)(di - mm) * p;
                int64_t div = 256;
                if (m.weighted) dec *= w, div *= 256;
                if (useA) dec *= a, div *= 256;
                o.c[i] = di - CeilDiv((int64_t)dec, div);
            }
            break;
        }
        }
    }
    *out = Join(o, s16) | keep;
    return true;
}

struct Case {
    int dstType;
    Kind kind;
    int mode, param;
    uint32_t tint;
    bool weighted;
    int transFlag;
    bool scaled;
    bool runMap;
};

std::string Describe(const Case& c, const RECT& r, int x, int y, const RECT& area, uint32_t key) {
    char buf[300];
    snprintf(buf, sizeof buf,
             "dst%d kind%d mode%d p%d tint%06X w%d trans%d scaled%d runmap%d rect(%d,%d,%d,%d) at(%d,%d) "
             "area(%d,%d,%d,%d) key%X",
             c.dstType == 0 ? 16 : 32, c.kind, c.mode, c.param, c.tint, c.weighted, c.transFlag, c.scaled,
             c.runMap, (int)r.left, (int)r.top, (int)r.right, (int)r.bottom, x, y, (int)area.left,
             (int)area.top, (int)area.right, (int)area.bottom, key);
    return buf;
}

// Run builds random images and settings, writes the expected bytes with the model, draws with the
// blitter, and compares every destination byte. failures counts mismatched runs; only the first
// five are reported.
class BlitModel {
  public:
    // wide: sources of up to 80 pixels a line, so that whole registers and long runs are drawn.
    BlitModel(uint32_t seed, bool wide) : rng(seed), maxWidth(wide ? 80 : 11) {}

    int Rand(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    uint32_t Rand32() { return (uint32_t)rng(); }

    void Run(const Case& c) {
        const bool s16 = c.dstType == 0;
        const bool pal = c.kind == kPal, alpha = c.kind == kAlpha;
        const int sw = Rand(1, maxWidth), sh = Rand(1, 7);
        TestImage src(c.dstType, pal, alpha, sw, sh, Rand(0, 5));
        TestImage dst(c.dstType, false, false, Rand(1, maxWidth + 7), Rand(1, 12), Rand(0, 5));
        for (auto& b : dst.pixels)
            b = (uint8_t)Rand32();
        for (auto& b : src.pixels)
            b = (uint8_t)Rand32();
        for (auto& b : src.palette)
            b = (uint8_t)Rand32();
        // Alpha 0 and 255 are the values with rules of their own.
        if (alpha)
            for (int y = 0; y < sh; ++y)
                for (int x = 0; x < sw; ++x) {
                    int r = Rand(0, 3);
                    // Half of the alpha pixels are forced to 0 or 255.
                    if (r < 2) src.At(x, y)[s16 ? 2 : 3] = r == 0 ? 0 : 255;
                }
        // A key that matches some pixels; sometimes one that does not fit the pixel.
        uint32_t key = src.Get(Rand(0, sw - 1), Rand(0, sh - 1));
        // The key is masked to the pixel width. One run in six sets a bit above it, except for
        // 32-bit direct sources, so only full-width comparisons miss every pixel.
        if (pal)
            key &= 0xFF;
        else if (s16)
            key &= 0xFFFF;
        if (Rand(0, 5) == 0) key |= pal ? 0x100u : s16 ? 0x10000u : 0;
        // Up to half the pixels are set to the key. A 16-bit alpha source keeps the upper bits of
        // pixel (0,0) there.
        for (int i = 0, n = Rand(0, sw * sh / 2); i < n; ++i) {
            uint32_t v = pal   ? (key & 0xFF)
                         : s16 ? (key & 0xFFFF) | (alpha ? src.Get(0, 0) & 0xFFFF0000 : 0)
                               : key;
            src.Set(Rand(0, sw - 1), Rand(0, sh - 1), v);
        }
        src.base.transparentColor = key;
        src.base.paletteCount = 256;
        // A valid random run map.
        std::vector<uint8_t> codes;
        std::vector<int> kinds((size_t)sw * sh);
        for (int y = 0; y < sh; ++y) {
            for (int x = 0; x < sw;) {
                // Each code holds the kind in its top two bits and the length minus one in its low
                // six. A quarter of the runs are up to 64 long, the rest 1 to 3, and each run is
                // cut at the line's end.
                int n = std::min(Rand(1, 4) == 1 ? Rand(1, 64) : Rand(1, 3), sw - x), k = Rand(0, 2);
                codes.push_back((uint8_t)(k << 6 | (n - 1)));
                for (int i = 0; i < n; ++i)
                    kinds[(size_t)y * sw + x + i] = k;
                x += n;
            }
            codes.push_back(0xC0);
        }
        // A source with alpha sometimes has its map as the conversion builds it, and then a few pixels
        // changed: lines that still match their map's values are drawn from their pixels, the others
        // by their runs, which keep the kinds of the pixels the map was made from.
        if (c.runMap && alpha && Rand(0, 1)) {
            src.runMap.assign((size_t)(sw + 5) * sh, 0);
            src.base.runMap = src.runMap.data();
            BuildMemImgRunMap(&src.view);
            src.base.runMapValid = 1;
            for (int yy = 0; yy < sh; ++yy)
                for (int xx = 0; xx < sw; ++xx) {
                    const uint8_t a = src.At(xx, yy)[s16 ? 2 : 3];
                    // The kinds come from the alpha values before the changes below, so a changed
                    // pixel is modelled by its old run.
                    kinds[(size_t)yy * sw + xx] = a == 0 ? 0 : a == 255 ? 1 : 2;
                }
            for (int i = 0, n = Rand(0, 3); i < n; ++i)
                src.At(Rand(0, sw - 1), Rand(0, sh - 1))[s16 ? 2 : 3] = (uint8_t)(Rand(0, 2) == 0 ? 0
                                                                                  : Rand(0, 1)    ? 255
                                                                                                  : Rand32());
        } else if (c.runMap) {
            src.SetRunMap(codes);
        }

        std::unique_ptr<TestImage> blend;
        if (c.weighted) {
            // The blend image may be larger than the source and has its own pitch, which the
            // model's lookup uses.
            blend =
                std::make_unique<TestImage>(2, false, false, sw + Rand(0, 2), sh + Rand(0, 2), Rand(0, 3));
            for (auto& b : blend->pixels)
                b = (uint8_t)Rand32();
            BuildBlendBorderRamp(Rand(0, 255), Rand(0, 255));
        }

        const int dw = dst.base.width, dh = dst.base.height;
        RECT area;
        area.left = Rand(0, dw - 1);
        area.right = Rand(area.left, dw);
        area.top = Rand(0, dh - 1);
        area.bottom = Rand(area.top, dh);
        // A quarter of the runs clip to the whole destination.
        if (Rand(0, 3) == 0) area = {0, 0, dw, dh};
        // SetDraw sets the mode, parameter, tint and area that the later CompositeMemImg call
        // reads.
        SetDraw(c.mode, c.param, c.tint, area);

        const std::vector<uint8_t> before = dst.pixels;
        std::vector<uint8_t> expect = dst.pixels;
        RECT rect = {};
        int x = 0, y = 0;
        Set set;
        bool mirrored = false, flipped = false;
        if (c.scaled) {
            // One scaled run in ten has zero width. The swaps below mirror or flip the rectangle.
            int w = Rand(0, 3) == 0 ? sw : Rand(1, maxWidth + 5), h = Rand(0, 3) == 0 ? sh : Rand(1, 12);
            if (Rand(0, 9) == 0) w = 0;
            rect.left = Rand(-8, dw);
            rect.top = Rand(-6, dh);
            rect.right = rect.left + w;
            rect.bottom = rect.top + h;
            if (Rand(0, 1)) std::swap(rect.left, rect.right);
            if (Rand(0, 1)) std::swap(rect.top, rect.bottom);
            mirrored = rect.left > rect.right;
            flipped = rect.top > rect.bottom;
            // An unmirrored, unflipped rectangle of the source's own size is modelled as a plain
            // blit at its corner.
            if (!mirrored && !flipped && w == sw && h == sh) {
                set = kPlain;
                x = rect.left;
                y = rect.top;
            } else {
                set = kScaled;
            }
        } else {
            x = Rand(-sw, dw);
            y = Rand(-sh, dh);
            if (c.runMap && Rand(0, 1)) { // fully visible, so the run-map path is taken
                x = Rand(area.left, std::max<int>(area.left, area.right - sw));
                y = Rand(area.top, std::max<int>(area.top, area.bottom - sh));
            }
            set = kPlain;
        }

        // The model.
        int mode = c.mode;
        const int p = c.param;
        // Modes above 11 and modes 5 to 9 draw nothing. So do modes 1 and 2 at p 0, and mode 3 at
        // p 0 except for palette sources.
        bool draws = !((unsigned)mode > 11 || (mode >= 5 && mode <= 9) ||
                       ((mode == 1 || mode == 2) && p == 0) || (mode == 3 && p == 0 && !pal));
        if (mode == 1 && p == 255) mode = 0;
        const int nl = std::min(rect.left, rect.right), nt = std::min(rect.top, rect.bottom);
        const int ndw = std::abs((int)(rect.right - rect.left)),
                  ndh = std::abs((int)(rect.bottom - rect.top));
        RECT clip;
        if (set == kScaled)
            clip = {nl, nt, nl + ndw, nt + ndh};
        else
            clip = {x, y, x + sw, y + sh};
        clip.left = std::max(clip.left, area.left);
        clip.top = std::max(clip.top, area.top);
        clip.right = std::min(clip.right, area.right);
        clip.bottom = std::min(clip.bottom, area.bottom);
        if (clip.right <= clip.left || clip.bottom <= clip.top) draws = false;
        // The run map is modelled only with transFlag 1 and the whole source inside the area.
        if (set == kPlain && c.runMap && c.transFlag == 1 && clip.left == x && clip.top == y &&
            clip.right == x + sw && clip.bottom == y + sh)
            set = kRunMap;
        const Model m = {set, s16, c.kind, mode, p, c.weighted, c.tint, c.transFlag, key, src.palette.data()};
        // Steps are 16.16 fixed point. Example: 67 columns from 61 give step 71982. Column 66 maps
        // to 66 * 65536 / 71982 = 60, the last source column.
        const uint32_t stepX = ndw ? (uint32_t)((int64_t)ndw * 65536 / sw) : 0;
        const uint32_t stepY = ndh ? (uint32_t)((int64_t)ndh * 65536 / sh) : 0;

        for (int Y = clip.top; draws && Y < clip.bottom; ++Y) {
            int v;
            if (set == kScaled) {
                int t = (int)((int64_t)(Y - nt) * 65536 / stepY);
                v = flipped ? sh - 1 - t : t;
            } else {
                v = Y - y;
            }
            // The red carry passes only between the two pixels of a pair, so it starts clear on
            // each line.
            bool carry = false;
            for (int X = clip.left; X < clip.right; ++X) {
                int u;
                if (set == kScaled) {
                    int s = (int)((int64_t)(X - nl) * 65536 / stepX);
                    u = mirrored ? sw - 1 - s : s;
                } else {
                    u = X - x;
                }
                const uint32_t raw = pal   ? *src.At(u, v)
                                     : s16 ? (uint32_t)(src.Get(u, v) & 0xFFFF)
                                           : src.Get(u, v);
                const uint32_t a = alpha ? src.At(u, v)[s16 ? 2 : 3] : 0;
                const uint32_t w =
                    c.weighted ? BlendBorderRamp[blend->pixels[(size_t)v * blend->base.pitch + u]] : 0;
                const int runKind = set == kRunMap ? kinds[(size_t)v * sw + u] : -1;
                uint8_t* dp = expect.data() + (size_t)Y * dst.base.pitch + (size_t)X * (s16 ? 2 : 4);
                uint32_t d = 0, out;
                std::memcpy(&d, dp, s16 ? 2 : 4);
                const int col = X - clip.left;
                // The 16-bit fast add, and the fast subtract on plain blits, work on pairs counted
                // from clip.left. An odd last pixel is drawn alone.
                const bool pairs = s16 && (m.AddFast() || (m.SubFast() && set == kPlain));
                const bool lone = (clip.right - clip.left) % 2 == 1 && X == clip.right - 1;
                if (pairs && !lone) {
                    // Pairs from the first drawn pixel; a pair with a skipped pixel combines the other alone.
                    const uint32_t keyLow = key & (pal ? 0xFF : 0xFFFF);
                    auto rawAt = [&](int XX) {
                        int uu = XX - x;
                        return pal ? (uint32_t)*src.At(uu, v) : (uint32_t)(src.Get(uu, v) & 0xFFFF);
                    };
                    // skip0 and skip1 test the pair's first and second pixel against the short
                    // key.
                    const bool skip0 = c.transFlag && rawAt(col % 2 == 0 ? X : X - 1) == keyLow;
                    const bool skip1 = c.transFlag && rawAt(col % 2 == 0 ? X + 1 : X) == keyLow;
                    const bool mine = col % 2 == 0 ? skip0 : skip1;
                    if (mine) continue;
                    const bool alone = skip0 || skip1;
                    const uint32_t e = Colour(m, raw);
                    if (col % 2 == 0 || alone) {
                        bool cr = false;
                        // A first or lone pixel saturates blue normally and records red's carry.
                        // The second pixel of a pair takes that carry into its blue.
                        out = m.mode == 2 ? RefAdd16(d, e, true, -1, &cr) : RefSub16(d, e, -1, &cr);
                        carry = cr;
                    } else {
                        out = m.mode == 2 ? RefAdd16(d, e, true, carry, nullptr)
                                          : RefSub16(d, e, carry, nullptr);
                    }
                    std::memcpy(dp, &out, 2);
                    continue;
                }
                if (RefPixel(m, raw, a, w, runKind, d, &out)) std::memcpy(dp, &out, s16 ? 2 : 4);
            }
        }

        // The blitter draws into dst only after expect has been built from the untouched bytes.
        if (c.scaled)
            CompositeMemImgScaled(&dst.view, &src.view, &rect, c.transFlag, blend ? &blend->view : nullptr);
        else
            CompositeMemImg(&dst.view, &src.view, x, y, c.transFlag, blend ? &blend->view : nullptr);

        if (dst.pixels != expect) {
            ++failures;
            if (failures <= 5) {
                std::string where;
                for (size_t i = 0; i < expect.size(); ++i)
                    if (dst.pixels[i] != expect[i]) {
                        char b[96];
                        snprintf(b, sizeof b, " byte %zu (line %zu): got %02X want %02X was %02X", i,
                                 i / dst.base.pitch, dst.pixels[i], expect[i], before[i]);
                        where += b;
                        // The report is cut off after about 300 characters.
                        if (where.size() > 300) break;
                    }
                ADD_FAILURE() << Describe(c, rect, x, y, area, key) << where;
            }
        }
    }

    std::mt19937 rng;
    int maxWidth;
    int failures = 0;
};

// The list includes modes that draw nothing and values out of range.
const int kModes[] = {0, 1, 2, 3, 4, 10, 11, 5, 9, 12, -1};
const int kParams[] = {0, 1, 100, 128, 200, 254, 255};
// The second tint checks that a set top byte is ignored.
const uint32_t kTints[] = {0xFFFFFF, 0xFF000000 | 0xFFFFFF, 0xFFFFFE, 0x80C040, 0x000000};

void RunAll(bool scaled, bool wide = false) {
    // Each path has a fixed seed, so failures repeat.
    BlitModel model(scaled ? 7 : 3, wide);
    for (int dstType = 0; dstType < 2; ++dstType)
        for (Kind kind : {kPal, kDirect, kAlpha})
            for (int mode : kModes)
                for (int param : kParams)
                    for (uint32_t tint : kTints)
                        if (!wide || tint == 0xFFFFFF || tint == 0x80C040)
                            for (int weighted = 0; weighted < 2; ++weighted)
                                for (int transFlag : {0, 1, 2})
                                    for (int runMap = 0; runMap < (scaled ? 1 : 2); ++runMap)
                                        for (int trial = 0; trial < 2; ++trial)
                                            model.Run({dstType, kind, mode, param, tint, weighted != 0,
                                                       transFlag, scaled, runMap != 0});
    EXPECT_EQ(model.failures, 0);
}

class BlitModelTest : public ::testing::Test {
  protected:
    // The blend tables are built before each test draws.
    void SetUp() override { BuildBlendTables(); }
};

TEST_F(BlitModelTest, PlainBlitMatchesModel) {
    RunAll(false);
}
TEST_F(BlitModelTest, ScaledBlitMatchesModel) {
    RunAll(true);
}
// Lines long enough for the vector kernels: long runs of a run map, mirrored lines at one source
// pixel per pixel.
TEST_F(BlitModelTest, WideBlitsMatchModel) {
    RunAll(false, true);
    RunAll(true, true);
}

} // namespace
