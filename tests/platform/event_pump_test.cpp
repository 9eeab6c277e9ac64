// The window system is asked for events at most every couple of milliseconds, but what is already
// in the event stream reaches the message queue and the key state on every look. Mouse moves wait
// as one per window, the latest, behind everything else.
#include "platform/testing.h"
#include "platform/win32.h"
#include "tests/support/test_window.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(EventPump, EventsArrivingBetweenLooksAreTakenAtTheNextOne) {
    ASSERT_TRUE(testwindow::RegisterClassOnce("PumpTest", DefWindowProcA));
    HWND hwnd = CreateWindowExA(0, "PumpTest", "p", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    TestFlushMessages();
    // Looks far closer together than the window system is asked: each still sees the key just sent.
    const UINT keys[] = {'Q', 'W', 'E', 'R', 'T', 'Y'};
    for (UINT vk : keys) {
        MSG m;
        TestPressKey(vk);
        ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE)) << char(vk);
        EXPECT_EQ(m.wParam, vk);
        TestReleaseKey(vk);
        ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_KEYUP, WM_KEYUP, PM_REMOVE)) << char(vk);
        EXPECT_EQ(m.wParam, vk);
    }
    DestroyWindow(hwnd);
    TestFlushMessages();
}

// A burst of mouse moves does not hold back a key: a frame's handful of messages has the key, then
// the one move, with the latest position and buttons.
TEST(EventPump, MouseMovesWaitAsTheLatestOneBehindOtherMessages) {
    ASSERT_TRUE(testwindow::RegisterClassOnce("PumpTest", DefWindowProcA));
    HWND hwnd = CreateWindowExA(0, "PumpTest", "p", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    TestFlushMessages();
    // What one frame of the engine's pump takes: at most five messages.
    auto frame = [&] {
        std::vector<MSG> got;
        MSG m;
        while (got.size() < 5 && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_PAINT) {
                PAINTSTRUCT ps;
                BeginPaint(m.hwnd, &ps);
                EndPaint(m.hwnd, &ps);
                continue;
            }
            got.push_back(m);
        }
        return got;
    };

    for (int i = 0; i < 100; i++)
        TestMoveMouse(hwnd, i, 2 * i % 150);
    TestPressKey('K');
    std::vector<MSG> got = frame();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message, (UINT)WM_KEYDOWN);
    EXPECT_EQ(got[0].wParam, (WPARAM)'K');
    EXPECT_EQ(got[1].message, (UINT)WM_MOUSEMOVE);
    EXPECT_EQ(got[1].lParam, MAKELPARAM(99, 2 * 99 % 150));
    POINT p;
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_EQ(p.x, 99);
    EXPECT_EQ(p.y, 2 * 99 % 150);
    TestReleaseKey('K');

    // A button ends the moves before it: they come first, as one, and the moves after it wait anew.
    TestMouseButton(hwnd, 1, TRUE);
    got = frame();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].message, (UINT)WM_LBUTTONDOWN);
    for (int i = 0; i < 50; i++)
        TestMoveMouse(hwnd, 10 + i, 20);
    TestMouseButton(hwnd, 1, FALSE);
    TestMoveMouse(hwnd, 70, 30);
    got = frame();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].message, (UINT)WM_MOUSEMOVE);
    EXPECT_EQ(got[0].lParam, MAKELPARAM(59, 20));
    EXPECT_EQ(got[1].message, (UINT)WM_LBUTTONUP);
    EXPECT_EQ(got[2].message, (UINT)WM_MOUSEMOVE);
    EXPECT_EQ(got[2].lParam, MAKELPARAM(70, 30));
    EXPECT_TRUE(frame().empty());
    DestroyWindow(hwnd);
    TestFlushMessages();
}

} // namespace
