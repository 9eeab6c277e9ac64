// Software rasteriser: textured or flat triangles and blended rectangle fills on memory images.
#pragma once

#include <cstdint>

#include "image/memimg.h"
#include "platform/win32_types.h"
#include "softrender/blit.h"

// One triangle corner: x, y in target pixels, u, v in source texels.
struct RasterVertex {
    int32_t x, y, u, v;
};

// verts: the three corners. src null draws flatColour (a pixel in the target's format).
void RasterizeMemImgTriangleWith(const BlitParams& params, MEMIMG* dst, MEMIMG* src,
                                 const RasterVertex verts[3], int32_t transFlag, MEMIMG* blendImage,
                                 uint32_t flatColour);
// The two triangles of a quad, first then second: the same pixels as two calls of
// RasterizeMemImgTriangleWith. A pair of one flat-topped and one flat-bottomed triangle with one
// texture mapping (an upright rectangle split along a diagonal) is walked once, a row at a time.
void RasterizeMemImgQuadWith(const BlitParams& params, MEMIMG* dst, MEMIMG* src, const RasterVertex first[3],
                             const RasterVertex second[3], int32_t transFlag, MEMIMG* blendImage,
                             uint32_t flatColour);
// rect null: the whole image. Clipped to the draw area.
void FillMemImgBlendedWith(const BlitParams& params, MEMIMG* image, const RECT* rect, uint32_t color);

// Whole-pixel saturating add and subtract (bytes 0-2 of 32-bit pixels, fields of R5G6B5 pixels).
uint32_t AddPixelSaturated32(uint32_t addend, uint32_t target);
uint16_t AddPixelSaturated16(uint16_t addend, uint16_t target);
uint32_t SubtractPixelSaturated32(uint32_t subtrahend, uint32_t target);
uint16_t SubtractPixelSaturated16(uint16_t subtrahend, uint16_t target);
