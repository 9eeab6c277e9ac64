#include "graphics/window_events.h"
#include "graphics/screen_state_internal.h"

#include "graphics/draw_state_internal.h"
#include "core/window_reactions.h"
#include "graphics/draw_state.h"
#include "graphics/graph.h"
#include "graphics/mask_screen.h"
#include "graphics/presentation.h"
#include "graphics/screen_mode.h"
#include "graphics/screen_state.h"
#include "graphics/vertex_batch.h"

namespace {

int ReapplyScreenMode() {
    return SwitchScreenMode(-1, -1, -1, 1, -1);
}

int HardwareScreen() {
    return g_screenState.hardware;
}

int HasDirectDraw() {
    return g_graphicsDevice.directDraw != nullptr;
}

// A window coming back to the front shows the back buffer again; a present the device refuses
// (lost while the window was away) rebuilds the device.
int EndSceneOnActivation() {
    IDirect3DDevice9* device = g_graphicsDevice.device;
    if (!device) return 0;
    EndDeviceScene();
    if (FAILED(device->Present(nullptr, nullptr, nullptr, nullptr))) RecoverLostDevice();
    return 0;
}

// A window-mode paint shows the back screen again when it is the draw target, without waiting for
// the vertical blank.
int PaintScreen(const RECT* area) {
    if (g_drawState.drawTarget != DrawTarget_BackScreen) return 0;
    int wait = GetVSyncWait();
    SetVSyncWait(0);
    PresentScreen(area);
    SetVSyncWait(wait);
    return 0;
}

// Drawing into the mask screen follows the client area.
int ClientMoved() {
    if (g_drawState.drawTarget != DrawTarget_FrontScreen) return 0;
    const int maskRequested = g_maskScreen.maskDrawRequested;
    SelectMaskTarget(0);
    SelectMaskTarget(maskRequested);
    const RECT& a = g_drawState.drawArea;
    SetDrawingRect(a.left, a.top, a.right, a.bottom);
    return 0;
}

} // namespace

void RegisterGraphicsWindowReactions() {
    WindowReactions r = {};
    r.screenSize = GetScreenSizeOrDefault;
    r.screenSizeAndDepth = GetScreenSizeAndDepth;
    r.reapplyScreenMode = ReapplyScreenMode;
    r.hardwareScreen = HardwareScreen;
    r.hasDirectDraw = HasDirectDraw;
    r.hasGraphRestoreHook = HasGraphRestoreHook;
    r.endDeviceScene = EndSceneOnActivation;
    r.recoverLostDevice = RecoverLostDevice;
    r.paintScreen = PaintScreen;
    r.clientMoved = ClientMoved;
    RegisterWindowReactions(r);
}
