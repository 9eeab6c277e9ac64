// The main window's window procedure.
#include "core/window_proc.h"

#include "core/engine.h"
#include "core/input.h"
#include "core/key_input.h"
#include "core/log.h"
#include "core/network.h"
#include "core/system_info.h"
#include "core/tracked_memory.h"
#include "core/window.h"
#include "core/window_internal.h"
#include "core/window_reactions.h"

#include <cstring>

namespace {

// The closePosted flag lets the activation and display-change failure paths post only one WM_CLOSE
// between them. This file never clears the flag, so later calls post nothing.
void PostCloseOnce() {
    if (g_window.closePosted) return;
    g_window.closePosted = 1;
    PostMessageA(g_window.mainWindow, WM_CLOSE, 0, 0);
}

// Keeps the outer window rectangle in screen coordinates. WM_MOVING copies it back in full screen
// to keep the window still.
void RefreshWindowRect(HWND window) {
    GetWindowRect(window, &g_window.windowRect);
}

void ActivationTail() {
    ApplyPadVibration();
    if (g_window.settings.activationCallback)
        g_window.settings.activationCallback(g_window.active, g_window.settings.activationValue);
}

// The value is LOWORD(wParam) of WM_ACTIVATE and is folded to 0 or 1, so a click activation also
// counts as active. While the window is being created, only the flag is recorded: no layer
// reactions and no activation callback.
void ChangeActivation(int value, WPARAM wParam) {
    g_window.active = value ? 1 : 0;
    if (g_window.beingCreated) return;
    const WindowSettings& s = g_window.settings;
    const WindowReactions& react = GetWindowReactions();
    if (g_window.active) {
        if (g_ime.imeEnabled && g_ime.imeWasOpen) g_ime.restoreStep = 1;
        if (s.windowMode) react.endDeviceScene();
        if (!s.windowMode && g_engine.initialised) {
            // HIWORD(wParam) of WM_ACTIVATE is nonzero when the window is minimized. The lost
            // device is recovered only when the window comes back unminimized.
            if (HIWORD(wParam) == 0) react.recoverLostDevice();
            react.resumeMovies();
            ReacquireInputDevices();
        } else {
            if (!s.runWhileInactive) react.resumeMovies();
            ReacquireInputDevices();
        }
    } else {
        bool suspended = false;
        if (!s.windowMode) {
            // On losing focus in full screen, ChangeDisplaySettingsA(nullptr, 0) restores the
            // registry display mode and the window is minimized. This is skipped only when osCode
            // is below 0x108 and drawing goes through the device.
            if (g_systemInfo.osCode >= 0x108 || !react.hardwareScreen()) {
                ChangeDisplaySettingsA(nullptr, 0);
                ShowWindow(g_window.mainWindow, SW_MINIMIZE);
            }
            if (!g_window.settings.windowMode && react.hasDirectDraw()) {
                // With DirectDraw and no graph restore hook, the engine's own window logs this and
                // posts a close. The early return also skips ActivationTail, so the activation
                // callback is not told.
                if (!react.hasGraphRestoreHook() && !s.userWindowMode) {
                    AppendLogText("復元関数が登録されていないため終了します\n");
                    PostCloseOnce();
                    return;
                }
                react.suspendMovies();
                suspended = true;
            }
        }
        // suspended keeps the DirectDraw path from suspending movies twice, and that path also
        // skips ReacquireInputDevices.
        if (!suspended) {
            if (!s.runWhileInactive) react.suspendMovies();
            ReacquireInputDevices();
        }
        // Releases the cursor clip while inactive. Zeroing cursorClipped records that the clip is
        // gone, so it can be set again later.
        if (s.clipCursor) {
            ClipCursor(nullptr);
            g_window.cursorClipped = 0;
        }
        DrawInactivePicture();
    }
    // Runs for both activation and deactivation; the callback receives the folded 0/1 flag.
    ActivationTail();
}

// EndPaint validates the update region even in full screen, where nothing is drawn here. Before
// the engine is initialised and with no region set, the area is filled with the background colour.
// The black stock brush is used when no colour is set or the brush cannot be made, and only a
// brush created here is deleted.
void Paint(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (!dc) return;
    if (g_window.settings.windowMode) {
        g_window.painting = 1;
        const WindowSettings& s = g_window.settings;
        if (!g_engine.initialised && !s.region) {
            HBRUSH brush = nullptr;
            bool own = false;
            if (s.backgroundSet) {
                brush = CreateSolidBrush(RGB(s.backgroundRed, s.backgroundGreen, s.backgroundBlue));
                own = brush != nullptr;
            }
            if (!brush) brush = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
            FillRect(dc, &ps.rcPaint, brush);
            if (own) DeleteObject(brush);
        } else {
            GetWindowReactions().paintScreen(&ps.rcPaint);
        }
        g_window.painting = 0;
    }
    EndPaint(window, &ps);
}

// wParam is the new bits per pixel, and lParam packs width (low word) and height (high word).
// Example: a screen of 800x600 at 16 bits, with a restore hook, when the desktop becomes 1024x768
// at 32 bits, resumes movies. A change to 640x480, to 24 bits, or from 16 to 8 bits posts a close
// instead.
void DisplayChange(WPARAM wParam, LPARAM lParam) {
    g_window.displayChanged = 1;
    if (!g_window.settings.windowMode || g_window.modeChangeInProgress) return;
    const WindowReactions& react = GetWindowReactions();
    int w = 0, h = 0, bits = 0;
    react.screenSizeAndDepth(&w, &h, &bits);
    int newBits = (int)wParam, newW = LOWORD(lParam), newH = HIWORD(lParam);
    if (newBits == bits && newW == w && newH == h) return;
    if (!react.hasGraphRestoreHook() || newBits == 24 || (newBits == 8 && bits != 8) || newW < w ||
        newH < h) {
        AppendLogText("復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します\n");
        AppendLogText("またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します\n");
        PostCloseOnce();
    } else {
        react.resumeMovies();
    }
}

// fw and fh are the frame sizes (outer minus client), and cw and ch are the proposed client size.
// Example: W=640, H=480, dragging the right edge to cw=800 makes width lead. The bottom is then
// set so the client height is 800*480/640=600, and the scale becomes 1.25. W and H stay 640x480
// when screenSize leaves them alone.
void Sizing(HWND window, WPARAM edge, RECT* r) {
    WindowSettings& s = g_window.settings;
    if (!s.windowMode || s.userWindowMode || !r) return;
    int W = 640, H = 480;
    GetWindowReactions().screenSize(&W, &H);
    if (W <= 0 || H <= 0) return;
    RECT wr, cr;
    if (!GetWindowRect(window, &wr) || !GetClientRect(window, &cr)) return;
    int fw = (wr.right - wr.left) - cr.right, fh = (wr.bottom - wr.top) - cr.bottom;
    int cw = (r->right - r->left) - fw, ch = (r->bottom - r->top) - fh;
    if (!s.keepClientSize && !s.clientOverrideOn) {
        int lead; // 1 width, 2 height, 0 none
        switch (edge) {
        case WMSZ_LEFT:
        case WMSZ_RIGHT:
            lead = 1;
            break;
        case WMSZ_TOP:
        case WMSZ_BOTTOM:
            lead = 2;
            break;
        case WMSZ_TOPLEFT:
        case WMSZ_TOPRIGHT:
        case WMSZ_BOTTOMLEFT:
        case WMSZ_BOTTOMRIGHT:
            // On a corner drag, the side that grew relatively more leads. With cw=960 and ch=600
            // against 640x480, 600/480 < 960/640, so width leads.
            lead = ((double)ch / H < (double)cw / W) ? 1 : 2;
            break;
        default:
            lead = 0;
            break;
        }
        if (lead == 1) {
            // The 64-bit product keeps cw*H from overflowing before the division.
            r->bottom = r->top + (int)((int64_t)cw * H / W) + fh;
            s.scaleX = s.scaleY = (double)cw / W;
        } else if (lead == 2) {
            int nw = (int)((int64_t)ch * W / H);
            r->right = r->left + nw + fw;
            s.scaleX = s.scaleY = (double)nw / W;
        } else {
            s.scaleX = s.scaleY = (double)cw / W;
        }
    } else {
        // With a fixed or overridden client size, the client may shrink freely but not exceed the
        // screen size times the current scale rates.
        double rx, ry;
        GetWindowScaleRates(&rx, &ry);
        int maxW = (int)(W * rx), maxH = (int)(H * ry);
        if (cw > maxW) r->right = r->left + maxW + fw;
        if (ch > maxH) r->bottom = r->top + maxH + fh;
    }
}

void DropFiles(HDROP drop) {
    // Index 0xFFFFFFFF asks DragQueryFileA for the file count. Each length excludes the
    // terminator, hence len + 1.
    UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
    // Files beyond 1000 stored paths, or after a failed allocation, are not kept. DragFinish still
    // releases the drop in every case.
    for (UINT i = 0; i < count && g_window.droppedCount < 1000; ++i) {
        UINT len = DragQueryFileA(drop, i, nullptr, 0);
        char* path = static_cast<char*>(TRACKED_ALLOC(len + 1));
        if (!path) break;
        DragQueryFileA(drop, i, path, len + 1);
        g_window.droppedFiles[g_window.droppedCount++] = path;
    }
    DragFinish(drop);
}

} // namespace

// In user-window mode with a host procedure, the host sees each message first, and its result
// replaces DefWindowProcA at the end. messageHook sees every message, but its result is ignored.
// Cases that return early bypass both results.
LRESULT CALLBACK EngineWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowSettings& s = g_window.settings;
    LRESULT hostResult = 0;
    bool host = s.userWindowMode && g_window.hostProc;
    if (host) hostResult = CallWindowProcA(g_window.hostProc, window, message, wParam, lParam);
    if (s.messageHook) s.messageHook(window, message, wParam, lParam);

    switch (message) {
    case WM_DESTROY:
        if (!s.userWindowMode) {
            AppendLogText("ウインドウが破棄されようとしています\n");
            g_window.destroyed = 1;
            if (!s.noQuitOnDestroy) PostQuitMessage(0);
            g_window.endRequested = 1;
            AppendLogText("ソフトを終了する準備が整いました\n");
        }
        break;
    case WM_MOVE:
        RefreshWindowRect(window);
        if (s.windowMode && !g_window.modeChangeInProgress) SetClientOrigin(lParam);
        break;
    case WM_SIZE:
        RefreshWindowRect(window);
        // In window mode with mode change allowed, a maximize becomes the same request Alt+Enter
        // makes. Any other size change refits the window through FitWindowToClientSize.
        if (wParam == SIZE_MAXIMIZED) {
            if (s.modeChangeAllowed && !g_window.modeChangeInProgress && !g_window.beingCreated &&
                s.windowMode)
                g_window.altEnterRequest = 1;
        } else {
            FitWindowToClientSize();
        }
        break;
    case WM_ACTIVATE:
        ChangeActivation(LOWORD(wParam), wParam);
        break;
    case WM_PAINT:
        Paint(window);
        break;
    case WM_CLOSE:
        if (!s.userWindowMode) {
            AppendLogText("ウインドウを閉じようとしています\n");
            // keepWindowOnClose keeps the window unless ending is already 1. ending becomes 4 only
            // from 0. Returning 0 keeps DefWindowProcA from destroying the window.
            if (!s.keepWindowOnClose || g_engine.ending == 1) DestroyWindow(window);
            if (g_engine.ending == 0) g_engine.ending = 4;
            return 0;
        }
        break;
    case WM_ACTIVATEAPP:
        if (wParam == 0) ChangeActivation(0, 0);
        break;
    case WM_DISPLAYCHANGE:
        DisplayChange(wParam, lParam);
        break;
    case WM_NCHITTEST:
        // HIWORD(lParam) is the screen y, so in device-drawn full screen the top 8 pixel rows
        // answer HTMENU.
        if (GetWindowReactions().hardwareScreen() && !s.windowMode && HIWORD(lParam) < 8) return HTMENU;
        break;
    case WM_KEYDOWN:
        if (!IsTypedCharQueueFull())
            if (uint8_t code = EditingKeyCode(wParam)) PushTypedChar(code);
        break;
    case WM_CHAR: {
        // Only the low byte is kept. '\n' becomes the Enter code, printable bytes and the listed
        // control codes pass, and any other byte is dropped.
        unsigned c = (unsigned)wParam & 0xFF;
        if (c == '\n')
            PushTypedChar(TypedCode_Enter);
        else if (c >= 0x20 || c == 1 || c == TypedCode_Copy || c == TypedCode_Backspace ||
                 c == TypedCode_Tab || c == TypedCode_Enter || c == TypedCode_Delete ||
                 c == TypedCode_Paste || c == TypedCode_Cut || c == TypedCode_Escape)
            PushTypedChar((uint8_t)c);
        break;
    }
    case WM_SYSCHAR:
        // Alt+Enter arrives as WM_SYSCHAR with 13. Returning 0 keeps it from default handling.
        if (wParam == 13 && s.modeChangeAllowed) {
            g_window.altEnterRequest = 1;
            return 0;
        }
        break;
    case WM_IME_STARTCOMPOSITION:
    case WM_IME_ENDCOMPOSITION:
    case WM_IME_COMPOSITION:
    case WM_IME_SETCONTEXT:
    case WM_IME_NOTIFY:
        return HandleImeMessage(window, message, wParam, lParam);
    case WM_SYSCOMMAND:
        // The low four bits of wParam are masked as the system requires. Answering 1 without
        // default handling stops the screen saver and monitor power-off.
        if ((wParam & 0xFFF0) == SC_SCREENSAVE || (wParam & 0xFFF0) == SC_MONITORPOWER) return 1;
        break;
    case WM_SETCURSOR:
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
        if (message == WM_LBUTTONDOWN) AddClickLog(1);
        if (message == WM_RBUTTONDOWN) AddClickLog(2);
        if (message == WM_MBUTTONDOWN) AddClickLog(4);
        // ShowCursor keeps a display counter, and the loop drives it below zero. This repeats on
        // each mouse message and WM_SETCURSOR, so the cursor stays hidden unless the setting is 1
        // or the menu is shown.
        if (!(g_window.cursorShownSetting == 1 || IsMenuShown())) {
            SetCursor(nullptr);
            while (ShowCursor(FALSE) >= 0) {
            }
        }
        break;
    case WM_MOUSEWHEEL:
        // The wheel delta is the signed high word. Each message moves the counter one step
        // whatever its size.
        if ((SHORT)HIWORD(wParam) > 0)
            ++g_window.wheelCounter;
        else
            --g_window.wheelCounter;
        break;
    case WM_SIZING:
        Sizing(window, wParam, reinterpret_cast<RECT*>(lParam));
        break;
    case WM_MOVING:
        RefreshWindowRect(window);
        // In full screen, the drag rectangle is overwritten with the current window rectangle, so
        // the window does not move.
        if (!s.windowMode && lParam) *reinterpret_cast<RECT*>(lParam) = g_window.windowRect;
        break;
    case WM_DROPFILES:
        DropFiles(reinterpret_cast<HDROP>(wParam));
        break;
    case 0x3B9:
        GetWindowReactions().musicNotify();
        break; // MM_MCINOTIFY
    case 0x505:
        // Its result goes straight back, bypassing the host and default procedures.
        return HandleSocketMessage(lParam, wParam);
    default:
        break;
    }
    if (host) return hostResult;
    return DefWindowProcA(window, message, wParam, lParam);
}
