// The engine's main window for tests: opened in windowed mode and closed the way start-up and
// shut-down do it.
#pragma once

#include "core/engine.h"
#include "core/window.h"
#include "core/window_internal.h"

#include <gtest/gtest.h>

namespace enginewindow {

// Opens the window in windowed mode with default settings; call under ASSERT_NO_FATAL_FAILURE.
inline void Open() {
    g_window.settings = WindowSettings{};
    g_window.settings.windowMode = 1;
    g_engine.initialising = 1;
    ASSERT_EQ(CreateEngineWindow(), 0);
    g_engine.initialising = 0;
    g_engine.initialised = 1;
}

// Closes the window and puts the settings back to their defaults. The close's end request is
// dropped too: the next test's message pumps would otherwise report the program as ending.
inline void Close() {
    g_engine.ending = 1;
    DestroyEngineWindow();
    g_window.endRequested = 0;
    g_engine.ending = 0;
    g_engine.initialised = 0;
    g_window.settings = WindowSettings{};
}

} // namespace enginewindow
