// The engine as a game sees it: every call and type a game uses, and nothing else. The engine's
// per-module headers are its own; a game includes only this one (and gets the system's Windows
// interface, key codes and screen draw targets with it).
#pragma once

#include <cstdint>

#include "graphics/draw_target.h"
#include "platform/dinput.h"
#include "platform/win32.h"

typedef int GraphHandle;

// Start, per-frame service, end.
int InitEngine();
int ServiceMessages(); // 0 while the program runs, -1 once it should end
int EndEngine();

// Window and screen.
int ChangeWindowMode(int flag);
int ChangeWindowTitle(const char* text);
int ChangeWindowIcon(int resourceId);
int ShowMouseCursor(int v);
int RequestScreenMode(int w, int h, int bits, int refresh);
int SetVSyncWait(int flag);
int SelectDrawTarget(int target); // a graph or a ScreenDrawTarget
int ClearTargetScreen();
int ShowBackScreen();

// Pictures.
int LoadPictureToGraph(const char* fileName, int32_t flag);
int LoadGraphGrid(const char* fileName, int count, int columns, int rows, int cellWidth, int cellHeight,
                  GraphHandle* out, int flag);
int SetTransparentColorRGB(BYTE r, BYTE g, BYTE b);
int SetBlendModeAndParam(int mode, int param);
int DrawGraphAtPoint(int x, int y, GraphHandle graph, int transFlag);
int DrawGraphStretched(int x1, int y1, int x2, int y2, GraphHandle graph, int transFlag);
int DrawGraphMirrored(int x, int y, GraphHandle graph, int transFlag);
DWORD PackScreenColor(BYTE red, BYTE green, BYTE blue);

// Text in the default font.
int ChangeDefaultFontSize(int32_t size);
int ChangeDefaultFontThickness(int32_t thickness);
int ChangeDefaultFontKind(int32_t kind);
int RenderDefaultFontText(int32_t x, int32_t y, const char* text, uint32_t colour, uint32_t edgeColour);
int RenderDefaultFontFormatted(int32_t x, int32_t y, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int MeasureDefaultFontText(const char* text, int32_t length, int32_t vertical);

// Sounds.
int LoadSoundFile(const char* fileName, int32_t bufferCount, int32_t partner);
int PlaySoundByHandle(int32_t handle, int32_t playType, int32_t fromStart);
int StopSoundByHandle(int32_t handle);
int IsSoundPlaying(int32_t handle);

// Keyboard and typed text.
int CopyAllKeyStates(uint8_t out[256]);
int GetTypedChar(uint8_t out[2], int consume);

// Time, random numbers, the log.
int32_t GetMillisecondCount();
uint32_t GetRandomUpTo(uint32_t max);
int AppendLogFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
