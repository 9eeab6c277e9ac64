// Start-up on the device path: the device, its depth buffer and texture formats as the log shows
// them, presenting through the swap chain, and the ways back to the software path.
#include "tests/graphics/device_engine_fixture.h"

#include "core/engine.h"
#include "core/file_layer.h"
#include "core/window.h"
#include "core/window_internal.h"
#include "graphics/draw_state.h"
#include "graphics/graph.h"
#include "graphics/presentation.h"
#include "graphics/screen_mode.h"
#include "graphics/screen_state.h"
#include "graphics/screen_state_internal.h"
#include "graphics/testing_graphics.h"
#include "lifecycle/engine_lifecycle.h"
#include "platform/com_object.h"
#include "platform/testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using DeviceStartup = DeviceEngineTest;

TEST_F(DeviceStartup, LogShowsDeviceDepthAndTextureFormatsInOrder) {
    START_ON_DEVICE_OR_SKIP();
    const GraphicsDevice& gd = g_graphicsDevice;
    ASSERT_NE(gd.device, nullptr);
    EXPECT_NE(gd.swapChain, nullptr);
    EXPECT_NE(gd.backBuffer, nullptr);
    ASSERT_NE(gd.depthBuffer, nullptr);
    // The depth buffer is a power of two each way, so it serves every render-target texture.
    EXPECT_EQ(gd.depthWidth, 1024);
    EXPECT_EQ(gd.depthHeight, 512);
    // A window takes the desktop's depth (32 bits here) whatever was asked.
    EXPECT_EQ(g_screenState.bits, 32);
    EXPECT_EQ(gd.screenFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(gd.depthFormat, D3DFMT_D16);
    EXPECT_EQ(gd.shaderModel2, 0);
    EXPECT_EQ(gd.blendOpSupported, 1);
    EXPECT_GE(gd.maxTextureSize, 256);
    const D3DFORMAT expected[14] = {D3DFMT_R5G6B5,   D3DFMT_X8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8,
                                    D3DFMT_A1R5G5B5, D3DFMT_A8R8G8B8, D3DFMT_DXT1,     D3DFMT_DXT2,
                                    D3DFMT_DXT3,     D3DFMT_DXT4,     D3DFMT_DXT5,     D3DFMT_X1R5G5B5,
                                    D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
    const std::string log = ReadEngineLog();
    static const char* const dxtLines[5] = {"ＤＸＴ１テクスチャフォーマットは D_D3DFMT_DXT1 です",
                                            "ＤＸＴ２テクスチャフォーマットは D_D3DFMT_DXT2 です",
                                            "ＤＸＴ３テクスチャフォーマットは D_D3DFMT_DXT3 です",
                                            "ＤＸＴ４テクスチャフォーマットは D_D3DFMT_DXT4 です",
                                            "ＤＸＴ５テクスチャフォーマットは D_D3DFMT_DXT5 です"};
    for (int i = 0; i < 14; ++i) {
        D3DFORMAT want = expected[i];
        // A compressed format the GL under test lacks takes its fall-back.
        if (i >= 6 && i <= 10 && log.find(dxtLines[i - 6]) == std::string::npos)
            want = i == 6 ? expected[4] : expected[3];
        EXPECT_EQ(gd.textureFormats[i], want) << "entry " << i;
    }
    EXPECT_EQ(gd.drawableFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(gd.alphaTestFormat, D3DFMT_A8R8G8B8);

    ExpectInOrder(ReadEngineLog(), {
                                 "IDirect3D9 オブジェクトを取得します.... 成功",
                                 "IDirect3DDevice9 オブジェクトを取得します.... ",
                                 "ハードウエア頂点演算を使用します",
                                 "成功",
                                 "Driver:quillorn-gl.dll  Description:",
                                 "画面のフォーマットは D3DFMT_X8R8G8B8 です",
                                 "Ｚバッファのフォーマットは D3DFMT_D16 です",
                                 "16bit カラーフォーマットは D_D3DFMT_R5G6B5 です",
                                 "32bit カラーフォーマットは D_D3DFMT_X8R8G8B8 です",
                                 "アルファ付き 16bit カラーフォーマットは D_D3DFMT_A4R4G4B4 です",
                                 "アルファ付き 32bit カラーフォーマットは D_D3DFMT_A8R8G8B8 です",
                                 "アルファテスト用 16bit カラーフォーマットは D_D3DFMT_A1R5G5B5 です",
                                 "アルファテスト用 32bit カラーフォーマットは D_D3DFMT_A8R8G8B8 です",
                                 "ＤＸＴ１テクスチャフォーマットは",
                                 "ＤＸＴ５テクスチャフォーマットは",
                                 "描画用 16bit カラーフォーマットは D_D3DFMT_R5G5B5 です",
                                 "描画用 32bit カラーフォーマットは D_D3DFMT_X8R8G8B8 です",
                                 "描画用アルファ付き 32bit カラーフォーマットは D_D3DFMT_A8R8G8B8 です",
                                 "Ｚバッファを作成します.... 成功",
                                 "プログラマブルシェーダーを使用しません",
                             });
    // The software screen images are never made on the device path.
    EXPECT_FALSE(IsMemImgReady(&g_primaryScreenMemImg));
}

// Without compressed formats every DXT entry takes its fall-back and says so.
TEST_F(DeviceStartup, MissingDxtFallsBackToAlphaFormats) {
    TestD3d9Options options;
    options.noDxt = TRUE;
    TestSetD3d9Options(options);
    START_ON_DEVICE_OR_SKIP();
    const D3DFORMAT* t = g_graphicsDevice.textureFormats;
    EXPECT_EQ(t[6], t[4]);
    for (int i = 7; i <= 10; ++i)
        EXPECT_EQ(t[i], t[3]) << "entry " << i;
    ExpectInOrder(ReadEngineLog(),
                  {"ＤＸＴ１テクスチャフォーマットは使えません", "ＤＸＴ２テクスチャフォーマットは使えません",
                   "ＤＸＴ３テクスチャフォーマットは使えません", "ＤＸＴ４テクスチャフォーマットは使えません",
                   "ＤＸＴ５テクスチャフォーマットは使えません"});
}

// A clear of the screen reaches the window through the swap chain's present.
TEST_F(DeviceStartup, PresentShowsTheBackBufferInTheWindow) {
    START_ON_DEVICE_OR_SKIP();
    WindowSettings& settings = g_window.settings;
    settings.backgroundSet = 1;
    settings.backgroundRed = 0x20, settings.backgroundGreen = 0x80, settings.backgroundBlue = 0xC0;
    ASSERT_EQ(SelectDrawTarget(-2), 0);
    ASSERT_EQ(ClearTargetScreen(), 0);
    ASSERT_EQ(ShowBackScreen(), 0);
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    ASSERT_TRUE(TestReadWindowPixels(GetMainHwnd(), &pixels, &w, &h));
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    EXPECT_EQ(pixels[0], 0x2080C0u);
    EXPECT_EQ(pixels[(size_t)479 * 640 + 639], 0x2080C0u);
    RECT whole = {0, 0, 640, 480};
    EXPECT_EQ(g_screenState.lastPresentRect.right, whole.right);
    EXPECT_EQ(g_screenState.lastPresentRect.bottom, whole.bottom);
    settings.backgroundSet = 0;
}

// Failures on the way fall back to the software path, with every device object released; the
// device's first refusal is retried with software vertex processing.
TEST_F(DeviceStartup, FailedStepsFallBackToTheSoftwarePath) {
    struct Case {
        const char* call;
        int times;
        int hardware;
        const char* logLine;
    };
    const Case cases[] = {
        {"IDirect3D9::CreateDevice", 1, 1, "ソフトウエア頂点演算を使用します"},
        {"IDirect3D9::CreateDevice", 2, 0, "Direct3DDevice9 の作成に失敗しました"},
        {"IDirect3DDevice9::CreateDepthStencilSurface", 1, 0, "Ｚバッファの作成に失敗しました"},
    };
    TestEnableDevicePath(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        TestFailCall(c.call, c.times);
        const int measurements = TestRefreshMeasurementsBegun();
        ASSERT_EQ(InitEngine(), 0);
        std::string log = ReadEngineLog();
        if (log.find("no Direct3D 9 device") != std::string::npos) GTEST_SKIP();
        EXPECT_EQ(g_screenState.hardware, c.hardware);
        // One measurement of the refresh whichever path the start ends on.
        EXPECT_EQ(TestRefreshMeasurementsBegun() - measurements, 1);
        EXPECT_NEAR(g_screenState.refreshInterval, 16667, 2);
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        if (!c.hardware) {
            EXPECT_EQ(g_graphicsDevice.device, nullptr);
            EXPECT_EQ(g_graphicsDevice.direct3D, nullptr);
            EXPECT_EQ(g_graphicsDevice.backBuffer, nullptr);
            EXPECT_TRUE(IsMemImgReady(&g_primaryScreenMemImg));
        }
        EXPECT_EQ(EndEngine(), 0);
        TestClearFailures();
        EXPECT_EQ(ComLiveObjectCount(), liveBefore_);
    }
}

namespace {
// How many refresh measurements had begun when the step after the system report and the window step
// were reached. (Whether one is still running there depends on the machine's speed: on a loaded
// machine it can end before the window step.)
int g_begunAfterTheSystemReport = 0;
int g_begunAtWindow = 0;
int FillTablesNotingTheMeasurement() {
    g_begunAfterTheSystemReport = TestRefreshMeasurementsBegun();
    return FillStreamFunctionTables();
}
int MakeWindowNotingTheMeasurement() {
    g_begunAtWindow = TestRefreshMeasurementsBegun();
    return CreateEngineWindow();
}
int FailTheWindowStep() {
    g_begunAtWindow = TestRefreshMeasurementsBegun();
    return -1;
}
} // namespace

// On the real clock the refresh measurement of a start in a window runs on a thread of its own while
// the start-up goes on: the engine's start begins it as the processor-speed measurement ends (its
// wait covers the window, input and sound set-up and the device's making), a mode change once the
// DirectDraw object is there.
// The engine's start-up, a mode change (which makes the device anew) and the first paced present each
// find it ended, each start measures once, and the device presents meanwhile. (A busy machine may keep
// the real clock's intervals from settling: the interval is then unmeasured, -1.)
TEST_F(DeviceStartup, RealClockMeasurementRunsWhileTheDeviceIsMade) {
    TestUseManualClock(FALSE);
    const int measurements = TestRefreshMeasurementsBegun();
    g_begunAfterTheSystemReport = g_begunAtWindow = 0;
    g_engineSteps.fillStreamFunctionTables = FillTablesNotingTheMeasurement;
    g_engineSteps.createEngineWindow = MakeWindowNotingTheMeasurement;
    START_ON_DEVICE_OR_SKIP();
    EXPECT_EQ(g_begunAfterTheSystemReport - measurements, 1);
    EXPECT_EQ(g_begunAtWindow - measurements, 1);
    EXPECT_FALSE(TestRefreshMeasurementRunning());
    EXPECT_EQ(TestRefreshMeasurementsBegun() - measurements, 1);
    // A window takes the desktop's 32 bits: asking for 16 makes the device anew (and answers that
    // the depth asked for was not reached).
    RequestScreenMode(640, 480, 16, 0);
    ASSERT_EQ(g_screenState.started, 1);
    ASSERT_EQ(g_screenState.hardware, 1);
    EXPECT_EQ(TestRefreshMeasurementsBegun() - measurements, 2);
    SelectDrawTarget(DrawTarget_BackScreen);
    ASSERT_EQ(ClearTargetScreen(), 0);
    ASSERT_EQ(ShowBackScreen(), 0);
    EXPECT_FALSE(TestRefreshMeasurementRunning());
    const int64_t interval = g_screenState.refreshInterval;
    EXPECT_TRUE(interval == -1 || (interval > 15667 && interval < 17667)) << interval;
    RequestScreenMode(640, 480, 16, 0);
    EXPECT_EQ(TestRefreshMeasurementsBegun() - measurements, 3);
    EXPECT_EQ(EndEngine(), 0);
    EXPECT_FALSE(TestRefreshMeasurementRunning());
    EXPECT_EQ(GetDirectDrawObject(), nullptr);
}

// A start that fails at its window ends the measurement it began before it.
TEST_F(DeviceStartup, AStartFailingAtItsWindowEndsItsEarlyMeasurement) {
    TestUseManualClock(FALSE);
    const int measurements = TestRefreshMeasurementsBegun();
    g_begunAtWindow = 0;
    g_engineSteps.createEngineWindow = FailTheWindowStep;
    EXPECT_EQ(InitEngine(), -1);
    EXPECT_EQ(g_begunAtWindow - measurements, 1);
    EXPECT_EQ(TestRefreshMeasurementsBegun() - measurements, 1);
    EXPECT_FALSE(TestRefreshMeasurementRunning());
}

// The software switch and the environment setting both keep the software path.
TEST_F(DeviceStartup, SoftwareSwitchesKeepTheSoftwarePath) {
    TestEnableDevicePath(true);
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant);
        if (variant == 0)
            ASSERT_EQ(SetAllowHardwareRendering(0), 0);
        else
            setenv("QUILLORN_SOFTWARE_RENDERING", "1", 1);
        ASSERT_EQ(InitEngine(), 0);
        EXPECT_EQ(g_screenState.hardware, 0);
        EXPECT_EQ(g_graphicsDevice.device, nullptr);
        EXPECT_TRUE(IsMemImgReady(&g_primaryScreenMemImg));
        EXPECT_EQ(EndEngine(), 0);
        SetAllowHardwareRendering(1);
        unsetenv("QUILLORN_SOFTWARE_RENDERING");
    }
}

// Over a software rasteriser the adapter offers no hardware device, as a machine without a 3D
// driver: the engine starts on its software path with its own log lines, and the switch that asks
// for the device over a software GL brings the device path back.
TEST_F(DeviceStartup, SoftwareGlTakesTheSoftwarePathUnlessTheDeviceIsAskedFor) {
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DADAPTER_IDENTIFIER9 id = {};
    d3d->GetAdapterIdentifier(0, 0, &id);
    // Asked for, the device is offered (the adapter then keeps the GL context for the tests that
    // follow in this process).
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE), D3D_OK);
    d3d->Release();
    const std::string renderer = id.Description;
    if (renderer.find("llvmpipe") == std::string::npos && renderer.find("softpipe") == std::string::npos)
        GTEST_SKIP() << "this GL is not a software rasteriser: " << renderer;
    unsetenv("QUILLORN_DEVICE_ON_SOFTWARE_GL");
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DCAPS9 caps;
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3DERR_NOTAVAILABLE);
    d3d->Release();
    TestEnableDevicePath(true);
    ASSERT_EQ(InitEngine(), 0);
    EXPECT_EQ(g_screenState.hardware, 0);
    EXPECT_EQ(g_graphicsDevice.device, nullptr);
    EXPECT_EQ(g_graphicsDevice.direct3D, nullptr);
    EXPECT_TRUE(IsMemImgReady(&g_primaryScreenMemImg));
    // The log says why: the GL's renderer, and the switch that gives the device over it.
    ExpectInOrder(ReadEngineLog(),
                  {"IDirect3D9 オブジェクトを取得します.... 成功", "Direct3DDevice9 の作成に失敗しました",
                   "OpenGL がソフトウエア描画のためデバイスを作成しません：" + renderer.substr(8) +
                       "（QUILLORN_DEVICE_ON_SOFTWARE_GL=1 で作成します）"});
    EXPECT_EQ(EndEngine(), 0);
    EXPECT_EQ(ComLiveObjectCount(), liveBefore_);

    setenv("QUILLORN_DEVICE_ON_SOFTWARE_GL", "1", 1);
    ASSERT_EQ(InitEngine(), 0);
    EXPECT_EQ(g_screenState.hardware, 1);
    EXPECT_NE(g_graphicsDevice.device, nullptr);
    EXPECT_EQ(EndEngine(), 0);
}

// Shutting down releases every object the device path made.
TEST_F(DeviceStartup, ShutdownReleasesEveryDeviceObject) {
    START_ON_DEVICE_OR_SKIP();
    ASSERT_EQ(EnsureSubBackBuffer(), 0);
    EXPECT_NE(g_graphicsDevice.subBackBuffer, nullptr);
    EXPECT_EQ(ShowBackScreen(), 0);
    EXPECT_EQ(EndEngine(), 0);
    EXPECT_EQ(g_graphicsDevice.device, nullptr);
    EXPECT_EQ(g_graphicsDevice.subBackBuffer, nullptr);
    EXPECT_EQ(ComLiveObjectCount(), liveBefore_);
}

} // namespace
