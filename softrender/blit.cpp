/*
 * Fills BlitParams from the global draw state at each call and passes it on to the blitters that
 * take their settings explicitly, so every blit uses the settings current at the moment of the
 * call.
 */
#include "softrender/blit.h"

#include "graphics/draw_state.h"
#include "softrender/blit_frame.h"

namespace {

BlitParams CurrentParams() {
    // Tint keeps all 32 bits; the blitter tests only the low 24 of them.
    return {g_drawState.blendMode, g_drawState.blendParam, (uint32_t)g_drawState.tint, g_drawState.drawArea};
}

} // namespace

void CompositeMemImg(MEMIMG* dst, MEMIMG* src, int32_t x, int32_t y, int32_t transFlag, MEMIMG* blendImage) {
    CompositeMemImgWith(CurrentParams(), dst, src, x, y, transFlag, blendImage);
}

void CompositeMemImgScaled(MEMIMG* dst, MEMIMG* src, const RECT* dest, int32_t transFlag,
                           MEMIMG* blendImage) {
    CompositeMemImgScaledWith(CurrentParams(), dst, src, dest, transFlag, blendImage);
}
