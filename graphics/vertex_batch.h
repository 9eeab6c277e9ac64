// The device vertex batch and scenes. Without a device the batch stays empty.
#pragma once

#include "platform/win32_types.h"

struct VertexBatch {
    DWORD diffuse; // current vertex colour 0xAARRGGBB
    int pending;
    int sceneOpen;
};
extern VertexBatch g_vertexBatch;

int FlushVertexBatch();
int BeginDeviceScene();
int EndDeviceScene();
