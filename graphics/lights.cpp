#include "graphics/lights.h"

#include "graphics/draw_state_internal.h"
#include "graphics/draw_state.h"
#include "core/engine.h"
#include "core/tracked_memory.h"
#include "graphics/graphics_math.h"

#include <cmath>
#include <cstring>

namespace {
HandleSlot g_lightSlots[kMaxLights];
} // namespace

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
    if (t.handles.count >= kMaxLights) return -1; // every slot in use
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
