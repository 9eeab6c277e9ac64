#include "lifecycle/engine_lifecycle.h"

#include "core/api_lock.h"
#include "core/archive_files.h"
#include "core/byte_string.h"
#include "core/engine.h"
#include "core/file_layer.h"
#include "core/input.h"
#include "core/key_input.h"
#include "core/log.h"
#include "core/message_pump.h"
#include "core/network.h"
#include "core/system_info.h"
#include "core/tracked_memory.h"
#include "core/window.h"
#include "font/font_handle.h"
#include "graphics/graph.h"
#include "graphics/model_system.h"
#include "graphics/presentation.h"
#include "graphics/movie_graphs.h"
#include "movie/theora_frames.h"
#include "graphics/screen_mode.h"
#include "graphics/screen_state.h"
#include "image/blend_tables.h"
#include "image/loaded_image.h"
#include "lifecycle/module_links.h"
#include "lifecycle/screen_log.h"
#include "platform/com.h"
#include "platform/display_prepare.h"
#include "platform/win32.h"
#include "sound/sound_device.h"

namespace {
constexpr int kShutdownPumpPasses = 100000;
}

namespace {
int softwareForced() {
    return IsHardwareRenderingAllowed() ? 0 : 1;
}
int displayModeSize(int index, int* w, int* h) {
    DisplayModeEntry e = GetDisplayModeByIndex(index);
    *w = e.width;
    *h = e.height;
    return 0;
}
int useDefaultFileFunctions() {
    return SetFileFunctionTable(nullptr);
}
// The current directory through the file table's get and set operations.
int readCurrentDirectory(char* out, int size) {
    char folder[MAX_PATH] = {0};
    if (GetFileTableDirectory(folder) < 0) folder[0] = 0;
    folder[MAX_PATH - 1] = 0;
    CopyStringLimited(out, folder, size - 1);
    return 0;
}
int setCurrentDirectory(const char* path) {
    return SetFileTableDirectory(path);
}
// BITSPIXEL x PLANES of the screen.
int desktopColorDepth() {
    HDC screen = GetDC(nullptr);
    int bits = GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES);
    ReleaseDC(nullptr, screen);
    return bits;
}
DWORD WINAPI buildBlendTablesThread(void*) {
    BuildBlendTables();
    return 0;
}
// The processor-speed measurement busy-waits 100 ms: the display comes up meanwhile, for the window
// and the device that the start-up makes later, then the joystick support for the input set-up, and
// the software renderer's tables are filled on a thread of their own, for the graphics start that
// asks for them.
void prepareDisplay() {
    HANDLE tables = CreateThread(nullptr, 0, buildBlendTablesThread, nullptr, 0, nullptr);
    if (!IsWindowLeftOut())
        PrepareDisplayEarly(!IsGraphicsLeftOut() && IsHardwareRenderingAllowed() ? TRUE : FALSE);
    if (!IsInputLeftOut()) PrepareInputEarly();
    if (tables) {
        WaitForSingleObject(tables, INFINITE);
        CloseHandle(tables);
    }
}
// A window's graphics start measures the display's refresh, which needs neither the window nor the
// display's preparation: begun as the processor-speed measurement ends, its wait covers the rest of
// the preparation and the window, input and sound set-up; the graphics start takes it as its own.
void measureRefreshEarly() {
    if (!IsWindowLeftOut() && !IsGraphicsLeftOut() && IsWindowedMode()) BeginRefreshMeasurementEarly();
}
int logSystemInfo() {
    return LogSystemInfoWhile(prepareDisplay, measureRefreshEarly);
}
int useDefaultGraphRestoreHook() {
    return SetGraphRestoreHook(nullptr);
}
int coInitialize() {
    return static_cast<int>(CoInitialize(nullptr));
}
int coUninitialize() {
    CoUninitialize();
    return 0;
}
int forceMainWindowToFront() {
    ForceWindowToFront(GetMainHwnd(), 1);
    return 0;
}
int endScreenLog() {
    EndScreenLog();
    return 0;
}
int dumpTrackedAllocations() {
    DumpTrackedAllocations();
    return 0;
}

const EngineSteps kDefaultSteps = {
    GetScreenSizeOrDefault,
    CountDisplayModes,
    displayModeSize,
    ChangeWindowMode,
    IsWindowedMode,
    softwareForced,
    SetFullScreen320x240,
    SetRequestedScreenSize,
    BuildYuvTables,
    ReleaseUnusedArchives,
    useDefaultFileFunctions,
    readCurrentDirectory,
    CreateLogFile,
    desktopColorDepth,
    GetScreenBitDepth,
    logSystemInfo,
    FillStreamFunctionTables,
    useDefaultGraphRestoreHook,
    coInitialize,
    CreateEngineWindow,
    InitInput,
    InitSoundDevice,
    StartGraphics,
    InitKeyInputSystem,
    IsUserWindowMode,
    forceMainWindowToFront,
    InitScreenLog,
    SelectDrawTarget,
    StartModelSystem,
    endScreenLog,
    ShutdownNetwork,
    StopCurrentMusic,
    EndModelSystem,
    ShutdownGraphics,
    ShutdownInput,
    ShutdownSound,
    DestroyEngineWindow,
    coUninitialize,
    EndImageHandles,
    DispatchPendingMessages,
    GetEndRequested,
    IsWindowDestroyed,
    setCurrentDirectory,
    dumpTrackedAllocations,
    LoadGraphFromFile,
};
} // namespace

EngineSteps g_engineSteps = kDefaultSteps;
const EngineSteps& DefaultEngineSteps() {
    return kDefaultSteps;
}

int InitEngine() {
    if (IsEngineInitialised()) return 0;
    AcquireApiLock();
    int result = StartUpEngine();
    ReleaseApiLock();
    return result;
}

int ServiceMessages() {
    AcquireApiLock();
    int result = g_engineSteps.dispatchPendingMessages();
    ReleaseApiLock();
    return result;
}

int EndEngine() {
    if (!IsEngineInitialised()) return 0;
    AcquireApiLock();
    int result = ShutDownEngine();
    ReleaseApiLock();
    DestroyApiLock();
    return result;
}

namespace {
// Start-up failure after the window step: shut down (which does nothing while the engine is not
// marked initialised) and report -1.
int failStartUp() {
    FinishRefreshMeasurement();
    ShutDownEngine();
    SetEngineStartingUp(0);
    return -1;
}
} // namespace

int StartUpEngine() {
    const EngineSteps& s = g_engineSteps;
    if (IsEngineInitialised()) return 0;
    ConnectEngineModules();
    SetEngineStartingUp(1);

    if (!s.isWindowedMode()) {
        int w = 0, h = 0;
        s.getScreenSizeOrDefault(&w, &h);
        int count = s.countDisplayModes();
        bool found = false;
        for (int i = 0; i < count && !found; ++i) {
            int mw = -1, mh = -1;
            s.getDisplayModeSize(i, &mw, &mh);
            found = mw == w && mh == h;
        }
        bool is320 = w == 320 && h == 240;
        if (!found && (!is320 || s.softwareForced())) s.changeWindowMode(1);
        if (is320 && !s.isWindowedMode()) {
            s.setFullScreen320x240(1);
            s.setRequestedScreenSize(640, 480);
        }
    }

    s.buildYuvTables();
    s.releaseUnusedArchives();
    s.useDefaultFileFunctions();
    char folder[MAX_PATH] = {0};
    s.readCurrentDirectory(folder, static_cast<int>(sizeof folder));
    SetLogFolder(folder);
    s.createLogFile();

    if (!IsWindowLeftOut()) {
        if ((s.desktopColorDepth() == 24 && s.isWindowedMode()) || s.getScreenBitDepth() == 24) {
            AppendLogText("Tessikは２４ビットカラーモードに対応していません\n");
            SetEngineStartingUp(0);
            return -1;
        }
    }

    ReadPerformanceFrequency();

    s.logSystemInfo();
    s.fillStreamFunctionTables();
    s.useDefaultGraphRestoreHook();

    if (!IsComInitialised()) {
        AppendLogText("ＣＯＭの初期化... ");
        if (s.coInitialize() >= 0) {
            AppendLogText("成功しました\n");
            SetComInitialised(1);
        } else {
            AppendLogText("ＣＯＭの初期化に失敗しました\n");
        }
    }

    if (s.createEngineWindow() == -1) return failStartUp();
    if (!IsInputLeftOut() && s.initInput() == -1) return failStartUp();
    if (!IsSoundLeftOut()) s.initSoundDevice();
    if (!IsGraphicsLeftOut() && s.startGraphics() < 0) return failStartUp();
    s.initKeyInputSystem();
    SetEngineInitialised(1);
    if (!s.isWindowedMode() && !s.isUserWindowMode()) s.forceMainWindowToFront();
    s.initScreenLog();
    s.selectDrawTarget(DrawTarget_BackScreen);
    s.selectDrawTarget(DrawTarget_FrontScreen);
    if (!IsGraphicsLeftOut()) s.startModelSystem();
    // Graphics start-up measures the refresh interval alongside the steps after it; the measurement
    // ends before the engine is handed back, whose caller may step the clock by hand.
    FinishRefreshMeasurement();
    SetEngineStartingUp(0);
    return 0;
}

int ShutDownEngine() {
    const EngineSteps& s = g_engineSteps;
    if (!IsEngineInitialised()) return 0;
    SetEngineEnding(1);
    s.endScreenLog();
    s.shutdownNetwork();
    s.stopCurrentMusic();
    s.endModelSystem();
    s.shutdownGraphics();
    s.shutdownInput();
    s.shutdownSound();
    s.destroyEngineWindow();
    if (IsComInitialised()) {
        s.coUninitialize();
        AppendLogText("ＣＯＭを終了... 完了\n");
        SetComInitialised(0);
    }
    s.endImageHandles();
    SetEngineInitialised(0);
    if (!IsWindowLeftOut()) {
        // Bounded: a window that never reports its end must not hang the shutdown.
        for (int pass = 0; pass < kShutdownPumpPasses; ++pass)
            if (s.dispatchPendingMessages() != 0 || s.endRequested() || s.windowDestroyed()) break;
    }
    s.setCurrentDirectory(GetLogFolder());
    s.releaseUnusedArchives();
    s.dumpTrackedAllocations();
    return 0;
}

int LoadPictureToGraph(const char* fileName, int32_t flag) {
    return g_engineSteps.loadGraphFromFile(fileName, flag == 0 ? 1 : 0, 0, 0);
}
