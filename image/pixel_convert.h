// The one pixel-format converter: copies a rectangle between any two layouts.
#pragma once

#include <cstdint>

#include "image/color_format.h"
#include "platform/win32_types.h"

extern const uint32_t OrderedDitherMatrix[16];

// Returns -1 for an empty rectangle, the largest index copied for a plain one-byte copy, else 0.
// The rectangle must lie inside the source (and the alpha image); nothing is bounds-checked.
int ConvertPixelRect(void* dst, int dstPitch, const ColorFormat* dstFormat, const void* src, int srcPitch,
                     const ColorFormat* srcFormat, const void* alpha, int alphaPitch,
                     const ColorFormat* alphaFormat, int dstX, int dstY, const RECT* srcRect, int mirror,
                     int keyToAlpha, uint32_t key, int dither, int alphaOnly, int redToAlpha, int skipKey,
                     int remapPalette);
