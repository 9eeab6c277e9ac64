// Software blitter: composites one memory image onto another.
#pragma once

#include <cstdint>

#include "image/memimg.h"
#include "platform/win32_types.h"

void CompositeMemImg(MEMIMG* dst, MEMIMG* src, int32_t x, int32_t y, int32_t transFlag, MEMIMG* blendImage);
void CompositeMemImgScaled(MEMIMG* dst, MEMIMG* src, const RECT* dest, int32_t transFlag, MEMIMG* blendImage);
