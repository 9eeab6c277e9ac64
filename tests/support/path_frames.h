// Runs one drawing sequence on the software path or on the device path and reads the presented
// frame back, for tests that hold the two paths to the same pictures. The device path needs SDL's
// offscreen driver (a GL context); under the dummy driver no device can be made.
#pragma once

#include "core/engine.h"
#include "core/window.h"
#include "graphics/graph.h"
#include "graphics/presentation.h"
#include "graphics/screen_mode.h"
#include "graphics/screen_state.h"
#include "graphics/screen_state_internal.h"
#include "graphics/testing_graphics.h"
#include "lifecycle/engine_lifecycle.h"
#include "platform/testing.h"
#include "platform/win32.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

enum class DrawPath { Software, Device };

inline const char* PathName(DrawPath path) {
    return path == DrawPath::Device ? "device" : "software";
}

// A presented frame as 0x00RRGGBB, rows top-down.
struct PathFrame {
    int width = 0, height = 0;
    std::vector<uint32_t> px;
    uint32_t At(int x, int y) const { return px[(size_t)y * width + x]; }
};

// Chooses the path and the desktop depth for the next engine start. The window-mode device takes
// the desktop's depth; the software path is asked for the same depth so that both draw into
// screens of one format.
inline void ChoosePath(DrawPath path, int bits) {
    TestUseVideoDriver("offscreen");
    // llvmpipe rasterises on the calling thread: its worker threads, still parked when a test
    // process ends, made the sanitizer build's leak check crash while walking the threads.
    setenv("LP_NUM_THREADS", "0", 1);
    unsetenv("QUILLORN_SOFTWARE_RENDERING");
    setenv("QUILLORN_DEVICE_ON_SOFTWARE_GL", "1", 1); // llvmpipe stands in for the hardware
    TestResetD3d9();
    TestSetDesktopBitDepth(bits);
    ChangeWindowMode(1);
    TestEnableDevicePath(path == DrawPath::Device);
    SetAllowHardwareRendering(path == DrawPath::Device ? 1 : 0);
}

// Starts the engine on `path`, reporting in `why` when that path could not be had.
inline bool StartOnPath(DrawPath path, int bits, std::string* why) {
    TestUseManualClock(TRUE, 1000);
    ChoosePath(path, bits);
    RequestScreenMode(640, 480, bits, 0);
    // The start-up's processor-speed probe runs 100 ms of the clock: step it on every read.
    TestSetClockAutoStep(1);
    int started = InitEngine();
    TestSetClockAutoStep(0);
    if (started != 0) {
        *why = std::string("the engine did not start on the ") + PathName(path) + " path";
        return false;
    }
    int want = path == DrawPath::Device ? 1 : 0;
    if (g_screenState.hardware != want || g_screenState.bits != bits) {
        std::ostringstream s;
        s << "asked for the " << PathName(path) << " path at " << bits << " bits, got hardware "
          << g_screenState.hardware << " at " << g_screenState.bits << " bits";
        *why = s.str();
        EndEngine();
        return false;
    }
    return true;
}

inline void StopEngine() {
    EndEngine();
    TestEnableDevicePath(true);
    SetAllowHardwareRendering(1);
    TestUseManualClock(FALSE);
}

// Presents the back screen and reads what reached the window. On the device path the frame must
// reach the engine's window through the GL (the window is made with GL), not by a read-back.
inline bool PresentAndRead(PathFrame* out) {
    const TestD3d9CallCounts before = TestD3d9Calls();
    if (ShowBackScreen() != 0) return false;
    if (g_screenState.hardware && (TestD3d9Calls().windowPresents == before.windowPresents ||
                                   TestD3d9Calls().readBackPresents != before.readBackPresents)) {
        fprintf(stderr, "the device's present did not go through the window's GL\n");
        return false;
    }
    return TestReadWindowPixels(GetMainHwnd(), &out->px, &out->width, &out->height);
}

// The device is lost under the running engine: a present finds it so (what ShowBackScreen answered
// is given back), and the window's next activation has the engine make the device again.
inline int LoseDeviceAndActivate() {
    TestSetD3d9DeviceLost(TRUE);
    const int presented = ShowBackScreen();
    TestSetD3d9DeviceLost(FALSE);
    SendMessageA(GetMainHwnd(), WM_ACTIVATE, WA_ACTIVE, 0);
    return presented;
}

// Starts the engine on `path`, runs `draw` on the back screen, presents and reads the frame back,
// and ends the engine. False with `why` when the path could not be had or nothing was presented.
inline bool RenderOnPath(DrawPath path, int bits, const std::function<void()>& draw, PathFrame* out,
                         std::string* why) {
    if (!StartOnPath(path, bits, why)) return false;
    SelectDrawTarget(-2);
    ClearTargetScreen();
    draw();
    bool ok = PresentAndRead(out);
    if (!ok) *why = std::string("nothing was presented on the ") + PathName(path) + " path";
    StopEngine();
    return ok;
}

// Differences beyond `tolerance` steps per channel. On a 16-bit screen a step is one step of the
// R5G6B5 channel (the window shows each channel's top bits unchanged); on a 32-bit screen one of 256.
struct FrameDifference {
    long pixels = 0; // pixels outside the tolerance
    int worst = 0;   // largest channel difference, in steps
    int firstX = -1, firstY = -1;
    uint32_t firstA = 0, firstB = 0;
};

inline FrameDifference CompareFrames(const PathFrame& a, const PathFrame& b, int bits, int tolerance) {
    FrameDifference d;
    if (a.width != b.width || a.height != b.height) {
        d.pixels = -1;
        return d;
    }
    static const int shift16[3] = {3, 2, 3}; // red, green, blue of R5G6B5
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            uint32_t pa = a.At(x, y), pb = b.At(x, y);
            int worst = 0;
            for (int c = 0; c < 3; ++c) {
                int va = (int)(pa >> (16 - 8 * c)) & 0xFF, vb = (int)(pb >> (16 - 8 * c)) & 0xFF;
                if (bits == 16) va >>= shift16[c], vb >>= shift16[c];
                int diff = va > vb ? va - vb : vb - va;
                if (diff > worst) worst = diff;
            }
            if (worst > d.worst) d.worst = worst;
            if (worst > tolerance) {
                if (d.pixels++ == 0) d.firstX = x, d.firstY = y, d.firstA = pa, d.firstB = pb;
            }
        }
    return d;
}

// Like CompareFrames, but a device pixel also passes when a software pixel up to `slack` pixels
// away in each direction matches it; with coverageOnly only drawn (not black) against undrawn counts.
inline FrameDifference CompareFramesWithSlack(const PathFrame& soft, const PathFrame& device, int bits,
                                              int tolerance, int slack, bool coverageOnly) {
    if (slack == 0 && !coverageOnly) return CompareFrames(soft, device, bits, tolerance);
    FrameDifference d;
    if (soft.width != device.width || soft.height != device.height) {
        d.pixels = -1;
        return d;
    }
    auto steps = [bits, coverageOnly](uint32_t a, uint32_t b) {
        if (coverageOnly) return (a != 0) == (b != 0) ? 0 : 255;
        static const int shift16[3] = {3, 2, 3};
        int worst = 0;
        for (int c = 0; c < 3; ++c) {
            int va = (int)(a >> (16 - 8 * c)) & 0xFF, vb = (int)(b >> (16 - 8 * c)) & 0xFF;
            if (bits == 16) va >>= shift16[c], vb >>= shift16[c];
            worst = std::max(worst, std::abs(va - vb));
        }
        return worst;
    };
    for (int y = 0; y < device.height; ++y)
        for (int x = 0; x < device.width; ++x) {
            int best = 1 << 30;
            for (int sy = std::max(0, y - slack); sy <= std::min(device.height - 1, y + slack); ++sy)
                for (int sx = std::max(0, x - slack); sx <= std::min(device.width - 1, x + slack); ++sx)
                    best = std::min(best, steps(soft.At(sx, sy), device.At(x, y)));
            d.worst = std::max(d.worst, best);
            if (best > tolerance && d.pixels++ == 0)
                d.firstX = x, d.firstY = y, d.firstA = soft.At(x, y), d.firstB = device.At(x, y);
        }
    return d;
}

inline std::string Describe(const FrameDifference& d) {
    if (d.pixels < 0) return "frames of different sizes";
    char text[160];
    std::snprintf(text, sizeof text, "%ld pixels differ (worst %d steps), first at (%d, %d): %06X vs %06X",
                  d.pixels, d.worst, d.firstX, d.firstY, d.firstA, d.firstB);
    return text;
}

// Writes a frame as a binary PPM, for looking at a failure.
inline void WritePpm(const std::string& path, const PathFrame& f) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return;
    std::fprintf(out, "P6 %d %d 255\n", f.width, f.height);
    for (uint32_t p : f.px) {
        uint8_t rgb[3] = {(uint8_t)(p >> 16), (uint8_t)(p >> 8), (uint8_t)p};
        std::fwrite(rgb, 1, 3, out);
    }
    std::fclose(out);
}
