/*
 * Keeps the software path's screen memory images: the primary image, two screen-sized text scratch
 * images, and the target and blend pointers that draws use. The draw functions composite graph
 * views into the target through software_draw and return early when no target is ready.
 * LockDrawTargetImage and UnlockDrawTargetImage form a pair guarded by g_screenLocked. On the
 * device path the surface is locked in place or through a system-memory copy; on the software path
 * the memory image's pixels are handed out directly. CaptureScreenToGraph copies a screen area
 * into a graph by StretchRect, lock-and-convert or memory blit, depending on how the graph is
 * stored.
 */
#include "graphics/software_screen.h"
#include "graphics/screen_state_internal.h"

#include "graphics/draw_state_internal.h"
#include "graphics/draw_state.h"
#include "graphics/graph.h"
#include "core/engine.h"
#include "core/window.h"
#include "image/image_copy.h"
#include "graphics/screen_state.h"
#include "graphics/vertex_batch.h"
#include "core/log.h"
#include "image/color_format.h"
#include "image/pixel_convert.h"
#include "image/loaded_image.h"
#include "graphics/software_draw.h"
#include "softrender/blit.h"

#include <climits>
#include <cmath>
#include <cstring>

MEMIMG g_primaryScreenMemImg;
MEMIMG g_fontScratchMemImg;
MEMIMG g_fontScratchAlphaMemImg;
MEMIMG* g_targetMemImg = nullptr;
MEMIMG* g_blendMemImg = nullptr;

namespace {
// Only one lock may be open; a second LockDrawTargetImage fails until UnlockDrawTargetImage clears
// this.
int g_screenLocked = 0;
// Device path: the surface locked in place, or the system-memory copy made for the lock.
IDirect3DSurface9* g_lockedSurface = nullptr;
// At most one of these two is set by a device lock, and UnlockDrawTargetImage checks the copy
// first.
IDirect3DSurface9* g_lockCopy = nullptr;

// The device surface drawing goes to and its format.
IDirect3DSurface9* DeviceSourceSurface(D3DFORMAT* format) {
    // A graph target with a store uses its own surface and texture format. Anything else falls
    // back to the screen surface and format.
    GraphRecord* rec = GetGraphRecord(g_drawState.drawTarget);
    if (rec && rec->store) {
        *format = g_graphicsDevice.textureFormats[rec->store->formatIndex];
        return DeviceTargetSurface(rec);
    }
    *format = g_graphicsDevice.screenFormat;
    return DeviceTargetSurface(nullptr);
}

// Locks rect of the device's draw target for reading: in place when the surface allows it, else
// through a render target and a system-memory copy.
int LockDeviceTarget(const RECT* rect, LoadedImage* out) {
    IDirect3DDevice9* device = g_graphicsDevice.device;
    if (!device) return -1;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    IDirect3DSurface9* surface = DeviceSourceSurface(&format);
    const ColorFormat* colorFormat = GetD3DFormatColorFormat(format);
    if (!surface || !colorFormat) return -1;
    const int w = rect->right - rect->left, h = rect->bottom - rect->top;
    D3DLOCKED_RECT locked;
    // The in-place read-only lock is tried first. Only when it fails are the two extra surfaces
    // made.
    if (SUCCEEDED(surface->LockRect(&locked, rect, D3DLOCK_READONLY))) {
        g_lockedSurface = surface;
    } else {
        IDirect3DSurface9* target = nullptr;
        // The fallback makes a render target the size of rect in the same format, stretches rect
        // into it, reads it into a system-memory surface and locks that copy.
        if (FAILED(device->CreateRenderTarget((UINT)w, (UINT)h, format, D3DMULTISAMPLE_NONE, 0, FALSE, &target,
                                              nullptr)) ||
            !target) {
            AppendLogText("バックバッファロック用描画可能サーフェスの作成に失敗しました\n");
            return -1;
        }
        IDirect3DSurface9* copy = nullptr;
        if (FAILED(device->CreateOffscreenPlainSurface((UINT)w, (UINT)h, format, D3DPOOL_SYSTEMMEM, &copy,
                                                       nullptr)) ||
            !copy) {
            AppendLogText("バックバッファロック用システムメモリサーフェスの作成に失敗しました\n");
            target->Release();
            return -1;
        }
        RECT whole = {0, 0, w, h};
        // A copy that did not arrive is refused rather than read as stale memory.
        bool ok = SUCCEEDED(device->StretchRect(surface, rect, target, &whole, D3DTEXF_NONE)) &&
                  SUCCEEDED(device->GetRenderTargetData(target, copy)) &&
                  SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY));
        // The render target is no longer needed once its data is in the copy; only the copy is
        // held until unlock.
        target->Release();
        if (!ok) {
            copy->Release();
            return -1;
        }
        g_lockCopy = copy;
    }
    // Pitch comes from the lock and may exceed width times bytes per pixel.
    std::memset(out, 0, sizeof(*out));
    out->colorFormat = *colorFormat;
    out->width = (uint32_t)w;
    out->height = (uint32_t)h;
    out->pitch = (uint32_t)locked.Pitch;
    out->pixels = locked.pBits;
    out->mipCount = 0;
    return 0;
}

// Converts the locked screen image into every texture piece of a graph, keying its transparent
// colour to alpha. A piece that cannot be locked keeps its old pixels.
void CopyLockedImageIntoPieces(const LoadedImage& image, GraphRecord* rec) {
    const GraphStore* store = rec->store;
    const ColorFormat* pieceFormat = GetTextureFormatColorFormat(store->formatIndex);
    if (!pieceFormat) return;
    for (int i = 0; i < rec->pieceCount; ++i) {
        const PieceDrawInfo& info = rec->pieces[i];
        if (!info.piece || !info.piece->texture) continue;
        RECT area = {info.srcX, info.srcY, info.srcX + info.width, info.srcY + info.height};
        D3DLOCKED_RECT locked;
        if (FAILED(info.piece->texture->LockRect(0, &locked, &area, 0))) continue;
        // A piece's place in the graph is also its place in the locked image, because the image
        // starts at the capture corner and is the graph's size.
        RECT from = {info.destX, info.destY, info.destX + info.width, info.destY + info.height};
        ConvertPixelRect(locked.pBits, locked.Pitch, pieceFormat, image.pixels, (int)image.pitch,
                         &image.colorFormat, nullptr, 0, nullptr, 0, 0, &from, 0, 1, store->transparentColor, 0,
                         0, 0, 0, 0);
        info.piece->texture->UnlockRect(0);
    }
}

MEMIMG* TargetImageOf(int drawTarget) {
    if (GraphRecord* rec = GetGraphRecord(drawTarget))
        if (rec->store && rec->store->storeKind == GraphStore_Memory) return &rec->view;
    return &g_primaryScreenMemImg;
}
} // namespace

int SaturateFloatToInt(float v) {
    // The negated test also catches NaN, since every comparison with NaN is false. 2147483648.0f
    // is exactly 2^31, so 3e9f gives INT_MIN and -2.7f gives -2.
    if (!(v > -2147483648.0f && v < 2147483648.0f)) return INT_MIN;
    return (int)v;
}

int CreateScreenMemImgs() {
    // Type 1 is used for every depth except 16 bits.
    int type = g_screenState.bits != 16 ? 1 : 0;
    // Without a primary image the program stops with a fatal error.
    if (CreateDefaultMemImg(&g_primaryScreenMemImg, g_screenState.width, g_screenState.height, type) != 0)
        ExitWithFatalError("プライマリサーフェス用の MEMIMG の作成に失敗しました\n");
    std::memset(&g_fontScratchMemImg, 0, sizeof(MEMIMG));
    std::memset(&g_fontScratchAlphaMemImg, 0, sizeof(MEMIMG));
    // The two scratch images differ only in one argument; the second one is what
    // GetTextScratchMemImg returns for a nonzero withAlpha.
    SetUpMemImg(&g_fontScratchMemImg, g_screenState.width, g_screenState.height, -1, 0, type, 0, 0, 0,
                nullptr);
    SetUpMemImg(&g_fontScratchAlphaMemImg, g_screenState.width, g_screenState.height, -1, 0, type, 0, 1, 0,
                nullptr);
    int r = 0, g = 0, b = 0;
    GetWindowBackgroundColor(&r, &g, &b);
    if (IsMemImgReady(&g_primaryScreenMemImg)) {
        const MemImgBase* base = g_primaryScreenMemImg.base;
        // The primary image starts filled with the window background colour, encoded in its own
        // pixel format with alpha 0.
        PaintMemImgRect(&g_primaryScreenMemImg, nullptr, EncodeColorToPixel(base->format, r, g, b, 0));
    }
    g_targetMemImg = &g_primaryScreenMemImg;
    return 0;
}

void DropScreenMemImgs() {
    DropMemImgView(&g_primaryScreenMemImg);
    DropMemImgView(&g_fontScratchMemImg);
    DropMemImgView(&g_fontScratchAlphaMemImg);
    std::memset(&g_primaryScreenMemImg, 0, sizeof(MEMIMG));
    std::memset(&g_fontScratchMemImg, 0, sizeof(MEMIMG));
    std::memset(&g_fontScratchAlphaMemImg, 0, sizeof(MEMIMG));
    // With a null target, every DrawMemImg call returns 0 without drawing until
    // CreateScreenMemImgs runs again.
    g_targetMemImg = nullptr;
    g_blendMemImg = nullptr;
}

// After a reset that ended without screen images, draws leave memory untouched.
int DrawMemImgGraphAt(int x, int y, GraphRecord* graph, int transFlag) {
    if (!g_targetMemImg || !IsMemImgReady(g_targetMemImg)) return 0;
    CompositeMemImg(g_targetMemImg, &graph->view, x, y, transFlag, g_blendMemImg);
    return 0;
}

int DrawMemImgGraphStretched(int left, int top, int right, int bottom, GraphRecord* graph, int transFlag) {
    if (!g_targetMemImg || !IsMemImgReady(g_targetMemImg)) return 0;
    RECT dest = {left, top, right, bottom};
    CompositeMemImgScaled(g_targetMemImg, &graph->view, &dest, transFlag, g_blendMemImg);
    return 0;
}

int DrawMemImgGraphQuad(GraphRecord* graph, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                        int transFlag) {
    if (!g_targetMemImg || !IsMemImgReady(g_targetMemImg)) return 0;
    int w = graph->width, h = graph->height;
    // Corners 1, 2, 3 and 4 map to texture (0,0), (w,0), (0,h) and (w,h). Triangle a covers
    // corners 1-2-3 and b covers 2-3-4, so for a 64x32 graph corner 4 samples (64,32).
    const RasterVertex a[3] = {{x1, y1, 0, 0}, {x2, y2, w, 0}, {x3, y3, 0, h}};
    const RasterVertex b[3] = {{x2, y2, w, 0}, {x3, y3, 0, h}, {x4, y4, w, h}};
    RasterizeMemImgQuad(g_targetMemImg, &graph->view, a, b, transFlag, g_blendMemImg);
    return 0;
}

int DrawMemImgGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                         GraphRecord* graph, int transFlag) {
    // Each coordinate is truncated toward zero, so 10.9f becomes 10.
    return DrawMemImgGraphQuad(graph, SaturateFloatToInt(x1), SaturateFloatToInt(y1), SaturateFloatToInt(x2),
                               SaturateFloatToInt(y2), SaturateFloatToInt(x3), SaturateFloatToInt(y3),
                               SaturateFloatToInt(x4), SaturateFloatToInt(y4), transFlag);
}

int LockDrawTargetImage(const RECT* rect, LoadedImage* out) {
    // Pending batched draws are sent and the scene is closed first, so the lock reads what has
    // been drawn.
    FlushVertexBatch();
    EndDeviceScene();
    if (g_screenLocked) return -1; // nested locks would lose the first
    const DrawState& ds = g_drawState;
    // The rect must be non-empty and lie inside the target. On a 640x480 target {0,0,640,480}
    // passes, but a right edge of 641 or left == right fails.
    if (!(0 <= rect->left && rect->left < rect->right && rect->right <= ds.targetWidth && 0 <= rect->top &&
          rect->top < rect->bottom && rect->bottom <= ds.targetHeight))
        return -1;
    if (g_screenState.hardware) {
        if (LockDeviceTarget(rect, out) != 0) return -1;
        g_screenLocked = 1;
        return 0;
    }
    MEMIMG* img = TargetImageOf(ds.drawTarget);
    if (!IsMemImgReady(img)) return -1;
    const MemImgBase* base = img->base;
    std::memset(out, 0, sizeof(*out));
    out->colorFormat = *base->format;
    out->width = rect->right - rect->left;
    out->height = rect->bottom - rect->top;
    out->pitch = base->pitch;
    // Points into the target's own pixels at rect's corner, with the full image pitch. With pitch
    // 2560, 4 bytes per pixel and corner (10,5), the offset is 5*2560 + 10*4 = 12840. Writing
    // through it changes the target.
    out->pixels =
        img->pixels + (size_t)rect->top * base->pitch + (size_t)rect->left * base->format->bytesPerPixel;
    out->mipCount = 0;
    g_screenLocked = 1;
    return 0;
}

int UnlockDrawTargetImage() {
    if (!g_screenLocked) return 0;
    // The system-memory copy is released after unlocking. An in-place surface is only unlocked,
    // and on the software path only the flag is cleared.
    if (g_lockCopy) {
        g_lockCopy->UnlockRect();
        g_lockCopy->Release();
        g_lockCopy = nullptr;
    } else if (g_lockedSurface) {
        g_lockedSurface->UnlockRect();
        g_lockedSurface = nullptr;
    }
    g_screenLocked = 0;
    return 0;
}

int CaptureScreenToGraph(int x1, int y1, int x2, int y2, int graph) {
    GraphRecord* rec = GetGraphRecord(graph);
    if (!rec) return -1;
    FlushVertexBatch();
    EndDeviceScene();
    const DrawState& ds = g_drawState;
    // The same bounds rule as LockDrawTargetImage.
    if (!(0 <= x1 && x1 < x2 && x2 <= ds.targetWidth && 0 <= y1 && y1 < y2 && y2 <= ds.targetHeight))
        return -1;
    // The graph must be exactly the area's size: a 100x50 area needs a 100x50 graph.
    if (rec->width != x2 - x1 || rec->height != y2 - y1) return -1;
    if (!rec->store) return -1;
    RECT area = {x1, y1, x2, y2};
    if (rec->store->storeKind != GraphStore_Memory) {
        if (!g_screenState.hardware || !g_graphicsDevice.device) return -1;
        // A render-target graph is filled on the device with one StretchRect and no lock.
        if (rec->store->renderTarget) {
            IDirect3DSurface9* to = DeviceTargetSurface(rec);
            D3DFORMAT format;
            IDirect3DSurface9* from = DeviceSourceSurface(&format);
            RECT whole = {0, 0, x2 - x1, y2 - y1};
            if (!to || !from) return -1;
            return SUCCEEDED(g_graphicsDevice.device->StretchRect(from, &area, to, &whole, D3DTEXF_NONE)) ? 0 : -1;
        }
        LoadedImage image;
        // Other device graphs go through a read lock and a per-piece conversion; the lock is
        // released before returning.
        if (LockDrawTargetImage(&area, &image) != 0) return -1;
        CopyLockedImageIntoPieces(image, rec);
        UnlockDrawTargetImage();
        return 0;
    }
    // A memory graph is filled from the current target's memory image.
    MEMIMG* src = TargetImageOf(ds.drawTarget);
    if (!IsMemImgReady(src)) return -1;
    RECT r = {x1, y1, x2, y2};
    BlitMemImgConverted(&rec->view, src, &r, 0, 0);
    return 0;
}

MEMIMG* GetTargetMemImg() {
    return g_targetMemImg;
}

MEMIMG* GetBlendMemImg() {
    return g_blendMemImg;
}

MEMIMG* GetTextScratchMemImg(int withAlpha) {
    return withAlpha ? &g_fontScratchAlphaMemImg : &g_fontScratchMemImg;
}
