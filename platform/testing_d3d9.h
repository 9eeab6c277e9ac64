// Test controls: the Direct3D 9 device.
#pragma once

#include "platform/win32_types.h"

// Capabilities and formats the adapter reports, for tests of the engine's fall-backs.
struct TestD3d9Options {
    BOOL deviceLost = FALSE;  // the loss of TestSetD3d9DeviceLost below
    BOOL shaders20 = FALSE;   // report vertex and pixel shader 2.0
    BOOL noBlendOp = FALSE;   // no D3DPMISCCAPS_BLENDOP
    BOOL squareOnly = FALSE;  // D3DPTEXTURECAPS_SQUAREONLY
    BOOL noDxt = FALSE;       // DXT formats refused by CheckDeviceFormat and CreateTexture
    DWORD maxTextureSize = 0; // 0: what GL allows (at most 4096)
    DWORD noYuv = 0;          // YUV surface formats not offered: bit 0 YV12, bit 1 YUY2, bit 2 UYVY
};
void TestSetD3d9Options(const TestD3d9Options& options);
// Back to the defaults above.
void TestResetD3d9();
// Setting it loses every device that exists: Present (device or swap chain) answers
// D3DERR_DEVICELOST until the device is Reset or replaced. While it stays set,
// TestCooperativeLevel and Reset answer D3DERR_DEVICELOST; once cleared, TestCooperativeLevel
// answers D3DERR_DEVICENOTRESET and Reset succeeds when no D3DPOOL_DEFAULT resource lives
// (D3DERR_INVALIDCALL otherwise). Devices made after the loss are not lost.
void TestSetD3d9DeviceLost(BOOL lost);
// Locks of vertex and index buffers not yet undone by Unlock, over every buffer alive.
long TestD3d9LockedBuffers();
// Fixed-function programs generated since the process started (each state combination once).
long TestD3d9ProgramBuilds();
// Calls made on any device since the last TestResetD3d9Calls, failed ones included.
struct TestD3d9CallCounts {
    long renderStates = 0;  // SetRenderState
    long stageStates = 0;   // SetTextureStageState
    long samplerStates = 0; // SetSamplerState
    long textures = 0;      // SetTexture
    long draws = 0;         // DrawPrimitiveUP, DrawIndexedPrimitiveUP
    long windowPresents = 0;   // presents that handed the frame to the window through its GL
    long readBackPresents = 0; // presents that read the frame back into the window's GDI pixels
};
TestD3d9CallCounts TestD3d9Calls();
void TestResetD3d9Calls();
// Failure injection goes through TestFailCall (testing_kernel.h) with these names:
// "IDirect3D9::CreateDevice", "IDirect3DDevice9::CreateTexture", "IDirect3DDevice9::CreateRenderTarget",
// "IDirect3DDevice9::CreateDepthStencilSurface", "IDirect3DDevice9::CreateOffscreenPlainSurface",
// "IDirect3DDevice9::CreateVertexBuffer", "IDirect3DDevice9::CreateIndexBuffer", "LockRect".
