// What the window code needs from the layers above it (graphics, movies, music): each layer
// registers its entries at start-up; an entry nobody registered answers as if its layer were absent.
#pragma once

#include "platform/win32_types.h"

struct WindowReactions {
    // graphics
    int (*screenSize)(int* w, int* h); // leaves w and h alone when no screen size is set
    int (*screenSizeAndDepth)(int* w, int* h, int* bits);
    int (*reapplyScreenMode)(); // after a window-mode change
    int (*hardwareScreen)();    // 1 when drawing goes through the device
    int (*hasDirectDraw)();
    int (*hasGraphRestoreHook)();
    int (*endDeviceScene)();              // on activation in window mode
    int (*recoverLostDevice)();           // on activation in full screen
    int (*paintScreen)(const RECT* area); // WM_PAINT of a window-mode window
    int (*clientMoved)();                 // the client area moved in window mode
    // movies
    int (*suspendMovies)();
    int (*resumeMovies)();
    int (*redrawMovieOverlays)();
    // music
    int (*musicNotify)();
    int (*updateMusic)();
};

// Copies every entry of `part` that is set; the others stay as they were.
void RegisterWindowReactions(const WindowReactions& part);
// The registered entries, with the absent-layer answers for the others.
const WindowReactions& GetWindowReactions();
