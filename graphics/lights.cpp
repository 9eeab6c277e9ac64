#include "graphics/lights.h"

#include "graphics/draw_state.h"
#include "graphics/graphics_deps.h"
#include "graphics/graphics_math.h"

#include <cmath>
#include <cstring>

LightTable g_lightTable = [] {
    LightTable t{};
    t.highestDeviceIndex = -1;
    return t;
}();

namespace {
LightRecord* GetLightRecord(int light) {
    if (light < 0 || (light & 0x78000000) != 0x48000000) return nullptr;
    int index = light & 0xFFFF;
    if (index >= 4096) return nullptr;
    LightRecord* rec = g_lightTable.slots[index];
    if (!rec || (int)(rec->check << 16) != (light & 0x07FF0000)) return nullptr;
    return rec;
}
} // namespace

int CreateLight() {
    LightTable& t = g_lightTable;
    int index = -1;
    if (t.highWater < 4096) {
        index = t.highWater;
    } else {
        for (int i = 0; i < 4096; ++i)
            if (!t.slots[i]) {
                index = i;
                break;
            }
    }
    if (index < 0) return -1; // every slot in use
    auto* rec = (LightRecord*)AllocTrackedMemoryZeroed(sizeof(LightRecord), nullptr, 0);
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
    rec->check = (uint32_t)t.nextCheck;
    t.nextCheck = t.nextCheck >= 2047 ? 0 : t.nextCheck + 1;
    rec->handle = ((rec->check | 0x4800u) << 16) | (uint32_t)index;
    t.slots[index] = rec;
    ++t.count;
    if (index == t.highWater) ++t.highWater;
    rec->enabled = 1;
    rec->changed = 1;
    t.lightsChanged = 1;
    return (int)rec->handle;
}

int CreateDirectionalLight(float x, float y, float z) {
    int light = CreateLight();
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
    int index = light & 0xFFFF;
    t.slots[index] = nullptr;
    --t.count;
    if (index == t.highWater - 1) {
        if (t.count == 0) {
            t.highWater = 0;
        } else {
            int i = index;
            while (i > 0 && !t.slots[i - 1])
                --i;
            t.highWater = i;
        }
    }
    FreeTrackedMemory(rec);
    t.lightsChanged = 1;
    return 0;
}

int DeleteAllLightsButDefault() {
    for (int i = 0; i < g_lightTable.highWater; ++i) {
        LightRecord* rec = g_lightTable.slots[i];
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
    if (ds.combinedValid == 1) return;
    MultiplyMatrix(&ds.viewProjectionViewport, &ds.view, &ds.projection);
    MultiplyMatrix(&ds.viewProjectionViewport, &ds.viewProjectionViewport, &ds.screenViewport);
    MultiplyMatrix(&ds.worldViewProjectionViewport, &ds.world, &ds.viewProjectionViewport);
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

// No user shader can be made without a device: the table is always empty.
int DeleteAllUserShaders() {
    return 0;
}
