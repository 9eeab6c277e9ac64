// Reading the screen back on the device path: locks in place and through a system-memory copy.
#include "tests/graphics/device_engine_fixture.h"

#include "core/window_internal.h"
#include "graphics/graph.h"
#include "graphics/screen_mode.h"
#include "graphics/software_screen.h"
#include "image/loaded_image.h"

#include <cstring>

namespace {

using DeviceScreen = DeviceEngineTest;

void ClearScreenTo(int r, int g, int b) {
    WindowSettings& settings = g_window.settings;
    settings.backgroundSet = 1;
    settings.backgroundRed = r, settings.backgroundGreen = g, settings.backgroundBlue = b;
    ClearTargetScreen();
    settings.backgroundSet = 0;
}

uint32_t PixelAt(const LoadedImage& image, int x, int y) {
    return FetchPixelArgb(&image, x, y) & 0xFFFFFF;
}

// The back buffer is read in place; when it refuses the lock, through a render target and a
// system-memory copy that the unlock releases. Both give the same pixels.
TEST_F(DeviceScreen, LockReadsTheScreenInPlaceOrThroughACopy) {
    START_ON_DEVICE_OR_SKIP();
    ASSERT_EQ(SelectDrawTarget(-2), 0);
    ClearScreenTo(0x10, 0x20, 0x30);
    RECT band = {100, 50, 300, 60};
    WindowSettings& settings = g_window.settings;
    settings.backgroundSet = 1;
    settings.backgroundRed = 0xF0, settings.backgroundGreen = 0xE0, settings.backgroundBlue = 0xD0;
    ASSERT_EQ(ClearDrawTargetRect(&band), 0);
    settings.backgroundSet = 0;

    for (int throughCopy = 0; throughCopy < 2; ++throughCopy) {
        SCOPED_TRACE(throughCopy);
        if (throughCopy) TestFailCall("LockRect", 1);
        long live = ComLiveObjectCount();
        RECT r = {90, 45, 310, 65};
        LoadedImage image;
        ASSERT_EQ(LockDrawTargetImage(&r, &image), 0);
        EXPECT_EQ(image.width, 220u);
        EXPECT_EQ(image.height, 20u);
        EXPECT_EQ(image.mipCount, 0u);
        EXPECT_EQ(PixelAt(image, 0, 0), 0x102030u);
        EXPECT_EQ(PixelAt(image, 10, 5), 0xF0E0D0u);
        EXPECT_EQ(PixelAt(image, 209, 14), 0xF0E0D0u);
        EXPECT_EQ(PixelAt(image, 210, 15), 0x102030u);
        // A second lock while one is held is refused.
        LoadedImage again;
        EXPECT_EQ(LockDrawTargetImage(&r, &again), -1);
        EXPECT_EQ(UnlockDrawTargetImage(), 0);
        EXPECT_EQ(ComLiveObjectCount(), live);
        if (throughCopy) {
            EXPECT_EQ(TestFailedCallCount("LockRect"), 1);
        }
    }
}

TEST_F(DeviceScreen, LockRefusesRectanglesOutsideTheTarget) {
    START_ON_DEVICE_OR_SKIP();
    ASSERT_EQ(SelectDrawTarget(-2), 0);
    const RECT bad[] = {{0, 0, 641, 480}, {-1, 0, 10, 10}, {5, 5, 5, 10}, {0, 10, 10, 9}};
    for (const RECT& r : bad) {
        LoadedImage image;
        EXPECT_EQ(LockDrawTargetImage(&r, &image), -1) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
    RECT whole = {0, 0, 640, 480};
    LoadedImage image;
    EXPECT_EQ(LockDrawTargetImage(&whole, &image), 0);
    EXPECT_EQ(UnlockDrawTargetImage(), 0);
}

// When neither the copy's render target nor its system-memory surface can be made, the lock
// fails with its log line and leaves nothing behind.
TEST_F(DeviceScreen, LockCopyFailuresAreLoggedAndReleased) {
    START_ON_DEVICE_OR_SKIP();
    ASSERT_EQ(SelectDrawTarget(-2), 0);
    struct Case {
        const char* call;
        const char* line;
    } cases[] = {
        {"IDirect3DDevice9::CreateRenderTarget", "バックバッファロック用描画可能サーフェスの作成に失敗しました"},
        {"IDirect3DDevice9::CreateOffscreenPlainSurface", "バックバッファロック用システムメモリサーフェスの作成に失敗しました"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        long live = ComLiveObjectCount();
        TestFailCall("LockRect", 1);
        TestFailCall(c.call, 1);
        RECT r = {0, 0, 8, 8};
        LoadedImage image;
        EXPECT_EQ(LockDrawTargetImage(&r, &image), -1);
        EXPECT_NE(ReadEngineLog().find(c.line), std::string::npos);
        EXPECT_EQ(ComLiveObjectCount(), live);
        TestClearFailures();
        // The failed lock holds nothing: the next one works.
        EXPECT_EQ(LockDrawTargetImage(&r, &image), 0);
        UnlockDrawTargetImage();
    }
}

} // namespace
