// The main window's window procedure.
#pragma once

#include "platform/win32.h"

LRESULT CALLBACK EngineWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
