// The decoded-picture record, pixel access, mirroring, clearing, halving and the stored-image handles.
#pragma once

#include <cstdint>

#include "image/color_format.h"

struct LoadedImage {
    ColorFormat colorFormat;
    uint32_t width;
    uint32_t height;
    uint32_t pitch; // 0 for DXT images
    void* pixels;   // tracked allocation, rows top-down; null when empty
    uint32_t mipCount;
};

typedef int LoadedImageHandle;

int ReadImagePixel(LoadedImage* image, int x, int y, uint32_t* r, uint32_t* g, uint32_t* b, uint32_t* a);
int WriteImagePixel(LoadedImage* image, int x, int y, int r, int g, int b, int a);
uint32_t FetchPixelArgb(const LoadedImage* image, int x, int y);
int MirrorLoadedImage(LoadedImage* image);
int ClearImageRect(LoadedImage* image, int x, int y, int w, int h);
// w and h are the source size; each must be 1 or even.
int HalveImageBoxFilter(const ColorFormat* format, void* dst, int dstPitch, const void* src, int srcPitch,
                        int dstX, int dstY, int srcX, int srcY, int w, int h);

int CreateLoadedImageWithFormat(int w, int h, const ColorFormat* format, LoadedImage* out);
int CreateArgbLoadedImage(int w, int h, LoadedImage* out);
int CreateXrgbLoadedImage(int w, int h, LoadedImage* out);
int FreeLoadedImage(LoadedImage* image);

int DeleteImageHandle(LoadedImageHandle handle);
int DeleteAllImageHandles();
int EndImageHandles();
