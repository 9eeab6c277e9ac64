// Light handles, the camera settings and the derived transform matrices.
#pragma once

#include "core/handle_table.h"
#include "platform/d3d9.h"

struct LightRecord {
    uint32_t check;
    uint32_t handle;
    D3DLIGHT9 light;
    int deviceIndex; // -1 none
    int enabled;
    int changed;
};

constexpr int kMaxLights = 4096;

struct LightTable {
    HandleTable handles;
    int lightsChanged, reassignAll, nextDeviceIndex, highestDeviceIndex;
};
extern LightTable g_lightTable;

// The record of a valid light handle, or null.
LightRecord* GetLightRecord(int light);

int CreateLight();
int CreateDirectionalLight(float x, float y, float z);
int DeleteLight(int light);
int DeleteAllLightsButDefault();

int SetCameraScreenCenter(float x, float y);
int RebuildCameraProjection();
void UpdateCombinedMatrices();
int SetCameraNearFar(float nearZ, float farZ);
int SetCameraFieldOfView(float radians);
int SetCameraProjectionMatrix(const float matrix[16]);

// The device side: every light, the material and the ambient colour as last sent, so that they
// can be sent again after a device reset.
struct DeviceLightCache {
    D3DLIGHT9 lights[256];
    int lightOn[256];
    int highestLightIndex; // the highest index whose flag is on, or 0
    float ambient[4];      // red, green, blue, alpha, 0.0-1.0
    D3DMATERIAL9 material;
};
extern DeviceLightCache g_deviceLights;

// Assigns the enabled lights to consecutive device indexes and sends what changed.
int UpdateDeviceLights();
int SetDeviceLight(int index, const D3DLIGHT9* light);
int SetDeviceLightEnable(int index, int flag);
int SetDeviceMaterial(const D3DMATERIAL9* material);
int SetDeviceAmbientColor(DWORD color); // 0xAARRGGBB
void UpdateLightAmbientConstants();
// After a device reset: the ambient colour and every cached device light with its flag.
int RestoreDeviceLightsAfterReset();
// Graphics shutdown: the next device starts with nothing cached.
void ClearDeviceLightCache();
