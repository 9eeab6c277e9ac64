// Theora frame delivery: the wanted frame from a decoder's stock into its 32-bit frame image
// (through the engine's YUV tables) or into a YUV surface of the device.
#pragma once

#include <cstdint>

#include "image/loaded_image.h"
#include "platform/d3d9.h"

struct TheoraDecoder;

// Units of 1/16,384; the clamp table is indexed from -512 to 767.
extern uint8_t YuvClampTable[1280];
extern int32_t CrToRTable[256];
extern int32_t CbToGTable[256];
extern int32_t CrToGTable[256];
extern int32_t CbToBTable[256];
extern int32_t YToRgbTable[256];

int BuildYuvTables();
void CreateTheoraSurface(TheoraDecoder* decoder);
int DeliverTheoraFrame(TheoraDecoder* decoder, int32_t wantImage, int32_t useSurface);
IDirect3DSurface9* GetTheoraSurface(TheoraDecoder* decoder);
LoadedImage* GetTheoraFrameImage(TheoraDecoder* decoder);
