// The Windows stand-in: kernel, user interface, GDI and multimedia timers.
// Each area lives in its own header; engine code includes this one.
#pragma once

#include "platform/win32_types.h"
#include "platform/win32_kernel.h"
#include "platform/win32_file.h"
#include "platform/folder_lock_path.h"
#include "platform/win32_window.h"
#include "platform/win32_gdi.h"
#include "platform/win32_font.h"
#include "platform/mmsystem.h"

// The program's entry point, called by the layer's main().
int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd);
