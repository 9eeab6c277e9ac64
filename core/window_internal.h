// The window and system state block, shared by the window code only (window, window procedure,
// message pump); other modules use the calls in window.h.
#pragma once

#include "core/window.h"

struct ClickLogEntry {
    int button; // 1 left, 2 right, 4 middle
    int x, y;
};

// Settings the game may make before start-up; the window set-up keeps them.
struct WindowSettings {
    HWND userWindow; // used unchanged in user-window mode
    int userWindowMode;
    int windowMode;
    int styleNumber;
    int modeChangeAllowed;
    WindowModeChangeCallback modeChangeCallback;
    void* modeChangeValue;
    char title[256];
    char className[256];
    int iconId;
    double scaleX, scaleY;
    int keepClientSize;
    int clientOverrideW, clientOverrideH, clientOverrideOn;
    int positionOverrideX, positionOverrideY, positionOverrideOn;
    int sizable;
    int hiddenWindow;
    int clipCursor;
    int layeredWindow;
    HRGN region;
    HMENU menu;
    int menuInUse;
    HACCEL accelerators;
    int runWhileInactive;
    int backgroundSet;
    int backgroundRed, backgroundGreen, backgroundBlue;
    int doubleLaunchAllowed;
    WNDPROC messageHook;
    int keepWindowOnClose;
    int noQuitOnDestroy;
    ActivationCallback activationCallback;
    void* activationValue;
    uint64_t totalMemory, freeMemory;
};

// The window and system state block; everything but `settings` starts at zero with each window set-up.
struct WindowState {
    WindowSettings settings;
    HWND mainWindow;
    HINSTANCE module;
    DWORD windowThreadId;
    WNDPROC hostProc;
    int desktopWidth, desktopHeight, desktopBits;
    int captionOffset;
    int inactiveSince; // ms & 0x7FFFFFFF, -1 after the set-up
    int inactiveNoted;
    void* updateLayeredWindow;
    int active;
    int endRequested;
    int closePosted;
    int destroyed;
    int painting;
    int beingCreated;
    int modeChangeInProgress;
    int displayChanged;
    int altEnterRequest;
    RECT windowRect;
    RECT clientRect; // screen coordinates
    int wheelCounter;
    ClickLogEntry clickLog[32];
    int clickCount;
    char* droppedFiles[1000];
    int droppedCount;
    int shownOnce;
    int cursorShownSetting;
    int cursorState;
    int cursorClipped;
    int menuHoverCounter;
    UINT timerPeriod;
    int pumpGuard;
};

extern WindowState g_window;
