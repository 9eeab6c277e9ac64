// Draw targets that are screens rather than graphs (the engine's public header shares them).
#pragma once

enum ScreenDrawTarget : int {
    DrawTarget_BackScreen = -2,
    DrawTarget_BackScreenAlias3 = -3, // accepted, and drawn like the back screen
    DrawTarget_FrontScreen = -4,      // the back screen's surface, presented by a timer
    DrawTarget_BackScreenAlias5 = -5, // accepted, and drawn like the back screen
};
constexpr bool IsScreenDrawTarget(int target) {
    return target <= DrawTarget_BackScreen && target >= DrawTarget_BackScreenAlias5;
}
