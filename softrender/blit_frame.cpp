/*
 * Both composite calls first refuse unsupported formats. They then clip the target to the draw
 * area and then to the destination, and pick a kernel with ChooseKernel. Next they fill a
 * BlitSetup of start pointers, line skips and lookup rows, and RunKernel dispatches by destination
 * depth. The scaled call turns a reversed rectangle into mirror and flip flags and sends an
 * unreversed same-size rectangle to the unscaled call. Otherwise it builds a 16.16 ScaleWalk that
 * starts past the clipped-off pixels. Whether AVX2 and AVX-512 are used is decided once per
 * process.
 */
#include "softrender/blit.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/maths.h"
#include "image/blend_tables.h"
#include "softrender/blit_kernels.h"

using namespace blit;

namespace {

// Keeps x + width inside LONG: x = 2147483000 with width 1000 gives INT32_MAX rather than a
// wrapped negative edge.
LONG Saturate(int64_t v) {
    return (LONG)(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
}

// A palette source has one index byte per pixel. Colour type 0 is 16-bit but takes 4 bytes when it
// has alpha, and the 16-bit kernels read that alpha at byte 2.
int32_t BytesPerPixel(const MemImgBase* b) {
    if (b->hasPalette == 1) return 1;
    if (b->colorType == 0) return b->hasAlpha == 1 ? 4 : 2;
    if (b->colorType == 1) return 4;
    if (b->colorType == 2) return 1;
    return 2;
}

// The source kinds the kernels distinguish.
Src SourceKind(const MemImgBase* b) {
    if (b->hasPalette == 1) return Src::Pal;
    return b->hasAlpha == 1 ? Src::Alpha : Src::Direct;
}

bool Ready(const MEMIMG* v) {
    return v && v->base && v->pixels && v->width >= 0 && v->height >= 0;
}

// Refusals shared by both blitters that come before any clipping.
bool FormatsAccepted(const MEMIMG* dst, const MEMIMG* src, const MEMIMG* blendImage) {
    // The destination must be direct colour, without palette or alpha, and of the source's colour
    // type; a palette source must also have its palette.
    if (!Ready(dst) || !Ready(src)) return false;
    const MemImgBase* db = dst->base;
    const MemImgBase* sb = src->base;
    if (sb->colorType != db->colorType || db->hasPalette == 1 || db->hasAlpha == 1) return false;
    if (sb->hasPalette == 1 && !sb->palette) return false;
    // The blend image is read at the source's coordinates, one byte per pixel.
    if (blendImage &&
        (!Ready(blendImage) || blendImage->width < src->width || blendImage->height < src->height))
        return false;
    return true;
}

bool ChooseKernel(KSet set, int dstBits, Src sk, int32_t mode, int32_t p, bool weighted, bool tinted,
                  int32_t transFlag, KernelChoice* out) {
    // Cast to unsigned so that a negative mode also exceeds 11; modes 5 to 9 have no kernel.
    uint32_t m = (uint32_t)mode;
    if (m > 11 || (m >= 5 && m <= 9)) return false;
    // A blend or an add at parameter 0 leaves the destination as it is.
    if ((m == 1 || m == 2) && p == 0) return false;
    if (m == 3 && p == 0 && sk != Src::Pal) return false;
    // A blend at full parameter is drawn as a copy.
    if (m == 1 && p == 255) m = 0;
    const bool simple = !weighted && !tinted && sk != Src::Alpha;
    Op op = Op::Copy;
    BaseOpForMode((int32_t)m, &op);
    // The shortcuts apply only to unweighted, untinted sources without alpha. Mode 1 at 128
    // becomes Half, other mode 1 plain 16-bit blits use the cube table, and modes 2 and 3 at 255
    // take the fast saturating add or subtract.
    if (m == 1 && simple && set == KSet::Plain && p == 128)
        op = Op::Half;
    else if (m == 1 && simple && set == KSet::Plain && dstBits == 16)
        op = Op::Cube;
    else if (m == 2 && simple && set == KSet::Plain && p == 255)
        op = Op::AddFast;
    else if (m == 3 && simple && set != KSet::RunMap && p == 255)
        op = Op::SubFast;
    Skip skip;
    // On the run map, alpha sources always weigh by alpha and the runs decide what is skipped.
    // Elsewhere transFlag makes alpha 0 skip, and a plain unweighted, untinted copy without it
    // ignores alpha.
    if (sk == Src::Alpha) {
        if (set == KSet::RunMap)
            skip = Skip::AlphaAlways;
        else if (transFlag != 0)
            skip = Skip::AlphaTested;
        else if (set == KSet::Plain && op == Op::Copy && !weighted && !tinted)
            skip = Skip::AlphaIgnore;
        else
            skip = Skip::AlphaAlways;
    } else if (set == KSet::RunMap || transFlag == 0) {
        skip = Skip::KeyNone;
    } else {
        bool shortKey;
        if (set == KSet::Plain) {
            shortKey = !weighted && !tinted && !(sk == Src::Direct && dstBits == 32) &&
                       (op == Op::Copy || op == Op::Half || op == Op::AddFast || op == Op::SubFast ||
                        op == Op::Cube);
        } else {
            shortKey = op == Op::Copy && !weighted && !tinted && sk == Src::Direct && dstBits == 16;
        }
        skip = shortKey ? Skip::KeyShort : Skip::KeyWhole;
    }
    *out = {set, sk, op, weighted, tinted, skip};
    return true;
}

// Palette, key, tint and parameter fields of the set-up.
void FillCommon(BlitSetup* c, const MemImgBase* sb, int32_t param, uint32_t tint) {
    c->palette = sb->palette;
    c->key = sb->transparentColor;
    // The key is repeated across 32 bits so that one load of four palette indices or of two 16-bit
    // pixels is tested at once; the 16-bit key 0x1234 gives 0x12341234.
    if (sb->hasPalette == 1) c->keyRep = (c->key & 0xFFu) * 0x01010101u;
    // A 16-bit pair test repeats the low 16 bits, so it decides exactly as the test of each pixel.
    else if (sb->colorType == 0)
        c->keyRep = (c->key & 0xFFFFu) * 0x10001u;
    else
        c->keyRep = c->key;
    c->tintRow[0] = BlendProductTable[tint & 0xFF];
    c->tintRow[1] = BlendProductTable[(tint >> 8) & 0xFF];
    c->tintRow[2] = BlendProductTable[(tint >> 16) & 0xFF];
    c->param = (uint32_t)param;
    c->paramRow = BlendProductTable[param];
    // Points at entry 256 so that kernels can index it by a field difference of either sign.
    c->signedRow = &BlendSignedProductTable[param][256];
    c->cubePage = BlendCubeTable[param / 4];
}

// Whether two views' pixels lie in separate memory (a view of a line pitch below its width never does).
bool Apart(const MEMIMG* a, const MEMIMG* b) {
    // One past the last byte a view's pixels reach: the start of its last line plus one line.
    auto end = [](const MEMIMG* v, uintptr_t* out) {
        const int64_t pitch = v->base->pitch, line = (int64_t)v->width * BytesPerPixel(v->base);
        // A pitch below the line width, negative pitches included, makes lines overlap, so such
        // views are never reported as apart.
        if (pitch < line) return false;
        *out = (uintptr_t)v->pixels + (uintptr_t)(pitch * (v->height > 0 ? v->height - 1 : 0) + line);
        return true;
    };
    uintptr_t aEnd, bEnd;
    if (!end(a, &aEnd) || !end(b, &bEnd)) return false;
    return aEnd <= (uintptr_t)b->pixels || bEnd <= (uintptr_t)a->pixels;
}

void RunKernel(int32_t colorType, const KernelChoice& k, const BlitSetup& c, const ScaleWalk* sw) {
    const bool avx2 = SoftRenderUsesAvx2();
    if (colorType == 0)
        (avx2 ? RunKernel16Avx2 : RunKernel16)(k, c, sw);
    else
        (avx2 ? RunKernel32Avx2 : RunKernel32)(k, c, sw);
}

} // namespace

bool blit::SoftRenderUsesAvx2() {
    // Decided once: QUILLORN_NO_AVX2 set to anything but "0" keeps the baseline kernels.
    static const bool use = [] {
        const char* off = std::getenv("QUILLORN_NO_AVX2");
        if (off && off[0] && std::strcmp(off, "0") != 0) return false;
        return ProcessorRunsAvx2();
    }();
    return use;
}

bool blit::ProcessorRunsAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

bool blit::ProcessorRunsAvx512() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
#else
    return false;
#endif
}

bool blit::SoftRenderUsesAvx512() {
    // Decided once, like the AVX2 choice: QUILLORN_NO_AVX512 set to anything but "0" stops at AVX2.
    static const bool use = [] {
        const char* off = std::getenv("QUILLORN_NO_AVX512");
        if (off && off[0] && std::strcmp(off, "0") != 0) return false;
        // Built on the AVX2 choice, so QUILLORN_NO_AVX2 turns AVX-512 off as well.
        return SoftRenderUsesAvx2() && ProcessorRunsAvx512();
    }();
    return use;
}

void CompositeMemImgWith(const BlitParams& params, MEMIMG* dst, MEMIMG* src, int32_t x, int32_t y,
                         int32_t transFlag, MEMIMG* blendImage) {
    if (!FormatsAccepted(dst, src, blendImage)) return;
    const MemImgBase* db = dst->base;
    const MemImgBase* sb = src->base;

    RECT r = {x, y, Saturate((int64_t)x + src->width), Saturate((int64_t)y + src->height)};
    ClipRectToRect(&r, &params.area);
    // The draw area is trusted to lie inside the destination; clip to it as well so nothing outside is
    // written.
    const RECT whole = {0, 0, dst->width, dst->height};
    ClipRectToRect(&r, &whole);
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return;
    // Tested after clipping: other colour types, or a parameter outside 0 to 255, draw nothing.
    if (db->colorType != 0 && db->colorType != 1) return;
    if (params.param < 0 || params.param > 255) return;
    // Source offset of the clipped corner: x = -5 clipped to 0 starts the copy at source column 5.
    const int32_t sx = r.left - x, sy = r.top - y;

    // The run map describes the whole store, so it serves only a view of all of it.
    const bool runMap = transFlag == 1 && sb->runMapValid == 1 && sb->runMap && w == src->width &&
                        h == src->height && src->width == sb->width && src->height == sb->height &&
                        src->pixels == sb->pixels;
    const Src sk = SourceKind(sb);
    const bool weighted = blendImage != nullptr;
    const bool tinted = (params.tint & 0xFFFFFFu) != 0xFFFFFFu;
    KernelChoice k;
    if (!ChooseKernel(runMap ? KSet::RunMap : KSet::Plain, db->colorType == 0 ? 16 : 32, sk, params.mode,
                      params.param, weighted, tinted, transFlag, &k))
        return;

    const int32_t sbpp = BytesPerPixel(sb), dbpp = BytesPerPixel(db);
    BlitSetup c = {};
    c.src = src->pixels + (intptr_t)sy * sb->pitch + (intptr_t)sx * sbpp;
    // Bytes from a line's last drawn pixel to the next line's first: pitch 640, width 100 and 2
    // bytes per pixel give 440.
    c.srcSkip = sb->pitch - w * sbpp;
    c.dst = dst->pixels + (intptr_t)r.top * db->pitch + (intptr_t)r.left * dbpp;
    c.dstSkip = db->pitch - w * dbpp;
    if (blendImage) {
        const int32_t bp = blendImage->base->pitch;
        c.blend = blendImage->pixels + (intptr_t)sy * bp + sx;
        c.blendSkip = bp - w;
    }
    c.width = w;
    c.height = h;
    FillCommon(&c, sb, params.param, params.tint);
    if (runMap) {
        c.runMap = sb->runMap;
        // The map spans (width + 5) * height bytes; the run-kind path reads its per-line check
        // values from the last 4 * height of them.
        c.runMapEnd = sb->runMap + (size_t)(sb->width + 5) * sb->height;
    }
    RunKernel(db->colorType, k, c, nullptr);
}

void CompositeMemImgScaledWith(const BlitParams& params, MEMIMG* dst, MEMIMG* src, const RECT* dest,
                               int32_t transFlag, MEMIMG* blendImage) {
    if (!dest || !FormatsAccepted(dst, src, blendImage)) return;
    const MemImgBase* db = dst->base;
    const MemImgBase* sb = src->base;

    RECT n = *dest;
    bool mirrored = false, flipped = false;
    // A reversed rectangle is put in order and remembered as a mirror or a flip.
    if (n.left > n.right) {
        const LONG t = n.left;
        n.left = n.right;
        n.right = t;
        mirrored = true;
    }
    if (n.top > n.bottom) {
        const LONG t = n.top;
        n.top = n.bottom;
        n.bottom = t;
        flipped = true;
    }
    const int64_t dw = (int64_t)n.right - n.left, dh = (int64_t)n.bottom - n.top;
    // An empty rectangle draws nothing; an unreversed rectangle of the source's size takes the
    // unscaled path, which can also use the run map.
    if (dw == 0 || dh == 0) return;
    const int32_t sw = src->width, sh = src->height;
    if (dw == sw && dh == sh && !mirrored && !flipped) {
        CompositeMemImgWith(params, dst, src, n.left, n.top, transFlag, blendImage);
        return;
    }
    // Limits of the 16.16 walk: an empty or huge source, or a rectangle of 32,768 pixels or more.
    if (sw < 1 || sh < 1 || sw > 65536 || sh > 65536 || dw >= 32768 || dh >= 32768) return;
    // Destination pixels per source pixel in 16.16: 200 wide from a 100-wide source gives 131072,
    // and 50 wide gives 32768. The limits above keep dw * 65536 below 2^31.
    const uint32_t stepX = (uint32_t)((dw * 65536) / sw), stepY = (uint32_t)((dh * 65536) / sh);

    RECT r = n;
    ClipRectToRect(&r, &params.area);
    const RECT whole = {0, 0, dst->width, dst->height};
    ClipRectToRect(&r, &whole);
    const int32_t cw = r.right - r.left, ch = r.bottom - r.top;
    if (cw <= 0 || ch <= 0) return;
    if (db->colorType != 0 && db->colorType != 1) return;
    if (params.param < 0 || params.param > 255) return;
    const int64_t ox = (int64_t)r.left - n.left, oy = (int64_t)r.top - n.top;

    const Src sk = SourceKind(sb);
    const bool weighted = blendImage != nullptr;
    const bool tinted = (params.tint & 0xFFFFFFu) != 0xFFFFFFu;
    KernelChoice k;
    if (!ChooseKernel(KSet::Scaled, db->colorType == 0 ? 16 : 32, sk, params.mode, params.param, weighted,
                      tinted, transFlag, &k))
        return;

    // The source columns the clipped-off pixels pass over, and the phase left over. With stepX
    // 131072 and ox 5, xSkip is 2 and rx is 65536, so phaseX is 65536. Destination pixels 5 to 8
    // then draw source columns 2, 3, 3 and 4, as unclipped stepping would.
    const int64_t xSkip = ox * 65536 / stepX, rx = ox * 65536 - xSkip * stepX;
    const int64_t ySkip = oy * 65536 / stepY, ry = oy * 65536 - ySkip * stepY;
    // Mirrored or flipped walks start at the far column or line and step backward.
    const int64_t startCol = mirrored ? sw - 1 - xSkip : xSkip;
    const int64_t startLine = flipped ? sh - 1 - ySkip : ySkip;

    const int32_t sbpp = BytesPerPixel(sb), dbpp = BytesPerPixel(db);
    BlitSetup c = {};
    FillCommon(&c, sb, params.param, params.tint);
    c.width = cw;
    c.height = ch;
    ScaleWalk walk = {};
    walk.stepX = stepX;
    walk.stepY = stepY;
    walk.phaseX = (int64_t)stepX - rx;
    walk.lineCounter = (int64_t)stepY - ry;
    walk.srcColStride = mirrored ? -sbpp : sbpp;
    walk.srcLineStride = flipped ? -(intptr_t)sb->pitch : sb->pitch;
    walk.srcLine = src->pixels + startLine * sb->pitch + startCol * sbpp;
    if (blendImage) {
        const intptr_t bp = blendImage->base->pitch;
        walk.blendColStride = mirrored ? -1 : 1;
        walk.blendLineStride = flipped ? -bp : bp;
        walk.blendLine = blendImage->pixels + startLine * bp + startCol;
    }
    walk.dstLine = dst->pixels + (intptr_t)r.top * db->pitch + (intptr_t)r.left * dbpp;
    walk.dstPitch = db->pitch;
    walk.width = cw;
    walk.height = ch;
    // The gathered path reuses one buffered source line for several destination lines. It is taken
    // only when neither the source nor the blend image shares memory with the destination;
    // otherwise pixels are read by stepping.
    walk.gather = Apart(src, dst) && (!blendImage || Apart(blendImage, dst));
    c.src = walk.srcLine;
    c.dst = walk.dstLine;
    c.blend = walk.blendLine;
    RunKernel(db->colorType, k, c, &walk);
}
