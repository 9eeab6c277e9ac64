// Test images for the blitter: a store and a view over test-owned memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "draw_params.h"
#include "image/blend_tables.h"
#include "image/memimg.h"

struct TestImage {
    MemImgBase base{};
    MEMIMG view{};
    std::vector<uint8_t> pixels;
    // One 2048-byte buffer serves both palette pointers: base.palette at its start and
    // base.paletteCopy at byte 1024.
    std::vector<uint8_t> palette = std::vector<uint8_t>(2048);
    std::vector<uint8_t> runMap;
    int bpp = 0;

    // type 0 or 1 (2 for a one-byte blend image); padding bytes are added to every line.
    TestImage(int type, bool pal, bool alpha, int w, int h, int padding = 0) {
        // Bytes per pixel: a palette image is always 1 (an index). Type 0 is 2, or 4 with alpha.
        // Type 1 is 4. Any other type is 1. For example, type 0 with alpha gives 4, so pitch is 4
        // * w + padding.
        bpp = pal ? 1 : type == 0 ? (alpha ? 4 : 2) : type == 1 ? 4 : 1;
        base.refCount = 1;
        base.width = w;
        base.height = h;
        base.pitch = bpp * w + padding;
        base.pitchShift = -1;
        base.colorType = type;
        base.hasPalette = pal ? 1 : 0;
        base.paletteCount = pal ? 256 : 0;
        base.hasAlpha = alpha ? 1 : 0;
        pixels.assign((size_t)base.pitch * h + 1, 0);
        base.pixels = pixels.data();
        if (pal) {
            base.palette = palette.data();
            base.paletteCopy = palette.data() + 1024;
        }
        view = {MEMIMG_MARK, w, h, base.pixels, nullptr, &base};
    }
    // base.pixels, base.palette and view.base point into this object's own members, so a copy
    // would still point at the first object's memory.
    TestImage(const TestImage&) = delete;

    // Byte address of pixel (x, y): the row at y * pitch, then x * bpp bytes in. There is no
    // bounds check.
    uint8_t* At(int x, int y) { return base.pixels + (size_t)y * base.pitch + (size_t)x * bpp; }
    uint32_t Get(int x, int y) {
        uint32_t v = 0;
        // Only bpp bytes are copied into a zeroed word, so the bytes past the pixel's size stay
        // zero.
        std::memcpy(&v, At(x, y), bpp);
        return v;
    }
    void Set(int x, int y, uint32_t v) { std::memcpy(At(x, y), &v, bpp); }
    void SetRunMap(const std::vector<uint8_t>& codes) {
        // The run map is sized (width + 5) * height and zeroed, and the given codes fill its
        // start. codes must not be longer than that size.
        runMap.assign((size_t)(base.width + 5) * base.height, 0);
        std::memcpy(runMap.data(), codes.data(), codes.size());
        base.runMap = runMap.data();
        base.runMapValid = 1;
    }
};

inline void SetDraw(int mode, int param, uint32_t tint, RECT area) {
    g_draw = {mode, param, tint, area};
}

inline uint32_t Rgb16(uint32_t r, uint32_t g, uint32_t b) {
    // Packs 5-6-5 fields with red at bit 11. Fields are not masked, so an out-of-range value
    // spills into its neighbour.
    return r << 11 | g << 5 | b;
}
inline uint32_t Rgb32(uint32_t r, uint32_t g, uint32_t b, uint32_t x = 0) {
    // The fourth byte x goes to the top, above red, green and blue.
    return x << 24 | r << 16 | g << 8 | b;
}
