// Software blitter: composites one memory image onto another with the draw settings its caller
// passes in.
#pragma once

#include <cstdint>

#include "image/memimg.h"
#include "platform/win32_types.h"

// The draw settings a blit or a raster call works with: blend mode and parameter, tint (0xRRGGBB
// in the low bytes) and the draw area it clips to.

struct BlitParams {
    int32_t mode;
    int32_t param;
    uint32_t tint;
    RECT area;
};

void CompositeMemImgWith(const BlitParams& params, MEMIMG* dst, MEMIMG* src, int32_t x, int32_t y,
                         int32_t transFlag, MEMIMG* blendImage);
void CompositeMemImgScaledWith(const BlitParams& params, MEMIMG* dst, MEMIMG* src, const RECT* dest,
                               int32_t transFlag, MEMIMG* blendImage);
