#include "graphics/draw_state.h"

#include "graphics/screen_state.h"

DrawState g_drawState = [] {
    DrawState s{};
    s.drawTarget = -2;
    s.blendGraph = -1;
    s.tint = 0x00FFFFFF;
    s.newGraphColorKey = 1;
    s.defaultLight = -1;
    return s;
}();

DWORD GetDrawDiffuseColor() {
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

namespace {
int ClampByte(int v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}
} // namespace

int SetTintRGB(int red, int green, int blue) {
    DWORD t = g_drawState.tint;
    if (red == (int)((t >> 16) & 0xFF) && green == (int)((t >> 8) & 0xFF) && blue == (int)(t & 0xFF))
        return 0;
    g_drawState.tint =
        ((DWORD)ClampByte(red) << 16) | ((DWORD)ClampByte(green) << 8) | (DWORD)ClampByte(blue);
    return 0;
}

void SetTintPacked(DWORD color) {
    if (g_drawState.tint == (color & 0xFFFFFF)) return;
    g_drawState.tint = color & 0xFFFFFF;
}

// The screen formats: R5G6B5 on a 16-bit screen, X8R8G8B8 (top byte set) otherwise.
DWORD PackScreenColor(BYTE red, BYTE green, BYTE blue) {
    if (GetScreenBitDepth() == 16)
        return ((DWORD)(red >> 3) << 11) + ((DWORD)(green >> 2) << 5) + (DWORD)(blue >> 3);
    return ((DWORD)red << 16) + ((DWORD)green << 8) + (DWORD)blue + 0xFF000000u;
}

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
