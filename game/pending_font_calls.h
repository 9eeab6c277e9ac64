// Default-font calls of the game, until the font subsystem provides them (then this file goes).
#pragma once

#include <cstdint>

int ChangeDefaultFontSize(int32_t size);
int ChangeDefaultFontThickness(int32_t thickness);
int ChangeDefaultFontKind(int32_t kind);
int RenderDefaultFontText(int32_t x, int32_t y, const char* text, uint32_t colour, uint32_t edgeColour);
int RenderDefaultFontFormatted(int32_t x, int32_t y, uint32_t colour, const char* format, ...);
int MeasureDefaultFontText(const char* text, int32_t length, int32_t vertical);
