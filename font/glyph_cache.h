// The glyph cache of each font: square cells filled from GDI glyph bitmaps, reused first in, first out.
#pragma once

#include <cstdint>

#include "font/font_handle.h"

int ClearGlyphCache(FontHandle font);
int RemakeFontCacheGraph(FontHandle font);
// Renders count 3-byte character entries into the next slots; the slot of the last one handled.
GlyphSlot* FillGlyphCache(FontHandle font, int32_t count, const uint8_t* entries);
// Splits text into 3-byte entries (into entriesOut when given) and caches the distinct uncached ones.
int CollectUncachedCodes(int32_t length, const char* text, FontHandle font, uint8_t* entriesOut,
                         int32_t* countOut);

// Index of a character entry in `codes`: first byte low, second byte high.
inline int32_t GlyphCodeIndex(const uint8_t* entry) {
    return entry[0] | (entry[1] << 8);
}
// Top-left pixel of a slot's cell in the cache area (texture cells keep a one-pixel margin).
void GlyphCellOrigin(const FontRecord* font, int32_t cellIndex, int32_t* x, int32_t* y);
