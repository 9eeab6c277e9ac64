// Shared set-up of the graphics tests: an engine running in window mode on the software path, and
// small picture files made on the spot.
#pragma once

#include <unistd.h>
#include <filesystem>

#include "core/engine.h"
#include "graphics/screen_state_internal.h"
#include "lifecycle/engine_lifecycle.h"
#include "core/window.h"
#include "graphics/draw_state.h"
#include "graphics/graph.h"
#include "graphics/screen_mode.h"
#include "graphics/screen_state.h"
#include "graphics/software_screen.h"
#include "graphics/testing_graphics.h"
#include "platform/testing.h"
#include "tests/support/picture_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Reads a pixel of the primary screen image (R5G6B5 on the 16-bit screen).
inline uint16_t ScreenPixel(int x, int y) {
    const MEMIMG& img = g_primaryScreenMemImg;
    return *(const uint16_t*)(img.pixels + (size_t)y * img.base->pitch + (size_t)x * 2);
}

inline std::vector<uint16_t> ScreenRect(int x, int y, int w, int h) {
    std::vector<uint16_t> out;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            out.push_back(ScreenPixel(x + i, y + j));
    return out;
}

class GraphicsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The software path on the 16-bit screen, whatever an earlier test of this process used:
        // no device, and the depth asked for.
        TestEnableDevicePath(false);
        ChangeWindowMode(1);
        ASSERT_EQ(RequestScreenMode(640, 480, 16, 0), 0);
        ASSERT_EQ(InitEngine(), 0);
        TestUseManualClock(TRUE, 1000);
    }
    static void TearDownTestSuite() {
        EndEngine();
        TestEnableDevicePath(true);
        TestUseManualClock(FALSE);
    }
    void SetUp() override {
        ASSERT_EQ(g_screenState.started, 1);
        ASSERT_TRUE(IsMemImgReady(&g_primaryScreenMemImg));
        SelectDrawTarget(-2);
        SetDrawingRect(0, 0, 640, 480);
        SetBlendModeAndParam(0, 0);
        SetTintRGB(255, 255, 255);
        ChooseBlendGraph(-1, 0, 0);
        SetTransparentColorRGB(0, 0, 0);
        ClearTargetScreen();
    }
    std::string TempPath(const char* name) {
        // The process's own scratch folder: ctest runs the tests of this program side by side.
        return (std::filesystem::temp_directory_path() / name).string();
    }
};
