// The engine's shader constant registers: a mirror of every float register the engine writes, the
// user constant set that a caller's shader could own for a while, the view and projection
// transforms to the device, and the user-shader handles. Device path only; main thread only.
#pragma once

#include "core/handle_table.h"
#include "platform/d3d9.h"

#include <cstdint>

struct ShaderConstantMirror {
    float vsFloat[256][4];
    float psFloat[32][4];
};
extern ShaderConstantMirror g_shaderConstants;

// A register range {start, count} of the user set.
struct UserConstantRange {
    int start, count;
};

struct UserConstantSet {
    int userSetActive; // 0 engine registers on the device, 1 the user ranges
    UserConstantRange vsFloatRange, vsIntRange, vsBoolRange, psFloatRange, psIntRange, psBoolRange;
    float vsFloat[256][4];
    int vsInt[16][4];
    int vsBool[16];
    float psFloat[224][4];
    int psInt[16][4];
    int psBool[16];
};
extern UserConstantSet g_userConstants;

// Engine register numbers.
constexpr int kVsRegisterConstants = 0, kVsRegisterAmbient = 1, kVsRegisterProjection = 2,
              kVsRegisterView = 6, kVsRegisterFog = 10, kVsRegisterMaterial = 11, kVsRegisterLights = 14;
constexpr int kPsRegisterConstants = 0, kPsRegisterAmbient = 1, kPsRegisterMaterial = 2,
              kPsRegisterTextureFactor = 5, kPsRegisterLights = 9;

// Write registers into the mirror, and to the device while shaders are usable (the engine set is
// put back first when the user set is active). Registers outside the mirror are ignored.
void SetVertexShaderConstants(int start, const float* data, int count);
void SetPixelShaderConstants(int start, const float* data, int count);
// Vertex boolean registers go to the device whenever there is one (they have no mirror).
void SetVertexShaderBooleans(int start, const BOOL* data, int count);
int SelectShaderConstantSet(int set);

int SetDeviceViewTransform(const float matrix[16]);
int SetDeviceProjectionTransform(const float matrix[16]);

// The fog register c10 from the cached fog start, end and density, and the fog-mode booleans b0-b3.
void UpdateFogConstants();
void UpdateFogModeConstants(int mode);
// Pixel register c5 from a texture factor 0xAARRGGBB.
void UpdateTextureFactorConstant(DWORD factor);
// The first register of each shader type: vertex {0, 1, 0, 0}, pixel {0, 0.5, 1, 2}.
void SetFirstShaderConstants();

// User shaders: family 12, 4,096 slots.
struct UserShaderRecord {
    uint32_t check;
    uint32_t handle;
    uint32_t isVertexShader;
    const DWORD* code; // the function tokens, kept by the creator
    IUnknown* object;  // IDirect3DVertexShader9 or IDirect3DPixelShader9, null while released
};
constexpr int kMaxUserShaders = 4096;
extern HandleTable g_userShaderTable;

int DeleteUserShader(int handle);
int DeleteAllUserShaders();
// Around a device reset: every user shader drops its device object, and makes it again from its code.
int ReleaseUserShaderObjects();
int RecreateUserShaderObjects();
// Tests only (nothing in the program makes a user shader): registers a shader over `code`, which
// must outlive it, and makes its device object when there is a device. The handle, or -1.
int TestAddUserShader(const DWORD* code, int isVertexShader);
