/*
 * Sends Direct3D 9 render, sampler and texture-stage states through g_deviceStateCache. An
 * unchanged value is skipped unless g_forceReapply is set, and a changed one is stored and sent.
 * Before most changes the vertex batch is flushed, so that queued vertices are drawn under the
 * state they were queued with. The texture and blend setters send nothing: they record their
 * inputs and set textureDirty or blendDirty for later composition. Viewport and scissor changes
 * also end the current scene before setting. Most setters answer -1 when there is no device,
 * though several answer 0.
 */
#include "graphics/render_state_cache.h"

#include "core/log.h"
#include "graphics/screen_state_internal.h"
#include "graphics/shader_constants.h"
#include "graphics/vertex_batch.h"

#include <cstring>

DeviceStateCache g_deviceStateCache;
int g_forceReapply = 0;

namespace {
// Short alias for the shared cache used by every setter below.
DeviceStateCache& C = g_deviceStateCache;

IDirect3DDevice9* Device() {
    return g_graphicsDevice.device;
}

HRESULT SendRenderState(int state, DWORD value) {
    return Device()->SetRenderState((D3DRENDERSTATETYPE)state, value);
}

HRESULT SendSampler(int stage, int type, DWORD value) {
    return Device()->SetSamplerState((DWORD)stage, (D3DSAMPLERSTATETYPE)type, value);
}

// A matching cached value is skipped only outside a forced re-apply.
bool Skip(bool equal) {
    return equal && !g_forceReapply;
}

// Float render states take the float's bit pattern as a DWORD, so the bits are copied rather than
// converted.
DWORD FloatBits(float f) {
    DWORD d;
    std::memcpy(&d, &f, sizeof d);
    return d;
}

// The compare, flush, send and store pattern for a plain render state; answers -1 on a device error.
int CachedRenderState(int* cached, int value, int state, DWORD sent) {
    if (!Device()) return -1;
    if (Skip(*cached == value)) return 0;
    FlushVertexBatch();
    *cached = value;
    return SendRenderState(state, sent) != D3D_OK ? -1 : 0;
}

// For stage -1 all eight samplers get the mode; the call is skipped only when all eight already
// hold it. The sends run from stage 7 down to 0, and the result reflects only the last send (stage
// 0). Any other stage outside 0..7 answers -1.
int SetAddress(int* cache, int type, int mode, int stage) {
    if (!Device()) return 0;
    if (stage == -1) {
        bool same = true;
        for (int s = 0; s < 8; ++s)
            same = same && cache[s] == mode;
        if (Skip(same)) return 0;
        FlushVertexBatch();
        for (int s = 0; s < 8; ++s)
            cache[s] = mode;
        HRESULT hr = D3D_OK;
        for (int s = 7; s >= 0; --s)
            hr = SendSampler(s, type, (DWORD)mode);
        return hr != D3D_OK ? -1 : 0;
    }
    if (stage < 0 || stage > 7) return -1;
    if (Skip(cache[stage] == mode)) return 0;
    FlushVertexBatch();
    cache[stage] = mode;
    return SendSampler(stage, type, (DWORD)mode) != D3D_OK ? -1 : 0;
}
} // namespace

int SetDeviceFilterMode(int mode) {
    if (!Device()) return -1;
    if (Skip(mode == C.filterMode)) return 0;
    FlushVertexBatch();
    // Rows are filter modes 0, 1 and 2, each giving mag, min and mip filters as D3DTEXF values: 1
    // point, 2 linear, 3 anisotropic, 0 none. Example: mode 2 sends linear mag, anisotropic min
    // and linear mip.
    static const DWORD kFilters[3][3] = {{1, 1, 0}, {2, 2, 0}, {2, 3, 2}}; // mag, min, mip
    if (mode < 0 || mode > 2) return -1;
    const DWORD* f = kFilters[mode];
    // Only the active stages, up to eight, are updated, and each sampler sends just the filters
    // that differ from its cached ones.
    for (int s = 0; s < C.activeStageCount && s < 8; ++s) {
        if (C.magFilter[s] != f[0] || g_forceReapply) SendSampler(s, D3DSAMP_MAGFILTER, f[0]);
        if (C.minFilter[s] != f[1] || g_forceReapply) SendSampler(s, D3DSAMP_MINFILTER, f[1]);
        if (C.mipFilter[s] != f[2] || g_forceReapply) SendSampler(s, D3DSAMP_MIPFILTER, f[2]);
        C.magFilter[s] = f[0], C.minFilter[s] = f[1], C.mipFilter[s] = f[2];
    }
    C.filterMode = mode;
    return 0;
}

int SetDeviceMaxAnisotropy(int value) {
    if (!Device()) return -1;
    if (Skip(value == C.maxAnisotropy)) return 0;
    // Values below 1 are sent as 1, but the requested value is cached. Example: 0 sends 1 to each
    // active stage and stores 0 in maxAnisotropy.
    int applied = value < 1 ? 1 : value;
    FlushVertexBatch();
    for (int s = 0; s < C.activeStageCount && s < 8; ++s) {
        if (C.stageAnisotropy[s] == (DWORD)applied) continue;
        SendSampler(s, D3DSAMP_MAXANISOTROPY, (DWORD)applied);
        C.stageAnisotropy[s] = (DWORD)applied;
    }
    C.maxAnisotropy = value;
    return 0;
}

// Nothing reaches the device here: the three inputs are stored and blendDirty is set when any of
// them changes.
int SetDeviceBlendMode(int blendCode, int textureHasAlpha, int colorKey) {
    if (!Device()) return -1;
    if (Skip(blendCode == C.blendCode && textureHasAlpha == C.textureHasAlpha &&
             colorKey == C.textureColorKey))
        return 0;
    FlushVertexBatch();
    C.blendCode = blendCode;
    C.textureHasAlpha = textureHasAlpha;
    C.textureColorKey = colorKey;
    C.blendDirty = 1;
    return 0;
}

int SetDeviceTexture(IDirect3DTexture9* texture) {
    if (!Device()) return -1;
    if (Skip(texture == C.drawTexture)) return 0;
    FlushVertexBatch();
    C.textureDirty = 1;
    // A switch between no texture and some texture also marks blendDirty; a change from one
    // texture to another marks only textureDirty.
    if ((texture == nullptr) != (C.drawTexture == nullptr)) C.blendDirty = 1;
    C.drawTexture = texture;
    return 0;
}

int SetDeviceBlendTexture(IDirect3DTexture9* texture, int borderPosition, int borderRange) {
    if (!Device()) return -1;
    // Skips when the same texture arrives with the same borders, or when no texture is set and
    // none is cached. A null texture with new border values is therefore skipped too.
    if (!g_forceReapply) {
        if (texture && texture == C.blendTexture && borderPosition == C.blendBorderPosition &&
            borderRange == C.blendBorderRange)
            return 0;
        if (!texture && !C.blendTexture) return 0;
    }
    FlushVertexBatch();
    C.blendTexture = texture;
    // -1 for a border value keeps the cached one.
    if (borderPosition != -1) C.blendBorderPosition = borderPosition;
    if (borderRange != -1) C.blendBorderRange = borderRange;
    C.blendDirty = 1;
    return 0;
}

int SetDeviceZEnable(int value) {
    if (!Device()) return -1;
    // Only 1 enables depth testing, and any other value sends 0; the raw value is what gets
    // cached. The send's result is ignored and 0 is answered.
    CachedRenderState(&C.zEnable, value, D3DRS_ZENABLE, value == 1 ? 1 : 0);
    return 0;
}

int SetDeviceZWriteEnable(int value) {
    if (!Device()) return -1;
    CachedRenderState(&C.zWriteEnable, value, D3DRS_ZWRITEENABLE, (DWORD)value);
    return 0;
}

int SetDeviceZFunc(int value) {
    if (!Device()) return -1;
    CachedRenderState(&C.zFunc, value, D3DRS_ZFUNC, (DWORD)value);
    return 0;
}

int SetDeviceDepthBias(int value) {
    if (!Device()) return -1;
    CachedRenderState(&C.depthBias, value, D3DRS_DEPTHBIAS, (DWORD)value);
    return 0;
}

int SetDeviceCullMode(int engineCode) {
    if (!Device()) return 0;
    // Engine code 2 maps to clockwise culling, 0 to no culling, and anything else to
    // counter-clockwise. The engine code, not the D3D value, is cached.
    DWORD mode = engineCode == 2 ? D3DCULL_CW : engineCode == 0 ? D3DCULL_NONE : D3DCULL_CCW;
    CachedRenderState(&C.cullMode, engineCode, D3DRS_CULLMODE, mode);
    return 0;
}

int SetDeviceAddressU(int mode, int stage) {
    return SetAddress(C.addressU, D3DSAMP_ADDRESSU, mode, stage);
}

int SetDeviceAddressV(int mode, int stage) {
    return SetAddress(C.addressV, D3DSAMP_ADDRESSV, mode, stage);
}

int SetDeviceTextureTransform(int stage, int enable, const float matrix[16]) {
    IDirect3DDevice9* d = Device();
    if (!d) return 0;
    auto sendFlags = [&](int s, DWORD flags) {
        d->SetTextureStageState((DWORD)s, D3DTSS_TEXTURETRANSFORMFLAGS, flags);
    };
    auto sendMatrix = [&](int s) {
        d->SetTransform((D3DTRANSFORMSTATETYPE)(D3DTS_TEXTURE0 + s),
                        reinterpret_cast<const D3DMATRIX*>(matrix));
    };
    // Stage -1 covers stages 0 to 3 only and always sends, with no comparison against the cache.
    // Flags 3 (D3DTTFF_COUNT3) transform three coordinates; 0 turns the transform off.
    if (stage == -1) {
        FlushVertexBatch();
        for (int s = 0; s < 4; ++s)
            sendFlags(s, enable == 1 ? 3 : 0);
        if (enable == 1)
            for (int s = 0; s < 4; ++s)
                sendMatrix(s);
        for (int s = 0; s < 4; ++s) {
            C.texTransformOn[s] = enable;
            std::memcpy(C.texTransform[s], matrix, sizeof C.texTransform[s]);
        }
        return 0;
    }
    if (stage < 0 || stage > 7) return 0;
    // A single stage is skipped only when its transform is off and stays off. A matrix is sent on
    // each enable, even an unchanged one.
    if (C.texTransformOn[stage] == 0 && enable == 0) return 0;
    FlushVertexBatch();
    if (enable == 1) {
        if (C.texTransformOn[stage] == 0) sendFlags(stage, 3);
        sendMatrix(stage);
    } else {
        sendFlags(stage, 0);
    }
    C.texTransformOn[stage] = enable;
    // The matrix is cached even when the transform is being turned off.
    std::memcpy(C.texTransform[stage], matrix, sizeof C.texTransform[stage]);
    return 0;
}

// Points every stage s at texture-coordinate set s, sending only where the cache differs or a
// re-apply is under way.
int ResetTexCoordIndices() {
    IDirect3DDevice9* d = Device();
    if (!d) return 0;
    for (int s = 0; s < 8; ++s) {
        if (C.stages[s].texCoordIndex != s || g_forceReapply)
            d->SetTextureStageState((DWORD)s, D3DTSS_TEXCOORDINDEX, (DWORD)s);
        C.stages[s].texCoordIndex = s;
    }
    return 0;
}

int SetDeviceLighting(int flag) {
    if (!Device()) return 0;
    if (Skip(flag == C.lighting)) return 0;
    C.lighting = flag;
    return SendRenderState(D3DRS_LIGHTING, (DWORD)flag) != D3D_OK ? -1 : 0;
}

int SetDeviceDiffuseMaterialSource(int flag) {
    if (!Device()) return 0;
    // Non-zero selects the first vertex colour (D3DMCS_COLOR1) as diffuse source; zero selects the
    // material.
    return CachedRenderState(&C.diffuseMaterialSource, flag, D3DRS_DIFFUSEMATERIALSOURCE, flag ? 1 : 0);
}

int SetDeviceSpecularMaterialSource(int flag) {
    if (!Device()) return 0;
    // Non-zero selects the second vertex colour (D3DMCS_COLOR2) as specular source; zero selects
    // the material.
    return CachedRenderState(&C.specularMaterialSource, flag, D3DRS_SPECULARMATERIALSOURCE, flag ? 2 : 0);
}

int SetDeviceFogEnable(int flag) {
    if (!Device()) return 0;
    return CachedRenderState(&C.fogEnable, flag, D3DRS_FOGENABLE, (DWORD)flag);
}

int SetDeviceFogMode(int mode) {
    if (!Device()) return 0;
    // The mode goes to the vertex-fog state. When shaders are usable, their fog constants are
    // updated on every call, changed or not.
    int r = CachedRenderState(&C.fogMode, mode, D3DRS_FOGVERTEXMODE, (DWORD)mode);
    if (C.shadersUsable) UpdateFogModeConstants(mode);
    return r;
}

int SetDeviceFogColor(DWORD color) {
    if (!Device()) return 0;
    if (Skip(color == C.fogColor)) return 0;
    FlushVertexBatch();
    C.fogColor = color;
    return SendRenderState(D3DRS_FOGCOLOR, color) != D3D_OK ? -1 : 0;
}

namespace {
// A float state: stored and sent when it differs (an unordered comparison counts as different).
void SendFloatState(float* cached, float value, int state) {
    if (!g_forceReapply && *cached == value) return;
    *cached = value;
    SendRenderState(state, FloatBits(value));
    // Shader fog constants follow every change of start or end.
    UpdateFogConstants();
}
} // namespace

int SetDeviceFogStartEnd(float start, float end) {
    if (!Device()) return 0;
    // Flushes on every call, even when both values are unchanged.
    FlushVertexBatch();
    SendFloatState(&C.fogStart, start, D3DRS_FOGSTART);
    SendFloatState(&C.fogEnd, end, D3DRS_FOGEND);
    return 0;
}

int SetDeviceFogDensity(float density) {
    if (!Device()) return 0;
    if (!g_forceReapply && C.fogDensity == density) return 0;
    FlushVertexBatch();
    C.fogDensity = density;
    UpdateFogConstants();
    return SendRenderState(D3DRS_FOGDENSITY, FloatBits(density)) != D3D_OK ? -1 : 0;
}

int SetDeviceViewport(const D3DVIEWPORT9& viewport) {
    IDirect3DDevice9* d = Device();
    if (!d) return -1;
    const D3DVIEWPORT9& v = C.viewport;
    // Only position and size are compared; a viewport differing only in its depth range counts as
    // unchanged.
    if (Skip(viewport.X == v.X && viewport.Y == v.Y && viewport.Width == v.Width &&
             viewport.Height == v.Height))
        return 0;
    FlushVertexBatch();
    EndDeviceScene();
    HRESULT hr = d->SetViewport(&viewport);
    if (hr != D3D_OK) {
        AppendLogFormat("ビューポートのセットに失敗しました ErrorCode %x\n", (unsigned)hr);
        return -1;
    }
    // The cache is updated only after the device accepted the viewport, so a failed set is retried
    // by the next call.
    C.viewport = viewport;
    return 0;
}

int SetDeviceViewportRect(int x1, int y1, int x2, int y2) {
    // Converts corners to position and size, with depth 0..1, and expects x2 ≥ x1 and y2 ≥ y1.
    // Example: 10,20,110,220 gives a 100×200 viewport at 10,20.
    D3DVIEWPORT9 v = {(DWORD)x1, (DWORD)y1, (DWORD)(x2 - x1), (DWORD)(y2 - y1), 0.0f, 1.0f};
    return SetDeviceViewport(v);
}

int SetDeviceScissorRect(const RECT& rect) {
    IDirect3DDevice9* d = Device();
    if (!d) return -1;
    const RECT& r = C.scissor;
    if (Skip(rect.left == r.left && rect.top == r.top && rect.right == r.right && rect.bottom == r.bottom))
        return 0;
    FlushVertexBatch();
    EndDeviceScene();
    d->SetScissorRect(&rect);
    C.scissor = rect;
    return 0;
}

int SetDeviceRenderTarget(IDirect3DSurface9* surface) {
    IDirect3DDevice9* d = Device();
    if (!d) return -1;
    if (Skip(surface == C.renderTarget)) return 0;
    FlushVertexBatch();
    d->SetRenderTarget(0, surface);
    C.renderTarget = surface;
    D3DSURFACE_DESC desc = {};
    if (surface) surface->GetDesc(&desc);
    // Every change of target resets the viewport to the whole new surface; a null surface gives a
    // 0×0 viewport.
    SetDeviceViewport({0, 0, desc.Width, desc.Height, 0.0f, 1.0f});
    return 0;
}

int SetDeviceShadeMode(int mode) {
    if (!Device()) return -1;
    return CachedRenderState(&C.shadeMode, mode, D3DRS_SHADEMODE, (DWORD)mode);
}

int SetDeviceSpecularEnable(int flag) {
    if (!Device()) return -1;
    return CachedRenderState(&C.specularEnable, flag, D3DRS_SPECULARENABLE, (DWORD)flag);
}
