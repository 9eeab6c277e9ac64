// Copies between decoded images (clipped and scaled), between memory images, and into bitmaps for GDI.
#pragma once

#include <cstdint>

#include "image/loaded_image.h"
#include "platform/win32_types.h"

struct MEMIMG;
struct tagBITMAPINFO;

// Bytes of a bitmap information block: the 40-byte header, 256 colour entries and 4 spare bytes.
constexpr uint32_t kDibInfoBytes = 1068;

// 0, or -1 when a DXT image cannot be decompressed.
int CopyLoadedImageRect(int srcX, int srcY, int w, int h, int dstX, int dstY, LoadedImage* src,
                        LoadedImage* dst);
// Corners are left-top and right-bottom (exclusive); filter 1 bilinear, anything else nearest.
int ScaleBlitLoadedImage(int sx1, int sy1, int sx2, int sy2, LoadedImage* src, int dx1, int dy1, int dx2,
                         int dy2, LoadedImage* dst, int filter);
void BlitMemImgConverted(MEMIMG* dst, MEMIMG* src, const RECT* srcRect, int dstX, int dstY);
// -1 on allocation failure; shareFlag when *pixelsOut is the image's own buffer; 1 for a new buffer.
int ConvertImageToDib(LoadedImage* image, tagBITMAPINFO* info, void** pixelsOut, int shareFlag, int forceRgb);
