/*
 * Exercises the Direct3D 9, DirectDraw and GDI calls that the program draws through, all backed by
 * the platform layer. The DirectDraw tests time vertical-blank waits against a 60 Hz clock, either
 * the manual one (ManualClock) or the real one. The pixel tests call TestResetGdi first, send DIBs
 * to a window, then use TestReadWindowPixels to check each pixel as 0xRRGGBB and
 * TestWindowPixelTransfers to count the writes. Desktop depth is global state; the test that
 * changes it sets it back to 32.
 */
#include "platform/d3d9.h"
#include "platform/ddraw.h"
#include "platform/testing.h"
#include "platform/win32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {
// The counter is multiplied by a million in 128 bits, so the product cannot overflow int64 before
// it is divided by the frequency.
int64_t NowUs() {
    LARGE_INTEGER c, f;
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    return (int64_t)((__int128)c.QuadPart * 1000000 / f.QuadPart);
}

// Switches the layer to its manual clock for one scope. The destructor switches it back even when
// an ASSERT ends the test early.
struct ManualClock {
    ManualClock() { TestUseManualClock(TRUE, 1000); }
    ~ManualClock() { TestUseManualClock(FALSE); }
};

TEST(GraphicsStandIn, D3d9LoadsAndMakesTheDirect3DObject) {
    HMODULE module = LoadLibraryA("d3d9.dll");
    ASSERT_NE(module, nullptr);
    // GetProcAddress returns a data-style pointer, so it is cast through void* to reach the
    // function pointer type.
    auto create = reinterpret_cast<PFN_Direct3DCreate9>(
        reinterpret_cast<void*>(GetProcAddress(module, "Direct3DCreate9")));
    ASSERT_NE(create, nullptr);
    IDirect3D9* d3d = create(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    d3d->Release();
    FreeLibrary(module);
}

TEST(GraphicsStandIn, DirectDrawWaitsForTheNextSixtyHertzBlank) {
    ManualClock clock;
    CoInitialize(nullptr);
    void* object = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectDraw7, nullptr, CLSCTX_ALL, IID_IDirectDraw7, &object), S_OK);
    auto* dd = static_cast<IDirectDraw7*>(object);
    // A wait before Initialize must fail.
    EXPECT_NE(dd->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DD_OK); // not initialised yet
    ASSERT_EQ(dd->Initialize(nullptr), DD_OK);
    EXPECT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);

    // This first wait lines the start up with a blank. The 60 timed waits that follow should then
    // take exactly 60 × 1/60 s, which is 1,000,000 µs.
    ASSERT_EQ(dd->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DD_OK);
    int64_t start = NowUs();
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(dd->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DD_OK);
    int64_t elapsed = NowUs() - start;
    // Sixty blanks take one second; on the manual clock each wait ends on its blank exactly.
    EXPECT_EQ(elapsed, 1000000);
    dd->Release();
    CoUninitialize();
}

// DirectDrawCreateEx needs no COM start and gives an object ready for use; anything but the display,
// the DirectDraw 7 interface and no outer object is refused.
TEST(GraphicsStandIn, DirectDrawCreateExGivesAReadyObject) {
    ManualClock clock;
    void* object = nullptr;
    ASSERT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr), DD_OK);
    ASSERT_NE(object, nullptr);
    auto* dd = static_cast<IDirectDraw7*>(object);
    EXPECT_EQ(dd->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DD_OK);
    // The object is already initialised, so a second Initialize is refused.
    EXPECT_EQ(dd->Initialize(nullptr), DDERR_ALREADYINITIALIZED);
    // The count drops to 0, so this is the only reference.
    EXPECT_EQ(dd->Release(), 0u);
    GUID driver = IID_IDirectDraw7;
    // A non-null pointer, used only as the outer-object argument.
    IUnknown* outer = reinterpret_cast<IUnknown*>(&driver);
    struct Case {
        GUID* driver;
        LPVOID* out;
        const IID* iid;
        IUnknown* outer;
    } refused[] = {{&driver, &object, &IID_IDirectDraw7, nullptr},
                   {nullptr, nullptr, &IID_IDirectDraw7, nullptr},
                   {nullptr, &object, &CLSID_DirectDraw7, nullptr},
                   {nullptr, &object, &IID_IDirectDraw7, outer}};
    for (const Case& c : refused) {
        // Set to non-null first, so each failing call that has an out pointer can be seen to write
        // null into it.
        object = &driver;
        EXPECT_TRUE(FAILED(DirectDrawCreateEx(c.driver, c.out, *c.iid, c.outer)));
        if (c.out) {
            EXPECT_EQ(object, nullptr);
        }
    }
}

TEST(GraphicsStandIn, DirectDrawBlankWaitOnTheRealClockNeverEndsEarly) {
    CoInitialize(nullptr);
    void* object = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectDraw7, nullptr, CLSCTX_ALL, IID_IDirectDraw7, &object), S_OK);
    auto* dd = static_cast<IDirectDraw7*>(object);
    ASSERT_EQ(dd->Initialize(nullptr), DD_OK);
    // However late a busy machine wakes the caller, each wait ends on or after the next blank of
    // the 60 Hz clock, never before it.
    for (int i = 0; i < 5; ++i) {
        int64_t before = NowUs();
        ASSERT_EQ(dd->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DD_OK);
        int64_t after = NowUs();
        // Both times are converted to 60 Hz tick numbers. For example, before = 16,000 µs is tick
        // 0, so after must reach 16,667 µs (tick 1).
        EXPECT_GT(after * 60 / 1000000, before * 60 / 1000000) << before << " " << after;
    }
    dd->Release();
    CoUninitialize();
}

// With BI_BITFIELDS, the three colour masks must follow the header directly.
struct Dib16 {
    BITMAPINFOHEADER header;
    DWORD masks[3];
};

// The header is zeroed, with biSize 40, the size of BITMAPINFOHEADER. A negative h makes the DIB
// top-down. The masks are for red, green and blue in R5G6B5.
Dib16 MakeHeader(int w, int h) {
    Dib16 d;
    std::memset(&d, 0, sizeof(d));
    d.header.biSize = 40;
    d.header.biWidth = w;
    d.header.biHeight = h;
    d.header.biPlanes = 1;
    d.header.biBitCount = 16;
    d.header.biCompression = BI_BITFIELDS;
    d.masks[0] = 0xF800, d.masks[1] = 0x07E0, d.masks[2] = 0x001F;
    return d;
}

TEST(GraphicsStandIn, DibTransfersReachTheWindowPixels) {
    TestResetGdi();
    // An arbitrary handle value; no window is created for it, yet GetDC must still give a DC.
    HWND window = reinterpret_cast<HWND>(0x5150);
    // 4x2 top-down R5G6B5: top row red, bottom row blue.
    std::vector<uint16_t> pixels = {0xF800, 0xF800, 0xF800, 0xF800, 0x001F, 0x001F, 0x001F, 0x001F};
    Dib16 info = MakeHeader(4, -2);
    HDC dc = GetDC(window);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(
        SetDIBitsToDevice(dc, 0, 0, 4, 2, 0, 0, 0, 2, pixels.data(), (BITMAPINFO*)&info, DIB_RGB_COLORS), 2);
    std::vector<uint32_t> out;
    int w = 0, h = 0;
    ASSERT_TRUE(TestReadWindowPixels(window, &out, &w, &h));
    ASSERT_GE(w, 4);
    ASSERT_GE(h, 2);
    // The red pixel 0xF800 reads back as 0xFF0000, and the blue 0x001F as 0x0000FF.
    EXPECT_EQ(out[0], 0xFF0000u);
    EXPECT_EQ(out[(size_t)w * 1 + 3], 0x0000FFu);

    // The source y of StretchDIBits counts from the bottom: y 1, height 1 picks the top row.
    EXPECT_GT(
        StretchDIBits(dc, 0, 0, 8, 4, 0, 1, 4, 1, pixels.data(), (BITMAPINFO*)&info, DIB_RGB_COLORS, SRCCOPY),
        0);
    ASSERT_TRUE(TestReadWindowPixels(window, &out, &w, &h));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(out[(size_t)y * w + x], 0xFF0000u) << x << "," << y;
    // The two transfers are counted; the reads in between do not count.
    EXPECT_EQ(TestWindowPixelTransfers(window), 2);

    // Broken headers are refused without touching the window.
    Dib16 bad = MakeHeader(0, -2);
    // A zero-width header and null bits are each refused. The transfer count stays at 2.
    EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 4, 2, 0, 0, 0, 2, pixels.data(), (BITMAPINFO*)&bad, DIB_RGB_COLORS),
              0);
    EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 4, 2, 0, 0, 0, 2, nullptr, (BITMAPINFO*)&info, DIB_RGB_COLORS), 0);
    EXPECT_EQ(TestWindowPixelTransfers(window), 2);
    ReleaseDC(window, dc);
}

// Widens each channel to 8 bits, rounding to the nearest value. Red 31 gives (31*255+15)/31 = 255,
// and red 1 gives (255+15)/31 = 8.
uint32_t Widened565(uint32_t v) {
    uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
    return ((r * 255 + 15) / 31) << 16 | ((g * 255 + 31) / 63) << 8 | ((b * 255 + 15) / 31);
}

// A whole-window R5G6B5 picture goes straight into the window's surface; what is read back, and
// what later partial transfers and fills build on, is still every pixel exactly.
TEST(GraphicsStandIn, WholeWindowTransfersKeepEveryPixel) {
    TestResetGdi();
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "PixelsTest";
    RegisterClassExA(&wc);
    HWND window =
        CreateWindowExA(0, "PixelsTest", "p", WS_POPUP, 0, 0, 256, 256, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    RECT client;
    ASSERT_TRUE(GetClientRect(window, &client));
    ASSERT_EQ(client.right, 256);
    // Every 16-bit value appears exactly once. In a 256-wide window, pixel i should therefore read
    // as Widened565(i).
    std::vector<uint16_t> every(65536);
    for (size_t i = 0; i < every.size(); ++i)
        every[i] = uint16_t(i);
    Dib16 info = MakeHeader(256, -256);
    HDC dc = GetDC(window);
    ASSERT_EQ(
        SetDIBitsToDevice(dc, 0, 0, 256, 256, 0, 0, 0, 256, every.data(), (BITMAPINFO*)&info, DIB_RGB_COLORS),
        256);
    std::vector<uint32_t> out;
    int w = 0, h = 0;
    ASSERT_TRUE(TestReadWindowPixels(window, &out, &w, &h));
    ASSERT_EQ(w, 256);
    ASSERT_EQ(h, 256);
    for (uint32_t v = 0; v < 65536; ++v)
        ASSERT_EQ(out[v], Widened565(v)) << v;

    // A part of the picture elsewhere (an odd width, so the row tail is converted too), then a fill.
    ASSERT_EQ(
        SetDIBitsToDevice(dc, 5, 7, 13, 3, 0, 0, 0, 256, every.data(), (BITMAPINFO*)&info, DIB_RGB_COLORS),
        3);
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    RECT fill = {200, 250, 256, 256};
    EXPECT_EQ(FillRect(dc, &fill, brush), 1);
    DeleteObject(brush);
    ASSERT_TRUE(TestReadWindowPixels(window, &out, &w, &h));
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            uint32_t want = Widened565(uint32_t(y * 256 + x));
            // The 13x3 part placed at (5, 7) holds source pixel (x-5, y-7). Pixel (5, 7), for
            // instance, holds value 0.
            if (x >= 5 && x < 18 && y >= 7 && y < 10) want = Widened565(uint32_t((y - 7) * 256 + x - 5));
            // The fill reads back as exactly 0x010203, not rounded through 565. The surface
            // therefore keeps 8 bits per channel.
            if (x >= 200 && y >= 250) want = 0x010203;
            ASSERT_EQ(out[size_t(y) * 256 + x], want) << x << "," << y;
        }
    // Three transfers: the whole picture, the part and the fill.
    EXPECT_EQ(TestWindowPixelTransfers(window), 3);
    ReleaseDC(window, dc);
    DestroyWindow(window);
}

// The device's present hands over a top-down 32-bit picture; whole-window and partial transfers,
// either row order, keep each pixel's colour and drop its spare byte.
TEST(GraphicsStandIn, ThirtyTwoBitTransfersKeepEveryPixel) {
    TestResetGdi();
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "Pixels32Test";
    RegisterClassExA(&wc);
    const int side = 64;
    HWND window = CreateWindowExA(0, "Pixels32Test", "p", WS_POPUP, 0, 0, side, side, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    std::vector<uint32_t> picture(side * side);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = uint32_t(i * 2654435761u); // every byte varies, the spare one included
    HDC dc = GetDC(window);
    for (int topDown = 0; topDown < 2; ++topDown) {
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = side;
        // A negative height makes the DIB top-down, a positive one bottom-up.
        info.bmiHeader.biHeight = topDown ? -side : side;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        // Row r of the picture as stored, counted from the top of what is shown.
        auto stored = [&](int x, int y) { return picture[size_t(topDown ? y : side - 1 - y) * side + x]; };
        ASSERT_EQ(StretchDIBits(dc, 0, 0, side, side, 0, 0, side, side, picture.data(), &info, DIB_RGB_COLORS,
                                SRCCOPY),
                  side);
        // Then a part of it elsewhere: source (3, 4) from the top, 7x5, placed at (20, 30).
        ASSERT_EQ(StretchDIBits(dc, 20, 30, 7, 5, 3, side - 4 - 5, 7, 5, picture.data(), &info,
                                DIB_RGB_COLORS, SRCCOPY),
                  5);
        std::vector<uint32_t> out;
        int w = 0, h = 0;
        ASSERT_TRUE(TestReadWindowPixels(window, &out, &w, &h));
        ASSERT_EQ(w, side);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                bool inPart = x >= 20 && x < 27 && y >= 30 && y < 35;
                // The part at (20..26, 30..34) shows source columns 3..9 and rows 4..8 counted
                // from the top. StretchDIBits counts its source y from the bottom, so the call
                // passes side - 4 - 5 = 55; the same value is used for both row orders.
                uint32_t want = inPart ? stored(x - 20 + 3, y - 30 + 4) : stored(x, y);
                // The spare high byte of each source pixel is dropped.
                ASSERT_EQ(out[size_t(y) * w + x], want & 0xFFFFFF) << topDown << ":" << x << "," << y;
            }
    }
    ReleaseDC(window, dc);
    DestroyWindow(window);
}

TEST(GraphicsStandIn, DeviceCapsFollowTheDesktop) {
    TestSetDesktopBitDepth(16);
    HDC dc = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 16);
    EXPECT_EQ(GetDeviceCaps(dc, PLANES), 1);
    ReleaseDC(nullptr, dc);
    // The global depth is set back for later tests. The EXPECTs above do not return early, so this
    // line always runs.
    TestSetDesktopBitDepth(32);
}
} // namespace

namespace {
TEST(GraphicsStandIn, SetDIBitsConvertsIntoASelectedSection) {
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    // A 3x2, top-down, 24-bit section. Its rows are 9 bytes, padded to 12.
    BITMAPINFOHEADER sectionHeader = {40, 3, -2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(dc, (BITMAPINFO*)&sectionHeader, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(section, nullptr);
    ASSERT_NE(bits, nullptr);
    BITMAP bm;
    ASSERT_EQ(GetObjectA(section, sizeof(bm), &bm), (int)sizeof(BITMAP));
    EXPECT_EQ(bm.bmWidthBytes, 12);
    HGDIOBJ old = SelectObject(dc, section);

    // Bottom-up 1-bit source, 3x2, palette {black, white}: bottom row 101, top row 010.
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD colors[2];
    } src = {{40, 3, 2, 1, 1, BI_RGB, 0, 0, 0, 2, 0}, {{0, 0, 0, 0}, {255, 255, 255, 0}}};
    // Each row is padded to 4 bytes. The first row in memory is the bottom one: 0xA0 holds the
    // bits 1,0,1 and 0x40 holds 0,1,0.
    const uint8_t rows[8] = {0xA0, 0, 0, 0, 0x40, 0, 0, 0};
    EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 3, 2, 0, 0, 0, 2, rows, (BITMAPINFO*)&src, DIB_RGB_COLORS), 2);
    const uint8_t* out = (const uint8_t*)bits;
    // The section is top-down, so its row 0 is the source's top row. Every colour is black or
    // white, so channel order does not matter.
    const uint8_t want[2][3] = {{0, 255, 0}, {255, 0, 255}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(out[y * 12 + x * 3 + c], want[y][x]) << x << "," << y;
    // The section is deselected before the DC goes, so that DeleteObject can free it.
    SelectObject(dc, old);
    DeleteDC(dc);
    EXPECT_TRUE(DeleteObject(section));
}
} // namespace
