// Pixel layouts: per-channel masks, a palette for one-byte pixels, DXT block codes.
#pragma once

#include <cstdint>

struct ColorPaletteEntry {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t spare;
};

struct ColorFormat {
    uint16_t bitDepth;      // 4 for DXT1 blocks, 8 for DXT2-DXT5 blocks
    uint16_t bytesPerPixel; // 4 for DXT images
    uint8_t redWidth, greenWidth, blueWidth, alphaWidth;
    uint8_t redShift, greenShift, blueShift, alphaShift;
    uint32_t redMask, greenMask, blueMask, alphaMask;
    uint32_t unusedBitsMask; // ORed into every 16- and 32-bit pixel the converter writes
    ColorPaletteEntry palette[256];
    uint8_t unusedBitsShift;
    uint8_t unusedBitsWidth;
    uint32_t dxtCode; // 0 uncompressed, 1-5 DXT1-DXT5
};

int BuildColorFormatFromMasks(ColorFormat* format, int bits, uint32_t redMask, uint32_t greenMask,
                              uint32_t blueMask, uint32_t alphaMask);
void UpdateUnusedBitsMask(ColorFormat* format);

int SetFormatPalette8(ColorFormat* format);
int SetFormatGrey8(ColorFormat* format);
int SetFormatX8R8G8B8(ColorFormat* format);
int SetFormatA8R8G8B8(ColorFormat* format);
int SetFormatR8G8B8(ColorFormat* format);

// r, g, b, a: only the low 8 bits are used. One-byte formats give the nearest palette index.
uint32_t EncodeColorToPixel(const ColorFormat* format, int r, int g, int b, int a);
// Any output pointer may be null.
int DecodePixelChannels(const ColorFormat* format, uint32_t pixel, uint32_t* r, uint32_t* g, uint32_t* b,
                        uint32_t* a);
