// Graphics start-up and shutdown, the screen settings and the device record.
#pragma once

#include "platform/d3d9.h"
#include "platform/ddraw.h"
#include "platform/win32_types.h"

struct ScreenState {
    int started;
    int width, height, bits; // 0 until chosen; 640, 480, 16 at start-up
    int refreshRate;
    RECT lastPresentRect;
    int64_t refreshInterval; // microseconds, -1 while not measured
    int64_t lastBlankTime;   // microseconds
    int hardware;
    int softwareForced;
    int fullScreen320x240;
};

struct GraphicsDevice {
    HMODULE module;
    IDirectDraw7* directDraw;
    IDirect3D9* direct3D;
    IDirect3DDevice9* device;
    IDirect3DSwapChain9* swapChain;
    IDirect3DSurface9* backBuffer;
    IDirect3DSurface9* subBackBuffer;
    IDirect3DSurface9* depthBuffer;
    int depthWidth, depthHeight;
    D3DFORMAT screenFormat;
    D3DFORMAT textureFormats[14];
    D3DFORMAT drawableFormat, alphaTestFormat, depthFormat;
    int maxTextureSize;
    int blendOpSupported;
    int squareOnly;
    int shaderModel2, vertexShader2Usable, pixelShader2Usable;
};

extern ScreenState g_screenState;
extern GraphicsDevice g_graphicsDevice;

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
int SetAllowHardwareRendering(int flag);
int EnableDeviceDialogBoxes(int flag);
IDirectDraw7* GetDirectDrawObject();
void* ZeroDisplayCaps(void* block);

struct GraphRecord;
int CheckBlendGraphCovers(GraphRecord* graph);
