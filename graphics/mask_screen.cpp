/*
 * Carries out masked drawing on one of two paths, chosen on each call by OnDevice. With a device,
 * SaveMaskedRegion copies the target's pixels into a render-target texture with StretchRect.
 * ApplyMaskToRegion then draws that texture back through an alpha test against a texture mirroring
 * the plane. Without hardware, memory images are blitted and the plane is read byte by byte.
 * CreateMaskScreen must make the plane before SelectMaskTarget can succeed, and both copy steps
 * first clip their rectangle to the draw area and to the plane. All state lives in the globals
 * g_maskScreen and g_maskRecords.
 */
#include "graphics/mask_screen.h"

#include "core/engine.h"
#include "core/handle_table.h"
#include "core/log.h"
#include "core/maths.h"
#include "core/tracked_memory.h"
#include "graphics/blend_stages.h"
#include "graphics/draw_state_internal.h"
#include "graphics/graph.h"
#include "graphics/render_state_cache.h"
#include "graphics/screen_state_internal.h"
#include "graphics/vertex_batch.h"
#include "image/color_format.h"
#include "image/image_copy.h"

#include <cstring>

// Indexed by the index a mask handle carries; a slot names a live mask only while used is 1 and
// its check equals the handle's check.
MaskRecord g_maskRecords[MASK_TABLE_SLOTS];
MaskScreenState g_maskScreen;

namespace {

// Device path only when the hardware flag is set and a device exists; with the flag set but no
// device, neither path runs, so the save, apply and select steps change nothing.
bool OnDevice() {
    return g_screenState.hardware && g_graphicsDevice.device;
}

// The current draw target when it is a graph, else null (a screen).
GraphRecord* TargetGraph() {
    return GetGraphRecord(g_drawState.drawTarget);
}

// Software path: the image the draw target stands for, whatever drawing goes to at the moment.
MEMIMG* TargetImage() {
    GraphRecord* rec = TargetGraph();
    return rec ? &rec->view : &g_primaryScreenMemImg;
}

// Smallest power of two not below size: 640 gives 1024, 480 gives 512, and any size of 1 or less
// gives 1.
int NextPowerOfTwo(int size) {
    int p = 1;
    while (p < size)
        p *= 2;
    return p;
}

// 0 for a format without a known colour format, which makes the texture clear in CreateMaskScreen
// write no bytes.
int FormatBytes(D3DFORMAT format) {
    if (const ColorFormat* f = GetD3DFormatColorFormat(format)) return f->bytesPerPixel;
    return 0;
}

// The area clipped to the draw area and to the plane: a drawable graph may be larger than the
// screen the plane and the mask screen were made for.
RECT ClippedArea(const RECT* area) {
    // Callers treat a result with left == right or top == bottom as nothing to do.
    RECT r = *area;
    ClipRectToRect(&r, &g_drawState.drawArea);
    const RECT plane = {0, 0, g_maskScreen.maskWidth, g_maskScreen.maskHeight};
    ClipRectToRect(&r, &plane);
    return r;
}

// A new render target takes a viewport of its whole size: the draw area's viewport is put back,
// kept inside the surface.
void SetViewportToDrawArea() {
    RECT a = g_drawState.drawArea;
    D3DSURFACE_DESC desc = {};
    // Leaves the viewport as it is when no render target is cached, its description can't be read,
    // or the clipped area is empty.
    if (!g_deviceStateCache.renderTarget || FAILED(g_deviceStateCache.renderTarget->GetDesc(&desc))) return;
    const RECT surface = {0, 0, (LONG)desc.Width, (LONG)desc.Height};
    ClipRectToRect(&a, &surface);
    if (a.left == a.right || a.top == a.bottom) return;
    // The force flag is raised only around this one call and then restored, so the caller's
    // setting holds for later state changes.
    const int saved = g_forceReapply;
    g_forceReapply = 1;
    SetDeviceViewportRect(a.left, a.top, a.right, a.bottom);
    g_forceReapply = saved;
}

// Device path: the masked copy of the mask screen onto the saved target.
void ApplyOnDevice(const RECT& r) {
    MaskScreenState& m = g_maskScreen;
    IDirect3DDevice9* d = g_graphicsDevice.device;
    // The draw area may be a draw's temporary one (a part of a graph drawn through its own area):
    // the mask screen gets back the viewport it had, not that area.
    const D3DVIEWPORT9 kept = g_deviceStateCache.viewport;
    // Draws onto the surface that the last SaveMaskedRegion recorded as the target.
    SetDeviceRenderTarget(m.savedTargetSurface);
    SetViewportToDrawArea();

    TextureStageBlock block;
    std::memset(&block, 0, sizeof block);
    block.alphaTestEnable = 1;
    block.alphaRef = 0;
    // With alphaRef 0, EQUAL passes the pixels where the plane texture's alpha is 0, and NOTEQUAL
    // passes the others; blending is off, so each passing pixel replaces the target's pixel.
    block.alphaFunc = m.maskReversed ? D3DCMP_NOTEQUAL : D3DCMP_EQUAL;
    block.alphaBlendEnable = 0;
    block.textureFactor = 0xFFFFFFFF;
    block.srcBlend = block.destBlend = block.blendOp = -1;
    block.stageCount = 3;
    // Stage 0: the mask screen's colour; stage 1: the plane's alpha.
    block.stages[0] = {(uintptr_t)m.maskScreenTexture,
                       0,
                       D3DTA_CURRENT,
                       -1,
                       D3DTOP_SELECTARG1,
                       D3DTA_TEXTURE,
                       -1,
                       D3DTOP_SELECTARG1};
    block.stages[1] = {(uintptr_t)m.maskImageTexture,
                       0,
                       D3DTA_TEXTURE,
                       -1,
                       D3DTOP_SELECTARG1,
                       D3DTA_CURRENT,
                       -1,
                       D3DTOP_SELECTARG1};
    // Stage 2 disabled ends the stage cascade after the plane stage.
    block.stages[2] = {
        0, 0, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_DISABLE};
    DrawWithStageBlock(&block, 0, 0);

    // The textures are powers of two larger than the screen, so u and v are pixel / texture side:
    // on a 640-wide screen in a 1024 texture, x = 640 gives u = 0.625. The -0.5 aligns texel
    // centres with pixel centres under Direct3D 9's rasterisation rules.
    const float tw = (float)m.maskTexWidth, th = (float)m.maskTexHeight;
    // Corners in the order top-left, top-right, bottom-left, bottom-right, which a two-triangle
    // strip needs.
    const int xs[4] = {r.left, r.right, r.left, r.right};
    const int ys[4] = {r.top, r.top, r.bottom, r.bottom};
    BatchVertexTex v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = {(float)xs[i] - 0.5f, (float)ys[i] - 0.5f, 0.0f, 1.0f, 0xFFFFFFFF,
                (float)xs[i] / tw,   (float)ys[i] / th};
    // The FVF is set only when the cache holds another one, and the cache is updated so later
    // batches see the change.
    if (g_deviceStateCache.cachedFvf != kBatchFvf[1]) {
        d->SetFVF(kBatchFvf[1]);
        g_deviceStateCache.cachedFvf = kBatchFvf[1];
    }
    // The draw gets a scene of its own, and a new scene is opened for the drawing that follows.
    BeginDeviceScene();
    d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, (UINT)kBatchStride[1]);
    EndDeviceScene();
    BeginDeviceScene();
    SetUserStageBlock(nullptr, 0);

    // Drawing goes back to the mask screen so the next masked draws keep rendering into it; the
    // viewport taken before the switch is forced back.
    SetDeviceRenderTarget(m.maskScreenSurface);
    const int saved = g_forceReapply;
    g_forceReapply = 1;
    SetDeviceViewport(kept);
    g_forceReapply = saved;
}

// Software path: copies the mask image onto the target where the plane lets drawing show, a run of
// neighbouring pixels at a time.
void ApplyInMemory(const RECT& r) {
    MaskScreenState& m = g_maskScreen;
    MEMIMG* target = TargetImage();
    MEMIMG* source = &m.maskImage;
    // Nothing is copied unless both images are ready.
    if (!IsMemImgReady(target) || !IsMemImgReady(source)) return;
    const int b = target->base->format->bytesPerPixel;
    // Only 2- and 4-byte targets are handled; any other target is left untouched.
    if (b != 2 && b != 4) return;
    // Equal pixel sizes are copied as they are; a target of another layout gets converted pixels.
    const bool raw = source->base->format->bytesPerPixel == b;
    const uint8_t showWhenZero = m.maskReversed ? 0 : 1;
    // r has been clipped to the plane, so y and x stay inside the plane's rows and columns.
    for (int y = r.top; y < r.bottom; ++y) {
        const uint8_t* plane = m.maskPlane + (size_t)y * m.maskPitch;
        uint8_t* dst = target->pixels + (size_t)y * target->base->pitch;
        const uint8_t* src = source->pixels + (size_t)y * source->base->pitch;
        int x = r.left;
        while (x < r.right) {
            // Skips pixels the plane hides, then extends a run over the pixels it shows. Example,
            // not reversed, plane row 0 0 5 0 over x = 0..3: runs [0,2) and [3,4) are copied and x
            // = 2 is skipped.
            if ((plane[x] == 0) != (showWhenZero != 0)) {
                ++x;
                continue;
            }
            int end = x + 1;
            while (end < r.right && (plane[end] == 0) == (showWhenZero != 0))
                ++end;
            if (raw) {
                std::memcpy(dst + (size_t)x * b, src + (size_t)x * b, (size_t)(end - x) * b);
            } else {
                const RECT run = {x, y, end, y + 1};
                // A one-row rectangle, so the converting blit covers exactly this run.
                BlitMemImgConverted(target, source, &run, x, y);
            }
            x = end;
        }
    }
}

} // namespace

// -1 for a handle that decodes to no slot, a free slot or a check mismatch; a second delete of the
// same handle finds the slot zeroed and gets -1.
int DeleteMask(MaskHandle mask) {
    const int index = DecodeHandleIndex(mask, HandleType_Mask, MASK_TABLE_SLOTS);
    if (index < 0) return -1;
    MaskRecord& rec = g_maskRecords[index];
    if (!rec.used || rec.check != (uint32_t)HandleCheckOf(mask)) return -1;
    if (rec.buffer) FreeTrackedMemory(rec.buffer);
    std::memset(&rec, 0, sizeof rec);
    return 0;
}

// Rebuilds each live slot's handle from the slot's own check value so DeleteMask accepts it;
// returns 0 whatever the deletes return.
int DeleteAllMasks() {
    for (int i = 0; i < MASK_TABLE_SLOTS; ++i)
        if (g_maskRecords[i].used == 1)
            DeleteMask(
                MakeHandle(HandleType_Mask, (int32_t)(g_maskRecords[i].check & (kHandleCheckLimit - 1)), i));
    return 0;
}

// Does nothing and returns 0 when flag is 0. Each object is made only when missing, so a second
// call keeps the existing plane and textures at their earlier sizes.
int CreateMaskScreen(int flag) {
    if (!flag) return 0;
    MaskScreenState& m = g_maskScreen;
    int w = 0, h = 0;
    GetScreenSizeOrDefault(&w, &h);
    if (!m.maskPlane) {
        // Rows rounded up to a multiple of 4 bytes: a 638-pixel width gives a pitch of 640.
        const int pitch = (w + 3) / 4 * 4;
        auto* plane = (uint8_t*)TRACKED_ALLOC((uint32_t)pitch * (uint32_t)h);
        // Logs a message and returns -1, leaving the state without a plane.
        if (!plane) {
            AppendLogText("マスクプレーン用のメモリの確保に失敗しました\n");
            return -1;
        }
        std::memset(plane, 0, (size_t)pitch * h);
        m.maskPlane = plane;
        m.maskPitch = pitch;
        m.maskWidth = w;
        m.maskHeight = h;
    }
    if (OnDevice()) {
        GraphicsDevice& gd = g_graphicsDevice;
        if (gd.drawableFormat == D3DFMT_UNKNOWN)
            ExitWithFatalError(
                "マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした");
        if (gd.alphaTestFormat == D3DFMT_UNKNOWN)
            ExitWithFatalError(
                "マスク描画用アルファチャンネルバッファで使用できるテクスチャフォーマットがありませんでした");
        m.maskTexWidth = NextPowerOfTwo(w);
        m.maskTexHeight = NextPowerOfTwo(h);
        if (!m.maskImageTexture && (FAILED(gd.device->CreateTexture(
                                        (UINT)m.maskTexWidth, (UINT)m.maskTexHeight, 1, 0, gd.alphaTestFormat,
                                        D3DPOOL_MANAGED, &m.maskImageTexture, nullptr)) ||
                                    !m.maskImageTexture))
            ExitWithFatalError("マスク用イメージテクスチャの作成に失敗しました");
        D3DLOCKED_RECT locked;
        // Clears only the first w pixels of each of the h rows, the part the screen covers; if the
        // lock fails, the texture keeps its contents.
        if (SUCCEEDED(m.maskImageTexture->LockRect(0, &locked, nullptr, 0))) {
            const size_t rowBytes = (size_t)FormatBytes(gd.alphaTestFormat) * w;
            for (int y = 0; y < h; ++y)
                std::memset((uint8_t*)locked.pBits + (size_t)y * locked.Pitch, 0, rowBytes);
            m.maskImageTexture->UnlockRect(0);
        }
        // Created in the default pool as a render target, in the screen's format, so target pixels
        // can be copied into it with StretchRect.
        if (!m.maskScreenTexture &&
            (FAILED(gd.device->CreateTexture((UINT)m.maskTexWidth, (UINT)m.maskTexHeight, 1,
                                             D3DUSAGE_RENDERTARGET, gd.screenFormat, D3DPOOL_DEFAULT,
                                             &m.maskScreenTexture, nullptr)) ||
             !m.maskScreenTexture))
            ExitWithFatalError("マスク用スクリーンテクスチャの作成に失敗しました");
        if (!m.maskScreenSurface) m.maskScreenTexture->GetSurfaceLevel(0, &m.maskScreenSurface);
    } else if (!g_screenState.hardware && !IsMemImgReady(&m.maskImage)) {
        if (CreateDefaultMemImg(&m.maskImage, w, h, -1) < 0)
            ExitWithFatalError("マスク用 MEMIMG の作成に失敗しました");
        // Marks the memory image as made here, so ReleaseMaskScreenObjects knows to drop it.
        m.maskImageCreated = 1;
    }
    return 0;
}

namespace {
// A released texture must not stay bound: the device would keep it alive, and the cache would take a
// new texture made at the same address for the one already bound.
void UnbindTexture(IDirect3DTexture9* texture) {
    if (!texture) return;
    DeviceStateCache& C = g_deviceStateCache;
    // Scans the eight cached stages; the batch is flushed first so pending draws that use the
    // texture run before it is unbound.
    for (int stage = 0; stage < 8; ++stage) {
        if (C.stages[stage].texture != (uintptr_t)texture) continue;
        FlushVertexBatch();
        if (g_graphicsDevice.device) g_graphicsDevice.device->SetTexture((DWORD)stage, nullptr);
        C.stages[stage].texture = 0;
    }
}
} // namespace

// Unbinds before releasing. After this, the missing plane makes SelectMaskTarget return -1 until
// CreateMaskScreen runs again. maskScreenOn and maskDrawRequested are kept for RecreateMaskScreen.
int ReleaseMaskScreenObjects() {
    MaskScreenState& m = g_maskScreen;
    UnbindTexture(m.maskImageTexture);
    UnbindTexture(m.maskScreenTexture);
    if (m.maskPlane) FreeTrackedMemory(m.maskPlane);
    m.maskPlane = nullptr;
    if (m.maskImageCreated) {
        // Drawing is pointed away from the mask image before its view is dropped.
        if (g_targetMemImg == &m.maskImage) g_targetMemImg = TargetImage();
        DropMemImgView(&m.maskImage);
        m.maskImageCreated = 0;
    }
    if (m.maskScreenSurface && g_deviceStateCache.renderTarget == m.maskScreenSurface)
        g_deviceStateCache.renderTarget = nullptr; // the next selection must reach the device
    if (m.maskImageTexture) m.maskImageTexture->Release();
    if (m.maskScreenSurface) m.maskScreenSurface->Release();
    if (m.maskScreenTexture) m.maskScreenTexture->Release();
    m.maskImageTexture = nullptr;
    m.maskScreenSurface = nullptr;
    m.maskScreenTexture = nullptr;
    // Only forgotten here; no Release is called on it.
    m.savedTargetSurface = nullptr;
    return 0;
}

int RecreateMaskScreen() {
    // When the mask screen isn't wanted, CreateMaskScreen does nothing, and the re-selection then
    // returns -1 for lack of a plane; both results are ignored.
    CreateMaskScreen(g_maskScreen.maskScreenOn);
    if (g_maskScreen.maskDrawRequested) SelectMaskTarget(1);
    return 0;
}

int ReleaseMaskScreen() {
    // Must run before the plane is freed, since SelectMaskTarget needs the plane; it also sets
    // maskDrawRequested to 0.
    if (g_maskScreen.maskDrawRequested) SelectMaskTarget(0);
    ReleaseMaskScreenObjects();
    g_maskScreen.maskScreenOn = 0;
    g_maskScreen.maskDrawingOn = 0;
    return 0;
}

int SelectMaskTarget(int flag) {
    MaskScreenState& m = g_maskScreen;
    if (!m.maskPlane) return -1;
    m.maskDrawRequested = flag;
    // Example: flag 1 with maskScreenOn 0 records the request but leaves drawing on the draw
    // target.
    m.maskDrawingOn = flag && m.maskScreenOn ? 1 : 0;
    GraphRecord* rec = TargetGraph();
    if (OnDevice()) {
        // Draws still batched go to the old target before it changes.
        FlushVertexBatch();
        if (m.maskDrawingOn && m.maskScreenSurface)
            SetDeviceRenderTarget(m.maskScreenSurface);
        else if (IDirect3DSurface9* surface = DeviceTargetSurface(rec))
            SetDeviceRenderTarget(surface);
        SetViewportToDrawArea();
    } else if (!g_screenState.hardware) {
        // The software path only switches where drawing goes; the target image itself is found
        // anew on each call.
        g_targetMemImg = m.maskDrawingOn ? &m.maskImage : TargetImage();
    }
    return 0;
}

// The recorded request, which can be 1 while maskDrawingOn is 0.
int IsMaskDrawingOn() {
    return g_maskScreen.maskDrawRequested;
}

// Always returns 0.
int SaveMaskedRegion(const RECT* area) {
    MaskScreenState& m = g_maskScreen;
    if (!area || !m.maskDrawingOn || !m.maskPlane) return 0;
    const RECT r = ClippedArea(area);
    if (r.left == r.right || r.top == r.bottom) return 0;
    if (OnDevice()) {
        if (!m.maskScreenSurface) return 0;
        IDirect3DSurface9* source = DeviceTargetSurface(TargetGraph());
        // Recorded even when null; ApplyMaskToRegion then skips the device copy.
        m.savedTargetSurface = source;
        FlushVertexBatch(); // the copy must see every draw made so far
        // Same rectangle on both sides, so the copy neither scales nor moves pixels.
        if (source) g_graphicsDevice.device->StretchRect(source, &r, m.maskScreenSurface, &r, D3DTEXF_NONE);
    } else if (!g_screenState.hardware) {
        // The target's pixels are converted into the mask image's layout, so ApplyInMemory later
        // copies back the pixels the draw left unchanged.
        BlitMemImgConverted(&m.maskImage, TargetImage(), &r, r.left, r.top);
    }
    return 0;
}

// Always returns 0, doing nothing when mask drawing is off or the clipped area is empty.
int ApplyMaskToRegion(const RECT* area) {
    MaskScreenState& m = g_maskScreen;
    if (!area || !m.maskDrawingOn || !m.maskPlane) return 0;
    const RECT r = ClippedArea(area);
    if (r.left == r.right || r.top == r.bottom) return 0;
    if (OnDevice()) {
        if (m.maskScreenSurface && m.savedTargetSurface) ApplyOnDevice(r);
    } else if (!g_screenState.hardware) {
        ApplyInMemory(r);
    }
    return 0;
}
