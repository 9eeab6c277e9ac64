// YUV offscreen surfaces beyond the reference's cases (d3d9_yuv_cases.h): the test control that hides
// the formats, the calls such a surface is refused in, and a frame stretched into a larger 16-bit
// target.
#include "platform/com_object.h"
#include "platform/d3d9.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "tests/support/device_test_setup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {
const HWND kWindow = reinterpret_cast<HWND>(0x7d3a);
const D3DFORMAT kYv12 = (D3DFORMAT)MAKEFOURCC('Y', 'V', '1', '2');
const D3DFORMAT kYuvFormats[] = {kYv12, D3DFMT_YUY2, D3DFMT_UYVY};

// A 32x32 device; the failures a test asks for end with it.
class D3d9Yuv : public OffscreenDeviceTest {
  protected:
    D3d9Yuv() : OffscreenDeviceTest(kWindow, 32, false) {}
    void TearDown() override {
        OffscreenDeviceTest::TearDown();
        TestClearFailures();
    }
    // Creates a default-pool YUV surface, 8 x 4 unless asked otherwise; on failure it records a
    // non-fatal expectation and returns null, so callers check the pointer themselves.
    IDirect3DSurface9* MakeYuv(D3DFORMAT format, UINT w = 8, UINT h = 4) {
        IDirect3DSurface9* s = nullptr;
        EXPECT_EQ(device_->CreateOffscreenPlainSurface(w, h, format, D3DPOOL_DEFAULT, &s, nullptr), D3D_OK);
        return s;
    }
};

// Each mask hides some formats: the hidden ones are neither reported nor made, the rest still are.
TEST_F(D3d9Yuv, HiddenFormatsAreNeitherOfferedNorMade) {
    // The mask runs over all eight combinations of three bits, and bit i hides kYuvFormats[i]. For
    // example, hidden 5 (bits 0 and 2) hides YV12 and UYVY and leaves YUY2 offered.
    for (DWORD hidden = 0; hidden < 8; ++hidden) {
        TestD3d9Options options;
        options.noYuv = hidden;
        TestSetD3d9Options(options);
        for (int i = 0; i < 3; ++i) {
            const D3DFORMAT f = kYuvFormats[i];
            const bool offered = !(hidden & (1u << i));
            SCOPED_TRACE(testing::Message() << "hidden " << hidden << ", format " << i);
            EXPECT_EQ(d3d_->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0,
                                              D3DRTYPE_SURFACE, f),
                      offered ? D3D_OK : D3DERR_NOTAVAILABLE);
            EXPECT_EQ(
                d3d_->CheckDeviceFormatConversion(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, f, D3DFMT_X8R8G8B8),
                offered ? D3D_OK : D3DERR_NOTAVAILABLE);
            IDirect3DSurface9* s = nullptr;
            // A hidden format is refused with D3DERR_INVALIDCALL rather than D3DERR_NOTAVAILABLE,
            // and the out pointer must stay null, which the next line checks.
            EXPECT_EQ(device_->CreateOffscreenPlainSurface(8, 8, f, D3DPOOL_DEFAULT, &s, nullptr),
                      offered ? D3D_OK : D3DERR_INVALIDCALL);
            EXPECT_EQ(s != nullptr, offered);
            if (s) s->Release();
        }
    }
}

// What a YUV surface cannot be used for, or how it cannot be used; none of it changes the target.
TEST_F(D3d9Yuv, RefusedUses) {
    IDirect3DSurface9* yuv = MakeYuv(D3DFMT_YUY2);
    IDirect3DSurface9* yv12 = MakeYuv(kYv12);
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(
        device_->CreateRenderTarget(8, 4, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr),
        D3D_OK);
    IDirect3DTexture9* plain = nullptr;
    IDirect3DSurface9* plainLevel = nullptr;
    ASSERT_EQ(device_->CreateTexture(8, 4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &plain, nullptr), D3D_OK);
    ASSERT_EQ(plain->GetSurfaceLevel(0, &plainLevel), D3D_OK);
    IDirect3DSurface9* sys = nullptr;
    ASSERT_EQ(device_->CreateOffscreenPlainSurface(8, 4, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr),
              D3D_OK);
    ASSERT_TRUE(yuv && yv12);
    IDirect3DSurface9* out = nullptr;
    // outside reaches x 10 on an 8-wide surface. oddLeft starts at x 1 and splits a YUY2 pixel
    // pair. oddTop starts at row 1 and splits a YV12 2 x 2 block. evenRect lies on even boundaries
    // in both directions.
    const RECT outside = {0, 0, 10, 4}, oddLeft = {1, 0, 4, 2}, oddTop = {0, 1, 4, 3},
               evenRect = {2, 2, 6, 4};
    D3DLOCKED_RECT lr;
    // YUV surfaces are only made in the default pool, so a system-memory one is refused. A zero
    // width is refused too, and out must remain null after both calls.
    EXPECT_EQ(device_->CreateOffscreenPlainSurface(8, 4, D3DFMT_YUY2, D3DPOOL_SYSTEMMEM, &out, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->CreateOffscreenPlainSurface(0, 4, kYv12, D3DPOOL_DEFAULT, &out, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(out, nullptr);
    // plainLevel belongs to a texture made without D3DUSAGE_RENDERTARGET, so it is no StretchRect
    // destination even for a valid source.
    EXPECT_EQ(device_->StretchRect(yuv, nullptr, plainLevel, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->StretchRect(yuv, nullptr, yv12, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->StretchRect(yuv, &outside, target, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    // Only the filter differs from the call that succeeds further down, so the anisotropic filter
    // alone is what is refused here.
    EXPECT_EQ(device_->StretchRect(yuv, nullptr, target, nullptr, D3DTEXF_ANISOTROPIC), D3DERR_INVALIDCALL);
    // A YUV surface is never a destination: not of StretchRect, not as a render target, and not of
    // ColorFill, GetRenderTargetData or UpdateSurface.
    EXPECT_EQ(device_->StretchRect(target, nullptr, yuv, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->SetRenderTarget(0, yuv), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->ColorFill(yuv, nullptr, 0xFFFFFFFF), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->GetRenderTargetData(yuv, sys), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->UpdateSurface(sys, nullptr, yuv, nullptr), D3DERR_INVALIDCALL);
    // Locks take whole chroma samples: pairs of pixels, and 2 x 2 blocks in YV12.
    EXPECT_EQ(yuv->LockRect(&lr, &oddLeft, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(yv12->LockRect(&lr, &oddTop, 0), D3DERR_INVALIDCALL);
    ASSERT_EQ(yv12->LockRect(&lr, &evenRect, 0), D3D_OK);
    // The pitch is that of the Y plane of the 8-wide YV12 surface, and locking a sub-rectangle
    // does not change it.
    EXPECT_EQ(lr.Pitch, 8);
    EXPECT_EQ(yv12->UnlockRect(), D3D_OK);
    // A locked source is not stretched.
    ASSERT_EQ(yuv->LockRect(&lr, nullptr, 0), D3D_OK);
    EXPECT_EQ(device_->StretchRect(yuv, nullptr, target, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    // A second lock of a surface already locked is refused as well. After the unlock the same
    // StretchRect succeeds, which shows the earlier refusal came from the lock alone.
    EXPECT_EQ(yuv->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(yuv->UnlockRect(), D3D_OK);
    EXPECT_EQ(device_->StretchRect(yuv, nullptr, target, nullptr, D3DTEXF_NONE), D3D_OK);
    // A failing creation fails the YUV formats too.
    TestFailCall("IDirect3DDevice9::CreateOffscreenPlainSurface");
    EXPECT_EQ(device_->CreateOffscreenPlainSurface(8, 4, D3DFMT_UYVY, D3DPOOL_DEFAULT, &out, nullptr),
              D3DERR_OUTOFVIDEOMEMORY);
    for (IUnknown* o : std::initializer_list<IUnknown*>{yuv, yv12, target, plainLevel, plain, sys})
        o->Release();
}

// A flat grey frame stretched with filtering over a larger R5G6B5 target stays flat grey: Y 126 with
// neutral chroma is (128, 128, 128), which R5G6B5 holds as (132, 130, 132).
TEST_F(D3d9Yuv, StretchedIntoALargerSixteenBitTarget) {
    for (D3DFORMAT f : kYuvFormats) {
        IDirect3DSurface9* s = MakeYuv(f, 4, 2);
        ASSERT_NE(s, nullptr);
        D3DLOCKED_RECT lr;
        ASSERT_EQ(s->LockRect(&lr, nullptr, 0), D3D_OK);
        uint8_t* bits = static_cast<uint8_t*>(lr.pBits);
        if (f == kYv12) {
            // For a 4 x 2 YV12 surface, the Y plane is two rows at the full pitch. The Cr and Cb
            // planes follow as one row each at half the pitch, so two half-pitch rows cover both
            // chroma planes.
            std::memset(bits, 126, size_t(lr.Pitch) * 2);
            std::memset(bits + size_t(lr.Pitch) * 2, 128, size_t(lr.Pitch / 2) * 2);
        } else {
            // Two rows of pitch bytes, filled a byte pair at a time. YUY2 keeps Y in even bytes
            // and chroma in odd ones, and UYVY the other way round. U and V alternate in the
            // chroma bytes, so both get 128.
            for (int i = 0; i < lr.Pitch * 2; i += 2) {
                bits[i + (f == D3DFMT_YUY2 ? 0 : 1)] = 126;
                bits[i + (f == D3DFMT_YUY2 ? 1 : 0)] = 128;
            }
        }
        ASSERT_EQ(s->UnlockRect(), D3D_OK);
        IDirect3DSurface9* target = nullptr;
        IDirect3DSurface9* sys = nullptr;
        ASSERT_EQ(device_->CreateRenderTarget(12, 6, D3DFMT_R5G6B5, D3DMULTISAMPLE_NONE, 0, FALSE, &target,
                                              nullptr),
                  D3D_OK);
        ASSERT_EQ(
            device_->CreateOffscreenPlainSurface(12, 6, D3DFMT_R5G6B5, D3DPOOL_SYSTEMMEM, &sys, nullptr),
            D3D_OK);
        // The black fill is what the border outside `to` must still hold afterwards, read back as
        // 0 in R5G6B5.
        ASSERT_EQ(device_->ColorFill(target, nullptr, 0xFF000000), D3D_OK);
        const RECT to = {1, 1, 11, 5};
        EXPECT_EQ(device_->StretchRect(s, nullptr, target, &to, D3DTEXF_LINEAR), D3D_OK);
        ASSERT_EQ(device_->GetRenderTargetData(target, sys), D3D_OK);
        ASSERT_EQ(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 12; ++x) {
                uint16_t v;
                std::memcpy(&v, static_cast<uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch + 2 * x, 2);
                const bool inside = x >= 1 && x < 11 && y >= 1 && y < 5;
                // The expected word is 5-bit red 16, 6-bit green 32 and 5-bit blue 16. Widened to
                // 8 bits, 16 * 255 / 31 rounds to 132 and 32 * 255 / 63 rounds to 130. Linear
                // filtering of a flat frame may not change it anywhere inside the rectangle.
                EXPECT_EQ(v, inside ? (16 << 11 | 32 << 5 | 16) : 0)
                    << "format " << f << " at " << x << ", " << y;
            }
        sys->UnlockRect();
        sys->Release();
        target->Release();
        s->Release();
    }
}

} // namespace
