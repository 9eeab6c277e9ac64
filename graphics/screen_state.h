// Graphics start-up and shutdown and the screen settings. The screen and device records are
// graphics' own (screen_state_internal.h).
#pragma once

#include "platform/d3d9.h"
#include "platform/ddraw.h"
#include "platform/win32_types.h"

int StartGraphics();
int SetupGraphicsDevice();
int CreateDirectDrawObject();
int CreateDirect3DObject();
int CreateDirect3DDevice();
int CreateDepthBuffer();
int ReleaseDeviceObjects();
int ShutdownGraphics();
// What a layer above graphics does around graphics' life (the font layer registers itself here).
// Entries left null are skipped.
struct GraphicsFollower {
    int (*started)();                     // graphics has started, after a screen-mode change too
    int (*ending)();                      // graphics is about to end
    int (*modeChangeBegins)(int running); // a screen-mode change begins; running: graphics is up
    int (*modeChangeEnds)();              // the change is done and graphics runs again
    int (*graphsRestored)();              // the restore hook has made the graphs again
};
void SetGraphicsFollower(const GraphicsFollower& follower);
// The registered follower (every entry null until one registers).
const GraphicsFollower& GetGraphicsFollower();

int GetScreenSizeAndDepth(int* w, int* h, int* bits);
int GetScreenSizeOrDefault(int* w, int* h);
int GetScreenBitDepth();
int IsFullScreenMode();
int IsHardwareRenderingAllowed();
// 1 when drawing goes through the Direct3D device, 0 on the software path.
int IsHardwareScreen();
// The Direct3D 9 device drawing goes through; null on the software path.
IDirect3DDevice9* GetGraphicsDevice();
// 1 when the device has the blend operation (subtraction); 0 without, or without a device.
int IsBlendOpSupported();
// Settings the start-up makes before graphics starts.
int SetRequestedScreenSize(int w, int h);
int SetFullScreen320x240(int flag);
int SetAllowHardwareRendering(int flag);
int EnableDeviceDialogBoxes(int flag);
IDirectDraw7* GetDirectDrawObject();
void* ZeroDisplayCaps(void* block);

struct GraphRecord;
int CheckBlendGraphCovers(GraphRecord* graph);
