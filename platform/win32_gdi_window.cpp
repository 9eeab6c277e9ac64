// Where GDI output meets the SDL window.
#include "platform/win32_gdi_internal.h"

bool GdiWindowClientSize(HWND, int*, int*) {
    return false;
}

bool GdiDesktopSize(int*, int*) {
    return false;
}

void GdiShowWindowPixels(HWND, const uint32_t*, int, int) {}
