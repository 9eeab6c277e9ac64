// The display: its size and modes, display-mode changes, system metrics and system parameters.
#include "platform/win32.h"
#include "platform/testing_window.h"
#include "platform/window_internal.h"
#include "platform/window_shared.h"

#include <SDL2/SDL.h>

#include <cstring>
#include <vector>

namespace window_layer {

namespace {

// Mirrors SPI_SETSCREENSAVEACTIVE; kept even while video is down, so later queries answer what was
// set.
bool g_screenSaverActive = true;
UINT g_foregroundLockTimeout = 200000;
// Set by TestSetDesktopSize; zero or less leaves the display's own size in use.
int g_desktopOverrideW = 0, g_desktopOverrideH = 0;
// The mode set by ChangeDisplaySettingsA; a zero width means none is set, which is how a global
// starts and how a reset leaves it.
DEVMODEA g_currentMode;

} // namespace

namespace {

// One side of the desktop: the mode set, else a test's override, else the display's, else `fallback`.
int DesktopSide(DWORD current, int overridden, int SDL_DisplayMode::*side, int fallback) {
    // Example: after a change to 800x600 the width answers 800, whatever a test override or the
    // display says.
    if (current) return (int)current;
    if (overridden > 0) return overridden;
    SDL_DisplayMode mode;
    // `side` is a member pointer, so one function reads either w or h of the same SDL mode.
    if (PlatformEnsureVideo() && SDL_GetDesktopDisplayMode(0, &mode) == 0) return mode.*side;
    return fallback;
}

} // namespace

int DesktopWidth() {
    return DesktopSide(g_currentMode.dmPelsWidth, g_desktopOverrideW, &SDL_DisplayMode::w, 1024);
}

int DesktopHeight() {
    return DesktopSide(g_currentMode.dmPelsHeight, g_desktopOverrideH, &SDL_DisplayMode::h, 768);
}

} // namespace window_layer

using namespace window_layer;

// ---- metrics and parameters ----

int WINAPI GetSystemMetrics(int index) {
    // Every metric not listed answers 0.
    switch (index) {
    case SM_CXSCREEN:
        return DesktopWidth();
    case SM_CYSCREEN:
        return DesktopHeight();
    case SM_MOUSEPRESENT:
        return 1;
    case SM_CMOUSEBUTTONS:
        return 3;
    default:
        return 0;
    }
}

BOOL WINAPI SystemParametersInfoA(UINT action, UINT param, PVOID data, UINT) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    switch (action) {
    case SPI_SETSCREENSAVEACTIVE:
        g_screenSaverActive = param != 0;
        // SDL is told now only when g_videoState is 1; otherwise only the flag changes.
        if (g_videoState == 1) {
            if (g_screenSaverActive)
                SDL_EnableScreenSaver();
            else
                SDL_DisableScreenSaver();
        }
        return TRUE;
    case SPI_GETSCREENSAVEACTIVE:
        if (!data) return FALSE;
        *static_cast<BOOL*>(data) = g_screenSaverActive ? TRUE : FALSE;
        return TRUE;
    case SPI_GETFOREGROUNDLOCKTIMEOUT:
        if (!data) return FALSE;
        *static_cast<UINT*>(data) = g_foregroundLockTimeout;
        return TRUE;
    case SPI_SETFOREGROUNDLOCKTIMEOUT:
        // The timeout travels in the pointer value itself, not through it.
        g_foregroundLockTimeout = (UINT)(UINT_PTR)data;
        return TRUE;
    // Accepted and ignored.
    case SPI_SETSCREENSAVERRUNNING:
        return TRUE;
    default:
        return FALSE;
    }
}

// ---- display settings ----

namespace {

struct ModeKey {
    int w, h, hz;
};

// Modes equal in width, height and rate collapse to one entry, so modes SDL lists separately for
// other fields appear once; the duplicate check is a linear scan per mode.
std::vector<ModeKey> DisplayModes() {
    std::vector<ModeKey> modes;
    if (PlatformEnsureVideo()) {
        int n = SDL_GetNumDisplayModes(0);
        for (int i = 0; i < n; ++i) {
            SDL_DisplayMode m;
            if (SDL_GetDisplayMode(0, i, &m) != 0) continue;
            bool dup = false;
            for (const ModeKey& k : modes)
                dup = dup || (k.w == m.w && k.h == m.h && k.hz == m.refresh_rate);
            if (!dup) modes.push_back({m.w, m.h, m.refresh_rate});
        }
    }
    // Never empty: with no mode from SDL, the desktop size at 60 Hz is offered, which
    // EnumDisplaySettingsA relies on when it reads modes[0].
    if (modes.empty()) modes.push_back({DesktopWidth(), DesktopHeight(), 60});
    return modes;
}

void FillMode(DEVMODEA* dm, int w, int h, int bits, int hz) {
    // The caller's dmSize survives the memset, since callers set it to say how large their record
    // is; zero becomes the full size.
    WORD size = dm->dmSize;
    memset(dm, 0, sizeof(*dm));
    dm->dmSize = size ? size : (WORD)sizeof(DEVMODEA);
    dm->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
    dm->dmBitsPerPel = (DWORD)bits;
    dm->dmPelsWidth = (DWORD)w;
    dm->dmPelsHeight = (DWORD)h;
    dm->dmDisplayFrequency = (DWORD)hz;
}

// Takes g_lock itself; being recursive it is also fine when a caller already holds it.
void BroadcastDisplayChange(int w, int h, int bits) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    for (Window* win : g_windows)
        if (!win->messageOnly) // a broadcast reaches no message-only window
            PostLocked(ToHwnd(win), WM_DISPLAYCHANGE, (WPARAM)bits, MAKELPARAM(w, h));
}

} // namespace

BOOL WINAPI EnumDisplaySettingsA(LPCSTR, DWORD modeNum, DEVMODEA* dm) {
    if (!dm) return FALSE;
    std::vector<ModeKey> modes = DisplayModes();
    // ENUM_REGISTRY_SETTINGS always answers the desktop size; only ENUM_CURRENT_SETTINGS reports a
    // set mode.
    if (modeNum == ENUM_CURRENT_SETTINGS || modeNum == ENUM_REGISTRY_SETTINGS) {
        std::lock_guard<std::recursive_mutex> guard(g_lock);
        if (modeNum == ENUM_CURRENT_SETTINGS && g_currentMode.dmPelsWidth) {
            *dm = g_currentMode;
            return TRUE;
        }
        FillMode(dm, DesktopWidth(), DesktopHeight(), 32, modes[0].hz);
        return TRUE;
    }
    // Every mode is offered at 32 and at 16 bits per pixel.
    size_t index = modeNum / 2;
    if (index >= modes.size()) return FALSE;
    FillMode(dm, modes[index].w, modes[index].h, (modeNum % 2) ? 16 : 32, modes[index].hz);
    return TRUE;
}

LONG WINAPI ChangeDisplaySettingsA(DEVMODEA* dm, DWORD flags) {
    // A null mode returns to the desktop: the set mode is cleared and every window is told the
    // desktop size.
    if (!dm) {
        {
            std::lock_guard<std::recursive_mutex> guard(g_lock);
            memset(&g_currentMode, 0, sizeof(g_currentMode));
        }
        BroadcastDisplayChange(DesktopWidth(), DesktopHeight(), 32);
        return DISP_CHANGE_SUCCESSFUL;
    }
    // Fields the caller did not flag take the desktop size and 32 bits.
    int w = (dm->dmFields & DM_PELSWIDTH) ? (int)dm->dmPelsWidth : DesktopWidth();
    int h = (dm->dmFields & DM_PELSHEIGHT) ? (int)dm->dmPelsHeight : DesktopHeight();
    int bits = (dm->dmFields & DM_BITSPERPEL) ? (int)dm->dmBitsPerPel : 32;
    if (bits != 16 && bits != 32) return DISP_CHANGE_BADMODE;
    bool known = false;
    int hz = 60;
    // Only width and height must match a listed mode; the asked-for frequency is not checked, and
    // hz becomes the rate of the last listed mode of that size.
    for (const ModeKey& k : DisplayModes()) {
        if (k.w == w && k.h == h) {
            known = true;
            hz = k.hz;
        }
    }
    if (!known) return DISP_CHANGE_BADMODE;
    // CDS_TEST only validates: nothing is stored or broadcast.
    if (flags & CDS_TEST) return DISP_CHANGE_SUCCESSFUL;
    {
        std::lock_guard<std::recursive_mutex> guard(g_lock);
        FillMode(&g_currentMode, w, h, bits, hz);
    }
    // Broadcast after the guard is released; BroadcastDisplayChange takes g_lock on its own.
    BroadcastDisplayChange(w, h, bits);
    return DISP_CHANGE_SUCCESSFUL;
}

// ---- test controls ----

void TestSetDesktopSize(int width, int height) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    g_desktopOverrideW = width;
    g_desktopOverrideH = height;
}

int TestScreenSaverActive() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    return g_screenSaverActive ? 1 : 0;
}
