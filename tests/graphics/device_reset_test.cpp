// A lost device comes back when the window is activated again: graphs loaded from files are
// reloaded into the new textures, fonts are made again, the next frame equals the one before the
// loss, and fifty losses in a row leave no device object behind.
#include "tests/support/path_frames.h"
#include "graphics_fixture.h"

#include "core/input.h"
#include "graphics/device_draw.h"
#include "font/text_draw.h"
#include "platform/com_object.h"
#include "platform/win32.h"

#include <fstream>
#include <iterator>

namespace {

// What of the device path this test waits for; empty once all of it is built.
constexpr const char* kNotBuiltYet = "";

std::string ReadLog() {
    std::ifstream in("Log.txt", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

TEST(DeviceReset, FiftyLossesRestoreGraphsFontsAndTheFrame) {
    if (*kNotBuiltYet) GTEST_SKIP() << "the device path has no " << kNotBuiltYet << " yet";
    std::vector<uint32_t> picture(48 * 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 48; ++x)
            picture[y * 48 + x] =
                (x / 6 + y / 6) % 2 ? 0x000000 : (uint32_t)(x * 5 << 16 | y * 10 << 8 | 0x40);
    const std::string file = (std::filesystem::temp_directory_path() / "reset.bmp").string();
    ASSERT_TRUE(WriteBmp24(file, 48, 24, picture));

    const long objectsAtStart = ComLiveObjectCount();
    std::string why;
    if (!StartOnPath(DrawPath::Device, 32, &why)) GTEST_SKIP() << why;
    SetTransparentColorRGB(0, 0, 0);
    GraphHandle g = LoadGraphFromFile(file.c_str(), 1, 0, 0);
    ASSERT_NE(g, -1);
    FontHandle font = CreateFontToHandle(nullptr, 20, 2, 3, 1, -1, 0);
    ASSERT_NE(font, -1);
    auto draw = [&] {
        QueryKeyDown(1); // a frame reads the keys: input, shut down by the reset, starts again
        SelectDrawTarget(-2);
        ClearTargetScreen();
        DrawGraphAtPoint(10, 10, g, 1);
        DrawGraphStretched(100, 10, 196, 58, g, 0);
        SetBlendModeAndParam(1, 160);
        DrawGraphMirrored(60, 30, g, 0);
        SetBlendModeAndParam(0, 0);
        RenderTextWithFontHandle(20, 100, "Reset あいう", 0xFFFFFF, font, 0x0000FF, 0);
    };
    draw();
    PathFrame before;
    ASSERT_TRUE(PresentAndRead(&before));
    const std::string creation = "IDirect3DDevice9 オブジェクトを取得します";
    const size_t creationsAtStart = CountOf(ReadLog(), creation);
    const long objectsRunning = ComLiveObjectCount();

    for (int round = 1; round <= 50; ++round) {
        SCOPED_TRACE(round);
        TestSetD3d9DeviceLost(TRUE);
        draw();
        ShowBackScreen(); // the present finds the device lost
        TestSetD3d9DeviceLost(FALSE);
        SendMessageA(GetMainHwnd(), WM_ACTIVATE, WA_ACTIVE, 0);
        ASSERT_EQ(g_screenState.hardware, 1);
        ASSERT_EQ(IsGraphHandleValid(g), 1);
        ASSERT_EQ(IsFontHandleAlive(font), 1);
        draw();
        PathFrame after;
        ASSERT_TRUE(PresentAndRead(&after));
        FrameDifference d = CompareFrames(before, after, 32, 0);
        ASSERT_EQ(d.pixels, 0) << Describe(d);
        ASSERT_EQ(ComLiveObjectCount(), objectsRunning);
    }
    // Every round made a new device.
    EXPECT_EQ(CountOf(ReadLog(), creation), creationsAtStart + 50);
    DestroyFontHandle(font);
    StopEngine();
    EXPECT_EQ(ComLiveObjectCount(), objectsAtStart);
}

// A chosen blend graph outlives a reset: the next frames (a plain draw, a stretched one and a
// four-corner one through it, and a frame after choosing it again with the same values) equal the
// frames before the reset.
TEST(DeviceReset, ChosenBlendGraphOutlivesTheReset) {
    std::vector<uint32_t> picture(40 * 40), ramp(64 * 64);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            picture[y * 40 + x] =
                (x / 5 + y / 5) % 2 ? 0xF0A020 : (uint32_t)(x * 6 << 16 | y * 6 << 8 | 0xC0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const uint32_t v = (uint32_t)((x + y) * 2);
            ramp[y * 64 + x] = v << 16 | v << 8 | v;
        }
    const std::string pictureFile = (std::filesystem::temp_directory_path() / "blended.bmp").string();
    const std::string rampFile = (std::filesystem::temp_directory_path() / "ramp.bmp").string();
    ASSERT_TRUE(WriteBmp24(pictureFile, 40, 40, picture));
    ASSERT_TRUE(WriteBmp24(rampFile, 64, 64, ramp));

    std::string why;
    if (!StartOnPath(DrawPath::Device, 32, &why)) GTEST_SKIP() << why;
    GraphHandle g = LoadGraphFromFile(pictureFile.c_str(), 1, 0, 0);
    GraphHandle blend = LoadGraphFromFile(rampFile.c_str(), 1, 0, 0);
    ASSERT_NE(g, -1);
    ASSERT_NE(blend, -1);
    ASSERT_EQ(ChooseBlendGraph(blend, 128, 64), 0);
    auto frame = [&](PathFrame* out) {
        SelectDrawTarget(-2);
        ClearTargetScreen();
        EXPECT_EQ(DrawGraphAtPoint(10, 10, g, 0), 0);
        EXPECT_EQ(DrawGraphStretched(60, 10, 100, 70, g, 0), 0);
        EXPECT_EQ(DrawGraphToQuad(120, 10, 170, 20, 160, 60, 115, 50, g, 0), 0);
        return PresentAndRead(out);
    };
    PathFrame before;
    ASSERT_TRUE(frame(&before));
    // The blend graph shows: the draws differ from the same draws without it.
    ChooseBlendGraph(-1, 0, 0);
    PathFrame unblended;
    ASSERT_TRUE(frame(&unblended));
    ASSERT_GT(CompareFrames(before, unblended, 32, 2).pixels, 500);
    ASSERT_EQ(ChooseBlendGraph(blend, 128, 64), 0);

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        LoseDeviceAndActivate();
        ASSERT_EQ(g_screenState.hardware, 1);
        for (int again = 0; again < 2; ++again) {
            SCOPED_TRACE(again ? "chosen again with the same values" : "as the reset left it");
            if (again) {
                ASSERT_EQ(ChooseBlendGraph(blend, 128, 64), 0);
            }
            PathFrame after;
            ASSERT_TRUE(frame(&after));
            FrameDifference d = CompareFrames(before, after, 32, 0);
            EXPECT_EQ(d.pixels, 0) << Describe(d);
        }
    }
    ChooseBlendGraph(-1, 0, 0);
    StopEngine();
}

} // namespace
