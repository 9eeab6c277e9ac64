// Whole-window pictures reach the window row by row: only the rows that differ from what the window
// shows are converted and sent, and what is read back is always the newest picture, every pixel.
#include "platform/testing.h"
#include "platform/win32.h"
#include "platform/win32_gdi_internal.h" // the device's present writes the window's rows itself

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kSide = 64;

struct Dib16 {
    BITMAPINFOHEADER header;
    DWORD masks[3];
};

uint32_t Widened565(uint32_t v) {
    uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
    return ((r * 255 + 15) / 31) << 16 | ((g * 255 + 31) / 63) << 8 | ((b * 255 + 15) / 31);
}

struct TransferWindow : ::testing::Test {
    HWND window = nullptr;
    HDC dc = nullptr;
    Dib16 info = {};

    void SetUp() override {
        TestResetGdi();
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "RowTransferTest";
        RegisterClassExA(&wc);
        window = CreateWindowExA(0, "RowTransferTest", "t", WS_POPUP, 0, 0, kSide, kSide, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        dc = GetDC(window);
        info.header.biSize = 40;
        info.header.biWidth = kSide;
        info.header.biHeight = -kSide;
        info.header.biPlanes = 1;
        info.header.biBitCount = 16;
        info.header.biCompression = BI_BITFIELDS;
        info.masks[0] = 0xF800, info.masks[1] = 0x07E0, info.masks[2] = 0x001F;
    }
    void TearDown() override {
        if (dc) ReleaseDC(window, dc);
        if (window) DestroyWindow(window);
        TestFlushMessages();
    }
    void Show(const std::vector<uint16_t>& picture) {
        ASSERT_EQ(SetDIBitsToDevice(dc, 0, 0, kSide, kSide, 0, 0, 0, kSide, picture.data(),
                                    reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS),
                  kSide);
    }
    // Every pixel read back from the window is the picture's.
    void ExpectShows(const std::vector<uint16_t>& picture, const char* what) {
        std::vector<uint32_t> out;
        int w = 0, h = 0;
        ASSERT_TRUE(TestReadWindowPixels(window, &out, &w, &h));
        ASSERT_EQ(w, kSide);
        ASSERT_EQ(h, kSide);
        for (int i = 0; i < kSide * kSide; ++i)
            ASSERT_EQ(out[i], Widened565(picture[i])) << what << ": pixel " << i % kSide << "," << i / kSide;
    }
};

std::vector<uint16_t> Picture(uint16_t seed) {
    std::vector<uint16_t> p(kSide * kSide);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = uint16_t(seed + i * 40503u);
    return p;
}

TEST_F(TransferWindow, OnlyChangedRowsAreSentAndTheWindowAlwaysHoldsTheNewestPicture) {
    std::vector<uint16_t> a = Picture(1);
    Show(a);
    ExpectShows(a, "first");
    EXPECT_EQ(TestWindowRowsSent(window), kSide);

    Show(a);
    EXPECT_EQ(TestWindowRowsSent(window), kSide); // nothing changed, nothing sent
    ExpectShows(a, "same again");

    std::vector<uint16_t> b = a;
    b[10 * kSide + 63] ^= 0x0001; // the last pixel of row 10
    b[40 * kSide] ^= 0x8000;      // the first of row 40
    Show(b);
    EXPECT_EQ(TestWindowRowsSent(window), kSide + 2);
    ExpectShows(b, "two rows changed");

    // Something else drawn into the window: the next whole picture covers it everywhere, though
    // it equals the one before.
    HBRUSH brush = CreateSolidBrush(RGB(9, 8, 7));
    RECT fill = {0, 0, kSide, kSide};
    ASSERT_EQ(FillRect(dc, &fill, brush), 1);
    DeleteObject(brush);
    Show(b);
    ExpectShows(b, "after a fill");
    std::vector<uint16_t> part(4 * 4, 0x1234);
    Dib16 partInfo = info;
    partInfo.header.biWidth = 4;
    partInfo.header.biHeight = -4;
    ASSERT_EQ(SetDIBitsToDevice(dc, 30, 30, 4, 4, 0, 0, 0, 4, part.data(),
                                reinterpret_cast<BITMAPINFO*>(&partInfo), DIB_RGB_COLORS),
              4);
    Show(b);
    ExpectShows(b, "after a partial transfer");
    ASSERT_TRUE(GdiWriteWindowRows(dc, 0, 0, kSide, kSide, [](uint32_t* rows, int rowPixels) {
        for (int y = 0; y < kSide; ++y)
            std::memset(rows + (size_t)y * rowPixels, 0x5A, kSide * 4);
    }));
    Show(b);
    ExpectShows(b, "after the device's own rows");

    // A picture of another layout (32 bits) and back.
    std::vector<uint32_t> wide(kSide * kSide);
    for (int i = 0; i < kSide * kSide; ++i)
        wide[i] = Widened565(b[i]) | 0xAB000000u;
    BITMAPINFO info32 = {};
    info32.bmiHeader = info.header;
    info32.bmiHeader.biBitCount = 32;
    info32.bmiHeader.biCompression = BI_RGB;
    const int before = TestWindowRowsSent(window);
    ASSERT_EQ(StretchDIBits(dc, 0, 0, kSide, kSide, 0, 0, kSide, kSide, wide.data(), &info32, DIB_RGB_COLORS,
                            SRCCOPY),
              kSide);
    EXPECT_EQ(TestWindowRowsSent(window), before + kSide);
    ExpectShows(b, "32 bits");
    Show(a);
    EXPECT_EQ(TestWindowRowsSent(window), before + 2 * kSide);
    ExpectShows(a, "16 bits again");
}

TEST_F(TransferWindow, WhatTheWindowSystemLostIsSentWhole) {
    std::vector<uint16_t> a = Picture(5);
    Show(a);
    Show(a);
    ASSERT_EQ(TestWindowRowsSent(window), kSide);
    // Reported lost (an expose), shown again, resized back and forth: each time the next picture
    // goes whole, though nothing in it changed.
    int sent = kSide;
    TestExposeWindow(window);
    TestFlushMessages(); // the report is taken from the window system's events
    Show(a);
    sent += kSide;
    EXPECT_EQ(TestWindowRowsSent(window), sent) << "exposed";
    ShowWindow(window, SW_SHOW);
    Show(a);
    sent += kSide;
    EXPECT_EQ(TestWindowRowsSent(window), sent) << "shown";
    Show(a);
    EXPECT_EQ(TestWindowRowsSent(window), sent);
    ExpectShows(a, "after the window system lost it");
}

} // namespace
