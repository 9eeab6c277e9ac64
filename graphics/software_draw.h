// The software renderer's calls with the current draw settings (blend mode and parameter, tint,
// draw area) filled in from the draw state.
#pragma once

#include <cstdint>

#include "image/memimg.h"
#include "platform/win32_types.h"
#include "softrender/blit.h"
#include "softrender/raster.h"

BlitParams CurrentBlitParams();

void CompositeMemImg(MEMIMG* dst, MEMIMG* src, int32_t x, int32_t y, int32_t transFlag, MEMIMG* blendImage);
void CompositeMemImgScaled(MEMIMG* dst, MEMIMG* src, const RECT* dest, int32_t transFlag, MEMIMG* blendImage);
// verts: the three corners. src null draws flatColour (a pixel in the target's format).
void RasterizeMemImgTriangle(MEMIMG* dst, MEMIMG* src, const RasterVertex verts[3], int32_t transFlag,
                             MEMIMG* blendImage, uint32_t flatColour);
// The two triangles of a quad, first then second, as two RasterizeMemImgTriangle calls draw them.
void RasterizeMemImgQuad(MEMIMG* dst, MEMIMG* src, const RasterVertex first[3], const RasterVertex second[3],
                         int32_t transFlag, MEMIMG* blendImage);
// rect null: the whole image. Clipped to the draw area.
void FillMemImgBlended(MEMIMG* image, const RECT* rect, uint32_t color);
