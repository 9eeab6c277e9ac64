// A whole 640x480 screen put into the window through GDI, as each present does: the software
// screen's R5G6B5 picture (SetDIBitsToDevice) and the device's 32-bit read-back (StretchDIBits).
// Only rows that differ from what the window shows are converted and sent: the pictures change in
// every row each time (the most a present does), or in a few rows, as most of the game's frames.
#include "platform/testing.h"
#include "platform/win32.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

constexpr int kWidth = 640, kHeight = 480;

struct Window {
    HWND hwnd = nullptr;
    Window() {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "TransferBench";
        RegisterClassExA(&wc);
        hwnd = CreateWindowExA(0, "TransferBench", "t", WS_POPUP, 0, 0, kWidth, kHeight, nullptr, nullptr,
                               nullptr, nullptr);
    }
    ~Window() {
        if (hwnd) DestroyWindow(hwnd);
    }
};

struct Header {
    BITMAPINFOHEADER header;
    DWORD masks[3];
};

Header MakeHeader(int bits) {
    Header h = {};
    h.header.biSize = sizeof(BITMAPINFOHEADER);
    h.header.biWidth = kWidth;
    h.header.biHeight = -kHeight;
    h.header.biPlanes = 1;
    h.header.biBitCount = WORD(bits);
    h.header.biCompression = bits == 16 ? BI_BITFIELDS : BI_RGB;
    h.masks[0] = 0xF800, h.masks[1] = 0x07E0, h.masks[2] = 0x001F;
    return h;
}

void BM_SoftwareScreenToWindow(benchmark::State& state) {
    Window w;
    if (!w.hwnd) {
        state.SkipWithError("no window");
        return;
    }
    std::vector<uint16_t> screen(size_t(kWidth) * kHeight);
    for (size_t i = 0; i < screen.size(); ++i)
        screen[i] = uint16_t(i * 40503u);
    Header info = MakeHeader(16);
    HDC dc = GetDC(w.hwnd);
    const int changedRows = (int)state.range(0);
    uint16_t flip = 0;
    for (auto _ : state) {
        ++flip;
        for (int y = 0; y < changedRows; ++y)
            screen[size_t(y * kHeight / changedRows) * kWidth + (size_t)y % kWidth] ^= flip;
        benchmark::DoNotOptimize(SetDIBitsToDevice(dc, 0, 0, kWidth, kHeight, 0, 0, 0, kHeight, screen.data(),
                                                   reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS));
    }
    ReleaseDC(w.hwnd, dc);
}
BENCHMARK(BM_SoftwareScreenToWindow)->Arg(kHeight)->Arg(24)->Unit(benchmark::kMicrosecond);

void BM_DeviceReadBackToWindow(benchmark::State& state) {
    Window w;
    if (!w.hwnd) {
        state.SkipWithError("no window");
        return;
    }
    std::vector<uint32_t> screen(size_t(kWidth) * kHeight);
    for (size_t i = 0; i < screen.size(); ++i)
        screen[i] = uint32_t(i * 2654435761u);
    Header info = MakeHeader(32);
    HDC dc = GetDC(w.hwnd);
    const int changedRows = (int)state.range(0);
    uint32_t flip = 0;
    for (auto _ : state) {
        ++flip;
        for (int y = 0; y < changedRows; ++y)
            screen[size_t(y * kHeight / changedRows) * kWidth + (size_t)y % kWidth] ^= flip;
        benchmark::DoNotOptimize(StretchDIBits(dc, 0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight,
                                               screen.data(), reinterpret_cast<BITMAPINFO*>(&info),
                                               DIB_RGB_COLORS, SRCCOPY));
    }
    ReleaseDC(w.hwnd, dc);
}
BENCHMARK(BM_DeviceReadBackToWindow)->Arg(kHeight)->Arg(24)->Unit(benchmark::kMicrosecond);

} // namespace
