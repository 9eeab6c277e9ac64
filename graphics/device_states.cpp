/*
 * Puts the Direct3D device into the engine's starting state, and sends the render-state cache
 * (g_deviceStateCache, aliased C) back to the device after it has been re-created.
 * SetDefaultDeviceStates writes sampler and render defaults straight to the device and resets the
 * cache fields. It then runs ReapplyCachedDeviceStates, which sends the cache with g_forceReapply
 * raised for the duration. RestoreDeviceStatesAfterReset drops the queued vertices and re-sends
 * blend, filter, address, fog, depth, transform, material and light state. It ends with the same
 * forced re-apply. Send writes a render state straight to the device without touching the cache;
 * Resend flushes the vertex batch first.
 */
#include "graphics/device_states.h"

#include "graphics/blend_stages.h"
#include "graphics/draw_state_internal.h"
#include "graphics/lights.h"
#include "graphics/render_state_cache.h"
#include "graphics/screen_state_internal.h"
#include "graphics/shader_constants.h"
#include "graphics/vertex_batch.h"

#include <cstring>

namespace {
// Short alias for the shared render-state cache; the fields written through it here are what
// ReapplyCachedDeviceStates later works from.
DeviceStateCache& C = g_deviceStateCache;

IDirect3DDevice9* Device() {
    return g_graphicsDevice.device;
}

void Send(int state, DWORD value) {
    Device()->SetRenderState((D3DRENDERSTATETYPE)state, value);
}

// Float render states such as fog start and end take the float's bit pattern in a DWORD. memcpy
// copies the bits without a numeric conversion, so 1.0f becomes 0x3F800000 rather than 1.
DWORD FloatBits(float f) {
    DWORD d;
    std::memcpy(&d, &f, sizeof d);
    return d;
}

// Sends a cached render state as its setter would under a forced re-apply.
void Resend(int state, DWORD value) {
    // Flushing first makes vertices already queued draw under the old value before the state
    // changes.
    FlushVertexBatch();
    Send(state, value);
}
} // namespace

// Works in three steps: sampler states and fixed render defaults go straight to the device, the
// cache fields are reset, then the cache is re-sent under a forced re-apply and a scene is begun.
// Returns -1 without a device, 0 otherwise.
int SetDefaultDeviceStates() {
    IDirect3DDevice9* d = Device();
    if (!d) return -1;
    InitVertexBatch();
    // Address modes left at 0 become clamp for all eight stages, so the sampler loop below never
    // sends 0.
    for (int s = 0; s < 8; ++s) {
        if (g_drawState.addressU[s] == 0) g_drawState.addressU[s] = D3DTADDRESS_CLAMP;
        if (g_drawState.addressV[s] == 0) g_drawState.addressV[s] = D3DTADDRESS_CLAMP;
    }
    // Read before the cache's filterMode is overwritten with 3 further down, so the previous mode
    // decides the per-stage filters.
    const int filterMode = C.filterMode;
    for (int s = 0; s < 8; ++s) {
        d->SetSamplerState((DWORD)s, D3DSAMP_ADDRESSU, (DWORD)g_drawState.addressU[s]);
        d->SetSamplerState((DWORD)s, D3DSAMP_ADDRESSV, (DWORD)g_drawState.addressV[s]);
        // Outside 0..2 the cached per-stage filters are sent unchanged. Example: filterMode 1
        // gives 2 (D3DTEXF_LINEAR) for magnification, minification and mip filtering.
        if (filterMode >= 0 && filterMode <= 2) {
            DWORD f = (DWORD)filterMode + 1; // point, linear, anisotropic for all three
            C.magFilter[s] = C.minFilter[s] = C.mipFilter[s] = f;
        }
        d->SetSamplerState((DWORD)s, D3DSAMP_MAGFILTER, C.magFilter[s]);
        d->SetSamplerState((DWORD)s, D3DSAMP_MINFILTER, C.minFilter[s]);
        d->SetSamplerState((DWORD)s, D3DSAMP_MIPFILTER, C.mipFilter[s]);
        C.stageAnisotropy[s] = 1;
    }
    Send(D3DRS_CULLMODE, D3DCULL_NONE);
    Send(D3DRS_LIGHTING, 1);
    Send(D3DRS_SHADEMODE, 1);
    Send(D3DRS_DITHERENABLE, 0);
    Send(D3DRS_SPECULARENABLE, 1);
    Send(D3DRS_AMBIENTMATERIALSOURCE, 0);
    Send(D3DRS_FOGENABLE, 0);
    Send(D3DRS_FOGVERTEXMODE, 0);
    Send(D3DRS_FOGCOLOR, 0);
    Send(D3DRS_FOGSTART, FloatBits(0.0f));
    Send(D3DRS_FOGEND, FloatBits(1.0f));

    // The cache is reset field by field; these values, not the raw sends above, are what
    // ReapplyCachedDeviceStates uses below.
    C.alphaTestEnable = C.alphaRef = C.alphaFunc = C.alphaBlendEnable = 0;
    C.textureFactor = 0;
    C.srcBlend = C.destBlend = C.blendOp = 0;
    C.activeStageCount = 0;
    // Every stage record gets both its colour and alpha operations disabled, with texture and
    // diffuse as arguments.
    for (TextureStageRecord& r : C.stages)
        r = {
            0, 0, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_DISABLE};

    // The cached viewport covers the whole screen with a depth range of 0 to 1.
    C.viewport = {0, 0, (DWORD)g_screenState.width, (DWORD)g_screenState.height, 0.0f, 1.0f};
    g_vertexBatch.diffuse = 0xFFFFFFFF;
    C.blendBorderPosition = -1;
    C.fogStart = 0.0f, C.fogEnd = 1.0f;
    for (int s = 0; s < 8; ++s)
        C.addressU[s] = g_drawState.addressU[s], C.addressV[s] = g_drawState.addressV[s];
    C.zEnable = 1, C.zWriteEnable = 0, C.zFunc = D3DCMP_LESSEQUAL, C.depthBias = 0;
    C.useDiffuseColor = C.useDiffuseAlpha = 0;
    C.blendCode = C.textureHasAlpha = C.textureColorKey = 0;
    // blendDirty set to 1 makes the untextured set-up below apply the texture-stage state.
    C.blendDirty = 1, C.textureDirty = 0, C.skipDraw = 0;
    C.cullMode = 0;
    C.specularEnable = 1;
    C.lighting = 1;
    C.filterMode = 3;
    C.maxAnisotropy = 1;
    C.renderTarget = g_graphicsDevice.backBuffer;
    g_vertexBatch.sceneOpen = 0;
    C.blendTexture = C.drawTexture = nullptr;
    C.shadeMode = 1;
    C.fogEnable = 0, C.fogColor = 0, C.fogMode = 0;

    ReapplyCachedDeviceStates();
    BeginDeviceScene();
    // An untextured draw's state, then one point queued so that the first flush has the scene's
    // vertex format in place.
    SetDeviceTexture(nullptr);
    SetDeviceBlendTexture(nullptr, -1, -1);
    if (C.blendDirty || C.textureDirty) ApplyTextureStageState(nullptr, 1, 0);
    // The count is cleared before the flush, so the flush has none of the earlier vertices to
    // draw.
    g_vertexBatch.count2D = 0;
    FlushVertexBatch();
    g_vertexBatch.primitiveType = D3DPT_POINTLIST;
    // Only the position is written; the write pointer advances by the stride of the batch's
    // current vertex type.
    BatchVertex2D* v = reinterpret_cast<BatchVertex2D*>(g_vertexBatch.write2D);
    v->x = v->y = v->z = 0.0f;
    g_vertexBatch.write2D += kBatchStride[g_vertexBatch.vertexType];
    g_vertexBatch.count2D = 1;
    return 0;
}

// Does nothing without a device. g_forceReapply stays 1 only for these calls and is cleared on the
// way out, also when RestoreDeviceStatesAfterReset calls this.
void ReapplyCachedDeviceStates() {
    if (!Device()) return;
    g_forceReapply = 1;
    SetDeviceViewport(C.viewport);
    SetDeviceScissorRect(C.scissor);
    ResetDeviceStageStates();
    SetDeviceFilterMode(C.filterMode);
    ApplyTextureStageState(nullptr, 1, 0);
    SetDeviceZEnable(C.zEnable);
    // Depth write, depth function and depth bias are sent raw through Resend rather than through a
    // cached setter.
    Resend(D3DRS_ZWRITEENABLE, (DWORD)C.zWriteEnable);
    Resend(D3DRS_ZFUNC, (DWORD)C.zFunc);
    Resend(D3DRS_DEPTHBIAS, (DWORD)C.depthBias);
    SetDeviceCullMode(C.cullMode);
    Resend(D3DRS_SHADEMODE, (DWORD)C.shadeMode);
    g_forceReapply = 0;
}

// Returns -1 without a device. Flushes first so that queued vertices draw under the old stage
// set-up. Only stages 0 to 3 get address modes and coordinate indices here, while the other two
// functions cover eight stages.
int ResetDeviceStageStates() {
    IDirect3DDevice9* d = Device();
    if (!d) return -1;
    FlushVertexBatch();
    for (int s = 0; s < 4; ++s) {
        d->SetSamplerState((DWORD)s, D3DSAMP_ADDRESSU, (DWORD)C.addressU[s]);
        d->SetSamplerState((DWORD)s, D3DSAMP_ADDRESSV, (DWORD)C.addressV[s]);
    }
    // Stages 0 and 3 read texture coordinate set 0, and stages 1 and 2 read set 1. The cache
    // records the same indices so that it agrees with the device.
    static const int kIndex[4] = {0, 1, 1, 0};
    for (int s = 0; s < 4; ++s) {
        d->SetTextureStageState((DWORD)s, D3DTSS_TEXCOORDINDEX, (DWORD)kIndex[s]);
        C.stages[s].texCoordIndex = kIndex[s];
    }
    Send(D3DRS_SHADEMODE, (DWORD)C.shadeMode);
    Send(D3DRS_LIGHTING, (DWORD)C.lighting);
    Send(D3DRS_CULLMODE, D3DCULL_NONE);
    Send(D3DRS_DITHERENABLE, 0);
    SetFirstShaderConstants();
    // Shaders are unbound only when one is cached as bound. Clearing the cached FVF and
    // declaration afterwards leaves no cached vertex format to match the next draw's.
    if (C.currentVertexShader) d->SetVertexShader(nullptr);
    if (C.currentPixelShader) d->SetPixelShader(nullptr);
    C.currentVertexShader = nullptr;
    C.currentPixelShader = nullptr;
    C.cachedFvf = 0;
    C.currentDeclaration = nullptr;
    return 0;
}

// Returns -1 without a device. drawTexture is cleared, so the next textured draw cannot match a
// cached texture from before the device was re-created.
int RestoreDeviceStatesAfterReset() {
    IDirect3DDevice9* d = Device();
    if (!d) return -1;
    Send(D3DRS_DITHERENABLE, 0);
    g_forceReapply = 1;
    C.drawTexture = nullptr;
    g_vertexBatch.count2D = 0; // vertices queued before the reset are dropped
    // The write position goes back to the start of the buffer for the current vertex type,
    // matching the zero count.
    g_vertexBatch.write2D = static_cast<unsigned char*>(g_vertexBatch.buffers[g_vertexBatch.vertexType]);
    SetDeviceBlendMode(C.blendCode, C.textureHasAlpha, C.textureColorKey);
    SetDeviceCullMode(C.cullMode);
    SetDeviceFilterMode(C.filterMode);
    SetDeviceBlendMode(C.blendCode, C.textureHasAlpha, C.textureColorKey);
    Resend(D3DRS_SHADEMODE, (DWORD)C.shadeMode);
    SetDeviceMaxAnisotropy(C.maxAnisotropy);
    SetDeviceCullMode(C.cullMode);
    for (int s = 0; s < 8; ++s) {
        SetDeviceAddressU(C.addressU[s], s);
        SetDeviceAddressV(C.addressV[s], s);
    }
    for (int s = 0; s < 8; ++s)
        SetDeviceTextureTransform(s, C.texTransformOn[s], C.texTransform[s]);
    Resend(D3DRS_FOGENABLE, (DWORD)C.fogEnable);
    SetDeviceFogMode(C.fogMode);
    Resend(D3DRS_FOGCOLOR, C.fogColor);
    SetDeviceFogStartEnd(C.fogStart, C.fogEnd);
    SetDeviceFogDensity(C.fogDensity);
    // Only a cached value of exactly 1 enables depth testing; any other value is sent as 0.
    Resend(D3DRS_ZENABLE, C.zEnable == 1 ? 1 : 0);
    Resend(D3DRS_ZWRITEENABLE, (DWORD)C.zWriteEnable);
    Resend(D3DRS_ZFUNC, (DWORD)C.zFunc);
    Resend(D3DRS_DEPTHBIAS, (DWORD)C.depthBias);
    // Each transform is preceded by a flush and then marked as sent.
    FlushVertexBatch();
    SetDeviceWorldTransform(g_drawState.world.m);
    g_drawState.worldSent = 1;
    FlushVertexBatch();
    SetDeviceViewTransform(g_drawState.view.m);
    g_drawState.viewSent = 1;
    // Sent directly to the device as g_drawState.projection holds it.
    d->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(g_drawState.projection.m));
    SetDeviceMaterial(&g_deviceLights.material);
    Resend(D3DRS_SPECULARENABLE, (DWORD)C.specularEnable);
    // Diffuse comes from vertex colour 1 (D3DMCS_COLOR1) and specular from colour 2 when the cache
    // asks for them; otherwise both use the material (0).
    Resend(D3DRS_DIFFUSEMATERIALSOURCE, C.diffuseMaterialSource ? 1 : 0);
    Resend(D3DRS_SPECULARMATERIALSOURCE, C.specularMaterialSource ? 2 : 0);
    Send(D3DRS_LIGHTING, (DWORD)C.lighting);
    RestoreDeviceLightsAfterReset();
    // The viewport and scissor follow the draw area. The final ReapplyCachedDeviceStates then
    // sends the rest of the cache under a forced re-apply.
    const RECT& a = g_drawState.drawArea;
    SetDeviceViewportRect(a.left, a.top, a.right, a.bottom);
    SetDeviceScissorRect(a);
    ResetTexCoordIndices();
    ApplyTextureStageState(nullptr, 1, 0);
    ReapplyCachedDeviceStates();
    g_forceReapply = 0;
    return 0;
}
