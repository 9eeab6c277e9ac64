// Test controls: gdi.
#pragma once

#include "platform/win32_types.h"

#include <cstdint>
#include <vector>

// The pixels last put into the window's client area (0x00RRGGBB, rows top-down), its size, and how
// many GDI pixel transfers reached it. False when nothing was put into that window yet.
bool TestReadWindowPixels(HWND window, std::vector<uint32_t>* pixels, int* width, int* height);
int TestWindowPixelTransfers(HWND window);
void TestResetGdi();
