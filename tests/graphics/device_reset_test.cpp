// A lost device comes back when the window is activated again: graphs loaded from files are
// reloaded into the new textures, fonts are made again, the next frame equals the one before the
// loss, and fifty losses in a row leave no device object behind.
#include "tests/support/path_frames.h"
#include "graphics_fixture.h"

#include "core/input.h"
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

} // namespace
