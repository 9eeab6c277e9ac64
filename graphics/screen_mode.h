// Screen modes, device reset and the draw target.
#pragma once

#include "graphics/draw_state.h"

// One display mode: its width and height, its colour bits and its refresh rate.
// GetDisplayModeByIndex returns one by value, and BuildDisplayModeList hands them out through its
// list pointer along with a count.
struct DisplayModeEntry {
    int width, height, bits, refreshRate;
};

int RequestScreenMode(int w, int h, int bits, int refresh);
int SwitchScreenMode(int w, int h, int bits, int force, int refresh);
int ChangeFullScreenDisplayMode();
int ResetGraphicsDevice();
int RecoverLostDevice();
int SetGraphRestoreHook(GraphRestoreHook hook);
int RunGraphRestoreHook();
int SelectDrawTarget(int target);
int CountDisplayModes();
DisplayModeEntry GetDisplayModeByIndex(int index);
int IsDisplayModeAvailable(int w, int h, int bits);
void BuildDisplayModeList(int* count, DisplayModeEntry** list);
void FreeDisplayModeList();
