/*
 * Builds and manages memory images: a reference-counted MemImgBase store holds the pixels, and
 * MEMIMG views marked with MEMIMG_MARK point into it. SetUpMemImg validates the sizes and then
 * allocates the store, an optional palette, 64-byte-aligned pixels and, on request, the planes: a
 * premultiplied copy and a run map. Sub-views share the store and raise its count, and
 * DropMemImgView releases it when the last view goes. ConvertLoadedImageToMemImg fills a rectangle
 * from a LoadedImage, copies the palette and invalidates the planes. It rebuilds them only when a
 * view of the whole store was converted completely.
 */
#include "image/memimg.h"

#include <cstring>

#include "core/tracked_memory.h"
#include "core/maths.h"
#include "image/color_format.h"
#include "image/loaded_image.h"
#include "image/pixel_convert.h"

namespace {

// Resolves the per-pixel size: a palette means one index byte, and R5G6B5 with alpha takes 4 bytes
// with alpha in byte 2. Otherwise the table gives 2 for R5G6B5, 4 for 32-bit (with or without
// alpha), 1 for 8-bit and 2 for 16-bit single channel. colorType must already be within 0 to 3.
int32_t BytesPerPixelOf(int32_t colorType, int32_t hasPalette, int32_t hasAlpha) {
    static const int32_t byType[4] = {2, 4, 1, 2};
    if (hasPalette) return 1;
    if (colorType == 0 && hasAlpha) return 4;
    return byType[colorType];
}

// A tracked block of at least bytes bytes from a MEMIMG_PIXEL_ALIGNMENT boundary on; *block gets the
// block to free. Tracked blocks begin 16 bytes aligned, so the room over is at most 48 bytes.
uint8_t* AllocAlignedPixels(int64_t bytes, uint8_t** block) {
    // A 48-byte slack covers the worst case of moving a 16-byte-aligned start up to the next
    // 64-byte boundary; for example, a block at 0x...1010 yields pixels at 0x...1040. Sizes that
    // overflow 32 bits with the slack added are refused.
    constexpr uint32_t kSlack = MEMIMG_PIXEL_ALIGNMENT - 16;
    *block = bytes + kSlack <= 0xFFFFFFFFll ? (uint8_t*)TRACKED_ALLOC((uint32_t)(bytes + kSlack)) : nullptr;
    if (!*block) return nullptr;
    const uintptr_t at = ((uintptr_t)*block + MEMIMG_PIXEL_ALIGNMENT - 1) & ~(MEMIMG_PIXEL_ALIGNMENT - 1);
    return *block + (at - (uintptr_t)*block);
}

void FreeStore(MemImgBase* b) {
    // Caller-supplied pixels are never freed here. paletteCopy is only cleared, because it lies
    // inside the palette block.
    if (!b->callerOwnsPixels) FreeTrackedMemory(b->pixelBlock);
    FreeTrackedMemory(b->premultBlock);
    FreeTrackedMemory(b->runMap);
    FreeTrackedMemory(b->palette);
    b->pixels = b->premultPixels = b->runMap = nullptr;
    b->pixelBlock = b->premultBlock = nullptr;
    b->palette = b->paletteCopy = nullptr;
}

// Single-channel images (blend images) hold the picture's brightness: its red channel at eight bits
// (a palette picture's entry red, a narrower red widened so that its largest value gives 255). The
// general converter cannot do this: for a one-byte destination it searches the destination's palette,
// which a single-channel format does not have, and every pixel would come out 0.
int ConvertToSingleChannel(const LoadedImage* src, MEMIMG* dst, int32_t srcX, int32_t srcY, int32_t width,
                           int32_t height, int32_t dstX, int32_t dstY) {
    const ColorFormat* f = &src->colorFormat;
    const int sb = f->bytesPerPixel;
    // DXT sources and unsupported pixel sizes are rejected before any pixel is read. db comes from
    // the destination format: 1 for 8-bit, 2 for 16-bit.
    if (f->dxtCode != 0 || sb < 1 || sb > 4) return -1;
    const int db = dst->base->format->bytesPerPixel;
    for (int32_t j = 0; j < height; ++j) {
        const uint8_t* s =
            (const uint8_t*)src->pixels + (intptr_t)(srcY + j) * src->pitch + (intptr_t)srcX * sb;
        uint8_t* d = dst->pixels + (intptr_t)(dstY + j) * dst->base->pitch + (intptr_t)dstX * db;
        for (int32_t i = 0; i < width; ++i, s += sb, d += db) {
            uint32_t red = 0;
            if (sb == 1) {
                red = f->palette[*s].red;
            } else {
                uint32_t v = 0;
                std::memcpy(&v, s, sb);
                DecodePixelChannels(f, v, &red, nullptr, nullptr, nullptr);
                // A decoded red can exceed 8 bits for wide formats, so it is capped at 255.
                if (red > 255) red = 255;
            }
            if (db == 1) {
                *d = (uint8_t)red;
            } else {
                // A 16-bit destination keeps the same 0 to 255 brightness in its low byte; the
                // value is not scaled up.
                const uint16_t wide = (uint16_t)red;
                std::memcpy(d, &wide, 2);
            }
        }
    }
    return 0;
}

// Pixel kinds of the run map.
enum { kSkip = 0, kCopy = 1, kBlend = 2 };

int PixelKind(const MemImgBase* b, const uint8_t* p) {
    // A palette image skips pixels whose index equals transparentColor. An alpha image decides by
    // its alpha byte: 0 skips, 255 copies and anything else blends. Other images compare the whole
    // 2- or 4-byte pixel with transparentColor as a colour key.
    if (b->hasPalette == 1) return p[0] == b->transparentColor ? kSkip : kCopy;
    if (b->hasAlpha == 1) {
        const uint8_t a = p[b->colorType == 0 ? 2 : 3];
        return a == 0 ? kSkip : a == 255 ? kCopy : kBlend;
    }
    uint32_t v = 0;
    std::memcpy(&v, p, b->colorType == 0 ? 2 : 4);
    return v == b->transparentColor ? kSkip : kCopy;
}

} // namespace

uint32_t MemImgRunMapLineCheck(const uint8_t* line, int32_t width, int32_t alphaByte) {
    uint64_t h = MEMIMG_RUN_CHECK_SEED;
    for (int32_t x0 = 0; x0 < width; x0 += 32) {
        uint64_t word = 0;
        for (int32_t i = 0; i < 32 && x0 + i < width; ++i) {
            // Pixels are read with a 4-byte stride; the callers only use this for alpha images,
            // which always have 4-byte pixels because a palette or single-channel type clears
            // hasAlpha in SetUpMemImg.
            const uint8_t a = line[(intptr_t)(x0 + i) * 4 + alphaByte];
            word |= (uint64_t)(a == 0) << i | (uint64_t)(a == 255) << (32 + i);
        }
        h = MemImgRunCheckMix(h, word);
    }
    return MemImgRunCheckFinish(h);
}

void BuildMemImgRunMap(const MEMIMG* view) {
    const MemImgBase* b = view->base;
    const int32_t bpp = BytesPerPixelOf(b->colorType, b->hasPalette, b->hasAlpha);
    uint8_t* out = b->runMap;
    // Each code byte is kind << 6 | (n - 1) for a run of up to 64 same-kind pixels. A line of 70
    // opaque pixels gives 0x7F (copy 64) and 0x45 (copy 6), followed by MEMIMG_RUN_END. The codes
    // are written back to back, so each line's length varies.
    for (int32_t y = 0; y < view->height; ++y) {
        const uint8_t* line = view->pixels + (intptr_t)y * b->pitch;
        for (int32_t x = 0; x < view->width;) {
            const int kind = PixelKind(b, line + (intptr_t)x * bpp);
            int32_t n = 1;
            while (n < 64 && x + n < view->width && PixelKind(b, line + (intptr_t)(x + n) * bpp) == kind)
                ++n;
            *out++ = (uint8_t)(kind << 6 | (n - 1));
            x += n;
        }
        *out++ = MEMIMG_RUN_END;
    }
    if (b->hasAlpha == 1) {
        // The line values go into the last 4 × height bytes of the (width + 5) × height map, which
        // the codes of any line can never reach.
        uint8_t* checks = b->runMap + (size_t)(view->width + 1) * view->height;
        for (int32_t y = 0; y < view->height; ++y) {
            const uint32_t v = MemImgRunMapLineCheck(view->pixels + (intptr_t)y * b->pitch, view->width,
                                                     b->colorType == 0 ? 2 : 3);
            std::memcpy(checks + (size_t)y * 4, &v, 4);
        }
    }
}

namespace {

void BuildPremultiplied(const MEMIMG* view) {
    const MemImgBase* b = view->base;
    for (int32_t y = 0; y < view->height; ++y) {
        const uint8_t* s = view->pixels + (intptr_t)y * b->pitch;
        uint8_t* d = view->premultPixels + (intptr_t)y * b->pitch;
        for (int32_t x = 0; x < view->width; ++x, s += 4, d += 4) {
            uint32_t out;
            // For R5G6B5 with alpha, each channel is multiplied by alpha and shifted right by 8,
            // so full alpha still lowers values slightly: a red of 31 with alpha 255 gives 7905 >>
            // 8 = 30. Alpha stays in bits 16 to 23, matching its place in the source pixel.
            if (b->colorType == 0) {
                const uint32_t a = s[2], v = (uint32_t)s[0] | (uint32_t)s[1] << 8;
                const uint32_t r = ((v >> 11) * a) >> 8, g = (((v >> 5) & 63) * a) >> 8,
                               bl = ((v & 31) * a) >> 8;
                out = (r << 11 | g << 5 | bl) | a << 16;
            } else {
                const uint32_t a = s[3];
                // 32-bit pixels scale bytes 0 to 2 in the same way and keep alpha in the top byte.
                // The plane uses the same pitch as the pixels.
                out = ((s[0] * a) >> 8) | ((s[1] * a) >> 8) << 8 | ((s[2] * a) >> 8) << 16 | a << 24;
            }
            std::memcpy(d, &out, 4);
        }
    }
}

} // namespace

int32_t SetUpMemImg(MEMIMG* view, int32_t width, int32_t height, int32_t pitch, uint32_t transparentColor,
                    int32_t colorType, int32_t hasPalette, int32_t hasAlpha, int32_t withPlanes,
                    void* userPixels) {
    // The view must not carry the mark yet. A view whose base is already set has that store reused
    // rather than a new one allocated.
    if (!view || view->mark == MEMIMG_MARK) return -1;
    // Sizes the store could not describe are refused before anything is allocated.
    if (width < 0 || height < 0 || colorType < 0 || colorType > 3 || pitch < -1) return -1;
    // A palette cancels alpha, and single-channel types cancel both, so the flags stored below
    // always match the pixel size from BytesPerPixelOf.
    if (hasPalette) hasAlpha = 0;
    if (colorType >= 2) hasPalette = hasAlpha = 0;
    const int32_t bpp = BytesPerPixelOf(colorType, hasPalette, hasAlpha);
    const int64_t lineBytes = (int64_t)bpp * width;
    // Pitch -1 pads rows to 16 bytes: width 10 of R5G6B5 gives 20 bytes, rounded to 32. An
    // explicit pitch must be at least the line bytes. Both the pixel store and the run map must
    // stay within the limit checked below.
    const int64_t stored = pitch == -1 ? (lineBytes + 15) / 16 * 16 : pitch;
    if (stored < lineBytes || stored * height > 0xFFFFFFF0ll || (int64_t)(width + 5) * height > 0xFFFFFFF0ll)
        return -1;

    const bool ownBase = view->base == nullptr;
    if (ownBase) {
        view->base = (MemImgBase*)TRACKED_ALLOC_ZEROED(sizeof(MemImgBase));
        if (!view->base) return -1;
    }
    MemImgBase* b = view->base;
    // A reused store is reset to a single reference, and both planes are marked stale.
    b->refCount = 1;
    b->width = width;
    b->height = height;
    b->transparentColor = transparentColor;
    b->colorType = colorType;
    b->hasPalette = hasPalette;
    b->hasAlpha = hasAlpha;
    b->premultValid = 0;
    b->runMapValid = 0;
    b->pitch = (int32_t)stored;
    const int64_t v = pitch == -1 ? lineBytes : pitch;
    int32_t n = 0;
    // n is the smallest power of two not below the requested pitch (or the unpadded line bytes
    // when pitch is -1). pitchShift is kept only if the stored pitch is exactly 2^n. Width 10 of
    // R5G6B5 gives v = 20 and n = 5, matching the padded 32, so pitchShift is 5; width 12 of
    // 32-bit gives 48 and pitchShift -1.
    while (((int64_t)1 << n) < v)
        ++n;
    b->pitchShift = b->pitch == ((int64_t)1 << n) ? n : -1;
    b->format = PickMemImgColorFormat(colorType, hasAlpha, hasPalette);

    bool ok = true;
    // The 2,048-byte palette block is allocated only once and kept when a reused store already has
    // one.
    if (hasPalette && !b->palette) {
        b->palette = (uint8_t*)TRACKED_ALLOC_ZEROED(2048);
        b->paletteCopy = b->palette ? b->palette + 1024 : nullptr;
        ok = b->palette != nullptr;
    }
    if (ok) {
        if (userPixels) {
            b->pixels = (uint8_t*)userPixels;
            b->callerOwnsPixels = 1;
        } else {
            b->pixels = AllocAlignedPixels(stored * height, &b->pixelBlock);
            b->callerOwnsPixels = 0;
            ok = b->pixels != nullptr;
        }
    }
    // The premultiplied plane exists only for alpha images that ask for planes. The run map is
    // made for every type except 8-bit single channel, including 16-bit single channel.
    if (ok && hasAlpha && withPlanes && !b->premultPixels) {
        b->premultPixels = AllocAlignedPixels(stored * height, &b->premultBlock);
        ok = b->premultPixels != nullptr;
    }
    if (ok && colorType != 2 && withPlanes && !b->runMap) {
        b->runMap = (uint8_t*)TRACKED_ALLOC((uint32_t)((width + 5) * height));
        ok = b->runMap != nullptr;
    }
    if (!ok) {
        // Nothing half-built stays behind.
        FreeStore(b);
        // A store that this call did not allocate stays attached to the view, with its blocks
        // freed and its pointers cleared.
        if (ownBase) {
            FreeTrackedMemory(b);
            view->base = nullptr;
        }
        return -1;
    }
    view->mark = MEMIMG_MARK;
    view->width = width;
    view->height = height;
    view->pixels = b->pixels;
    view->premultPixels = b->premultPixels;
    return 0;
}

namespace {
// Left null until a query is registered, in which case CreateDefaultMemImg assumes a 16-bit
// screen.
int (*g_screenBits)() = nullptr;
} // namespace

void SetMemImgScreenDepthQuery(int (*screenBits)()) {
    g_screenBits = screenBits;
}

int32_t CreateDefaultMemImg(MEMIMG* view, int32_t width, int32_t height, int32_t colorType) {
    if (!view) return -1;
    // Zeroing clears both mark and base, so SetUpMemImg accepts the view and allocates a fresh
    // store. The image has no key, palette, alpha or planes, and owns its pixels.
    std::memset(view, 0, sizeof *view);
    if (colorType == -1) colorType = (g_screenBits ? g_screenBits() : 16) == 16 ? 0 : 1;
    return SetUpMemImg(view, width, height, -1, 0, colorType, 0, 0, 0, nullptr);
}

void MakeMemImgSubView(MEMIMG* view, const MEMIMG* parent, int32_t x, int32_t y, int32_t width,
                       int32_t height) {
    // Any failed check returns with the view untouched and no reference taken. The bounds are
    // checked in 64 bits against the parent view's size, not the store's.
    if (!view || !parent || !IsMemImgReady(parent) || view->mark == MEMIMG_MARK) return;
    if (x < 0 || y < 0 || width < 0 || height < 0 || (int64_t)x + width > parent->width ||
        (int64_t)y + height > parent->height)
        return;
    MemImgBase* b = parent->base;
    // The offset is added to the parent's own pointers, so a sub-view of a sub-view still lands at
    // the right place in the store. The premultiplied pointer is offset only when the store has
    // that plane.
    const intptr_t offset = (intptr_t)b->pitch * y + (intptr_t)b->format->bytesPerPixel * x;
    view->mark = MEMIMG_MARK;
    view->width = width;
    view->height = height;
    view->pixels = parent->pixels + offset;
    view->premultPixels = b->premultPixels ? parent->premultPixels + offset : nullptr;
    view->base = b;
    // Every view made here holds a reference and must be released with DropMemImgView.
    ++b->refCount;
}

int32_t IsMemImgReady(const MEMIMG* view) {
    return view && view->mark == MEMIMG_MARK && view->base ? 1 : 0;
}

void DropMemImgView(MEMIMG* view) {
    if (!view || view->mark != MEMIMG_MARK) return;
    MemImgBase* b = view->base;
    // The store is freed only when the count reaches zero. The view's mark and base are cleared in
    // any case, so dropping it twice does nothing the second time.
    if (b && --b->refCount <= 0) {
        FreeStore(b);
        FreeTrackedMemory(b);
    }
    view->base = nullptr;
    view->mark = 0;
}

void PaintMemImgRect(MEMIMG* view, const RECT* rect, uint32_t pixelValue) {
    if (!IsMemImgReady(view) || !view->base->format) return;
    // The rectangle is clipped to the view, and a null rect means the whole view.
    const RECT whole = {0, 0, view->width, view->height};
    RECT r = rect ? *rect : whole;
    ClipRectToRect(&r, &whole);
    const int32_t bpp = view->base->format->bytesPerPixel;
    if (bpp != 1 && bpp != 2 && bpp != 4) return;
    if (r.right <= r.left) return;
    // One line's worth of the pixel is built once (a 16-byte pattern) and copied into every line.
    const size_t lineBytes = (size_t)(r.right - r.left) * bpp;
    uint8_t pattern[16];
    // The first bpp bytes of pixelValue's storage repeat across 16 bytes, which works because 1, 2
    // and 4 all divide 16. A 10-pixel line at 2 bytes takes one 16-byte copy and then 4 bytes.
    for (int i = 0; i < 16; i += bpp)
        std::memcpy(pattern + i, &pixelValue, bpp);
    for (int32_t y = r.top; y < r.bottom; ++y) {
        uint8_t* p = view->pixels + (intptr_t)y * view->base->pitch + (intptr_t)r.left * bpp;
        size_t done = 0;
        for (; done + 16 <= lineBytes; done += 16)
            std::memcpy(p + done, pattern, 16);
        std::memcpy(p + done, pattern, lineBytes - done);
    }
}

const ColorFormat* PickMemImgColorFormat(int32_t colorType, int32_t hasAlpha, int32_t hasPalette) {
    static ColorFormat formats[10];
    static bool built[10];
    if (colorType < 0 || colorType > 3) return nullptr;
    // Types 0 and 1 use four slots each, chosen by alpha and palette: type 1 with alpha and no
    // palette uses 4 + 2 = 6. Types 2 and 3 use slots 8 and 9. Each format is built on first
    // request and then returned by pointer, so stores share it.
    const int index =
        colorType >= 2 ? 6 + colorType : colorType * 4 + (hasAlpha ? 2 : 0) + (hasPalette ? 1 : 0);
    ColorFormat* f = &formats[index];
    if (!built[index]) {
        if (colorType == 0) {
            // R5G6B5 with alpha becomes a 32-bit format that keeps the 565 masks and places alpha
            // in bits 16 to 23, matching the alpha byte that PixelKind and BuildPremultiplied
            // read.
            BuildColorFormatFromMasks(f,
                                      hasPalette ? 8
                                      : hasAlpha ? 32
                                                 : 16,
                                      0xF800, 0x07E0, 0x001F, hasAlpha ? 0x00FF0000u : 0);
        } else if (colorType == 1) {
            BuildColorFormatFromMasks(f, hasPalette ? 8 : 32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu,
                                      hasAlpha ? 0xFF000000u : 0);
        } else {
            std::memset(f, 0, sizeof *f);
            const int bits = colorType == 2 ? 8 : 16;
            const uint32_t mask = colorType == 2 ? 0xFF : 0xFFFF;
            f->bitDepth = (uint16_t)bits;
            f->bytesPerPixel = (uint16_t)(bits / 8);
            // A single-channel format gives every channel the same width and mask.
            f->redWidth = f->greenWidth = f->blueWidth = f->alphaWidth = (uint8_t)bits;
            f->redMask = f->greenMask = f->blueMask = f->alphaMask = mask;
        }
        built[index] = true;
    }
    return f;
}

int32_t ConvertLoadedImageToMemImg(const LoadedImage* src, const LoadedImage* alphaSrc, MEMIMG* dst,
                                   int32_t srcX, int32_t srcY, int32_t width, int32_t height, int32_t dstX,
                                   int32_t dstY, int32_t keyFlag) {
    if (!src || !src->pixels || !IsMemImgReady(dst)) return -1;
    // The converter checks no bounds: both rectangles must lie inside their images.
    auto inside = [](int64_t x, int64_t y, int64_t w, int64_t h, int64_t limW, int64_t limH) {
        return x >= 0 && y >= 0 && w >= 0 && h >= 0 && x + w <= limW && y + h <= limH;
    };
    // Bounds are compared in 64 bits, so sums near the int32 limit cannot wrap. The alpha source
    // must cover the same source rectangle.
    if (!inside(srcX, srcY, width, height, src->width, src->height) ||
        !inside(dstX, dstY, width, height, dst->width, dst->height))
        return -1;
    if (alphaSrc &&
        (!alphaSrc->pixels || !inside(srcX, srcY, width, height, alphaSrc->width, alphaSrc->height)))
        return -1;
    MemImgBase* b = dst->base;
    const RECT rect = {srcX, srcY, srcX + width, srcY + height};
    if (b->colorType == 2 || b->colorType == 3) {
        if (ConvertToSingleChannel(src, dst, srcX, srcY, width, height, dstX, dstY) < 0) return -1;
    } else {
        const int result =
            ConvertPixelRect(dst->pixels, b->pitch, b->format, src->pixels, (int)src->pitch,
                             &src->colorFormat, alphaSrc ? alphaSrc->pixels : nullptr,
                             alphaSrc ? (int)alphaSrc->pitch : 0, alphaSrc ? &alphaSrc->colorFormat : nullptr,
                             dstX, dstY, &rect, 0, keyFlag, b->transparentColor, 0, 0, 0, 0, 0);
        if (result < 0) return result;
        // For a palette store filled without an alpha source, the converter's result plus one is
        // stored as paletteCount.
        if (!alphaSrc && b->hasPalette == 1) b->paletteCount = result + 1;
    }
    if (b->hasPalette == 1 && b->palette) {
        for (int i = 0; i < 256; ++i) {
            const ColorPaletteEntry& e = src->colorFormat.palette[i];
            if (b->colorType == 0) {
                // All 256 source entries are packed into the store's pixel form: white (255, 255,
                // 255) becomes 0xF800 | 0x07E0 | 0x001F = 0xFFFF in R5G6B5, or 0x00RRGGBB in
                // 32-bit. The packed palette is then copied into paletteCopy.
                const uint16_t v = (uint16_t)((e.red & 0xF8) << 8 | (e.green & 0xFC) << 3 | e.blue >> 3);
                std::memcpy(b->palette + i * 2, &v, 2);
            } else {
                const uint32_t v = (uint32_t)e.red << 16 | (uint32_t)e.green << 8 | e.blue;
                std::memcpy(b->palette + i * 4, &v, 4);
            }
        }
        std::memcpy(b->paletteCopy, b->palette, b->colorType == 0 ? 512 : 1024);
    }
    // Any conversion leaves both planes stale unless the rebuild below runs.
    b->premultValid = 0;
    b->runMapValid = 0;
    // The planes describe the whole store, so only a conversion of a view of all of it rebuilds them.
    if (width == dst->width && height == dst->height && (b->colorType == 0 || b->colorType == 1) &&
        b->runMap && dst->width == b->width && dst->height == b->height && dst->pixels == b->pixels) {
        // The premultiplied plane is rebuilt only for alpha stores that have it; the run map is
        // built from the pixels themselves.
        b->runMapValid = 1;
        if (b->hasAlpha == 1 && b->premultPixels) {
            b->premultValid = 1;
            BuildPremultiplied(dst);
        }
        BuildMemImgRunMap(dst);
    }
    return 0;
}
