// The window layer: message order, queue rules, keys and characters, activation, the cross-process registry.
#include "platform/win32.h"
#include "platform/testing.h"
#include "tests/support/private_places.h"
#include "tests/support/test_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Lets SpawnWindowHolder hand the child a copy of this process's whole environment with one
// variable added.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Every message RecordingProc receives, in arrival order; both fixtures share it, and tests clear
// it just before the step whose messages they compare.
std::vector<UINT> g_seen;

// Records the message, then lets DefWindowProcA handle it, so the window behaves as an unrecorded
// one would.
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    g_seen.push_back(msg);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Each test gets a fresh 320 by 240 popup at (10, 20) whose procedure records into g_seen;
// TearDown destroys it if the test has not, empties the queue and returns to the real clock, so no
// message or hand-driven time reaches the next test.
class WindowLayer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testwindow::RegisterClassOnce("LayerTest", RecordingProc));
        // Cleared after registration and before creation, so g_seen holds exactly the messages
        // creation sent.
        g_seen.clear();
        hwnd = CreateWindowExA(0, "LayerTest", "t", WS_POPUP, 10, 20, 320, 240, nullptr, nullptr, nullptr,
                               nullptr);
        ASSERT_NE(hwnd, nullptr);
    }
    void TearDown() override {
        // A test may already have destroyed the window; IsWindow keeps DestroyWindow from being
        // called on a dead handle.
        if (IsWindow(hwnd)) DestroyWindow(hwnd);
        TestFlushMessages();
        // Timer tests switch to the hand-driven clock; switching back here covers a test that
        // stops early on a failed assertion.
        TestUseManualClock(FALSE);
    }
    // Takes every queued message (only those of `filter` when one is given) in queue order.
    // WM_PAINT is validated and left out instead: under Win32 rules it keeps being reported while
    // the update region is invalid, so without validation this loop could never end.
    std::vector<MSG> Drain(HWND filter = nullptr) {
        std::vector<MSG> out;
        MSG m;
        while (PeekMessageA(&m, filter, 0, 0, PM_REMOVE)) {
            if (m.message == WM_PAINT) {
                ValidatePaint(m.hwnd);
                continue;
            }
            out.push_back(m);
        }
        return out;
    }
    // The BeginPaint and EndPaint pair empties the window's update region, which is what ends
    // repeated WM_PAINT.
    static void ValidatePaint(HWND h) {
        PAINTSTRUCT ps;
        BeginPaint(h, &ps);
        EndPaint(h, &ps);
    }
    HWND hwnd = nullptr;
};

TEST_F(WindowLayer, CreationShowAndDestructionSendMessagesInOrder) {
    // Creation sends WM_CREATE, then WM_SIZE, then WM_MOVE, with nothing else in between.
    EXPECT_EQ(g_seen, (std::vector<UINT>{WM_CREATE, WM_SIZE, WM_MOVE}));
    RECT r;
    ASSERT_TRUE(GetClientRect(hwnd, &r));
    EXPECT_EQ(r.right, 320);
    EXPECT_EQ(r.bottom, 240);
    g_seen.clear();
    ShowWindow(hwnd, SW_SHOW);
    // Showing the window activates it: the application-level activation comes before the
    // window-level one.
    EXPECT_EQ(g_seen, (std::vector<UINT>{WM_ACTIVATEAPP, WM_ACTIVATE}));
    EXPECT_EQ(GetActiveWindow(), hwnd);
    g_seen.clear();
    ASSERT_TRUE(DestroyWindow(hwnd));
    // Destruction sends WM_DESTROY alone.
    EXPECT_EQ(g_seen, (std::vector<UINT>{WM_DESTROY}));
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(WindowLayer, QueueKeepsOrderFiltersThreadMessagesAndEndsWithQuit) {
    TestFlushMessages();
    // Posted order: USER+1 to the window, WM_QUIT, USER+2 to the thread, USER+3 to the window.
    PostMessageA(hwnd, WM_USER + 1, 1, 0);
    PostQuitMessage(3);
    PostMessageA(nullptr, WM_USER + 2, 2, 0);
    PostMessageA(hwnd, WM_USER + 3, 3, 0);
    MSG m;
    // PM_NOREMOVE answers the first message, USER+1, and leaves it queued.
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_USER + 1u);
    // An HWND of -1 selects thread messages only, so USER+2 is taken even though USER+1 is ahead
    // of it.
    ASSERT_TRUE(PeekMessageA(&m, (HWND)(LONG_PTR)-1, 0, 0, PM_REMOVE)); // thread messages only
    EXPECT_EQ(m.message, WM_USER + 2u);
    std::vector<MSG> rest = Drain();
    // What remains comes in posted order, except WM_QUIT, which comes last although it was posted
    // second, carrying the exit code 3 in wParam.
    ASSERT_EQ(rest.size(), 3u);
    EXPECT_EQ(rest[0].message, WM_USER + 1u);
    EXPECT_EQ(rest[1].message, WM_USER + 3u);
    EXPECT_EQ(rest[2].message, (UINT)WM_QUIT);
    EXPECT_EQ(rest[2].wParam, 3u);
}

TEST_F(WindowLayer, KeysBecomeVirtualKeysAndCharactersShiftJisBytes) {
    ShowWindow(hwnd, SW_SHOW);
    TestFlushMessages();
    TestPressKey('A');
    TestTypeText("a");
    TestPressKey(VK_RETURN);
    TestPressKey(VK_LSHIFT);
    TestTypeText("あ");
    std::vector<MSG> got;
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_PAINT) {
            ValidatePaint(m.hwnd);
            continue;
        }
        // Each message is translated as it is taken, as in an ordinary message loop.
        TranslateMessage(&m);
        got.push_back(m);
    }
    std::vector<std::pair<UINT, WPARAM>> seq;
    for (const MSG& x : got)
        seq.push_back({x.message, x.wParam});
    // Left Shift arrives as the generic VK_SHIFT; "あ" arrives as two WM_CHAR messages, one per
    // Shift-JIS byte, lead byte first.
    std::vector<std::pair<UINT, WPARAM>> want = {
        {WM_KEYDOWN, 'A'},      {WM_CHAR, 'a'},  {WM_KEYDOWN, VK_RETURN}, {WM_CHAR, 13},
        {WM_KEYDOWN, VK_SHIFT}, {WM_CHAR, 0x82}, {WM_CHAR, 0xA0}};
    EXPECT_EQ(seq, want);
    BYTE keys[256];
    ASSERT_TRUE(GetKeyboardState(keys));
    // The high bit 0x80 of a key's state byte means the key is down.
    EXPECT_TRUE(keys['A'] & 0x80);
    // The keyboard state keeps the side-specific VK_LSHIFT as well as VK_SHIFT, and leaves
    // VK_RSHIFT up.
    EXPECT_TRUE(keys[VK_LSHIFT] & 0x80);
    EXPECT_TRUE(keys[VK_SHIFT] & 0x80);
    EXPECT_FALSE(keys[VK_RSHIFT] & 0x80);
    TestReleaseKey('A');
    TestReleaseKey(VK_RETURN);
    TestReleaseKey(VK_LSHIFT);
    // The key-up messages are taken from the queue before the state is read again.
    Drain();
    ASSERT_TRUE(GetKeyboardState(keys));
    EXPECT_FALSE(keys['A'] & 0x80);
    EXPECT_FALSE(keys[VK_SHIFT] & 0x80);
}

TEST_F(WindowLayer, FocusAndCloseBecomeActivationAndCloseMessages) {
    ShowWindow(hwnd, SW_SHOW);
    TestFlushMessages();
    TestSetWindowFocus(hwnd, FALSE);
    // Focus is already lost, so this second loss must add no messages.
    TestSetWindowFocus(hwnd, FALSE); // no second deactivation
    TestSetWindowFocus(hwnd, TRUE);
    TestRequestClose(hwnd);
    std::vector<std::pair<UINT, WPARAM>> seq;
    for (const MSG& x : Drain())
        seq.push_back({x.message, x.wParam});
    // On loss, the window is deactivated before the application; on gain, the application is
    // activated before the window. The close request only posts WM_CLOSE and leaves the window
    // alive.
    std::vector<std::pair<UINT, WPARAM>> want = {{WM_ACTIVATE, WA_INACTIVE},
                                                 {WM_ACTIVATEAPP, FALSE},
                                                 {WM_ACTIVATEAPP, TRUE},
                                                 {WM_ACTIVATE, WA_ACTIVE},
                                                 {WM_CLOSE, 0}};
    EXPECT_EQ(seq, want);
}

TEST_F(WindowLayer, MovingAndSizingSendMoveAndSizeOnlyOnChange) {
    g_seen.clear();
    // The same rectangle the window was created with: no change, so no WM_SIZE or WM_MOVE.
    SetWindowPos(hwnd, nullptr, 10, 20, 320, 240, 0);
    EXPECT_TRUE(g_seen.empty());
    MoveWindow(hwnd, 30, 40, 400, 300, TRUE);
    // Both the position and the size change, so WM_SIZE comes first, then WM_MOVE.
    EXPECT_EQ(g_seen, (std::vector<UINT>{WM_SIZE, WM_MOVE}));
    POINT p = {5, 6};
    // The window has no frame, so the client origin is the window's (30, 40), and (5, 6) maps to
    // (35, 46).
    ClientToScreen(hwnd, &p);
    EXPECT_EQ(p.x, 35);
    EXPECT_EQ(p.y, 46);
}

TEST_F(WindowLayer, ShowCursorKeepsADisplayCounter) {
    // ShowCursor answers the new counter, relative to wherever it started; the test ends back at
    // `base` so that later tests see the same counter.
    int base = TestCursorDisplayCount();
    EXPECT_EQ(ShowCursor(FALSE), base - 1);
    EXPECT_EQ(ShowCursor(FALSE), base - 2);
    EXPECT_EQ(ShowCursor(TRUE), base - 1);
    EXPECT_EQ(ShowCursor(TRUE), base);
}

TEST_F(WindowLayer, DisplayChangeIsBroadcastAndBadModesRefused) {
    TestFlushMessages();
    DEVMODEA dm = {};
    dm.dmSize = sizeof(dm);
    ASSERT_TRUE(EnumDisplaySettingsA(nullptr, 0, &dm));
    EXPECT_GE(dm.dmBitsPerPel, 16u);
    DEVMODEA bad = dm;
    // 24 bits per pixel is refused with DISP_CHANGE_BADMODE; the one-message check below shows
    // that the refusal posts nothing.
    bad.dmBitsPerPel = 24;
    EXPECT_EQ(ChangeDisplaySettingsA(&bad, 0), DISP_CHANGE_BADMODE);
    // Returning to the default mode broadcasts one WM_DISPLAYCHANGE, whose low word of lParam is
    // the screen width.
    EXPECT_EQ(ChangeDisplaySettingsA(nullptr, 0), DISP_CHANGE_SUCCESSFUL);
    std::vector<MSG> got = Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, (UINT)WM_DISPLAYCHANGE);
    EXPECT_EQ(LOWORD(got[0].lParam), GetSystemMetrics(SM_CXSCREEN));
}

TEST_F(WindowLayer, DroppedFilesArriveAsOneMessage) {
    ShowWindow(hwnd, SW_SHOW);
    TestFlushMessages();
    const char* paths[] = {"C:\\a.txt", "C:\\表.png"};
    TestDropFiles(hwnd, paths, 2);
    std::vector<MSG> got = Drain();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].message, (UINT)WM_DROPFILES);
    HDROP drop = (HDROP)got[0].wParam;
    // Index 0xFFFFFFFF asks for the number of files rather than a name.
    EXPECT_EQ(DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0), 2u);
    char buf[64];
    // The length excludes the terminator and counts bytes, so the two-byte Shift-JIS character
    // counts as two; the bytes come back unchanged.
    EXPECT_EQ(DragQueryFileA(drop, 1, buf, sizeof(buf)), strlen("C:\\表.png"));
    EXPECT_STREQ(buf, "C:\\表.png");
    // Releases what the drop handle holds.
    DragFinish(drop);
}

// Counts only WM_TIMER calls for timer id 9, so a stray timer cannot raise the count.
int g_timerCalls = 0;
void CALLBACK CountTimer(HWND, UINT msg, UINT_PTR id, DWORD) {
    if (msg == WM_TIMER && id == 9) ++g_timerCalls;
}

// Timers run on the tick count, driven here by hand (starting just below the wrap of the count).
TEST_F(WindowLayer, TimersComeDueAndCallTheirProcedureUntilKilled) {
    TestFlushMessages();
    // The clock starts 16 ticks below the 32-bit wrap, so the 20-tick due time wraps to 4; the
    // timer must still come due after exactly 20 ticks.
    TestUseManualClock(TRUE, 0xFFFFFFF0u);
    g_timerCalls = 0;
    ASSERT_EQ(SetTimer(hwnd, 9, 20, CountTimer), 9u);
    MSG m;
    TestAdvanceClock(19);
    // At 19 ticks the timer is one tick short.
    EXPECT_FALSE(PeekMessageA(&m, hwnd, WM_TIMER, WM_TIMER, PM_REMOVE)); // not due yet
    TestAdvanceClock(1);
    ASSERT_TRUE(PeekMessageA(&m, hwnd, WM_TIMER, WM_TIMER, PM_REMOVE));
    EXPECT_EQ(m.wParam, 9u);
    // The timer was given a procedure, so dispatching calls CountTimer rather than the window
    // procedure.
    DispatchMessageA(&m);
    EXPECT_EQ(g_timerCalls, 1);
    // Taking the message re-arms the timer for another 20 ticks from now.
    EXPECT_FALSE(PeekMessageA(&m, hwnd, WM_TIMER, WM_TIMER, PM_REMOVE)); // re-armed
    TestAdvanceClock(19);
    EXPECT_FALSE(PeekMessageA(&m, hwnd, WM_TIMER, WM_TIMER, PM_REMOVE));
    TestAdvanceClock(1);
    // PM_NOREMOVE leaves this WM_TIMER waiting, so KillTimer has one to remove.
    EXPECT_TRUE(PeekMessageA(&m, hwnd, WM_TIMER, WM_TIMER, PM_NOREMOVE)); // due again, left waiting
    EXPECT_TRUE(KillTimer(hwnd, 9));
    // Killing the timer also removes its waiting WM_TIMER.
    EXPECT_FALSE(PeekMessageA(&m, hwnd, WM_TIMER, WM_TIMER, PM_REMOVE));
    TestAdvanceClock(100);
    EXPECT_FALSE(PeekMessageA(&m, hwnd, WM_TIMER, WM_TIMER, PM_REMOVE));
    // The timer is gone, so a second kill fails.
    EXPECT_FALSE(KillTimer(hwnd, 9));
}

// A message-only window (HWND_MESSAGE as its parent) needs no window system: these run a second
// time with no display at all (CMakeLists.txt), where SDL's video cannot start.
class MessageOnlyWindow : public ::testing::Test {
  protected:
    // Unlike WindowLayer, this fixture makes no window; each test creates its own with
    // HWND_MESSAGE as the parent.
    void SetUp() override {
        ASSERT_TRUE(testwindow::RegisterClassOnce("MessageOnly", RecordingProc));
        g_seen.clear();
    }
    void TearDown() override {
        if (IsWindow(hwnd)) DestroyWindow(hwnd);
        TestFlushMessages();
        TestUseManualClock(FALSE);
    }
    HWND hwnd = nullptr;
};

TEST_F(MessageOnlyWindow, TakesMessagesAndTimers) {
    hwnd =
        CreateWindowExA(0, "MessageOnly", "", WS_POPUP, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_TRUE(IsWindow(hwnd));
    // A message-only window gets the same creation messages as a popup.
    EXPECT_EQ(g_seen, (std::vector<UINT>{WM_CREATE, WM_SIZE, WM_MOVE}));
    TestFlushMessages();
    g_seen.clear();
    ASSERT_TRUE(PostMessageA(hwnd, WM_USER + 5, 1, 2));
    MSG m;
    // GetMessageA returns nonzero for any message other than WM_QUIT; the posted lParam comes
    // through unchanged.
    ASSERT_TRUE(GetMessageA(&m, hwnd, 0, 0));
    EXPECT_EQ(m.message, (UINT)WM_USER + 5);
    EXPECT_EQ(m.lParam, 2);
    DispatchMessageA(&m);
    EXPECT_EQ(g_seen, (std::vector<UINT>{WM_USER + 5}));
    TestUseManualClock(TRUE, 1000);
    // With no procedure, the timer arrives as a WM_TIMER message for GetMessageA to take.
    ASSERT_EQ(SetTimer(hwnd, 4, 10, nullptr), 4u);
    TestAdvanceClock(10);
    ASSERT_TRUE(GetMessageA(&m, hwnd, 0, 0));
    EXPECT_EQ(m.message, (UINT)WM_TIMER);
    EXPECT_TRUE(KillTimer(hwnd, 4));
    g_seen.clear();
    ASSERT_TRUE(DestroyWindow(hwnd));
    EXPECT_EQ(g_seen, (std::vector<UINT>{WM_DESTROY}));
    EXPECT_FALSE(IsWindow(hwnd));
    // Posting to a destroyed window fails instead of queuing a message no one will take.
    EXPECT_FALSE(PostMessageA(hwnd, WM_USER, 0, 0));
}

// It is never shown, activated, drawn, found by FindWindowA or reached by a broadcast; the calls
// that would show or place it answer without a window system.
TEST_F(MessageOnlyWindow, IsNeverShownFoundOrBroadcastTo) {
    hwnd = CreateWindowExA(0, "MessageOnly", "quiet", WS_POPUP | WS_VISIBLE, 0, 0, 4, 4, HWND_MESSAGE,
                           nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    // ShowWindow answers the earlier visibility, so FALSE shows that WS_VISIBLE at creation left
    // the window hidden.
    EXPECT_FALSE(ShowWindow(hwnd, SW_SHOW));
    EXPECT_FALSE(IsWindowVisible(hwnd));
    EXPECT_FALSE(SetForegroundWindow(hwnd));
    EXPECT_NE(GetActiveWindow(), hwnd);
    EXPECT_NE(GetForegroundWindow(), hwnd);
    EXPECT_EQ(FindWindowA("MessageOnly", nullptr), nullptr);
    EXPECT_EQ(FindWindowA(nullptr, "quiet"), nullptr);
    EXPECT_TRUE(SetWindowTextA(hwnd, "renamed"));
    // SWP_SHOWWINDOW still places the window but does not show it; the right edge is 3 + 5 = 8.
    EXPECT_TRUE(SetWindowPos(hwnd, nullptr, 3, 4, 5, 6, SWP_NOZORDER | SWP_SHOWWINDOW));
    RECT r;
    ASSERT_TRUE(GetWindowRect(hwnd, &r));
    EXPECT_EQ(r.right, 8);
    EXPECT_FALSE(IsWindowVisible(hwnd));
    // For a shown window these two calls would queue WM_PAINT and WM_DISPLAYCHANGE; the drain
    // below must record neither.
    InvalidateRect(hwnd, nullptr, TRUE);
    ChangeDisplaySettingsA(nullptr, 0);
    g_seen.clear();
    MSG m;
    while (PeekMessageA(&m, hwnd, 0, 0, PM_REMOVE))
        DispatchMessageA(&m);
    EXPECT_EQ(g_seen, std::vector<UINT>{}); // neither WM_PAINT nor WM_DISPLAYCHANGE
}

// Holds a window open in a separate process for the registry test.
TEST(WindowRegistryHelper, HoldWindow) {
    const char* scope = getenv("QUILLORN_TEST_HOLD_WINDOW");
    // Run directly, this does nothing; SpawnWindowHolder starts it with the variable set.
    if (!scope) GTEST_SKIP() << "helper for another test";
    TestSetWindowRegistryScope(scope);
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "HeldWindow";
    RegisterClassExA(&wc);
    ASSERT_NE(
        CreateWindowExA(0, "HeldWindow", "held", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr),
        nullptr);
    wc.lpszClassName = "HeldMessageOnly";
    RegisterClassExA(&wc);
    ASSERT_NE(
        CreateWindowExA(0, "HeldMessageOnly", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr),
        nullptr);
    // Printed only after both windows exist; SpawnWindowHolder reads stdout until it sees this.
    printf("ready\n");
    fflush(stdout);
    // Keeps the process, and so its windows, alive until it is killed.
    pause(); // until killed
}

// Starts this program holding a "HeldWindow" window (and a message-only one) on the registry scope
// `scope`, with this process's environment; answers its process id once the windows are made.
pid_t SpawnWindowHolder(const std::string& scope) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout goes to the pipe, where the parent watches for "ready".
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::string env = "QUILLORN_TEST_HOLD_WINDOW=" + scope;
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        envp.push_back(*e);
    envp.push_back(env.data());
    envp.push_back(nullptr);
    // Reruns this same test program with only the helper test selected.
    char filter[] = "--gtest_filter=WindowRegistryHelper.HoldWindow";
    char self[] = "/proc/self/exe";
    char* argv[] = {self, filter, nullptr};
    pid_t child;
    int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copy of the write end, so the read loop sees end of file if the child
    // ends without printing "ready".
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return -1;
    }
    std::string out;
    char buf[256];
    ssize_t n;
    // Reads are appended until "ready" appears anywhere in what has arrived, since it may come
    // split across reads or after other output.
    while (out.find("ready") == std::string::npos && (n = read(fds[0], buf, sizeof(buf))) > 0)
        out.append(buf, n);
    close(fds[0]);
    return child;
}

void EndWindowHolder(pid_t child) {
    // SIGKILL cannot be caught, so the holder gets no chance to unregister its windows; waitpid
    // then reaps it before the next lookup.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST(WindowRegistry, FindWindowSeesAnotherLiveProcessButNotADeadOne) {
    // The scope is unique to this process, so concurrent runs of the tests do not see each other's
    // windows.
    std::string scope = "regtest" + std::to_string((long)getpid());
    TestSetWindowRegistryScope(scope.c_str());
    EXPECT_EQ(FindWindowA("HeldWindow", nullptr), nullptr);
    const pid_t child = SpawnWindowHolder(scope);
    ASSERT_GT(child, 0);
    EXPECT_NE(FindWindowA("HeldWindow", nullptr), nullptr);
    EXPECT_EQ(FindWindowA("OtherClass", nullptr), nullptr);
    EXPECT_EQ(FindWindowA("HeldMessageOnly", nullptr), nullptr); // message-only: never found
    EndWindowHolder(child);
    // The holder died without unregistering, so the registry must notice on its own that the
    // process is gone.
    EXPECT_EQ(FindWindowA("HeldWindow", nullptr), nullptr);
    TestSetWindowRegistryScope(nullptr);
}

// The registry's folder, where another user could have put something first: the registry's place
// under a temporary folder of the test's own, the home folder the test's own too.
class WindowRegistryPlace : public ::testing::Test {
  protected:
    // A user id for files that belong to someone else; giving files to it needs root.
    static constexpr uid_t kOtherUser = 4343;

    void SetUp() override {
        // A per-process folder, cleared of anything left by an earlier run with the same id.
        dir_ = fs::temp_directory_path() / ("quillorn_window_registry_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        places_.emplace(dir_);
        chmod((dir_ / "tmp").c_str(), 01777); // as /tmp: anyone may make a folder in it
        scope_ = "regplace" + std::to_string(getpid());
        // The scope is unique to this process, so windows from other runs never match.
        TestSetWindowRegistryScope(scope_.c_str());
        ASSERT_TRUE(testwindow::RegisterClassOnce("RegistryPlace"));
    }
    void TearDown() override {
        // Closing the planted descriptors first releases their locks before the folders are
        // removed.
        ClosePlanted();
        TestSetWindowRegistryScope(nullptr);
        places_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // The name a window of `className` has in the registry, for a process `rest` ("<pid>.<n>").
    std::string RegistryName(const std::string& className, const std::string& rest) const {
        // Each byte of the class name becomes two lowercase hex digits, high nibble first: "Ab"
        // becomes "4162", giving "<scope>.4162.<rest>".
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for (unsigned char c : className) {
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        return scope_ + "." + hex + "." + rest;
    }
    // A file named as another process's "HeldWindow" window, owned by `owner` and held locked as a
    // live window's is, until the test ends.
    void PlantLiveWindow(const fs::path& folder, uid_t owner) {
        const fs::path path = folder / RegistryName("HeldWindow", "4242.1");
        const int fd = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
        ASSERT_GE(fd, 0) << path;
        planted_.push_back(fd);
        // fchmod sets the mode exactly, whatever the umask took off at open.
        fchmod(fd, 0666);
        ASSERT_EQ(fchown(fd, owner, owner), 0) << path;
        // An exclusive lock held on the open descriptor is what marks the file as a live window's;
        // it lasts while the descriptor stays in planted_.
        ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << path;
    }
    // A folder made by another user, who lets everyone in.
    void OtherUsersFolder(const fs::path& folder) {
        fs::create_directories(folder);
        chmod(folder.c_str(), 0777);
        ASSERT_EQ(chown(folder.c_str(), kOtherUser, kOtherUser), 0);
    }
    static std::vector<std::string> Listing(const fs::path& folder) {
        std::vector<std::string> names;
        std::error_code ec;
        // The error_code form turns a missing folder into an empty listing instead of an
        // exception.
        for (const auto& entry : fs::directory_iterator(folder, ec))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    void ClosePlanted() {
        for (int fd : planted_)
            close(fd);
        planted_.clear();
    }
    fs::path dir_;
    std::string scope_;
    // Optional so that it is built in SetUp and dropped in TearDown, before dir_ is removed.
    std::optional<testplaces::PrivatePlaces> places_;
    std::vector<int> planted_; // held locked by PlantLiveWindow
};

// What stands at the registry's place is trusted only when it is a folder of the user's own that
// no one else can enter; otherwise the registry keeps to the user's state folder, writes nothing
// where it passed, and a second copy of the user's on the same desktop still finds the first. In
// the registry's own folder, only plain files of the user's own count: another user's file, a link
// (to a live window's file even) or a pipe is neither counted, waited on nor removed.
TEST_F(WindowRegistryPlace, TrustsOnlyWhatIsTheUsersOwn) {
    // Giving a file to another user with chown needs root.
    if (geteuid() != 0) GTEST_SKIP() << "needs to give files to another user";
    const fs::path tmpPlace = dir_ / "tmp" / ("quillorn-windows-" + std::to_string(geteuid()));
    const fs::path statePlace = dir_ / "home" / ".local" / "state" / "quillorn" / "windows";
    const fs::path elsewhere = dir_ / "elsewhere";
    struct Case {
        const char* what;
        std::function<void()> setUp;
        const fs::path* place;   // where the registry must keep its files
        const fs::path* planted; // the folder whose entries it must leave as they are
    };
    // In every case the planted window is one the registry must not count. `place` says whether
    // the layer keeps to the temporary place or falls back to the state folder.
    const Case cases[] = {
        {"another user's folder open to all, with a live window in it",
         [&] {
             OtherUsersFolder(tmpPlace);
             PlantLiveWindow(tmpPlace, kOtherUser);
         },
         &statePlace, &tmpPlace},
        {"the user's folder left open to others, with a live window in it",
         [&] {
             fs::create_directories(tmpPlace);
             chmod(tmpPlace.c_str(), 0777);
             PlantLiveWindow(tmpPlace, geteuid());
         },
         &statePlace, &tmpPlace},
        {"a link to another user's folder, with a live window in it",
         [&] {
             OtherUsersFolder(elsewhere);
             PlantLiveWindow(elsewhere, kOtherUser);
             fs::create_directory_symlink(elsewhere, tmpPlace);
         },
         &statePlace, &elsewhere},
        {"a link to a folder of the user's own, with a live window in it",
         [&] {
             fs::create_directories(elsewhere);
             chmod(elsewhere.c_str(), 0700);
             PlantLiveWindow(elsewhere, geteuid());
             fs::create_directory_symlink(elsewhere, tmpPlace);
         },
         &statePlace, &elsewhere},
        {"another user's live window in the user's own folder",
         [&] {
             fs::create_directories(tmpPlace);
             chmod(tmpPlace.c_str(), 0700);
             PlantLiveWindow(tmpPlace, kOtherUser);
         },
         &tmpPlace, &tmpPlace},
        {"a link to a live window's file in the user's own folder",
         [&] {
             fs::create_directories(elsewhere);
             PlantLiveWindow(elsewhere, geteuid());
             fs::create_directories(tmpPlace);
             chmod(tmpPlace.c_str(), 0700);
             fs::create_symlink(elsewhere / RegistryName("HeldWindow", "4242.1"),
                                tmpPlace / RegistryName("HeldWindow", "4243.1"));
         },
         &tmpPlace, &tmpPlace},
        {"a pipe named as a window in the user's own folder",
         [&] {
             fs::create_directories(tmpPlace);
             chmod(tmpPlace.c_str(), 0700);
             ASSERT_EQ(mkfifo((tmpPlace / RegistryName("HeldWindow", "4242.1")).c_str(), 0600), 0);
         },
         &tmpPlace, &tmpPlace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from empty places and no held locks, so earlier cases leave nothing
        // behind.
        fs::remove_all(tmpPlace);
        fs::remove_all(statePlace);
        fs::remove_all(elsewhere);
        ClosePlanted();
        c.setUp();
        // A failed ASSERT inside the setUp lambda only returns from the lambda, so the loop has to
        // stop here.
        if (HasFatalFailure()) return;
        const std::vector<std::string> before = Listing(*c.planted);

        // The planted "HeldWindow" is locked as a live one, yet it must not be found.
        EXPECT_EQ(FindWindowA("HeldWindow", nullptr), nullptr);
        HWND mine = CreateWindowExA(0, "RegistryPlace", "mine", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr,
                                    nullptr, nullptr);
        ASSERT_NE(mine, nullptr);
        const std::vector<std::string> placeWithMine = Listing(*c.place);
        // When the place and the planted folder are the same, creating the window adds an entry of
        // its own, so the listing comparison waits until after DestroyWindow.
        if (c.place != c.planted) {
            EXPECT_EQ(Listing(*c.planted), before);
        }
        struct stat st;
        // lstat does not follow a link, so a link standing at the place fails the directory, owner
        // and mode checks.
        ASSERT_EQ(lstat(c.place->c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_mode & 077, 0u);
        // Exactly one entry starts with this process's id under the test class's name.
        const std::string minePrefix = RegistryName("RegistryPlace", std::to_string(getpid()) + ".");
        EXPECT_EQ(std::count_if(placeWithMine.begin(), placeWithMine.end(),
                                [&](const std::string& n) { return n.rfind(minePrefix, 0) == 0; }),
                  1);

        // A second copy of the user's on this desktop finds the first, and the first the second.
        const pid_t holder = SpawnWindowHolder(scope_);
        ASSERT_GT(holder, 0);
        EXPECT_NE(FindWindowA("HeldWindow", nullptr), nullptr);
        EndWindowHolder(holder);
        EXPECT_EQ(FindWindowA("HeldWindow", nullptr), nullptr);

        DestroyWindow(mine);
        TestFlushMessages();
        // Nothing planted may be removed or changed, not even the pipe or the link.
        EXPECT_EQ(Listing(*c.planted), before);
        if (c.place != c.planted) {
            // Destroying the window removes its entry, so nothing of ours is left in the fallback
            // place.
            EXPECT_EQ(Listing(*c.place), std::vector<std::string>{});
        }
    }
}

// One display however it is spelt; different servers, and desktops private to a process, apart.
TEST(WindowRegistry, DisplaysCompareEqualHoweverSpelt) {
    char host[256] = {0};
    // The buffer was zeroed and one byte is held back, so the name stays terminated even when it
    // is cut short.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    // The reference scope for display 61, which each other spelling of it must equal.
    const std::string local = TestRegistryScopeOf("x11", ":61", nullptr);
    for (std::string spelt : {":61.0", ":61.1", "unix:61", "unix:61.0", "localhost:61", "127.0.0.1:61.0"})
        EXPECT_EQ(TestRegistryScopeOf("x11", spelt.c_str(), nullptr), local) << spelt;
    EXPECT_EQ(TestRegistryScopeOf("x11", (std::string(host) + ":61.0").c_str(), nullptr), local);
    EXPECT_NE(TestRegistryScopeOf("x11", ":62", nullptr), local);
    // The display number is compared whole, not as a prefix: ":6" is not ":61".
    EXPECT_NE(TestRegistryScopeOf("x11", ":6", nullptr), local);
    EXPECT_NE(TestRegistryScopeOf("x11", "otherhost.example:61", nullptr), local);
    EXPECT_NE(TestRegistryScopeOf("wayland", nullptr, "wayland-61"), local);
    // An empty scope for the dummy and offscreen video drivers: such desktops are private to a
    // process.
    EXPECT_EQ(TestRegistryScopeOf("dummy", ":61", nullptr), "");
    EXPECT_EQ(TestRegistryScopeOf("offscreen", ":61", nullptr), "");

    const char* runtime = getenv("XDG_RUNTIME_DIR");
    const std::string folder = runtime ? runtime : "";
    // A bare Wayland socket name is the same desktop as that name under XDG_RUNTIME_DIR.
    EXPECT_EQ(TestRegistryScopeOf("wayland", nullptr, "wayland-1"),
              TestRegistryScopeOf("wayland", nullptr, (folder + "/wayland-1").c_str()));
}

} // namespace
