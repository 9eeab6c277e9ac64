/*
 * Holds the screen settings, the graphics-device record and the draw state as globals with their
 * start values, plus small accessors over them. Readers fall back to 640x480 at 16 bits while
 * nothing is chosen, and either 320x240 flag overrides the reported size. Colours are packed and
 * unpacked by the current screen depth.
 */
#include "graphics/screen_state.h"
#include "graphics/screen_state_internal.h"

#include "graphics/draw_state_internal.h"
#include "graphics/draw_state.h"
#include "graphics/graph.h"

#include <cstring>

// refreshInterval starts at -1, meaning not yet measured; every other field starts at zero.
ScreenState g_screenState = [] {
    ScreenState s{};
    s.refreshInterval = -1;
    return s;
}();
GraphicsDevice g_graphicsDevice{};

int GetScreenSizeAndDepth(int* w, int* h, int* bits) {
    // Either the full-screen 320x240 setting or the draw state's emulation reports 320x240
    // whatever the stored size. Bits come back as stored, so they are 0 before a mode is chosen.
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

int IsHardwareScreen() {
    return g_screenState.hardware;
}

IDirect3DDevice9* GetGraphicsDevice() {
    // Gated on the hardware flag, so software-path callers get null whatever the device record
    // holds.
    return g_screenState.hardware ? g_graphicsDevice.device : nullptr;
}

int IsBlendOpSupported() {
    return g_graphicsDevice.blendOpSupported;
}

int SetRequestedScreenSize(int w, int h) {
    g_screenState.width = w;
    g_screenState.height = h;
    return 0;
}

int SetFullScreen320x240(int flag) {
    g_screenState.fullScreen320x240 = flag;
    return 0;
}

int IsHardwareRenderingAllowed() {
    return g_screenState.softwareForced ? 0 : 1;
}

IDirectDraw7* GetDirectDrawObject() {
    return g_graphicsDevice.directDraw;
}

void* ZeroDisplayCaps(void* block) {
    // Clears a fixed 380 bytes, so block must be at least that large.
    std::memset(block, 0, 380);
    return block;
}

RECT g_lastRequestedDrawArea;

// Drawing starts on the back screen with no blend graph (-1), a white tint with a zero top byte,
// and no default light (-1).
DrawState g_drawState = [] {
    DrawState s{};
    s.drawTarget = DrawTarget_BackScreen;
    s.blendGraph = -1;
    s.tint = 0x00FFFFFF;
    s.newGraphColorKey = 1;
    s.defaultLight = -1;
    return s;
}();

DWORD GetDrawDiffuseColor() {
    // Alpha is the blend parameter only while a blend mode is set, else opaque 255. The tint's own
    // top byte is dropped. For example, a set mode with blendParam 128 and tint 0x00FF8000 gives
    // 0x80FF8000.
    DWORD alpha = g_drawState.blendMode != 0 ? (DWORD)g_drawState.blendParam : 255u;
    return (alpha << 24) | (g_drawState.tint & 0x00FFFFFF);
}

D3DCOLORVALUE* MakeColorValue(D3DCOLORVALUE* out, float red, float green, float blue, float alpha) {
    out->r = red;
    out->g = green;
    out->b = blue;
    out->a = alpha;
    return out;
}

int GraphicsNoOp() {
    return 0;
}

// The screen formats: R5G6B5 on a 16-bit screen, X8R8G8B8 (top byte set) otherwise.
DWORD PackScreenColor(BYTE red, BYTE green, BYTE blue) {
    // Each channel keeps its top bits. For example, (255, 128, 0) gives (31<<11) + (32<<5) + 0 =
    // 0xFC00.
    if (GetScreenBitDepth() == 16)
        return ((DWORD)(red >> 3) << 11) + ((DWORD)(green >> 2) << 5) + (DWORD)(blue >> 3);
    return ((DWORD)red << 16) + ((DWORD)green << 8) + (DWORD)blue + 0xFF000000u;
}

// Scales the 5- and 6-bit fields back up to 0-255, so the round trip is inexact: 0xFC00 gives
// (255, 129, 0). All three pointers must be non-null.
int UnpackScreenColor(DWORD value, int* red, int* green, int* blue) {
    if (GetScreenBitDepth() == 16) {
        *red = (int)(((value & 0xF800) >> 11) * 255u / 31u);
        *green = (int)(((value & 0x07E0) >> 5) * 255u / 63u);
        *blue = (int)((value & 0x001F) * 255u / 31u);
    } else {
        *red = (int)((value >> 16) & 0xFF);
        *green = (int)((value >> 8) & 0xFF);
        *blue = (int)(value & 0xFF);
    }
    return 0;
}
