// The device vertex batch and scenes: consecutive 2D draws under one state are collected here and
// sent with one draw call when a state change, a full array or the frame's end forces it. Without a
// device the batch stays empty.
#pragma once

#include "platform/d3d9.h"
#include "platform/win32_types.h"

// The vertex types of the batch, in their device layouts.
struct BatchVertex2D { // type 0: untextured
    float x, y, z, rhw;
    DWORD diffuse;
};
struct BatchVertexTex { // type 1: one texture
    float x, y, z, rhw;
    DWORD diffuse;
    float u, v;
};
struct BatchVertexBlend { // type 2: the blend-graph texture (u0, v0) and the drawn one (u1, v1)
    float x, y, z, rhw;
    DWORD diffuse, specular;
    float u0, v0, u1, v1;
};
struct BatchVertex3D { // type 3: the 3D triangle list
    float x, y, z;
    DWORD diffuse;
    float u, v;
};

constexpr int kBatchCapacity[4] = {3225, 2340, 1638, 2730};
constexpr DWORD kBatchFvf[4] = {0x044, 0x144, 0x2C4, 0x142};
constexpr int kBatchStride[4] = {20, 28, 40, 24};

struct VertexBatch {
    DWORD diffuse; // current vertex colour 0xAARRGGBB
    void* buffers[4];
    int count2D;
    int vertexType; // 0-2: the type of the 2D batch
    int primitiveType;
    int count3D;
    unsigned char* write2D;
    unsigned char* write3D;
    int sceneOpen;
};
extern VertexBatch g_vertexBatch;

// Points the batch at its arrays, pre-fills z, rhw and the blend type's specular, and empties it.
void InitVertexBatch();
// Moves the 2D write position to the start of the array of `type` (0-2), emptying the 2D batch.
void SelectBatchVertexType(int type);

int FlushVertexBatch();
int BeginDeviceScene();
int EndDeviceScene();
int SetDeviceWorldTransform(const float matrix[16]);
int SetDeviceDialogBoxMode(int flag);
// A grid of columns x rows type-1 vertices, row by row, drawn as joined triangle strips.
int DrawDeviceGridStrip(int columns, int rows, const BatchVertexTex* grid);
IDirect3DVertexBuffer9* CreateDeviceVertexBuffer(DWORD length, DWORD usage, DWORD fvf, DWORD pool);
IDirect3DIndexBuffer9* CreateDeviceIndexBuffer(DWORD length, DWORD usage, DWORD format, DWORD pool);
