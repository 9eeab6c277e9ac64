// The on-screen log: 80 lines drawn over the screen with an edged font (nothing in this program
// switches it on). Graphics draws it as the screen overlay that the start-up registers.
#pragma once

#include <cstdint>

struct ScreenLogState {
    int32_t initialised;
    int32_t fontHandle;        // -1 when none
    int32_t fontNeedsCreating; // set by the font layer when the font is deleted
    int32_t fontSize;
    int32_t display;
    char lines[80][255];
};
extern ScreenLogState g_screenLog;

int InitScreenLog();
int CreateScreenLogFont();
int DrawScreenLog();
int GetScreenLogEnabled();
// The shutdown's step: deletes the font and marks the on-screen log as not set up.
void EndScreenLog();
