// Rectangle fill of a memory image through the draw state's blend mode.
#include <cstring>

#include "core/maths.h"
#include "image/blend_tables.h"
#include "image/color_format.h"
#include "softrender/raster.h"
#include "softrender/raster_pixels.h"

namespace {

// The clipped rectangle to fill: first points at its top-left pixel, pitch is the byte step
// between rows (it may exceed width * pixelSize), and pixelSize is the bytes per pixel.
struct FillArea {
    uint8_t* first;
    int32_t width, height, pitch, pixelSize;
};

// Hands op a pointer to each pixel of the area, row by row and left to right; an area of zero
// width or height never calls it.
template <class Op> void ForEachPixel(const FillArea& a, Op op) {
    uint8_t* row = a.first;
    for (int32_t y = 0; y < a.height; ++y, row += a.pitch) {
        uint8_t* px = row;
        for (int32_t x = 0; x < a.width; ++x, px += a.pixelSize)
            op(px);
    }
}

using namespace raster_pixels;

// Field values of an R5G6B5 pixel: [0] red, [1] green, [2] blue.
inline void Split16(uint32_t v, int32_t f[3]) {
    f[0] = (int32_t)(v >> 11) & 31;
    f[1] = (int32_t)(v >> 5) & 63;
    f[2] = (int32_t)v & 31;
}
// Packs the fields back without masking, so each must already lie in its range (0-31, 0-63, 0-31)
// or it spills into its neighbour.
inline uint16_t Join16(const int32_t f[3]) {
    return (uint16_t)((f[0] << 11) | (f[1] << 5) | f[2]);
}

// Bits per field and largest field value, in red, green, blue order; shifting a product of two
// fields right by the width keeps it in range, e.g. green 63 * 32 >> 6 = 31.
constexpr int32_t kFieldShift[3] = {5, 6, 5};
constexpr int32_t kFieldMax[3] = {31, 63, 31};

// 32-bit fill: cb holds c's bytes 0-2, and p is the blend level; byte 3 of each pixel is written
// only by mode 0, which stores c whole.
void Fill32(const FillArea& area, int32_t mode, int32_t p, uint32_t c) {
    const uint32_t* prow = BlendProductTable[p];
    const int32_t cb[3] = {(int32_t)(c & 0xFF), (int32_t)((c >> 8) & 0xFF), (int32_t)((c >> 16) & 0xFF)};
    switch (mode) {
    case 0:
        ForEachPixel(area, [c](uint8_t* px) { Store32(px, c); });
        break;
    case 1:
    case 10: {
        int32_t s[3];
        for (int i = 0; i < 3; ++i)
            s[i] = mode == 1 ? cb[i] : 255 - cb[i];
        ForEachPixel(area, [&](uint8_t* px) {
            for (int i = 0; i < 3; ++i) {
                const int32_t d = px[i];
                // Moves each channel p/256 of the way toward the colour, or toward its inverse in
                // mode 10: d 0, s 255 and p 128 give (0 + 255 * 128) >> 8 = 127.
                px[i] = (uint8_t)((d * 256 + (s[i] - d) * p) >> 8);
            }
        });
        break;
    }
    case 2: {
        // Each colour byte is looked up in the table row for p and put back at its own byte, so
        // one saturating add per pixel covers all three channels.
        const uint32_t addend = prow[cb[0]] | (prow[cb[1]] << 8) | (prow[cb[2]] << 16);
        ForEachPixel(area, [addend](uint8_t* px) { Store32(px, AddPixelSaturated32(addend, Load32(px))); });
        break;
    }
    case 3: {
        const uint32_t sub = prow[cb[0]] | (prow[cb[1]] << 8) | (prow[cb[2]] << 16);
        ForEachPixel(area, [sub](uint8_t* px) { Store32(px, SubtractPixelSaturated32(sub, Load32(px))); });
        break;
    }
    case 4:
        // Multiplies each channel by the colour's and divides by 256: 200 with 128 gives 100.
        ForEachPixel(area, [&](uint8_t* px) {
            for (int i = 0; i < 3; ++i)
                px[i] = (uint8_t)((px[i] * cb[i]) >> 8);
        });
        break;
    case 11:
        ForEachPixel(area, [&](uint8_t* px) {
            for (int i = 0; i < 3; ++i) {
                const int32_t d = px[i];
                // Multiplies as mode 4 does, then moves p/256 of the way toward that product.
                const int32_t m = (d * cb[i]) >> 8;
                px[i] = (uint8_t)((d * 256 + (m - d) * p) >> 8);
            }
        });
        break;
    }
}

void Fill16(const FillArea& area, int32_t mode, int32_t p, uint32_t c) {
    const uint32_t* prow = BlendProductTable[p];
    // Points at entry 256, so a signed field difference, negative or positive, indexes the row
    // directly.
    const int32_t* srow = &BlendSignedProductTable[p][256];
    int32_t cf[3];
    Split16(c, cf);
    switch (mode) {
    case 0: {
        // Both halves hold the pixel, so each 32-bit store fills two pixels; an odd width ends
        // with one 16-bit store.
        const uint32_t pair = (c & 0xFFFF) | (c << 16);
        uint8_t* row = area.first;
        for (int32_t y = 0; y < area.height; ++y, row += area.pitch) {
            uint8_t* px = row;
            for (int32_t x = 0; x + 1 < area.width; x += 2, px += 4)
                Store32(px, pair);
            if (area.width & 1) Store16(px, (uint16_t)c);
        }
        break;
    }
    case 1:
    case 10: {
        int32_t s[3];
        for (int i = 0; i < 3; ++i)
            s[i] = mode == 1 ? cf[i] : kFieldMax[i] - cf[i];
        ForEachPixel(area, [&](uint8_t* px) {
            int32_t d[3];
            Split16(Load16(px), d);
            for (int i = 0; i < 3; ++i)
                d[i] += srow[s[i] - d[i]];
            Store16(px, Join16(d));
        });
        break;
    }
    case 2:
    case 3: {
        const int32_t q[3] = {(int32_t)prow[cf[0]], (int32_t)prow[cf[1]], (int32_t)prow[cf[2]]};
        const uint16_t x = Join16(q);
        if (mode == 2)
            ForEachPixel(area, [x](uint8_t* px) { Store16(px, AddPixelSaturated16(x, Load16(px))); });
        else
            ForEachPixel(area, [x](uint8_t* px) { Store16(px, SubtractPixelSaturated16(x, Load16(px))); });
        break;
    }
    case 4:
        ForEachPixel(area, [&](uint8_t* px) {
            int32_t d[3];
            Split16(Load16(px), d);
            for (int i = 0; i < 3; ++i)
                d[i] = (d[i] * cf[i]) >> kFieldShift[i];
            Store16(px, Join16(d));
        });
        break;
    case 11:
        ForEachPixel(area, [&](uint8_t* px) {
            int32_t d[3];
            Split16(Load16(px), d);
            for (int i = 0; i < 3; ++i) {
                const int32_t m = (d[i] * cf[i]) >> kFieldShift[i];
                d[i] += srow[m - d[i]];
            }
            Store16(px, Join16(d));
        });
        break;
    }
}

} // namespace

void FillMemImgBlendedWith(const BlitParams& params, MEMIMG* image, const RECT* rect, uint32_t color) {
    const MemImgBase* base = image->base;
    if (base->hasPalette == 1 || base->hasAlpha == 1) return;

    RECT r;
    if (rect == nullptr) {
        r = {0, 0, image->width, image->height};
    } else {
        r = *rect;
        // Swapped corners are put in order, so left 10 and right 2 fill columns 2 to 9.
        if (r.left > r.right) {
            const LONG t = r.left;
            r.left = r.right;
            r.right = t;
        }
        if (r.top > r.bottom) {
            const LONG t = r.top;
            r.top = r.bottom;
            r.bottom = t;
        }
    }
    ClipRectToRect(&r, &params.area);
    // The draw area may be larger than this image: never write outside it.
    const RECT whole = {0, 0, image->width, image->height};
    ClipRectToRect(&r, &whole);
    const int32_t width = r.right - r.left, height = r.bottom - r.top;
    // An empty rectangle, or one lying wholly outside the draw area or the image, draws nothing.
    if (width <= 0 || height <= 0) return;

    const int32_t pixelSize = base->format->bytesPerPixel;
    const FillArea area{image->pixels + (intptr_t)r.top * base->pitch + (intptr_t)r.left * pixelSize, width,
                        height, base->pitch, pixelSize};
    // Only colour type 0 (16-bit fields, Fill16) and type 1 (32-bit bytes, Fill32) are filled.
    if (base->colorType != 0 && base->colorType != 1) return;

    const uint32_t tint = params.tint;
    // A tint whose low three bytes are all 255 counts as none; scaling by 255 would not be exact
    // (200 * 255 >> 8 = 199).
    const bool tinted = (tint & 0xFFFFFF) != 0xFFFFFF;
    const uint32_t tb = tint & 0xFF, tg = (tint >> 8) & 0xFF, tr = (tint >> 16) & 0xFF;
    uint32_t c = color;
    if (tinted) {
        if (base->colorType == 1) {
            c = (c & 0xFF000000u) | ((((c >> 16) & 0xFF) * tr >> 8) << 16) |
                ((((c >> 8) & 0xFF) * tg >> 8) << 8) | ((c & 0xFF) * tb >> 8);
        } else {
            int32_t f[3];
            Split16(c, f);
            // The tint's bytes scale the fields: a red field of 20 with tr 128 gives 10.
            f[0] = (int32_t)((uint32_t)f[0] * tr >> 8);
            f[1] = (int32_t)((uint32_t)f[1] * tg >> 8);
            f[2] = (int32_t)((uint32_t)f[2] * tb >> 8);
            c = Join16(f);
        }
    }

    int32_t mode = params.mode;
    const int32_t p = params.param;
    // The unsigned cast also rejects negative modes.
    if ((uint32_t)mode > 11 || (mode >= 5 && mode <= 9)) return;
    if (mode == 1 && p == 255) mode = 0;
    // Modes 1-3 at p 0 return before touching any pixel, while modes 10 and 11 still run.
    if ((mode == 1 || mode == 2 || mode == 3) && p == 0) return;

    if (base->colorType == 1)
        Fill32(area, mode, p, c);
    else
        Fill16(area, mode, p, c);
}
