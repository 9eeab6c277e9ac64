#include "core/engine.h"
#include "core/window.h"
#include "graphics/draw_state.h"
#include "graphics/graph.h"
#include "graphics/presentation.h"
#include "graphics/screen_mode.h"
#include "graphics/screen_state.h"

#include <gtest/gtest.h>

namespace {
TEST(GraphicsStartup, WindowModeStartsTheSoftwarePathAndShutsDownTwice) {
    ChangeWindowMode(1);
    ASSERT_EQ(InitEngine(), 0);
    EXPECT_EQ(g_screenState.started, 1);
    EXPECT_EQ(g_screenState.hardware, 0);
    EXPECT_EQ(g_screenState.width, 640);
    EXPECT_EQ(g_screenState.height, 480);
    EXPECT_EQ(g_screenState.bits, 16);
    EXPECT_NE(GetDirectDrawObject(), nullptr);
    EXPECT_EQ(g_graphicsDevice.direct3D, nullptr);
    // The 60 Hz blank clock measures about 16,667 us (sleeps may overshoot on a busy machine: retry).
    bool measured = false;
    for (int i = 0; i < 5 && !measured; ++i) {
        measured = g_screenState.refreshInterval >= 16000 && g_screenState.refreshInterval <= 17300;
        if (!measured) MeasureRefreshInterval();
    }
    EXPECT_TRUE(measured) << g_screenState.refreshInterval;
    EXPECT_EQ(GetDrawTarget(), -4);
    EXPECT_EQ(SetAllowHardwareRendering(1), -1);
    EXPECT_EQ(SwitchScreenMode(-1, -1, -1, 0, -1), 0);
    EXPECT_EQ(g_screenState.started, 1);

    EXPECT_EQ(EndEngine(), 0);
    EXPECT_EQ(g_screenState.started, 0);
    EXPECT_EQ(GetDirectDrawObject(), nullptr);
    EXPECT_EQ(ShutdownGraphics(), 0);
}
} // namespace
