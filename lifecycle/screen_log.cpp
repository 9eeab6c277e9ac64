// The on-screen log: 80 lines drawn over the screen with an edged font (nothing switches it on).
#include "lifecycle/screen_log.h"

#include "core/window.h"
#include "font/font_handle.h"
#include "font/text_draw.h"
#include "graphics/draw_state.h"
#include "graphics/screen_state.h"

#include <cstring>

// Starts not set up, with no font, the font due for creating, size 16 and display off.
ScreenLogState g_screenLog = {0, -1, 1, 16, 0, {}};

int InitScreenLog() {
    // Needs the DirectDraw object and the main window; a call after a successful one does nothing.
    if (!GetDirectDrawObject() || !GetMainHwnd()) return -1;
    if (g_screenLog.initialised) return 0;
    // Marked set up before the font is made, so CreateScreenLogFont does not call back into this
    // function.
    g_screenLog.initialised = 1;
    g_screenLog.fontSize = 16;
    g_screenLog.fontHandle = -1;
    g_screenLog.fontNeedsCreating = 1;
    CreateScreenLogFont();
    g_screenLog.display = 0;
    std::memset(g_screenLog.lines, 0, sizeof g_screenLog.lines);
    return 0;
}

int CreateScreenLogFont() {
    if (!g_screenLog.initialised && InitScreenLog() != 0) return 0;
    if (g_screenLog.fontNeedsCreating) {
        g_screenLog.fontHandle = CreateFontToHandle(nullptr, g_screenLog.fontSize, 4, 1, -1, -1, 0, -1, -1);
        g_screenLog.fontNeedsCreating = 0;
        // The font layer sets this flag when it deletes the font, so the next draw creates it
        // again.
        AttachFontDeletedFlag(g_screenLog.fontHandle, &g_screenLog.fontNeedsCreating);
    }
    return 0;
}

int DrawScreenLog() {
    CreateScreenLogFont();
    int w = 0, h = 0;
    GetScreenSizeOrDefault(&w, &h);
    // As many lines as fit the screen height, capped at 80; for example, a height of 480 with size
    // 16 gives 30.
    int n = g_screenLog.fontSize > 0 ? h / g_screenLog.fontSize : 0;
    if (n > 80) n = 80;
    for (int i = 0; i < n; ++i)
        RenderTextWithFontHandle(0, i * g_screenLog.fontSize, g_screenLog.lines[i],
                                 PackScreenColor(255, 255, 255), g_screenLog.fontHandle,
                                 PackScreenColor(0, 0, 0), 0);
    return 0;
}

int GetScreenLogEnabled() {
    return g_screenLog.display;
}

void EndScreenLog() {
    if (!g_screenLog.initialised) return;
    if (g_screenLog.fontHandle != -1) DestroyFontHandle(g_screenLog.fontHandle);
    g_screenLog.fontHandle = -1;
    g_screenLog.fontNeedsCreating = 1;
    g_screenLog.initialised = 0;
}
