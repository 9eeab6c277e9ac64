// A small Direct3D 9 device handed to the graphics module's records, for tests of the device-side
// code called directly (the engine itself stays on the software path). Needs SDL's offscreen
// driver; under the dummy driver no device can be made and the test is skipped.
#pragma once

#include "core/window_internal.h"
#include "graphics/render_state_cache.h"
#include "graphics/screen_state_internal.h"
#include "platform/d3d9.h"
#include "platform/testing.h"
#include "tests/support/device_test_setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

class DeviceTest : public ::testing::Test {
  protected:
    static constexpr int kSize = 64;

    void SetUp() override {
        // Each test runs in its own process under CTest: the driver is chosen before video starts.
        UseOffscreenDevice();
        TestResetD3d9();
        std::memset(&g_deviceStateCache, 0, sizeof g_deviceStateCache);
        g_forceReapply = 0;
        // As in a process whose engine never ran: an engine that ended before leaves its end
        // request, and the batch would drop every draw.
        g_window.endRequested = 0;
    }
    // Separate from SetUp so that a test can set the stand-in's switches first.
    void MakeDevice() {
        d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d_, nullptr);
        D3DPRESENT_PARAMETERS pp =
            DevicePresentParameters(reinterpret_cast<HWND>(0x7d39), kSize, kSize, true);
        if (d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, pp.hDeviceWindow,
                               D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device_) != D3D_OK)
            GTEST_SKIP() << "no Direct3D 9 device under this video driver";
        device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer_);
        D3DCAPS9 caps;
        device_->GetDeviceCaps(&caps);
        g_graphicsDevice.direct3D = d3d_;
        g_graphicsDevice.device = device_;
        g_graphicsDevice.backBuffer = backBuffer_;
        g_graphicsDevice.blendOpSupported = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP) ? 1 : 0;
        screenWidth_ = g_screenState.width;
        screenHeight_ = g_screenState.height;
        screenSizeSet_ = true;
        g_screenState.width = g_screenState.height = kSize;
        TestResetD3d9Calls();
    }
    void TearDown() override {
        // The screen size is the engine's: a test after this one in the same process starts the
        // engine with the size it had.
        if (screenSizeSet_) {
            g_screenState.width = screenWidth_;
            g_screenState.height = screenHeight_;
        }
        g_graphicsDevice.direct3D = nullptr;
        g_graphicsDevice.device = nullptr;
        g_graphicsDevice.backBuffer = nullptr;
        if (backBuffer_) backBuffer_->Release();
        if (device_) device_->Release();
        if (d3d_) d3d_->Release();
        TestResetD3d9();
    }

    DWORD RenderState(int state) {
        DWORD v = 0xDEADBEEF;
        device_->GetRenderState((D3DRENDERSTATETYPE)state, &v);
        return v;
    }
    DWORD Sampler(int stage, int type) {
        DWORD v = 0xDEADBEEF;
        device_->GetSamplerState((DWORD)stage, (D3DSAMPLERSTATETYPE)type, &v);
        return v;
    }
    DWORD Stage(int stage, int type) {
        DWORD v = 0xDEADBEEF;
        device_->GetTextureStageState((DWORD)stage, (D3DTEXTURESTAGESTATETYPE)type, &v);
        return v;
    }
    // The back buffer as 0xAARRGGBB, through a read-only lock.
    std::vector<uint32_t> BackBufferPixels() {
        std::vector<uint32_t> out(kSize * kSize);
        D3DLOCKED_RECT lr;
        if (backBuffer_ && backBuffer_->LockRect(&lr, nullptr, D3DLOCK_READONLY) == D3D_OK) {
            for (int y = 0; y < kSize; ++y)
                std::memcpy(&out[y * kSize], static_cast<uint8_t*>(lr.pBits) + (size_t)y * lr.Pitch,
                            kSize * 4);
            backBuffer_->UnlockRect();
        }
        return out;
    }

    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
    IDirect3DSurface9* backBuffer_ = nullptr;
    int32_t screenWidth_ = 0, screenHeight_ = 0;
    bool screenSizeSet_ = false;
};

// Skips the rest of the test when the fixture could not make its device.
#define MAKE_DEVICE_OR_SKIP()                                                                                \
    do {                                                                                                     \
        MakeDevice();                                                                                        \
        if (IsSkipped() || HasFatalFailure()) return;                                                        \
    } while (0)
