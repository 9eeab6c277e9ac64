// What graphics calls of the rest of the engine.
#pragma once

#include <cstdint>

#include "image/loaded_image.h"
#include "image/memimg.h"
#include "platform/win32_types.h"

// Log, memory and lifecycle.
int AppendLogText(const char* text);
int AppendLogFormat(const char* format, ...);
int IncreaseLogIndent();
int DecreaseLogIndent();
void* AllocTrackedMemory(uint32_t size, const char* file, int line);
void* AllocTrackedMemoryZeroed(uint32_t size, const char* file, int line);
void FreeTrackedMemory(void* p);
[[noreturn]] void ExitWithFatalError(const char* text);
int BuildFullPath(const char* path, char* out, const char* currentDirectory);

// Movies.
int CloseMovieHandle(int movie);

// Software rasteriser.
void RasterizeMemImgTriangle(MEMIMG* dst, MEMIMG* src, const int32_t verts[3][4], int32_t transFlag,
                             MEMIMG* blendImage, uint32_t flatColour);
void FillMemImgBlended(MEMIMG* image, const RECT* rect, uint32_t color);

// Window.
HWND GetMainHwnd();
int IsWindowedMode();
int IsWindowActive();
void WaitWhileInactive();
int GetEndRequested();
int GetWindowBackgroundColor(int* red, int* green, int* blue);
double GetWindowScaleRates(double* x, double* y);
int ApplyWindowStyle();
int DispatchPendingMessages();

// Lifecycle.
int IsEngineInitialised();
int IsEngineStartingUp();

// Fonts.
int StartFontSystem();
int EndFontSystem();

// System information: operating-system code (264 or more: Vista and later).
int GetOsCode();

// Default font kept across a mode change.
int QueryFontHandleSettings(int font, char* faceOut, int* size, int* thickness);
int ApplyDefaultFontSizeThickness(const char* face, int size, int thickness);
int GetDefaultFontHandle();
int RecreateAllFonts();
int ShutdownInput();

// Time and the on-screen log.
int64_t GetMicrosecondCount(int useTimeStampCounter);
int GetScreenLogEnabled();
int DrawScreenLog();

// Movies feeding graphs.
int SyncMovieFrame(int movie, int unused);

// Pictures and files.
int LoadImageWithAlpha(const char* name, const void* mem, int size, int fromMemory, const void* alphaMem,
                       int alphaSize, int alphaSource, LoadedImage* out, LoadedImage* alphaOut, int mirror);
DWORD_PTR OpenEngineFile(const char* path, int cache, int blocking, int async);
int CloseEngineFile(DWORD_PTR file);

// Image copies.
void BlitMemImgConverted(MEMIMG* dst, MEMIMG* src, const RECT* srcRect, int dstX, int dstY);
