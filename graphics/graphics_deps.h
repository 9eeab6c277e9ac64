// What graphics calls of the subsystems that have no header of their own yet.
#pragma once

#include <cstdint>

#include "core/engine.h"
#include "core/file_layer.h"
#include "core/input.h"
#include "core/log.h"
#include "core/message_pump.h"
#include "core/system_info.h"
#include "core/time_functions.h"
#include "core/tracked_memory.h"
#include "core/window.h"
#include "image/image_copy.h"
#include "image/image_decode.h"
#include "image/loaded_image.h"
#include "image/memimg.h"
#include "platform/win32_types.h"

inline int IsEngineInitialised() {
    return g_engine.initialised;
}
inline int IsEngineStartingUp() {
    return g_engine.initialising;
}
inline int GetOsCode() {
    return g_systemInfo.osCode;
}
// The window's background colour (black unless the game set one).
inline void GetWindowBackgroundColor(int* r, int* g, int* b) {
    const WindowSettings& s = g_window.settings;
    *r = s.backgroundSet ? s.backgroundRed : 0;
    *g = s.backgroundSet ? s.backgroundGreen : 0;
    *b = s.backgroundSet ? s.backgroundBlue : 0;
}

// Fonts.
#include "font/font_handle.h"

// Movies feeding graphs.
int CloseMovieHandle(int movie);
int SyncMovieFrame(int movie, int unused);

// Software rasteriser.
void RasterizeMemImgTriangle(MEMIMG* dst, MEMIMG* src, const int32_t verts[3][4], int32_t transFlag,
                             MEMIMG* blendImage, uint32_t flatColour);
void FillMemImgBlended(MEMIMG* image, const RECT* rect, uint32_t color);
