// Drawing state: its reset, its setters and the queries other layers use. The record itself is
// graphics' own (draw_state_internal.h).
#pragma once

#include "graphics/graphics_math.h"
#include "platform/d3d9.h"
#include "platform/win32_types.h"

typedef void (*GraphRestoreHook)();

int ResetDrawState();
int SetBlendModeAndParam(int mode, int param);
int SetTintRGB(int red, int green, int blue);
void SetTintPacked(DWORD color);
int SetDrawFilterMode(int mode);
int ChooseBlendGraph(int graph, int borderPosition, int borderRange);
// After a device reset made the textures again: binds the chosen blend graph's new texture with
// its stored border values (device path; nothing without a blend graph).
int RebindBlendGraph();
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

// Queries of the current draw settings.
DWORD GetDrawTint(); // 0x00RRGGBB
RECT GetDrawArea();
void GetDrawBlend(int* mode, int* param);
void GetBlendGraphChoice(int* graph, int* borderPosition, int* borderRange);
int IsDrawingBlocked();
int IsDrawAreaEmpty();

// 0xAARRGGBB: the tint with the blend parameter as alpha (255 when no blend mode).
DWORD GetDrawDiffuseColor();

// The last draw area asked for, unchanged (read by the on-screen log).
extern RECT g_lastRequestedDrawArea;
