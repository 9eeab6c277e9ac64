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
#include "platform/testing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Writes a 24-bit bottom-up BMP with pixels given as 0xRRGGBB, rows top-down.
inline bool WriteBmp24(const std::string& path, int w, int h, const std::vector<uint32_t>& rgb) {
    int stride = (w * 3 + 3) & ~3;
    uint32_t dataSize = (uint32_t)(stride * h), fileSize = 54 + dataSize;
    std::vector<uint8_t> f(fileSize, 0);
    auto put16 = [&](size_t at, uint32_t v) { f[at] = (uint8_t)v, f[at + 1] = (uint8_t)(v >> 8); };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
    f[0] = 'B', f[1] = 'M';
    put32(2, fileSize);
    put32(10, 54);
    put32(14, 40);
    put32(18, (uint32_t)w);
    put32(22, (uint32_t)h);
    put16(26, 1);
    put16(28, 24);
    put32(34, dataSize);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = &f[54 + (size_t)(h - 1 - y) * stride];
        for (int x = 0; x < w; ++x) {
            uint32_t c = rgb[(size_t)y * w + x];
            row[x * 3] = (uint8_t)c, row[x * 3 + 1] = (uint8_t)(c >> 8), row[x * 3 + 2] = (uint8_t)(c >> 16);
        }
    }
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    bool ok = std::fwrite(f.data(), 1, f.size(), out) == f.size();
    return std::fclose(out) == 0 && ok;
}

inline uint16_t To565(uint32_t rgb) {
    return (uint16_t)((((rgb >> 16) & 0xFF) >> 3) << 11 | (((rgb >> 8) & 0xFF) >> 2) << 5 |
                      ((rgb & 0xFF) >> 3));
}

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
        ChangeWindowMode(1);
        ASSERT_EQ(InitEngine(), 0);
        TestUseManualClock(TRUE, 1000);
    }
    static void TearDownTestSuite() {
        EndEngine();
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
