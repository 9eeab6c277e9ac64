// The copy of every state sent to the device, and the setters that send a state only when it
// changes. Device path only; all of it belongs to the main thread.
#pragma once

#include "platform/d3d9.h"
#include "platform/win32_types.h"

#include <cstdint>

// One texture stage: the texture and the combining arguments and operations (-1 leaves a value).
struct TextureStageRecord {
    uintptr_t texture; // texture interface, or a graph handle in a caller's block
    int texCoordIndex;
    int16_t alphaArg1, alphaArg2, alphaOp;
    int16_t colorArg1, colorArg2, colorOp;
};

// A complete stage setup a caller can apply in place of the engine's composition.
struct TextureStageBlock {
    int alphaTestEnable, alphaRef, alphaFunc, alphaBlendEnable;
    DWORD textureFactor;              // 0xAARRGGBB
    int srcBlend, destBlend, blendOp; // -1 leaves the state
    int stageCount;
    TextureStageRecord stages[8];
};

struct DeviceStateCache {
    // Render target, viewport and scissor.
    IDirect3DSurface9* renderTarget;
    D3DVIEWPORT9 viewport;
    RECT scissor;
    // Samplers.
    int filterMode; // 0 point, 1 linear, 2 anisotropic; 3 when none has been applied
    int maxAnisotropy;
    DWORD stageAnisotropy[8], magFilter[8], minFilter[8], mipFilter[8];
    int addressU[8], addressV[8];
    int activeStageCount;
    // Alpha and blend header.
    int alphaTestEnable, alphaRef, alphaFunc, alphaBlendEnable;
    DWORD textureFactor;
    int srcBlend, destBlend, blendOp;
    TextureStageRecord stages[8];
    // Composition inputs.
    IDirect3DTexture9* drawTexture;
    IDirect3DTexture9* blendTexture;
    int blendCode, textureHasAlpha, textureColorKey;
    int blendBorderPosition, blendBorderRange;
    int useDiffuseColor, useDiffuseAlpha;
    int blendDirty, textureDirty, skipDraw;
    int userBlockActive, userBlockShaderFlag;
    TextureStageBlock userBlock;
    // Texture transforms.
    int texTransformOn[8];
    float texTransform[8][16];
    // Depth, raster and lighting switches.
    int zEnable, zWriteEnable, zFunc, depthBias;
    int shadeMode, cullMode, lighting, specularEnable;
    int diffuseMaterialSource, specularMaterialSource;
    // Fog.
    int fogEnable, fogMode;
    DWORD fogColor;
    float fogStart, fogEnd, fogDensity;
    // Shader and vertex-format selection.
    int shadersUsable;
    DWORD cachedFvf;
    IDirect3DVertexShader9* currentVertexShader;
    IDirect3DPixelShader9* currentPixelShader;
    IDirect3DVertexDeclaration9* currentDeclaration;
};

extern DeviceStateCache g_deviceStateCache;
// 1 while a re-apply routine pushes the whole cache into the device: no setter skips then.
extern int g_forceReapply;

int SetDeviceFilterMode(int mode);
int SetDeviceMaxAnisotropy(int value);
int SetDeviceBlendMode(int blendCode, int textureHasAlpha, int colorKey);
int SetDeviceTexture(IDirect3DTexture9* texture);
int SetDeviceBlendTexture(IDirect3DTexture9* texture, int borderPosition, int borderRange);
int SetDeviceZEnable(int value);
int SetDeviceZWriteEnable(int value);
int SetDeviceZFunc(int value);
int SetDeviceDepthBias(int value);
int SetDeviceCullMode(int engineCode);      // 0 none, 2 clockwise, other values counter-clockwise
int SetDeviceAddressU(int mode, int stage); // stage 0-7, or -1 for all eight
int SetDeviceAddressV(int mode, int stage);
int SetDeviceTextureTransform(int stage, int enable, const float matrix[16]);
int ResetTexCoordIndices();
int SetDeviceLighting(int flag);
int SetDeviceDiffuseMaterialSource(int flag);
int SetDeviceSpecularMaterialSource(int flag);
int SetDeviceFogEnable(int flag);
int SetDeviceFogMode(int mode);
int SetDeviceFogColor(DWORD color);
int SetDeviceFogStartEnd(float start, float end);
int SetDeviceFogDensity(float density);
int SetDeviceViewport(const D3DVIEWPORT9& viewport);
int SetDeviceViewportRect(int x1, int y1, int x2, int y2);
int SetDeviceScissorRect(const RECT& rect);
int SetDeviceRenderTarget(IDirect3DSurface9* surface);
// Shade mode and the specular switch have no setter of their own; these send them the same way.
int SetDeviceShadeMode(int mode);
int SetDeviceSpecularEnable(int flag);
