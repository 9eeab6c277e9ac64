// Do-nothing stand-ins for the software rasteriser until it lands.
#include "image/memimg.h"
#include "platform/win32_types.h"

void RasterizeMemImgTriangle(MEMIMG*, MEMIMG*, const int32_t[3][4], int32_t, MEMIMG*, uint32_t) {}
void FillMemImgBlended(MEMIMG*, const RECT*, uint32_t) {}
