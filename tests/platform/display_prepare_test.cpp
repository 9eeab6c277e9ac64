// Bringing the display up ahead of the first device: the device made afterwards draws, clears and
// tests depth exactly as one made without it, and takes over the programs built ahead; the
// environment is never written while the driver loads on a thread of its own.
#include "platform/com_object.h"
#include "platform/d3d9.h"
#include "platform/display_prepare.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "platform/window_internal.h"
#include "tests/support/device_test_setup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>
#include <vector>

namespace {
// While watched, every write that changes the environment holds on for a while before it writes,
// and a read from any other thread meanwhile is counted: the C library moves the environment's
// array on such a write and frees the old one, under the feet of a reader still walking it.
std::atomic<bool> g_watchEnvironment{false};
std::atomic<pid_t> g_environmentWriter{0};
std::atomic<int> g_watchedWrites{0};
std::atomic<int> g_readsDuringWrites{0};

template <class F> F NextDefinition(std::atomic<F>& slot, const char* name) {
    F f = slot.load();
    if (!f) {
        f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
        slot = f;
    }
    return f;
}
using SetEnv = int (*)(const char*, const char*, int);
using GetEnv = char* (*)(const char*);
std::atomic<SetEnv> g_setenv{nullptr};
std::atomic<GetEnv> g_getenv{nullptr}, g_secureGetenv{nullptr};

void NoteRead() {
    const pid_t writer = g_environmentWriter.load();
    if (writer != 0 && writer != gettid()) ++g_readsDuringWrites;
}
} // namespace

// This program's own setenv, getenv and secure_getenv come ahead of the C library's (for the
// libraries it loads too) and hand every call on to it.
extern "C" int setenv(const char* name, const char* value, int overwrite) noexcept {
    const SetEnv real = NextDefinition(g_setenv, "setenv");
    const bool changes = overwrite || !NextDefinition(g_getenv, "getenv")(name);
    if (!g_watchEnvironment || !changes) return real(name, value, overwrite);
    ++g_watchedWrites;
    g_environmentWriter = gettid();
    usleep(50000);
    const int result = real(name, value, overwrite);
    g_environmentWriter = 0;
    return result;
}
extern "C" char* getenv(const char* name) noexcept {
    NoteRead();
    return NextDefinition(g_getenv, "getenv")(name);
}
extern "C" char* secure_getenv(const char* name) noexcept {
    NoteRead();
    return NextDefinition(g_secureGetenv, "secure_getenv")(name);
}

namespace {
const HWND kWindow = reinterpret_cast<HWND>(0x7d3a);

// A 32x32 device with a depth buffer and a lockable back buffer, made after the display was brought
// up ahead of it.
class PreparedDisplay : public OffscreenDeviceTest {
  protected:
    PreparedDisplay() : OffscreenDeviceTest(kWindow, 32, true) {}
    // Each test runs in its own process under CTest: the warm-up is the first GL work.
    void BeforeDevice() override { PrepareDisplayEarly(TRUE); }
    void TearDown() override {
        OffscreenDeviceTest::TearDown();
        PlatformMakeWindowsWithGl(false);
    }
    HRESULT MakeDevice() { return OffscreenDeviceTest::MakeDevice(&device_); }

    uint32_t Pixel(int x, int y) {
        IDirect3DSurface9* bb = nullptr;
        uint32_t out = 0xdeadbeef;
        EXPECT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
        D3DLOCKED_RECT lr;
        if (bb && bb->LockRect(&lr, nullptr, D3DLOCK_READONLY) == D3D_OK) {
            out =
                reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(lr.pBits) + (size_t)y * lr.Pitch)[x];
            bb->UnlockRect();
        }
        if (bb) bb->Release();
        return out & 0xffffff;
    }

    void Fill(float x0, float y0, float x1, float y1, float z, D3DCOLOR c) {
        ColorVertex v[4] = {{x0, y0, z, 1, c}, {x1, y0, z, 1, c}, {x0, y1, z, 1, c}, {x1, y1, z, 1, c}};
        device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]), D3D_OK);
    }
};

// The first draws meet the state the warm-up went through (depth testing without writes, blending,
// a 16-bit texture); none of it may linger: a depth clear still reaches the depth buffer, blending
// and the depth test stay off until asked for, and a textured draw blends as asked.
TEST_F(PreparedDisplay, TheDeviceDrawsAsIfNothingHadComeBefore) {
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetRenderState(D3DRS_ZENABLE, FALSE);
    device_->BeginScene();
    // Depth off, blending off: an opaque fill replaces what is there, alpha or not.
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff0000ff, 0.25f, 0), D3D_OK);
    Fill(0, 0, 8, 8, 0.5f, 0x20ff0000);
    EXPECT_EQ(Pixel(4, 4), 0xff0000u);

    // The depth clear was written: a fill behind it is rejected, one in front passes.
    device_->SetRenderState(D3DRS_ZENABLE, TRUE);
    device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    device_->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    Fill(8, 0, 16, 8, 0.5f, 0xff00ff00);
    Fill(16, 0, 24, 8, 0.125f, 0xff00ff00);
    EXPECT_EQ(Pixel(12, 4), 0x0000ffu);
    EXPECT_EQ(Pixel(20, 4), 0x00ff00u);
    device_->SetRenderState(D3DRS_ZENABLE, FALSE);

    // A half-transparent white texel over blue, blended and modulated by a white diffuse.
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A4R4G4B4, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = 0x8fff;
    ASSERT_EQ(t->UnlockRect(0), D3D_OK);
    device_->SetTexture(0, t);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    ASSERT_EQ(DrawTexturedRect(device_, 0, 16, 8, 24), D3D_OK);
    device_->EndScene();
    const uint32_t blended = Pixel(4, 20);
    // 0x88 of white over blue: red and green near 0x88, blue full.
    EXPECT_NEAR((int)(blended >> 16), 0x88, 2);
    EXPECT_NEAR((int)((blended >> 8) & 0xff), 0x88, 2);
    EXPECT_EQ(blended & 0xff, 0xffu);
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    device_->SetTexture(0, nullptr);
    t->Release();
}

// A program built ahead goes to one device only: once that device is gone (and its programs with
// it), the next device still has working programs of its own.
TEST_F(PreparedDisplay, ADeviceMadeAfterTheFirstIsGoneStillDraws) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        device_->SetRenderState(D3DRS_LIGHTING, FALSE);
        device_->SetRenderState(D3DRS_ZENABLE, FALSE);
        device_->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
        device_->BeginScene();
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.0f, 0), D3D_OK);
        Fill(0, 0, 8, 8, 0, 0xff00ff00);
        device_->EndScene();
        EXPECT_EQ(Pixel(4, 4), 0x00ff00u);
        if (round == 0) {
            EXPECT_EQ(device_->Release(), 0u);
            device_ = nullptr;
            ASSERT_EQ(MakeDevice(), D3D_OK);
        }
    }
}

// Presents to a window without GL go through a program shared by every device on the context:
// each device in turn, the second made after the first is gone, shows exactly its own back buffer
// in the window, whole (as the start-up's presents are) and in part at an offset.
TEST_F(PreparedDisplay, EveryDevicePresentsItsOwnPixels) {
    const D3DCOLOR colours[2] = {0xff3060a0, 0xffa06030};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        device_->SetRenderState(D3DRS_LIGHTING, FALSE);
        device_->SetRenderState(D3DRS_ZENABLE, FALSE);
        device_->BeginScene();
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, colours[round], 1.0f, 0), D3D_OK);
        Fill(8, 4, 16, 12, 0, 0xff00ff00);
        device_->EndScene();
        TestResetGdi();
        ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        std::vector<uint32_t> window;
        int w = 0, h = 0;
        ASSERT_TRUE(TestReadWindowPixels(kWindow, &window, &w, &h));
        ASSERT_GE(w, 32);
        ASSERT_GE(h, 32);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const bool inside = x >= 8 && x < 16 && y >= 4 && y < 12;
                ASSERT_EQ(window[y * w + x] & 0xffffff, inside ? 0x00ff00u : (colours[round] & 0xffffff))
                    << x << "," << y;
            }
        // The part from (8, 4) on, unstretched at the window's corner: the fill comes first.
        RECT src = {8, 4, 24, 20}, dst = {0, 0, 16, 16};
        TestResetGdi();
        ASSERT_EQ(device_->Present(&src, &dst, nullptr, nullptr), D3D_OK);
        ASSERT_TRUE(TestReadWindowPixels(kWindow, &window, &w, &h));
        EXPECT_EQ(window[0] & 0xffffff, 0x00ff00u);
        EXPECT_EQ(window[7 * w + 7] & 0xffffff, 0x00ff00u);
        EXPECT_EQ(window[8 * w + 8] & 0xffffff, colours[round] & 0xffffff);
        if (round == 0) {
            EXPECT_EQ(device_->Release(), 0u);
            device_ = nullptr;
            ASSERT_EQ(MakeDevice(), D3D_OK);
        }
    }
}
// The window the start-up makes after the display was prepared carries GL: the device's presents
// hand their frames to it without reading them back.
TEST_F(PreparedDisplay, AWindowMadeAfterwardsTakesFramesFromTheGl) {
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "PreparedDisplayTest";
    RegisterClassExA(&wc);
    HWND window = CreateWindowExA(0, "PreparedDisplayTest", "t", WS_POPUP, 0, 0, 32, 32, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_ZENABLE, FALSE);
    device_->BeginScene();
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff3060a0, 1.0f, 0), D3D_OK);
    Fill(8, 4, 16, 12, 0, 0xff00ff00);
    device_->EndScene();
    TestResetGdi();
    TestResetD3d9Calls();
    ASSERT_EQ(device_->Present(nullptr, nullptr, window, nullptr), D3D_OK);
    EXPECT_EQ(TestD3d9Calls().windowPresents, 1);
    EXPECT_EQ(TestD3d9Calls().readBackPresents, 0);
    std::vector<uint32_t> shown;
    int w = 0, h = 0;
    ASSERT_TRUE(TestReadWindowPixels(window, &shown, &w, &h));
    ASSERT_EQ(w, 32);
    ASSERT_EQ(h, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const bool inside = x >= 8 && x < 16 && y >= 4 && y < 12;
            ASSERT_EQ(shown[y * w + x] & 0xffffff, inside ? 0x00ff00u : 0x3060a0u) << x << "," << y;
        }
    // The window goes while the context draws into it; the device goes on drawing.
    DestroyWindow(window);
    TestFlushMessages();
    device_->BeginScene();
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.0f, 0), D3D_OK);
    Fill(0, 0, 8, 8, 0, 0xffff0000);
    device_->EndScene();
    EXPECT_EQ(Pixel(4, 4), 0xff0000u);
}

// The early start loads the GL driver on a thread of its own while the video starts, and the
// driver's libraries read the environment as they load; the video start writes a variable of its
// own. It is written before that thread starts, never while it runs. In a fresh process (the check
// runs in one), where neither the video nor the driver has started yet.
TEST(PreparedDisplayEnvironment, IsNotWrittenWhileTheDriverLoadsOnAThreadOfItsOwn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            UseOffscreenDevice();
            unsetenv("SDL_VIDEO_X11_NODIRECTCOLOR");
            g_watchEnvironment = true;
            PrepareDisplayEarly(TRUE);
            g_watchEnvironment = false;
            std::fprintf(stderr, "writes %d, reads from other threads during them %d\n",
                         g_watchedWrites.load(), g_readsDuringWrites.load());
            std::fflush(stderr);
            std::_Exit(g_watchedWrites > 0 && g_readsDuringWrites == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "writes [1-9][0-9]*, reads from other threads during them 0");
}
} // namespace
