// The main window: state block, creation and destruction, window mode, styles and small utilities.
#include "core/window.h"
#include "core/window_internal.h"

#include "core/byte_string.h"
#include "core/engine.h"
#include "core/key_input.h"
#include "core/key_input_handles.h"
#include "core/log.h"
#include "core/message_pump.h"
#include "core/random.h"
#include "core/system_info.h"
#include "core/tracked_memory.h"
#include "core/window_proc.h"
#include "core/window_reactions.h"
#include "platform/imm.h"

#include <cstdio>
#include <cstring>

// The single window state block that every function here reads and writes; CreateEngineWindow
// resets all of it except settings.
WindowState g_window;

namespace {

// Four tables indexed by StyleIndex hold base and extended styles for window mode and full screen;
// StyleIndex never selects entry 10.
const DWORD kWindowStyle[11] = {0x80CA0000, 0x80080000, 0x80080000, 0x80CA0000, 0x80080000, 0x80C80000,
                                0x80CA0000, 0x80CB0000, 0x81CB0000, 0x80CA0000, 0};
const DWORD kWindowExStyle[11] = {0x300, 0x300, 0, 0x80, 0x80, 0x100, 0x300, 0x300, 0x300, 0x100, 0};
const DWORD kFullScreenStyle[11] = {0x80000000, 0x80000000, 0x80000000, 0x80000000, 0x80000000, 0x80000000,
                                    0x80000000, 0x80000000, 0x80000000, 0x80000000, 0};
const DWORD kFullScreenExStyle[11] = {0x8, 0x8, 0x8, 0x8, 0x8, 0x8, 0x8, 0x8, 0x8, 0x8, 0};

int StyleIndex() {
    int n = g_window.settings.styleNumber;
    // Style numbers outside 0 to 9 fall back to entry 0, so a bad setting still yields a table
    // style.
    return (n >= 0 && n < 10) ? n : 0;
}

// Window-mode style is the table entry plus a maximise box when mode changes are allowed,
// WS_VISIBLE once the window has been shown, and a sizing frame when sizable.
DWORD WindowModeStyle() {
    const WindowSettings& s = g_window.settings;
    DWORD style = kWindowStyle[StyleIndex()];
    if (s.modeChangeAllowed) style |= WS_MAXIMIZEBOX;
    if (g_window.shownOnce) style |= WS_VISIBLE;
    if (s.sizable) style |= WS_THICKFRAME;
    return style;
}

DWORD WindowModeExStyle() {
    const WindowSettings& s = g_window.settings;
    DWORD ex = kWindowExStyle[StyleIndex()];
    if (s.hiddenWindow) ex |= WS_EX_TRANSPARENT;
    if (s.layeredWindow) ex |= WS_EX_LAYERED;
    return ex;
}

void RequestedScreenSize(int* w, int* h) {
    *w = 640;
    *h = 480;
    // The reaction sees the 640 by 480 default and may replace either value.
    GetWindowReactions().screenSize(w, h);
}

// Desktop colour depth of the screen device context (BITSPIXEL x PLANES).
int ReadDesktopBitsPerPixel() {
    HDC dc = GetDC(nullptr);
    if (!dc) return 0;
    // Colour depth is bits per pixel times planes; 0 when no screen device context can be had.
    int bits = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
    ReleaseDC(nullptr, dc);
    return bits;
}

void ClientRectToScreen() {
    RECT r;
    if (!GetClientRect(g_window.mainWindow, &r)) return;
    POINT p = {0, 0};
    ClientToScreen(g_window.mainWindow, &p);
    // The client origin in screen coordinates: a 640 by 480 client whose top-left lies at screen
    // (100, 130) gives {100, 130, 740, 610}.
    g_window.clientRect = {p.x, p.y, p.x + r.right, p.y + r.bottom};
}

void LogMemory() {
    MEMORYSTATUSEX ex;
    memset(&ex, 0, sizeof(ex));
    uint64_t total = 0, avail = 0;
    // Codes 0x106 and above look GlobalMemoryStatusEx up at run time; otherwise, or when that
    // gives no total, GlobalMemoryStatus supplies values cut to 32 bits.
    if (g_systemInfo.osCode >= 0x106) {
        HMODULE k = LoadLibraryA("Kernel32.dll");
        FARPROC f = k ? GetProcAddress(k, "GlobalMemoryStatusEx") : nullptr;
        if (f) {
            // 64 is the byte size of MEMORYSTATUSEX, which the call expects in dwLength.
            ex.dwLength = 64;
            reinterpret_cast<BOOL(WINAPI*)(LPMEMORYSTATUSEX)>(reinterpret_cast<void*>(f))(&ex);
            total = ex.ullTotalPhys;
            avail = ex.ullAvailPhys;
        }
        if (k) FreeLibrary(k);
    }
    if (total == 0) {
        MEMORYSTATUS ms;
        memset(&ms, 0, sizeof(ms));
        ms.dwLength = sizeof(ms);
        GlobalMemoryStatus(&ms);
        total = (uint32_t)ms.dwTotalPhys;
        avail = (uint32_t)ms.dwAvailPhys;
    }
    double totalMb = (double)total / 1048576.0, freeMb = (double)avail / 1048576.0;
    AppendLogFormat("メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ", totalMb, freeMb);
    char text[64];
    snprintf(text, sizeof(text), "%.2fMB\n", freeMb);
    OutputDebugStringA(text);
    // Stored in settings, which later CreateEngineWindow resets keep.
    g_window.settings.totalMemory = total;
    g_window.settings.freeMemory = avail;
}

// Counts how often the multimedia timer and the performance counter change value within at most
// one second, stopping as soon as either reaches 60 changes or the message pump returns non-zero.
void TimerTest() {
    AppendLogText("タイマーの精度を検査します\n");
    int timerCount = 0, counterCount = 0;
    DWORD lastTime = timeGetTime();
    LARGE_INTEGER lastCounter;
    QueryPerformanceCounter(&lastCounter);
    DWORD start = lastTime;
    if (DispatchPendingMessages() == 0) {
        // The iteration cap is a way out for a clock that does not move at all.
        for (long i = 0; i < 1000000 && timerCount < 60 && counterCount < 60 && timeGetTime() - start < 1000;
             ++i) {
            LARGE_INTEGER c;
            QueryPerformanceCounter(&c);
            if (c.QuadPart != lastCounter.QuadPart) {
                ++counterCount;
                lastCounter = c;
            }
            DWORD t = timeGetTime();
            if (t != lastTime) {
                ++timerCount;
                lastTime = t;
            }
            if (DispatchPendingMessages() != 0) break;
        }
    }
    AppendLogFormat("精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d", timerCount,
                    counterCount);
    AppendLogText(" ");
    // The clock that changed more often wins and a tie keeps the performance counter: 12 timer
    // changes against 60 counter changes leave usePerformanceCounter set.
    if (timerCount > counterCount) {
        g_engine.usePerformanceCounter = 0;
        AppendLogFormat("マルチメディアタイマーを使用します タイマー分解能 : %d.00 ms ",
                        (int)g_window.timerPeriod);
    } else {
        AppendLogFormat("パフォーマンスカウンターを使用します タイマー分解能 : %lf KHz ",
                        (double)g_engine.performanceFrequency / 1000.0);
    }
    AppendLogText(" ");
}

void ChooseCharset() {
    // A charset already chosen is kept; otherwise each of four OEM code pages gets its own charset
    // number and code page, and any other code page gets charset 1 with code page 0.
    if (g_engineCharset != 0) return;
    UINT cp = GetOEMCP();
    switch (cp) {
    case 932:
        g_engineCharset = 1;
        g_engineCodePage = 932;
        break;
    case 936:
        g_engineCharset = 4;
        g_engineCodePage = 936;
        break;
    case 949:
        g_engineCharset = 2;
        g_engineCodePage = 949;
        break;
    case 950:
        g_engineCharset = 3;
        g_engineCodePage = 950;
        break;
    default:
        g_engineCharset = 1;
        g_engineCodePage = 0;
        break;
    }
}

// Shared failure path: flags the end, clears beingCreated and returns -1 for the caller to pass
// on.
int FailCreation(const char* line) {
    AppendLogText(line);
    g_window.endRequested = 1;
    g_window.beingCreated = 0;
    return -1;
}

} // namespace

// Set-up runs in a fixed order: state reset, memory and desktop values, clock set-up, seed and
// charset, then, unless noWindow returns 0 first, the double-launch check, window creation and the
// cursor and IME state.
int CreateEngineWindow() {
    // Reset the block, keeping the game's settings.
    WindowSettings kept = g_window.settings;
    // Zero-initialising the block clears handles and flags left by an earlier window, so the
    // settings are copied out and put back.
    g_window = WindowState{};
    g_window.settings = kept;
    g_logState.indent = 0;
    g_logState.midLine = 0;
    g_window.inactiveSince = -1;
    WindowSettings& s = g_window.settings;

    // The layered-window call, where the system has it.
    if (HMODULE user32 = LoadLibraryA("user32")) {
        // Looked up by name, so a system without UpdateLayeredWindow leaves the pointer null.
        g_window.updateLayeredWindow = reinterpret_cast<void*>(GetProcAddress(user32, "UpdateLayeredWindow"));
        FreeLibrary(user32);
    }
    // The class name defaults to the title, or a fixed name.
    if (s.className[0] == 0)
        snprintf(s.className, sizeof(s.className), "%s", s.title[0] ? s.title : "T123987S");
    // Module and window thread.
    g_window.module = GetModuleHandleA(nullptr);
    g_window.windowThreadId = GetCurrentThreadId();
    // Memory sizes into the log.
    LogMemory();
    // Desktop size and depth, and the screen size the window is made for.
    g_window.desktopWidth = GetSystemMetrics(SM_CXSCREEN);
    g_window.desktopHeight = GetSystemMetrics(SM_CYSCREEN);
    g_window.desktopBits = ReadDesktopBitsPerPixel();
    int screenW, screenH;
    RequestedScreenSize(&screenW, &screenH);
    // Clock: performance counter, timer resolution.
    LARGE_INTEGER freq;
    freq.QuadPart = 0;
    QueryPerformanceFrequency(&freq);
    g_engine.performanceFrequency = freq.QuadPart;
    // A zero frequency means no performance counter: GetMicrosecondCount then uses the multimedia
    // timer and TimerTest is skipped; TimerTest itself may also clear the flag.
    g_engine.usePerformanceCounter = freq.QuadPart != 0;
    TIMECAPS caps = {1, 1000};
    timeGetDevCaps(&caps, sizeof(caps));
    // The finest period is requested here and given back with the same value in
    // DestroyEngineWindow; the preset minimum of 1 stands if timeGetDevCaps leaves the structure
    // untouched.
    g_window.timerPeriod = caps.wPeriodMin;
    timeBeginPeriod(caps.wPeriodMin);
    // Timer precision check.
    if (g_engine.usePerformanceCounter) TimerTest();
    // Random seed, screen saver off, character set.
    SeedRandom(timeGetTime() & 0x7FFFFFFF);
    SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, 0, nullptr, SPIF_SENDWININICHANGE);
    ChooseCharset();
    // Without a window the set-up ends here.
    if (g_engine.noWindow) return 0;
    // Refuse a second instance unless allowed.
    AppendLogText("ソフトの二重起動検査... ");
    // Any top-level window with the same class name, which defaults to the title or a fixed text,
    // counts as a running instance; a refusal returns -1 with endRequested set.
    if (FindWindowA(s.className, nullptr)) {
        if (s.doubleLaunchAllowed) {
            AppendLogText("二重起動されていますが続行します\n");
        } else {
            AppendLogText("二重起動されています、ソフトを終了します\n");
            g_window.endRequested = 1;
            return -1;
        }
    } else {
        AppendLogText("二重起動はされていませんでした\n");
    }
    // A window of the game's own, or one made here.
    if (s.userWindowMode) {
        // The game's window is used as it is; its current window procedure is saved so
        // DestroyEngineWindow can put it back.
        g_window.mainWindow = s.userWindow;
        g_window.hostProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(s.userWindow, GWLP_WNDPROC));
    } else {
        // Register the window class.
        g_window.beingCreated = 1;
        WNDCLASSEXA wc;
        memset(&wc, 0, sizeof(wc));
        wc.cbSize = sizeof(wc);
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = EngineWindowProc;
        wc.hInstance = g_window.module;
        wc.hIcon = LoadIconA(g_window.module, MAKEINTRESOURCEA(s.iconId ? s.iconId : 32512));
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.hbrBackground = nullptr; // the null brush: the window procedure paints everything
        wc.lpszClassName = s.className;
        AppendLogText("ウインドウクラスを登録します... ");
        if (!RegisterClassExA(&wc)) return FailCreation("ウインドウクラスの登録に失敗しました\n");
        AppendLogText("登録に成功しました\n");
        // Default title.
        if (s.title[0] == 0) snprintf(s.title, sizeof(s.title), "Tessik");
        // Create the window for window mode or full screen.
        HWND hwnd;
        if (s.windowMode) {
            AppendLogText("ウインドウモード起動用のウインドウを作成します\n");
            g_window.cursorShownSetting = 1;
            DWORD style = WindowModeStyle(), ex = WindowModeExStyle();
            double rx, ry;
            GetWindowScaleRates(&rx, &ry);
            // Client size is the requested screen size times the scale rates: 640 by 480 at 1.5
            // gives 960 by 720, unless a client-size override replaces it.
            int cw = (int)(screenW * rx), ch = (int)(screenH * ry);
            if (s.clientOverrideOn) cw = s.clientOverrideW, ch = s.clientOverrideH;
            RECT r = {0, 0, cw, ch};
            AdjustWindowRectEx(&r, style, FALSE, ex);
            // AdjustWindowRectEx moves top upward by the caption and frame height, so -r.top is
            // that height; FitWindowToClientSize uses it for layered windows.
            g_window.captionOffset = -r.top;
            int ww = r.right - r.left, wh = r.bottom - r.top;
            // Centres the outer window on the desktop, shifted by r.left: with a 1920-wide
            // desktop, a 976-wide window and r.left of -8, x is -8 + 472 = 464.
            int x = r.left + (g_window.desktopWidth - ww) / 2, y = r.top + (g_window.desktopHeight - wh) / 2;
            if (s.positionOverrideOn) x = s.positionOverrideX, y = s.positionOverrideY;
            hwnd = CreateWindowExA(ex, s.className, s.title, style, x, y, ww, wh, nullptr, s.menu,
                                   g_window.module, nullptr);
        } else {
            AppendLogText("フルスクリーンモード用のウインドウを作成します\n");
            g_window.cursorShownSetting = 0;
            // The full-screen window covers the requested screen size from the desktop origin,
            // without a menu.
            hwnd = CreateWindowExA(kFullScreenExStyle[StyleIndex()], s.className, s.title,
                                   kFullScreenStyle[StyleIndex()], 0, 0, screenW, screenH, nullptr, nullptr,
                                   g_window.module, nullptr);
        }
        // Check the creation, then show the window (or keep it hidden).
        if (!hwnd) {
            // The class is unregistered so a later attempt can register it again.
            UnregisterClassA(s.className, g_window.module);
            const int result = FailCreation("ウインドウの作成に失敗しました\n");
            // Where the window system could not be reached at all, the display it was looked for on.
            char display[512];
            const DWORD n = GetDisplayFailureA(sizeof display, display);
            // The display text is logged only when the call wrote something that fits the buffer
            // together with its terminator.
            if (n > 0 && n < sizeof display) AppendLogFormat("ディスプレイを開けませんでした：%s", display);
            return result;
        }
        g_window.mainWindow = hwnd;
        AppendLogText("ウインドウの作成に成功しました\n");
        if (s.hiddenWindow) {
            AppendLogText("ウインドウを表示します\n");
            ShowWindow(hwnd, SW_HIDE);
        } else {
            ShowWindow(hwnd, SW_SHOW);
            UpdateWindow(hwnd);
        }
    }
    // Active, cursor, input method, client rectangle.
    g_window.closePosted = 0;
    g_window.destroyed = 0;
    g_window.active = 1;
    // Full screen hides the cursor at once; ShowMouseCursor below then applies cursorShownSetting,
    // 1 in window mode and 0 in full screen, through the display counter.
    if (!s.windowMode) {
        AppendLogText("カーソルを不可視にしました\n");
        SetCursor(nullptr);
    }
    AppendLogText("ＩＭＥを無効にしました\n");
    if (!g_ime.imeEnabled) WINNLSEnableIME(g_window.mainWindow, FALSE);
    if (s.windowMode) ClientRectToScreen();
    ShowMouseCursor(g_window.cursorShownSetting);
    g_engine.ending = 0;
    // Bring the window to the front at its client size.
    if (!s.userWindowMode) {
        if (!s.hiddenWindow) {
            BringWindowToTop(g_window.mainWindow);
            // Also applies the window-mode style the first time, since shownOnce is still 0.
            FitWindowToClientSize();
        }
        // Cleared only here for a window made by this code; a game-supplied window never had it
        // set.
        g_window.beingCreated = 0;
    }
    return 0;
}

// Undoes CreateEngineWindow: screen saver back on, IME and cursor restored, the game's window
// procedure put back or the engine's window closed and its class unregistered, then the timer
// period released; a null mainWindow makes it return at once.
int DestroyEngineWindow() {
    HWND hwnd = g_window.mainWindow;
    if (!hwnd) return 0;
    WindowSettings& s = g_window.settings;
    SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, 1, nullptr, SPIF_SENDWININICHANGE);
    if (g_engine.noWindow) {
        g_window.endRequested = 1;
    } else {
        WINNLSEnableIME(hwnd, TRUE);
        g_window.cursorShownSetting = 1;
        if (!g_window.cursorState) {
            // ShowCursor keeps a display count; calling it until the count is non-negative shows
            // the cursor from any count, three calls from -3.
            while (ShowCursor(TRUE) < 0) {
            }
            PostMessageA(hwnd, WM_SETCURSOR, (WPARAM)hwnd, 0);
            g_window.cursorState = 1;
        }
        if (s.userWindowMode) {
            SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_window.hostProc));
            g_window.endRequested = 1;
        } else {
            // closePosted keeps a second WM_CLOSE from being posted when one is already on its
            // way.
            if (!g_window.closePosted) {
                g_window.closePosted = 1;
                PostMessageA(hwnd, WM_CLOSE, 0, 0);
            }
            // Pumps messages until the window procedure marks the window destroyed or the pump
            // reports an end.
            while (DispatchPendingMessages() == 0 && !g_window.destroyed) {
            }
            // An end requested before the close (WM_QUIT) stops the pump before it dispatches the close.
            if (!g_window.destroyed && IsWindow(hwnd)) DestroyWindow(hwnd);
            UnregisterClassA(s.className, g_window.module);
        }
        DeleteAllKeyInputs();
        ClearDroppedFiles();
    }
    TIMECAPS caps = {1, 1000};
    timeGetDevCaps(&caps, sizeof(caps));
    // Matches the timeBeginPeriod of CreateEngineWindow with the same minimum period.
    timeEndPeriod(caps.wPeriodMin);
    g_window.mainWindow = nullptr;
    return 0;
}

// ---- queries ----

HWND GetMainHwnd() {
    return g_window.mainWindow;
}
int IsWindowedMode() {
    return g_window.settings.windowMode ? 1 : 0;
}
int IsWindowActive() {
    return g_window.active;
}
int IsClosePosted() {
    return g_window.closePosted;
}
int IsUserWindowMode() {
    return g_window.settings.userWindowMode;
}
int IsWindowDestroyed() {
    return g_window.destroyed;
}
int GetToolBarHeight() {
    return 0;
}
int IsMenuShown() {
    return 0;
}

// While a window exists the size and depth read at creation are returned, otherwise current
// values; null pointers are skipped.
int GetDesktopMode(int* width, int* height, int* bits) {
    int w, h, b;
    if (g_window.mainWindow) {
        w = g_window.desktopWidth, h = g_window.desktopHeight, b = g_window.desktopBits;
    } else {
        w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN), b = ReadDesktopBitsPerPixel();
    }
    if (width) *width = w;
    if (height) *height = h;
    if (bits) *bits = b;
    return 0;
}

double GetWindowScaleRates(double* x, double* y) {
    double rx = 1.0, ry = 1.0;
    if (g_window.settings.windowMode) {
        // A non-positive or NaN scale is replaced by 1.0 and stored back; full screen always
        // reports 1.0 without touching the settings.
        if (!(g_window.settings.scaleX > 0)) g_window.settings.scaleX = 1.0;
        if (!(g_window.settings.scaleY > 0)) g_window.settings.scaleY = 1.0;
        rx = g_window.settings.scaleX;
        ry = g_window.settings.scaleY;
    }
    if (x) *x = rx;
    if (y) *y = ry;
    return rx;
}

int GetClientScreenRect(RECT* out) {
    if (!out) return 0;
    *out = g_window.clientRect;
    out->top += GetToolBarHeight();
    out->bottom += GetToolBarHeight();
    return 0;
}

int GetMousePoint(int* x, int* y) {
    POINT p = {0, 0};
    GetCursorPos(&p);
    int px = p.x, py = p.y;
    if (g_window.settings.windowMode) {
        double rx, ry;
        GetWindowScaleRates(&rx, &ry);
        // Screen position to game coordinates: cursor x 400, client left 100 and scale 1.5 give
        // (400 - 100) / 1.5 = 200; full screen returns the screen position unchanged.
        px = (int)((p.x - g_window.clientRect.left) / rx);
        py = (int)((p.y - g_window.clientRect.top - GetToolBarHeight()) / ry);
    }
    if (x) *x = px;
    if (y) *y = py;
    return 0;
}

// ---- operations ----

int ChangeWindowTitle(const char* text) {
    if (!text) return 0;
    // Longer titles are cut to the title buffer, and the window shows the stored text.
    snprintf(g_window.settings.title, sizeof(g_window.settings.title), "%s", text);
    if (g_window.mainWindow) SetWindowTextA(g_window.mainWindow, g_window.settings.title);
    return 0;
}

int ChangeWindowIcon(int resourceId) {
    g_window.settings.iconId = resourceId;
    if (g_window.mainWindow) {
        // Only the low 16 bits of the id are used, as MAKEINTRESOURCEA takes a word; 0 again means
        // the fixed default id.
        HICON icon = LoadIconA(g_window.module, MAKEINTRESOURCEA(resourceId ? (resourceId & 0xFFFF) : 32512));
        SetClassLongPtrA(g_window.mainWindow, GCLP_HICON, reinterpret_cast<LONG_PTR>(icon));
    }
    return 0;
}

int StoreWindowModeFlag(int flag) {
    g_window.settings.windowMode = flag;
    AppendLogText(flag ? "ウインドウモードフラグが立てられました\n"
                       : "ウインドウモードフラグが倒されました\n");
    return 0;
}

int ChangeWindowMode(int flag) {
    AppendLogText("ChangeWindowMode実行 \n");
    if (flag == g_window.settings.windowMode) return 0;
    // shownOnce makes WindowModeStyle add WS_VISIBLE from now on, and displayChanged is cleared so
    // the wait below sees only the change made here.
    g_window.shownOnce = 1;
    g_window.displayChanged = 0;
    StoreWindowModeFlag(flag);
    // Without a window, or with a game-supplied one, only the flag changes.
    if (!g_window.mainWindow || g_window.settings.userWindowMode) return 0;
    g_window.modeChangeInProgress = 1;
    ApplyWindowStyle();
    int r = GetWindowReactions().reapplyScreenMode();
    // The display change normally arrives at once; the time limit keeps a missing one from hanging.
    DWORD start = timeGetTime();
    // Each round dispatches messages so the handler that sets displayChanged can run.
    while (DispatchPendingMessages() == 0 && !g_window.displayChanged && timeGetTime() - start < 1000)
        Sleep(1);
    g_window.modeChangeInProgress = 0;
    if (!flag) g_window.menuHoverCounter = 0;
    return r;
}

int ApplyWindowStyle() {
    HWND hwnd = g_window.mainWindow;
    const WindowSettings& s = g_window.settings;
    if (!hwnd || s.userWindowMode) return 0;
    int W, H;
    RequestedScreenSize(&W, &H);
    if (s.windowMode) {
        AppendLogText("ウインドウスタイルをウインドウモード用に変更します... ");
        DWORD style = WindowModeStyle(), ex = WindowModeExStyle();
        SetWindowLongA(hwnd, GWL_EXSTYLE, (LONG)ex);
        SetWindowLongA(hwnd, GWL_STYLE, (LONG)style);
        double rx, ry;
        GetWindowScaleRates(&rx, &ry);
        int cw = (int)(W * rx), ch = (int)(H * ry) + GetToolBarHeight();
        if (s.clientOverrideOn) cw = s.clientOverrideW, ch = s.clientOverrideH;
        RECT r = {0, 0, cw, ch};
        AdjustWindowRectEx(&r, style, FALSE, ex);
        int ww = r.right - r.left, wh = r.bottom - r.top;
        int x = (g_window.desktopWidth - ww) / 2, y = (g_window.desktopHeight - wh) / 2;
        if (s.positionOverrideOn) x = s.positionOverrideX, y = s.positionOverrideY;
        // The first call drops the topmost state that full screen set; the second puts the window
        // at the top of the ordinary windows.
        SetWindowPos(hwnd, HWND_NOTOPMOST, x, y, ww, wh, 0);
        SetWindowPos(hwnd, nullptr, x, y, ww, wh, 0);
        ClientRectToScreen();
        bool moved = false;
        // When centring pushes the client area past the desktop's left or top edge the window is
        // moved back, client left -8 moving x by 8; a position override still wins.
        if (g_window.clientRect.left < 0) {
            int d = -g_window.clientRect.left;
            x += d;
            g_window.clientRect.left += d;
            g_window.clientRect.right += d;
            moved = true;
        }
        if (g_window.clientRect.top < 0) {
            int d = -g_window.clientRect.top;
            y += d;
            g_window.clientRect.top += d;
            g_window.clientRect.bottom += d;
            moved = true;
        }
        if (moved) {
            if (s.positionOverrideOn) x = s.positionOverrideX, y = s.positionOverrideY;
            SetWindowPos(hwnd, nullptr, x, y, ww, wh, 0);
        }
        ShowMouseCursor(1);
        AppendLogText("完了\n");
    } else {
        AppendLogText("ウインドウスタイルをフルスクリーンモード用に変更します... ");
        SetWindowLongA(hwnd, GWL_EXSTYLE, (LONG)kFullScreenExStyle[StyleIndex()]);
        SetWindowLongA(hwnd, GWL_STYLE, (LONG)kFullScreenStyle[StyleIndex()]);
        // In full screen the client area is the whole requested screen from the origin.
        g_window.clientRect = {0, 0, W, H};
        ShowWindow(hwnd, SW_SHOW);
        UpdateWindow(hwnd);
        SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, W, H, SWP_NOREDRAW);
        ShowMouseCursor(0);
        AppendLogText("完了\n");
    }
    SetActiveWindow(hwnd);
    PostMessageA(hwnd, WM_SETCURSOR, (WPARAM)hwnd, 0);
    return 0;
}

// Resizes the main window so its client area matches the target while keeping the frame size: a
// 656 by 519 window around a 640 by 480 client has a 16 by 39 frame, so a 960 by 720 target gives
// 976 by 759.
int FitWindowToClientSize() {
    HWND hwnd = g_window.mainWindow;
    WindowSettings& s = g_window.settings;
    if (!hwnd || s.userWindowMode) return 0;
    int W, H;
    RequestedScreenSize(&W, &H);
    double rx, ry;
    GetWindowScaleRates(&rx, &ry);
    int cw = (int)(W * rx), ch = (int)(H * ry);
    RECT wr, cr;
    GetWindowRect(hwnd, &wr);
    if (!GetClientRect(hwnd, &cr)) return 0;
    // clientRect keeps its origin and takes the current client size before the resize.
    g_window.clientRect.right = g_window.clientRect.left + cr.right;
    g_window.clientRect.bottom = g_window.clientRect.top + cr.bottom;
    int w, h;
    // A client-size override is held to the target and, with keepClientSize, used only once
    // outside initialisation; keepClientSize alone keeps the current client size, held to the
    // target.
    if (s.clientOverrideOn) {
        w = s.clientOverrideW < cw ? s.clientOverrideW : cw;
        h = s.clientOverrideH < ch ? s.clientOverrideH : ch;
        if (s.keepClientSize && !g_engine.initialising) s.clientOverrideOn = 0;
    } else if (s.keepClientSize) {
        w = cr.right < cw ? cr.right : cw;
        h = cr.bottom < ch ? cr.bottom : ch;
    } else {
        w = cw, h = ch;
    }
    int frameW = (wr.right - wr.left) - cr.right, frameH = (wr.bottom - wr.top) - cr.bottom;
    RECT r = {wr.left, wr.top, wr.left + frameW + w, wr.top + frameH + h + GetToolBarHeight()};
    // A position override moves the rectangle keeping its size and is used once outside
    // initialisation; a layered window then takes the unscaled screen size plus the caption
    // offset.
    if (s.positionOverrideOn) {
        int width = r.right - r.left, height = r.bottom - r.top;
        r = {s.positionOverrideX, s.positionOverrideY, s.positionOverrideX + width,
             s.positionOverrideY + height};
        if (!g_engine.initialising) s.positionOverrideOn = 0;
        if (s.layeredWindow) {
            r.right = r.left + W;
            r.bottom = r.top + H + g_window.captionOffset;
        }
    }
    MoveWindow(hwnd, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    // The first fit in window mode sets shownOnce and applies the style, so WS_VISIBLE joins it.
    if (s.windowMode && !g_window.shownOnce) {
        g_window.shownOnce = 1;
        ApplyWindowStyle();
    }
    return 0;
}

int SetClientOrigin(LPARAM packedPosition) {
    if (g_window.settings.userWindowMode) return 0;
    RECT cr;
    if (!GetClientRect(g_window.mainWindow, &cr)) return 0;
    // The packed position holds x in the low word and y in the high word; the SHORT casts keep
    // negative coordinates, so 0xFFF6 becomes -10.
    g_window.clientRect.left = (SHORT)LOWORD(packedPosition);
    g_window.clientRect.top = (SHORT)HIWORD(packedPosition);
    g_window.clientRect.right = g_window.clientRect.left + cr.right;
    g_window.clientRect.bottom = g_window.clientRect.top + cr.bottom;
    GetWindowReactions().clientMoved();
    return 0;
}

// v of -1 keeps the setting and forces the state to be applied again; other values return early
// when the state already matches.
int ShowMouseCursor(int v) {
    if (v != -1) g_window.cursorShownSetting = v;
    // The cursor shows for setting 1 or an open menu, which IsMenuShown never reports here.
    int shown = (g_window.cursorShownSetting == 1 || IsMenuShown()) ? 1 : 0;
    if (v != -1 && shown == g_window.cursorState) return 0;
    if (shown) {
        while (ShowCursor(TRUE) < 0) {
        }
    } else {
        // Hiding loops until the display count goes negative, the mirror of the show loop.
        while (ShowCursor(FALSE) >= 0) {
        }
    }
    if (g_window.mainWindow) PostMessageA(g_window.mainWindow, WM_SETCURSOR, (WPARAM)g_window.mainWindow, 0);
    g_window.cursorState = shown;
    return 0;
}

int AddClickLog(int button) {
    // The click log holds 32 entries; further clicks are dropped.
    if (g_window.clickCount >= 32) return 0;
    ClickLogEntry& e = g_window.clickLog[g_window.clickCount++];
    e.button = button;
    GetMousePoint(&e.x, &e.y);
    return 0;
}

int ClearDroppedFiles() {
    for (int i = 0; i < g_window.droppedCount; ++i) {
        // Each dropped entry is a tracked block released here, and its slot is nulled.
        FreeTrackedMemory(g_window.droppedFiles[i]);
        g_window.droppedFiles[i] = nullptr;
    }
    g_window.droppedCount = 0;
    return 0;
}

// With out null, returns the clipboard block size plus one as the buffer size to pass next; with
// out, copies the text up to its NUL or the block end and returns 0; -1 when the clipboard cannot
// be opened or holds no text.
int GetClipboardText(char* out) {
    if (!OpenClipboard(g_window.mainWindow)) return -1;
    int result = -1;
    if (IsClipboardFormatAvailable(CF_TEXT)) {
        HANDLE block = GetClipboardData(CF_TEXT);
        const char* text = block ? static_cast<const char*>(GlobalLock(block)) : nullptr;
        if (text) {
            SIZE_T size = GlobalSize(block);
            if (out) {
                size_t n = strnlen(text, size);
                // out must hold at least the size the null call reported, since n can reach the
                // block size and a terminator follows.
                memcpy(out, text, n);
                out[n] = 0;
                result = 0;
            } else {
                result = (int)size + 1;
            }
            GlobalUnlock(block);
        }
    }
    CloseClipboard();
    return result;
}

int SetClipboardText(const char* text) {
    if (!text) return 0;
    size_t len = strlen(text);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, len + 1);
    if (!block) return 0;
    char* p = static_cast<char*>(GlobalLock(block));
    if (p) {
        memcpy(p, text, len + 1);
        GlobalUnlock(block);
    }
    if (!OpenClipboard(g_window.mainWindow)) {
        GlobalFree(block);
        return 0;
    }
    EmptyClipboard();
    // After a successful SetClipboardData the system owns the block, so only a refused block is
    // freed here.
    if (!SetClipboardData(CF_TEXT, block)) GlobalFree(block);
    CloseClipboard();
    return 0;
}

// Joins the window's thread input to the foreground thread and sets the foreground lock timeout to
// 0 so SetForegroundWindow is not refused, then restores the saved timeout and detaches.
void ForceWindowToFront(HWND window, int topmost) {
    DWORD mine = GetWindowThreadProcessId(window, nullptr);
    DWORD fore = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
    AttachThreadInput(mine, fore, TRUE);
    UINT timeout = 0;
    SystemParametersInfoA(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
    SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
    SetForegroundWindow(window);
    SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<PVOID>((UINT_PTR)timeout), 0);
    AttachThreadInput(mine, fore, FALSE);
    if (topmost)
        SetWindowPos(g_window.mainWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOREDRAW);
}

// No inactive-state picture can be stored in this system.
int DrawInactivePicture() {
    return -1;
}

// Black unless a background colour has been set.
void GetWindowBackgroundColor(int* r, int* g, int* b) {
    const WindowSettings& s = g_window.settings;
    *r = s.backgroundSet ? s.backgroundRed : 0;
    *g = s.backgroundSet ? s.backgroundGreen : 0;
    *b = s.backgroundSet ? s.backgroundBlue : 0;
}

HINSTANCE GetWindowModule() {
    return g_window.module;
}
