// Layer-internal: device contexts and the window pixels GDI shows. Only platform/*.cpp include this.
#pragma once

#include "platform/win32_types.h"

#include <cstdint>
#include <functional>

struct GdiDc {
    HWND window = nullptr; // null for a memory DC
    HGDIOBJ font = nullptr;
    HGDIOBJ bitmap = nullptr;
    HGDIOBJ brush = nullptr;
};

// The DC record behind an HDC, null for an unknown one.
GdiDc* GdiLookupDc(HDC dc);

// Window side (platform/win32_gdi_window.cpp): the client size, the desktop size, and showing the
// client-area pixels (0x00RRGGBB, top-down) in the window on screen.
bool GdiWindowClientSize(HWND window, int* width, int* height);
bool GdiDesktopSize(int* width, int* height);
void GdiShowWindowPixels(HWND window, const uint32_t* xrgb, int width, int height);
// The window surface's own rows when they are 0x00RRGGBB and exactly width x height (null
// otherwise), so a picture can be converted straight into them; then GdiUpdateWindowSurface shows
// them, or GdiUpdateWindowRows only the rows given. `generation`, when asked, is the window's picture
// generation (window_internal.h).
uint32_t* GdiWindowSurfaceXrgb(HWND window, int width, int height, int* pitchPixels,
                               uint64_t* generation = nullptr);
void GdiUpdateWindowSurface(HWND window);
struct RowRuns;
void GdiUpdateWindowRows(HWND window, const RowRuns& runs);

// The window now shows a picture the GL handed it (a device's present): GDI's copy of the window's
// pixels is read from the window when it is next needed.
void GdiNoteGlPicture(HWND window);

// A whole-window picture written straight into the window's pixels: when the DC's window shows
// exactly width x height pixels and (x, y) is its corner, `write` fills its rows (0x00RRGGBB,
// top-down, rowPixels apart) and the window shows them, as a transfer of that picture would.
// False (nothing written) otherwise.
bool GdiWriteWindowRows(HDC dc, int x, int y, int width, int height,
                        const std::function<void(uint32_t* rows, int rowPixels)>& write);
