// A quad drawn in one call is the same, pixel for pixel, as its two triangles drawn one after the
// other, whichever way the call walks them.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "blit_test_util.h"
#include "softrender/raster.h"

namespace {

struct QuadCase {
    const char* name;
    RasterVertex first[3], second[3];
    RECT area;      // of a 40 x 24 target
    int texW, texH; // the source's size
    int padding;    // bytes after every line of the target and the source
};

// Corners in the order the four-corner draw gives them: {top-left, top-right, bottom-left}, then
// {top-right, bottom-left, bottom-right}.
constexpr QuadCase Quad(const char* name, int x0, int y0, int x1, int y1, int u0, int v0, int u1, int v1,
                        RECT area, int texW, int texH, int padding = 0) {
    return {name,
            {{x0, y0, u0, v0}, {x1, y0, u1, v0}, {x0, y1, u0, v1}},
            {{x1, y0, u1, v0}, {x0, y1, u0, v1}, {x1, y1, u1, v1}},
            area,
            texW,
            texH,
            padding};
}

constexpr RECT kWhole = {0, 0, 40, 24};

const QuadCase kCases[] = {
    // Upright rectangles, one texel per pixel: the diagonal both triangles cover, the right column
    // and bottom row, texels outside the source, clipping on every side, corners left of and above
    // the target (where rounding toward zero moves the edges), gap-free lines (one block).
    Quad("one texel per pixel", 3, 2, 35, 20, 0, 0, 32, 18, kWhole, 32, 18),
    Quad("whole target from a source of its size", 0, 0, 40, 24, 0, 0, 40, 24, kWhole, 40, 24),
    Quad("source larger than the rectangle", 3, 2, 35, 20, 4, 3, 36, 21, kWhole, 40, 24, 3),
    Quad("texels before and past the source", 3, 2, 35, 20, -5, -3, 27, 15, kWhole, 24, 12, 2),
    Quad("clipped on every side", -6, -4, 46, 30, 0, 0, 52, 34, {2, 3, 37, 21}, 52, 34),
    Quad("corners left of and above the target", -3, -2, 20, 15, 0, 0, 23, 17, kWhole, 23, 17),
    Quad("draw area cutting the diagonal", 3, 2, 35, 20, 0, 0, 32, 18, {10, 0, 24, 12}, 32, 18, 1),
    Quad("empty draw area", 3, 2, 35, 20, 0, 0, 32, 18, {5, 5, 5, 9}, 32, 18),
    Quad("one row", 3, 5, 35, 6, 0, 0, 32, 1, kWhole, 32, 1),
    Quad("one column", 7, 2, 8, 20, 0, 0, 1, 18, kWhole, 1, 18),
    Quad("taller than wide", 10, 0, 14, 24, 0, 0, 4, 24, kWhole, 4, 24),
    // Upright rectangles that do not take one texel per pixel.
    Quad("scaled up", 3, 2, 35, 20, 0, 0, 16, 9, kWhole, 16, 9, 2),
    Quad("scaled down", 3, 2, 19, 11, 0, 0, 32, 18, kWhole, 32, 18),
    // Mirrored and flipped corners.
    Quad("mirrored", 35, 2, 3, 20, 0, 0, 32, 18, kWhole, 32, 18),
    Quad("flipped", 3, 20, 35, 2, 0, 0, 32, 18, kWhole, 32, 18),
    Quad("mirrored and flipped", 35, 20, 3, 2, 0, 0, 32, 18, kWhole, 32, 18),
    // A parallelogram with flat top and bottom (slanted sides) and a general quadrilateral.
    {"parallelogram",
     {{8, 2, 0, 0}, {38, 2, 30, 0}, {2, 20, 0, 18}},
     {{38, 2, 30, 0}, {2, 20, 0, 18}, {32, 20, 30, 18}},
     kWhole,
     30,
     18,
     0},
    {"rotated",
     {{20, 1, 0, 0}, {38, 12, 16, 0}, {4, 12, 0, 16}},
     {{38, 12, 16, 0}, {4, 12, 0, 16}, {20, 23, 16, 16}},
     kWhole,
     16,
     16,
     0},
    // The same triangle twice: every pixel drawn two times over.
    {"one triangle twice",
     {{3, 2, 0, 0}, {35, 2, 32, 0}, {3, 20, 0, 18}},
     {{3, 2, 0, 0}, {35, 2, 32, 0}, {3, 20, 0, 18}},
     kWhole,
     32,
     18,
     0},
    // Triangles that do not meet, and a first triangle of no area.
    {"triangles apart",
     {{2, 2, 0, 0}, {14, 2, 12, 0}, {2, 10, 0, 8}},
     {{38, 12, 36, 10}, {26, 22, 24, 20}, {38, 22, 36, 20}},
     kWhole,
     40,
     24,
     0},
    {"first triangle of no area",
     {{3, 2, 0, 0}, {35, 2, 32, 0}, {19, 2, 16, 0}},
     {{35, 2, 32, 0}, {3, 20, 0, 18}, {35, 20, 32, 18}},
     kWhole,
     32,
     18,
     0},
};

// Source kinds: palette, direct, direct with alpha, none (flat colour).
enum Kind { kPalette, kDirect, kAlpha, kFlat };

struct Options {
    bool key, blend, tint;
};
constexpr Options kOptions[] = {
    {false, false, false}, {true, false, false}, {true, true, false}, {false, false, true}};

void Fill(std::vector<uint8_t>& bytes, std::mt19937& rng) {
    for (auto& b : bytes)
        b = (uint8_t)rng();
}

// "same" or where the two targets first differ.
std::string Compare(const TestImage& a, const TestImage& b) {
    for (size_t i = 0; i < a.pixels.size(); ++i)
        if (a.pixels[i] != b.pixels[i])
            return "differ at pixel " + std::to_string(i % a.base.pitch / a.bpp) + "," +
                   std::to_string(i / a.base.pitch);
    return "same";
}

TEST(RasterQuad, OneCallDrawsWhatItsTwoTrianglesDraw) {
    BuildBlendTables();
    for (int b = 0; b < 256; ++b)
        BlendBorderRamp[b] = (uint8_t)(b * 7);
    std::mt19937 rng(11);
    for (const QuadCase& q : kCases)
        for (int type = 0; type < 2; ++type)
            for (int kind : {kPalette, kDirect, kAlpha, kFlat})
                for (int mode : {0, 1, 2, 3, 4, 10, 11})
                    for (int param : {128, 77})
                        for (const Options& opt : kOptions) {
                            TestImage tex(type, kind == kPalette, kind == kAlpha, q.texW, q.texH, q.padding);
                            Fill(tex.pixels, rng);
                            Fill(tex.palette, rng);
                            if (kind == kAlpha) // clear, opaque and partly clear texels
                                for (int y = 0; y < q.texH; ++y)
                                    for (int x = 0; x < q.texW; ++x)
                                        tex.At(x, y)[type == 0 ? 2 : 3] = (uint8_t)(rng() % 3 == 0   ? 0
                                                                                    : rng() % 2 == 0 ? 255
                                                                                                     : rng());
                            const uint32_t key = tex.Get(q.texW / 2, q.texH / 2);
                            if (kind != kAlpha)
                                for (int i = 0; i < q.texW * q.texH / 4; ++i)
                                    tex.Set((int)(rng() % q.texW), (int)(rng() % q.texH), key);
                            tex.base.transparentColor = key;
                            TestImage weights(2, false, false, q.texW, q.texH);
                            Fill(weights.pixels, rng);

                            TestImage once(type, false, false, 40, 24, q.padding),
                                twice(type, false, false, 40, 24, q.padding);
                            Fill(once.pixels, rng);
                            twice.pixels = once.pixels;
                            twice.base.pixels = twice.view.pixels = twice.pixels.data();

                            const BlitParams params = {mode, param, opt.tint ? 0xC08040u : 0xFFFFFFu, q.area};
                            MEMIMG* src = kind == kFlat ? nullptr : &tex.view;
                            MEMIMG* blend = opt.blend ? &weights.view : nullptr;
                            const uint32_t flat = (uint32_t)rng();
                            RasterizeMemImgQuadWith(params, &once.view, src, q.first, q.second, opt.key,
                                                    blend, flat);
                            RasterizeMemImgTriangleWith(params, &twice.view, src, q.first, opt.key, blend,
                                                        flat);
                            RasterizeMemImgTriangleWith(params, &twice.view, src, q.second, opt.key, blend,
                                                        flat);
                            ASSERT_EQ(Compare(once, twice), "same")
                                << q.name << ": type " << type << " kind " << kind << " mode " << mode
                                << " p " << param << " key " << opt.key << " blend " << opt.blend << " tint "
                                << opt.tint;
                        }
}

// A quad whose source shares memory with the target reads texels the first triangle has already
// drawn over, and the second triangle reads some the first has not: both as two calls do.
TEST(RasterQuad, SourceInsideTheTargetReadsWhatTheTrianglesDrewBefore) {
    BuildBlendTables();
    std::mt19937 rng(3);
    for (int type = 0; type < 2; ++type)
        for (int mode : {0, 1}) {
            TestImage once(type, false, false, 40, 24), twice(type, false, false, 40, 24);
            Fill(once.pixels, rng);
            twice.pixels = once.pixels;
            twice.base.pixels = twice.view.pixels = twice.pixels.data();
            const BlitParams params = {mode, 128, 0xFFFFFF, kWhole};
            // Each pixel takes the one eight columns right of it and four lines up, across the
            // diagonal (which moves about six columns in four lines).
            const QuadCase q = Quad("", 0, 4, 32, 24, 0, 0, 32, 20, kWhole, 32, 20);
            for (TestImage* t : {&once, &twice}) {
                MEMIMG source = t->view;
                source.pixels = t->At(8, 0);
                source.width = 32;
                source.height = 20;
                if (t == &once) {
                    RasterizeMemImgQuadWith(params, &t->view, &source, q.first, q.second, 0, nullptr, 0);
                } else {
                    RasterizeMemImgTriangleWith(params, &t->view, &source, q.first, 0, nullptr, 0);
                    RasterizeMemImgTriangleWith(params, &t->view, &source, q.second, 0, nullptr, 0);
                }
            }
            ASSERT_EQ(Compare(once, twice), "same") << "type " << type << " mode " << mode;
        }
}

} // namespace
