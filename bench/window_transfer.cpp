// A whole 640x480 screen put into the window through GDI, as each present does: the software
// screen's R5G6B5 picture (SetDIBitsToDevice) and the device's 32-bit read-back (StretchDIBits).
// Only rows that differ from what the window shows are converted and sent: the pictures change in
// every row each time (the most a present does), or in a few rows, as most of the game's frames.
#include "platform/testing.h"
#include "platform/win32.h"

#include <benchmark/benchmark.h>

#include <cstdint>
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

// Puts a screen of Pixel into the window every iteration through send(dc, pixels, info), changing
// the pixel in state.range(0) rows first. seed spreads the screen's starting values.
template <class Pixel, class Send>
void ScreenToWindow(benchmark::State& state, uint32_t seed, Send send) {
    Window w;
    if (!w.hwnd) {
        state.SkipWithError("no window");
        return;
    }
    std::vector<Pixel> screen(size_t(kWidth) * kHeight);
    for (size_t i = 0; i < screen.size(); ++i)
        screen[i] = Pixel(i * seed);
    Header info = MakeHeader(int(sizeof(Pixel) * 8));
    HDC dc = GetDC(w.hwnd);
    const int changedRows = (int)state.range(0);
    Pixel flip = 0;
    for (auto _ : state) {
        ++flip;
        for (int y = 0; y < changedRows; ++y)
            screen[size_t(y * kHeight / changedRows) * kWidth + (size_t)y % kWidth] ^= flip;
        benchmark::DoNotOptimize(send(dc, screen.data(), reinterpret_cast<BITMAPINFO*>(&info)));
    }
    ReleaseDC(w.hwnd, dc);
}

void BM_SoftwareScreenToWindow(benchmark::State& state) {
    ScreenToWindow<uint16_t>(state, 40503u, [](HDC dc, const void* pixels, BITMAPINFO* info) {
        return SetDIBitsToDevice(dc, 0, 0, kWidth, kHeight, 0, 0, 0, kHeight, pixels, info, DIB_RGB_COLORS);
    });
}
BENCHMARK(BM_SoftwareScreenToWindow)->Arg(kHeight)->Arg(24)->Unit(benchmark::kMicrosecond);

void BM_DeviceReadBackToWindow(benchmark::State& state) {
    ScreenToWindow<uint32_t>(state, 2654435761u, [](HDC dc, const void* pixels, BITMAPINFO* info) {
        return StretchDIBits(dc, 0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, pixels, info, DIB_RGB_COLORS,
                             SRCCOPY);
    });
}
BENCHMARK(BM_DeviceReadBackToWindow)->Arg(kHeight)->Arg(24)->Unit(benchmark::kMicrosecond);

} // namespace
