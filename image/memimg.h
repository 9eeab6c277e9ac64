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
    uint8_t* pixels;
    uint8_t* premultPixels;
    uint8_t* runMap; // (width + 5) * height bytes
};

// Run-map code bytes: kind in the top two bits, run length - 1 in the low six.
constexpr uint8_t MEMIMG_RUN_SKIP = 0x00;
constexpr uint8_t MEMIMG_RUN_COPY = 0x40;
constexpr uint8_t MEMIMG_RUN_BLEND = 0x80;
constexpr uint8_t MEMIMG_RUN_END = 0xC0;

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
