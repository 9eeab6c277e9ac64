#include "core/window_reactions.h"

namespace {

// These leave their outputs untouched, so a caller's preset values, such as 640x480 in sizing,
// stand.
int NoScreenSize(int*, int*) {
    return 0;
}
int NoScreenSizeAndDepth(int*, int*, int*) {
    return 0;
}
int Nothing() {
    return 0;
}
int NoMusic() {
    return -1;
}
int NoPaint(const RECT*) {
    return 0;
}

WindowReactions g_reactions = {
    NoScreenSize, NoScreenSizeAndDepth,
    Nothing,      Nothing,
    Nothing,      Nothing,
    Nothing,      Nothing,
    NoPaint,      Nothing,
    Nothing,      Nothing,
    Nothing,      Nothing,
    NoMusic,
};

// A null entry leaves the current one in place, so passing null cannot unregister an entry.
template <typename F> void Take(F& to, F from) {
    if (from) to = from;
}

} // namespace

void RegisterWindowReactions(const WindowReactions& part) {
    WindowReactions& r = g_reactions;
    Take(r.screenSize, part.screenSize);
    Take(r.screenSizeAndDepth, part.screenSizeAndDepth);
    Take(r.reapplyScreenMode, part.reapplyScreenMode);
    Take(r.hardwareScreen, part.hardwareScreen);
    Take(r.hasDirectDraw, part.hasDirectDraw);
    Take(r.hasGraphRestoreHook, part.hasGraphRestoreHook);
    Take(r.endDeviceScene, part.endDeviceScene);
    Take(r.recoverLostDevice, part.recoverLostDevice);
    Take(r.paintScreen, part.paintScreen);
    Take(r.clientMoved, part.clientMoved);
    Take(r.suspendMovies, part.suspendMovies);
    Take(r.resumeMovies, part.resumeMovies);
    Take(r.redrawMovieOverlays, part.redrawMovieOverlays);
    Take(r.musicNotify, part.musicNotify);
    Take(r.updateMusic, part.updateMusic);
}

const WindowReactions& GetWindowReactions() {
    return g_reactions;
}
