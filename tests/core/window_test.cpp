// The main window: creation and destruction, the window procedure and the message pump, with the
// window layer's test controls (headless).
#include "core/engine.h"
#include "core/key_input.h"
#include "core/log.h"
#include "core/message_pump.h"
#include "core/window.h"
#include "core/window_internal.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "tests/core/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Every message the window procedure hands to the hook is appended here in arrival order; SetUp
// clears it before opening the window, so the creation messages are the first entries.
std::vector<UINT> g_messages;
// Installed as the settings' message hook in SetUp before the window is made, so it sees the
// creation messages as well.
LRESULT CALLBACK RecordMessage(HWND, UINT msg, WPARAM, LPARAM) {
    g_messages.push_back(msg);
    return 0;
}

std::string Sjis(const char* s) {
    return s;
}

// Each test starts from default settings in window mode, which is why ChangeWindowMode(1) later
// reports nothing to do.
void ResetWindowSettings() {
    g_window.settings = WindowSettings{};
    g_window.settings.windowMode = 1;
}

// Opens the engine's window as the start-up does, and closes it again.
class EngineWindow : public ::testing::Test {
  protected:
    // The order matters: leftover messages from an earlier test are flushed, and the 1024 x 768
    // desktop fixes the centring numbers. The hook must be set before Open, or the creation
    // messages would not be recorded.
    void SetUp() override {
        TestFlushMessages();
        TestSetDesktopSize(1024, 768);
        ResetWindowSettings();
        g_messages.clear();
        g_window.settings.messageHook = RecordMessage;
        Open();
    }
    // The initialising flag is raised only around CreateEngineWindow, as at start-up. A failed
    // ASSERT here returns from Open alone, not from the test that called it.
    void Open() {
        g_engine.initialising = 1;
        ASSERT_EQ(CreateEngineWindow(), 0);
        g_engine.initialising = 0;
        g_engine.initialised = 1;
        InitKeyInputSystem();
        hwnd = GetMainHwnd();
        ASSERT_NE(hwnd, nullptr);
    }
    // ending is raised before destruction, as the start-up's own shutdown does. The clock and
    // desktop overrides are undone last so the tests outside this fixture run on the normal clock.
    void TearDown() override {
        g_engine.ending = 1;
        DestroyEngineWindow();
        g_window.endRequested = 0; // the destruction's end request is this test's alone
        g_engine.ending = 0;
        g_engine.initialised = 0;
        ResetWindowSettings();
        TestFlushMessages();
        TestSetDesktopSize(0, 0);
        TestSetClockAutoStep(0);
        TestUseManualClock(FALSE);
    }
    // Fill level of the 1025-slot ring; adding 1025 keeps the difference positive after the write
    // index wraps. For example, read 1020 and write 3 give (3 - 1020 + 1025) % 1025 = 8. One slot
    // always stays empty, so 1024 is the most it can report.
    int QueueBytes() { return (g_typedChars.writeIndex - g_typedChars.readIndex + 1025) % 1025; }
    HWND hwnd = nullptr;
};

// A 640 x 480 client area on the 1024 x 768 desktop gives a window origin of (192, 144), and
// clientRect starts at that same left edge.
TEST_F(EngineWindow, WithoutTitleTheWindowIsTessikOfClassT123987SAndCentred) {
    char title[64];
    GetWindowTextA(hwnd, title, sizeof(title));
    EXPECT_STREQ(title, "Tessik");
    EXPECT_STREQ(g_window.settings.className, "T123987S");
    EXPECT_EQ(FindWindowA("T123987S", nullptr), hwnd);
    RECT client, window;
    GetClientRect(hwnd, &client);
    GetWindowRect(hwnd, &window);
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
    EXPECT_EQ(window.left, (1024 - 640) / 2);
    EXPECT_EQ(window.top, (768 - 480) / 2);
    EXPECT_EQ(g_window.clientRect.left, window.left);
    EXPECT_EQ(IsWindowActive(), 1);
}

TEST_F(EngineWindow, CreationAndDestructionSendTheirMessagesInOrder) {
    // The first six are compared; min keeps a shorter record from being read past its end, so it
    // fails the comparison instead.
    std::vector<UINT> start(g_messages.begin(), g_messages.begin() + std::min<size_t>(6, g_messages.size()));
    EXPECT_EQ(start, (std::vector<UINT>{WM_CREATE, WM_SIZE, WM_MOVE, WM_ACTIVATEAPP, WM_ACTIVATE, WM_PAINT}));
    g_messages.clear();
    g_engine.ending = 1;
    EXPECT_EQ(DestroyEngineWindow(), 0);
    std::vector<UINT> closing;
    // Cursor and paint messages may arrive in any number during the close, so only the close and
    // destroy order is checked.
    for (UINT m : g_messages)
        if (m != WM_SETCURSOR && m != WM_PAINT) closing.push_back(m);
    EXPECT_EQ(closing, (std::vector<UINT>{WM_CLOSE, WM_DESTROY}));
    EXPECT_EQ(g_window.destroyed, 1);
    EXPECT_EQ(GetEndRequested(), 1);
    EXPECT_EQ(GetMainHwnd(), nullptr);
    EXPECT_FALSE(IsWindow(hwnd));
    // With the window gone, the pump reports the end at once.
    EXPECT_EQ(DispatchPendingMessages(), -1);
}

TEST_F(EngineWindow, UserCloseEndsTheProgramThroughTheQueue) {
    // The close goes through the queue, so nothing happens until the pump dispatches it; ending is
    // then 4, and the pump keeps returning -1.
    TestRequestClose(hwnd);
    EXPECT_EQ(DispatchPendingMessages(), -1);
    EXPECT_EQ(g_window.destroyed, 1);
    EXPECT_EQ(g_engine.ending, 4);
    EXPECT_EQ(DispatchPendingMessages(), -1);
    g_engine.ending = 1;
}

// Ten posted messages need two pump calls of five each. After a quit message the pump returns -1
// on this call and every later one.
TEST_F(EngineWindow, PumpDispatchesAtMostFiveMessagesPerCall) {
    TestFlushMessages();
    g_messages.clear();
    for (int i = 0; i < 10; ++i)
        PostMessageA(hwnd, WM_USER + i, 0, 0);
    EXPECT_EQ(DispatchPendingMessages(), 0);
    EXPECT_EQ(g_messages.size(), 5u);
    EXPECT_EQ(DispatchPendingMessages(), 0);
    EXPECT_EQ(g_messages.size(), 10u);
    EXPECT_EQ(g_messages.back(), WM_USER + 9u);
    PostQuitMessage(0);
    EXPECT_EQ(DispatchPendingMessages(), -1);
    EXPECT_EQ(DispatchPendingMessages(), -1);
}

TEST_F(EngineWindow, AQuitBeforeTheCloseStillDestroysTheWindowSoTheEngineCanStartAgain) {
    // The quit is consumed before any close, yet DestroyEngineWindow must still remove the window.
    // Otherwise FindWindowA would find it, and the second Open would be refused as the launch test
    // shows.
    PostQuitMessage(0);
    EXPECT_EQ(DispatchPendingMessages(), -1);
    g_engine.ending = 1;
    DestroyEngineWindow();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(FindWindowA("T123987S", nullptr), nullptr);
    TestFlushMessages();
    Open(); // not refused as a second instance
}

// Kills its own timer so it fires once, then gives the window focus back, which is what releases
// the waiting pump.
void CALLBACK Reactivate(HWND hwnd, UINT, UINT_PTR id, DWORD) {
    KillTimer(hwnd, id);
    TestSetWindowFocus(hwnd, TRUE);
}

// The wait runs on the manual clock, which each of its sleeps moves on: the timer that activates
// the window comes due after 30 ms of waiting however slowly the machine runs.
TEST_F(EngineWindow, InactiveWindowHoldsThePumpUntilActivatedAgain) {
    TestUseManualClock(TRUE, 1000);
    TestSetWindowFocus(hwnd, FALSE);
    SetTimer(hwnd, 7, 30, Reactivate);
    DWORD start = timeGetTime();
    EXPECT_EQ(DispatchPendingMessages(), 0);
    const DWORD waited = timeGetTime() - start;
    EXPECT_GE(waited, 30u);
    // Up to 10 ms over the timer's 30 ms is allowed for the pump's own sleep steps.
    EXPECT_LE(waited, 40u) << "the pump went on waiting once the window was active";
    EXPECT_EQ(IsWindowActive(), 1);
    EXPECT_NE(g_window.inactiveSince, -1);
}

TEST_F(EngineWindow, CharactersAndEditingKeysReachTheTypedQueue) {
    struct Case {
        UINT msg;
        WPARAM w;
        int expected; // byte, or -1 for nothing
    } cases[] = {
        {WM_CHAR, 10, 13},
        {WM_CHAR, 27, 27},
        {WM_CHAR, 2, -1},
        {WM_CHAR, 'a', 'a'},
        {WM_CHAR, 0x82, 0x82},
        {WM_CHAR, 0x16, 0x16},
        {WM_KEYDOWN, VK_LEFT, 0x1D},
        {WM_KEYDOWN, VK_DELETE, 0x10},
        {WM_KEYDOWN, VK_F1, -1},
        {WM_KEYDOWN, 'A', -1},
    };
    for (const Case& c : cases) {
        // The queue is emptied before each case, so a count of 1 belongs to this message alone.
        InitKeyInputSystem();
        SendMessageA(hwnd, c.msg, c.w, 0);
        if (c.expected < 0) {
            EXPECT_EQ(QueueBytes(), 0) << c.msg << " " << c.w;
        } else {
            ASSERT_EQ(QueueBytes(), 1) << c.msg << " " << c.w;
            EXPECT_EQ(g_typedChars.bytes[g_typedChars.readIndex], c.expected);
        }
    }
    InitKeyInputSystem();
    // 1024 bytes fill the ring; the following Left key finds no free slot and the count stays
    // 1024.
    for (int i = 0; i < 1024; ++i)
        PushTypedChar('x');
    SendMessageA(hwnd, WM_KEYDOWN, VK_LEFT, 0);
    EXPECT_EQ(QueueBytes(), 1024);
}

// With the input method on, its text arrives as Shift-JIS bytes.
TEST_F(EngineWindow, TypedTextFromTheKeyboardArrivesAsShiftJisBytes) {
    // Messages left from creation are flushed so only the typed input is dispatched. A second pump
    // call takes whatever the five-per-call limit left behind.
    TestFlushMessages();
    SetImeEnabled(1);
    TestTypeText("aあ");
    TestPressKey(VK_RETURN);
    TestReleaseKey(VK_RETURN);
    DispatchPendingMessages();
    DispatchPendingMessages();
    uint8_t c[2];
    // GetTypedChar returns the byte count of each character: 1 for 'a', 2 for the double-byte one,
    // 1 for the 13 from Enter, then 0 when the queue is empty.
    EXPECT_EQ(GetTypedChar(c, 1), 1);
    EXPECT_EQ(c[0], 'a');
    EXPECT_EQ(GetTypedChar(c, 1), 2);
    EXPECT_EQ(std::string((char*)c, 2), Sjis("あ"));
    EXPECT_EQ(GetTypedChar(c, 1), 1);
    EXPECT_EQ(c[0], 13);
    EXPECT_EQ(GetTypedChar(c, 1), 0);
    SetImeEnabled(0);
}

TEST_F(EngineWindow, DraggingACornerKeepsTheScreenProportions) {
    RECT r = {100, 100, 100 + 800, 100 + 500};
    // The bottom-right drag to 800 x 500 keeps the width and fixes the height to 600, the 4:3 of
    // 640 x 480. Both scale rates then become 800 / 640 = 1.25.
    SendMessageA(hwnd, WM_SIZING, WMSZ_BOTTOMRIGHT, (LPARAM)&r);
    EXPECT_EQ(r.right - r.left, 800);
    EXPECT_EQ(r.bottom - r.top, 600);
    double x, y;
    GetWindowScaleRates(&x, &y);
    EXPECT_DOUBLE_EQ(x, 1.25);
    EXPECT_DOUBLE_EQ(y, 1.25);
    RECT top = {0, 0, 700, 240};
    // Dragging the top edge makes the height lead: 240 / 480 = 0.5, so the width becomes 640 x 0.5
    // = 320.
    SendMessageA(hwnd, WM_SIZING, WMSZ_TOP, (LPARAM)&top);
    EXPECT_EQ(top.right, 320);
    EXPECT_DOUBLE_EQ(g_window.settings.scaleX, 0.5);
}

TEST_F(EngineWindow, ClickLogKeepsTheFirst32AndTheWheelCountsSteps) {
    // 11 left and 30 right presses make 41 clicks, and the log stops at 32. Entries 0 to 10 are
    // left (button 1), and entry 11 is the first right one (button 2).
    for (int i = 0; i < 11; ++i)
        SendMessageA(hwnd, WM_LBUTTONDOWN, 0, 0);
    for (int i = 0; i < 30; ++i)
        SendMessageA(hwnd, WM_RBUTTONDOWN, 0, 0);
    ASSERT_EQ(g_window.clickCount, 32);
    EXPECT_EQ(g_window.clickLog[10].button, 1);
    EXPECT_EQ(g_window.clickLog[11].button, 2);
    // 240 is two wheel notches of 120; the later two turns are one notch each the other way.
    SendMessageA(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, 240), 0);
    SendMessageA(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, (WORD)-120), 0);
    SendMessageA(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, (WORD)-120), 0);
    EXPECT_EQ(g_window.wheelCounter, -1);
}

TEST_F(EngineWindow, DroppedFilesAreKept) {
    const char* paths[] = {"C:\\x.txt", "C:\\フォルダ\\y.bmp"};
    // The drop arrives as a queued message, so the list is filled only once the pump runs; the
    // non-ASCII path is kept byte for byte.
    TestDropFiles(hwnd, paths, 2);
    DispatchPendingMessages();
    ASSERT_EQ(g_window.droppedCount, 2);
    EXPECT_STREQ(g_window.droppedFiles[1], "C:\\フォルダ\\y.bmp");
    ClearDroppedFiles();
    EXPECT_EQ(g_window.droppedCount, 0);
}

TEST_F(EngineWindow, MousePointIsInPictureCoordinates) {
    // At scale 2, client offsets are halved with integer division: 100 gives 50, 7 gives 3, 101
    // gives 50, and -3 gives -1.
    g_window.settings.scaleX = g_window.settings.scaleY = 2.0;
    TestSetCursorPos(g_window.clientRect.left + 100, g_window.clientRect.top + 7);
    int x, y;
    GetMousePoint(&x, &y);
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 3);
    TestSetCursorPos(g_window.clientRect.left + 101, g_window.clientRect.top - 3);
    GetMousePoint(&x, &y);
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, -1); // truncated toward zero
}

TEST_F(EngineWindow, ShowMouseCursorPostsOnlyOnChangeUnlessReapplied) {
    // Removes and counts the WM_SETCURSOR messages waiting in the queue. The first call drains
    // leftovers so the later counts cover only the calls between them.
    auto countSetCursor = [&] {
        int n = 0;
        MSG m;
        while (PeekMessageA(&m, hwnd, WM_SETCURSOR, WM_SETCURSOR, PM_REMOVE))
            ++n;
        return n;
    };
    countSetCursor();
    ShowMouseCursor(0);
    ShowMouseCursor(0);
    EXPECT_EQ(countSetCursor(), 1);
    EXPECT_LT(TestCursorDisplayCount(), 0);
    // -1 posts a cursor update even though nothing changed.
    ShowMouseCursor(-1);
    EXPECT_EQ(countSetCursor(), 1);
    ShowMouseCursor(1);
    EXPECT_GE(TestCursorDisplayCount(), 0);
}

TEST_F(EngineWindow, AltEnterSwitchesModeAndCallsTheCallbackOnce) {
    // Static so the capture-less lambda, which must convert to a plain function pointer, can reach
    // it.
    static int calls = 0;
    calls = 0;
    g_window.settings.modeChangeAllowed = 1;
    g_window.settings.modeChangeCallback = [](void*) { ++calls; };
    // Character 13 as a system character is Alt+Enter. It only records the request; the switch and
    // the callback happen when the display change is dispatched.
    SendMessageA(hwnd, WM_SYSCHAR, 13, 0);
    EXPECT_EQ(g_window.altEnterRequest, 1);
    PostMessageA(hwnd, WM_DISPLAYCHANGE, 32, MAKELPARAM(1024, 768));
    DispatchPendingMessages();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(IsWindowedMode(), 0);
    DispatchPendingMessages();
    EXPECT_EQ(calls, 1);
}

TEST_F(EngineWindow, AModeSwitchWithoutADisplayChangeDoesNotHang) {
    DWORD start = timeGetTime();
    // No display change ever arrives here, yet the call returns within 3 s and leaves no switch
    // marked as in progress.
    EXPECT_EQ(ChangeWindowMode(0), 0);
    EXPECT_LT(timeGetTime() - start, 3000u);
    EXPECT_EQ(g_window.modeChangeInProgress, 0);
    EXPECT_EQ(IsWindowedMode(), 0);
}

TEST_F(EngineWindow, DisplayChangeTo24BitsClosesTheProgram) {
    LogCapture log;
    // The auto-stepping clock lets any timed wait on the closing path pass without real delay.
    TestSetClockAutoStep(1);
    PostMessageA(hwnd, WM_DISPLAYCHANGE, 24, MAKELPARAM(1024, 768));
    DispatchPendingMessages();
    EXPECT_EQ(g_window.displayChanged, 1);
    EXPECT_EQ(IsClosePosted(), 1);
    std::string text = log.Read();
    EXPECT_NE(
        text.find("復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します\r\n"),
        std::string::npos);
    EXPECT_NE(text.find("またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します\r\n"),
              std::string::npos);
    EXPECT_EQ(DispatchPendingMessages(), -1);
    TestSetClockAutoStep(0);
}

TEST_F(EngineWindow, ClipboardTextRoundTripsAndReportsItsBlockSize) {
    // Without a buffer the call returns a size; with one it copies the text and returns 0.
    EXPECT_EQ(SetClipboardText("123456789"), 0);
    EXPECT_EQ(GetClipboardText(nullptr), 11); // a 10-byte block
    SetClipboardText("コピー");
    char text[32] = {};
    EXPECT_EQ(GetClipboardText(text), 0);
    EXPECT_STREQ(text, "コピー");
}

TEST(EngineWindowSettings, ScaleRatesAndModeFlagBeforeStartUp) {
    // Runs with no window: a negative scale is put back to 1.0, and the mode calls only change the
    // flag.
    ResetWindowSettings();
    g_window.settings.scaleX = -2.0;
    double x, y;
    EXPECT_DOUBLE_EQ(GetWindowScaleRates(&x, &y), 1.0);
    EXPECT_DOUBLE_EQ(g_window.settings.scaleX, 1.0);
    EXPECT_EQ(ChangeWindowMode(1), 0); // already window mode
    EXPECT_EQ(ChangeWindowMode(0), 0);
    EXPECT_EQ(IsWindowedMode(), 0);
    ResetWindowSettings();
}

TEST(EngineWindowLaunch, ASecondInstanceRefusesToStart) {
    TestFlushMessages();
    ResetWindowSettings();
    LogCapture log;
    TestSetClockAutoStep(1);
    // A window whose class and title both equal the engine's title stands for an instance already
    // running. CreateEngineWindow must then fail, request the end and log the refusal.
    snprintf(g_window.settings.title, sizeof(g_window.settings.title), "Quillorn");
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "Quillorn";
    ASSERT_NE(RegisterClassExA(&wc), 0);
    HWND first =
        CreateWindowExA(0, "Quillorn", "Quillorn", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CreateEngineWindow(), -1);
    EXPECT_EQ(GetEndRequested(), 1);
    EXPECT_EQ(GetMainHwnd(), nullptr);
    EXPECT_NE(log.Read().find("ソフトの二重起動検査... 二重起動されています、ソフトを終了します\r\n"),
              std::string::npos);
    DestroyWindow(first);
    UnregisterClassA("Quillorn", nullptr);
    TestSetClockAutoStep(0);
    ResetWindowSettings();
    // The refusal's end request is cleared so later tests do not start with it.
    g_window.endRequested = 0;
}

TEST(EngineWindowPump, BeforeTheWindowExistsThePumpOnlyReportsTheEndFlag) {
    ResetWindowSettings();
    g_window.endRequested = 0;
    // With no window and no end request the pump has nothing to do and returns 0.
    EXPECT_EQ(DispatchPendingMessages(), 0);
    WaitWhileInactive(); // returns: nothing could activate a window that does not exist
}

} // namespace
