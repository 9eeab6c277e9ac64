/*
 * These tests drive engine start-up and shutdown through EngineSteps, a table of replaceable
 * steps. Each recording step appends its name to g_calls and returns a scripted result taken from
 * the globals below. The fixture resets those globals and installs the recording table before each
 * test. After each test it ends the engine and restores the default steps, the run state and the
 * kernel controls. The tests check exact call orders, the 24-bit colour refusal, the full-screen
 * mode choice, failure paths, the fatal-error exit and the arrival-ordered, recursive API lock
 * under several threads. A final test runs the real subsystems with headless drivers.
 */
#include "log_capture.h"

#include "core/api_lock.h"
#include "core/engine.h"
#include "lifecycle/engine_lifecycle.h"
#include "lifecycle/screen_log.h"
#include "core/window.h"
#include "font/font_handle.h"
#include "core/tracked_memory.h"

#include <atomic>
#include <string>
#include <vector>

namespace {
// Names of recorded steps in call order; each test starts with it cleared.
std::vector<std::string> g_calls;
// Scripted platform state. changeWindowMode writes the windowed flag and setRequestedScreenSize
// writes the screen size, so tests can read back what start-up chose.
int g_windowed = 1;
int g_screenW = 640, g_screenH = 480, g_screenBits = 16;
// Display modes offered as width and height pairs, read by countDisplayModes and
// getDisplayModeSize.
std::vector<std::pair<int, int>> g_modes;
int g_softwareForced = 0, g_fullScreen320 = 0;
// Results returned by the window, input and graphics steps; -1 makes that step fail.
int g_windowResult = 0, g_inputResult = 0, g_graphicsResult = 0;
// Flag, mirror and movie arguments from the last loadGraphFromFile call.
int g_loadArgs[3];

// Builds a captureless lambda that ignores its arguments, records the name and returns the fixed
// result.
#define RECORD(name, result)                                                                                 \
    [](auto...) {                                                                                            \
        g_calls.push_back(name);                                                                             \
        return result;                                                                                       \
    }

// Every step records its name; the log and directory steps keep their real work.
EngineSteps recordingSteps() {
    // Starting from the defaults means any step not replaced below keeps its platform behaviour.
    EngineSteps s = DefaultEngineSteps();
    s.getScreenSizeOrDefault = [](int* w, int* h) {
        *w = g_screenW;
        *h = g_screenH;
        return 0;
    };
    s.countDisplayModes = [] { return static_cast<int>(g_modes.size()); };
    s.getDisplayModeSize = [](int i, int* w, int* h) {
        *w = g_modes[i].first;
        *h = g_modes[i].second;
        return 0;
    };
    s.changeWindowMode = [](int flag) {
        g_calls.push_back("ChangeWindowMode" + std::to_string(flag));
        g_windowed = flag;
        return 0;
    };
    s.isWindowedMode = [] { return g_windowed; };
    s.softwareForced = [] { return g_softwareForced; };
    s.setFullScreen320x240 = [](int flag) {
        g_fullScreen320 = flag;
        return 0;
    };
    s.setRequestedScreenSize = [](int w, int h) {
        g_screenW = w;
        g_screenH = h;
        return 0;
    };
    s.buildYuvTables = RECORD("BuildYuvTables", 0);
    s.releaseUnusedArchives = RECORD("ReleaseUnusedArchives", 0);
    s.useDefaultFileFunctions = RECORD("SetFileFunctionTable", 0);
    s.readCurrentDirectory = [](char* out, int size) {
        g_calls.push_back("GetCurrentDirectory");
        return DefaultEngineSteps().readCurrentDirectory(out, size);
    };
    // The log file is really created so that LogCapture can read the texts written during start-up
    // and shutdown.
    s.createLogFile = [] {
        g_calls.push_back("CreateLogFile");
        return CreateLogFile();
    };
    s.getScreenBitDepth = [] { return g_screenBits; };
    s.logSystemInfo = RECORD("LogSystemInfo", 0);
    s.fillStreamFunctionTables = RECORD("FillStreamFunctionTables", 0);
    s.useDefaultGraphRestoreHook = RECORD("SetGraphRestoreHook", 0);
    s.coInitialize = RECORD("CoInitialize", 0);
    s.createEngineWindow = [] {
        g_calls.push_back("CreateEngineWindow");
        return g_windowResult;
    };
    s.initInput = [] {
        g_calls.push_back("InitInput");
        return g_inputResult;
    };
    // Sound start-up fails here, yet InitEngine still returns 0 in the order test, so a sound
    // failure does not stop start-up.
    s.initSoundDevice = RECORD("InitSoundDevice", -1);
    s.startGraphics = [] {
        g_calls.push_back("StartGraphics");
        return g_graphicsResult;
    };
    s.initKeyInputSystem = RECORD("InitKeyInputSystem", 0);
    s.isUserWindowMode = [] { return 0; };
    s.forceMainWindowToFront = RECORD("ForceWindowToFront", 0);
    // Likewise, a failing screen log start does not stop start-up.
    s.initScreenLog = RECORD("InitScreenLog", -1);
    s.selectDrawTarget = [](int target) {
        g_calls.push_back("SelectDrawTarget" + std::to_string(target));
        return 0;
    };
    s.startModelSystem = RECORD("StartModelSystem", 0);
    s.endScreenLog = RECORD("EndScreenLog", 0);
    s.shutdownNetwork = RECORD("ShutdownNetwork", 0);
    s.stopCurrentMusic = RECORD("StopCurrentMusic", 0);
    s.endModelSystem = RECORD("EndModelSystem", 0);
    s.shutdownGraphics = RECORD("ShutdownGraphics", 0);
    s.shutdownInput = RECORD("ShutdownInput", 0);
    s.shutdownSound = RECORD("ShutdownSound", 0);
    s.destroyEngineWindow = RECORD("DestroyEngineWindow", 0);
    s.coUninitialize = RECORD("CoUninitialize", 0);
    s.endImageHandles = RECORD("EndImageHandles", 0);
    s.dispatchPendingMessages = RECORD("DispatchPendingMessages", 0);
    s.endRequested = [] { return 0; };
    // Reporting the window as destroyed lets the shutdown message pump stop after a single pass.
    s.windowDestroyed = [] { return 1; };
    s.setCurrentDirectory = [](const char* path) {
        g_calls.push_back("SetCurrentDirectory");
        return DefaultEngineSteps().setCurrentDirectory(path);
    };
    // The call is delegated so that the tracked-allocation dump really reaches the log.
    s.dumpTrackedAllocations = [] {
        g_calls.push_back("DumpTrackedAllocations");
        return DefaultEngineSteps().dumpTrackedAllocations();
    };
    s.loadGraphFromFile = [](const char*, int flag, int mirror, int movie) {
        g_loadArgs[0] = flag;
        g_loadArgs[1] = mirror;
        g_loadArgs[2] = movie;
        // A distinctive result shows that LoadPictureToGraph passes the load result straight back.
        return 7;
    };
    return s;
}

struct EngineTest : ::testing::Test {
    void SetUp() override {
        g_calls.clear();
        g_windowed = 1;
        g_screenW = 640, g_screenH = 480, g_screenBits = 16;
        g_modes = {{640, 480}, {800, 600}};
        g_softwareForced = g_fullScreen320 = 0;
        g_windowResult = g_inputResult = g_graphicsResult = 0;
        // Installed before each test so that InitEngine and EndEngine go through the recorders.
        g_engineSteps = recordingSteps();
    }
    void TearDown() override {
        // EndEngine runs while the recorders are still installed, so a test that left the engine
        // running is shut down before the defaults return.
        EndEngine();
        g_engineSteps = DefaultEngineSteps();
        g_engine = EngineRunState{};
        TestResetKernelControls();
    }
    // Start-up up to the log file, which starts the recorded part common to every start.
    static std::vector<std::string> prologue() {
        return {"BuildYuvTables", "ReleaseUnusedArchives", "SetFileFunctionTable", "GetCurrentDirectory",
                "CreateLogFile"};
    }
};

TEST_F(EngineTest, StartUpAndShutdownRunInOrder) {
    LogCapture log;
    ASSERT_EQ(InitEngine(), 0);
    EXPECT_EQ(g_engine.initialised, 1);
    EXPECT_EQ(g_engine.initialising, 0);
    EXPECT_EQ(g_engine.comInitialised, 1);
    std::vector<std::string> expected = prologue();
    for (const char* step :
         {"LogSystemInfo", "FillStreamFunctionTables", "SetGraphRestoreHook", "CoInitialize",
          "CreateEngineWindow", "InitInput", "InitSoundDevice", "StartGraphics", "InitKeyInputSystem",
          "InitScreenLog", "SelectDrawTarget-2", "SelectDrawTarget-4", "StartModelSystem"})
        expected.push_back(step);
    // The expected list is the exact start-up order, including both draw target selections, -2
    // then -4.
    EXPECT_EQ(g_calls, expected);
    EXPECT_NE(log.Read().find("ＣＯＭの初期化... 成功しました\r\n"), std::string::npos);

    g_calls.clear();
    EXPECT_EQ(InitEngine(), 0); // already running: nothing happens
    EXPECT_TRUE(g_calls.empty());

    // This block is deliberately left unfreed so that the shutdown dump lists it. 24 bytes is
    // printed as 0.023kb, since 24/1024 = 0.0234 shown to three places.
    void* leaked = AllocTrackedMemory(24, "leak.cpp", 42);
    EXPECT_EQ(EndEngine(), 0);
    EXPECT_EQ(g_engine.initialised, 0);
    // Shutdown runs its steps in this fixed order, ending with the directory restore, the archive
    // release and the allocation dump.
    EXPECT_EQ(g_calls, (std::vector<std::string>{
                           "EndScreenLog", "ShutdownNetwork", "StopCurrentMusic", "EndModelSystem",
                           "ShutdownGraphics", "ShutdownInput", "ShutdownSound", "DestroyEngineWindow",
                           "CoUninitialize", "EndImageHandles", "DispatchPendingMessages",
                           "SetCurrentDirectory", "ReleaseUnusedArchives", "DumpTrackedAllocations"}));
    std::string text = log.Read();
    size_t com = text.find("ＣＯＭを終了... 完了\r\n");
    size_t dump = text.find("Alloc memory dump\r\n");
    size_t block = text.find("size:24(0.023kb)  file:leak.cpp  line:42");
    EXPECT_NE(com, std::string::npos);
    // The COM end line comes before the dump header, and the header comes before the leaked
    // block's entry.
    EXPECT_LT(com, dump);
    EXPECT_LT(dump, block);
    // EndEngine also destroys the API lock.
    EXPECT_EQ(GetApiLockSnapshot().created, 0);
    // Freed only after the dump check, so the block does not leak into later tests.
    FreeTrackedMemory(leaked);

    g_calls.clear();
    EXPECT_EQ(EndEngine(), 0); // not running: nothing happens
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(EngineTest, ShutdownPumpEndsEvenIfTheWindowNeverReportsItsEnd) {
    LogCapture log;
    ASSERT_EQ(InitEngine(), 0);
    // The counter is static because the captureless lambda below cannot capture locals.
    static int passes;
    passes = 0;
    g_engineSteps.dispatchPendingMessages = [] {
        ++passes;
        return 0;
    };
    // The window never reports its end, yet EndEngine still returns and writes the dump. A pass
    // count above 1 shows the pump was retried before it gave up.
    g_engineSteps.windowDestroyed = [] { return 0; };
    EXPECT_EQ(EndEngine(), 0);
    EXPECT_GT(passes, 1);
    EXPECT_NE(log.Read().find("Alloc memory dump"), std::string::npos);
}

TEST_F(EngineTest, EndBeforeInitDoesNothing) {
    DestroyApiLock(); // whoever took it last
    // Ending before any start calls no step and creates no lock.
    EXPECT_EQ(EndEngine(), 0);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(GetApiLockSnapshot().created, 0);
}

// A 24-bit desktop in window mode, or a 24-bit screen request, is refused with -1. Full screen at
// 16 bits on a 24-bit desktop still starts.
TEST_F(EngineTest, RefusesTwentyFourBitColour) {
    struct Case {
        int desktop, windowed, requested;
        int result;
    } cases[] = {
        {24, 1, 16, -1}, // 24-bit desktop in window mode
        {32, 1, 24, -1}, // a 24-bit screen request
        {24, 0, 16, 0},  // full screen at 16 bits on a 24-bit desktop starts
        {32, 1, 16, 0},
    };
    for (const Case& c : cases) {
        LogCapture log;
        g_calls.clear();
        TestSetDesktopBitDepth(c.desktop);
        g_windowed = c.windowed;
        g_screenBits = c.requested;
        EngineSteps s = recordingSteps();
        s.desktopColorDepth = DefaultEngineSteps().desktopColorDepth; // through the platform's desktop depth
        g_engineSteps = s;
        EXPECT_EQ(InitEngine(), c.result) << c.desktop << " " << c.windowed << " " << c.requested;
        EXPECT_EQ(g_engine.initialising, 0);
        // On refusal the log holds only this line and only the prologue steps ran, so the check
        // comes right after the log file is created.
        std::string refusal = "0:Tessikは２４ビットカラーモードに対応していません\r\n";
        if (c.result == -1) {
            EXPECT_EQ(log.Read(), refusal);
            EXPECT_EQ(g_calls, prologue());
        } else {
            EXPECT_EQ(log.Read().find(refusal), std::string::npos);
        }
        // Each case ends the engine so that the next case starts from a stopped engine.
        EndEngine();
    }
}

// SetUp offers only 640x480 and 800x600, so a 1024x768 request has no matching mode and falls back
// to window mode. A 320x240 request sets the emulation flag and turns the screen into 640x480.
// With software forced and no 320x240 mode offered, it falls back to window mode at 320.
TEST_F(EngineTest, FullScreenSizeCheck) {
    struct Case {
        int w, h, softwareForced;
        bool offers320;
        int windowed, emulated, finalW;
    } cases[] = {
        {1024, 768, 0, false, 1, 0, 1024}, // no such mode: window mode
        {800, 600, 0, false, 0, 0, 800},
        {320, 240, 0, false, 0, 1, 640}, // shown as 640x480 whether offered or not
        {320, 240, 0, true, 0, 1, 640},
        {320, 240, 1, false, 1, 0, 320}, // software forced without the mode: window mode
    };
    for (const Case& c : cases) {
        LogCapture log;
        // SetUp is called again for each case to reset the scripted globals and the step table.
        SetUp();
        g_windowed = 0;
        g_screenW = c.w;
        g_screenH = c.h;
        g_softwareForced = c.softwareForced;
        if (c.offers320) g_modes.push_back({320, 240});
        ASSERT_EQ(InitEngine(), 0);
        EXPECT_EQ(g_windowed, c.windowed) << c.w;
        EXPECT_EQ(g_fullScreen320, c.emulated) << c.w;
        EXPECT_EQ(g_screenW, c.finalW) << c.w;
        bool raised = std::find(g_calls.begin(), g_calls.end(), "ForceWindowToFront") != g_calls.end();
        // The window is brought to the front only when start-up stays in full screen.
        EXPECT_EQ(raised, c.windowed == 0);
        EndEngine();
    }
}

TEST_F(EngineTest, FailingWindowInputOrGraphicsStopsStartUp) {
    for (int which = 0; which < 3; ++which) {
        LogCapture log;
        SetUp();
        (which == 0 ? g_windowResult : which == 1 ? g_inputResult : g_graphicsResult) = -1;
        EXPECT_EQ(InitEngine(), -1) << which;
        EXPECT_EQ(g_engine.initialising, 0);
        EXPECT_EQ(g_engine.initialised, 0);
        // The shutdown returns at once: nothing is ended.
        EXPECT_EQ(std::find(g_calls.begin(), g_calls.end(), "DestroyEngineWindow"), g_calls.end());
        // The failing step is the last one recorded, so start-up stops at once after it.
        EXPECT_EQ(g_calls.back(), which == 0   ? "CreateEngineWindow"
                                  : which == 1 ? "InitInput"
                                               : "StartGraphics");
    }
}

TEST_F(EngineTest, ServiceMessagesPassesThePumpResult) {
    g_engineSteps.dispatchPendingMessages = [] { return -1; };
    // ServiceMessages returns the pump's result and leaves the API lock released afterwards.
    EXPECT_EQ(ServiceMessages(), -1);
    EXPECT_EQ(GetApiLockSnapshot().locked, 0);
}

TEST_F(EngineTest, LoadPictureToGraphInvertsTheFlag) {
    // A flag of 0 reaches the loader as 1 and any non-zero flag as 0. Mirror and movie are always
    // passed as 0.
    EXPECT_EQ(LoadPictureToGraph("x.png", 0), 7);
    EXPECT_EQ(g_loadArgs[0], 1);
    EXPECT_EQ(g_loadArgs[1], 0);
    EXPECT_EQ(g_loadArgs[2], 0);
    LoadPictureToGraph("x.png", 5);
    EXPECT_EQ(g_loadArgs[0], 0);
}

TEST_F(EngineTest, FatalErrorLogsShutsDownAndExitsWithMinusOne) {
    LogCapture log;
    ASSERT_EQ(InitEngine(), 0);
    std::string logPath = log.dir() + "/Log.txt";
    // EXPECT_EXIT runs the block in a child process, and exit code 255 is -1 seen as an unsigned
    // byte. The child appends to the same log file, so the parent reads the fatal line there,
    // written before the dump.
    EXPECT_EXIT(
        {
            AcquireApiLock(); // held when the error strikes: the exit must not wait for it
            ExitWithFatalErrorFormat("致命的な誤り %d", 7);
        },
        ::testing::ExitedWithCode(255), "");
    std::string text = log.Read();
    size_t fatal = text.find("致命的な誤り 7\r\n");
    EXPECT_NE(fatal, std::string::npos) << text;
    EXPECT_LT(fatal, text.find("Alloc memory dump"));
    // An oversized formatted text is bounded, not overrun.
    std::string huge(4000, 'x');
    // A 4000-character text still leads to the same exit code.
    EXPECT_EXIT(ExitWithFatalErrorFormat("%s", huge.c_str()), ::testing::ExitedWithCode(255), "");
}

// ---- the lock under several threads
std::atomic<int> g_order[8];
std::atomic<int> g_orderCount{0};

// Each thread takes the lock twice to exercise recursion, records its index while holding it, then
// releases it twice.
DWORD WINAPI takeLock(LPVOID param) {
    AcquireApiLock();
    AcquireApiLock(); // recursion
    g_order[g_orderCount++] = static_cast<int>(reinterpret_cast<intptr_t>(param));
    ReleaseApiLock();
    ReleaseApiLock();
    return 0;
}

TEST(ApiLock, WaitersGetTheLockInArrivalOrder) {
    g_orderCount = 0;
    // The main thread holds the lock, so every spawned thread has to queue.
    AcquireApiLock();
    HANDLE threads[5];
    for (int i = 0; i < 5; ++i) {
        threads[i] = CreateThread(nullptr, 0, takeLock, reinterpret_cast<LPVOID>(static_cast<intptr_t>(i)), 0,
                                  nullptr);
        // Wait until this thread has queued before starting the next.
        while (GetApiLockSnapshot().count != i + 1)
            Sleep(1);
    }
    // Depth counts only the main thread's single hold; queued waiters do not add to it.
    EXPECT_EQ(GetApiLockSnapshot().depth, 1);
    ReleaseApiLock();
    for (HANDLE t : threads) {
        // The 10-second timeout turns a hang into a test failure rather than a stuck run.
        EXPECT_EQ(WaitForSingleObject(t, 10000), (DWORD)WAIT_OBJECT_0);
        CloseHandle(t);
    }
    ASSERT_EQ(g_orderCount, 5);
    // Threads were queued in index order, so arrival order means indices 0 to 4.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(g_order[i], i);
    ApiLockSnapshot s = GetApiLockSnapshot();
    EXPECT_EQ(s.locked, 0);
    EXPECT_EQ(s.depth, 0);
    EXPECT_EQ(s.count, 0);
    DestroyApiLock();
}

TEST(ApiLock, RecursionAndStrayReleases) {
    DestroyApiLock(); // whoever took it last
    ReleaseApiLock(); // before any use: ignored, creates nothing
    EXPECT_EQ(GetApiLockSnapshot().created, 0);
    AcquireApiLock();
    AcquireApiLock();
    EXPECT_EQ(GetApiLockSnapshot().depth, 2);
    EXPECT_EQ(IsApiLockHeldByCurrentThread(), 1);
    // A release from a thread that does not own the lock is ignored.
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            ReleaseApiLock();
            return static_cast<DWORD>(IsApiLockHeldByCurrentThread());
        },
        nullptr, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    // The other thread's release left the depth at 2.
    EXPECT_EQ(GetApiLockSnapshot().depth, 2);
    ReleaseApiLock();
    ReleaseApiLock();
    ApiLockSnapshot s = GetApiLockSnapshot();
    EXPECT_EQ(s.locked, 0);
    // Once fully released, the owner reads as 0xFFFFFFFF.
    EXPECT_EQ(s.owner, 0xFFFFFFFFu);
    ReleaseApiLock(); // one too many: ignored
    EXPECT_EQ(GetApiLockSnapshot().depth, 0);
    AcquireApiLock();
    EXPECT_EQ(GetApiLockSnapshot().depth, 1);
    ReleaseApiLock();
    DestroyApiLock();
    EXPECT_EQ(GetApiLockSnapshot().created, 0);
}
} // namespace

namespace {
// The whole engine with the real subsystems (headless drivers), as the game starts and ends it.
TEST(EngineRun, RealStartUpServiceAndShutdown) {
    LogCapture log;
    // This test uses the real clock, not the manual one.
    TestUseManualClock(FALSE);
    EXPECT_EQ(InitScreenLog(), -1); // nothing to draw on before start-up
    // Window mode is chosen before start-up.
    ChangeWindowMode(1);
    ASSERT_EQ(InitEngine(), 0);
    EXPECT_EQ(g_engine.initialised, 1);
    EXPECT_EQ(g_screenLog.initialised, 1);
    // The screen log starts disabled, but its font exists and drawing succeeds.
    EXPECT_EQ(GetScreenLogEnabled(), 0);
    EXPECT_GE(g_screenLog.fontHandle, 0); // its own edged font
    EXPECT_EQ(g_screenLog.fontNeedsCreating, 0);
    EXPECT_EQ(DrawScreenLog(), 0);
    // Deleting the font (as a screen-mode change does) makes the next draw create it again.
    EXPECT_EQ(DestroyFontHandle(g_screenLog.fontHandle), 0);
    EXPECT_EQ(g_screenLog.fontNeedsCreating, 1);
    EXPECT_EQ(DrawScreenLog(), 0);
    EXPECT_EQ(g_screenLog.fontNeedsCreating, 0);
    EXPECT_GE(g_screenLog.fontHandle, 0);
    // With the real drivers, one service pass returns 0 and leaves the lock released.
    EXPECT_EQ(ServiceMessages(), 0);
    EXPECT_EQ(GetApiLockSnapshot().locked, 0);
    EXPECT_EQ(EndEngine(), 0);
    EXPECT_EQ(g_engine.initialised, 0);
    EXPECT_EQ(g_screenLog.initialised, 0);
    // Shutdown clears the font handle to -1 and marks the font for re-creation, so the next run
    // starts fresh.
    EXPECT_EQ(g_screenLog.fontHandle, -1);
    EXPECT_EQ(g_screenLog.fontNeedsCreating, 1);
    std::string text = log.Read();
    size_t info = text.find("システムの情報を出力します");
    size_t com = text.find("ＣＯＭの初期化... 成功しました");
    size_t end = text.find("ＣＯＭを終了... 完了");
    size_t dump = text.find("Alloc memory dump");
    EXPECT_NE(info, std::string::npos) << text;
    // System info is logged before COM start-up, COM start-up before COM end, and COM end before
    // the allocation dump.
    EXPECT_LT(info, com);
    EXPECT_LT(com, end);
    EXPECT_LT(end, dump);
    // The log folder outlives the engine: later texts still reach the file.
    AppendLogText("after\n");
    EXPECT_NE(log.Read().find("after\r\n"), std::string::npos);
}
} // namespace
