// Tests that make the Direct3D 9 device: the environment it is made in, its present parameters, a
// fixture holding one device, and the vertex layouts the direct device tests draw with.
#pragma once

#include "platform/com_object.h"
#include "platform/d3d9.h"
#include "platform/testing.h"
#include "platform/testing_kernel.h"
#include "platform/testing_window.h"
#include "platform/win32.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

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

// Windowed present parameters for a width x height back buffer on `window`; callers add the rest.
inline D3DPRESENT_PARAMETERS WindowedPresentParameters(HWND window, UINT width, UINT height,
                                                       D3DFORMAT format = D3DFMT_X8R8G8B8) {
    D3DPRESENT_PARAMETERS pp;
    std::memset(&pp, 0, sizeof pp);
    pp.BackBufferWidth = width;
    pp.BackBufferHeight = height;
    pp.BackBufferFormat = format;
    pp.hDeviceWindow = window;
    pp.Windowed = TRUE;
    return pp;
}

// The same with one back buffer, discarded at present; with `depthAndLock`, a 16-bit depth buffer
// and a back buffer that can be locked.
inline D3DPRESENT_PARAMETERS DevicePresentParameters(HWND window, UINT width, UINT height, bool depthAndLock,
                                                     D3DFORMAT format = D3DFMT_X8R8G8B8) {
    D3DPRESENT_PARAMETERS pp = WindowedPresentParameters(window, width, height, format);
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    if (depthAndLock) {
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D16;
        pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    }
    return pp;
}

// A Direct3D object and a size x size device on `window` over the offscreen driver, for tests of the
// device itself. TearDown releases both, each of which must be down to its last reference, and
// checks that no object is left behind.
class OffscreenDeviceTest : public ::testing::Test {
  protected:
    OffscreenDeviceTest(HWND window, UINT size, bool depthAndLock)
        : window_(window), size_(size), depthAndLock_(depthAndLock) {}

    void SetUp() override {
        // Each test runs in its own process under CTest: the driver is chosen before video starts.
        UseOffscreenDevice();
        TestResetD3d9();
        BeforeDevice();
        baseline_ = ComLiveObjectCount();
        d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d_, nullptr);
        ASSERT_EQ(MakeDevice(&device_), D3D_OK);
    }
    void TearDown() override {
        if (device_) {
            EXPECT_EQ(device_->Release(), 0u);
        }
        if (d3d_) {
            EXPECT_EQ(d3d_->Release(), 0u);
        }
        EXPECT_EQ(ComLiveObjectCount(), baseline_);
        TestResetD3d9();
    }
    // What the fixture does once the driver is chosen, before the Direct3D object is made.
    virtual void BeforeDevice() {}

    // A device of the fixture's kind, its back buffer in `format`.
    HRESULT MakeDevice(IDirect3DDevice9** out, D3DFORMAT format = D3DFMT_X8R8G8B8) {
        D3DPRESENT_PARAMETERS pp = DevicePresentParameters(window_, size_, size_, depthAndLock_, format);
        return d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_,
                                  D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, out);
    }

    const HWND window_;
    const UINT size_;
    const bool depthAndLock_;
    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
    long baseline_ = 0;
};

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
