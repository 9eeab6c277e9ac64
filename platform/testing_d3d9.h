// Test controls: the Direct3D 9 device.
#pragma once

#include "platform/win32_types.h"

// Capabilities and formats the adapter reports, for tests of the engine's fall-backs.
struct TestD3d9Options {
    BOOL deviceLost = FALSE;  // Present answers D3DERR_DEVICELOST (so does TestCooperativeLevel)
    BOOL shaders20 = FALSE;   // report vertex and pixel shader 2.0
    BOOL noBlendOp = FALSE;   // no D3DPMISCCAPS_BLENDOP
    BOOL squareOnly = FALSE;  // D3DPTEXTURECAPS_SQUAREONLY
    BOOL noDxt = FALSE;       // DXT formats refused by CheckDeviceFormat and CreateTexture
    DWORD maxTextureSize = 0; // 0: what GL allows (at most 4096)
};
void TestSetD3d9Options(const TestD3d9Options& options);
// Back to the defaults above.
void TestResetD3d9();
// Present (device or swap chain) answers D3DERR_DEVICELOST while set.
void TestSetD3d9DeviceLost(BOOL lost);
// Fixed-function programs generated since the process started (each state combination once).
long TestD3d9ProgramBuilds();
// Failure injection goes through TestFailCall (testing_kernel.h) with these names:
// "IDirect3D9::CreateDevice", "IDirect3DDevice9::CreateTexture", "IDirect3DDevice9::CreateRenderTarget",
// "IDirect3DDevice9::CreateDepthStencilSurface", "IDirect3DDevice9::CreateOffscreenPlainSurface",
// "LockRect".
