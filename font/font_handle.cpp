#include "font/font_handle.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/byte_string.h"
#include "core/handle_table.h"
#include "core/log.h"
#include "core/tracked_memory.h"
#include "core/window.h"
#include "font/glyph_cache.h"
#include "graphics/graph.h"
#include "graphics/screen_state.h"
#include "platform/win32.h"

const int32_t FontCharsetTable[kFontCharsetCount] = {DEFAULT_CHARSET, SHIFTJIS_CHARSET, HANGEUL_CHARSET,
                                                     CHINESEBIG5_CHARSET, GB2312_CHARSET};

FontSystemState g_fontSystem;

namespace {

HandleSlot g_fontSlots[kFontSlots];
HandleTable g_fontHandles = MakeHandleTable(HandleType_Font, kFontSlots, g_fontSlots, 0);

void SetDefaultSettings() {
    FontSystemState& s = g_fontSystem;
    s.defaultSize = 16;
    s.defaultThickness = 6;
    s.defaultKind = 0;
    s.defaultCharsetIndex = GetEngineCharset();
    s.defaultEdgeSize = 1;
    s.defaultItalic = 0;
    s.defaultSpacing = 0;
}

HFONT MakeGdiFont(const FontRecord* f, const char* face, int32_t charSet, int32_t italic) {
    return CreateFontA(f->size, 0, 0, 0, f->thickness * 100, DWORD(italic), FALSE, FALSE, DWORD(charSet),
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, FIXED_PITCH, face);
}

// A released font record kept for the next font: zero throughout, so that a font remade several
// times a frame does not clear its megabyte code table each time.
FontRecord* g_spareRecord = nullptr;

FontRecord* NewFontRecord() {
    if (FontRecord* f = g_spareRecord) {
        g_spareRecord = nullptr;
        return f;
    }
    return static_cast<FontRecord*>(TRACKED_ALLOC_ZEROED(sizeof(FontRecord)));
}

void ReleaseFontRecord(FontRecord* f) {
    if (g_spareRecord) {
        FreeTrackedMemory(f);
        return;
    }
    // A code entry is set only while a used slot points at it. Only the slots up to the end mark are
    // used or written: the others were cleared when the font was made.
    const int32_t written = f->slotCount + 1 < kMaxGlyphSlots + 1 ? f->slotCount + 1 : kMaxGlyphSlots + 1;
    for (int32_t i = 0; i < written; ++i)
        if (f->slots[i].used && f->slots[i].entry) *f->slots[i].entry = GlyphCodeEntry{};
    std::memset(f->slots, 0, sizeof(GlyphSlot) * size_t(written));
    auto* bytes = reinterpret_cast<unsigned char*>(f);
    const size_t codesEnd = offsetof(FontRecord, codes) + sizeof f->codes;
    std::memset(bytes, 0, offsetof(FontRecord, slots));
    std::memset(bytes + codesEnd, 0, sizeof(FontRecord) - codesEnd);
    g_spareRecord = f;
}

// Texture-mode cache size and slot count.
void SizeTextureCache(FontRecord* f) {
    int32_t cell = f->cellSize;
    int32_t count;
    if (g_fontSystem.fixedGlyphCount == 0) {
        f->cacheWidth = 512;
        f->cacheHeight = 512;
        count = (512 / cell) * (512 / cell);
        while (count < 10) {
            if (f->cacheWidth <= f->cacheHeight)
                f->cacheWidth *= 2;
            else
                f->cacheHeight *= 2;
            count = (f->cacheHeight / cell) * (f->cacheWidth / cell);
        }
    } else {
        int32_t side = cell * (int32_t(std::sqrt(double(g_fontSystem.fixedGlyphCount))) + 1);
        int32_t pow2 = 8;
        while (pow2 < side)
            pow2 *= 2;
        f->cacheWidth = f->cacheHeight = pow2;
        count = (pow2 / cell) * (pow2 / cell);
    }
    f->slotCount = count > kMaxGlyphSlots ? kMaxGlyphSlots : count;
    f->cellsPerColumn = f->cacheHeight / cell;
}

} // namespace

FontRecord* GetFontRecord(FontHandle font) {
    return static_cast<FontRecord*>(ValidateHandle(&g_fontHandles, font));
}

FontRecord* FontRecordAt(int32_t slot) {
    return static_cast<FontRecord*>(HandleRecordAt(&g_fontHandles, slot));
}

int IsFontHandleAlive(FontHandle font) {
    return GetFontRecord(font) ? 1 : 0;
}

FontHandle FetchDefaultFontHandle() {
    return g_fontSystem.defaultFont;
}

FontHandle CreateFontToHandle(const char* faceName, int32_t size, int32_t thickness, int32_t kind,
                              int32_t charsetIndex, int32_t edgeSize, int32_t italic, int32_t slot,
                              int32_t check) {
    FontSystemState& s = g_fontSystem;
    if (IsWindowDestroyed()) return -1;
    if (kind == -1) kind = 0;
    if (edgeSize > 1) kind |= 1;
    if (size == -1) size = 16;
    if (thickness == -1) thickness = 6;
    if (edgeSize == -1) edgeSize = 1;
    if (charsetIndex == -1) charsetIndex = GetEngineCharset();
    // Values the cache cannot hold are refused rather than indexing past the tables.
    if (charsetIndex < 0 || charsetIndex >= kFontCharsetCount || kind < 0 || kind > 3 || size <= 0 ||
        edgeSize < 0 || edgeSize > 64)
        return -1;

    if (slot != -1) {
        if (slot < 0 || slot >= kFontSlots || g_fontSlots[slot].used) return -1;
    } else {
        slot = AllocateHandleSlot(&g_fontHandles, -1);
        if (slot < 0) {
            AppendLogFormat("作成できるフォントハンドル数 %d の限界を超えました", kFontSlots);
            return -1;
        }
    }

    FontRecord* f = NewFontRecord();
    if (!f) {
        AppendLogText("フォント管理用メモリ領域の確保に失敗しました\n");
        return -1;
    }
    // A re-created font keeps its slot and check value.
    FontHandle handle =
        StampHandle(&g_fontHandles, f, slot,
                    check != -1 ? MakeHandle(HandleType_Font, check & (kHandleCheckLimit - 1), slot) : -1);
    f->check = HandleCheckOf(handle);
    f->cacheGraph = -1;
    f->edgeGraph = -1;
    if (GetScreenBitDepth() == 8) kind &= ~2;
    f->edgeSize = edgeSize;
    f->kind = kind;
    f->size = size;
    f->thickness = thickness;
    f->italic = italic;
    f->spacing = 0;
    f->textureMode = (IsHardwareScreen() == 1 && s.textureCacheOff == 0) ? 1 : 0;
    if (faceName) CopyStringLimited(f->faceName, faceName, sizeof f->faceName - 1);

    HFONT gdi = nullptr;
    int32_t charSet = FontCharsetTable[charsetIndex];
    if (f->faceName[0]) {
        gdi = MakeGdiFont(f, f->faceName, charSet, italic);
        if (!gdi) gdi = MakeGdiFont(f, f->faceName, DEFAULT_CHARSET, italic);
        if (!gdi) gdi = MakeGdiFont(f, f->faceName, SHIFTJIS_CHARSET, italic);
        if (!gdi) {
            AppendLogText("指定のフォントの作成に失敗しました\n");
            DestroyFontHandle(handle);
            return -1;
        }
    } else {
        gdi = MakeGdiFont(f, "ＭＳ ゴシック", charSet, italic);
        if (!gdi) gdi = MakeGdiFont(f, "ＭＳ ゴシック", DEFAULT_CHARSET, 0);
        if (!gdi) gdi = MakeGdiFont(f, nullptr, DEFAULT_CHARSET, 0);
        if (!gdi) {
            AppendLogText("フォントの作成に失敗しました\n");
            DestroyFontHandle(handle);
            return -1;
        }
    }

    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) {
        AppendLogText("ＤＣの取得に失敗しました\n");
        DeleteObject(gdi);
        DestroyFontHandle(handle);
        return -1;
    }
    HGDIOBJ old = SelectObject(dc, gdi);
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    int32_t edgeExtra = (kind & 1) ? 2 * edgeSize : 0;
    f->cellSize = ((tm.tmMaxCharWidth + 2 + edgeExtra) + 7) / 8 * 8;
    f->height = tm.tmHeight + edgeExtra;
    if (f->height & 1) f->height += 1;
    if (f->cellSize < f->height) f->cellSize = f->height;
    if (old) SelectObject(dc, old);
    DeleteDC(dc);
    f->gdiFont = gdi;

    bool memoryMode = true;
    if (f->textureMode) {
        SizeTextureCache(f);
        f->remakeCache = 1;
        if (RemakeFontCacheGraph(handle) != 0) {
            AppendLogText("テクスチャ文字キャッシュの作成に失敗しました\n");
            f->textureMode = 0;
        } else {
            memoryMode = false;
            const ColorFormat* format =
                (kind & 2) ? GetGraphColorFormat(1, 0, 0, 0) : GetGraphColorFormat(0, 1, 0, 0);
            LoadedImage& st = f->staging;
            if (format) st.colorFormat = *format;
            st.width = uint32_t(f->cacheWidth * ((kind & 1) ? 2 : 1));
            st.height = uint32_t(f->cacheHeight);
            st.pitch = st.colorFormat.bytesPerPixel * st.width;
            st.mipCount = 0;
            // Each cell is cleared before a glyph goes into it: nothing reads the rest.
            st.pixels = format ? TRACKED_ALLOC(st.pitch * st.height) : nullptr;
            if (!st.pixels) {
                AppendLogText("文字キャッシュ基本イメージ用のメモリの確保に失敗しました\n");
                DestroyFontHandle(handle);
                return -1;
            }
        }
    }
    if (memoryMode) {
        int32_t bits = kind == 0 ? 1 : 8;
        int32_t cell = f->cellSize;
        int32_t count = s.fixedGlyphCount;
        if (count == 0) {
            count = 0x50000 / (cell * cell);
            if (count < 20) count = 20;
        }
        if (count > kMaxGlyphSlots) count = kMaxGlyphSlots;
        f->memCacheBits = bits;
        f->slotCount = count;
        f->cacheWidth = cell;
        f->cacheHeight = count * cell;
        f->cellsPerColumn = count;
        f->memCachePitch = (cell * bits + 7) / 8;
        // As the staging pixels: each cell is cleared before a glyph goes into it, and nothing reads
        // a cell no glyph went into; a font made and replaced between two texts clears nothing.
        f->memCachePixels =
            static_cast<uint8_t*>(TRACKED_ALLOC(uint32_t(f->cacheHeight) * uint32_t(f->memCachePitch)));
        if (!f->memCachePixels) {
            AppendLogFormat("フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle");
            DestroyFontHandle(handle);
            return -1;
        }
    }
    ClearGlyphCache(handle);
    f->charsetIndex = charsetIndex;
    f->deletedFlag = nullptr;
    return handle;
}

namespace {
// What a font made besides its record: the GDI font, the memory cache, the cache graphs and the
// staging pixels.
void FreeFontParts(FontRecord* f) {
    if (f->gdiFont) DeleteObject(f->gdiFont);
    if (f->memCachePixels) FreeTrackedMemory(f->memCachePixels);
    f->memCachePixels = nullptr;
    if (f->cacheGraph >= 0) {
        ReleaseGraph(f->cacheGraph);
        if (f->edgeGraph >= 0) ReleaseGraph(f->edgeGraph);
    }
    f->cacheGraph = -1;
    f->edgeGraph = -1;
    if (f->staging.pixels) FreeTrackedMemory(f->staging.pixels);
}

// Default fonts that a change of the default settings replaced, most recent first, kept whole (GDI
// font, cache graph or memory cache, glyphs) outside the table: the game moves between a few default
// fonts several times a frame, and a change back takes the kept font instead of making its cache and
// glyphs again. Memory-mode fonts are kept fewer: each holds its megabyte record in the process's own
// memory, and three serve a frame that draws with three fonts in turn.
constexpr int kKeptDefaultFonts = 6;
constexpr int kKeptMemoryDefaultFonts = 3;
FontRecord* g_keptDefaults[kKeptDefaultFonts] = {};
int g_keptDefaultCount = 0;

void DropKeptDefaultFonts() {
    for (int i = 0; i < g_keptDefaultCount; ++i) {
        FreeFontParts(g_keptDefaults[i]);
        ReleaseFontRecord(g_keptDefaults[i]);
        g_keptDefaults[i] = nullptr;
    }
    g_keptDefaultCount = 0;
}

// Whether a font was made with the default settings as they are now.
bool MadeWithDefaults(const FontRecord* f) {
    const FontSystemState& s = g_fontSystem;
    return CompareStrings(f->faceName, s.defaultFaceName) == 0 && f->kind == s.defaultKind &&
           f->size == s.defaultSize && f->thickness == s.defaultThickness &&
           f->charsetIndex == s.defaultCharsetIndex && f->edgeSize == s.defaultEdgeSize &&
           f->italic == s.defaultItalic;
}

// Whether a font holds the cache of its mode: a cache graph in the texture mode, a memory cache
// otherwise.
bool HasItsCache(const FontRecord* f) {
    return f->textureMode == 1 ? f->cacheGraph >= 0 : f->memCachePixels != nullptr;
}

// Whether text was drawn (or measured) with a font: its glyph cache holds a glyph. The ring moves
// on with each glyph put in and comes back to 0 only once every slot, the first among them, is used.
bool HoldsGlyphs(const FontRecord* f) {
    return f->ring != 0 || f->slots[0].used;
}

// The default font leaves the table as a deletion would (its owner's flag is set and its handle
// goes stale) but keeps what it made; a font without its cache is destroyed, and so is a memory-mode
// font that no text was drawn with: the megabyte of its record would be kept for nothing but the
// few microseconds of making it again (a style change passes through such fonts between the ones
// that draw).
void RetireDefaultFont(FontHandle font) {
    FontRecord* f = GetFontRecord(font);
    if (!f) return;
    if (!HasItsCache(f) || (f->textureMode == 0 && !HoldsGlyphs(f))) {
        DestroyFontHandle(font);
        return;
    }
    if (f->deletedFlag) *f->deletedFlag = 1;
    f->deletedFlag = nullptr;
    FreeHandleSlot(&g_fontHandles, HandleIndexOf(font));
    const int keep = f->textureMode == 1 ? kKeptDefaultFonts : kKeptMemoryDefaultFonts;
    while (g_keptDefaultCount >= keep) {
        FontRecord* oldest = g_keptDefaults[--g_keptDefaultCount];
        g_keptDefaults[g_keptDefaultCount] = nullptr;
        FreeFontParts(oldest);
        ReleaseFontRecord(oldest);
    }
    for (int i = g_keptDefaultCount; i > 0; --i)
        g_keptDefaults[i] = g_keptDefaults[i - 1];
    g_keptDefaults[0] = f;
    ++g_keptDefaultCount;
}

// A kept font made with the current default settings in the cache mode a font made now would take,
// back in the table under a new handle; -1 when none is kept (or the table is full: the ordinary
// creation then says so).
FontHandle TakeKeptDefaultFont() {
    const int32_t textureMode = IsHardwareScreen() == 1 && g_fontSystem.textureCacheOff == 0 ? 1 : 0;
    if (IsWindowDestroyed()) return -1;
    for (int i = 0; i < g_keptDefaultCount; ++i) {
        FontRecord* f = g_keptDefaults[i];
        if (f->textureMode != textureMode || !MadeWithDefaults(f)) continue;
        const int32_t slot = AllocateHandleSlot(&g_fontHandles, -1);
        if (slot < 0) return -1;
        for (int j = i; j + 1 < g_keptDefaultCount; ++j)
            g_keptDefaults[j] = g_keptDefaults[j + 1];
        g_keptDefaults[--g_keptDefaultCount] = nullptr;
        const FontHandle handle = StampHandle(&g_fontHandles, f, slot, -1);
        f->check = HandleCheckOf(handle);
        f->spacing = 0;
        f->deletedFlag = nullptr;
        return handle;
    }
    return -1;
}
} // namespace

int DestroyFontHandle(FontHandle font) {
    FontRecord* f = GetFontRecord(font);
    if (!f) return -1;
    FreeFontParts(f);
    if (f->deletedFlag) *f->deletedFlag = 1;
    FreeHandleSlot(&g_fontHandles, HandleIndexOf(font));
    ReleaseFontRecord(f);
    return 0;
}

int AttachFontDeletedFlag(FontHandle font, int32_t* flag) {
    FontRecord* f = GetFontRecord(font);
    if (!f) return -1;
    f->deletedFlag = flag;
    if (flag) *flag = 0;
    return 0;
}

int SetFontSpacing(int32_t pixels, FontHandle font) {
    FontRecord* f = GetFontRecord(font);
    if (!f) return -1;
    f->spacing = pixels;
    return 0;
}

int QueryFontHandleSettings(char* faceOut, int32_t* sizeOut, int32_t* thicknessOut, FontHandle font) {
    FontRecord* f = GetFontRecord(font);
    if (!f) return -1;
    if (faceOut) CopyString(faceOut, f->faceName);
    if (sizeOut) *sizeOut = f->size;
    if (thicknessOut) *thicknessOut = f->thickness;
    return 0;
}

int GetFontSize(FontHandle font) {
    FontRecord* f = GetFontRecord(font);
    return f ? f->size : -1;
}

int RecreateAllFonts() {
    DropKeptDefaultFonts();
    for (int32_t slot = 0; slot < kFontSlots; ++slot) {
        FontRecord* f = FontRecordAt(slot);
        if (!f) continue;
        char face[256];
        CopyString(face, f->faceName);
        int32_t check = f->check, thickness = f->thickness, kind = f->kind, size = f->size;
        int32_t charset = f->charsetIndex, edge = f->edgeSize, italic = f->italic, spacing = f->spacing;
        int32_t* flag = f->deletedFlag;
        f->deletedFlag = nullptr; // a re-creation is not a deletion for the owner
        DestroyFontHandle(HandleAt(&g_fontHandles, slot));
        FontHandle h = CreateFontToHandle(face[0] ? face : nullptr, size, thickness, kind, charset, edge,
                                          italic, slot, check);
        if (FontRecord* n = GetFontRecord(h)) {
            n->spacing = spacing;
            n->deletedFlag = flag;
        } else if (flag) {
            *flag = 1; // the font is gone after all
        }
    }
    return 0;
}

int ResetFontSystem() {
    FontSystemState& s = g_fontSystem;
    AppendLogText("フォントの初期化を行います\n");
    IncreaseLogIndent();
    char face[256] = "";
    int32_t size = s.defaultSize, thickness = s.defaultThickness, kind = s.defaultKind;
    int32_t charset = s.defaultCharsetIndex, edge = s.defaultEdgeSize, italic = s.defaultItalic;
    if (FontRecord* d = GetFontRecord(s.defaultFont)) {
        CopyString(face, d->faceName);
        size = d->size;
        thickness = d->thickness;
        kind = d->kind;
        charset = d->charsetIndex;
        edge = d->edgeSize;
        italic = d->italic;
    }
    DropKeptDefaultFonts();
    for (int32_t slot = 0; slot < kFontSlots; ++slot)
        if (FontRecordAt(slot)) DestroyFontHandle(HandleAt(&g_fontHandles, slot));
    s.defaultFont =
        CreateFontToHandle(face[0] ? face : nullptr, size, thickness, kind, charset, edge, italic);
    DecreaseLogIndent();
    AppendLogText("フォントの初期化は正常に終了しました\n");
    return 0;
}

int StartFontSystem() {
    std::memset(&g_fontSystem, 0, sizeof g_fontSystem);
    g_fontSystem.defaultFont = -1;
    SetDefaultSettings();
    return ResetFontSystem();
}

int EndFontSystem() {
    ResetFontSystem();
    DestroyFontHandle(g_fontSystem.defaultFont);
    if (g_spareRecord) FreeTrackedMemory(g_spareRecord);
    g_spareRecord = nullptr;
    return 0;
}

int RefreshDefaultFont() {
    FontSystemState& s = g_fontSystem;
    if (FontRecord* d = GetFontRecord(s.defaultFont)) {
        if (MadeWithDefaults(d)) return 0;
    }
    RetireDefaultFont(s.defaultFont);
    s.defaultFont = TakeKeptDefaultFont();
    if (s.defaultFont < 0)
        s.defaultFont = CreateFontToHandle(s.defaultFaceName[0] ? s.defaultFaceName : nullptr, s.defaultSize,
                                           s.defaultThickness, s.defaultKind, s.defaultCharsetIndex,
                                           (s.defaultKind & 1) ? s.defaultEdgeSize : -1, s.defaultItalic);
    if (FontRecord* d = GetFontRecord(s.defaultFont)) d->spacing = s.defaultSpacing;
    return 0;
}

int ChangeDefaultFontSize(int32_t size) {
    g_fontSystem.defaultSize = size == -1 ? 16 : size;
    return RefreshDefaultFont();
}

int ChangeDefaultFontThickness(int32_t thickness) {
    g_fontSystem.defaultThickness = thickness == -1 ? 6 : thickness;
    return RefreshDefaultFont();
}

int ChangeDefaultFontKind(int32_t kind) {
    g_fontSystem.defaultKind = kind == -1 ? 0 : kind;
    return RefreshDefaultFont();
}

int ApplyDefaultFontSizeThickness(const char*, int32_t size, int32_t thickness) {
    g_fontSystem.defaultSize = size == -1 ? 16 : size;
    g_fontSystem.defaultThickness = thickness == -1 ? 6 : thickness;
    return RefreshDefaultFont();
}

namespace {
struct NotedDefaultFont {
    bool noted;
    char face[256];
    int32_t size, thickness;
};
NotedDefaultFont g_notedFont = {};
} // namespace

int NoteDefaultFontForModeChange(int graphicsRunning) {
    NotedDefaultFont& n = g_notedFont;
    n = NotedDefaultFont{};
    if (!graphicsRunning) return 0;
    FontHandle font = FetchDefaultFontHandle();
    if (IsFontHandleAlive(font) && QueryFontHandleSettings(n.face, &n.size, &n.thickness, font) == 0)
        n.noted = true;
    return 0;
}

int ReapplyDefaultFontAfterModeChange() {
    NotedDefaultFont& n = g_notedFont;
    if (!n.noted) return 0;
    n.noted = false;
    return ApplyDefaultFontSizeThickness(n.face, n.size, n.thickness);
}
