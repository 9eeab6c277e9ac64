// Font handles: one GDI font with its own glyph cache, the 40-slot table and the default font.
#pragma once

#include <cstdint>

#include "image/loaded_image.h"
#include "platform/win32_types.h"

typedef int32_t FontHandle;

constexpr int kFontSlots = 40;
constexpr int kMaxGlyphSlots = 2024;
constexpr int kFontCharsetCount = 5;

struct GlyphCodeEntry;

struct GlyphSlot {
    uint8_t used;
    int16_t xOffset;
    int16_t yOffset;
    int16_t advance;
    int32_t cellIndex; // -1 marks the entry after the last usable slot
    int16_t width;
    int16_t height;
    GlyphCodeEntry* entry;
};

struct GlyphCodeEntry {
    uint32_t cached;
    GlyphSlot* slot;
};

struct FontRecord {
    int32_t check;
    int32_t* deletedFlag;
    GlyphSlot slots[kMaxGlyphSlots + 1];
    GlyphCodeEntry codes[65536];
    int32_t ring;
    int32_t slotCount;
    uint8_t* memCachePixels;
    int32_t memCachePitch;
    int32_t memCacheBits;
    char faceName[256];
    int32_t thickness;
    int32_t size;
    int32_t height;
    int32_t italic;
    int32_t spacing;
    int32_t cellSize;
    HFONT gdiFont;
    int32_t kind; // bit 0 edge, bit 1 anti-aliased
    int32_t charsetIndex;
    int32_t edgeSize;
    int32_t cacheWidth;
    int32_t cacheHeight;
    int32_t cellsPerColumn;
    int32_t cacheGraph;
    int32_t edgeGraph;
    int32_t remakeCache;
    LoadedImage staging;
    int32_t textureMode;
};

// GDI character sets by charset index.
extern const int32_t FontCharsetTable[kFontCharsetCount];

struct FontSystemState {
    int32_t textureCacheOff;
    int32_t fixedGlyphCount;
    FontHandle defaultFont;
    char defaultFaceName[128];
    int32_t defaultSize;
    int32_t defaultThickness;
    int32_t defaultKind;
    int32_t defaultCharsetIndex;
    int32_t defaultEdgeSize;
    int32_t defaultItalic;
    int32_t defaultSpacing;
};
extern FontSystemState g_fontSystem;

FontHandle CreateFontToHandle(const char* faceName, int32_t size, int32_t thickness, int32_t kind,
                              int32_t charsetIndex, int32_t edgeSize, int32_t italic, int32_t slot = -1,
                              int32_t check = -1);
int DestroyFontHandle(FontHandle font);
int AttachFontDeletedFlag(FontHandle font, int32_t* flag);
int SetFontSpacing(int32_t pixels, FontHandle font);
int QueryFontHandleSettings(char* faceOut, int32_t* sizeOut, int32_t* thicknessOut, FontHandle font);
int GetFontSize(FontHandle font);
FontRecord* GetFontRecord(FontHandle font);
// The font in a used slot, or null.
FontRecord* FontRecordAt(int32_t slot);
int IsFontHandleAlive(FontHandle font);
FontHandle FetchDefaultFontHandle();

int StartFontSystem();
int EndFontSystem();
int ResetFontSystem();
int RecreateAllFonts();
int RefreshDefaultFont();
int ChangeDefaultFontSize(int32_t size);
int ChangeDefaultFontThickness(int32_t thickness);
int ChangeDefaultFontKind(int32_t kind);
int ApplyDefaultFontSizeThickness(const char* face, int32_t size, int32_t thickness);
// Around a screen-mode change: the default font's face, size and thickness are noted while
// graphics runs, and applied again once graphics has restarted.
int NoteDefaultFontForModeChange(int graphicsRunning);
int ReapplyDefaultFontAfterModeChange();
