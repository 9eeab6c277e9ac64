// The one global record of drawing state, its reset and its setters.
#pragma once

#include "graphics/graphics_math.h"
#include "platform/d3d9.h"
#include "platform/win32_types.h"

typedef void (*GraphRestoreHook)();

struct DrawState {
    GraphRestoreHook restoreHook;
    int drawTarget; // graph handle, -2 back screen, -4 front screen
    RECT drawArea;  // left <= right, top <= bottom, inside the target
    float drawAreaF[4];
    int targetWidth, targetHeight;
    float viewportScale;
    int projectionMode; // 0 perspective, 1 orthographic, 2 caller's matrix
    float nearPlane, farPlane;
    float aspectScale;
    float fieldOfView;
    float orthoSize;
    Matrix cameraProjection;
    int zEnable2D, zWrite2D, zFunc2D, depthBias2D;
    int zEnable3D, zWrite3D, zFunc3D, depthBias3D;
    int cullMode;
    int addressU[8];
    int addressV[8];
    int fogEnable;
    int fogMode;
    DWORD fogColor;
    float fogStart, fogEnd;
    float drawZ;
    int filterMode;
    int maxAnisotropy;
    int blendMode;  // 0 none, 1 alpha, 2 add, 3 subtract, 4 multiply, 10 inverse, 11 multiply-blend
    int blendParam; // 0-255
    int blendGraph; // -1 none
    int blendBorderPosition, blendBorderRange;
    int blendOffsetX, blendOffsetY;
    DWORD tint; // 0x00RRGGBB
    int newGraphBitDepth;
    int newGraphDrawable, newDrawableAlpha;
    int newGraphAlpha;
    int newGraphColorKey;
    int newGraphFromMovie;
    int newGraphBlendImage;
    int newGraphDefaultPool;
    int keyFromTopLeft;
    int noVSyncWait;
    int deviceVSync;
    int emulate320x240;
    DWORD transparentColor; // 0x00RRGGBB
    int noColorKey;
    int colorKeyToAlpha;
    int drawingBlocked;
    int drawAreaEmpty;
    int worldSent;
    Matrix world;
    int viewSent;
    Matrix view;
    int projectionSent;
    Matrix projection;
    Matrix screenViewport;
    Matrix areaViewport, areaViewportInverse;
    int combinedValid;
    Matrix viewProjectionViewport, worldViewProjectionViewport, viewRotationInverse;
    int viewProjectionViewportValid, worldViewProjectionViewportValid;
    // Kept across a reset from here to the end of the record.
    int lightingOff;
    int materialChanged;
    D3DMATERIAL9 material;
    int diffuseFromMaterial, specularFromMaterial;
    int defaultLight; // light handle, -1 none
    float cameraCenterX, cameraCenterY;
};

extern DrawState g_drawState;

int ResetDrawState();
int SetBlendModeAndParam(int mode, int param);
int SetTintRGB(int red, int green, int blue);
void SetTintPacked(DWORD color);
int SetDrawFilterMode(int mode);
int ChooseBlendGraph(int graph, int borderPosition, int borderRange);
int SetDrawingRect(int x1, int y1, int x2, int y2);
int ClearDrawTargetRect(const RECT* rect);
int SetWorldMatrix(const Matrix* m);
int SetViewMatrix(const Matrix* m);
int SetProjectionMatrix(const Matrix* m);
int SetScreenViewportMatrix(const Matrix* m);
int SetFogMode(int mode);
int SetFogColor(int red, int green, int blue);
int SetFogStartEnd(float start, float end);
D3DCOLORVALUE* MakeColorValue(D3DCOLORVALUE* out, float red, float green, float blue, float alpha);
DWORD PackScreenColor(BYTE red, BYTE green, BYTE blue);
int UnpackScreenColor(DWORD value, int* red, int* green, int* blue);
int GraphicsNoOp();

// 0xAARRGGBB: the tint with the blend parameter as alpha (255 when no blend mode).
DWORD GetDrawDiffuseColor();

// The last draw area asked for, unchanged (read by the on-screen log).
extern RECT g_lastRequestedDrawArea;
