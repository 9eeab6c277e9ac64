// The blitters' worked values, refusals, clipping and scaling walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "blit_test_util.h"
#include "softrender/blit.h"
#include "softrender/blit_kernels.h"

namespace {

constexpr uint32_t kNoTint = 0xFFFFFF;
const RECT kArea = {0, 0, 16, 8};

class BlitCases : public ::testing::Test {
  protected:
    void SetUp() override {
        BuildBlendTables();
        BuildBlendBorderRamp(0, 0); // every weight 255
    }
};

// One source pixel over one destination pixel; returns the destination pixel afterwards.
struct One {
    int type = 1;       // 0 16-bit, 1 32-bit
    bool alpha = false; // source with alpha
    uint32_t src = 0;   // raw source pixel (16-bit with alpha: word | alpha << 16)
    uint32_t dst = 0;
    int mode = 0, param = 0;
    uint32_t tint = kNoTint;
    int transFlag = 0;
    bool scaled = false; // drawn through the scaled blitter (a mirrored 1x1 rectangle)
    int weight = -1;     // blend image byte with the identity ramp, -1 none
    uint32_t key = 0x7FFFFFFF;

    uint32_t Draw() const {
        TestImage s(type, false, alpha, 1, 1), d(type, false, false, 1, 1), b(2, false, false, 1, 1);
        s.Set(0, 0, src);
        s.base.transparentColor = key;
        d.Set(0, 0, dst);
        if (weight >= 0) {
            BuildBlendBorderRamp(128, 255);
            b.pixels[0] = (uint8_t)weight;
        }
        SetDraw(mode, param, tint, {0, 0, 1, 1});
        const RECT mirrored = {1, 0, 0, 1};
        if (scaled)
            CompositeMemImgScaled(&d.view, &s.view, &mirrored, transFlag, weight >= 0 ? &b.view : nullptr);
        else
            CompositeMemImg(&d.view, &s.view, 0, 0, transFlag, weight >= 0 ? &b.view : nullptr);
        return d.Get(0, 0);
    }
};

One Px32(uint32_t src, uint32_t dst, int mode, int param) {
    One o;
    o.src = src;
    o.dst = dst;
    o.mode = mode;
    o.param = param;
    return o;
}
One Px16(uint32_t src, uint32_t dst, int mode, int param) {
    One o = Px32(src, dst, mode, param);
    o.type = 0;
    return o;
}
template <class F> One With(One o, F f) {
    f(o);
    return o;
}
auto Scaled = [](One& o) { o.scaled = true; };
auto Keyed = [](One& o) { o.transFlag = 1; };
auto Alpha = [](One& o) { o.alpha = true; };

TEST_F(BlitCases, WorkedValues) {
    const uint32_t white = Rgb32(255, 255, 255), white16 = Rgb16(31, 63, 31);
    struct Case {
        const char* what;
        One call;
        uint32_t expect;
    } cases[] = {
        // Copy, alpha and inverse.
        {"half blend 32, plain", Px32(Rgb32(3, 3, 3), Rgb32(1, 1, 1, 0x80), 1, 128), Rgb32(1, 1, 1, 0)},
        {"half blend 32, scaled", With(Px32(Rgb32(3, 3, 3), Rgb32(1, 1, 1, 0x80), 1, 128), Scaled),
         Rgb32(2, 2, 2, 0x80)},
        {"half blend 16, plain", Px16(Rgb16(1, 1, 1), Rgb16(1, 1, 1), 1, 128), 0},
        {"half blend 16, scaled", With(Px16(Rgb16(1, 1, 1), Rgb16(1, 1, 1), 1, 128), Scaled), Rgb16(1, 1, 1)},
        {"cube blend p100", Px16(Rgb16(0, 63, 0), 0, 1, 100), Rgb16(0, 25, 0)},
        {"cube blend p103", Px16(Rgb16(0, 63, 0), 0, 1, 103), Rgb16(0, 25, 0)},
        {"table blend p100 scaled", With(Px16(Rgb16(0, 63, 0), 0, 1, 100), Scaled), Rgb16(0, 24, 0)},
        {"table blend truncates", With(Px16(0, Rgb16(0, 0, 10), 1, 100), Scaled), Rgb16(0, 0, 7)},
        {"mode 1 p255 copies whole", Px32(Rgb32(1, 2, 3, 0x44), Rgb32(9, 9, 9, 0x99), 1, 255),
         Rgb32(1, 2, 3, 0x44)},
        {"mode 1 p0 draws nothing", Px32(white, 0x11223344, 1, 0), 0x11223344},
        {"mode 10 p0 unchanged", Px32(white, 0x11223344, 10, 0), 0x11223344},
        {"weight 255", With(Px32(white, 0, 0, 0), [](One& o) { o.weight = 255; }), Rgb32(254, 254, 254)},
        {"weight 0", With(Px32(white, Rgb32(5, 6, 7), 0, 0), [](One& o) { o.weight = 0; }), Rgb32(5, 6, 7)},
        {"alpha 255 keyed", With(With(Px32(white | 0xFF000000, 0, 1, 200), Alpha), Keyed),
         Rgb32(199, 199, 199)},
        {"alpha 255 unkeyed", With(Px32(white | 0xFF000000, 0, 1, 200), Alpha), Rgb32(198, 198, 198)},
        {"alpha copy plain", With(Px32(white | 0x80000000, 0, 0, 0), Alpha), white | 0x80000000},
        {"alpha copy scaled", With(With(Px32(white | 0x80000000, 0x5A000000, 0, 0), Alpha), Scaled),
         Rgb32(127, 127, 127, 0x5A)},
        {"alpha 255 keyed copy", With(With(Px32(Rgb32(1, 2, 3, 255), 0x10000000, 0, 0), Alpha), Keyed),
         Rgb32(1, 2, 3, 255)},
        {"alpha 0 keyed", With(With(Px32(Rgb32(1, 2, 3, 0), 0x10203040, 0, 0), Alpha), Keyed), 0x10203040},
        {"weighted alpha p254",
         With(With(Px32(0xFF000000, white, 1, 254), Alpha), [](One& o) { o.weight = 255; }), Rgb32(3, 3, 3)},
        {"inverse p255", Px32(0, 0, 10, 255), Rgb32(254, 254, 254)},
        {"inverse tint 0", With(Px32(0, Rgb32(128, 128, 128), 10, 200), [](One& o) { o.tint = 0; }),
         Rgb32(28, 28, 28)},
        {"inverse untinted", Px32(0, Rgb32(128, 128, 128), 10, 200), Rgb32(227, 227, 227)},
        // Add and subtract.
        {"add 32", With(Px32(Rgb32(100, 50, 220), Rgb32(200, 100, 50), 2, 255), Scaled),
         Rgb32(255, 151, 255, 1)},
        {"add 32 e=0", With(Px32(0, Rgb32(16, 32, 49, 127), 2, 255), Scaled), Rgb32(16, 32, 49, 0)},
        {"add fast 32", Px32(Rgb32(1, 1, 1), Rgb32(1, 1, 1), 2, 255), Rgb32(0, 0, 2)},
        {"add general 32", With(Px32(Rgb32(1, 1, 1), Rgb32(1, 1, 1), 2, 255), Scaled), Rgb32(1, 1, 2)},
        {"sub 32", Px32(Rgb32(3, 3, 3), Rgb32(4, 4, 4, 9), 3, 255), Rgb32(3, 3, 1, 0)},
        {"add 16 green saturates", With(Px16(Rgb16(0, 2, 0), Rgb16(10, 62, 3), 2, 255), Scaled),
         Rgb16(11, 62, 3)},
        {"add 16 alpha 0 unkeyed", With(Px16(Rgb16(5, 5, 5), Rgb16(10, 33, 3), 2, 255), Alpha),
         Rgb16(10, 33, 3)},
        {"sub 16 alpha 0 unkeyed", With(Px16(Rgb16(5, 5, 5), Rgb16(10, 33, 3), 3, 255), Alpha),
         Rgb16(11, 32, 3)},
        {"sub 32 alpha 0 unkeyed", With(Px32(white, Rgb32(16, 32, 49, 127), 3, 255), Alpha),
         Rgb32(17, 33, 49, 0)},
        {"add 32 alpha 255 keyed", With(With(Px32(Rgb32(0, 0, 200, 255), 0, 2, 255), Alpha), Keyed), 200},
        {"add 32 alpha 255 unkeyed", With(Px32(Rgb32(0, 0, 200, 255), 0, 2, 255), Alpha), 198},
        {"add 16 tinted alpha",
         With(With(Px16(31 | 200 << 16, 0, 2, 255), Alpha), [](One& o) { o.tint = 0xFFFF80; }), 12},
        // Multiply.
        {"mul 32 white", Px32(white, white | 0x5A000000, 4, 0), Rgb32(254, 254, 254, 0x5A)},
        {"mul 16 white", Px16(white16, white16, 4, 77), Rgb16(30, 62, 30)},
        {"mul weight 0", With(Px32(white, white, 4, 0), [](One& o) { o.weight = 0; }), 0},
        {"mul weight 255", With(Px32(white, white, 4, 0), [](One& o) { o.weight = 255; }),
         Rgb32(253, 253, 253)},
        {"mul alpha 0 unkeyed", With(Px32(white, white | 0x33000000, 4, 0), Alpha), 0x33000000},
        {"mul alpha 255 unkeyed", With(Px32(0xFFFFFFFF, white, 4, 0), Alpha), Rgb32(253, 253, 253)},
        {"mul alpha 0 keyed", With(With(Px32(white, 0x12345678, 4, 0), Alpha), Keyed), 0x12345678},
        {"mul alpha 255 keyed", With(With(Px32(0xFFFFFFFF, white, 4, 0), Alpha), Keyed),
         Rgb32(254, 254, 254)},
        {"mul 16 alpha 255 unkeyed", With(Px16(white16 | 255 << 16, white16, 4, 0), Alpha),
         Rgb16(29, 61, 29)},
        {"mul-blend 32 p128", Px32(0, white, 11, 128), Rgb32(127, 127, 127)},
        {"mul-blend 16 p128", Px16(0, white16, 11, 128), Rgb16(16, 32, 16)},
        {"mul-blend p0", Px32(0, 0x12345678, 11, 0), 0x12345678},
        {"mul-blend p255 = mul", Px32(Rgb32(100, 200, 50), Rgb32(30, 60, 90), 11, 255),
         Px32(Rgb32(100, 200, 50), Rgb32(30, 60, 90), 4, 0).Draw()},
        {"mul-blend green fraction", With(Px16(Rgb16(0, 1, 0) | 255 << 16, Rgb16(0, 44, 0), 11, 255), Alpha),
         Rgb16(0, 1, 0)},
        {"mul-blend green tinted",
         With(With(Px16(Rgb16(0, 1, 0) | 255 << 16, Rgb16(0, 44, 0), 11, 255), Alpha),
              [](One& o) { o.tint = 0xFFFFFE; }),
         Rgb16(0, 0, 0)},
        // Tint and key.
        {"tint top byte is ignored",
         With(Px32(Rgb32(10, 20, 30), 0, 0, 0), [](One& o) { o.tint = 0xFFFFFFFF; }), Rgb32(10, 20, 30)},
        {"tint 0xFFFFFE", With(Px32(Rgb32(10, 20, 255, 0x77), 0, 0, 0), [](One& o) { o.tint = 0xFFFFFE; }),
         Rgb32(10, 20, 254)},
        {"key differs in fourth byte",
         With(With(Px32(0x01ABCDEF, 0, 0, 0), Keyed), [](One& o) { o.key = 0xABCDEF; }), 0x01ABCDEF},
        {"key matches", With(With(Px32(0x00ABCDEF, 7, 0, 0), Keyed), [](One& o) { o.key = 0xABCDEF; }), 7},
        {"alpha source ignores key",
         With(With(With(Px32(0xFFABCDEF, 7, 0, 0), Alpha), Keyed), [](One& o) { o.key = 0xFFABCDEF; }),
         0xFFABCDEF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.call.Draw(), c.expect) << c.what;
}

TEST_F(BlitCases, PaletteSubtractAtZeroRewritesLowBits) {
    for (int type = 0; type < 2; ++type) {
        TestImage s(type, true, false, 1, 1), d(type, false, false, 1, 1);
        s.Set(0, 0, 5);
        s.base.transparentColor = 0xFFFF;
        const uint32_t dst = type ? Rgb32(16, 32, 49, 127) : Rgb16(10, 33, 3);
        d.Set(0, 0, dst);
        SetDraw(3, 0, kNoTint, kArea);
        CompositeMemImg(&d.view, &s.view, 0, 0, 1, nullptr);
        EXPECT_EQ(d.Get(0, 0), type ? (dst | 0x00010100) & 0x00FFFFFF : (dst | 0x0800) & 0xFFDF);
        // A direct source at p = 0 draws nothing.
        TestImage direct(type, false, false, 1, 1);
        d.Set(0, 0, dst);
        CompositeMemImg(&d.view, &direct.view, 0, 0, 0, nullptr);
        EXPECT_EQ(d.Get(0, 0), dst);
    }
}

TEST_F(BlitCases, SixteenBitPairsAtFullParameter) {
    // Add: the pair links the first pixel's red carry into the second pixel's blue.
    TestImage s(0, false, false, 3, 1), d(0, false, false, 3, 1);
    s.Set(0, 0, Rgb16(1, 0, 0));
    s.Set(1, 0, Rgb16(0, 0, 1));
    s.Set(2, 0, Rgb16(1, 0, 0));
    for (int x = 0; x < 2; ++x)
        d.Set(x, 0, x == 0 ? Rgb16(31, 0, 2) : Rgb16(0, 0, 4));
    d.Set(2, 0, Rgb16(31, 0, 2));
    SetDraw(2, 255, kNoTint, kArea);
    CompositeMemImg(&d.view, &s.view, 0, 0, 0, nullptr);
    EXPECT_EQ(d.Get(0, 0), Rgb16(30, 0, 2));
    EXPECT_EQ(d.Get(1, 0), Rgb16(0, 0, 4));
    EXPECT_EQ(d.Get(2, 0), d.Get(0, 0)); // the lone last pixel matches the first of a pair

    // The single-pixel general kernel of the scaled blitter.
    TestImage one(0, false, false, 1, 1), two(0, false, false, 1, 1);
    one.Set(0, 0, Rgb16(31, 0, 2));
    two.Set(0, 0, Rgb16(1, 0, 0));
    const RECT mirrored = {1, 0, 0, 1};
    CompositeMemImgScaled(&one.view, &two.view, &mirrored, 0, nullptr);
    EXPECT_EQ(one.Get(0, 0), Rgb16(31, 0, 2));

    // Keyed pairs: a pair with one key pixel combines the other alone.
    TestImage k(0, false, false, 2, 1), kd(0, false, false, 2, 1);
    k.base.transparentColor = 0x1234;
    k.Set(0, 0, 0x1234);
    k.Set(1, 0, Rgb16(0, 0, 1));
    kd.Set(0, 0, Rgb16(31, 0, 2));
    kd.Set(1, 0, Rgb16(0, 0, 4));
    CompositeMemImg(&kd.view, &k.view, 0, 0, 1, nullptr);
    EXPECT_EQ(kd.Get(0, 0), Rgb16(31, 0, 2));
    EXPECT_EQ(kd.Get(1, 0), Rgb16(0, 0, 5));
}

TEST_F(BlitCases, RefusedCallsLeaveTheTargetUntouched) {
    struct Case {
        const char* what;
        int srcType, dstType;
        bool dstPal, dstAlpha;
        int mode, param;
    } cases[] = {
        {"16 onto 32", 0, 1, false, false, 0, 0},     {"32 onto 16", 1, 0, false, false, 0, 0},
        {"dst palette", 1, 1, true, false, 0, 0},     {"dst alpha", 1, 1, false, true, 0, 0},
        {"single channel", 2, 2, false, false, 0, 0}, {"16-bit single", 3, 3, false, false, 0, 0},
        {"mode 5", 1, 1, false, false, 5, 100},       {"mode 9", 1, 1, false, false, 9, 100},
        {"mode 12", 1, 1, false, false, 12, 100},     {"mode -1", 1, 1, false, false, -1, 100},
        {"mode 1 p0", 1, 1, false, false, 1, 0},      {"mode 2 p0", 0, 0, false, false, 2, 0},
        {"mode 3 p0", 1, 1, false, false, 3, 0},      {"param 256", 1, 1, false, false, 1, 256},
        {"param -1", 1, 1, false, false, 0, -1},
    };
    for (const Case& c : cases) {
        for (int scaled = 0; scaled < 2; ++scaled) {
            TestImage s(c.srcType, false, false, 3, 3), d(c.dstType, c.dstPal, c.dstAlpha, 5, 5, 3);
            for (auto& b : s.pixels)
                b = 0x5A;
            for (size_t i = 0; i < d.pixels.size(); ++i)
                d.pixels[i] = (uint8_t)i;
            const std::vector<uint8_t> before = d.pixels;
            SetDraw(c.mode, c.param, kNoTint, {0, 0, 5, 5});
            const RECT stretched = {0, 0, 5, 4};
            if (scaled)
                CompositeMemImgScaled(&d.view, &s.view, &stretched, 0, nullptr);
            else
                CompositeMemImg(&d.view, &s.view, 1, 1, 0, nullptr);
            EXPECT_EQ(d.pixels, before) << c.what << (scaled ? " scaled" : "");
        }
    }
    // A blend image smaller than the source, and null views.
    TestImage s(1, false, false, 3, 3), d(1, false, false, 5, 5), small(2, false, false, 2, 3);
    const std::vector<uint8_t> before = d.pixels;
    for (auto& b : s.pixels)
        b = 0x5A;
    SetDraw(0, 0, kNoTint, {0, 0, 5, 5});
    CompositeMemImg(&d.view, &s.view, 0, 0, 0, &small.view);
    CompositeMemImg(&d.view, nullptr, 0, 0, 0, nullptr);
    CompositeMemImg(nullptr, &s.view, 0, 0, 0, nullptr);
    CompositeMemImgScaled(&d.view, &s.view, nullptr, 0, nullptr);
    EXPECT_EQ(d.pixels, before);
}

// A 32-bit destination after a mode-0 copy of a source whose pixels are 0x01000000 + their index.
std::vector<int> Drawn(TestImage& d) {
    std::vector<int> out;
    for (int y = 0; y < d.base.height; ++y)
        for (int x = 0; x < d.base.width; ++x)
            out.push_back(d.Get(x, y) ? (int)(d.Get(x, y) & 0xFFFF) : -1);
    return out;
}

TEST_F(BlitCases, PlainBlitClipsAtEveryEdge) {
    struct Case {
        int x, y;
        RECT area;
        std::vector<int> expect; // 4x3 destination; source pixel index or -1
    } cases[] = {
        {-1, -1, {0, 0, 4, 3}, {4, 5, -1, -1, 7, 8, -1, -1, -1, -1, -1, -1}},
        {2, 1, {0, 0, 4, 3}, {-1, -1, -1, -1, -1, -1, 0, 1, -1, -1, 3, 4}},
        {0, 0, {1, 1, 3, 2}, {-1, -1, -1, -1, -1, 4, 5, -1, -1, -1, -1, -1}},
        {-3, 0, {0, 0, 4, 3}, std::vector<int>(12, -1)},
        {4, 0, {0, 0, 4, 3}, std::vector<int>(12, -1)},
        {0, -3, {0, 0, 4, 3}, std::vector<int>(12, -1)},
        {0, 3, {0, 0, 4, 3}, std::vector<int>(12, -1)},
        {0, 0, {2, 0, 2, 3}, std::vector<int>(12, -1)},
        // A draw area reaching outside the destination is kept to the destination.
        {2, 1, {0, 0, 40, 30}, {-1, -1, -1, -1, -1, -1, 0, 1, -1, -1, 3, 4}},
    };
    for (const Case& c : cases) {
        TestImage s(1, false, false, 3, 3), d(1, false, false, 4, 3, 4);
        for (int i = 0; i < 9; ++i)
            s.Set(i % 3, i / 3, 0x01000000u + i);
        SetDraw(0, 0, kNoTint, c.area);
        CompositeMemImg(&d.view, &s.view, c.x, c.y, 0, nullptr);
        EXPECT_EQ(Drawn(d), c.expect) << c.x << "," << c.y;
        for (int y = 0; y < 3; ++y)
            for (int i = 16; i < 20; ++i)
                EXPECT_EQ(d.pixels[y * d.base.pitch + i], 0) << "padding";
    }
}

TEST_F(BlitCases, RunMapPathIsTakenOnlyForWholeKeyedDraws) {
    // Mode 1 at p = 100 on 16-bit: the run-map path blends by the exact parameter (green 24), the plain path
    // by its 64-level page (green 25).
    auto draw = [](int x, int transFlag, bool valid) {
        TestImage s(0, false, false, 2, 1), d(0, false, false, 4, 1);
        s.Set(0, 0, Rgb16(0, 63, 0));
        s.Set(1, 0, Rgb16(0, 63, 0));
        s.base.transparentColor = 0x10000; // never matches
        s.SetRunMap({0x41, 0xC0});
        s.base.runMapValid = valid;
        SetDraw(1, 100, kNoTint, {1, 0, 3, 1});
        CompositeMemImg(&d.view, &s.view, x, 0, transFlag, nullptr);
        return (d.Get(1, 0) >> 5) & 63;
    };
    EXPECT_EQ(draw(1, 1, true), 24u);
    EXPECT_EQ(draw(1, 2, true), 25u);
    EXPECT_EQ(draw(1, 1, false), 25u);
    EXPECT_EQ(draw(0, 1, true), 25u); // a column clipped away

    // Kind 1 over partly transparent pixels copies them whole; kind 2 over alpha 0 leaves them.
    TestImage s(1, false, true, 4, 1), d(1, false, false, 4, 1);
    for (int x = 0; x < 4; ++x)
        s.Set(x, 0, Rgb32(200, 100, 50, x < 2 ? 0x40 : 0));
    s.SetRunMap({0x41, 0x81, 0xC0});
    for (int x = 0; x < 4; ++x)
        d.Set(x, 0, 0x11223344);
    SetDraw(0, 0, kNoTint, kArea);
    CompositeMemImg(&d.view, &s.view, 0, 0, 1, nullptr);
    EXPECT_EQ(d.Get(0, 0), Rgb32(200, 100, 50, 0x40));
    EXPECT_EQ(d.Get(1, 0), Rgb32(200, 100, 50, 0x40));
    EXPECT_EQ(d.Get(2, 0), 0x11223344u);
    EXPECT_EQ(d.Get(3, 0), 0x11223344u);

    // A run map that overruns its line or lacks its end bytes draws nothing outside the source.
    TestImage bad(1, false, false, 3, 2), bd(1, false, false, 5, 2);
    for (auto& b : bad.pixels)
        b = 0x77;
    bad.SetRunMap({0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F});
    CompositeMemImg(&bd.view, &bad.view, 0, 0, 1, nullptr);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(bd.Get(x, y), x < 3 && y == 0 ? 0x77777777u : 0u) << x << "," << y;
}

// Long lines of short runs, as a source with alpha noise gets: the runs are taken sixteen code bytes at a
// time where they can be. Each map is checked against the runs read one by one (mode 0 on 32 bits: kind 1
// copies the pixel whole, kind 2 blends by its alpha, kind 0 and pixels past a line's runs keep the target).
TEST_F(BlitCases, RunMapLinesOfShortRuns) {
    struct MapCase {
        const char* name;
        int width;
        int longEvery;  // every so many runs is 17-64 pixels long (0: none)
        int overrun;    // the first line's runs go on this many pixels past its end
        int shortFirst; // the second line's runs stop this many pixels short of its end
    };
    const MapCase cases[] = {
        {"one-to-three-pixel runs", 300, 0, 0, 0},        {"with long runs among them", 300, 7, 0, 0},
        {"runs past the line's end", 40, 0, 60, 0},       {"a line its runs do not fill", 100, 0, 0, 37},
        {"a line shorter than sixteen runs", 9, 0, 0, 0},
    };
    std::mt19937 rng(11);
    auto rand = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (const MapCase& mc : cases) {
        const int w = mc.width, h = 3;
        TestImage s(1, false, true, w, h), d(1, false, false, w, h);
        for (auto& b : s.pixels)
            b = (uint8_t)rand(0, 255);
        for (auto& b : d.pixels)
            b = (uint8_t)rand(0, 255);
        std::vector<uint8_t> codes;
        std::vector<int> kinds((size_t)w * h, 0);
        for (int y = 0; y < h; ++y) {
            const int cover = w + (y == 0 ? mc.overrun : 0) - (y == 1 ? mc.shortFirst : 0);
            for (int x = 0, i = 1; x < cover; ++i) {
                const bool isLong = mc.longEvery && i % mc.longEvery == 0;
                const int n = std::min(isLong ? rand(17, 64) : rand(1, 3), cover - x), k = rand(0, 2);
                codes.push_back((uint8_t)(k << 6 | (n - 1)));
                for (int j = x; j < x + n && j < w; ++j)
                    kinds[(size_t)y * w + j] = k;
                x += n;
            }
            codes.push_back(0xC0);
        }
        ASSERT_LE(codes.size(), (size_t)(w + 5) * h) << mc.name;
        codes.resize((size_t)(w + 5) * h);
        s.runMap = codes;
        s.base.runMap = s.runMap.data();
        s.base.runMapValid = 1;
        std::vector<uint32_t> expect;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t sp = s.Get(x, y), dp = d.Get(x, y), a = sp >> 24;
                uint32_t out = dp;
                if (kinds[(size_t)y * w + x] == 1) out = sp;
                if (kinds[(size_t)y * w + x] == 2) {
                    out = dp & 0xFF000000u;
                    for (int c = 0; c < 24; c += 8)
                        out |= ((((dp >> c) & 255) * (256 - a) + ((sp >> c) & 255) * a) >> 8) << c;
                }
                expect.push_back(out);
            }
        SetDraw(0, 0, kNoTint, {0, 0, w, h});
        CompositeMemImg(&d.view, &s.view, 0, 0, 1, nullptr);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(d.Get(x, y), expect[(size_t)y * w + x]) << mc.name << " at " << x << "," << y;
    }
}

// Source columns shown by a scaled draw of a one-line source whose pixels hold their column numbers.
std::vector<int> Columns(int sw, RECT rect, RECT area = {0, 0, 64, 1}) {
    TestImage s(1, false, false, sw, 1), d(1, false, false, 64, 1);
    for (int x = 0; x < sw; ++x)
        s.Set(x, 0, 0x01000000u + x);
    SetDraw(0, 0, kNoTint, area);
    CompositeMemImgScaled(&d.view, &s.view, &rect, 0, nullptr);
    std::vector<int> out;
    for (int x = 0; x < 64; ++x)
        if (d.Get(x, 0)) out.push_back((int)(d.Get(x, 0) & 0xFFFF));
    return out;
}

TEST_F(BlitCases, ScaledWalkColumns) {
    using V = std::vector<int>;
    EXPECT_EQ(Columns(8, {0, 0, 4, 1}), (V{0, 2, 4, 6}));
    EXPECT_EQ(Columns(8, {4, 0, 0, 1}), (V{7, 5, 3, 1}));
    EXPECT_EQ(Columns(4, {0, 0, 3, 1}), (V{0, 1, 2}));
    EXPECT_EQ(Columns(4, {3, 0, 0, 1}), (V{3, 2, 1}));
    EXPECT_EQ(Columns(3, {0, 0, 4, 1}), (V{0, 0, 1, 2}));
    EXPECT_EQ(Columns(3, {0, 0, 7, 1}), (V{0, 0, 0, 1, 1, 2, 2}));
    EXPECT_EQ(Columns(4, {4, 0, 0, 1}), (V{3, 2, 1, 0}));
    EXPECT_EQ(Columns(1, {0, 0, 5, 1}), (V{0, 0, 0, 0, 0}));
    EXPECT_EQ(Columns(640, {0, 0, 3, 1}), (V{0, 213, 426}));
    EXPECT_EQ(Columns(640, {0, 0, 1, 1}), (V{0}));
    EXPECT_EQ(Columns(640, {1, 0, 0, 1}), (V{639}));
    // Clipping keeps the picture in place.
    EXPECT_EQ(Columns(4, {-3, 0, 5, 1}), (V{1, 2, 2, 3, 3}));
    EXPECT_EQ(Columns(8, {-1, 0, 3, 1}), (V{2, 4, 6}));
    EXPECT_EQ(Columns(8, {5, 0, -3, 1}),
              (V{4, 3, 2, 1, 0})); // mirrored, clipped left: starts at sw - 1 - xSkip
    EXPECT_EQ(Columns(4, {0, 0, 8, 1}, {3, 0, 64, 1}), (V{1, 2, 2, 3, 3}));
    // Empty and outside rectangles.
    EXPECT_EQ(Columns(4, {2, 0, 2, 1}), V{});
    EXPECT_EQ(Columns(4, {0, 1, 4, 1}), V{});
    EXPECT_EQ(Columns(4, {-8, 0, -1, 1}), V{});
    EXPECT_EQ(Columns(4, {64, 0, 70, 1}), V{});
    EXPECT_EQ(Columns(4, {0, 1, 4, 3}), V{});
    // Beyond the walk's limits nothing is drawn.
    EXPECT_EQ(Columns(4, {0, 0, 40000, 1}), V{});
}

TEST_F(BlitCases, ScaledLinesFlipAndTurn) {
    TestImage s(1, false, false, 2, 3), d(1, false, false, 2, 3);
    for (int i = 0; i < 6; ++i)
        s.Set(i % 2, i / 2, 0x01000000u + i);
    SetDraw(0, 0, kNoTint, kArea);
    const RECT flipped = {0, 3, 2, 0};
    CompositeMemImgScaled(&d.view, &s.view, &flipped, 0, nullptr);
    EXPECT_EQ(Drawn(d), (std::vector<int>{4, 5, 2, 3, 0, 1}));
    const RECT turned = {2, 3, 0, 0};
    CompositeMemImgScaled(&d.view, &s.view, &turned, 0, nullptr);
    EXPECT_EQ(Drawn(d), (std::vector<int>{5, 4, 3, 2, 1, 0}));
}

TEST_F(BlitCases, ScaledBlendImageFollowsTheSource) {
    // Mirrored and weighted: the weight of source column 0 (0) applies where column 0 is shown.
    TestImage s(1, false, false, 2, 1), d(1, false, false, 2, 1), b(2, false, false, 2, 1);
    s.Set(0, 0, Rgb32(255, 255, 255));
    s.Set(1, 0, Rgb32(255, 255, 255));
    b.pixels[0] = 0;
    b.pixels[1] = 255;
    BuildBlendBorderRamp(128, 255); // identity
    SetDraw(0, 0, kNoTint, kArea);
    const RECT mirrored = {2, 0, 0, 1};
    CompositeMemImgScaled(&d.view, &s.view, &mirrored, 0, &b.view);
    EXPECT_EQ(d.Get(0, 0), Rgb32(254, 254, 254));
    EXPECT_EQ(d.Get(1, 0), 0u);
}

TEST_F(BlitCases, SameSizeScaledDrawIsThePlainBlit) {
    // Mode 1 at p = 128 gives the plain blit's half blend at the rectangle's top-left.
    TestImage s(1, false, false, 2, 2), d(1, false, false, 4, 4);
    for (int i = 0; i < 4; ++i)
        s.Set(i % 2, i / 2, Rgb32(3, 3, 3));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            d.Set(x, y, Rgb32(1, 1, 1, 0x80));
    SetDraw(1, 128, kNoTint, {0, 0, 4, 4});
    const RECT same = {1, 2, 3, 4};
    CompositeMemImgScaled(&d.view, &s.view, &same, 0, nullptr);
    EXPECT_EQ(d.Get(1, 2), Rgb32(1, 1, 1, 0));
    EXPECT_EQ(d.Get(2, 3), Rgb32(1, 1, 1, 0));
    EXPECT_EQ(d.Get(0, 2), Rgb32(1, 1, 1, 0x80));
    // Mirrored at the same size: the scaled kernels, one source column per destination column.
    const RECT mirrored = {3, 0, 1, 2};
    CompositeMemImgScaled(&d.view, &s.view, &mirrored, 0, nullptr);
    EXPECT_EQ(d.Get(1, 0), Rgb32(2, 2, 2, 0x80));
}

TEST_F(BlitCases, KeysThatDoNotFitThePixel) {
    // Palette key 256 or more: no pixel is skipped by the scaled blitter.
    TestImage p(1, true, false, 2, 1), pd(1, false, false, 4, 1);
    p.Set(0, 0, 0);
    p.Set(1, 0, 1);
    std::memset(p.palette.data(), 0x33, 8);
    p.base.transparentColor = 0x100;
    SetDraw(0, 0, kNoTint, kArea);
    const RECT stretched = {0, 0, 4, 1};
    CompositeMemImgScaled(&pd.view, &p.view, &stretched, 1, nullptr);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(pd.Get(x, 0), 0x33333333u);

    // 16-bit key 65536 or more: the mode-0 copy compares the low 16 bits, the other keyed kernels never skip.
    TestImage s(0, false, false, 1, 1), d(0, false, false, 2, 1);
    s.Set(0, 0, 0x1234);
    s.base.transparentColor = 0x11234;
    const RECT wide = {0, 0, 2, 1};
    CompositeMemImgScaled(&d.view, &s.view, &wide, 1, nullptr);
    EXPECT_EQ(d.Get(0, 0), 0u);
    SetDraw(2, 255, kNoTint, kArea);
    CompositeMemImgScaled(&d.view, &s.view, &wide, 1, nullptr);
    EXPECT_EQ(d.Get(0, 0), 0x1234u);
}

TEST_F(BlitCases, ScaledSixteenBitBlendUsesTheExactParameter) {
    TestImage s(0, false, false, 2, 1), d(0, false, false, 2, 1);
    s.Set(0, 0, Rgb16(31, 63, 31));
    s.Set(1, 0, 0);
    d.Set(0, 0, Rgb16(0, 10, 20));
    d.Set(1, 0, Rgb16(31, 63, 31));
    SetDraw(1, 100, kNoTint, kArea);
    const RECT mirrored = {2, 0, 0, 1};
    CompositeMemImgScaled(&d.view, &s.view, &mirrored, 0, nullptr);
    // Column 0 shows source column 1 (black), column 1 shows white: d + trunc(100 * (s - d) / 255).
    EXPECT_EQ(d.Get(0, 0), Rgb16(0, 10 - 3, 20 - 7));
    EXPECT_EQ(d.Get(1, 0), Rgb16(31, 63, 31));
}

} // namespace

// Pixel (x, y) of a copy of the pixels of a target of type 0 or 1, w wide with 4 bytes of padding a line.
uint32_t TestImageValue(const std::vector<uint8_t>& pixels, int type, int w, int x, int y) {
    const int bpp = type == 0 ? 2 : 4;
    uint32_t v = 0;
    std::memcpy(&v, pixels.data() + (size_t)y * (w * bpp + 4) + (size_t)x * bpp, bpp);
    return v;
}

// A run map as the conversion builds it keeps a value of each line's pixel kinds; the lines whose pixels
// still give it are drawn from the pixels, the others by their runs. Either way every pixel comes out as
// when every line is drawn by its runs (the same map with its line values cleared), whether the pixels
// changed after the map was made or not.
TEST_F(BlitCases, RunMapLinesWhosePixelsChangedAfterTheMapWasMade) {
    enum Change { kNone, kColours, kOddLinesKinds, kEveryLineOnePixel, kLastPixel };
    struct MapCase {
        const char* name;
        int type, width, height;
        Change change;
    };
    const MapCase cases[] = {
        {"32-bit, unchanged", 1, 64, 6, kNone},
        {"32-bit, colours changed, kinds kept", 1, 75, 5, kColours},
        {"32-bit, odd lines' kinds changed", 1, 300, 5, kOddLinesKinds},
        {"32-bit, one pixel of every line", 1, 33, 4, kEveryLineOnePixel},
        {"32-bit, last pixel 255 to 254", 1, 64, 3, kLastPixel},
        {"32-bit, a line shorter than a register", 1, 7, 5, kOddLinesKinds},
        {"32-bit, short lines, the last one changed", 1, 5, 8, kLastPixel},
        {"16-bit, unchanged", 0, 80, 4, kNone},
        {"16-bit, odd lines' kinds changed", 0, 64, 5, kOddLinesKinds},
        {"16-bit, colours changed, kinds kept", 0, 19, 3, kColours},
        {"16-bit, one pixel of every line", 0, 100, 3, kEveryLineOnePixel},
    };
    const int modes[][2] = {{0, 0},   {1, 100}, {1, 255}, {2, 200},  {2, 255},
                            {3, 200}, {3, 255}, {4, 0},   {10, 100}, {11, 100}};
    std::mt19937 rng(5);
    auto rand = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (const MapCase& mc : cases) {
        const int w = mc.width, h = mc.height, alphaAt = mc.type == 0 ? 2 : 3;
        TestImage s(mc.type, false, true, w, h, 4);
        for (auto& b : s.pixels)
            b = (uint8_t)rand(0, 255);
        // Runs of one to three pixels of alpha 0, 255 or between.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w;) {
                const int n = rand(1, 3), k = rand(0, 2);
                for (int i = x; i < x + n && i < w; ++i)
                    s.At(i, y)[alphaAt] = (uint8_t)(k == 0 ? 0 : k == 1 ? 255 : rand(1, 254));
                x += n;
            }
        s.runMap.assign((size_t)(w + 5) * h, 0);
        s.base.runMap = s.runMap.data();
        BuildMemImgRunMap(&s.view);
        s.base.runMapValid = 1;
        std::vector<int> kinds; // of the pixels the map was made from
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t a = s.At(x, y)[alphaAt];
                kinds.push_back(a == 0 ? 0 : a == 255 ? 1 : 2);
            }
        for (int y = 0; y < h; ++y) {
            if (mc.change == kColours)
                for (int x = 0; x < w; x += 2)
                    s.At(x, y)[0] ^= 0x5A;
            if (mc.change == kOddLinesKinds && y % 2 == 1)
                for (int x = y; x < w; x += 3) {
                    uint8_t& a = s.At(x, y)[alphaAt];
                    a = a == 0 ? 255 : a == 255 ? 128 : 0;
                }
            if (mc.change == kEveryLineOnePixel) {
                uint8_t& a = s.At((y * 7) % w, y)[alphaAt];
                a = a == 255 ? 0 : 255;
            }
        }
        if (mc.change == kLastPixel) s.At(w - 1, h - 1)[alphaAt] = 254;

        std::vector<uint8_t> target((size_t)(w * 4 + 4) * h + 1);
        for (auto& b : target)
            b = (uint8_t)rand(0, 255);
        for (const auto& mode : modes) {
            SetDraw(mode[0], mode[1], kNoTint, {0, 0, w, h});
            TestImage byValues(mc.type, false, false, w, h, 4), byRuns(mc.type, false, false, w, h, 4);
            byValues.pixels.assign(target.begin(), target.begin() + byValues.pixels.size());
            byRuns.pixels = byValues.pixels;
            CompositeMemImg(&byValues.view, &s.view, 0, 0, 1, nullptr);
            const std::vector<uint8_t> map = s.runMap;
            std::fill(s.runMap.begin() + (size_t)(w + 1) * h, s.runMap.end(), 0);
            CompositeMemImg(&byRuns.view, &s.view, 0, 0, 1, nullptr);
            std::copy(map.begin(), map.end(), s.runMap.begin());
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(byValues.Get(x, y), byRuns.Get(x, y))
                        << mc.name << ", mode " << mode[0] << " p " << mode[1] << " at " << x << "," << y;
            // The plain copy keeps the target where the map skips and copies the pixel where it is opaque.
            if (mode[0] == 0)
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const int k = kinds[(size_t)y * w + x];
                        const uint32_t was = TestImageValue(target, mc.type, w, x, y);
                        const uint32_t src = mc.type == 0 ? s.Get(x, y) & 0xFFFFu : s.Get(x, y);
                        if (k == 0) {
                            ASSERT_EQ(byValues.Get(x, y), was) << mc.name << " at " << x << "," << y;
                        }
                        if (k == 1) {
                            ASSERT_EQ(byValues.Get(x, y), src) << mc.name << " at " << x << "," << y;
                        }
                    }
            // Something was drawn.
            EXPECT_NE(byValues.pixels,
                      std::vector<uint8_t>(target.begin(), target.begin() + byValues.pixels.size()))
                << mc.name << ", mode " << mode[0];
        }
    }
}

// The blitter works out a line's value from its pixels as the conversion does, for every line length
// (whole words of 32 pixels and a rest) and both places of the alpha byte.
TEST_F(BlitCases, RunMapLineValuesMatchTheConversion) {
    std::mt19937 rng(9);
    std::vector<uint8_t> line(4 * 130);
    for (int alphaAt : {2, 3})
        for (int w = 0; w <= 130; ++w) {
            for (auto& b : line)
                b = (uint8_t)rng();
            for (int x = 0; x < w; ++x)
                if (rng() % 3 != 0) line[(size_t)x * 4 + alphaAt] = rng() % 2 ? 0 : 255;
            const uint32_t made = MemImgRunMapLineCheck(line.data(), w, alphaAt);
            EXPECT_NE(made, 0u);
            EXPECT_EQ(alphaAt == 3 ? blit::LineKindCheck<3>(line.data(), w)
                                   : blit::LineKindCheck<2>(line.data(), w),
                      made)
                << "width " << w << ", alpha byte " << alphaAt;
        }
}
