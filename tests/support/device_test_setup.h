// Tests that make the Direct3D 9 device: the environment it is made in, and the vertex layouts the
// direct device tests draw with.
#pragma once

#include "platform/win32.h"

#include <cstdlib>

// The offscreen video driver, llvmpipe with two worker threads unless the caller chose otherwise,
// and the device offered. Call before anything starts video.
inline void UseOffscreenDevice() {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("LP_NUM_THREADS", "2", 0);
    unsetenv("QUILLORN_SOFTWARE_RENDERING");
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
