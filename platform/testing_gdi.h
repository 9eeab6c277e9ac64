// Test controls: gdi.
#pragma once

#include "platform/win32_types.h"

#include <cstdint>
#include <vector>

// The pixels last put into the window's client area (0x00RRGGBB, rows top-down), its size, and how
// many GDI pixel transfers reached it. False when nothing was put into that window yet.
bool TestReadWindowPixels(HWND window, std::vector<uint32_t>* pixels, int* width, int* height);
int TestWindowPixelTransfers(HWND window);
// Rows of whole-window pictures handed to the window system so far: a picture sends only the rows
// that differ from what the window shows.
int TestWindowRowsSent(HWND window);
void TestResetGdi();
