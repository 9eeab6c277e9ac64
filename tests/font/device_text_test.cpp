// Text drawn through the glyph cache texture on the device lands on the pixels the software path
// gives: horizontal and quarter-turned lines, clipped by the draw area, and subtracted text with or
// without the device's blend operation.
#include "tests/support/path_frames.h"

#include "core/window_internal.h"
#include "font/font_handle.h"
#include "font/text_draw.h"
#include "graphics/draw_state.h"
#include "platform/testing_d3d9.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TextCase {
    const char* name;
    int kind, vertical;
    RECT area; // the draw area the text is drawn in
};

const TextCase kCases[] = {
    {"Plain", 0, 0, {0, 0, 640, 480}},
    {"Edged", 1, 0, {0, 0, 640, 480}},
    {"PlainVertical", 0, 1, {0, 0, 640, 480}},
    {"EdgedVertical", 1, 1, {0, 0, 640, 480}},
    // Lines cut by the area: the vertical glyphs' narrowed areas stay inside it.
    {"EdgedVerticalClipped", 1, 1, {30, 25, 300, 70}},
    {"EdgedClipped", 1, 0, {30, 25, 85, 230}},
};

void DrawLines(const TextCase& c) {
    FontHandle font = CreateFontToHandle(nullptr, 16, 2, c.kind, 1, -1, 0);
    ASSERT_NE(font, -1);
    SetDrawingRect(c.area.left, c.area.top, c.area.right, c.area.bottom);
    RenderTextWithFontHandle(20, 20, "Quill あいう漢字", 0xFFEE80, font, 0x2040C0, c.vertical);
    SetTintRGB(128, 255, 64);
    RenderTextWithFontHandle(50, 30, "Typing 12", 0x80FFC0, font, 0xC02040, c.vertical);
    SetTintRGB(255, 255, 255);
    // The text puts the draw area back as it found it.
    RECT a = GetDrawArea();
    EXPECT_TRUE(a.left == c.area.left && a.top == c.area.top && a.right == c.area.right &&
                a.bottom == c.area.bottom);
    DestroyFontHandle(font);
}

void ExpectSameFrame(const PathFrame& soft, const PathFrame& device, const std::string& name) {
    FrameDifference d = CompareFrames(soft, device, 32, 1);
    if (d.pixels != 0) {
        WritePpm(std::string(QUILLORN_BINARY_DIR) + "/device_text_" + name + "_software.ppm", soft);
        WritePpm(std::string(QUILLORN_BINARY_DIR) + "/device_text_" + name + "_device.ppm", device);
    }
    EXPECT_EQ(d.pixels, 0) << name << ": " << Describe(d);
}

class DeviceText : public ::testing::TestWithParam<TextCase> {};

TEST_P(DeviceText, MatchesTheSoftwarePath) {
    const TextCase& c = GetParam();
    PathFrame soft, device;
    std::string why;
    ASSERT_TRUE(RenderOnPath(
        DrawPath::Software, 32, [&] { DrawLines(c); }, &soft, &why))
        << why;
    if (!RenderOnPath(
            DrawPath::Device, 32, [&] { DrawLines(c); }, &device, &why))
        GTEST_SKIP() << why;
    ExpectSameFrame(soft, device, c.name);
}

INSTANTIATE_TEST_SUITE_P(Lines, DeviceText, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; });

// Subtracted text: the device's reverse-subtract blend and its emulation by inverting the text's
// box, drawing added and inverting back give the software path's frame.
TEST(DeviceTextSubtract, WithAndWithoutTheBlendOperation) {
    auto draw = [] {
        WindowSettings& s = g_window.settings;
        s.backgroundSet = 1;
        s.backgroundRed = 200, s.backgroundGreen = 180, s.backgroundBlue = 160;
        ClearTargetScreen();
        s.backgroundSet = 0;
        for (int vertical = 0; vertical < 2; ++vertical) {
            // Without an edge: an edge font's outline lies under its glyph on the texture path, and
            // subtracting both is not the memory path's single subtraction.
            FontHandle font = CreateFontToHandle(nullptr, 20, 2, 0, 1, -1, 0);
            ASSERT_NE(font, -1);
            SetBlendModeAndParam(3, 255);
            RenderTextWithFontHandle(40 + 300 * vertical, 40, "Subtract 引く", 0x604020, font, 0x102030,
                                     vertical);
            SetBlendModeAndParam(0, 0);
            DestroyFontHandle(font);
        }
    };
    PathFrame soft, device, emulated;
    std::string why;
    ASSERT_TRUE(RenderOnPath(DrawPath::Software, 32, draw, &soft, &why)) << why;
    if (!RenderOnPath(DrawPath::Device, 32, draw, &device, &why)) GTEST_SKIP() << why;
    TestD3d9Options o;
    o.noBlendOp = TRUE;
    TestSetD3d9Options(o);
    bool ok = RenderOnPath(DrawPath::Device, 32, draw, &emulated, &why);
    TestResetD3d9();
    ASSERT_TRUE(ok) << why;
    ExpectSameFrame(soft, device, "subtract");
    ExpectSameFrame(soft, emulated, "subtract_emulated");
}

} // namespace
