// Do-nothing stand-ins for the software rasteriser until it lands.
#include "image/memimg.h"
#include "platform/win32_types.h"

__attribute__((weak)) void RasterizeMemImgTriangle(MEMIMG*, MEMIMG*, const int32_t[3][4], int32_t, MEMIMG*,
                                                   uint32_t) {}
__attribute__((weak)) void FillMemImgBlended(MEMIMG*, const RECT*, uint32_t) {}
