#include "graphics/screen_state.h"

#include "graphics/draw_state.h"

#include <cstring>

ScreenState g_screenState = [] {
    ScreenState s{};
    s.refreshInterval = -1;
    return s;
}();
GraphicsDevice g_graphicsDevice{};

int GetScreenSizeAndDepth(int* w, int* h, int* bits) {
    bool emulated = g_screenState.fullScreen320x240 != 0 || g_drawState.emulate320x240 != 0;
    if (w) *w = emulated ? 320 : g_screenState.width;
    if (h) *h = emulated ? 240 : g_screenState.height;
    if (bits) *bits = g_screenState.bits;
    return 0;
}

int GetScreenSizeOrDefault(int* w, int* h) {
    if (w) *w = g_screenState.width != 0 ? g_screenState.width : 640;
    if (h) *h = g_screenState.height != 0 ? g_screenState.height : 480;
    return 0;
}

int GetScreenBitDepth() {
    return g_screenState.bits != 0 ? g_screenState.bits : 16;
}

int IsHardwareRenderingAllowed() {
    return g_screenState.softwareForced ? 0 : 1;
}

IDirectDraw7* GetDirectDrawObject() {
    return g_graphicsDevice.directDraw;
}

void* ZeroDisplayCaps(void* block) {
    std::memset(block, 0, 380);
    return block;
}
