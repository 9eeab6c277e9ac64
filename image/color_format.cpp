/*
 * Builds and reads ColorFormat descriptions. Mask-based formats get each channel's shift and width
 * from its mask, and the fixed setters fill the common 8-bit-per-channel layouts.
 * EncodeColorToPixel and DecodePixelChannels convert between 8-bit channels and pixels through
 * those fields, or through the palette for one-byte pixels.
 */
#include "image/color_format.h"

namespace {

// The shift is the lowest set bit and the width the count of set bits running up from it: 0x7E0
// gives shift 5 and width 6, and an empty mask gives 0 and 0.
void MaskToRun(uint32_t mask, uint8_t* shift, uint8_t* width) {
    *shift = 0;
    *width = 0;
    if (mask == 0) return;
    int s = 0;
    while (((mask >> s) & 1) == 0)
        s++;
    int w = 0;
    while (s + w < 32 && ((mask >> (s + w)) & 1) != 0)
        w++;
    *shift = (uint8_t)s;
    *width = (uint8_t)w;
}

// Out-of-range counts are clamped, so 32 gives all ones without an undefined shift.
uint32_t LowBits(int bits) {
    if (bits >= 32) return 0xFFFFFFFFu;
    if (bits <= 0) return 0;
    return (1u << bits) - 1;
}

void SetRgbBytes(ColorFormat* f) {
    f->redWidth = f->greenWidth = f->blueWidth = 8;
    f->redShift = 16;
    f->greenShift = 8;
    f->blueShift = 0;
    f->redMask = 0xFF0000;
    f->greenMask = 0xFF00;
    f->blueMask = 0xFF;
    f->dxtCode = 0;
}

void SetNoAlpha(ColorFormat* f) {
    f->alphaWidth = 0;
    f->alphaShift = 0;
    f->alphaMask = 0;
}

// Scales a channel of the given width to 0-255, rounded down: a 5-bit 31 gives 255, and 16 gives
// 131.
uint32_t WidenChannel(uint32_t raw, int width) {
    if (width == 0) return 0;
    return (uint32_t)((uint64_t)raw * 255 / LowBits(width));
}

} // namespace

int BuildColorFormatFromMasks(ColorFormat* format, int bits, uint32_t redMask, uint32_t greenMask,
                              uint32_t blueMask, uint32_t alphaMask) {
    format->bitDepth = (uint16_t)bits;
    format->bytesPerPixel = (uint16_t)(bits / 8);
    format->dxtCode = 0;
    format->redMask = redMask;
    format->greenMask = greenMask;
    format->blueMask = blueMask;
    format->alphaMask = alphaMask;
    MaskToRun(redMask, &format->redShift, &format->redWidth);
    MaskToRun(greenMask, &format->greenShift, &format->greenWidth);
    MaskToRun(blueMask, &format->blueShift, &format->blueWidth);
    MaskToRun(alphaMask, &format->alphaShift, &format->alphaWidth);
    // Pixel bits that no channel covers: 16 bits with masks 0x7C00, 0x3E0 and 0x1F leave 0x8000.
    format->unusedBitsMask = LowBits(bits) & ~(redMask | greenMask | blueMask | alphaMask);
    MaskToRun(format->unusedBitsMask, &format->unusedBitsShift, &format->unusedBitsWidth);
    return 0;
}

void UpdateUnusedBitsMask(ColorFormat* format) {
    int sum = format->redWidth + format->greenWidth + format->blueWidth + format->alphaWidth;
    // When the channel widths fill the depth, nothing is unused; the unused shift and width keep
    // their old values.
    if (sum == format->bitDepth) {
        format->unusedBitsMask = 0;
        return;
    }
    format->unusedBitsMask = LowBits(format->bitDepth) &
                             ~(format->redMask | format->greenMask | format->blueMask | format->alphaMask);
}

int SetFormatPalette8(ColorFormat* format) {
    format->bitDepth = 8;
    format->bytesPerPixel = 1;
    SetRgbBytes(format);
    SetNoAlpha(format);
    format->unusedBitsMask = 0xFF000000;
    return 0;
}

int SetFormatGrey8(ColorFormat* format) {
    SetFormatPalette8(format);
    for (int i = 0; i < 256; i++)
        format->palette[i] = {(uint8_t)i, (uint8_t)i, (uint8_t)i, 0};
    return 0;
}

int SetFormatX8R8G8B8(ColorFormat* format) {
    format->bitDepth = 32;
    format->bytesPerPixel = 4;
    SetRgbBytes(format);
    SetNoAlpha(format);
    format->unusedBitsMask = 0xFF000000;
    format->unusedBitsShift = 24;
    format->unusedBitsWidth = 8;
    return 0;
}

int SetFormatA8R8G8B8(ColorFormat* format) {
    format->bitDepth = 32;
    format->bytesPerPixel = 4;
    SetRgbBytes(format);
    format->alphaWidth = 8;
    format->alphaShift = 24;
    format->alphaMask = 0xFF000000;
    format->unusedBitsMask = 0;
    return 0;
}

int SetFormatR8G8B8(ColorFormat* format) {
    format->bitDepth = 24;
    format->bytesPerPixel = 3;
    SetRgbBytes(format);
    SetNoAlpha(format);
    format->unusedBitsMask = 0;
    return 0;
}

uint32_t EncodeColorToPixel(const ColorFormat* format, int r, int g, int b, int a) {
    r &= 255;
    g &= 255;
    b &= 255;
    a &= 255;
    // One-byte formats search all 256 palette entries for the least squared RGB distance; alpha is
    // ignored.
    if (format->bytesPerPixel == 1) {
        int best = 0;
        int bestDistance = 0x7FFFFFFF;
        for (int i = 0; i < 256; i++) {
            const ColorPaletteEntry& e = format->palette[i];
            int dr = e.red - r, dg = e.green - g, db = e.blue - b;
            int distance = dr * dr + dg * dg + db * db;
            // The strict comparison keeps the lowest index among equally near entries.
            if (distance < bestDistance) {
                bestDistance = distance;
                best = i;
            }
        }
        return (uint32_t)best;
    }
    // Keeps the top bits of an 8-bit value: width 5 turns 200 into 25, and widths of 0 or over 8
    // give 0.
    auto place = [](int value, int width, int shift) -> uint32_t {
        if (width > 8 || width <= 0) return 0;
        return ((uint32_t)value >> (8 - width)) << shift;
    };
    uint32_t value = place(b, format->blueWidth, format->blueShift) +
                     place(g, format->greenWidth, format->greenShift) +
                     place(r, format->redWidth, format->redShift) + format->unusedBitsMask;
    if (format->alphaWidth != 0) value += place(a, format->alphaWidth, format->alphaShift);
    return value;
}

int DecodePixelChannels(const ColorFormat* format, uint32_t pixel, uint32_t* r, uint32_t* g, uint32_t* b,
                        uint32_t* a) {
    uint32_t rr = (pixel & format->redMask) >> format->redShift;
    uint32_t gg = (pixel & format->greenMask) >> format->greenShift;
    uint32_t bb = (pixel & format->blueMask) >> format->blueShift;
    uint32_t aa = (pixel & format->alphaMask) >> format->alphaShift;
    // With 8-bit colour channels, r, g and b are returned as they stand and only a narrower alpha
    // is widened. Other formats widen every channel, and a missing channel reads 0.
    if (format->redWidth == 8 && format->greenWidth == 8 && format->blueWidth == 8) {
        if (format->alphaWidth != 8) aa = WidenChannel(aa, format->alphaWidth);
    } else {
        rr = WidenChannel(rr, format->redWidth);
        gg = WidenChannel(gg, format->greenWidth);
        bb = WidenChannel(bb, format->blueWidth);
        aa = WidenChannel(aa, format->alphaWidth);
    }
    if (r) *r = rr;
    if (g) *g = gg;
    if (b) *b = bb;
    if (a) *a = aa;
    return 0;
}
