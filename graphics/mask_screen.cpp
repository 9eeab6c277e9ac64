#include "graphics/mask_screen.h"

MaskScreenState g_maskScreen;

// No mask plane is ever created here: selecting one fails and drawing stays unmasked.
int SelectMaskTarget(int flag) {
    if (!g_maskScreen.maskScreenOn) return -1;
    g_maskScreen.maskDrawRequested = flag;
    g_maskScreen.maskDrawingOn = flag ? 1 : 0;
    return 0;
}

int IsMaskDrawingOn() {
    return g_maskScreen.maskDrawRequested;
}

int ReleaseMaskScreen() {
    if (g_maskScreen.maskDrawRequested) SelectMaskTarget(0);
    g_maskScreen.maskScreenOn = 0;
    g_maskScreen.maskDrawingOn = 0;
    return 0;
}

int DeleteAllMasks() {
    return 0;
}

int SaveMaskedRegion(const RECT*) {
    return 0;
}

int ApplyMaskToRegion(const RECT*) {
    return 0;
}
