// A lost device is rebuilt when the window becomes active again: the restore hook runs, the states
// and the draw target come back, and repeated losses leave no device object behind.
#include "tests/graphics/device_engine_fixture.h"

#include "core/input.h"
#include "core/window_internal.h"
#include "graphics/draw_state.h"
#include "graphics/draw_state_internal.h"
#include "graphics/graph.h"
#include "graphics/presentation.h"
#include "graphics/render_state_cache.h"
#include "graphics/screen_mode.h"
#include "graphics/software_screen.h"
#include "platform/testing_gdi.h"
#include "platform/win32.h"
#include "tests/support/path_frames.h"

namespace {

using DeviceRecovery = DeviceEngineTest;

int g_hookCalls = 0;
void CountingHook() {
    ++g_hookCalls;
}

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

void SetBackground(int rgb) {
    WindowSettings& settings = g_window.settings;
    settings.backgroundSet = 1;
    settings.backgroundRed = rgb >> 16 & 0xFF;
    settings.backgroundGreen = rgb >> 8 & 0xFF;
    settings.backgroundBlue = rgb & 0xFF;
}

uint32_t WindowPixel(int x, int y) {
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    if (!TestReadWindowPixels(GetMainHwnd(), &pixels, &w, &h) || x >= w || y >= h) return 0xDEADBEEF;
    return pixels[(size_t)y * w + x];
}

const char kCreation[] = "IDirect3DDevice9 オブジェクトを取得します";

TEST_F(DeviceRecovery, ActivationAfterALossRebuildsTheDeviceFiftyTimes) {
    START_ON_DEVICE_OR_SKIP();
    ASSERT_EQ(SetGraphRestoreHook(&CountingHook), 0);
    ASSERT_EQ(SelectDrawTarget(-2), 0);
    SetDrawingRect(10, 20, 300, 200);
    SetBackground(0x305070);
    ClearTargetScreen();
    ASSERT_EQ(ShowBackScreen(), 0);
    const long objectsRunning = ComLiveObjectCount();
    const size_t creations = CountOf(ReadEngineLog(), kCreation);

    for (int round = 1; round <= 50; ++round) {
        SCOPED_TRACE(round);
        g_hookCalls = 0;
        EXPECT_EQ(LoseDeviceAndActivate(), -1); // the present finds the device lost
        ASSERT_EQ(g_screenState.hardware, 1);
        ASSERT_EQ(g_hookCalls, 1);
        ASSERT_EQ(CountOf(ReadEngineLog(), kCreation), creations + (size_t)round);
        // The draw target, its area and the device's copy of the area come back.
        EXPECT_EQ(GetDrawTarget(), -2);
        EXPECT_EQ(g_drawState.drawArea.left, 10);
        EXPECT_EQ(g_drawState.drawArea.bottom, 200);
        D3DVIEWPORT9 vp;
        ASSERT_EQ(g_graphicsDevice.device->GetViewport(&vp), D3D_OK);
        EXPECT_EQ(vp.X, 10u);
        EXPECT_EQ(vp.Height, 180u);
        // The reset stops input too; its next use starts it again.
        QueryKeyDown(1);
        ASSERT_EQ(ComLiveObjectCount(), objectsRunning);
    }
    // The rebuilt device draws and presents.
    SetBackground(0x70A0C0);
    ClearTargetScreen();
    ASSERT_EQ(ShowBackScreen(), 0);
    EXPECT_EQ(WindowPixel(5, 5), 0x70A0C0u);
    g_window.settings.backgroundSet = 0;
    SetGraphRestoreHook(nullptr);
}

// An activation with a device that still presents leaves it alone.
TEST_F(DeviceRecovery, ActivationWithAWorkingDeviceKeepsIt) {
    START_ON_DEVICE_OR_SKIP();
    IDirect3DDevice9* device = g_graphicsDevice.device;
    const size_t creations = CountOf(ReadEngineLog(), kCreation);
    SendMessageA(GetMainHwnd(), WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(g_graphicsDevice.device, device);
    EXPECT_EQ(CountOf(ReadEngineLog(), kCreation), creations);
}

// A reset whose new device cannot be made ends on the software path, which draws and presents.
TEST_F(DeviceRecovery, ResetThatCannotMakeADeviceEndsOnTheSoftwarePath) {
    START_ON_DEVICE_OR_SKIP();
    TestFailCall("IDirect3D9::CreateDevice", 2);
    EXPECT_EQ(ResetGraphicsDevice(), 0);
    EXPECT_EQ(g_screenState.hardware, 0);
    EXPECT_EQ(g_graphicsDevice.device, nullptr);
    EXPECT_EQ(g_graphicsDevice.direct3D, nullptr);
    ASSERT_TRUE(IsMemImgReady(&g_primaryScreenMemImg));
    SelectDrawTarget(-2);
    SetBackground(0x204080);
    EXPECT_EQ(ClearTargetScreen(), 0);
    EXPECT_EQ(ShowBackScreen(), 0);
    EXPECT_EQ(WindowPixel(0, 0), 0x204080u);
    g_window.settings.backgroundSet = 0;
}

} // namespace
