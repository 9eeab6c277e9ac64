// The engine's message pump and the inactive wait.
#include "core/message_pump.h"

#include "core/engine.h"
#include "core/input.h"
#include "core/key_input.h"
#include "core/network.h"
#include "core/window.h"
#include "core/window_internal.h"
#include "core/window_reactions.h"

namespace {

// In this state the pump keeps looping and sleeping until the window is active again or an end is
// requested.
bool InactiveAndWaiting() {
    return !g_window.active && !g_window.settings.runWhileInactive;
}

// One message pass; returns false when the pump loop must be left.
// count and handled follow the pump's bookkeeping; passEnded reports that five were dispatched.
bool PumpPass(int& count, int& handled, bool& fiveDone) {
    MSG msg;
    for (;;) {
        bool got;
        // With any message queued it is removed directly. Otherwise thread messages (hwnd -1) are
        // tried, then the main window's.
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE))
            got = PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
        else
            got = PeekMessageA(&msg, (HWND)(LONG_PTR)-1, 0, 0, PM_REMOVE) ||
                  PeekMessageA(&msg, g_window.mainWindow, 0, 0, PM_REMOVE);
        if (!got) return true;
        // Windowed mode takes focus changes straight from WM_ACTIVATEAPP, before the message is
        // dispatched.
        if (msg.message == WM_ACTIVATEAPP && g_window.settings.windowMode)
            g_window.active = LOWORD(msg.wParam);
        // Once an end is requested, the message just removed is left undispatched and the pump
        // stops.
        if (g_window.endRequested) return false;
        if (msg.message == WM_QUIT) g_window.endRequested = 1;
        if (!TranslateAcceleratorA(g_window.mainWindow, g_window.settings.accelerators, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        // The fifth message ends the pass with handled set to 1. Every earlier message resets
        // handled to 0, so an empty queue after some messages ends the pass with handled at 0.
        if (++count == 5) {
            count = 0;
            handled = 1;
            fiveDone = true;
            return true;
        }
        handled = 0;
    }
}

} // namespace

int DispatchPendingMessages() {
    // The guard is up while ProcessKeyInputFrame runs, so nested calls return at once.
    if (g_window.pumpGuard) return 0;
    WindowSettings& s = g_window.settings;

    // Cursor clipping.
    if (s.clipCursor && g_window.active && s.windowMode && !g_window.cursorClipped) {
        POINT p;
        const RECT& c = g_window.clientRect;
        // The cursor is clipped only once it lies inside the client rectangle (left and top
        // exclusive, right and bottom inclusive), and only once while cursorClipped stays set.
        if (GetCursorPos(&p) && c.left < p.x && p.x <= c.right && c.top < p.y && p.y <= c.bottom) {
            g_window.cursorClipped = 1;
            ClipCursor(&c);
        }
    }

    if (!g_engine.noWindow && !s.userWindowMode) {
        if (!g_window.mainWindow) return g_window.endRequested ? -1 : 0;
        // The mode change and further pump passes are allowed only on the window's own thread.
        bool onWindowThread = GetCurrentThreadId() == g_window.windowThreadId;

        // Alt+Enter.
        if (g_window.altEnterRequest && s.modeChangeAllowed && onWindowThread) {
            g_window.altEnterRequest = 0;
            ChangeWindowMode(s.windowMode ? 0 : 1);
            if (s.modeChangeCallback) s.modeChangeCallback(s.modeChangeValue);
        }

        int handled = 0, count = 0, noted = 0;
        for (;;) {
            // While active, the loop leaves after a pass that dispatched five messages, or after a
            // pass that found the queue empty. With 3 messages queued, the first pass leaves
            // handled at 0 and the second, finding nothing, breaks.
            if ((g_window.closePosted || g_window.active || s.runWhileInactive) &&
                (handled == 1 || g_window.endRequested))
                break;
            // The start of inactivity is stamped once per call.
            if (InactiveAndWaiting() && !noted) {
                g_window.inactiveSince = (int)(timeGetTime() & 0x7FFFFFFF);
                g_window.inactiveNoted = 1;
                noted = 1;
            }
            handled = 1;
            if (InactiveAndWaiting()) Sleep(1);
            bool fiveDone = false;
            if (!PumpPass(count, handled, fiveDone)) break;
            if (InactiveAndWaiting()) {
                PumpNetworkMessages(1);
                GetWindowReactions().redrawMovieOverlays();
                Sleep(1);
            }
            // Off the window thread, only one pass is made.
            if (g_window.endRequested || !onWindowThread) break;
        }
    }

    // Per-frame housekeeping.
    GetWindowReactions().updateMusic();
    UpdateKeyboardState();
    UpdatePadVibrationTimers();
    PumpNetworkMessages(1);
    // The guard is set only around ProcessKeyInputFrame.
    g_window.pumpGuard = 1;
    ProcessKeyInputFrame();
    g_window.pumpGuard = 0;
    return g_window.endRequested ? -1 : 0;
}

void WaitWhileInactive() {
    const WindowSettings& s = g_window.settings;
    // Without a main window (before start-up) nothing could ever activate it: no wait.
    if (g_window.painting || g_window.active || s.userWindowMode || g_engine.noWindow || !g_window.mainWindow)
        return;
    if (s.runWhileInactive && s.windowMode) return;
    g_window.inactiveSince = (int)(timeGetTime() & 0x7FFFFFFF);
    g_window.inactiveNoted = 1;
    // Each DispatchPendingMessages call itself loops while inactive. This outer loop ends on
    // activation, or when a call returns -1 because an end was requested.
    while (DispatchPendingMessages() == 0 && !g_window.active) {
    }
}

int GetEndRequested() {
    return g_window.endRequested;
}
