// Memory images: plain pixel stores with views, used by the software renderer.
#pragma once

#include <cstdint>

#include "platform/win32_types.h"

struct ColorFormat;
struct LoadedImage;
struct MemImgBase;

constexpr uint32_t MEMIMG_MARK = 0x12345678;

// A view on a store (the whole store or a rectangle of it).
struct MEMIMG {
    uint32_t mark;
    int32_t width;
    int32_t height;
    uint8_t* pixels;
    uint8_t* premultPixels;
    MemImgBase* base;
};

// The reference-counted store behind one or more views.
struct MemImgBase {
    int32_t refCount;
    int32_t width;
    int32_t height;
    int32_t pitch;
    int32_t pitchShift;
    const ColorFormat* format;
    uint32_t transparentColor;
    int32_t colorType; // 0 R5G6B5, 1 X8R8G8B8/A8R8G8B8, 2 8-bit single channel, 3 16-bit single channel
    int32_t hasPalette;
    int32_t paletteCount;
    int32_t hasAlpha;
    int32_t premultValid;
    int32_t runMapValid;
    int32_t callerOwnsPixels;
    uint8_t* palette;     // 2,048 bytes; first kilobyte is the palette in pixel form
    uint8_t* paletteCopy; // palette + 1,024
    uint8_t* pixels;      // 64-byte aligned when the store made it
    uint8_t* premultPixels; // 64-byte aligned
    uint8_t* runMap;        // (width + 5) * height bytes
    uint8_t* pixelBlock;    // the tracked blocks pixels and premultPixels lie in (null for a caller's
    uint8_t* premultBlock;  // pixels)
};

// Where the pixels of a store the memory image makes itself begin: the vector kernels load and store
// whole 64-byte lines.
constexpr uintptr_t MEMIMG_PIXEL_ALIGNMENT = 64;

// Run-map code bytes: kind in the top two bits, run length - 1 in the low six.
constexpr uint8_t MEMIMG_RUN_SKIP = 0x00;
constexpr uint8_t MEMIMG_RUN_COPY = 0x40;
constexpr uint8_t MEMIMG_RUN_BLEND = 0x80;
constexpr uint8_t MEMIMG_RUN_END = 0xC0;

// The run map of an image with alpha also keeps a check value of each line's pixel kinds in the room
// its codes leave: a line's codes take at most width + 1 bytes, so the last 4 × height bytes of the
// map are never codes, and line y's value is the u32 at (width + 1) × height + 4 × y. A line whose
// pixels still give that value still has the kinds its runs describe, so the blitter may draw it from
// its pixels; the value is never 0, so a map written without values matches no line.
//
// The value of a line of 4-byte pixels (alpha in byte alphaByte): each 32 pixels form one 64-bit word,
// bit i set for alpha 0 at pixel i and bit 32 + i for alpha 255 (no bits past the line's end), and the
// words pass in order through MemImgRunCheckMix from MEMIMG_RUN_CHECK_SEED, then MemImgRunCheckFinish.
constexpr uint64_t MEMIMG_RUN_CHECK_SEED = 0x243F6A8885A308D3ull;
inline uint64_t MemImgRunCheckMix(uint64_t h, uint64_t word) {
    h = (h ^ word) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}
inline uint32_t MemImgRunCheckFinish(uint64_t h) {
    h *= 0xBF58476D1CE4E5B9ull;
    const uint32_t v = (uint32_t)(h ^ (h >> 32));
    return v ? v : 1u;
}
uint32_t MemImgRunMapLineCheck(const uint8_t* line, int32_t width, int32_t alphaByte);
// Writes the run map (and, for an image with alpha, its line values) of a view of a whole store with a
// run map; the caller sets runMapValid.
void BuildMemImgRunMap(const MEMIMG* view);

int32_t SetUpMemImg(MEMIMG* view, int32_t width, int32_t height, int32_t pitch, uint32_t transparentColor,
                    int32_t colorType, int32_t hasPalette, int32_t hasAlpha, int32_t withPlanes,
                    void* userPixels);
// colorType -1 takes the screen's layout: 16-bit when the screen depth is 16, else 32-bit.
int32_t CreateDefaultMemImg(MEMIMG* view, int32_t width, int32_t height, int32_t colorType);
// Where the screen depth comes from (graphics registers it at start-up; 16 until then).
void SetMemImgScreenDepthQuery(int (*screenBits)());
void MakeMemImgSubView(MEMIMG* view, const MEMIMG* parent, int32_t x, int32_t y, int32_t width,
                       int32_t height);
int32_t IsMemImgReady(const MEMIMG* view);
void DropMemImgView(MEMIMG* view);
void PaintMemImgRect(MEMIMG* view, const RECT* rect, uint32_t pixelValue);
const ColorFormat* PickMemImgColorFormat(int32_t colorType, int32_t hasAlpha, int32_t hasPalette);
int32_t ConvertLoadedImageToMemImg(const LoadedImage* src, const LoadedImage* alphaSrc, MEMIMG* dst,
                                   int32_t srcX, int32_t srcY, int32_t width, int32_t height, int32_t dstX,
                                   int32_t dstY, int32_t keyFlag);
