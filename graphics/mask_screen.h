// Mask screens: the request flag and the software steps around a masked draw.
#pragma once

#include "platform/win32_types.h"

struct MaskScreenState {
    int maskDrawRequested; // 1 after a draw-state reset
    int maskDrawingOn;     // effective: a mask plane exists and drawing is masked
    int maskScreenOn;      // a mask plane exists
};
extern MaskScreenState g_maskScreen;

int SelectMaskTarget(int flag);
int IsMaskDrawingOn();
int ReleaseMaskScreen();
int DeleteAllMasks();
int SaveMaskedRegion(const RECT* area);
int ApplyMaskToRegion(const RECT* area);
