// The screen settings and device records, shared by the graphics sources only; other layers use
// the calls in screen_state.h.
#pragma once

#include "graphics/screen_state.h"
#include "image/memimg.h"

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
    D3DCAPS9 caps;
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

// The software path's screen images (software_screen.cpp).
extern MEMIMG g_primaryScreenMemImg;
extern MEMIMG g_fontScratchMemImg;
extern MEMIMG g_fontScratchAlphaMemImg;
extern MEMIMG* g_targetMemImg;
extern MEMIMG* g_blendMemImg;

struct GraphRecord;
// Device path: the surface drawing goes to for a drawable graph (its first texture's level 0), or
// for null the screen's (the sub back buffer when there is one, else the back buffer).
IDirect3DSurface9* DeviceTargetSurface(GraphRecord* rec);
// Device path: fills the rectangle (null: all) of the draw target with the background colour and
// clears the Z buffer there.
int ClearDeviceTargetRect(const RECT* rect);
