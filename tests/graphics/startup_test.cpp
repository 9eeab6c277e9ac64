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

namespace {
// On the real clock the refresh measurement runs on a thread of its own while the start-up goes on:
// the engine's start-up hands the engine back with it ended, a mode change releases the DirectDraw
// object only once the measurement it serves has ended, the first paced present waits for the
// running one and paces by its result, and an end of the engine during a measurement waits for it
// too. (A busy machine may keep the real clock's intervals from settling: the interval is then
// unmeasured, -1, as it would be on the caller's thread.)
TEST(GraphicsStartup, RealClockMeasurementEndsBeforeItsResultOrItsObjectIsUsed) {
    TestEnableDevicePath(false);
    TestUseManualClock(FALSE);
    ChangeWindowMode(1);
    ASSERT_EQ(RequestScreenMode(640, 480, 16, 0), 0);
    ASSERT_EQ(InitEngine(), 0);
    EXPECT_FALSE(TestRefreshMeasurementRunning());
    ASSERT_EQ(RequestScreenMode(640, 480, 32, 0), 0);
    ASSERT_EQ(ShowBackScreen(), 0);
    EXPECT_FALSE(TestRefreshMeasurementRunning());
    const int64_t interval = g_screenState.refreshInterval;
    EXPECT_TRUE(interval == -1 || (interval > 15667 && interval < 17667)) << interval;
    ASSERT_EQ(RequestScreenMode(640, 480, 16, 0), 0);
    EXPECT_EQ(EndEngine(), 0);
    EXPECT_FALSE(TestRefreshMeasurementRunning());
    EXPECT_EQ(GetDirectDrawObject(), nullptr);
    TestEnableDevicePath(true);
}
} // namespace
