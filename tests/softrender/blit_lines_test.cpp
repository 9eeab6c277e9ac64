// Blits over whole lines (where the kernels work many pixels at a time) against the same blit drawn
// one column at a time, over every mode, source kind, option and both destination formats.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "blit_test_util.h"
#include "softrender/blit.h"

namespace {

// One blit setting to compare. dstType 0 gives a 16-bit destination and any other value a 32-bit
// one, as Describe prints it.
struct LineCase {
    int dstType;
    int kind; // 0 palette, 1 direct, 2 alpha
    int mode;
    int param;
    uint32_t tint;
    bool weighted;
    int transFlag;
    int shape; // 0 plain, 1 stretched, 2 stretched and mirrored
};

// Pixel and palette bytes take the low byte of each draw, so a fixed seed always gives the same
// images.
void Fill(TestImage& img, std::mt19937& rng) {
    for (auto& b : img.pixels)
        b = (uint8_t)rng();
    for (auto& b : img.palette)
        b = (uint8_t)rng();
}

std::string Describe(const LineCase& c) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "dst%d kind%d mode%d p%d tint%06X w%d trans%d shape%d",
                  c.dstType == 0 ? 16 : 32, c.kind, c.mode, c.param, c.tint, c.weighted, c.transFlag,
                  c.shape);
    return buf;
}

// The area in BlitParams is the clip. Shape 0 draws at (3,1). Shape 1 stretches the 61-column
// source over columns 2 to 69. Shape 2 swaps left and right, which mirrors the same span.
void Draw(const LineCase& c, const RECT& area, TestImage& dst, TestImage& src, TestImage* blend) {
    const BlitParams params = {c.mode, c.param, c.tint, area};
    MEMIMG* b = blend ? &blend->view : nullptr;
    if (c.shape == 0) {
        CompositeMemImgWith(params, &dst.view, &src.view, 3, 1, c.transFlag, b);
    } else {
        const RECT r = c.shape == 1 ? RECT{2, 0, 69, 7} : RECT{69, 0, 2, 7};
        CompositeMemImgScaledWith(params, &dst.view, &src.view, &r, c.transFlag, b);
    }
}

// The plain 16-bit add and subtract at full parameter work on pixel pairs, so one column alone differs.
bool Paired(const LineCase& c) {
    // Paired cases are skipped by Check: a one-column clip leaves a pixel without its partner, so
    // the two drawings would differ.
    return c.dstType == 0 && c.kind != 2 && (c.mode == 2 || c.mode == 3) && c.param == 255 &&
           c.tint == 0xFFFFFF && !c.weighted && c.shape == 0;
}

void Check(const LineCase& c, std::mt19937& rng) {
    if (Paired(c)) return;
    constexpr int sw = 61, sh = 4, dw = 72, dh = 8;
    const bool pal = c.kind == 0, alpha = c.kind == 2;
    TestImage src(c.dstType, pal, alpha, sw, sh, 3);
    Fill(src, rng);
    // The alpha byte sits at offset 2 of a 16-bit pixel and offset 3 of a 32-bit one.
    if (alpha) // alpha 0 and 255 have rules of their own
        for (int y = 0; y < sh; ++y)
            for (int x = 0; x < sw; ++x)
                if (rng() % 2) src.At(x, y)[c.dstType == 0 ? 2 : 3] = rng() % 2 ? 0 : 255;
    // Sixty more pixels are set to the key, so direct sources have pixels for transFlag to skip.
    uint32_t key = src.Get(5, 1);
    if (!pal && !alpha)
        for (int i = 0; i < 60; ++i)
            src.Set((int)(rng() % sw), (int)(rng() % sh), key);
    src.base.transparentColor = key;
    std::unique_ptr<TestImage> blend;
    if (c.weighted) {
        blend = std::make_unique<TestImage>(2, false, false, sw, sh);
        Fill(*blend, rng);
    }
    // Both destinations use the same format and pitch, so their bytes can be compared one by one.
    TestImage whole(c.dstType, false, false, dw, dh, 2), columns(c.dstType, false, false, dw, dh, 2);
    Fill(whole, rng);
    columns.pixels = whole.pixels;
    // The view pointers are set again after the copy, because the assignment may have moved the
    // buffer they pointed into.
    columns.base.pixels = columns.view.pixels = columns.pixels.data();

    // The whole area is drawn once, then the same image is drawn one clip per column. Neither pass
    // uses rng, so the two results must match byte for byte.
    Draw(c, RECT{0, 0, dw, dh}, whole, src, blend.get());
    for (int x = 0; x < dw; ++x)
        Draw(c, RECT{x, 0, x + 1, dh}, columns, src, blend.get());
    for (size_t i = 0; i < whole.pixels.size(); ++i)
        if (whole.pixels[i] != columns.pixels[i]) {
            // Only the first differing byte is reported. Its line is found by dividing its index
            // by the pitch.
            ADD_FAILURE() << Describe(c) << ": byte " << i << " (line " << i / whole.base.pitch << ") is "
                          << (int)whole.pixels[i] << ", column by column " << (int)columns.pixels[i];
            return;
        }
}

TEST(BlitLines, WholeLinesMatchColumnByColumn) {
    // The tables are built before any draw reads them.
    BuildBlendTables();
    BuildBlendBorderRamp(120, 60);
    // A fixed seed makes any failure repeat on every run.
    std::mt19937 rng(11);
    for (int dstType = 0; dstType < 2; ++dstType)
        for (int kind = 0; kind < 3; ++kind)
            for (int mode : {0, 1, 2, 3, 4, 10, 11})
                for (int param : {1, 100, 128, 200, 255})
                    for (uint32_t tint : {0xFFFFFFu, 0x80C040u})
                        for (int weighted = 0; weighted < 2; ++weighted)
                            for (int transFlag : {0, 1})
                                for (int shape = 0; shape < 3; ++shape)
                                    Check({dstType, kind, mode, param, tint, weighted != 0, transFlag, shape},
                                          rng);
}

} // namespace
