// End-to-end: full screen on both drawing paths under an X server of 640 x 480, whose one mode is
// its screen size (cmake/graphics_e2e.cmake starts it and chooses SDL's X11 driver). The device is
// made for a full screen, presents 640 x 480 and the emulated 320 x 240, comes back from a loss by
// deactivation and activation, and gives the display back when it is released; what reaches the X
// screen equals the software path's frames. The software path taken by the engine itself (the
// server's GL draws in software) shows a 320 x 240 request full screen, stretched to 640 x 480.
#include "core/engine.h"
#include "core/window.h"
#include "graphics/draw_state.h"
#include "graphics/graph.h"
#include "graphics/presentation.h"
#include "graphics/screen_mode.h"
#include "graphics/screen_state.h"
#include "graphics/screen_state_internal.h"
#include "graphics/software_screen.h"
#include "graphics/testing_graphics.h"
#include "image/memimg.h"
#include "lifecycle/engine_lifecycle.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "tests/support/path_frames.h"
#include "tests/support/picture_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kScreenW = 640, kScreenH = 480;

std::string Dir() {
    return std::filesystem::temp_directory_path().string();
}

std::string ReadLog() {
    std::ifstream in("Log.txt", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

constexpr const char* kTitle = "QuillornFullScreen";
// The X windows `import` photographs: the whole screen, or the engine's window alone.
const std::string kRootWindow = "root";
const std::string kEngineWindow = std::string("\"$(xdotool search --name '") + kTitle + "' | head -1)\"";

// What an X window shows, as 0x00RRGGBB rows top-down.
bool Photograph(const std::string& window, const std::string& name, PathFrame* out) {
    const std::string shot = Dir() + "/" + name + ".ppm";
    std::remove(shot.c_str());
    const std::string cmd = "/usr/bin/import -depth 8 -window " + window + " " + shot;
    if (std::system(cmd.c_str()) != 0) return false;
    FILE* f = std::fopen(shot.c_str(), "rb");
    if (!f) return false;
    int maxval = 0;
    bool ok = std::fscanf(f, "P6 %d %d %d", &out->width, &out->height, &maxval) == 3 && maxval == 255 &&
              std::fgetc(f) != EOF;
    if (ok) {
        std::vector<uint8_t> raw((size_t)out->width * out->height * 3);
        ok = std::fread(raw.data(), 1, raw.size(), f) == raw.size();
        out->px.resize((size_t)out->width * out->height);
        for (size_t i = 0; ok && i < out->px.size(); ++i)
            out->px[i] = (uint32_t)raw[i * 3] << 16 | (uint32_t)raw[i * 3 + 1] << 8 | raw[i * 3 + 2];
    }
    std::fclose(f);
    return ok;
}

// The picture every frame draws: plain, stretched, mirrored, keyed and at alpha 192 over a grey
// backdrop that fills the screen.
struct Scene {
    GraphHandle sprite = -1, backdrop = -1;
    bool Load() {
        std::vector<uint32_t> sprite(32 * 16), grey(16 * 16, 0x607080);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x)
                sprite[y * 32 + x] = x == y * 2 ? 0 : (uint32_t)((x * 8) << 16 | (y * 16) << 8 | 0x40);
        if (!WriteBmp24(Dir() + "/fs_sprite.bmp", 32, 16, sprite) ||
            !WriteBmp24(Dir() + "/fs_grey.bmp", 16, 16, grey))
            return false;
        this->sprite = LoadGraphFromFile((Dir() + "/fs_sprite.bmp").c_str(), 1, 0, 0);
        backdrop = LoadGraphFromFile((Dir() + "/fs_grey.bmp").c_str(), 1, 0, 0);
        return this->sprite != -1 && backdrop != -1;
    }
    void Draw() const {
        SelectDrawTarget(-2);
        ClearTargetScreen();
        DrawGraphStretched(0, 0, 640, 480, backdrop, 0);
        DrawGraphAtPoint(10, 10, sprite, 0);
        DrawGraphStretched(60, 10, 124, 42, sprite, 0);
        DrawGraphMirrored(140, 10, sprite, 0);
        SetTransparentColorRGB(0, 0, 0);
        DrawGraphAtPoint(200, 10, sprite, 1);
        SetBlendModeAndParam(1, 192);
        DrawGraphAtPoint(250, 10, sprite, 0);
        SetBlendModeAndParam(0, 0);
        // The far corner, so that a frame cut short shows.
        DrawGraphAtPoint(300, 220, sprite, 0);
    }
};

// The software path's screen image (32 bits) as the display shows it: each pixel `scale` times
// each way.
PathFrame ScreenImage(int scale) {
    PathFrame f;
    const MEMIMG& m = g_primaryScreenMemImg;
    f.width = m.width * scale;
    f.height = m.height * scale;
    f.px.resize((size_t)f.width * f.height);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            f.px[(size_t)y * f.width + x] =
                *reinterpret_cast<const uint32_t*>(m.pixels + (y / scale) * m.base->pitch + (x / scale) * 4) &
                0xFFFFFF;
    return f;
}

// The top-left 320 x 240 of the software path's 640 x 480 screen image, each pixel twice each way:
// what the emulated 320 x 240 full screen shows.
PathFrame TopLeftQuarterDoubled() {
    const PathFrame whole = ScreenImage(1);
    PathFrame f;
    f.width = whole.width;
    f.height = whole.height;
    f.px.resize((size_t)f.width * f.height);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            f.px[(size_t)y * f.width + x] = whole.At(x / 2, y / 2);
    return f;
}

// Presents the scene a few times (the window settles) and photographs `window`.
bool ShowAndPhotograph(const Scene& scene, const std::string& name, PathFrame* out,
                       const std::string& window = kRootWindow) {
    for (int i = 0; i < 5; ++i) {
        ServiceMessages();
        scene.Draw();
        if (ShowBackScreen() != 0) return false;
    }
    return Photograph(window, name, out);
}

// Asks for a full screen of w x h and starts the engine on `path`, or on the path the engine
// chooses itself when none is given.
bool StartFullScreen(std::optional<DrawPath> path, int w, int h, int bits) {
    TestUseManualClock(TRUE, 1000);
    ChangeWindowTitle(kTitle);
    ChangeWindowMode(0);
    if (path) {
        TestEnableDevicePath(*path == DrawPath::Device);
        SetAllowHardwareRendering(*path == DrawPath::Device ? 1 : 0);
    }
    RequestScreenMode(w, h, bits, 0);
    TestSetClockAutoStep(1); // the start-up's processor-speed probe runs 100 ms of the clock
    const int started = InitEngine();
    TestSetClockAutoStep(0);
    return started == 0;
}

void Stop() {
    EndEngine();
    TestEnableDevicePath(true);
    SetAllowHardwareRendering(1);
    ChangeWindowMode(1);
    TestUseManualClock(FALSE);
}

// The display mode in force, as the layer reports it.
DEVMODEA CurrentMode() {
    DEVMODEA dm = {};
    dm.dmSize = sizeof dm;
    EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &dm);
    return dm;
}

struct ScreenRun {
    const char* name;
    int w, h, bits;
    int tolerance; // in steps of the screen's channels
    // 320 x 240, which the display does not offer: the device shows it emulated, stretched to
    // 640 x 480; the software path, forced, makes a 320 x 240 window instead. The device's picture
    // is compared with that window's picture doubled.
    bool qvga;
};

TEST(FullScreen, DevicePathShowsTheSoftwarePathsFramesAndComesBack) {
    if (!std::getenv("QUILLORN_E2E_X11")) GTEST_SKIP() << "needs the X server of the end-to-end run";
    const ScreenRun runs[] = {
        {"640x480x32", 640, 480, 32, 1, false},
        {"640x480x16", 640, 480, 16, 1, false},
        {"320x240x32", 320, 240, 32, 1, true},
    };
    for (const ScreenRun& run : runs) {
        SCOPED_TRACE(run.name);
        PathFrame soft, device;
        {
            ASSERT_TRUE(StartFullScreen(DrawPath::Software, run.w, run.h, run.bits));
            ASSERT_EQ(g_screenState.hardware, 0);
            Scene scene;
            ASSERT_TRUE(scene.Load());
            if (run.qvga) {
                ASSERT_EQ(IsFullScreenMode(), 0) << "forced software on a display without 320 x 240";
                ASSERT_EQ(g_primaryScreenMemImg.width, 320);
                ASSERT_EQ(g_primaryScreenMemImg.height, 240);
                PathFrame window;
                ASSERT_TRUE(ShowAndPhotograph(scene, "fs_soft_window_320x240x32", &window, kEngineWindow));
                const FrameDifference d = CompareFrames(ScreenImage(1), window, 32, 0);
                EXPECT_EQ(d.pixels, 0) << "the 320 x 240 window: " << Describe(d);
                soft = ScreenImage(2);
            } else {
                ASSERT_TRUE(ShowAndPhotograph(scene, std::string("fs_soft_") + run.name, &soft));
            }
            Stop();
        }
        ASSERT_TRUE(StartFullScreen(DrawPath::Device, run.w, run.h, run.bits));
        ASSERT_EQ(g_screenState.hardware, 1) << "the device was not made for the full screen";
        ASSERT_EQ(IsFullScreenMode(), 1);
        // The display runs in the mode of the full screen.
        EXPECT_EQ(CurrentMode().dmPelsWidth, (DWORD)kScreenW);
        EXPECT_EQ(CurrentMode().dmBitsPerPel, (DWORD)run.bits);
        Scene scene;
        ASSERT_TRUE(scene.Load());
        ASSERT_TRUE(ShowAndPhotograph(scene, std::string("fs_device_") + run.name, &device));
        ASSERT_EQ(device.width, kScreenW);
        ASSERT_EQ(device.height, kScreenH);
        FrameDifference d = CompareFrames(soft, device, run.bits, run.tolerance);
        EXPECT_EQ(d.pixels, 0) << Describe(d);

        // Deactivation loses the device and gives the display back; activation brings both back
        // and the next frame is the one before.
        const std::string creation = "IDirect3DDevice9 オブジェクトを取得します";
        const size_t created = ReadLog().find(creation) == std::string::npos ? 0 : 1;
        ASSERT_EQ(created, 1u);
        // (No message pumping in between: the pump waits while a full screen is inactive.)
        SendMessageA(GetMainHwnd(), WM_ACTIVATE, WA_INACTIVE, 0);
        EXPECT_EQ(CurrentMode().dmBitsPerPel, 32u) << "the display was not given back on deactivation";
        ShowWindow(GetMainHwnd(), SW_RESTORE);
        SendMessageA(GetMainHwnd(), WM_ACTIVATE, WA_ACTIVE, 0);
        ASSERT_EQ(g_screenState.hardware, 1);
        EXPECT_EQ(CurrentMode().dmBitsPerPel, (DWORD)run.bits);
        PathFrame again;
        ASSERT_TRUE(ShowAndPhotograph(scene, std::string("fs_device_again_") + run.name, &again));
        d = CompareFrames(device, again, 32, 0);
        EXPECT_EQ(d.pixels, 0) << "after deactivation and activation: " << Describe(d);

        Stop();
        // Released: the desktop's own mode is back.
        const DEVMODEA after = CurrentMode();
        EXPECT_EQ(after.dmPelsWidth, (DWORD)kScreenW);
        EXPECT_EQ(after.dmPelsHeight, (DWORD)kScreenH);
        EXPECT_EQ(after.dmBitsPerPel, 32u);
    }
}

// Runs `test` alone in a fresh copy of this program, marked by QUILLORN_E2E_FRESH_PROCESS, and
// passes its output on; false when it could not be run. `*skipped` says whether the copy skipped.
bool RunInFreshProcess(const std::string& test, bool* skipped, int* status) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string marker = "QUILLORN_E2E_FRESH_PROCESS=1", filter = "--gtest_filter=" + test;
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        envp.push_back(*e);
    envp.push_back(marker.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, filter.data(), nullptr};
    pid_t child = -1;
    const int spawned = posix_spawn(&child, self, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while (spawned == 0 && (n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    close(fds[0]);
    if (spawned != 0 || waitpid(child, status, 0) != child) return false;
    std::fputs(out.c_str(), stdout);
    *skipped = out.find("[  SKIPPED ]") != std::string::npos;
    return true;
}

// With nothing in the environment about the drawing path, as a player starts the game, the engine
// finds the server's GL drawing in software and takes its software path by itself. A full screen
// of 320 x 240, which the display does not offer, then stays full screen at 640 x 480, and every
// present stretches the top-left 320 x 240 of the screen image over the whole display. The engine
// starts in a fresh process, so that nothing an earlier test learnt or asked for is carried over.
TEST(FullScreen, SoftwarePathOfItsOwnStretchesTheEmulated320x240) {
    if (!std::getenv("QUILLORN_E2E_X11")) GTEST_SKIP() << "needs the X server of the end-to-end run";
    if (!std::getenv("QUILLORN_E2E_FRESH_PROCESS")) {
        bool skipped = false;
        int status = -1;
        const testing::TestInfo* me = testing::UnitTest::GetInstance()->current_test_info();
        ASSERT_TRUE(
            RunInFreshProcess(std::string(me->test_suite_name()) + "." + me->name(), &skipped, &status));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the fresh process failed";
        if (skipped) GTEST_SKIP() << "the fresh process skipped";
        return;
    }
    // The test programs offer the device over a software GL; a player's environment does not.
    unsetenv("QUILLORN_DEVICE_ON_SOFTWARE_GL");
    unsetenv("QUILLORN_SOFTWARE_RENDERING");
    ASSERT_TRUE(StartFullScreen(std::nullopt, 320, 240, 32));
    if (g_screenState.hardware) {
        Stop();
        GTEST_SKIP() << "this X server's GL draws in hardware: the engine took the device";
    }
    ASSERT_EQ(IsFullScreenMode(), 1) << "the 320 x 240 request did not stay full screen";
    ASSERT_EQ(g_screenState.fullScreen320x240, 1);
    ASSERT_EQ(g_primaryScreenMemImg.width, kScreenW);
    ASSERT_EQ(g_primaryScreenMemImg.height, kScreenH);
    EXPECT_EQ(CurrentMode().dmPelsWidth, (DWORD)kScreenW);
    EXPECT_EQ(CurrentMode().dmPelsHeight, (DWORD)kScreenH);
    Scene scene;
    ASSERT_TRUE(scene.Load());
    PathFrame shot;
    ASSERT_TRUE(ShowAndPhotograph(scene, "fs_soft_emulated_320x240x32", &shot));
    const PathFrame want = TopLeftQuarterDoubled();
    const FrameDifference d = CompareFrames(want, shot, 32, 0);
    if (d.pixels != 0) WritePpm(Dir() + "/fs_soft_emulated_want.ppm", want);
    EXPECT_EQ(d.pixels, 0) << Describe(d);
    Stop();
}

} // namespace
