// Tests that make the Direct3D 9 device: the environment it is made in, and the vertex layouts the
// direct device tests draw with.
#pragma once

#include "platform/d3d9.h"
#include "platform/testing_kernel.h"
#include "platform/testing_window.h"
#include "platform/win32.h"

#include <cstdlib>

// The offscreen video driver, llvmpipe with two worker threads unless the caller chose otherwise,
// the device offered (over llvmpipe too), and a desktop of 32 bits, whatever driver and depth an
// earlier test of the process chose. Call with no window open.
inline void UseOffscreenDevice() {
    TestSetDesktopBitDepth(32);
    TestUseVideoDriver("offscreen");
    setenv("LP_NUM_THREADS", "2", 0);
    unsetenv("QUILLORN_SOFTWARE_RENDERING");
    setenv("QUILLORN_DEVICE_ON_SOFTWARE_GL", "1", 1);
}

struct ColorVertex { // D3DFVF_XYZRHW | D3DFVF_DIFFUSE
    float x, y, z, rhw;
    D3DCOLOR diffuse;
};
struct TexturedVertex { // D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1
    float x, y, z, rhw;
    D3DCOLOR diffuse;
    float u, v;
};

// Draws the rectangle (x0, y0)-(x1, y1) in white vertices with texture coordinates (0, 0)-(u1, v1),
// as a two-triangle strip.
inline HRESULT DrawTexturedRect(IDirect3DDevice9* device, float x0, float y0, float x1, float y1,
                                float u1 = 1, float v1 = 1) {
    const TexturedVertex v[4] = {{x0, y0, 0, 1, 0xffffffff, 0, 0},
                                 {x1, y0, 0, 1, 0xffffffff, u1, 0},
                                 {x0, y1, 0, 1, 0xffffffff, 0, v1},
                                 {x1, y1, 0, 1, 0xffffffff, u1, v1}};
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    return device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]);
}
