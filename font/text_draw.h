// Drawing and measuring text with font handles and the default font.
#pragma once

#include <cstdint>

#include "font/font_handle.h"
#include "image/memimg.h"
#include "platform/win32_types.h"

// Mode 1 draws and other modes only measure. Returns the truncated total advance or -1; out, when
// given, receives width and height.
int RenderOrMeasureText(int32_t mode, int32_t x, int32_t y, uint8_t useRates, double xRate, double yRate,
                        const char* text, uint32_t colour, MEMIMG* target, const RECT* clip,
                        int32_t keepBackground, FontHandle font, uint32_t edgeColour, int32_t length,
                        int32_t vertical, int32_t out[2]);
int RenderTextToTextures(int32_t x, int32_t y, const char* text, uint32_t colour, uint32_t edgeColour,
                         int32_t vertical, FontHandle font);
int RenderTextToMemImg(int32_t x, int32_t y, const char* text, uint32_t colour, uint32_t edgeColour,
                       int32_t vertical, FontHandle font);
// Returns -1 only for an invalid font handle, otherwise 0.
int RenderTextWithFontHandle(int32_t x, int32_t y, const char* text, uint32_t colour, FontHandle font,
                             uint32_t edgeColour, int32_t vertical);
int RenderDefaultFontText(int32_t x, int32_t y, const char* text, uint32_t colour, uint32_t edgeColour);
int RenderDefaultFontFormatted(int32_t x, int32_t y, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Advance of the first length bytes of text in the default font; -1 means the whole text.
int MeasureDefaultFontText(const char* text, int32_t length, int32_t vertical);
