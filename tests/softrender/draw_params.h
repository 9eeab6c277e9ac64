// The software renderer's calls with one set of draw settings that a test chooses, as graphics
// fills them in from its draw state.
#pragma once

#include <cstdint>

#include "image/memimg.h"
#include "softrender/blit.h"
#include "softrender/raster.h"

namespace soft_test {

inline BlitParams g_draw = {0, 255, 0xFFFFFF, {0, 0, 0, 0}};

inline void CompositeMemImg(MEMIMG* dst, MEMIMG* src, int32_t x, int32_t y, int32_t transFlag,
                            MEMIMG* blendImage) {
    CompositeMemImgWith(g_draw, dst, src, x, y, transFlag, blendImage);
}
inline void CompositeMemImgScaled(MEMIMG* dst, MEMIMG* src, const RECT* dest, int32_t transFlag,
                                  MEMIMG* blendImage) {
    CompositeMemImgScaledWith(g_draw, dst, src, dest, transFlag, blendImage);
}
inline void RasterizeMemImgTriangle(MEMIMG* dst, MEMIMG* src, const RasterVertex verts[3], int32_t transFlag,
                                    MEMIMG* blendImage, uint32_t flatColour) {
    RasterizeMemImgTriangleWith(g_draw, dst, src, verts, transFlag, blendImage, flatColour);
}
inline void FillMemImgBlended(MEMIMG* image, const RECT* rect, uint32_t color) {
    FillMemImgBlendedWith(g_draw, image, rect, color);
}

} // namespace soft_test

using namespace soft_test;
