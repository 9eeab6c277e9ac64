// Textures drawn one texel per pixel take whole lines at a time; the same quad from a texture 8192
// texels wide (which the rasteriser draws pixel by pixel) is the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "blit_test_util.h"
#include "softrender/blit_kernels.h"
#include "softrender/raster.h"

namespace {

struct Build {
    const char* name;
    blit::PlainKernel run;
};
// A choice's 16-bit line kernel in every build this processor runs (the half-way blend toward the
// target has one more build than the other choices).
std::vector<Build> BuildsOf(const blit::KernelChoice& k) {
    std::vector<Build> out = {{"baseline", blit::PickPlain16(k)}};
    if (blit::ProcessorRunsAvx2()) out.push_back({"avx2", blit::PickPlain16Avx2(k)});
    if (blit::ProcessorRunsAvx512()) out.push_back({"avx512", blit::PickPlain16Avx512(k)});
    return out;
}
blit::KernelChoice HalfToDestChoice(bool palette, bool keyed) {
    return {blit::KSet::Plain,
            palette ? blit::Src::Pal : blit::Src::Direct,
            blit::Op::HalfToDest,
            false,
            false,
            keyed ? blit::Skip::KeyWhole : blit::Skip::KeyNone};
}
// What a line kernel reads to draw all of src onto dst at its top left corner.
blit::BlitSetup WholeImage(TestImage& src, TestImage& dst, uint32_t key) {
    blit::BlitSetup c{};
    c.src = src.base.pixels;
    c.srcSkip = src.base.pitch - src.bpp * src.base.width;
    c.dst = dst.base.pixels;
    c.dstSkip = dst.base.pitch - dst.bpp * src.base.width;
    c.width = src.base.width;
    c.height = src.base.height;
    c.palette = src.base.palette;
    c.key = key;
    c.param = 128;
    return c;
}
// Each field of d moved half way to s, rounded toward d.
uint32_t HalfWayRule16(uint32_t s, uint32_t d) {
    uint32_t out = 0;
    for (const auto& [shift, mask] : {std::pair{0, 31}, {5, 63}, {11, 31}}) {
        const int sf = (int)(s >> shift) & mask, df = (int)(d >> shift) & mask;
        out |= (uint32_t)(df + (sf - df) * 128 / 255) << shift;
    }
    return out;
}

void DrawQuad(const BlitParams& params, TestImage& dst, MEMIMG* src, int transFlag, int u0, int v0) {
    // Texels u0.. and v0.. onto the rectangle (3,2)-(67,7); some of it lies outside the texture.
    const int x0 = 3, y0 = 2, w = 64, h = 5;
    const RasterVertex a[3] = {{x0, y0, u0, v0}, {x0 + w, y0, u0 + w, v0}, {x0, y0 + h, u0, v0 + h}};
    const RasterVertex b[3] = {
        {x0 + w, y0, u0 + w, v0}, {x0, y0 + h, u0, v0 + h}, {x0 + w, y0 + h, u0 + w, v0 + h}};
    RasterizeMemImgTriangleWith(params, &dst.view, src, a, transFlag, nullptr, 0);
    RasterizeMemImgTriangleWith(params, &dst.view, src, b, transFlag, nullptr, 0);
}

TEST(RasterLines, OneTexelPerPixelMatchesThePixelByPixelWalk) {
    BuildBlendTables();
    std::mt19937 rng(5);
    for (int type = 0; type < 2; ++type)
        for (int kind = 0; kind < 3; ++kind) // palette, direct, alpha
            for (int mode : {0, 1, 2, 3, 4, 10, 11})
                for (int param : {0, 1, 100, 128, 255})
                    for (int key = 0; key < 2; ++key)
                        for (int shift : {0, -5}) {
                            const bool pal = kind == 0, alpha = kind == 2;
                            TestImage wide(type, pal, alpha, 8192, 6);
                            for (auto& b : wide.pixels)
                                b = (uint8_t)rng();
                            for (auto& b : wide.palette)
                                b = (uint8_t)rng();
                            if (alpha)
                                for (int y = 0; y < 6; ++y)
                                    for (int x = 0; x < 70; ++x)
                                        if (rng() % 2) wide.At(x, y)[type == 0 ? 2 : 3] = rng() % 2 ? 0 : 255;
                            const uint32_t keyValue = wide.Get(9, 1);
                            if (!alpha)
                                for (int i = 0; i < 50; ++i)
                                    wide.Set((int)(rng() % 60), (int)(rng() % 6), keyValue);
                            wide.base.transparentColor = keyValue;
                            MEMIMG narrow = wide.view; // the first 60 texels of every line
                            narrow.width = 60;

                            TestImage lines(type, false, false, 72, 9, 2),
                                pixels(type, false, false, 72, 9, 2);
                            for (auto& b : lines.pixels)
                                b = (uint8_t)rng();
                            pixels.pixels = lines.pixels;
                            pixels.base.pixels = pixels.view.pixels = pixels.pixels.data();
                            const BlitParams params = {mode, param, 0xFFFFFF, {0, 0, 72, 9}};
                            DrawQuad(params, lines, &narrow, key, shift, shift / 5);
                            DrawQuad(params, pixels, &wide.view, key, shift, shift / 5);
                            // The wide texture has texels where the narrow one has none.
                            const int right = 3 + 60 - shift;
                            for (int y = 0; y < 9; ++y)
                                for (int x = 0; x < 72; ++x) {
                                    if (x >= right) continue;
                                    ASSERT_EQ(lines.Get(x, y), pixels.Get(x, y))
                                        << "type " << type << " kind " << kind << " mode " << mode << " p "
                                        << param << " key " << key << " shift " << shift << " at " << x << ","
                                        << y;
                                }
                        }
}

// Half-way blends on a 16-bit target meet every pair of field values: each field of the result is
// d + (s - d) * 128 / 255 rounded toward zero, whatever the other fields hold.
TEST(RasterLines, HalfBlendOn16BitTargetsMovesEveryFieldHalfWayTowardTheTexel) {
    BuildBlendTables();
    const int n = 64;
    TestImage tex(0, false, false, n, n), lines(0, false, false, n, n);
    auto pack = [](int r, int g, int b) { return (uint32_t)(r << 11 | g << 5 | b); };
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            tex.Set(x, y, pack(x & 31, x, (x + y) & 31));
            lines.Set(x, y, pack(y & 31, y, (x * 7 + y) & 31));
        }
    TestImage before(0, false, false, n, n);
    before.pixels = lines.pixels;
    const BlitParams params = {1, 128, 0xFFFFFF, {0, 0, n, n}};
    // One triangle over the whole target (the draw area cuts it), so no pixel is drawn twice.
    const RasterVertex whole[3] = {{0, 0, 0, 0}, {2 * n, 0, 2 * n, 0}, {0, 2 * n, 0, 2 * n}};
    RasterizeMemImgTriangleWith(params, &lines.view, &tex.view, whole, 0, nullptr, 0);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            ASSERT_EQ(lines.Get(x, y), HalfWayRule16(tex.Get(x, y), before.Get(x, y)))
                << "at " << x << "," << y;
}

// Lines of every length up to several registers through the 16-bit half-way kernel of every build,
// from direct and palette textures, keyed and not: each pixel follows the rule, key texels leave the
// target as it was.
TEST(RasterLines, HalfToDestLinesOfEveryBuildFollowTheRule) {
    std::mt19937 rng(11);
    for (const bool palette : {false, true})
        for (const bool keyed : {false, true})
            for (const Build& build : BuildsOf(HalfToDestChoice(palette, keyed))) {
                ASSERT_NE(build.run, nullptr) << build.name;
                for (int width = 1; width <= 100; ++width) {
                    TestImage src(0, palette, false, width, 1), dst(0, false, false, width, 1);
                    for (auto& b : src.pixels)
                        b = (uint8_t)rng();
                    for (auto& b : src.palette)
                        b = (uint8_t)rng();
                    for (auto& b : dst.pixels)
                        b = (uint8_t)rng();
                    const uint32_t key = src.Get(width / 2, 0);
                    for (int i = 0; i < width / 8; ++i)
                        src.Set((int)(rng() % width), 0, key);
                    const std::vector<uint8_t> before = dst.pixels;
                    build.run(WholeImage(src, dst, key));
                    for (int x = 0; x < width; ++x) {
                        const uint32_t raw = src.Get(x, 0),
                                       d = (uint32_t)(before[2 * x] | before[2 * x + 1] << 8);
                        const uint32_t s =
                            palette ? (uint32_t)(src.palette[2 * raw] | src.palette[2 * raw + 1] << 8) : raw;
                        ASSERT_EQ(dst.Get(x, 0), keyed && raw == key ? d : HalfWayRule16(s, d))
                            << build.name << (palette ? " palette" : " direct") << (keyed ? " keyed" : "")
                            << " width " << width << " at " << x;
                    }
                }
            }
}

// Every pair of 16-bit pixels, and every pair of channel values on 32-bit targets, through the
// half-way blend: a texture of every source value over targets of one value each, the result checked
// against the rule field by field (16-bit: d + (s - d) * 128 / 255 rounded toward zero; 32-bit:
// d + floor((s - d) / 2), the fourth byte of the target kept). The 16-bit pairs go through the draw
// and through the line kernel of every build the processor runs.
TEST(RasterLines, HalfBlendMeetsEveryPairOfPixelValues) {
    BuildBlendTables();
    const int n = 256;
    const BlitParams params = {1, 128, 0xFFFFFF, {0, 0, n, n}};
    const RasterVertex whole[3] = {{0, 0, 0, 0}, {2 * n, 0, 2 * n, 0}, {0, 2 * n, 0, 2 * n}};

    TestImage tex16(0, false, false, n, n), dst16(0, false, false, n, n);
    for (int v = 0; v < n * n; ++v)
        tex16.Set(v % n, v / n, (uint32_t)v);
    // The draw runs one build; the others are met directly.
    std::vector<Build> builds = BuildsOf(HalfToDestChoice(false, false));
    const char* drawn = blit::SoftRenderUsesAvx512() ? "avx512"
                        : blit::SoftRenderUsesAvx2() ? "avx2"
                                                     : "baseline";
    std::erase_if(builds, [&](const Build& b) { return std::strcmp(b.name, drawn) == 0; });
    for (const Build& build : builds)
        ASSERT_NE(build.run, nullptr) << build.name;
    // The wanted pixels four to a 64-bit word (source values in order: red, then green, then blue
    // counting fastest), so that building them costs little beside the draw.
    std::vector<uint64_t> target(n * n / 4), want(n * n / 4);
    for (uint32_t d = 0; d < 65536; ++d) {
        uint64_t row[3][64];
        for (const auto& [field, shift, mask] : {std::tuple{0, 11, 31}, {1, 5, 63}, {2, 0, 31}}) {
            const int df = (int)(d >> shift) & mask;
            for (int sf = 0; sf <= mask; ++sf)
                row[field][sf] = (uint64_t)((df + (sf - df) * 128 / 255) << shift);
        }
        uint64_t blues[8];
        for (int b = 0; b < 32; b += 4)
            blues[b / 4] = row[2][b] | row[2][b + 1] << 16 | row[2][b + 2] << 32 | row[2][b + 3] << 48;
        uint64_t* w = want.data();
        for (int r = 0; r < 32; ++r)
            for (int g = 0; g < 64; ++g) {
                const uint64_t rg = (row[0][r] | row[1][g]) * 0x0001000100010001u;
                for (const uint64_t b : blues)
                    *w++ = rg | b;
            }
        std::fill(target.begin(), target.end(), d * 0x0001000100010001u);
        for (int pass = -1; pass < (int)builds.size(); ++pass) {
            std::memcpy(dst16.pixels.data(), target.data(), (size_t)n * n * 2);
            if (pass < 0)
                RasterizeMemImgTriangleWith(params, &dst16.view, &tex16.view, whole, 0, nullptr, 0);
            else
                builds[pass].run(WholeImage(tex16, dst16, 0));
            if (std::memcmp(dst16.pixels.data(), want.data(), (size_t)n * n * 2) != 0) {
                for (int v = 0; v < n * n; ++v)
                    ASSERT_EQ(dst16.Get(v % n, v / n), (uint32_t)(want[v / 4] >> (v % 4 * 16) & 0xFFFF))
                        << (pass < 0 ? "draw" : builds[pass].name) << " source " << v << " target " << d;
            }
        }
    }

    TestImage tex32(1, false, false, n, n), dst32(1, false, false, n, n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            tex32.Set(x, y, (uint32_t)(x | y << 8 | ((x ^ y) << 16) | (x * 7 + y) << 24));
    for (uint32_t k = 0; k < 256; ++k) {
        const uint32_t d = k | (255 - k) << 8 | (k * 3 & 255) << 16 | (k * 5 & 255) << 24;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                dst32.Set(x, y, d);
        RasterizeMemImgTriangleWith(params, &dst32.view, &tex32.view, whole, 0, nullptr, 0);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const uint32_t s = tex32.Get(x, y);
                uint32_t expect = d & 0xFF000000u;
                for (int shift = 0; shift < 24; shift += 8)
                    expect |= ((((s >> shift) & 255) + ((d >> shift) & 255)) / 2) << shift;
                ASSERT_EQ(dst32.Get(x, y), expect) << "at " << x << "," << y << " target " << d;
            }
    }
}

} // namespace
