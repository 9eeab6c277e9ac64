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

int DeleteAllUserShaders();
