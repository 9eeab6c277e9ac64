#include "core/engine.h"
#include "graphics/screen_state_internal.h"
#include "lifecycle/engine_lifecycle.h"
#include "core/window.h"
#include "graphics/draw_state.h"
#include "graphics/graph.h"
#include "graphics/presentation.h"
#include "graphics/screen_mode.h"
#include "graphics/screen_state.h"
#include "graphics/testing_graphics.h"
#include "platform/testing.h"

#include <gtest/gtest.h>

namespace {
TEST(GraphicsStartup, WindowModeStartsTheSoftwarePathAndShutsDownTwice) {
    TestEnableDevicePath(false); // no device, whatever video driver an earlier test of this process chose
    TestUseManualClock(TRUE, 1000);
    ChangeWindowMode(1);
    ASSERT_EQ(RequestScreenMode(640, 480, 16, 0), 0); // whatever an earlier start left
    ASSERT_EQ(InitEngine(), 0);
    EXPECT_EQ(g_screenState.started, 1);
    EXPECT_EQ(g_screenState.hardware, 0);
    EXPECT_EQ(g_screenState.width, 640);
    EXPECT_EQ(g_screenState.height, 480);
    EXPECT_EQ(g_screenState.bits, 16);
    EXPECT_NE(GetDirectDrawObject(), nullptr);
    EXPECT_EQ(g_graphicsDevice.direct3D, nullptr);
    // The 60 Hz blank clock measures 16,666.7 us a frame. The start-up measured it on the manual
    // clock, which stands still between blanks, so a busy machine cannot stretch an interval.
    EXPECT_NEAR(g_screenState.refreshInterval, 16667, 2);
    // Measuring again finds the same.
    MeasureRefreshInterval();
    EXPECT_NEAR(g_screenState.refreshInterval, 16667, 2);
    EXPECT_EQ(GetDrawTarget(), -4);
    EXPECT_EQ(SetAllowHardwareRendering(1), -1);
    EXPECT_EQ(SwitchScreenMode(-1, -1, -1, 0, -1), 0);
    EXPECT_EQ(g_screenState.started, 1);

    EXPECT_EQ(EndEngine(), 0);
    EXPECT_EQ(g_screenState.started, 0);
    EXPECT_EQ(GetDirectDrawObject(), nullptr);
    EXPECT_EQ(ShutdownGraphics(), 0);
    TestEnableDevicePath(true);
    TestUseManualClock(FALSE);
}
} // namespace

namespace {
// The window-mode device takes the desktop's depth before it is made; when it cannot be made (no GL
// context under the dummy video driver), the software path keeps the depth that was asked for.
TEST(GraphicsStartup, FailedDeviceLeavesTheRequestedDepth) {
    // No device, whatever video driver an earlier test of this process chose.
    TestFailCall("IDirect3D9::CreateDevice", 1000);
    TestUseManualClock(TRUE, 1000);
    TestSetDesktopBitDepth(32);
    TestEnableDevicePath(true);
    ChangeWindowMode(1);
    ASSERT_EQ(RequestScreenMode(640, 480, 16, 0), 0);
    ASSERT_EQ(InitEngine(), 0);
    EXPECT_EQ(g_screenState.hardware, 0);
    EXPECT_EQ(g_screenState.bits, 16);
    EXPECT_EQ(RequestScreenMode(640, 480, 16, 0), 0);
    EXPECT_EQ(EndEngine(), 0);
    TestClearFailures();
    TestEnableDevicePath(false);
    TestUseManualClock(FALSE);
}
} // namespace
