/*
 * Keeps light records in a fixed-size handle table, derives the camera projection and combined
 * transform matrices, and sends lights, material and ambient colour to the Direct3D device and its
 * shader constants. Creating or deleting a light sets lightsChanged. UpdateDeviceLights then packs
 * the enabled records onto consecutive device indexes through SetDeviceLight and
 * SetDeviceLightEnable. Both record each value in g_deviceLights, and for indexes 0-3 they also
 * fill vertex and pixel shader registers. UpdateLightAmbientConstants recomputes the ambient
 * registers after every light, enable, material or ambient change. RestoreDeviceLightsAfterReset
 * replays that cache, and ClearDeviceLightCache empties it.
 */
#include "graphics/lights.h"

#include "graphics/draw_state_internal.h"
#include "graphics/draw_state.h"
#include "core/engine.h"
#include "core/tracked_memory.h"
#include "graphics/graphics_math.h"
#include "graphics/render_state_cache.h"
#include "graphics/screen_state_internal.h"
#include "graphics/shader_constants.h"
#include "graphics/vertex_batch.h"

#include <cmath>
#include <cstring>

namespace {
HandleSlot g_lightSlots[kMaxLights];
} // namespace

// highestDeviceIndex starts at -1 so the first UpdateDeviceLights has no earlier device indexes to
// switch off.
LightTable g_lightTable = [] {
    LightTable t{};
    t.handles = MakeHandleTable(HandleType_Light, kMaxLights, g_lightSlots);
    t.highestDeviceIndex = -1;
    return t;
}();

LightRecord* GetLightRecord(int light) {
    return static_cast<LightRecord*>(ValidateHandle(&g_lightTable.handles, light));
}

int CreateLight() {
    LightTable& t = g_lightTable;
    // Returns -1 when the table is full, before any memory is taken.
    if (t.handles.count >= kMaxLights) return -1; // every slot in use
    // Zeroed allocation leaves Type, Position, Direction and the other unset fields at zero.
    auto* rec = (LightRecord*)TRACKED_ALLOC_ZEROED(sizeof(LightRecord));
    if (!rec) ExitWithFatalError("ライト用のメモリの確保に失敗しました");
    D3DLIGHT9& l = rec->light;
    l.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    l.Specular = {1.0f, 1.0f, 1.0f, 1.0f};
    l.Ambient = {0.33f, 0.33f, 0.33f, 0.33f};
    l.Range = 2000.0f;
    l.Falloff = 1.0f;
    l.Attenuation0 = 0.1f;
    l.Theta = l.Phi = 2.0f;
    rec->deviceIndex = -1;
    rec->handle = (uint32_t)AddHandle(&t.handles, rec);
    rec->check = (uint32_t)HandleCheckOf((int32_t)rec->handle);
    rec->enabled = 1;
    rec->changed = 1;
    t.lightsChanged = 1;
    return (int)rec->handle;
}

int CreateDirectionalLight(float x, float y, float z) {
    int light = CreateLight();
    // Returns -1 when the handle from CreateLight yields no record.
    LightRecord* rec = GetLightRecord(light);
    if (!rec) return -1;
    rec->light.Type = D3DLIGHT_DIRECTIONAL;
    // A zero direction stays zero instead of becoming non-finite.
    if (x != 0.0f || y != 0.0f || z != 0.0f) {
        Vector v;
        MakeNormalizedVector(&v, x, y, z);
        rec->light.Direction = {v.x, v.y, v.z};
    }
    return light;
}

int DeleteLight(int light) {
    LightRecord* rec = GetLightRecord(light);
    if (!rec) return -1;
    LightTable& t = g_lightTable;
    if (rec->deviceIndex != -1) t.lightsChanged = 1;
    FreeHandleSlot(&t.handles, HandleIndexOf(light));
    FreeTrackedMemory(rec);
    t.lightsChanged = 1;
    return 0;
}

int DeleteAllLightsButDefault() {
    // Scans up to highWater because freed slots can sit below it; the light whose handle equals
    // g_drawState.defaultLight is kept.
    for (int i = 0; i < g_lightTable.handles.highWater; ++i) {
        auto* rec = static_cast<LightRecord*>(HandleRecordAt(&g_lightTable.handles, i));
        if (rec && (int)rec->handle != g_drawState.defaultLight) DeleteLight((int)rec->handle);
    }
    return 0;
}

int SetCameraScreenCenter(float x, float y) {
    DrawState& ds = g_drawState;
    ds.cameraCenterX = x;
    ds.cameraCenterY = y;
    Matrix m;
    CreateViewportMatrix(&m, x, y, (float)ds.targetWidth * ds.viewportScale,
                         (float)ds.targetHeight * ds.viewportScale);
    SetScreenViewportMatrix(&m);
    return 0;
}

int RebuildCameraProjection() {
    DrawState& ds = g_drawState;
    float aspect = 0.0f;
    // Aspect is height over width times aspectScale, for example 480 / 640 * 1.0 = 0.75; mode 2
    // keeps the matrix the caller stored.
    if (ds.projectionMode != 2)
        aspect = (float)((double)ds.targetHeight / (double)ds.targetWidth * (double)ds.aspectScale);
    if (ds.projectionMode == 0)
        CreatePerspectiveMatrix(&ds.cameraProjection, ds.fieldOfView, ds.nearPlane, ds.farPlane, aspect);
    else if (ds.projectionMode == 1)
        CreateOrthoMatrix(&ds.cameraProjection, ds.orthoSize, ds.nearPlane, ds.farPlane, aspect);
    Matrix m = ds.cameraProjection;
    return SetProjectionMatrix(&m);
}

void UpdateCombinedMatrices() {
    DrawState& ds = g_drawState;
    // Rebuilt only while combinedValid is not 1.
    if (ds.combinedValid == 1) return;
    // Order matters: view times projection, then times screenViewport, and world is applied in
    // front of that product.
    MultiplyMatrix(&ds.viewProjectionViewport, &ds.view, &ds.projection);
    MultiplyMatrix(&ds.viewProjectionViewport, &ds.viewProjectionViewport, &ds.screenViewport);
    MultiplyMatrix(&ds.worldViewProjectionViewport, &ds.world, &ds.viewProjectionViewport);
    // The inverse is the transpose of the upper-left 3x3 of view, which inverts it only when that
    // part is a pure rotation; every other element, including the last, stays zero.
    std::memset(&ds.viewRotationInverse, 0, sizeof(Matrix));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            ds.viewRotationInverse.m[r * 4 + c] = ds.view.m[c * 4 + r];
    ds.viewProjectionViewportValid = 0;
    ds.worldViewProjectionViewportValid = 0;
    ds.combinedValid = 1;
}

int SetCameraNearFar(float nearZ, float farZ) {
    g_drawState.nearPlane = nearZ;
    g_drawState.farPlane = farZ;
    RebuildCameraProjection();
    return 0;
}

int SetCameraFieldOfView(float radians) {
    g_drawState.projectionMode = 0;
    g_drawState.fieldOfView = radians;
    RebuildCameraProjection();
    return 0;
}

int SetCameraProjectionMatrix(const float matrix[16]) {
    g_drawState.projectionMode = 2;
    std::memcpy(g_drawState.cameraProjection.m, matrix, sizeof(float) * 16);
    RebuildCameraProjection();
    return 0;
}

DeviceLightCache g_deviceLights;

namespace {
IDirect3DDevice9* Device() {
    return g_graphicsDevice.device;
}

void ColorRegister(float out[4], const D3DCOLORVALUE& c) {
    out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = c.a;
}

void SendLightBooleans(int index, const D3DLIGHT9& l) {
    // Each light owns three boolean registers: 4 + 3 * index is its enable flag (set in
    // SetDeviceLightEnable), then point-or-spot, then spot only.
    BOOL b[2] = {l.Type == D3DLIGHT_POINT || l.Type == D3DLIGHT_SPOT, l.Type == D3DLIGHT_SPOT};
    SetVertexShaderBooleans(5 + 3 * index, b, 2);
}

// The seven vertex registers and three pixel registers of shader light 0-3.
void SendLightRegisters(int index, const D3DLIGHT9& l) {
    // Layout: view-space position (w 1), view-space direction (w 0), diffuse, specular, ambient,
    // then range squared, falloff and attenuations, then cos(Phi/2) and 1 / (cos(Theta/2) -
    // cos(Phi/2)). For Theta 0.5 and Phi 1.0 that reciprocal is 1 / (0.9689 - 0.8776), about
    // 10.95.
    float v[7][4] = {};
    const float p[3] = {l.Position.x, l.Position.y, l.Position.z};
    const float d[3] = {l.Direction.x, l.Direction.y, l.Direction.z};
    TransformPointByMatrix(v[0], p, g_drawState.view.m);
    v[0][3] = 1.0f;
    TransformVectorByMatrix(v[1], d, g_drawState.view.m);
    v[1][3] = 0.0f;
    ColorRegister(v[2], l.Diffuse);
    ColorRegister(v[3], l.Specular);
    ColorRegister(v[4], l.Ambient);
    v[5][0] = l.Range * l.Range, v[5][1] = l.Falloff, v[5][2] = l.Attenuation0, v[5][3] = l.Attenuation1;
    // Phi and Theta are full cone angles, so they are halved before the cosine.
    const float cosPhi = std::cos(l.Phi / 2.0f), cosTheta = std::cos(l.Theta / 2.0f);
    v[6][0] = l.Attenuation2, v[6][1] = cosPhi, v[6][2] = 1.0f / (cosTheta - cosPhi), v[6][3] = 0.0f;
    SetVertexShaderConstants(kVsRegisterLights + 7 * index, &v[0][0], 7);
    float px[3][4];
    ColorRegister(px[0], l.Diffuse);
    ColorRegister(px[1], l.Specular);
    ColorRegister(px[2], l.Ambient);
    SetPixelShaderConstants(kPsRegisterLights + 3 * index, &px[0][0], 3);
}
} // namespace

int UpdateDeviceLights() {
    // The lighting switch is sent on every call, even when no light changed.
    SetDeviceLighting(g_drawState.lightingOff ? 0 : 1);
    LightTable& t = g_lightTable;
    if (!t.lightsChanged && !t.reassignAll) return 0;
    t.nextDeviceIndex = 0;
    const int previousHighest = t.highestDeviceIndex;
    t.highestDeviceIndex = -1;
    int seen = 0;
    // Stops once count records have been seen, so empty slots after the last record are not
    // visited.
    for (int i = 0; i < t.handles.highWater && seen < t.handles.count; ++i) {
        auto* rec = static_cast<LightRecord*>(HandleRecordAt(&t.handles, i));
        if (!rec) continue;
        ++seen;
        if (!rec->enabled) continue;
        // A record is sent only when its device index moved, it changed, or reassignAll is set.
        // Example: enabled records in slots 0, 2 and 5 take indexes 0, 1 and 2. If slot 2 is
        // deleted, slot 5 moves to index 1 and is sent again, and index 2 is switched off below.
        if (rec->deviceIndex != t.nextDeviceIndex || rec->changed || t.reassignAll) {
            rec->deviceIndex = t.nextDeviceIndex;
            rec->changed = 0;
            SetDeviceLight(t.nextDeviceIndex, &rec->light);
            SetDeviceLightEnable(t.nextDeviceIndex, 1);
        }
        t.highestDeviceIndex = t.nextDeviceIndex;
        ++t.nextDeviceIndex;
    }
    // Turns off indexes that were in use last time but are past the new highest.
    for (int i = t.highestDeviceIndex + 1; i <= previousHighest; ++i)
        SetDeviceLightEnable(i, 0);
    t.lightsChanged = 0;
    t.reassignAll = 0;
    return 0;
}

int SetDeviceLight(int index, const D3DLIGHT9* light) {
    IDirect3DDevice9* d = Device();
    // Without a device nothing is cached and 0 is returned.
    if (!d) return 0;
    if (!light) return -1;
    // Batched vertices are flushed first so they draw with the lights that were in force when they
    // were queued.
    FlushVertexBatch();
    if (index >= 0 && index < 256) g_deviceLights.lights[index] = *light;
    if (index >= 0 && index < 4) {
        SendLightRegisters(index, *light);
        // Must follow SendLightRegisters, because it overwrites that light's ambient register with
        // the light ambient times the material ambient.
        UpdateLightAmbientConstants();
        SendLightBooleans(index, *light);
    }
    // Indexes outside 0-255 are not cached but are still passed to the device.
    return d->SetLight((DWORD)index, light) == D3D_OK ? 0 : -1;
}

int SetDeviceLightEnable(int index, int flag) {
    IDirect3DDevice9* d = Device();
    if (!d) return 0;
    FlushVertexBatch();
    DeviceLightCache& c = g_deviceLights;
    if (index >= 0 && index < 256) {
        c.lightOn[index] = flag;
        if (flag == 1) {
            if (index > c.highestLightIndex) c.highestLightIndex = index;
        } else if (index == c.highestLightIndex) {
            int i = index;
            while (i > 0 && !c.lightOn[i])
                --i;
            c.highestLightIndex = i;
        }
        UpdateLightAmbientConstants();
    }
    // The enable boolean is written only when shaders are usable, while the ambient constants
    // above are updated regardless.
    if (g_deviceStateCache.shadersUsable == 1 && index >= 0 && index < 4) {
        BOOL b = flag ? TRUE : FALSE;
        SetVertexShaderBooleans(4 + 3 * index, &b, 1);
    }
    return d->LightEnable((DWORD)index, flag) == D3D_OK ? 0 : -1;
}

void UpdateLightAmbientConstants() {
    const DeviceLightCache& c = g_deviceLights;
    const D3DCOLORVALUE& m = c.material.Ambient;
    // Only lights 0-3 that are on get the per-light product; registers of lights that are off keep
    // their old value.
    for (int i = 0; i <= c.highestLightIndex && i < 4; ++i) {
        if (!c.lightOn[i]) continue;
        const D3DCOLORVALUE& a = c.lights[i].Ambient;
        float reg[4] = {a.r * m.r, a.g * m.g, a.b * m.b, a.a * m.a};
        SetVertexShaderConstants(kVsRegisterLights + 7 * i + 4, reg, 1);
        SetPixelShaderConstants(kPsRegisterLights + 3 * i + 2, reg, 1);
    }
    const D3DCOLORVALUE& e = c.material.Emissive;
    // Global ambient is the cached ambient times the material ambient plus emissive; for example
    // 0.5 * 0.8 + 0.1 = 0.5.
    float global[4] = {c.ambient[0] * m.r + e.r, c.ambient[1] * m.g + e.g, c.ambient[2] * m.b + e.b,
                       c.ambient[3] * m.a + e.a};
    SetVertexShaderConstants(kVsRegisterAmbient, global, 1);
    SetPixelShaderConstants(kPsRegisterAmbient, global, 1);
}

int SetDeviceMaterial(const D3DMATERIAL9* material) {
    IDirect3DDevice9* d = Device();
    if (!d || !material) return 0;
    // An identical material is skipped unless g_forceReapply is set.
    if (!g_forceReapply && std::memcmp(material, &g_deviceLights.material, sizeof(D3DMATERIAL9)) == 0)
        return 0;
    FlushVertexBatch();
    g_deviceLights.material = *material;
    float regs[3][4] = {};
    ColorRegister(regs[0], material->Diffuse);
    ColorRegister(regs[1], material->Specular);
    // The third register holds Power in x and zeros elsewhere.
    regs[2][0] = material->Power;
    SetVertexShaderConstants(kVsRegisterMaterial, &regs[0][0], 3);
    SetPixelShaderConstants(kPsRegisterMaterial, &regs[0][0], 3);
    UpdateLightAmbientConstants();
    return d->SetMaterial(material) == D3D_OK ? 0 : -1;
}

int SetDeviceAmbientColor(DWORD color) {
    IDirect3DDevice9* d = Device();
    if (!d) return 0;
    FlushVertexBatch();
    float* a = g_deviceLights.ambient;
    // Unpacks 0xAARRGGBB into 0-1 floats; 0x80FF4000 gives red 1.0, green 64/255, blue 0 and alpha
    // 128/255.
    a[0] = (float)((color >> 16) & 0xFF) / 255.0f;
    a[1] = (float)((color >> 8) & 0xFF) / 255.0f;
    a[2] = (float)(color & 0xFF) / 255.0f;
    a[3] = (float)(color >> 24) / 255.0f;
    UpdateLightAmbientConstants();
    return d->SetRenderState(D3DRS_AMBIENT, color) == D3D_OK ? 0 : -1;
}

int RestoreDeviceLightsAfterReset() {
    if (!Device()) return -1;
    const float* a = g_deviceLights.ambient;
    // Packs the cached floats back into 0xAARRGGBB, so the device and the shader constants are
    // rebuilt from the cache alone.
    SetDeviceAmbientColor(((DWORD)(a[3] * 255.0f) << 24) | ((DWORD)(a[0] * 255.0f) << 16) |
                          ((DWORD)(a[1] * 255.0f) << 8) | (DWORD)(a[2] * 255.0f));
    for (int i = 0; i < 256; ++i) {
        // Entries with Type zero are skipped; the cache is zero-filled by ClearDeviceLightCache.
        if (g_deviceLights.lights[i].Type == 0) continue;
        SetDeviceLight(i, &g_deviceLights.lights[i]);
        SetDeviceLightEnable(i, g_deviceLights.lightOn[i]);
    }
    return 0;
}

void ClearDeviceLightCache() {
    std::memset(&g_deviceLights, 0, sizeof g_deviceLights);
    // Resetting highestDeviceIndex stops the next UpdateDeviceLights from switching off indexes of
    // a device that no longer exists.
    g_lightTable.highestDeviceIndex = -1;
}
