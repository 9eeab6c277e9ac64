// Blitter entry points with the draw settings passed explicitly (the public calls read DrawState).
#pragma once

#include <cstdint>

#include "image/memimg.h"
#include "platform/win32_types.h"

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
