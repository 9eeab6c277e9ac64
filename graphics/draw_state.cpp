/*
 * Keeps the engine's draw settings in g_drawState and, on the device path, mirrors each change to
 * the device. Tint and blend go into the vertex batch's diffuse colour. Filter, fog and transforms
 * go through the device setters, and the draw area goes into the viewport, scissor and projection.
 * The transform and fog setters flush the vertex batch before changing anything, so queued
 * vertices draw under the old values. ChooseBlendGraph validates and stores the blend graph, then
 * binds either its first texture piece or, on the software path, its memory image and border ramp.
 */
#include "graphics/draw_state.h"
#include "graphics/screen_state_internal.h"

#include "graphics/draw_state_internal.h"
#include "graphics/graph.h"
#include "core/message_pump.h"
#include "core/window.h"
#include "graphics/lights.h"
#include "graphics/mask_screen.h"
#include "graphics/render_state_cache.h"
#include "graphics/screen_state.h"
#include "graphics/shader_constants.h"
#include "graphics/screen_mode.h"
#include "graphics/software_screen.h"
#include "graphics/vertex_batch.h"
#include "image/blend_tables.h"
#include "image/color_format.h"

#include <cstddef>
#include <cstring>
#include <utility>

namespace {
// Example: 300 becomes 255 and -5 becomes 0.
int ClampByte(int v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// The projection the device gets: 3D output lands where the screen viewport puts it on the whole
// target, whatever the draw area (the device viewport is the draw area, which then only clips).
void SendDeviceProjection() {
    const DrawState& ds = g_drawState;
    Matrix m;
    MultiplyMatrix(&m, &ds.projection, &ds.screenViewport);
    MultiplyMatrix(&m, &m, &ds.areaViewportInverse);
    SetDeviceProjectionTransform(m.m);
}
} // namespace

// The comparison uses the raw arguments against the stored 0x00RRGGBB value, and a match returns
// at once. Example: (255, 128, 0) stores 0xFF8000, and (300, 0, 0) is clamped to 0xFF0000. On the
// device path the batch's diffuse colour is recomputed so that later vertices carry the new tint.
int SetTintRGB(int red, int green, int blue) {
    DWORD t = g_drawState.tint;
    if (red == (int)((t >> 16) & 0xFF) && green == (int)((t >> 8) & 0xFF) && blue == (int)(t & 0xFF))
        return 0;
    g_drawState.tint =
        ((DWORD)ClampByte(red) << 16) | ((DWORD)ClampByte(green) << 8) | (DWORD)ClampByte(blue);
    if (g_screenState.hardware) g_vertexBatch.diffuse = GetDrawDiffuseColor();
    return 0;
}

// The top byte of color is ignored, both in the comparison and in the stored tint.
void SetTintPacked(DWORD color) {
    if (g_drawState.tint == (color & 0xFFFFFF)) return;
    g_drawState.tint = color & 0xFFFFFF;
    if (g_screenState.hardware) g_vertexBatch.diffuse = GetDrawDiffuseColor();
}

// Zeroes the whole state, then restores restoreHook, noVSyncWait, deviceVSync, emulate320x240,
// drawingBlocked and every field from lightingOff to the end. That tail therefore depends on
// lightingOff's place in DrawState. The setters below run against the zeroed fields; for example,
// SetTintRGB compares with tint 0 and so always writes white.
int ResetDrawState() {
    DrawState& ds = g_drawState;
    DrawState saved = ds;
    std::memset(&ds, 0, sizeof(ds));
    ds.restoreHook = saved.restoreHook;
    ds.noVSyncWait = saved.noVSyncWait;
    ds.deviceVSync = saved.deviceVSync;
    ds.emulate320x240 = saved.emulate320x240;
    ds.drawingBlocked = saved.drawingBlocked;
    const size_t keptFrom = offsetof(DrawState, lightingOff);
    std::memcpy((char*)&ds + keptFrom, (const char*)&saved + keptFrom, sizeof(DrawState) - keptFrom);
    // -1 is the no-blend-graph value that the other functions test for, and zeroing does not
    // produce it.
    ds.blendGraph = -1;
    for (int i = 0; i < 8; ++i) {
        // Address modes that are zero become 3 (D3DTADDRESS_CLAMP).
        if (ds.addressU[i] == 0) ds.addressU[i] = 3;
        if (ds.addressV[i] == 0) ds.addressV[i] = 3;
    }
    ds.drawZ = 0.2f;
    ds.zFunc2D = ds.zFunc3D = 4;
    g_lightTable.lightsChanged = 1;
    ds.newGraphColorKey = 1;
    ds.maxAnisotropy = 1;
    SetTintRGB(255, 255, 255);
    SetFogMode(3);
    SetFogColor(255, 255, 255);
    SetFogStartEnd(0.0f, 1500.0f);
    ds.newGraphBitDepth = 0;
    g_maskScreen.maskDrawRequested = 1;
    g_maskScreen.maskDrawingOn = 0;
    // Camera defaults come before the target selection, so the first projection is built from them.
    ds.nearPlane = 10.0f;
    ds.farPlane = 10000.0f;
    ds.projectionMode = 0;
    ds.aspectScale = 1.0f;
    ds.fieldOfView = 1.0471976f;
    ds.orthoSize = 1.0f;
    CreateIdentityMatrix(&ds.cameraProjection);
    ds.viewportScale = 1.0f;
    ds.drawTarget = DrawTarget_BackScreen;
    SelectDrawTarget(DrawTarget_FrontScreen);
    int w = 0, h = 0;
    GetGraphDimensions(ds.drawTarget, &w, &h);
    // The drawing rectangle covers the whole selected target.
    SetDrawingRect(0, 0, w, h);
    // drawingBlocked keeps the saved value through the calls above and is cleared only here.
    ds.drawingBlocked = 0;
    ds.defaultLight = CreateDirectionalLight(1.0f, -1.0f, 1.0f);
    ds.materialChanged = 1;
    MakeColorValue(&ds.material.Diffuse, 0.8f, 0.8f, 0.8f, 1.0f);
    MakeColorValue(&ds.material.Specular, 0.8f, 0.8f, 0.8f, 0.0f);
    MakeColorValue(&ds.material.Ambient, 0.0f, 0.0f, 0.0f, 0.0f);
    MakeColorValue(&ds.material.Emissive, 0.0f, 0.0f, 0.0f, 0.0f);
    ds.material.Power = 20.0f;
    return 0;
}

// Returns 0 without change while drawing is blocked, or when mode and the raw param already match.
// Otherwise the param is stored clamped to 0..255, and on the device path the batch's diffuse
// colour is recomputed.
int SetBlendModeAndParam(int mode, int param) {
    DrawState& ds = g_drawState;
    if (ds.drawingBlocked || (mode == ds.blendMode && param == ds.blendParam)) return 0;
    if (!IsWindowActive()) WaitWhileInactive();
    ds.blendMode = mode;
    ds.blendParam = ClampByte(param);
    if (g_screenState.hardware) g_vertexBatch.diffuse = GetDrawDiffuseColor();
    return 0;
}

int SetDrawFilterMode(int mode) {
    DrawState& ds = g_drawState;
    if (ds.drawingBlocked || mode == ds.filterMode) return 0;
    ds.filterMode = mode;
    // Any mode is stored, but only 0..2 reach the device.
    if (g_screenState.hardware && mode >= 0 && mode <= 2) SetDeviceFilterMode(mode);
    return 0;
}

namespace {
int BindBlendGraphTexture(const GraphRecord* rec);
} // namespace

// Returns 0 without change while blocked or when all three values already match. Returns -1 for a
// bad handle, or on the device path for a graph without a texture store; both refusals come before
// anything is stored. On the device path with no device it returns -1 after the choice has been
// stored.
int ChooseBlendGraph(int graph, int borderPosition, int borderRange) {
    DrawState& ds = g_drawState;
    if (ds.drawingBlocked || (borderRange == ds.blendBorderRange && graph == ds.blendGraph &&
                              borderPosition == ds.blendBorderPosition))
        return 0;
    GraphRecord* rec = nullptr;
    if (graph != -1) {
        rec = GetGraphRecord(graph);
        if (!rec) return -1;
        // The device path needs a texture store: refuse before storing anything.
        if (g_screenState.hardware && (!rec->store || rec->store->storeKind != GraphStore_Texture)) return -1;
    }
    ds.blendGraph = graph == -1 ? -1 : graph;
    WaitWhileInactive();
    // Both border values are clamped to 0..255.
    ds.blendBorderRange = ClampByte(borderRange);
    ds.blendBorderPosition = ClampByte(borderPosition);
    if (!g_screenState.hardware) {
        // On the software path only a memory store gives a blend image; anything else, including
        // -1, leaves g_blendMemImg null. The border ramp is rebuilt from the clamped values.
        g_blendMemImg =
            rec && rec->store && rec->store->storeKind == GraphStore_Memory ? &rec->store->image : nullptr;
        BuildBlendBorderRamp(ds.blendBorderPosition, ds.blendBorderRange);
        return 0;
    }
    if (!g_graphicsDevice.device) return -1;
    return BindBlendGraphTexture(rec);
}

namespace {
// Sends the blend graph's texture (or none) to the device with the chosen border values.
int BindBlendGraphTexture(const GraphRecord* rec) {
    DrawState& ds = g_drawState;
    // A null record unbinds the blend texture but still passes the border values.
    if (!rec) {
        SetDeviceBlendTexture(nullptr, ds.blendBorderPosition, ds.blendBorderRange);
        return 0;
    }
    // A blend graph must fit in one texture: only its first piece is used.
    if (rec->store->pieceCount < 1 || !rec->store->pieces) return -1;
    const TexturePiece& piece = rec->store->pieces[0];
    SetDeviceBlendTexture(piece.texture, ds.blendBorderPosition, ds.blendBorderRange);
    // The reciprocals fall back to 0 for a zero size. Example: a 256-wide texture gives width 256
    // and inverse width 0.00390625.
    ds.blendTextureWidth = (float)piece.textureWidth;
    ds.blendTextureHeight = (float)piece.textureHeight;
    ds.blendTextureInvWidth = piece.textureWidth ? 1.0f / (float)piece.textureWidth : 0.0f;
    ds.blendTextureInvHeight = piece.textureHeight ? 1.0f / (float)piece.textureHeight : 0.0f;
    return 0;
}
} // namespace

// Returns 0 on the software path, without a device, or with no blend graph. Returns -1 when the
// chosen handle no longer names a texture graph.
int RebindBlendGraph() {
    const DrawState& ds = g_drawState;
    if (!g_screenState.hardware || !g_graphicsDevice.device || ds.blendGraph == -1) return 0;
    const GraphRecord* rec = GetGraphRecord(ds.blendGraph);
    if (!rec || !rec->store || rec->store->storeKind != GraphStore_Texture) return -1;
    return BindBlendGraphTexture(rec);
}

// The request is recorded before the target is checked, so an invalid target still leaves it
// stored. Corners are ordered, then clamped to 0..target size. Example: (-10, 50, 900, 20) on a
// 640 x 480 screen becomes (0, 20, 640, 50).
int SetDrawingRect(int x1, int y1, int x2, int y2) {
    DrawState& ds = g_drawState;
    if (ds.drawingBlocked) return 0;
    g_lastRequestedDrawArea = {x1, y1, x2, y2};
    int width = 0, height = 0;
    if (IsScreenDrawTarget(ds.drawTarget)) {
        width = g_screenState.width;
        height = g_screenState.height;
    } else if (GraphRecord* rec = GetGraphRecord(ds.drawTarget)) {
        width = rec->width;
        height = rec->height;
    } else {
        return -1;
    }
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    auto clamp = [](int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
    x1 = clamp(x1, width), x2 = clamp(x2, width);
    y1 = clamp(y1, height), y2 = clamp(y2, height);
    ds.drawArea = {x1, y1, x2, y2};
    ds.drawAreaF[0] = (float)x1, ds.drawAreaF[1] = (float)y1;
    ds.drawAreaF[2] = (float)x2, ds.drawAreaF[3] = (float)y2;
    // A zero-width or zero-height area is stored with drawAreaEmpty set, and no device state is
    // sent.
    if (x1 == x2 || y1 == y2) {
        ds.drawAreaEmpty = 1;
        return 0;
    }
    ds.drawAreaEmpty = 0;
    if (!g_screenState.hardware) return 0;
    if (!g_graphicsDevice.device) return -1;
    SetDeviceViewportRect(x1, y1, x2, y2);
    SetDeviceScissorRect(ds.drawArea);
    float w = (float)(x2 - x1), h = (float)(y2 - y1);
    // The area viewport is centred on the area: (100, 50, 300, 250) gives centre (200, 150) and
    // size 200 x 200. Its inverse feeds the projection.
    CreateViewportMatrix(&ds.areaViewport, (float)x1 + 0.5f * w, (float)y1 + 0.5f * h, w, h);
    InverseMatrix(&ds.areaViewportInverse, &ds.areaViewport);
    SendDeviceProjection();
    ds.projectionSent = 1;
    return 0;
}

// A rectangle with a negative left or top is replaced by null. On the software path the target's
// view is cleared when it is a memory store, otherwise the primary screen image, using the window
// background colour with alpha 0. An image that is not ready returns 0 without painting.
int ClearDrawTargetRect(const RECT* rect) {
    if (rect && (rect->left < 0 || rect->top < 0)) rect = nullptr;
    if (g_screenState.hardware) return ClearDeviceTargetRect(rect);
    GraphRecord* rec = GetGraphRecord(g_drawState.drawTarget);
    MEMIMG* image =
        rec && rec->store && rec->store->storeKind == GraphStore_Memory ? &rec->view : &g_primaryScreenMemImg;
    if (!IsMemImgReady(image)) return 0;
    int r = 0, g = 0, b = 0;
    GetWindowBackgroundColor(&r, &g, &b);
    PaintMemImgRect(image, rect, EncodeColorToPixel(image->base->format, r, g, b, 0));
    return 0;
}

namespace {
// Marks the combined matrices stale and rebuilds them at once.
void TransformChanged() {
    g_drawState.combinedValid = 0;
    UpdateCombinedMatrices();
}
} // namespace

// The world matrix is sent, and marked as sent, only on the device path with a device present.
int SetWorldMatrix(const Matrix* m) {
    FlushVertexBatch();
    g_drawState.world = *m;
    TransformChanged();
    if (g_screenState.hardware && g_graphicsDevice.device) {
        SetDeviceWorldTransform(m->m);
        g_drawState.worldSent = 1;
    }
    return 0;
}

int SetViewMatrix(const Matrix* m) {
    FlushVertexBatch();
    g_drawState.view = *m;
    TransformChanged();
    if (g_screenState.hardware) {
        SetDeviceViewTransform(m->m);
        g_drawState.viewSent = 1;
    }
    return 0;
}

// Projection and screen viewport both go through SendDeviceProjection, since the device gets their
// product with the area viewport's inverse.
int SetProjectionMatrix(const Matrix* m) {
    FlushVertexBatch();
    g_drawState.projection = *m;
    TransformChanged();
    if (g_screenState.hardware) {
        SendDeviceProjection();
        g_drawState.projectionSent = 1;
    }
    return 0;
}

int SetScreenViewportMatrix(const Matrix* m) {
    FlushVertexBatch();
    g_drawState.screenViewport = *m;
    TransformChanged();
    if (g_screenState.hardware) {
        SendDeviceProjection();
        g_drawState.projectionSent = 1;
    }
    return 0;
}

// Returns early only when DrawState already holds the value and, on the device path, the device
// cache does too. A cache that differs therefore still gets the value resent.
int SetFogMode(int mode) {
    const bool hardware = g_screenState.hardware != 0;
    if (mode == g_drawState.fogMode && (!hardware || g_deviceStateCache.fogMode == mode)) return 0;
    FlushVertexBatch();
    g_drawState.fogMode = mode;
    if (hardware) SetDeviceFogMode(mode);
    return 0;
}

int SetFogColor(int red, int green, int blue) {
    // Each component keeps only its low 8 bits, and alpha is forced to 0xFF. Example: (255, 128,
    // 0) gives 0xFFFF8000, and a component of 256 would become 0.
    DWORD c = 0xFF000000u | ((DWORD)(red & 0xFF) << 16) | ((DWORD)(green & 0xFF) << 8) | (DWORD)(blue & 0xFF);
    const bool hardware = g_screenState.hardware != 0;
    if (c == g_drawState.fogColor && (!hardware || g_deviceStateCache.fogColor == c)) return 0;
    FlushVertexBatch();
    g_drawState.fogColor = c;
    if (hardware) SetDeviceFogColor(c);
    return 0;
}

// Same early-return rule as SetFogMode, with both values compared.
int SetFogStartEnd(float start, float end) {
    const bool hardware = g_screenState.hardware != 0;
    const DeviceStateCache& c = g_deviceStateCache;
    if (start == g_drawState.fogStart && end == g_drawState.fogEnd &&
        (!hardware || (c.fogStart == start && c.fogEnd == end)))
        return 0;
    FlushVertexBatch();
    g_drawState.fogStart = start;
    g_drawState.fogEnd = end;
    if (hardware) SetDeviceFogStartEnd(start, end);
    return 0;
}

DWORD GetDrawTint() {
    return g_drawState.tint;
}

RECT GetDrawArea() {
    return g_drawState.drawArea;
}

// Both pointers must be valid; they are written without a check.
void GetDrawBlend(int* mode, int* param) {
    *mode = g_drawState.blendMode;
    *param = g_drawState.blendParam;
}

// All three pointers are written without a check.
void GetBlendGraphChoice(int* graph, int* borderPosition, int* borderRange) {
    *graph = g_drawState.blendGraph;
    *borderPosition = g_drawState.blendBorderPosition;
    *borderRange = g_drawState.blendBorderRange;
}

int IsDrawingBlocked() {
    return g_drawState.drawingBlocked;
}

int IsDrawAreaEmpty() {
    return g_drawState.drawAreaEmpty;
}
