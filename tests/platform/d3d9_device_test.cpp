// The Direct3D 9 device over OpenGL: lifetime, loss, failure paths, the program cache and a few
// pixels that show the pipeline is wired. Runs on SDL's offscreen driver (EGL, no X server).
#include "platform/com_object.h"
#include "platform/d3d9.h"
#include "platform/gl_api.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "platform/window_internal.h"
#include "tests/support/device_test_setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iterator>
#include <cstring>
#include <vector>

namespace {
const HWND kWindow = reinterpret_cast<HWND>(0x7d39);

// Windowed present parameters for a size x size back buffer on kWindow; callers add the rest.
D3DPRESENT_PARAMETERS WindowedParameters(UINT size, D3DFORMAT format = D3DFMT_X8R8G8B8) {
    return WindowedPresentParameters(kWindow, size, size, format);
}

// A 64x64 device with a depth buffer and a back buffer that can be locked.
class D3d9Device : public OffscreenDeviceTest {
  protected:
    D3d9Device() : OffscreenDeviceTest(kWindow, 64, true) {}

    // The back buffer's pixels as 0xAARRGGBB, through a read-only lock.
    std::vector<uint32_t> BackBufferPixels() {
        IDirect3DSurface9* bb = nullptr;
        EXPECT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
        D3DLOCKED_RECT lr;
        std::vector<uint32_t> out(64 * 64);
        if (bb && bb->LockRect(&lr, nullptr, D3DLOCK_READONLY) == D3D_OK) {
            for (int y = 0; y < 64; ++y)
                std::memcpy(&out[y * 64], static_cast<uint8_t*>(lr.pBits) + (size_t)y * lr.Pitch, 64 * 4);
            bb->UnlockRect();
        }
        if (bb) bb->Release();
        return out;
    }

    // Textured draws that show the first stage's texture colours: no lighting, culling or depth test.
    void DrawTextureColoursOnly() {
        device_->SetRenderState(D3DRS_LIGHTING, FALSE);
        device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device_->SetRenderState(D3DRS_ZENABLE, FALSE);
        device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    }

    void DrawRect(float x0, float y0, float x1, float y1, D3DCOLOR c) {
        ColorVertex v[4] = {{x0, y0, 0, 1, c}, {x1, y0, 0, 1, c}, {x0, y1, 0, 1, c}, {x1, y1, 0, 1, c}};
        device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ColorVertex)), D3D_OK);
    }
};

TEST_F(D3d9Device, ReportsTheFixedFunctionAdapter) {
    D3DCAPS9 caps;
    ASSERT_EQ(d3d_->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_LT(caps.VertexShaderVersion & 0xffff, 0x200u);
    EXPECT_LT(caps.PixelShaderVersion & 0xffff, 0x200u);
    EXPECT_TRUE(caps.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP);
    EXPECT_FALSE(caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY);
    EXPECT_GE(caps.MaxTextureWidth, 2048u);
    // Nothing is claimed that the device does not evaluate: no lighting (so no hardware transform
    // and lighting and no lights), no fog, no PREMODULATE; mip bias and mirror-once only as drawn.
    EXPECT_FALSE(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);
    EXPECT_EQ(caps.MaxActiveLights, 0u);
    EXPECT_EQ(caps.RasterCaps & 0x00000180u, 0u); // D3DPRASTERCAPS_FOGVERTEX, FOGTABLE
    EXPECT_FALSE(caps.TextureOpCaps & D3DTEXOPCAPS_PREMODULATE);
    EXPECT_TRUE(caps.TextureOpCaps & D3DTEXOPCAPS_MODULATE);
    EXPECT_TRUE(caps.RasterCaps & D3DPRASTERCAPS_MIPMAPLODBIAS);

    TestD3d9Options o;
    o.shaders20 = TRUE;
    o.noBlendOp = TRUE;
    o.noDxt = TRUE;
    o.maxTextureSize = 256;
    TestSetD3d9Options(o);
    ASSERT_EQ(device_->GetDeviceCaps(&caps), D3D_OK);
    EXPECT_EQ(caps.VertexShaderVersion, (DWORD)D3DVS_VERSION(2, 0));
    EXPECT_FALSE(caps.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP);
    EXPECT_EQ(caps.MaxTextureWidth, 256u);
    EXPECT_EQ(d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_DXT1),
              D3DERR_NOTAVAILABLE);
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(device_->CreateTexture(512, 512, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(t, nullptr);

    // The desktop depth decides the adapter format.
    TestSetDesktopBitDepth(16);
    D3DDISPLAYMODE mode;
    ASSERT_EQ(d3d_->GetAdapterDisplayMode(0, &mode), D3D_OK);
    EXPECT_EQ(mode.Format, D3DFMT_R5G6B5);
    TestSetDesktopBitDepth(32);
    ASSERT_EQ(d3d_->GetAdapterDisplayMode(0, &mode), D3D_OK);
    EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
    EXPECT_GT(d3d_->GetAdapterModeCount(0, D3DFMT_R5G6B5), 0u);
    D3DADAPTER_IDENTIFIER9 id;
    ASSERT_EQ(d3d_->GetAdapterIdentifier(0, 0, &id), D3D_OK);
    EXPECT_NE(id.Description[0], '\0');
}

TEST_F(D3d9Device, FormatQueriesFollowTheTable) {
    struct Case {
        DWORD usage;
        D3DRESOURCETYPE type;
        D3DFORMAT format;
        HRESULT want;
    } cases[] = {
        {0, D3DRTYPE_TEXTURE, D3DFMT_A4R4G4B4, D3D_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_A1R5G5B5, D3D_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_R5G6B5, D3D_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_DXT5, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_TEXTURE, D3DFMT_DXT2, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_TEXTURE, D3DFMT_P8, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_TEXTURE, D3DFMT_A2B10G10R10, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_VOLUMETEXTURE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24X8, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8, D3DERR_NOTAVAILABLE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, c.usage, c.type, c.format),
                  c.want)
            << "format " << c.format << " usage " << c.usage;
    EXPECT_EQ(d3d_->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D16),
              D3D_OK);
    EXPECT_EQ(
        d3d_->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8),
        D3DERR_NOTAVAILABLE);
    EXPECT_EQ(
        d3d_->CheckDeviceFormat(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8),
        D3DERR_NOTAVAILABLE);
}

TEST_F(D3d9Device, CallsItDoesNotSupportAnswerErrors) {
    IDirect3DDevice9* d = device_;
    EXPECT_EQ(d->SetRenderState((D3DRENDERSTATETYPE)300, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->SetRenderState((D3DRENDERSTATETYPE)10, 1), D3DERR_INVALIDCALL); // a hole in the numbering
    EXPECT_EQ(d->SetTextureStageState(8, D3DTSS_COLOROP, D3DTOP_DISABLE), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->SetTextureStageState(0, (D3DTEXTURESTAGESTATETYPE)50, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->SetSamplerState(0, (D3DSAMPLERSTATETYPE)99, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->SetSamplerState(16, D3DSAMP_MAGFILTER, 0), D3DERR_INVALIDCALL);
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(d->CreateTexture(16, 16, 1, 0, D3DFMT_P8, D3DPOOL_MANAGED, &t, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->CreateTexture(16, 16, 1, 0, (D3DFORMAT)12345, D3DPOOL_MANAGED, &t, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(
        d->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
        D3DERR_INVALIDCALL);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(d->Reset(nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->CreateQuery(D3DQUERYTYPE_EVENT, nullptr), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d->CreateCubeTexture(16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, nullptr, nullptr),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->EndScene(), D3DERR_INVALIDCALL);
    ASSERT_EQ(d->BeginScene(), D3D_OK);
    EXPECT_EQ(d->BeginScene(), D3DERR_INVALIDCALL);
    ASSERT_EQ(d->EndScene(), D3D_OK);

    // Draws with what the device cannot read are refused without touching the caller's memory.
    ColorVertex v[3] = {};
    uint16_t far[3] = {0, 1, 3};
    d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    EXPECT_EQ(d->DrawPrimitiveUP((D3DPRIMITIVETYPE)7, 1, v, sizeof(ColorVertex)), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, 8), D3DERR_INVALIDCALL);
    EXPECT_EQ(
        d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 3, 1, far, D3DFMT_INDEX16, v, sizeof(ColorVertex)),
        D3DERR_INVALIDCALL);
    d->SetFVF(0);
    EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(ColorVertex)), D3DERR_INVALIDCALL);

    // Locks: one at a time, inside the surface, and a render target that is not lockable refuses.
    ASSERT_EQ(d->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    RECT outside = {4, 4, 9, 8};
    EXPECT_EQ(t->LockRect(0, &lr, &outside, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(t->UnlockRect(0), D3DERR_INVALIDCALL);
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(t->UnlockRect(0), D3D_OK);
    EXPECT_EQ(t->LockRect(1, &lr, nullptr, 0), D3DERR_INVALIDCALL);
    t->Release();
    IDirect3DSurface9* rt = nullptr;
    ASSERT_EQ(d->CreateRenderTarget(8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr),
              D3D_OK);
    EXPECT_EQ(rt->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3DERR_INVALIDCALL);
    // ColorFill reaches render targets and plain DEFAULT surfaces, not other textures' levels.
    struct FillCase {
        DWORD usage;
        D3DPOOL pool;
        HRESULT want;
    } fills[] = {{D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, D3D_OK},
                 {0, D3DPOOL_DEFAULT, D3DERR_INVALIDCALL},
                 {0, D3DPOOL_MANAGED, D3DERR_INVALIDCALL}};
    for (const FillCase& c : fills) {
        IDirect3DSurface9* level = nullptr;
        ASSERT_EQ(d->CreateTexture(8, 8, 1, c.usage, D3DFMT_A8R8G8B8, c.pool, &t, nullptr), D3D_OK);
        ASSERT_EQ(t->GetSurfaceLevel(0, &level), D3D_OK);
        EXPECT_EQ(d->ColorFill(level, nullptr, 0xff00ff00), c.want) << c.usage << " " << c.pool;
        level->Release();
        t->Release();
    }
    IDirect3DSurface9* plain = nullptr;
    ASSERT_EQ(d->CreateOffscreenPlainSurface(8, 8, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &plain, nullptr),
              D3D_OK);
    EXPECT_EQ(d->ColorFill(plain, nullptr, 0xff00ff00), D3D_OK);
    plain->Release();
    D3DVIEWPORT9 tooBig = {0, 0, 65, 64, 0.0f, 1.0f};
    EXPECT_EQ(d->SetViewport(&tooBig), D3DERR_INVALIDCALL);
    rt->Release();
}

// The runtime's lost-device sequence: lost while the loss lasts, then "not reset" until a Reset
// that no DEFAULT-pool resource blocks brings the device back with its states at their defaults.
TEST_F(D3d9Device, LostDeviceComesBackThroughReset) {
    IDirect3DSwapChain9* chain = nullptr;
    ASSERT_EQ(device_->GetSwapChain(0, &chain), D3D_OK);
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(device_->TestCooperativeLevel(), D3D_OK);
    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(device_->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target,
                                     nullptr),
              D3D_OK);
    IDirect3DTexture9* managed = nullptr;
    ASSERT_EQ(device_->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);

    TestSetD3d9DeviceLost(TRUE);
    D3DPRESENT_PARAMETERS pp = WindowedParameters(32);
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), D3DERR_DEVICELOST);
    EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(device_->Reset(&pp), D3DERR_DEVICELOST);

    TestSetD3d9DeviceLost(FALSE);
    EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    // A DEFAULT-pool texture blocks the reset; a MANAGED one does not.
    EXPECT_EQ(device_->Reset(&pp), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    target->Release();
    ASSERT_EQ(device_->Reset(&pp), D3D_OK);
    EXPECT_EQ(device_->TestCooperativeLevel(), D3D_OK);
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), D3D_OK);

    // The new back buffer has the new size and every state is back at its default.
    IDirect3DSurface9* bb = nullptr;
    ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
    D3DSURFACE_DESC desc;
    ASSERT_EQ(bb->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Width, 32u);
    EXPECT_EQ(desc.Height, 32u);
    DWORD cull = 0;
    device_->GetRenderState(D3DRS_CULLMODE, &cull);
    EXPECT_EQ(cull, (DWORD)D3DCULL_CCW);
    D3DVIEWPORT9 vp;
    ASSERT_EQ(device_->GetViewport(&vp), D3D_OK);
    EXPECT_EQ(vp.Width, 32u);
    ASSERT_EQ(device_->ColorFill(bb, nullptr, 0xff336699), D3D_OK);
    D3DLOCKED_RECT lr;
    // The new back buffer is not lockable: the new parameters did not ask for it.
    EXPECT_EQ(bb->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3DERR_INVALIDCALL);
    bb->Release();
    managed->Release();
    chain->Release();
}

// What the engine's recovery does: everything released, then all of it made again, many times.
TEST_F(D3d9Device, ReleasedAndMadeAgainManyTimesLeavesNothingBehind) {
    device_->Release();
    device_ = nullptr;
    d3d_->Release();
    d3d_ = nullptr;
    ASSERT_EQ(ComLiveObjectCount(), baseline_);
    for (int round = 0; round < 25; ++round) {
        d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d_, nullptr);
        ASSERT_EQ(MakeDevice(&device_, round % 2 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8), D3D_OK) << round;
        IDirect3DSwapChain9* chain = nullptr;
        IDirect3DSurface9 *bb = nullptr, *level = nullptr, *depth = nullptr, *sys = nullptr;
        IDirect3DTexture9 *managed = nullptr, *target = nullptr;
        ASSERT_EQ(device_->GetSwapChain(0, &chain), D3D_OK);
        ASSERT_EQ(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
        ASSERT_EQ(device_->CreateTexture(512, 512, 1, 0, D3DFMT_A4R4G4B4, D3DPOOL_MANAGED, &managed, nullptr),
                  D3D_OK);
        ASSERT_EQ(device_->CreateTexture(64, 32, 0, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                         &target, nullptr),
                  D3D_OK);
        EXPECT_EQ(target->GetLevelCount(), 7u);
        ASSERT_EQ(device_->CreateDepthStencilSurface(128, 64, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, TRUE,
                                                     &depth, nullptr),
                  D3D_OK);
        ASSERT_EQ(
            device_->CreateOffscreenPlainSurface(64, 32, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr),
            D3D_OK);
        ASSERT_EQ(target->GetSurfaceLevel(0, &level), D3D_OK);
        // Objects set into the device are held by it until replaced or until it goes.
        device_->SetTexture(0, managed);
        device_->SetRenderTarget(0, level);
        device_->SetDepthStencilSurface(depth);
        device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff204060, 1.0f, 0);
        device_->GetRenderTargetData(level, sys);
        device_->SetRenderTarget(0, bb);
        device_->Present(nullptr, nullptr, nullptr, nullptr);
        // The engine's release order: surfaces, textures, back buffer, swap chain, device, Direct3D.
        sys->Release();
        level->Release();
        depth->Release();
        target->Release();
        managed->Release();
        bb->Release();
        chain->Release();
        EXPECT_EQ(device_->Release(), 0u) << round;
        device_ = nullptr;
        EXPECT_EQ(d3d_->Release(), 0u);
        d3d_ = nullptr;
        ASSERT_EQ(ComLiveObjectCount(), baseline_) << round;
    }
}

// StretchRect and UpdateSurface take a rectangle that is not empty and lies inside its surface (the
// whole surface when none is given) and refuse any other; StretchRect refuses a filter it does not
// draw with.
TEST_F(D3d9Device, CopiesCheckTheirRectanglesAndFilter) {
    IDirect3DSurface9 *a = nullptr, *b = nullptr, *sys = nullptr;
    ASSERT_EQ(device_->CreateRenderTarget(8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &a, nullptr),
              D3D_OK);
    ASSERT_EQ(device_->CreateRenderTarget(8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &b, nullptr),
              D3D_OK);
    ASSERT_EQ(device_->CreateOffscreenPlainSurface(8, 8, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr),
              D3D_OK);
    const struct {
        RECT r;
        HRESULT hr;
    } cases[] = {
        {{0, 0, 8, 8}, D3D_OK},
        {{2, 1, 5, 7}, D3D_OK},
        {{-1, 0, 4, 4}, D3DERR_INVALIDCALL},
        {{0, -1, 4, 4}, D3DERR_INVALIDCALL},
        {{0, 0, 9, 8}, D3DERR_INVALIDCALL},
        {{0, 0, 8, 9}, D3DERR_INVALIDCALL},
        {{3, 2, 3, 6}, D3DERR_INVALIDCALL},
        {{2, 4, 6, 4}, D3DERR_INVALIDCALL},
        {{5, 2, 3, 6}, D3DERR_INVALIDCALL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.r.left << "," << c.r.top << "," << c.r.right << "," << c.r.bottom);
        EXPECT_EQ(device_->StretchRect(a, &c.r, b, nullptr, D3DTEXF_NONE), c.hr);
        EXPECT_EQ(device_->StretchRect(a, nullptr, b, &c.r, D3DTEXF_LINEAR), c.hr);
        EXPECT_EQ(device_->UpdateSurface(sys, &c.r, b, nullptr), c.hr);
    }
    EXPECT_EQ(device_->StretchRect(a, nullptr, b, nullptr, D3DTEXF_POINT), D3D_OK);
    EXPECT_EQ(device_->StretchRect(a, nullptr, b, nullptr, D3DTEXF_ANISOTROPIC), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->UpdateSurface(sys, nullptr, b, nullptr), D3D_OK);
    sys->Release();
    b->Release();
    a->Release();
}

// The read-back road of a screen lock: the back buffer copied into a render target never used
// before, then into system memory.
TEST_F(D3d9Device, StretchRectIntoAFreshRenderTargetCopiesTheSource) {
    IDirect3DSurface9 *bb = nullptr, *rt = nullptr, *sys = nullptr;
    ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
    ASSERT_EQ(device_->ColorFill(bb, nullptr, 0xff102030), D3D_OK);
    RECT corner = {60, 60, 64, 64};
    ASSERT_EQ(device_->ColorFill(bb, &corner, 0xffa0b0c0), D3D_OK);
    ASSERT_EQ(device_->CreateRenderTarget(8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr),
              D3D_OK);
    ASSERT_EQ(device_->CreateOffscreenPlainSurface(8, 8, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr),
              D3D_OK);
    RECT from = {56, 56, 64, 64};
    EXPECT_EQ(device_->StretchRect(bb, &from, rt, nullptr, D3DTEXF_NONE), D3D_OK);
    EXPECT_EQ(device_->GetRenderTargetData(rt, sys), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    auto at = [&](int x, int y) {
        return *reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(lr.pBits) + (size_t)y * lr.Pitch +
                                                  (size_t)x * 4) &
               0xFFFFFF;
    };
    EXPECT_EQ(at(0, 0), 0x102030u);
    EXPECT_EQ(at(3, 3), 0x102030u);
    EXPECT_EQ(at(4, 4), 0xa0b0c0u);
    EXPECT_EQ(at(7, 7), 0xa0b0c0u);
    sys->UnlockRect();
    sys->Release();
    rt->Release();
    bb->Release();
}

TEST_F(D3d9Device, ObjectsOutliveTheirDeviceSafely) {
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    EXPECT_EQ(device_->Release(), 0u);
    device_ = nullptr;
    IDirect3DDevice9* gone = reinterpret_cast<IDirect3DDevice9*>(1);
    EXPECT_EQ(t->GetDevice(&gone), D3DERR_INVALIDCALL);
    EXPECT_EQ(gone, nullptr);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    EXPECT_EQ(t->UnlockRect(0), D3D_OK);
    EXPECT_EQ(t->Release(), 0u);
}

TEST_F(D3d9Device, ProgramsAreBuiltOnlyForNewStateCombinations) {
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device_->CreateTexture(32, 32, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    auto frame = [&] {
        device_->BeginScene();
        device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        for (int i = 0; i < 50; ++i) {
            bool textured = i % 2 == 0;
            device_->SetTexture(0, textured ? t : nullptr);
            device_->SetTextureStageState(0, D3DTSS_COLOROP, textured ? D3DTOP_MODULATE : D3DTOP_SELECTARG2);
            device_->SetRenderState(D3DRS_ALPHATESTENABLE, i % 3 == 0);
            device_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
            device_->SetRenderState(D3DRS_ALPHAREF, 16);
            device_->SetRenderState(D3DRS_ALPHABLENDENABLE,
                                    i % 5 == 0); // blending needs no program of its own
            EXPECT_EQ(DrawTexturedRect(device_, 0, 0, 32, 32), D3D_OK);
        }
        device_->EndScene();
        device_->Present(nullptr, nullptr, nullptr, nullptr);
    };
    long before = TestD3d9ProgramBuilds();
    frame();
    long first = TestD3d9ProgramBuilds() - before;
    EXPECT_GE(first, 2);
    EXPECT_LE(first, 4);
    for (int i = 0; i < 3; ++i) {
        long start = TestD3d9ProgramBuilds();
        frame();
        EXPECT_EQ(TestD3d9ProgramBuilds() - start, 0);
    }
    device_->SetTexture(0, nullptr);
    t->Release();
}

// A few pixels to show that targets, states and the combiner reach the picture; the exhaustive
// tables against the reference live with the probe's fixture.
TEST_F(D3d9Device, DrawsWithDirect3DPixelCentresAndFlatColours) {
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetRenderState(D3DRS_ZENABLE, FALSE);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    DrawRect(10, 10, 30, 20, 0xffff0000);
    // Flat shading takes each triangle's first vertex: the second vertex's colour never shows.
    device_->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    ColorVertex tri[3] = {{40, 40, 0, 1, 0xff00ff00}, {60, 40, 0, 1, 0xff0000ff}, {40, 60, 0, 1, 0xff0000ff}};
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof tri[0]), D3D_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    std::vector<uint32_t> px = BackBufferPixels();
    int covered = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 40; ++x) {
            bool inside = x >= 10 && x < 30 && y >= 10 && y < 20;
            EXPECT_EQ(px[y * 64 + x] & 0xffffff, inside ? 0xff0000u : 0u) << x << "," << y;
            covered += inside;
        }
    EXPECT_EQ(covered, 200);
    EXPECT_EQ(px[41 * 64 + 41] & 0xffffff, 0x00ff00u);
    EXPECT_EQ(px[41 * 64 + 57] & 0xffffff, 0x00ff00u);

    // Present puts the back buffer into the window, stretched to the destination rectangle.
    RECT src = {10, 10, 30, 20}, dst = {0, 0, 40, 20};
    TestResetGdi();
    ASSERT_EQ(device_->Present(&src, &dst, nullptr, nullptr), D3D_OK);
    std::vector<uint32_t> window;
    int w = 0, h = 0;
    ASSERT_TRUE(TestReadWindowPixels(kWindow, &window, &w, &h));
    ASSERT_GE(w, 40);
    ASSERT_GE(h, 20);
    EXPECT_EQ(window[0] & 0xffffff, 0xff0000u);
    EXPECT_EQ(window[19 * w + 39] & 0xffffff, 0xff0000u);
}

TEST_F(D3d9Device, TexturesRoundTripAndSampleTexelForTexel) {
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A4R4G4B4, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    RECT sub = {1, 1, 3, 3};
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
                0xf000 | (x << 8) | (y << 4);
    ASSERT_EQ(t->UnlockRect(0), D3D_OK);
    // A sub-rectangle lock points at its first pixel.
    ASSERT_EQ(t->LockRect(0, &lr, &sub, 0), D3D_OK);
    EXPECT_EQ(*static_cast<uint16_t*>(lr.pBits), 0xf110);
    *static_cast<uint16_t*>(lr.pBits) = 0xf00f;
    ASSERT_EQ(t->UnlockRect(0), D3D_OK);

    device_->SetTexture(0, t);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetRenderState(D3DRS_ZENABLE, FALSE);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.0f, 0);
    // The engine's half-pixel shift lines texels up with pixels.
    TexturedVertex v[4] = {{7.5f, 7.5f, 0, 1, 0xffffffff, 0, 0},
                           {11.5f, 7.5f, 0, 1, 0xffffffff, 1, 0},
                           {7.5f, 11.5f, 0, 1, 0xffffffff, 0, 1},
                           {11.5f, 11.5f, 0, 1, 0xffffffff, 1, 1}};
    device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    device_->BeginScene();
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]), D3D_OK);
    device_->EndScene();
    std::vector<uint32_t> px = BackBufferPixels();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            uint32_t want =
                x == 1 && y == 1 ? 0x0000ff : (uint32_t)(x * 0x11) << 16 | (uint32_t)(y * 0x11) << 8;
            EXPECT_EQ(px[(8 + y) * 64 + 8 + x] & 0xffffff, want) << x << "," << y;
        }
    EXPECT_EQ(px[7 * 64 + 7] & 0xffffff, 0u);
    EXPECT_EQ(px[12 * 64 + 12] & 0xffffff, 0u);
    device_->SetTexture(0, nullptr);
    t->Release();
}

// A texture written after a draw of the same frame read it (as a glyph cache is between lines of
// text): each draw shows what the texture held when it was drawn, with its sampler state, whether
// the GL copies the texture's old storage or it is made again from memory.
TEST_F(D3d9Device, ATextureWrittenBetweenDrawsOfAFrameShowsEachDrawItsOwnPixels) {
    GlApi* gl = GlContext();
    ASSERT_NE(gl, nullptr);
    const auto glCopy = gl->CopyImageSubData;
    for (bool copies : {true, false}) {
        SCOPED_TRACE(copies);
        gl->CopyImageSubData = copies ? glCopy : nullptr;
        IDirect3DTexture9* t = nullptr;
        ASSERT_EQ(device_->CreateTexture(4, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
        // Columns 0-2 take `body`, column 3 `last` unless that is 0 (then only 0-2 are locked).
        auto fill = [&](uint32_t body, uint32_t last) {
            D3DLOCKED_RECT lr;
            RECT part = {0, 0, 3, 1};
            ASSERT_EQ(t->LockRect(0, &lr, last ? nullptr : &part, 0), D3D_OK);
            auto* row = static_cast<uint32_t*>(lr.pBits);
            row[0] = row[1] = row[2] = body;
            if (last) row[3] = last;
            ASSERT_EQ(t->UnlockRect(0), D3D_OK);
        };
        fill(0xffff0000, 0xff00ff00);
        device_->SetTexture(0, t);
        DrawTextureColoursOnly();
        // Coordinates run to 2 across: clamped, the right half repeats the last column.
        device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.0f, 0), D3D_OK);
        device_->BeginScene();
        auto draw = [&](float y) {
            ASSERT_EQ(DrawTexturedRect(device_, 7.5f, y - 0.5f, 15.5f, y + 0.5f, 2, 1), D3D_OK);
        };
        draw(8);
        fill(0xff0000ff, 0); // part of it
        draw(10);
        fill(0xffffff00, 0xff00ffff);
        fill(0xffffffff, 0); // written again before anything more is drawn with it
        draw(12);
        device_->EndScene();
        std::vector<uint32_t> px = BackBufferPixels();
        const struct {
            int y;
            uint32_t body, last;
        } rows[] = {{8, 0xff0000, 0x00ff00}, {10, 0x0000ff, 0x00ff00}, {12, 0xffffff, 0x00ffff}};
        for (const auto& row : rows)
            for (int x = 0; x < 8; ++x)
                EXPECT_EQ(px[row.y * 64 + 8 + x] & 0xffffff, x < 3 ? row.body : row.last)
                    << x << "," << row.y;
        device_->SetTexture(0, nullptr);
        t->Release();
    }
    gl->CopyImageSubData = glCopy;
}

// Managed textures reach the GL when first drawn: one drawn before and one not yet drawn combine
// in two stages, each stage reading its own texture.
TEST_F(D3d9Device, TexturesFirstDrawnBesideOthersKeepToTheirStages) {
    auto solid = [&](D3DCOLOR c) {
        IDirect3DTexture9* t = nullptr;
        EXPECT_EQ(device_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
        D3DLOCKED_RECT lr;
        if (t && t->LockRect(0, &lr, nullptr, 0) == D3D_OK) {
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 2; ++x)
                    reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = c;
            t->UnlockRect(0);
        }
        return t;
    };
    IDirect3DTexture9* red = solid(0xffff0000);
    IDirect3DTexture9* blue = solid(0xff0000ff);
    ASSERT_TRUE(red && blue);
    DrawTextureColoursOnly();
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.0f, 0), D3D_OK);
    device_->BeginScene();
    auto draw = [&](float x) {
        ASSERT_EQ(DrawTexturedRect(device_, x - 0.5f, 7.5f, x + 3.5f, 11.5f), D3D_OK);
    };
    device_->SetTexture(0, red);
    draw(8);
    device_->SetTexture(1, blue);
    device_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    device_->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    device_->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TEXTURE);
    device_->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
    draw(16);
    device_->EndScene();
    std::vector<uint32_t> px = BackBufferPixels();
    EXPECT_EQ(px[9 * 64 + 9] & 0xffffff, 0xff0000u);
    EXPECT_EQ(px[9 * 64 + 17] & 0xffffff, 0xff00ffu);
    device_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device_->SetTexture(0, nullptr);
    device_->SetTexture(1, nullptr);
    red->Release();
    blue->Release();
}

// A device that presents once per blank shows each frame at the next blank of the 60 Hz clock,
// the frame as it was when Present was called; a present of nothing waits all the same.
TEST_F(D3d9Device, PacedPresentsShowTheirFrameAtTheNextBlank) {
    ASSERT_EQ(device_->Release(), 0u);
    device_ = nullptr;
    TestUseManualClock(TRUE, 1000);
    D3DPRESENT_PARAMETERS pp = WindowedParameters(64);
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    ASSERT_EQ(d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, kWindow,
                                 D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device_),
              D3D_OK);
    auto nowUs = [] {
        LARGE_INTEGER count, freq;
        QueryPerformanceCounter(&count);
        QueryPerformanceFrequency(&freq);
        return (int64_t)((__int128)count.QuadPart * 1000000 / freq.QuadPart);
    };
    auto windowPixel = [] {
        std::vector<uint32_t> window;
        int w = 0, h = 0;
        EXPECT_TRUE(TestReadWindowPixels(kWindow, &window, &w, &h));
        return window.empty() ? 0xdeadbeefu : window[0] & 0xffffff;
    };
    const struct {
        D3DCOLOR clear;
        bool nothing; // an empty source rectangle
        uint32_t shown;
        int64_t blankUs;
    } steps[] = {{0xff102030, false, 0x102030, 1016667},
                 {0xff405060, true, 0x102030, 1033334},
                 {0xff405060, false, 0x405060, 1050000}};
    TestResetGdi();
    for (const auto& step : steps) {
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, step.clear, 1.0f, 0), D3D_OK);
        RECT none = {8, 8, 8, 8};
        ASSERT_EQ(device_->Present(step.nothing ? &none : nullptr, nullptr, nullptr, nullptr), D3D_OK);
        EXPECT_EQ(nowUs(), step.blankUs);
        EXPECT_EQ(windowPixel(), step.shown);
    }
    TestUseManualClock(FALSE);
}

// A present shows the back buffer as it is, whether it holds one whole clear's colour and nothing
// else or something changed it after the clear; in a window made with GL the GL hands the frame
// over, in a plain one the frame is read back into the window's pixels.
class D3d9DeviceWindowPresent : public D3d9Device, public ::testing::WithParamInterface<bool> {};

TEST_P(D3d9DeviceWindowPresent, PresentsShowClearsAndWhatCameAfterThem) {
    const bool gl = GetParam();
    // A real window of the back buffer's size.
    ASSERT_EQ(device_->Release(), 0u);
    device_ = nullptr;
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "PresentClearTest";
    RegisterClassExA(&wc);
    PlatformMakeWindowsWithGl(gl);
    HWND real = CreateWindowExA(0, "PresentClearTest", "t", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr,
                                nullptr);
    PlatformMakeWindowsWithGl(false);
    ASSERT_NE(real, nullptr);
    TestResetD3d9Calls();
    D3DPRESENT_PARAMETERS pp = WindowedParameters(64);
    pp.hDeviceWindow = real;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    ASSERT_EQ(d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, real,
                                 D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device_),
              D3D_OK);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_ZENABLE, FALSE);
    auto present = [&] {
        TestResetGdi();
        EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        std::vector<uint32_t> window;
        int w = 0, h = 0;
        EXPECT_TRUE(TestReadWindowPixels(real, &window, &w, &h));
        std::vector<uint32_t> out(64 * 64, 0xdeadbeef);
        for (int y = 0; y < 64 && y < h; ++y)
            for (int x = 0; x < 64 && x < w; ++x)
                out[y * 64 + x] = window[(size_t)y * w + x] & 0xffffff;
        return out;
    };
    const struct {
        const char* name;
        std::function<void()> after; // what follows a whole clear to 0x203040
        int x, y;                    // a pixel it changed to 0x00ff00, if any (-1: none)
    } cases[] = {
        {"nothing", [] {}, -1, -1},
        {"nothing again", [] {}, -1, -1}, // the first present copies, later ones fill
        {"a draw", [&] { DrawRect(4, 4, 8, 8, 0xff00ff00); }, 5, 5},
        {"a part cleared",
         [&] {
             D3DRECT r = {10, 2, 12, 4};
             device_->Clear(1, &r, D3DCLEAR_TARGET, 0xff00ff00, 1.0f, 0);
         },
         11, 3},
        {"a lock",
         [&] {
             IDirect3DSurface9* bb = nullptr;
             ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
             D3DLOCKED_RECT lr;
             RECT one = {20, 30, 21, 31};
             ASSERT_EQ(bb->LockRect(&lr, &one, 0), D3D_OK);
             *static_cast<uint32_t*>(lr.pBits) = 0xff00ff00;
             bb->UnlockRect();
             bb->Release();
         },
         20, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff203040, 1.0f, 0), D3D_OK);
        c.after();
        std::vector<uint32_t> shown = present();
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const bool changed = c.x >= 0 && x == c.x && y == c.y;
                if (changed || shown[y * 64 + x] == 0x00ff00u) {
                    if (changed) {
                        EXPECT_EQ(shown[y * 64 + x], 0x00ff00u) << x << "," << y;
                    }
                    continue;
                }
                ASSERT_EQ(shown[y * 64 + x], 0x203040u) << x << "," << y;
            }
    }
    const long presents = (long)std::size(cases);
    EXPECT_EQ(TestD3d9Calls().windowPresents, gl ? presents : 0);
    EXPECT_EQ(TestD3d9Calls().readBackPresents, gl ? 0 : presents);
    EXPECT_EQ(device_->Release(), 0u);
    device_ = nullptr;
    DestroyWindow(real);
    TestFlushMessages();
}

INSTANTIATE_TEST_SUITE_P(WindowKinds, D3d9DeviceWindowPresent, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Gl" : "Plain"; });

// The GL's hand-over shows what the read-back shows, pixel for pixel (16-bit channels within a
// step): whole frames, parts of the
// back buffer, frames stretched to a larger window (the emulated small screen), 16-bit back
// buffers, and a destination that leaves part of the window out.
TEST_F(D3d9Device, GlWindowPresentsShowWhatReadBackPresentsShow) {
    ASSERT_EQ(device_->Release(), 0u);
    device_ = nullptr;
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "PresentCompareTest";
    RegisterClassExA(&wc);
    const struct {
        const char* name;
        D3DFORMAT format;
        RECT src, dst; // empty: the whole back buffer, the whole window
        int x, y;      // a pixel of the window that must show the frame's green rectangle
    } cases[] = {
        {"whole frame", D3DFMT_X8R8G8B8, {}, {}, 12, 20},
        {"16-bit frame", D3DFMT_R5G6B5, {}, {}, 12, 20},
        {"part of the frame", D3DFMT_X8R8G8B8, {8, 16, 40, 40}, {0, 0, 32, 24}, 4, 4},
        {"stretched twice", D3DFMT_X8R8G8B8, {0, 0, 32, 32}, {0, 0, 64, 64}, 24, 40},
        {"stretched 16-bit", D3DFMT_R5G6B5, {0, 0, 32, 32}, {0, 0, 64, 64}, 24, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> shown[2];
        for (int gl = 0; gl < 2; ++gl) {
            PlatformMakeWindowsWithGl(gl != 0);
            HWND window = CreateWindowExA(0, "PresentCompareTest", "t", WS_POPUP, 0, 0, 64, 64, nullptr,
                                          nullptr, nullptr, nullptr);
            PlatformMakeWindowsWithGl(false);
            ASSERT_NE(window, nullptr);
            D3DPRESENT_PARAMETERS pp = WindowedParameters(64, c.format);
            pp.hDeviceWindow = window;
            pp.SwapEffect = D3DSWAPEFFECT_COPY;
            ASSERT_EQ(d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                         D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device_),
                      D3D_OK);
            device_->SetRenderState(D3DRS_LIGHTING, FALSE);
            device_->SetRenderState(D3DRS_ZENABLE, FALSE);
            ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff203040, 1.0f, 0), D3D_OK);
            DrawRect(8, 16, 20, 28, 0xff00ff00);
            DrawRect(30, 2, 33, 60, 0xffc08010);
            TestResetGdi();
            TestResetD3d9Calls();
            const bool whole = c.src.right == 0;
            ASSERT_EQ(device_->Present(whole ? nullptr : &c.src, whole ? nullptr : &c.dst, nullptr, nullptr),
                      D3D_OK);
            EXPECT_EQ(TestD3d9Calls().windowPresents, gl);
            int w = 0, h = 0;
            EXPECT_TRUE(TestReadWindowPixels(window, &shown[gl], &w, &h));
            EXPECT_EQ(w, 64);
            EXPECT_EQ(h, 64);
            ASSERT_EQ(device_->Release(), 0u);
            device_ = nullptr;
            DestroyWindow(window);
            TestFlushMessages();
        }
        ASSERT_EQ(shown[0].size(), 64u * 64u);
        ASSERT_EQ(shown[1].size(), 64u * 64u);
        EXPECT_EQ(shown[1][c.y * 64 + c.x] & 0xffffff, 0x00ff00u);
        const RECT& d = c.dst;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                // Outside a destination the read-back leaves the window as it was; the GL shows black.
                if (d.right != 0 && (x >= d.right || y >= d.bottom)) {
                    ASSERT_EQ(shown[1][y * 64 + x] & 0xffffff, 0u) << x << "," << y;
                    continue;
                }
                // 16-bit channels are widened to 8 bits by the GL's copy with rounding, as the
                // software path widens them, and by the read-back by repeating their top bits: they
                // may differ by one step.
                const int slack = c.format == D3DFMT_R5G6B5 ? 1 : 0;
                for (int shift : {0, 8, 16}) {
                    const int a = (int)(shown[1][y * 64 + x] >> shift & 0xff);
                    const int b = (int)(shown[0][y * 64 + x] >> shift & 0xff);
                    ASSERT_LE(std::abs(a - b), slack) << x << "," << y << " shift " << shift;
                }
            }
    }
}

TEST(D3d9DeviceSwitches, EnvironmentSwitchForcesTheSoftwarePath) {
    setenv("QUILLORN_SOFTWARE_RENDERING", "1", 1);
    EXPECT_EQ(Direct3DCreate9(D3D_SDK_VERSION), nullptr);
    setenv("QUILLORN_SOFTWARE_RENDERING", "0", 1);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    EXPECT_NE(d3d, nullptr);
    if (d3d) d3d->Release();
    unsetenv("QUILLORN_SOFTWARE_RENDERING");
}

// Under SDL's dummy driver no GL context can be made: the object exists, the device does not.
TEST(D3d9DeviceSwitches, CreateDeviceFailsWithoutAGlContext) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
            if (!d3d) std::exit(2);
            D3DPRESENT_PARAMETERS pp = WindowedParameters(64);
            pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
            IDirect3DDevice9* device = reinterpret_cast<IDirect3DDevice9*>(1);
            HRESULT hr = d3d->CreateDevice(0, D3DDEVTYPE_HAL, kWindow, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                                           &pp, &device);
            d3d->Release();
            std::exit(hr == D3DERR_NOTAVAILABLE && device == nullptr && ComLiveObjectCount() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(D3d9DeviceSwitches, InjectedCreateDeviceFailureLeavesNothingBehind) {
    TestUseVideoDriver("offscreen");
    long baseline = ComLiveObjectCount();
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS pp = WindowedParameters(16);
    IDirect3DDevice9* device = nullptr;
    TestFailCall("IDirect3D9::CreateDevice");
    EXPECT_EQ(
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, kWindow, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device),
        D3DERR_NOTAVAILABLE);
    EXPECT_EQ(device, nullptr);
    // Bad parameters fail after the context exists, and free what they had made.
    pp.BackBufferFormat = D3DFMT_DXT1;
    EXPECT_EQ(
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, kWindow, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device),
        D3DERR_INVALIDCALL);
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_A8R8G8B8;
    EXPECT_EQ(
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, kWindow, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device),
        D3DERR_INVALIDCALL);
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, kWindow, 0, &pp, &device), D3DERR_INVALIDCALL);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(d3d->Release(), 0u);
    EXPECT_EQ(ComLiveObjectCount(), baseline);
    TestClearFailures();
}
} // namespace

// A MANAGED texture's GPU copy follows every unlock, including one that writes zeros over
// pixels that were not zero (a fresh, still-clear level may skip uploading zeros).
TEST_F(D3d9Device, ManagedTextureShowsEveryUnlockedWriteIncludingZeros) {
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    auto fill = [&](const RECT* r, uint32_t c) {
        D3DLOCKED_RECT lr;
        ASSERT_EQ(t->LockRect(0, &lr, r, 0), D3D_OK);
        int w = r ? r->right - r->left : 8, h = r ? r->bottom - r->top : 8;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + (size_t)y * lr.Pitch)[x] = c;
        ASSERT_EQ(t->UnlockRect(0), D3D_OK);
    };
    auto drawn = [&](int x, int y) {
        device_->BeginScene();
        device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff808080, 1.0f, 0);
        device_->SetTexture(0, t);
        device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        EXPECT_EQ(DrawTexturedRect(device_, 0, 0, 64, 64), D3D_OK);
        device_->EndScene();
        device_->SetTexture(0, nullptr);
        return BackBufferPixels()[y * 64 + x] & 0xffffffu;
    };
    fill(nullptr, 0); // clearing a fresh level
    EXPECT_EQ(drawn(4, 4), 0u);
    fill(nullptr, 0xff20c040);
    EXPECT_EQ(drawn(4, 4), 0x20c040u);
    RECT left = {0, 0, 4, 8};
    fill(&left, 0);
    EXPECT_EQ(drawn(4, 4), 0u);
    EXPECT_EQ(drawn(60, 4), 0x20c040u);
    t->Release();
}

// A texture made after one of the same shape was released (and its frame presented) reads zero,
// in its memory copy and when drawn, whatever the released one was given; writes then show.
TEST_F(D3d9Device, TextureMadeAfterAReleasedOneOfTheSameShapeStartsClear) {
    auto make = [&] {
        IDirect3DTexture9* t = nullptr;
        EXPECT_EQ(device_->CreateTexture(8, 8, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
        return t;
    };
    auto fill = [&](IDirect3DTexture9* t, UINT level, const RECT* r, DWORD flags, uint32_t c) {
        D3DLOCKED_RECT lr;
        ASSERT_EQ(t->LockRect(level, &lr, r, flags), D3D_OK);
        for (LONG y = 0; y < r->bottom - r->top; ++y)
            for (LONG x = 0; x < r->right - r->left; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + (size_t)y * lr.Pitch)[x] = c;
        ASSERT_EQ(t->UnlockRect(level), D3D_OK);
    };
    auto drawn = [&](IDirect3DTexture9* t) {
        device_->BeginScene();
        device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff808080, 1.0f, 0);
        device_->SetTexture(0, t);
        device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        EXPECT_EQ(DrawTexturedRect(device_, 0, 0, 64, 64), D3D_OK);
        device_->EndScene();
        device_->SetTexture(0, nullptr);
        return BackBufferPixels();
    };
    auto allZero = [&](IDirect3DTexture9* t, UINT level, UINT side) {
        D3DLOCKED_RECT lr;
        EXPECT_EQ(t->LockRect(level, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        bool zero = true;
        for (UINT y = 0; y < side; ++y)
            for (UINT x = 0; x < side * 4; ++x)
                zero = zero && static_cast<uint8_t*>(lr.pBits)[(size_t)y * lr.Pitch + x] == 0;
        t->UnlockRect(level);
        return zero;
    };
    for (int round = 0; round < 3; ++round) {
        IDirect3DTexture9* old = make();
        const RECT part = {2, 3, 6, 5}, bottom = {0, 6, 8, 8}, small = {0, 0, 4, 4};
        fill(old, 0, &part, 0, 0xff20c040);
        fill(old, 0, &bottom, D3DLOCK_READONLY, 0xffffffff); // bytes changed under a read-only lock
        fill(old, 1, &small, 0, 0xff102030);
        EXPECT_EQ(drawn(old)[32 * 64 + 32] & 0xffffffu, 0x20c040u);
        old->Release();
        EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        IDirect3DTexture9* t = make();
        EXPECT_TRUE(allZero(t, 0, 8));
        EXPECT_TRUE(allZero(t, 1, 4));
        std::vector<uint32_t> pixels = drawn(t);
        for (int i = 0; i < 64 * 64; ++i)
            ASSERT_EQ(pixels[i] & 0xffffffu, 0u) << round << ": pixel " << i;
        fill(t, 0, &bottom, 0, 0xff0000ff);
        EXPECT_EQ(drawn(t)[60 * 64 + 4] & 0xffffffu, 0x0000ffu);
        t->Release();
    }
}
