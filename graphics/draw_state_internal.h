// The drawing state record, shared by the graphics sources only; other layers use the calls in
// draw_state.h.
#pragma once

#include "graphics/draw_state.h"

struct DrawState {
    GraphRestoreHook restoreHook;
    int drawTarget; // graph handle or ScreenDrawTarget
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
    // Size of the blend graph's texture and its reciprocals, for the blend coordinates (device).
    float blendTextureWidth, blendTextureHeight;
    float blendTextureInvWidth, blendTextureInvHeight;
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
