// Triangle rasteriser and rectangle fill against per-pixel models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "draw_params.h"
#include "image/blend_tables.h"
#include "image/color_format.h"
#include "softrender/raster.h"

namespace {

// A memory image over its own buffer.
struct Img {
    MemImgBase base{};
    MEMIMG view{};
    // base.format points at this member, and base and view point into pixels, so these addresses
    // belong to this Img.
    ColorFormat format{};
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> palette;

    // The default pitchPad of 3 leaves padding at the end of each line, so a line's pitch is not a
    // whole number of pixels. A zeroed 2048-byte palette is attached even when hasPalette stays 0.
    Img(int w, int h, int type, int bytesPerPixel, int pitchPad = 3) {
        base.width = w;
        base.height = h;
        base.pitch = w * bytesPerPixel + pitchPad;
        base.colorType = type;
        format.bytesPerPixel = (uint16_t)bytesPerPixel;
        base.format = &format;
        pixels.assign((size_t)base.pitch * h, 0);
        palette.assign(2048, 0);
        base.palette = palette.data();
        base.pixels = pixels.data();
        view.mark = MEMIMG_MARK;
        view.width = w;
        view.height = h;
        view.pixels = pixels.data();
        view.base = &base;
    }
    uint8_t* At(int x, int y) {
        return pixels.data() + (size_t)y * base.pitch + (size_t)x * format.bytesPerPixel;
    }
    // Reads 4 bytes whatever bytesPerPixel is, so use it only on 4-byte images.
    uint32_t Get32(int x, int y) {
        uint32_t v;
        memcpy(&v, At(x, y), 4);
        return v;
    }
    void Set32(int x, int y, uint32_t v) { memcpy(At(x, y), &v, 4); }
    uint16_t Get16(int x, int y) {
        uint16_t v;
        memcpy(&v, At(x, y), 2);
        return v;
    }
    void Set16(int x, int y, uint16_t v) { memcpy(At(x, y), &v, 2); }
};

// Writes the global draw settings that the wrapper calls read. The fixture puts the old ones back
// after each test.
void SetState(int mode, int param, uint32_t tint, RECT area) {
    g_draw = {mode, param, tint, area};
}

class Raster : public ::testing::Test {
  protected:
    // Every test sees BlendBorderRamp reversed: a blend-image byte b becomes weight 255 - b. For
    // example, byte 0 gives full weight 255.
    void SetUp() override {
        BuildBlendTables();
        for (int b = 0; b < 256; ++b)
            BlendBorderRamp[b] = (uint8_t)(255 - b);
        saved_ = g_draw;
    }
    void TearDown() override { g_draw = saved_; }
    BlitParams saved_;
};

// Each vertex takes four numbers in the order x, y, u, v. The parameters named w are the texel v
// coordinates.
void Tri(RasterVertex v[3], int x0, int y0, int u0, int w0, int x1, int y1, int u1, int w1, int x2, int y2,
         int u2, int w2) {
    const RasterVertex c[3] = {{x0, y0, u0, w0}, {x1, y1, u1, w1}, {x2, y2, u2, w2}};
    memcpy(v, c, sizeof c);
}

// Source whose texel (x, y) is 0x01000000 | y << 8 | x, and a map of which texel each pixel took.
struct Coverage {
    // Each pixel is read back as the source texel it took. tx and ty fit in a byte each, because
    // MapTriangle decodes only bits 0-7 and 8-15.
    std::vector<int> texel; // -1 untouched, else ty * 256 + tx
};

// Draws in mode 0 (copy) onto a zeroed 32-bit target. Every texel carries 0x01 in its top byte, so
// any pixel that was drawn is nonzero and can be told apart from an untouched 0. Sources must be
// at most 256 texels each way for the decode to hold.
Coverage MapTriangle(const RasterVertex v[3], int dw, int dh, int sw, int sh, RECT area) {
    Img src(sw, sh, 1, 4), dst(dw, dh, 1, 4);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x)
            src.Set32(x, y, 0x01000000u | (uint32_t)y << 8 | (uint32_t)x);
    SetState(0, 0, 0xFFFFFF, area);
    RasterizeMemImgTriangle(&dst.view, &src.view, v, 0, nullptr, 0);
    Coverage c;
    c.texel.assign((size_t)dw * dh, -1);
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            const uint32_t t = dst.Get32(x, y);
            // For example, the value 0x01000305 decodes to ty = 3 and tx = 5, stored as 3 * 256 +
            // 5.
            if (t) c.texel[(size_t)y * dw + x] = (int)(((t >> 8) & 0xFF) * 256 + (t & 0xFF));
        }
    return c;
}

// A triangle one row tall, from (0,0) to (10,0) over (0,1). Only row 0 is drawn, and it includes
// column 10. Row 1, the bottom vertex's row, stays untouched.
TEST_F(Raster, OneRowTriangleDrawsTopRowAndRightEnd) {
    RasterVertex v[3];
    Tri(v, 0, 0, 0, 0, 10, 0, 10, 0, 0, 1, 0, 1);
    const Coverage c = MapTriangle(v, 16, 4, 16, 4, RECT{0, 0, 16, 4});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(c.texel[y * 16 + x], (y == 0 && x <= 10) ? x : -1) << x << "," << y;
}

// Two triangles sharing the diagonal give each pixel of the 16 x 16 square exactly its own texel.
// Column 16, row 16 and everything beyond stay 0.
TEST_F(Raster, QuadAsTwoTrianglesCoversExactlyTheSourceEachPixelItsOwnTexel) {
    RasterVertex a[3], b[3];
    Tri(a, 0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 16);
    Tri(b, 16, 0, 16, 0, 0, 16, 0, 16, 16, 16, 16, 16);
    Img src(16, 16, 1, 4), dst(20, 20, 1, 4);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            src.Set32(x, y, 0x01000000u | (uint32_t)y << 8 | (uint32_t)x);
    SetState(0, 0, 0xFFFFFF, RECT{0, 0, 20, 20});
    RasterizeMemImgTriangle(&dst.view, &src.view, a, 0, nullptr, 0);
    RasterizeMemImgTriangle(&dst.view, &src.view, b, 0, nullptr, 0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            EXPECT_EQ(dst.Get32(x, y),
                      (x < 16 && y < 16) ? (0x01000000u | (uint32_t)y << 8 | (uint32_t)x) : 0u)
                << x << "," << y;
}

// Three hundred random triangles are drawn with y clamped to 0 or more. Inside the smaller draw
// area, each pixel must take the same texel as in the unclipped walk, so clipping must not shift
// texture stepping. Outside it, pixels stay untouched.
TEST_F(Raster, ClippingKeepsTexelsOfTheUnclippedWalk) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pos(-6, 26), tex(-4, 20);
    for (int i = 0; i < 300; ++i) {
        RasterVertex v[3];
        for (auto& k : v) {
            k.x = pos(rng);
            k.y = std::max(0, pos(rng));
            k.u = tex(rng);
            k.v = tex(rng);
        }
        const Coverage full = MapTriangle(v, 24, 24, 16, 16, RECT{0, 0, 24, 24});
        const RECT area{5, 3, 17, 19};
        const Coverage clip = MapTriangle(v, 24, 24, 16, 16, area);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) {
                const bool inside = x >= area.left && x < area.right && y >= area.top && y < area.bottom;
                ASSERT_EQ(clip.texel[y * 24 + x], inside ? full.texel[y * 24 + x] : -1)
                    << i << ": " << x << "," << y;
            }
    }
}

TEST_F(Raster, DegenerateAndEmptyAreaDrawNothing) {
    RasterVertex line[3], ok[3];
    // Three collinear vertices give a triangle of no area.
    Tri(line, 0, 0, 0, 0, 5, 5, 5, 5, 10, 10, 10, 10);
    Tri(ok, 0, 0, 0, 0, 10, 0, 10, 0, 0, 10, 0, 10);
    // The three cases are a degenerate triangle, a draw area of zero width, and a draw area of
    // zero height.
    for (auto& c : {MapTriangle(line, 16, 16, 16, 16, RECT{0, 0, 16, 16}),
                    MapTriangle(ok, 16, 16, 16, 16, RECT{4, 4, 4, 16}),
                    MapTriangle(ok, 16, 16, 16, 16, RECT{0, 8, 16, 8})})
        for (int t : c.texel)
            ASSERT_EQ(t, -1);
}

TEST_F(Raster, NegativeTopCornerStartsOnTheRowBelowIt) {
    RasterVertex v[3];
    // Top corner at y = -3, middle on the right: rows -2 .. y_n.
    Tri(v, 0, -3, 0, 0, 8, 2, 8, 5, 0, 6, 0, 9);
    Img src(16, 16, 1, 4), dst(16, 16, 1, 4);
    // Every texel is 0xFF bytes, so any drawn pixel is nonzero.
    for (auto& b : src.pixels)
        b = 0xFF;
    SetState(0, 0, 0xFFFFFF, RECT{0, 0, 16, 16});
    RasterizeMemImgTriangle(&dst.view, &src.view, v, 0, nullptr, 0);
    int lastRow = -1;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (dst.Get32(x, y)) lastRow = y;
    // The bottom vertex is at y = 6, and row 6 is the last one drawn.
    EXPECT_EQ(lastRow, 6);
}

TEST_F(Raster, NegativeTopWithMiddleOnTheLeftVisitsTheMiddleRowTwice) {
    RasterVertex v[3];
    Tri(v, 5, -3, 0, 0, 0, 2, 0, 0, 6, 8, 0, 0);
    Img dst(16, 16, 0, 2);
    // Mode 2 (saturating add) at param 255, with no source and a flat colour of 1, adds one to the
    // blue field each time a pixel is visited. A pixel's value therefore counts its visits.
    SetState(2, 255, 0xFFFFFF, RECT{0, 0, 16, 16});
    RasterizeMemImgTriangle(&dst.view, nullptr, v, 0, nullptr, 1); // adds blue 1 per visit
    for (int y = 0; y < 16; ++y) {
        int most = 0;
        for (int x = 0; x < 16; ++x)
            most = std::max(most, (int)dst.Get16(x, y));
        // Row 2 is the middle vertex's row and is visited twice. Rows up to 7 are visited once,
        // and the bottom vertex's row 8 is not visited.
        EXPECT_EQ(most, y == 2 ? 2 : (y < 8 ? 1 : 0)) << "row " << y;
    }
}

// Per-pixel model of the copy (mode 0) and alpha (mode 1) routines.
struct CopyOpts {
    // is32 selects a 32-bit target. palette selects an indexed source. alphaSrc gives the source
    // an alpha byte. blend adds a weight image. key makes texels equal to the transparent colour
    // skip.
    bool is32, palette, alphaSrc, blend, key;
    uint32_t tint;
};

// Field i of a pixel. For 32-bit, i counts bytes upward from the lowest. For 16-bit, i = 0 is the
// 5-bit top field, 1 the 6-bit middle field, and 2 the 5-bit bottom field. Put writes the same
// order back.
int Chan(uint32_t px, bool is32, int i) {
    if (is32) return (int)((px >> (8 * i)) & 0xFF);
    static const int sh[3] = {11, 5, 0}, mk[3] = {31, 63, 31};
    return (int)((px >> sh[i]) & mk[i]);
}
uint32_t Put(uint32_t old, const int c[3], bool is32) {
    // The target's fourth byte is kept from old. The 16-bit form has no such byte.
    if (is32) return (old & 0xFF000000u) | (uint32_t)c[2] << 16 | (uint32_t)c[1] << 8 | (uint32_t)c[0];
    return (uint32_t)(c[0] << 11 | c[1] << 5 | c[2]);
}
// Picks the tint byte for field i. 32-bit uses byte i. 16-bit uses byte 2 - i, so that field 0 (at
// bit 11) takes the tint's top byte. For example, tint 0x80C0FE on a 16-bit target gives 0x80 for
// field 0 and 0xFE for field 2.
int TintByte(uint32_t tint, bool is32, int i) {
    return (int)((tint >> 8 * (is32 ? i : 2 - i)) & 0xFF);
}

// Returns the new target pixel; skip leaves it.
uint32_t ModelBlend(const CopyOpts& o, int mode, int p, uint32_t raw, uint32_t colour, int w, uint32_t trans,
                    uint32_t d) {
    const bool tinted = (o.tint & 0xFFFFFF) != 0xFFFFFF;
    // A palette source never uses alpha, even when alphaSrc is set.
    const bool alpha = o.alphaSrc && !o.palette;
    // The key test compares the raw texel exactly. Alpha sources skip it and use their alpha
    // instead.
    if (o.key && !alpha && raw == trans) return d;
    int a = 255;
    // On 32-bit the alpha is the top byte. A 16-bit alpha texel is 4 bytes with alpha in byte 2.
    if (alpha) a = o.is32 ? (int)(raw >> 24) : (int)((raw >> 16) & 0xFF);
    // When keyed, a fully clear alpha texel leaves the target, except in modes 4 and 11.
    if (alpha && o.key && a == 0 && mode != 4 && mode != 11) return d;
    // When keyed, a fully opaque texel is drawn as if it had no alpha.
    const bool useA = alpha && !(o.key && a == 255);
    int s[3], dc[3];
    for (int i = 0; i < 3; ++i) {
        s[i] = Chan(colour, o.is32, i);
        // Mode 10 inverts each source field against its maximum: 255, or 63 or 31 on 16-bit.
        if (mode == 10) s[i] = (o.is32 ? 255 : (i == 1 ? 63 : 31)) - s[i];
        // The tint scales with truncation. For example, s = 200 with tint byte 0x80 gives 200 *
        // 128 / 255 = 100.
        if (tinted) s[i] = s[i] * TintByte(o.tint, o.is32, i) / 255;
        dc[i] = Chan(d, o.is32, i);
    }
    // In modes 2 and 3 the source is first scaled by weight w, alpha a and param p. The result is
    // then added to the target with saturation (mode 2) or subtracted from it (mode 3). For
    // example, on 32-bit with neither weight nor alpha, s = 200 and p = 128 give 100.
    if (mode == 2 || mode == 3) {
        int x[3];
        for (int i = 0; i < 3; ++i) {
            const int64_t si = s[i];
            if (o.is32) {
                if (o.blend && useA)
                    x[i] = (int)(si * w * a * p >> 24);
                else if (o.blend)
                    x[i] = (int)(si * w * p >> 16);
                else if (useA)
                    x[i] = (int)(si * a * p >> 16);
                else
                    x[i] = (int)(si * p / 255);
            } else {
                int64_t j = si;
                if (o.blend && useA)
                    j = si * w * a >> 16;
                else if (o.blend)
                    j = si * w >> 8;
                else if (useA) {
                    // The 16-bit alpha path scales the untinted field by a, then applies the tint.
                    // The other paths start from the tinted s.
                    j = Chan(colour, false, i) * a >> 8;
                    if (tinted) j = j * TintByte(o.tint, false, i) / 255;
                }
                x[i] = (int)(j * p / 255);
            }
        }
        const uint32_t X = Put(0, x, o.is32);
        if (mode == 2)
            return o.is32 ? AddPixelSaturated32(X, d) : AddPixelSaturated16((uint16_t)X, (uint16_t)d);
        return o.is32 ? SubtractPixelSaturated32(X, d) : SubtractPixelSaturated16((uint16_t)X, (uint16_t)d);
    }
    // In mode 4 (multiply) p plays no part. Each field becomes d * s >> n, where n is the field's
    // bit count, and each of weight and alpha multiplies in and adds 8 to the shift. For example,
    // 32-bit d = 200 and s = 128 give 100.
    if (mode == 4) {
        for (int i = 0; i < 3; ++i) {
            const int n = o.is32 ? 8 : (i == 1 ? 6 : 5);
            uint64_t prod = (uint64_t)dc[i] * s[i];
            int shift = n;
            if (o.blend) prod *= w, shift += 8;
            if (useA) prod *= a, shift += 8;
            dc[i] = (int)(prod >> shift);
        }
        return Put(d, dc, o.is32);
    }
    if (mode == 11) {
        for (int i = 0; i < 3; ++i) {
            const int n = o.is32 ? 8 : (i == 1 ? 6 : 5);
            // e is the multiplied field minus the target, so mode 11 moves the target toward d * s
            // by the given factors.
            const int64_t e = ((s[i] * dc[i]) >> n) - dc[i];
            if (o.blend && useA)
                dc[i] += (int)std::floor((double)(e * w * a * p) / 16777216.0);
            else if (o.blend)
                dc[i] += (int)std::floor((double)(e * w * p) / 65536.0);
            else if (useA && !o.is32 && !tinted && i == 1)
                dc[i] += (int)std::floor((double)((((s[i] * dc[i]) >> 1) - 32 * dc[i]) * (int64_t)a * p) /
                                         2097152.0);
            else if (useA)
                dc[i] += (int)std::floor((double)(e * a * p) / 65536.0);
            else if (o.is32)
                dc[i] += (int)std::floor((double)(e * p) / 256.0);
            else
                dc[i] += (int)(e * p / 255);
        }
        return Put(d, dc, o.is32);
    }
    // Modes 1 and 10 move the target toward s. Most branches floor, but 16-bit with no weight or
    // alpha truncates toward zero. For example, d = 10, s = 0 and p = 128 give 10 + (-1280 / 255)
    // = 5, where flooring would give 4.
    if (mode == 1 || mode == 10) {
        for (int i = 0; i < 3; ++i) {
            const int64_t diff = s[i] - dc[i];
            if (o.blend && useA)
                dc[i] += (int)std::floor((double)(diff * w * a * p) / 16777216.0);
            else if (o.blend)
                dc[i] += (int)std::floor((double)(diff * w * p) / 65536.0);
            else if (useA)
                dc[i] += (int)std::floor((double)(diff * a * p) / 65536.0);
            else if (o.is32)
                dc[i] += (int)std::floor((double)(diff * p) / 256.0);
            else
                dc[i] += (int)(diff * p / 255);
        }
        return Put(d, dc, o.is32);
    }
    // In mode 0 with neither weight nor alpha, the colour is copied. When tinted, the fourth byte
    // comes from the target.
    if (!o.blend && !useA) return tinted ? Put(d, s, o.is32) : colour;
    // In mode 0 with weight or alpha, p is ignored. The move toward s is w / 256, a / 256 or w * a
    // / 65536, floored.
    for (int i = 0; i < 3; ++i) {
        const int diff = s[i] - dc[i];
        if (o.blend && useA)
            dc[i] += (int)std::floor(diff * w * a / 65536.0);
        else if (o.blend)
            dc[i] += (int)std::floor(diff * w / 256.0);
        else
            dc[i] += (int)std::floor(diff * a / 256.0);
    }
    return Put(d, dc, o.is32);
}

TEST_F(Raster, TexturedModesEveryOptionMatchTheModel) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> pos(-3, 19), tex(-2, 12), byte(0, 255);
    int checked = 0;
    for (int combo = 0; combo < 64; ++combo) {
        // The combo bits, in order from bit 0, select is32, palette, alphaSrc, blend, key and
        // tint. All 64 mixes run against every listed mode and param.
        CopyOpts o{(combo & 1) != 0, (combo & 2) != 0,  (combo & 4) != 0,
                   (combo & 8) != 0, (combo & 16) != 0, (combo & 32) ? 0x80C0FEu : 0xFFFFFFu};
        const int runs[][2] = {{0, 77},  {1, 255},  {1, 0},    {1, 1},  {1, 128}, {1, 254}, {2, 0},   {2, 1},
                               {2, 200}, {2, 255},  {3, 0},    {3, 90}, {3, 255}, {4, 0},   {4, 200}, {10, 0},
                               {10, 1},  {10, 128}, {10, 255}, {11, 0}, {11, 1},  {11, 77}, {11, 255}};
        for (const auto& run : runs) {
            const int runMode = run[0], param = run[1];
            // A palette texel is one index byte. A 32-bit or alpha texel is 4 bytes, and a 16-bit
            // direct texel is 2.
            const int texelSize = o.palette ? 1 : (o.is32 || o.alphaSrc) ? 4 : 2;
            const int dstSize = o.is32 ? 4 : 2;
            Img src(10, 10, o.is32 ? 1 : 0, texelSize), dst(16, 16, o.is32 ? 1 : 0, dstSize),
                blend(12, 12, 0, 2);
            src.base.hasPalette = o.palette ? 1 : 0;
            src.base.hasAlpha = o.alphaSrc ? 1 : 2;
            for (auto& b : src.pixels)
                b = (uint8_t)byte(rng);
            for (auto& b : src.palette)
                b = (uint8_t)byte(rng);
            for (auto& b : blend.pixels)
                b = (uint8_t)byte(rng);
            for (auto& b : dst.pixels)
                b = (uint8_t)byte(rng);
            // Some texels equal the key, some with alpha 0 and 255.
            const uint32_t trans = o.palette ? 7u : o.is32 ? src.Get32(1, 1) : src.Get16(1, 1);
            src.base.transparentColor = trans;
            if (o.palette) src.At(2, 2)[0] = 7;
            // An alpha source gets one fully clear texel and one fully opaque texel.
            if (!o.palette && o.alphaSrc) {
                src.At(3, 3)[o.is32 ? 3 : 2] = 0;
                src.At(4, 4)[o.is32 ? 3 : 2] = 255;
            }
            RasterVertex v[3];
            for (auto& k : v) {
                k.x = pos(rng);
                k.y = std::max(0, pos(rng));
                k.u = tex(rng);
                k.v = tex(rng);
            }
            const RECT area{1, 1, 15, 14};
            // The same triangle and area are drawn over a 10 x 10 coded source, which tells which
            // texel each pixel took.
            const Coverage cov = MapTriangle(v, 16, 16, 10, 10, area);
            const std::vector<uint8_t> before = dst.pixels;
            SetState(runMode, param, o.tint, area);
            // A param of 0 in modes 1 or 2, or in mode 3 from a non-palette source, is expected to
            // leave the target as it was.
            const bool none = param == 0 && (runMode == 1 || runMode == 2 || (runMode == 3 && !o.palette));
            RasterizeMemImgTriangle(&dst.view, &src.view, v, o.key ? 7 : 0, o.blend ? &blend.view : nullptr,
                                    0);
            // Wraps the saved bytes in an image of the target's pitch so the expected pixels can
            // be read. Only the pixel size matters here, not the type.
            Img ref(16, 16, 0, dstSize);
            ref.pixels = before;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    const int t = cov.texel[y * 16 + x];
                    uint32_t expect = o.is32 ? ref.Get32(x, y) : ref.Get16(x, y);
                    if (t >= 0 && !none) {
                        const int tx = t & 0xFF, ty = t >> 8;
                        uint32_t raw = 0;
                        memcpy(&raw, src.At(tx, ty), (size_t)texelSize);
                        uint32_t colour = raw;
                        if (o.palette) {
                            colour = 0;
                            // Palette entries are as wide as the target pixel, at raw * dstSize.
                            memcpy(&colour, src.palette.data() + raw * dstSize, (size_t)dstSize);
                        } else if (!o.is32) {
                            colour = raw & 0xFFFF;
                        }
                        // Mode 1 at param 255 is modelled as a plain copy.
                        const int mode = (runMode == 1 && param == 255) ? 0 : runMode;
                        // Reads byte tx of the weight image's row ty, not pixel tx. The fixture's
                        // ramp then maps it to 255 minus that byte.
                        expect = ModelBlend(o, mode, param, raw, colour, BlendBorderRamp[blend.At(0, ty)[tx]],
                                            trans, expect);
                        ++checked;
                    }
                    const uint32_t got = o.is32 ? dst.Get32(x, y) : dst.Get16(x, y);
                    ASSERT_EQ(got, expect)
                        << "combo " << combo << " param " << param << " at " << x << "," << y;
                }
        }
    }
    // Guards against the random triangles covering too few pixels to test anything.
    EXPECT_GT(checked, 1000);
}

TEST_F(Raster, FlatColourIsTintedThroughTheProductTable) {
    struct Case {
        // Worked case: 0x10 * 0x80 / 255 = 8, 0x20 gives 0x10, and 0x30 gives 0x18. The top byte
        // is kept. On 16-bit, 31 and 63 at 0x80 give 15 and 31, which pack to 0x7BEF.
        int type;
        uint32_t colour, tint, expect;
    } cases[] = {
        {1, 0x80102030u, 0x808080u, 0x80081018u},
        {1, 0x80102030u, 0x0000FFu, 0x80000030u},
        {1, 0x00FFFFFFu, 0xFFFFFEu, 0x00FFFFFEu},
        {0, 0xFFFFu, 0x808080u, 0x7BEFu},
    };
    for (const Case& c : cases) {
        const int size = c.type ? 4 : 2;
        Img dst(8, 8, c.type, size);
        RasterVertex v[3];
        Tri(v, 0, 0, 0, 0, 8, 0, 0, 0, 0, 8, 0, 0);
        SetState(0, 0, c.tint, RECT{0, 0, 8, 8});
        RasterizeMemImgTriangle(&dst.view, nullptr, v, 1, nullptr, c.colour);
        EXPECT_EQ(c.type ? dst.Get32(0, 0) : dst.Get16(0, 0), c.expect);
        // (7,7) lies outside the triangle, so it must stay 0.
        EXPECT_EQ(c.type ? dst.Get32(7, 7) : dst.Get16(7, 7), 0u);
    }
}

TEST_F(Raster, RefusedFormatsAndModesLeaveTheTargetUntouched) {
    RasterVertex v[3];
    Tri(v, 0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8);
    struct Case {
        int mode, param, dstType, dstPal, dstAlpha, srcType;
    } cases[] = {
        {5, 0, 1, 0, 0, 1},  {7, 0, 1, 0, 0, 1}, {9, 0, 1, 0, 0, 1}, {12, 0, 1, 0, 0, 1},
        {-1, 0, 1, 0, 0, 1}, {1, 0, 1, 0, 0, 1}, {0, 0, 1, 1, 0, 1}, {0, 0, 1, 0, 1, 1},
        {0, 0, 0, 0, 0, 1},  {0, 0, 2, 0, 0, 2}, {2, 0, 1, 0, 0, 1}, {1, 0, 0, 0, 0, -1},
    };
    for (const Case& c : cases) {
        Img src(8, 8, c.srcType < 0 ? 0 : c.srcType, 4), dst(8, 8, c.dstType, 4);
        for (auto& b : src.pixels)
            b = 0x5A;
        dst.base.hasPalette = c.dstPal;
        dst.base.hasAlpha = c.dstAlpha;
        SetState(c.mode, c.param, 0xFFFFFF, RECT{0, 0, 8, 8});
        RasterizeMemImgTriangle(&dst.view, c.srcType < 0 ? nullptr : &src.view, v, 0, nullptr, 0x12345678u);
        for (uint8_t b : dst.pixels)
            ASSERT_EQ(b, 0) << "mode " << c.mode << " dst type " << c.dstType;
    }
}

// Saturating whole-pixel add and subtract against their per-channel statements.
TEST_F(Raster, SaturatingAddAndSubtractMatchPerChannelRules) {
    std::mt19937 rng(3);
    for (int i = 0; i < 200000; ++i) {
        const uint32_t A = rng(), D = rng();
        // 32-bit add.
        {
            // Model of the saturating add: the lowest byte adds exactly and saturates at 255,
            // setting carry. Higher bytes add their halves, with the low bit set by either
            // operand's low bit or the carry. A carry out of the third byte appears at bit 24. For
            // example, bytes 3 and 5 give half 3 and low bit 1, so 7.
            const int q[3] = {(int)(A & 255), (int)(A >> 8 & 255), (int)(A >> 16 & 255)};
            const int d[3] = {(int)(D & 255), (int)(D >> 8 & 255), (int)(D >> 16 & 255)};
            int out[3];
            bool carry = q[0] + d[0] >= 256;
            out[0] = carry ? 255 : q[0] + d[0];
            for (int c = 1; c < 3; ++c) {
                const int half = (q[c] >> 1) + (d[c] >> 1);
                const int low = ((q[c] | d[c]) & 1) || carry;
                carry = half >= 128;
                out[c] = carry ? 255 : 2 * half + low;
            }
            const uint32_t expect =
                (carry ? 1u << 24 : 0) | (uint32_t)out[2] << 16 | (uint32_t)out[1] << 8 | out[0];
            ASSERT_EQ(AddPixelSaturated32(A, D), expect);
        }
        // 32-bit subtract.
        {
            const int x[3] = {(int)(A & 255), (int)(A >> 8 & 255), (int)(A >> 16 & 255)};
            const int d[3] = {(int)(D & 255), (int)(D >> 8 & 255), (int)(D >> 16 & 255)};
            int out[3];
            // Subtract: the lowest byte is exact and floors at 0. Higher bytes subtract their
            // halves and double the difference. The flag from the byte below adds 1, and a byte
            // that underflows becomes 0.
            bool f = d[0] >= x[0];
            out[0] = f ? d[0] - x[0] : 0;
            for (int c = 1; c < 3; ++c) {
                const bool fc = (d[c] >> 1) >= (x[c] >> 1);
                out[c] = fc ? 2 * ((d[c] >> 1) - (x[c] >> 1)) + (f ? 1 : 0) : 0;
                f = fc;
            }
            ASSERT_EQ(SubtractPixelSaturated32(A, D),
                      (uint32_t)out[2] << 16 | (uint32_t)out[1] << 8 | out[0]);
        }
        // 16-bit add and subtract.
        {
            const uint16_t a16 = (uint16_t)A, d16 = (uint16_t)D;
            const int q[3] = {a16 >> 11, a16 >> 5 & 63, a16 & 31},
                      d[3] = {d16 >> 11, d16 >> 5 & 63, d16 & 31};
            // In the 16-bit add, the bottom field is exact and saturates at 31. The middle field
            // works by halves and saturates to 62 plus its low bit. The top field works by halves
            // and saturates at 31.
            const bool cb = q[2] + d[2] >= 32;
            const int b = cb ? 31 : q[2] + d[2];
            const int gh = (q[1] >> 1) + (d[1] >> 1), gl = ((q[1] | d[1]) & 1) || cb;
            const bool cg = gh >= 32;
            const int g = cg ? 62 + gl : 2 * gh + gl;
            const int rh = (q[0] >> 1) + (d[0] >> 1);
            const int r = rh >= 16 ? 31 : 2 * rh + (((q[0] | d[0]) & 1) || cg);
            ASSERT_EQ(AddPixelSaturated16(a16, d16), (uint16_t)(r << 11 | g << 5 | b));

            const bool fb = d[2] >= q[2], fg = (d[1] >> 1) >= (q[1] >> 1), fr = (d[0] >> 1) >= (q[0] >> 1);
            const int sb = fb ? d[2] - q[2] : 0, sg = fg ? 2 * ((d[1] >> 1) - (q[1] >> 1)) : 0;
            const int sr = fr ? 2 * ((d[0] >> 1) - (q[0] >> 1)) + (fg ? 1 : 0) : 0;
            ASSERT_EQ(SubtractPixelSaturated16(a16, d16), (uint16_t)(sr << 11 | sg << 5 | sb));
        }
    }
}

// Rectangle fill: per-pixel model of every mode.
uint32_t ModelFill(int mode, int p, uint32_t c, uint32_t d, bool is32) {
    const int maxv[3] = {is32 ? 255 : 31, is32 ? 255 : 63, is32 ? 255 : 31};
    const int mulShift[3] = {is32 ? 8 : 5, is32 ? 8 : 6, is32 ? 8 : 5};
    // Truncation: dv = 10, t = -3 and p = 128 give 10 + (-384 / 255) = 9. mix32 floors the same
    // case: (2560 - 384) / 256 = 8.5, giving 8.
    auto mixS = [&](int dv, int t) { return dv + (p * t) / 255; }; // toward zero
    auto mix32 = [&](int dv, int t) { return (int)std::floor((dv * 256.0 + t * p) / 256.0); };
    // Mode 0 copies the (already tinted) colour. A 16-bit colour keeps only its low half.
    if (mode == 0) return is32 ? c : (c & 0xFFFF);
    int cc[3], dc[3], out[3];
    for (int i = 0; i < 3; ++i) {
        cc[i] = Chan(c, is32, i);
        dc[i] = Chan(d, is32, i);
    }
    if (mode == 2 || mode == 3) {
        int q[3];
        for (int i = 0; i < 3; ++i)
            q[i] = cc[i] * p / 255;
        const uint32_t x = Put(0, q, is32);
        if (mode == 2)
            return is32 ? AddPixelSaturated32(x, d) : AddPixelSaturated16((uint16_t)x, (uint16_t)d);
        return is32 ? SubtractPixelSaturated32(x, d) : SubtractPixelSaturated16((uint16_t)x, (uint16_t)d);
    }
    for (int i = 0; i < 3; ++i) {
        int s = cc[i];
        if (mode == 10) s = maxv[i] - s;
        // Mode 4 multiplies the target by the colour and ignores p.
        if (mode == 4) {
            out[i] = (dc[i] * s) >> mulShift[i];
            continue;
        }
        // Mode 11 mixes toward the multiplied value, so p sets how much of the multiply is taken.
        if (mode == 11) s = (dc[i] * s) >> mulShift[i];
        out[i] = is32 ? mix32(dc[i], s - dc[i]) : mixS(dc[i], s - dc[i]);
    }
    return Put(d, out, is32);
}

TEST_F(Raster, FillEveryModeMatchesTheModel) {
    std::mt19937 rng(5);
    for (int is32 = 0; is32 < 2; ++is32)
        for (int mode : {0, 1, 2, 3, 4, 10, 11})
            for (int p : {0, 1, 100, 254, 255})
                for (uint32_t tint : {0xFFFFFFu, 0x3080FEu}) {
                    Img img(9, 6, is32, is32 ? 4 : 2);
                    for (auto& b : img.pixels)
                        b = (uint8_t)rng();
                    const uint32_t colour = is32 ? rng() : (rng() & 0xFFFF);
                    uint32_t c = colour;
                    if (tint != 0xFFFFFF) {
                        int f[3];
                        for (int i = 0; i < 3; ++i)
                            f[i] = (Chan(colour, is32, i) * TintByte(tint, is32, i)) >> 8;
                        c = Put(colour, f, is32);
                    }
                    const std::vector<uint8_t> before = img.pixels;
                    SetState(mode, p, tint, RECT{1, 0, 640, 5});
                    const RECT r{8, 6, 0, 1}; // normalised to {0, 1, 8, 6}, clipped to {1, 1, 8, 5}
                    FillMemImgBlended(&img.view, &r, colour);
                    // A param of 0 in modes 1, 2 or 3 leaves the target as it was.
                    const bool none = (p == 0 && (mode == 1 || mode == 2 || mode == 3));
                    const int m = (mode == 1 && p == 255) ? 0 : mode;
                    Img ref(9, 6, is32, is32 ? 4 : 2);
                    ref.pixels = before;
                    for (int y = 0; y < 6; ++y)
                        for (int x = 0; x < 9; ++x) {
                            uint32_t expect = is32 ? ref.Get32(x, y) : ref.Get16(x, y);
                            if (!none && x >= 1 && x < 8 && y >= 1 && y < 5)
                                expect = ModelFill(m, p, c, expect, is32);
                            ASSERT_EQ(is32 ? img.Get32(x, y) : img.Get16(x, y), expect)
                                << "32-bit " << is32 << " mode " << mode << " p " << p << " tint " << std::hex
                                << tint << std::dec << " at " << x << "," << y;
                        }
                    // Bytes past each line (pitch padding) are never touched.
                    for (int y = 0; y < 6; ++y)
                        for (int k = 9 * (is32 ? 4 : 2); k < img.base.pitch; ++k)
                            ASSERT_EQ(img.pixels[(size_t)y * img.base.pitch + k],
                                      before[(size_t)y * img.base.pitch + k]);
                }
}

// A flat triangle does per pixel what the fill does, with the colour tinted through the product table.
TEST_F(Raster, FlatTrianglesMatchTheFillModel) {
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> pos(-3, 19);
    for (int is32 = 0; is32 < 2; ++is32)
        for (int mode : {0, 1, 2, 3, 4, 10, 11})
            for (int p : {0, 1, 100, 254, 255}) {
                RasterVertex v[3];
                for (auto& k : v) {
                    k.x = pos(rng);
                    k.y = std::max(0, pos(rng));
                    k.u = k.v = 0;
                }
                const RECT area{0, 2, 16, 15};
                // A 1 x 1 source run through MapTriangle gives the pixels this triangle visits
                // within the area.
                const Coverage cov = MapTriangle(v, 16, 16, 1, 1, area);
                Img dst(16, 16, is32, is32 ? 4 : 2);
                for (auto& b : dst.pixels)
                    b = (uint8_t)rng();
                const uint32_t colour = is32 ? rng() : (rng() & 0xFFFF), tint = 0xC0FF40;
                int f[3];
                for (int i = 0; i < 3; ++i)
                    f[i] = Chan(colour, is32, i) * TintByte(tint, is32, i) / 255;
                const uint32_t c = Put(colour, f, is32);
                Img ref(16, 16, is32, is32 ? 4 : 2);
                ref.pixels = dst.pixels;
                SetState(mode, p, tint, area);
                RasterizeMemImgTriangle(&dst.view, nullptr, v, 0, nullptr, colour);
                const int m = (mode == 1 && p == 255) ? 0 : mode;
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x) {
                        uint32_t expect = is32 ? ref.Get32(x, y) : ref.Get16(x, y);
                        // A 1x1 source maps only texel (0, 0): coverage is any visited pixel.
                        if (cov.texel[y * 16 + x] >= 0 && !(p == 0 && mode >= 1 && mode <= 3))
                            expect = ModelFill(m, p, c, expect, is32);
                        ASSERT_EQ(is32 ? dst.Get32(x, y) : dst.Get16(x, y), expect)
                            << "32-bit " << is32 << " mode " << mode << " p " << p << " at " << x << "," << y
                            << " v " << v[0].x << "," << v[0].y << " " << v[1].x << "," << v[1].y << " "
                            << v[2].x << "," << v[2].y << " before "
                            << (is32 ? ref.Get32(x, y) : ref.Get16(x, y)) << " c " << c;
                    }
            }
}

TEST_F(Raster, FillWorkedValuesAndRefusals) {
    // Tint 0xFFFFFE on white: divided by 256.
    Img a(4, 4, 1, 4);
    SetState(0, 0, 0xFFFFFE, RECT{0, 0, 640, 480});
    FillMemImgBlended(&a.view, nullptr, 0x00FFFFFFu);
    // Worked value: 255 * 255 >> 8 = 254 and 255 * 254 >> 8 = 253, giving 0x00FEFEFD.
    EXPECT_EQ(a.Get32(3, 3), 0x00FEFEFDu);
    Img b(4, 4, 0, 2);
    FillMemImgBlended(&b.view, nullptr, 0xFFFF);
    // The tint 0xFFFFFE is still set for this fill. 31, 63 and 31 become 30, 62 and 30 (the bottom
    // field takes the 0xFE byte), which pack to 0xF7DE.
    EXPECT_EQ(b.Get16(0, 0), 0xF7DEu);
    // Mode 1 at p = 255 over 16-bit with 5-wide lines: pixel right of the rectangle untouched.
    Img c(6, 2, 0, 2);
    SetState(1, 255, 0xFFFFFF, RECT{0, 0, 640, 480});
    const RECT r5{0, 0, 5, 2};
    FillMemImgBlended(&c.view, &r5, 0x1234);
    EXPECT_EQ(c.Get16(4, 1), 0x1234u);
    EXPECT_EQ(c.Get16(5, 1), 0u);
    // Refused: palette or alpha image, modes 5-9, 12, -1, draw area off the image.
    for (int mode : {5, 6, 9, 12, -1}) {
        Img d(4, 4, 1, 4);
        SetState(mode, 128, 0xFFFFFF, RECT{0, 0, 640, 480});
        FillMemImgBlended(&d.view, nullptr, 0xFFFFFFFFu);
        for (uint8_t x : d.pixels)
            ASSERT_EQ(x, 0);
    }
    for (int flag = 0; flag < 3; ++flag) {
        Img d(4, 4, flag == 2 ? 2 : 1, 4);
        // flag 0 gives a palette image, 1 an alpha image, and 2 a type 2 image. None may be
        // filled.
        d.base.hasPalette = flag == 0;
        d.base.hasAlpha = flag == 1;
        SetState(0, 0, 0xFFFFFF, RECT{0, 0, 640, 480});
        FillMemImgBlended(&d.view, nullptr, 0xFFFFFFFFu);
        for (uint8_t x : d.pixels)
            ASSERT_EQ(x, 0);
    }
    Img e(32, 32, 1, 4);
    // The draw area lies entirely past the 32 x 32 image, so nothing is written.
    SetState(0, 0, 0xFFFFFF, RECT{100, 100, 200, 200});
    FillMemImgBlended(&e.view, nullptr, 0xFFFFFFFFu);
    for (uint8_t x : e.pixels)
        ASSERT_EQ(x, 0);
}

} // namespace
