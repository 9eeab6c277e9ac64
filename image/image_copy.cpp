/*
 * Moves pixels between decoded images and between memory images, and turns a decoded image into a
 * bitmap header and rows. Each copy clips its rectangle against both images with signed
 * arithmetic, then leaves the format work to ConvertPixelRect. DXT images are expanded in place
 * before any copy, so callers see their image's format change. The scaled blit walks destination
 * pixels using 16.16 fixed-point source positions. The bitmap conversion either lends the image's
 * own rows, copies them with row padding, or converts them to 24-bit.
 */
#include "image/image_copy.h"

#include <cstring>

#include "core/tracked_memory.h"
#include "image/dxt_decompress.h"
#include "image/image_size.h"
#include "image/memimg.h"
#include "image/pixel_convert.h"

int CopyLoadedImageRect(int srcX, int srcY, int w, int h, int dstX, int dstY, LoadedImage* src,
                        LoadedImage* dst) {
    // Both images are expanded in place first, so a DXT source or destination comes back as 32-bit
    // pixels even when nothing ends up copied.
    if (DecompressDxtImage(src) != 0 || DecompressDxtImage(dst) != 0) return -1;
    int64_t sx = srcX, sy = srcY, dx = dstX, dy = dstY, cw = w, ch = h;
    // A negative source origin moves the destination right by the same amount and shrinks the
    // size: srcX = -3, dstX = 5, w = 10 gives sx = 0, dx = 8, cw = 7.
    if (sx < 0) {
        dx -= sx;
        cw += sx;
        sx = 0;
    }
    if (sy < 0) {
        dy -= sy;
        ch += sy;
        sy = 0;
    }
    if (dx < 0) {
        sx -= dx;
        cw += dx;
        dx = 0;
    }
    if (dy < 0) {
        sy -= dy;
        ch += dy;
        dy = 0;
    }
    if (cw > (int64_t)dst->width - dx) cw = (int64_t)dst->width - dx;
    if (ch > (int64_t)dst->height - dy) ch = (int64_t)dst->height - dy;
    if (cw > (int64_t)src->width - sx) cw = (int64_t)src->width - sx;
    if (ch > (int64_t)src->height - sy) ch = (int64_t)src->height - sy;
    // An empty rectangle or an image without pixels is not an error: nothing is copied and 0 is
    // returned.
    if (cw < 1 || ch < 1 || !src->pixels || !dst->pixels) return 0;
    RECT rect{(LONG)sx, (LONG)sy, (LONG)(sx + cw), (LONG)(sy + ch)};
    ConvertPixelRect(dst->pixels, (int)dst->pitch, &dst->colorFormat, src->pixels, (int)src->pitch,
                     &src->colorFormat, nullptr, 0, nullptr, (int)dx, (int)dy, &rect, 0, 0, 0, 0, 0, 0, 0, 1);
    return 0;
}

namespace {

bool CornersInside(int x1, int y1, int x2, int y2, const LoadedImage* image) {
    const int64_t w = image->width, h = image->height;
    // Sizes are widened to int64_t so the comparisons with the unsigned width and height stay
    // signed. Requiring x1 < x2 and y1 < y2 also keeps the scale divisors below from being zero.
    return x1 < x2 && y1 < y2 && x1 >= 0 && x1 < w && y1 >= 0 && y1 < h && x2 >= 1 && x2 <= w && y2 >= 1 &&
           y2 <= h;
}

} // namespace

int ScaleBlitLoadedImage(int sx1, int sy1, int sx2, int sy2, LoadedImage* src, int dx1, int dy1, int dx2,
                         int dy2, LoadedImage* dst, int filter) {
    if (!CornersInside(sx1, sy1, sx2, sy2, src) || !CornersInside(dx1, dy1, dx2, dy2, dst)) return -1;
    if (sx2 - sx1 == dx2 - dx1 && sy2 - sy1 == dy2 - dy1)
        return CopyLoadedImageRect(sx1, sy1, sx2 - sx1, sy2 - sy1, dx1, dy1, src, dst);
    // Steps are 16.16 fixed point. A 10-pixel source over 4 destination pixels gives (10 << 16)/4
    // = 163840, which is 2.5, so i = 3 lands at sx1 + 7.5 with x0 = sx1 + 7 and fx = 0x8000.
    const int64_t stepX = ((int64_t)(sx2 - sx1) << 16) / (dx2 - dx1);
    const int64_t stepY = ((int64_t)(sy2 - sy1) << 16) / (dy2 - dy1);
    // Channel values of the four neighbours; one outside the source keeps what was last read there.
    uint32_t n[4][4] = {};
    for (int j = 0; j < dy2 - dy1; j++) {
        const int64_t Y = ((int64_t)sy1 << 16) + j * stepY;
        for (int i = 0; i < dx2 - dx1; i++) {
            const int64_t X = ((int64_t)sx1 << 16) + i * stepX;
            const int x0 = (int)(X >> 16), y0 = (int)(Y >> 16);
            // Nearest sampling takes the pixel at the truncated position, not the rounded one.
            if (filter != 1) {
                uint32_t r = 0, g = 0, b = 0, a = 0;
                ReadImagePixel(src, x0, y0, &r, &g, &b, &a);
                WriteImagePixel(dst, dx1 + i, dy1 + j, (int)r, (int)g, (int)b, (int)a);
                continue;
            }
            const uint64_t fx = (uint64_t)(X & 0xFFFF), fy = (uint64_t)(Y & 0xFFFF);
            ReadImagePixel(src, x0, y0, &n[0][0], &n[0][1], &n[0][2], &n[0][3]);
            ReadImagePixel(src, x0 + 1, y0, &n[1][0], &n[1][1], &n[1][2], &n[1][3]);
            ReadImagePixel(src, x0, y0 + 1, &n[2][0], &n[2][1], &n[2][2], &n[2][3]);
            ReadImagePixel(src, x0 + 1, y0 + 1, &n[3][0], &n[3][1], &n[3][2], &n[3][3]);
            // At fx = fy = 0x8000 the four weights come to 16383, 16383, 16383 and 16384. Each
            // channel is the weighted sum of the neighbours shifted down by 16.
            const uint64_t w00 = ((65535 - fy) * (65535 - fx)) >> 16, w10 = ((65535 - fy) * fx) >> 16;
            const uint64_t w01 = ((65535 - fx) * fy) >> 16, w11 = (fy * fx) >> 16;
            int c[4];
            for (int k = 0; k < 4; k++)
                c[k] = (int)((w00 * n[0][k] + w10 * n[1][k] + w01 * n[2][k] + w11 * n[3][k]) >> 16);
            WriteImagePixel(dst, dx1 + i, dy1 + j, c[0], c[1], c[2], c[3]);
        }
    }
    return 0;
}

void BlitMemImgConverted(MEMIMG* dst, MEMIMG* src, const RECT* srcRect, int dstX, int dstY) {
    if (!dst || !src || !dst->base || !src->base || !dst->pixels || !src->pixels) return;
    RECT rect = srcRect ? *srcRect : RECT{0, 0, src->width, src->height};
    // Kept inside both views.
    if (rect.left < 0) {
        dstX -= rect.left;
        rect.left = 0;
    }
    if (rect.top < 0) {
        dstY -= rect.top;
        rect.top = 0;
    }
    if (rect.right > src->width) rect.right = src->width;
    if (rect.bottom > src->height) rect.bottom = src->height;
    // Source edges are clipped first. A negative destination origin then moves the rectangle's
    // left or top inward, and finally the far edges are cut to what fits in dst.
    if (dstX < 0) {
        rect.left -= dstX;
        dstX = 0;
    }
    if (dstY < 0) {
        rect.top -= dstY;
        dstY = 0;
    }
    if (rect.right - rect.left > dst->width - dstX) rect.right = rect.left + dst->width - dstX;
    if (rect.bottom - rect.top > dst->height - dstY) rect.bottom = rect.top + dst->height - dstY;
    if (rect.right <= rect.left || rect.bottom <= rect.top) return;
    ConvertPixelRect(dst->pixels, dst->base->pitch, dst->base->format, src->pixels, src->base->pitch,
                     src->base->format, nullptr, 0, nullptr, dstX, dstY, &rect, 0, 0, 0, 0, 0, 0, 0, 0);
}

namespace {

// Fills a 40-byte bitmap information header, little-endian: size, width, negated height, one plane
// at offset 12 and the bit count at offset 14. Every other field, compression included, stays
// zero.
void WriteDibHeader(uint8_t* info, uint32_t width, uint32_t height, int bits) {
    std::memset(info, 0, 40);
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            info[at + i] = (uint8_t)(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, width);
    put32(8, (uint32_t) - (int32_t)height); // top-down rows
    info[12] = 1;
    info[14] = (uint8_t)bits;
}

// A new buffer of `stride` bytes per row holding `rowBytes` bytes of each image row.
void* CopyRows(const LoadedImage* image, uint32_t stride, uint32_t rowBytes) {
    uint64_t bytes = (uint64_t)stride * image->height;
    if (!FitsImageBuffer(bytes)) return nullptr;
    // Zeroed so the padding bytes between rowBytes and stride come out as zero.
    uint8_t* out = (uint8_t*)TRACKED_ALLOC_ZEROED((uint32_t)bytes);
    if (!out) return nullptr;
    for (uint32_t y = 0; y < image->height; y++)
        std::memcpy(out + (size_t)y * stride, (const uint8_t*)image->pixels + (size_t)y * image->pitch,
                    rowBytes);
    return out;
}

} // namespace

int ConvertImageToDib(LoadedImage* image, tagBITMAPINFO* info, void** pixelsOut, int shareFlag,
                      int forceRgb) {
    *pixelsOut = nullptr;
    if (DecompressDxtImage(image) != 0 || !image->pixels) return -1;
    uint8_t* header = (uint8_t*)info;
    const ColorFormat& f = image->colorFormat;
    const uint32_t w = image->width, h = image->height;
    // Paletted 8-bit images keep their palette unless forceRgb is set. The 1024 palette bytes
    // follow the 40-byte header inside the kDibInfoBytes block.
    if (f.bitDepth == 8 && f.bytesPerPixel == 1 && !forceRgb) {
        WriteDibHeader(header, w, h, 8);
        std::memcpy(header + 40, f.palette, 1024);
        // Rows are padded to four bytes: width 13 gives stride 16.
        const uint32_t stride = (w + 3) / 4 * 4;
        // The image's own buffer is lent only when its pitch already matches and shareFlag is not
        // 1. The return value is then shareFlag itself, so the caller tells a shared buffer from a
        // copy by the flag it passed.
        if (shareFlag != 1 && stride == image->pitch) {
            *pixelsOut = image->pixels;
            return shareFlag;
        }
        *pixelsOut = CopyRows(image, stride, w);
        return *pixelsOut ? 1 : -1;
    }
    WriteDibHeader(header, w, h, 24);
    // Width 5 needs 15 bytes per row, padded to 16.
    const uint64_t stride = ((uint64_t)w * 3 + 3) / 4 * 4;
    if (!FitsImageBuffer(stride)) return -1;
    // When shareFlag is not 1, 24-bit images with red in the high byte and blue in the low byte
    // are lent or copied row by row. All other cases are converted into a new R8G8B8 buffer.
    const bool rgb = f.bitDepth == 24 && f.redMask == 0xFF0000 && f.greenMask == 0xFF00 && f.blueMask == 0xFF;
    if (rgb && shareFlag != 1) {
        if (stride == image->pitch) {
            *pixelsOut = image->pixels;
            return shareFlag;
        }
        *pixelsOut = CopyRows(image, (uint32_t)stride, w * 3);
        return *pixelsOut ? 1 : -1;
    }
    // Checked again because the earlier check covered one row only.
    if (!FitsImageBuffer(stride * h)) return -1;
    void* out = TRACKED_ALLOC_ZEROED((uint32_t)(stride * h));
    if (!out) return -1;
    ColorFormat rgbFormat{};
    SetFormatR8G8B8(&rgbFormat);
    RECT rect{0, 0, (LONG)w, (LONG)h};
    ConvertPixelRect(out, (int)stride, &rgbFormat, image->pixels, (int)image->pitch, &f, nullptr, 0, nullptr,
                     0, 0, &rect, 0, 0, 0, 0, 0, 0, 0, 0);
    *pixelsOut = out;
    return 1;
}
