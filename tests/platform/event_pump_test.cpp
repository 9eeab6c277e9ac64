// The window system is asked for events at most every couple of milliseconds, but what is already
// in the event stream reaches the message queue and the key state on every look.
#include "platform/testing.h"
#include "platform/win32.h"
#include "tests/support/test_window.h"

#include <gtest/gtest.h>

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

} // namespace
