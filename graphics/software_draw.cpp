/*
 * Front ends for the software renderer. Each call builds BlitParams from the current draw state at
 * the moment it is called and forwards it with its other arguments to the matching ...With
 * routine, so a change to the draw state applies to the next call.
 */
#include "graphics/software_draw.h"

#include "graphics/draw_state_internal.h"
#include "graphics/draw_state.h"
#include "softrender/raster.h"

BlitParams CurrentBlitParams() {
    // Field order follows BlitParams: blend mode, blend parameter, tint as an unsigned pixel
    // value, then draw area.
    return {g_drawState.blendMode, g_drawState.blendParam, (uint32_t)g_drawState.tint, g_drawState.drawArea};
}

void CompositeMemImg(MEMIMG* dst, MEMIMG* src, int32_t x, int32_t y, int32_t transFlag, MEMIMG* blendImage) {
    CompositeMemImgWith(CurrentBlitParams(), dst, src, x, y, transFlag, blendImage);
}

void CompositeMemImgScaled(MEMIMG* dst, MEMIMG* src, const RECT* dest, int32_t transFlag,
                           MEMIMG* blendImage) {
    CompositeMemImgScaledWith(CurrentBlitParams(), dst, src, dest, transFlag, blendImage);
}

void RasterizeMemImgTriangle(MEMIMG* dst, MEMIMG* src, const RasterVertex verts[3], int32_t transFlag,
                             MEMIMG* blendImage, uint32_t flatColour) {
    RasterizeMemImgTriangleWith(CurrentBlitParams(), dst, src, verts, transFlag, blendImage, flatColour);
}

void RasterizeMemImgQuad(MEMIMG* dst, MEMIMG* src, const RasterVertex first[3], const RasterVertex second[3],
                         int32_t transFlag, MEMIMG* blendImage) {
    // A quad always passes a flat colour of 0; only single triangles can draw a flat colour.
    RasterizeMemImgQuadWith(CurrentBlitParams(), dst, src, first, second, transFlag, blendImage, 0);
}

void FillMemImgBlended(MEMIMG* image, const RECT* rect, uint32_t color) {
    FillMemImgBlendedWith(CurrentBlitParams(), image, rect, color);
}
