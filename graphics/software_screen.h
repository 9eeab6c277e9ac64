// The software path's screen memory images and the front ends into the software blitter.
#pragma once

#include "image/memimg.h"
#include "platform/win32_types.h"

struct GraphRecord;
struct LoadedImage;

// The memory image drawing goes into (null on the device path), the blend image chosen for
// drawing (null when none) and the screen-sized scratch images text is composed in.
MEMIMG* GetTargetMemImg();
MEMIMG* GetBlendMemImg();
MEMIMG* GetTextScratchMemImg(int withAlpha);

int CreateScreenMemImgs();
void DropScreenMemImgs();
int DrawMemImgGraphAt(int x, int y, GraphRecord* graph, int transFlag);
int DrawMemImgGraphStretched(int left, int top, int right, int bottom, GraphRecord* graph, int transFlag);
int DrawMemImgGraphQuad(GraphRecord* graph, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                        int transFlag);
int DrawMemImgGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                         GraphRecord* graph, int transFlag);
int LockDrawTargetImage(const RECT* rect, LoadedImage* out);
int UnlockDrawTargetImage();
int CaptureScreenToGraph(int x1, int y1, int x2, int y2, int graph);

// Float to int toward zero; NaN and out-of-range values give INT_MIN.
int SaturateFloatToInt(float v);
