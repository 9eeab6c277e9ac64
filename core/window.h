// The engine's main window: creation and destruction, window mode, styles and utilities. Its state
// block is the window code's own (window_internal.h).
#pragma once

#include "platform/win32.h"

typedef void (*WindowModeChangeCallback)(void* value);
typedef void (*ActivationCallback)(int active, void* value);

int CreateEngineWindow();
int DestroyEngineWindow();

HWND GetMainHwnd();
int IsWindowedMode();
int IsWindowActive();
int IsClosePosted();
int GetDesktopMode(int* width, int* height, int* bits);
double GetWindowScaleRates(double* x, double* y);
int GetClientScreenRect(RECT* out);
int GetMousePoint(int* x, int* y);
int ChangeWindowTitle(const char* text);
int ChangeWindowIcon(int resourceId);
int StoreWindowModeFlag(int flag);
int ChangeWindowMode(int flag);
int ApplyWindowStyle();
int FitWindowToClientSize();
int SetClientOrigin(LPARAM packedPosition);
int ShowMouseCursor(int v);
int AddClickLog(int button);
int ClearDroppedFiles();
int GetClipboardText(char* out);
int SetClipboardText(const char* text);
void ForceWindowToFront(HWND window, int topmost);
int IsUserWindowMode();
int IsWindowDestroyed();
HINSTANCE GetWindowModule();
int DrawInactivePicture();
int GetToolBarHeight();
int IsMenuShown();
// The window's background colour (black unless the game set one).
void GetWindowBackgroundColor(int* r, int* g, int* b);
