/*
 * Renders characters with GDI's GetGlyphOutlineA into a fixed ring of cache cells kept per font,
 * either as bytes in a memory cache or as 16-bit pixels in a staging image that is uploaded into a
 * cache graph. CollectUncachedCodes splits a text into 3-byte entries (lead byte, trail byte or 0,
 * and 0) and gathers the distinct ones that are not yet cached. FillGlyphCache then takes the slot
 * at the ring position, evicts whatever code held it, draws the glyph into the slot's cell and
 * links the slot and the code entry both ways. Edge fonts keep the plain glyph in the left half of
 * the cache and its outline in the right half. RemakeFontCacheGraph rebuilds the graph and empties
 * the cache once its remake flag is 1.
 */
#include "font/glyph_cache.h"

#include <algorithm>
#include <cstring>

#include "core/byte_string.h"
#include "core/engine.h"
#include "core/log.h"
#include "core/tracked_memory.h"
#include "graphics/draw_state.h"
#include "graphics/graph.h"
#include "platform/win32.h"

namespace {

// Fixed work areas for short texts.
uint8_t g_entryArea[256 * 3];
// CollectUncachedCodes uses these areas when a text has at most 256 bytes. Each byte yields at
// most one entry, so 256 entries of 3 bytes (and 256 codes) always fit. The areas are shared by
// every call.
uint8_t g_distinctArea[256 * 3];
uint16_t g_codeArea[256];

// Each FIXED value is written as {fraction, integer}, so {0, 1} is 1.0 and the matrix is the
// identity. Glyphs therefore come back unscaled and unrotated.
const MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};

// Outline masks for edge sizes 2-4 (rows top to bottom).
const char* const kEdgeMask2[] = {".###.", "#####", "#####", "#####", ".###."};
// A mask of edge size e is 2e+1 rows of 2e+1 characters. It is indexed [dy + e][dx + e], so the
// centre is the glyph pixel itself.
const char* const kEdgeMask3[] = {"...#...", ".#####.", ".#####.", "#######",
                                  ".#####.", ".#####.", "...#..."};
const char* const kEdgeMask4[] = {"..#####..", ".#######.", "#########", "#########", "#########",
                                  "#########", "#########", ".#######.", "..#####.."};

bool EdgeMarks(int e, int dx, int dy) {
    // Edge size 1 marks only the four orthogonal neighbours. The centre fails the test because
    // both offsets are zero.
    if (e == 1) return (dx == 0) != (dy == 0) && std::abs(dx) + std::abs(dy) == 1;
    const char* const* mask = e == 2 ? kEdgeMask2 : e == 3 ? kEdgeMask3 : e == 4 ? kEdgeMask4 : nullptr;
    // Edge size 0 also lands here, but ForEachMark then visits only the pixel itself.
    if (!mask) return true; // larger edges: the whole square
    return mask[dy + e][dx + e] == '#';
}

// Calls visit(x, y) for every pixel an outline mark of a glyph pixel at (x, y) reaches.
template <class Visit> void ForEachMark(int e, int x, int y, Visit visit) {
    for (int dy = -e; dy <= e; ++dy)
        for (int dx = -e; dx <= e; ++dx)
            if (EdgeMarks(e, dx, dy)) visit(x + dx, y + dy);
}

bool IsSpaceEntry(const uint8_t* entry) {
    // Entries matching either pair keep only their advance and get no bitmap.
    return (entry[0] == 0x20 && entry[1] == 0) || (entry[0] == 0x81 && entry[1] == 0x40);
}

// Glyph level of pixel (x, y) of GDI data: 1-bit bitmaps give 0/1, grey data 0-16.
int GlyphLevel(const uint8_t* data, int rowLen, bool bitmap, int x, int y) {
    const uint8_t* row = data + size_t(y) * rowLen;
    // 1-bit rows are packed most significant bit first. For example, x = 10 reads byte 1, bit 5.
    return bitmap ? ((row[x >> 3] >> (7 - (x & 7))) & 1) : row[x];
}

// Builds white with an alpha that rises with the 0-16 level. The shift places level 16 just above
// the top of the alpha field, and the -1 fills every bit below it. With a 4-bit alpha at shift 12,
// level 16 gives 0xFFFF (alpha 15), level 8 gives 0x7FFF (alpha 7), and level 1 gives 0x0FFF
// (alpha 0).
uint16_t StagingValue(const ColorFormat& f, int level) {
    uint32_t colour = f.redMask | f.greenMask | f.blueMask;
    if (level <= 0) return uint16_t(colour);
    int shift = f.alphaShift + f.alphaWidth - 4;
    // When the alpha field ends below bit 4, the level cannot be scaled this way, and the alpha
    // stays 0.
    uint32_t a = shift >= 0 ? (uint32_t(level) << shift) - 1 : 0;
    return uint16_t(a | colour);
}

// A square cell of the staging image, cut to the half of the cache it belongs to: writes, clears
// and uploads stay inside it (cells start one pixel in, so the last ones reach past the cache).
struct StagingCell {
    LoadedImage* image;
    int left, top, right, bottom;

    bool Holds(int x, int y) const { return x >= left && y >= top && x < right && y < bottom; }
    uint16_t* At(int x, int y) const {
        return reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(image->pixels) + size_t(y) * image->pitch +
                                           size_t(x) * 2);
    }
    void Put(int x, int y, uint16_t v) const {
        // A write outside the cell is dropped, so outline marks that reach past the glyph box
        // cannot spill into a neighbouring cell or the other half.
        if (Holds(x, y)) std::memcpy(At(x, y), &v, 2);
    }
    uint16_t Get(int x, int y) const {
        uint16_t v = 0;
        // Off-cell reads return 0, which has no alpha bit, so callers treat them as empty.
        if (Holds(x, y)) std::memcpy(&v, At(x, y), 2);
        return v;
    }
    void Clear() const {
        if (right > left && bottom > top) ClearImageRect(image, left, top, right - left, bottom - top);
    }
    // Sends the part of the cell from its origin, w by h pixels, to the same place in the graph.
    void Upload(int w, int h, GraphHandle graph) const {
        RECT box = {left, top, std::min(left + w, right), std::min(top + h, bottom)};
        if (box.right <= box.left || box.bottom <= box.top) return;
        RefillGraphFromImage(&image->colorFormat, nullptr, nullptr, nullptr, 0, image, nullptr, &box, left,
                             top, graph, 0);
    }
};

// The cell at origin (ox, oy) of the left half (half 0) or the right half (half 1, edge fonts).
StagingCell CellOf(FontRecord* f, int ox, int oy, int half) {
    // The right half begins at cacheWidth. Clipping to halfRight stops a cell in the last column
    // of the left half from writing into the outline half.
    const int x0 = half ? f->cacheWidth : 0;
    const int halfRight = std::min<int>(x0 + f->cacheWidth, int(f->staging.width));
    const int bottom = std::min<int>(f->cacheHeight, int(f->staging.height));
    return {&f->staging, x0 + ox, oy, std::min(x0 + ox + f->cellSize, halfRight),
            std::min(oy + f->cellSize, bottom)};
}

// Writes one glyph into a memory-mode cell (cell origin row oy, glyph at (pad, pad) in the cell).
void WriteMemoryGlyph(FontRecord* f, int oy, const uint8_t* data, int rowLen, int w, int h) {
    // Only the row origin oy is used, so writes start at column 0 of those rows.
    const int cell = f->cellSize, pitch = f->memCachePitch;
    const bool edge = f->kind & 1;
    const int e = edge ? f->edgeSize : 0;
    auto byteAt = [&](int x, int y) -> uint8_t* {
        if (x < 0 || y < 0 || x >= cell || y >= cell) return nullptr;
        return f->memCachePixels + size_t(oy + y) * pitch + x;
    };
    // Plain bitmap fonts copy GDI's packed 1-bit rows unchanged, up to one cache pitch per row.
    if (f->kind == 0) {
        for (int y = 0; y < h && y < cell; ++y)
            std::memcpy(f->memCachePixels + size_t(oy + y) * pitch, data + size_t(y) * rowLen,
                        size_t(std::min(rowLen, pitch)));
        return;
    }
    const bool bitmap = f->kind == 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v = GlyphLevel(data, rowLen, bitmap, x, y);
            if (v == 0) continue;
            switch (f->kind) {
            case 2:
                // Grey level 1-16 is stored as 0-15. Pixels at level 0 are skipped and stay 0 from
                // the earlier clear.
                if (uint8_t* p = byteAt(x, y)) *p = uint8_t(v - 1);
                break;
            case 1:
                // The glyph sits e pixels in from the cell corner to leave room for its outline.
                // Glyph pixels hold 1 and outline pixels hold 2. A mark never overwrites a 1, but
                // a later glyph pixel turns a 2 into a 1.
                if (uint8_t* p = byteAt(x + e, y + e)) *p = 1;
                ForEachMark(e, x + e, y + e, [&](int mx, int my) {
                    if (uint8_t* p = byteAt(mx, my); p && *p != 1) *p = 2;
                });
                break;
            case 3:
                // The low nibble holds the glyph level. Each glyph pixel is visited once, so the
                // OR only sets that nibble. The high nibble keeps the strongest outline level
                // reaching the pixel.
                if (uint8_t* p = byteAt(x + e, y + e)) *p |= uint8_t(v - 1);
                ForEachMark(e, x + e, y + e, [&](int mx, int my) {
                    if (uint8_t* p = byteAt(mx, my)) {
                        int hi = std::max(*p >> 4, v - 1);
                        *p = uint8_t((hi << 4) | (*p & 15));
                    }
                });
                break;
            }
        }
}

// Writes one glyph into the texture staging image and uploads it.
void WriteTextureGlyph(FontRecord* f, int ox, int oy, const uint8_t* data, int rowLen, int w, int h) {
    const ColorFormat& cf = f->staging.colorFormat;
    const bool edge = f->kind & 1;
    const int e = edge ? f->edgeSize : 0;
    const int boxW = w + 2 * e, boxH = h + 2 * e;
    const bool bitmap = f->kind < 2;
    // Transparent white and opaque white. Unset pixels of non-anti-aliased fonts get the colour
    // without alpha.
    const uint16_t colour = uint16_t(cf.redMask | cf.greenMask | cf.blueMask);
    const uint16_t opaque = uint16_t(colour | cf.alphaMask);
    const StagingCell glyph = CellOf(f, ox, oy, 0);
    const StagingCell outline = CellOf(f, ox, oy, 1);
    switch (f->kind) {
    case 0:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                glyph.Put(glyph.left + x, glyph.top + y,
                          GlyphLevel(data, rowLen, true, x, y) ? opaque : colour);
        break;
    case 2:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                glyph.Put(glyph.left + x, glyph.top + y,
                          StagingValue(cf, GlyphLevel(data, rowLen, false, x, y)));
        break;
    case 1:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (!GlyphLevel(data, rowLen, true, x, y)) continue;
                // The glyph goes into the left half, offset by e. Its marks go to the same place
                // in the right half, and only where that pixel is not already opaque.
                glyph.Put(glyph.left + e + x, glyph.top + e + y, opaque);
                ForEachMark(e, e + x, e + y, [&](int mx, int my) {
                    const int px = outline.left + mx, py = outline.top + my;
                    if (!(outline.Get(px, py) & cf.alphaMask)) outline.Put(px, py, opaque);
                });
            }
        break;
    case 3: {
        // There are two boxW by boxH planes: inner holds glyph levels and outer holds the combined
        // outline coverage. The whole box is written afterwards, including pixels with no
        // coverage. If the allocation fails, nothing is uploaded.
        auto* levels = static_cast<uint8_t*>(TRACKED_ALLOC_ZEROED(uint32_t(boxW) * uint32_t(boxH) * 2));
        if (!levels) return;
        uint8_t* inner = levels;
        uint8_t* outer = levels + size_t(boxW) * boxH;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int v = GlyphLevel(data, rowLen, bitmap, x, y);
                if (v == 0) continue;
                inner[size_t(y + e) * boxW + x + e] = uint8_t(v);
                ForEachMark(e, e + x, e + y, [&](int mx, int my) {
                    if (mx < 0 || my < 0 || mx >= boxW || my >= boxH) return;
                    uint8_t& o = outer[size_t(my) * boxW + mx];
                    // Coverage combines like 1-(1-a)(1-b) on a 0-16 scale. For example, o = 0 and
                    // v = 8 give (256-128)/16 = 8, and another v = 8 then gives (256-64)/16 = 12.
                    // Either value at 16 yields 16.
                    o = uint8_t((256 - (16 - o) * (16 - v)) / 16);
                });
            }
        for (int y = 0; y < boxH; ++y)
            for (int x = 0; x < boxW; ++x) {
                glyph.Put(glyph.left + x, glyph.top + y, StagingValue(cf, inner[size_t(y) * boxW + x]));
                outline.Put(outline.left + x, outline.top + y, StagingValue(cf, outer[size_t(y) * boxW + x]));
            }
        FreeTrackedMemory(levels);
        break;
    }
    }
    if (edge) {
        // Edge fonts upload only the glyph box from each half, while plain fonts upload the whole
        // cell.
        glyph.Upload(boxW, boxH, f->cacheGraph);
        outline.Upload(boxW, boxH, f->cacheGraph);
    } else {
        glyph.Upload(f->cellSize, f->cellSize, f->cacheGraph);
    }
}

} // namespace

void GlyphCellOrigin(const FontRecord* f, int32_t cellIndex, int32_t* x, int32_t* y) {
    // Cells are numbered down each column first. With 8 cells per column and a cell size of 20,
    // index 19 is column 2, row 3, which gives (40, 60), or (41, 61) in texture mode.
    int32_t column = cellIndex / f->cellsPerColumn, row = cellIndex % f->cellsPerColumn;
    *x = column * f->cellSize + (f->textureMode ? 1 : 0);
    *y = row * f->cellSize + (f->textureMode ? 1 : 0);
}

int ClearGlyphCache(FontHandle font) {
    FontRecord* f = GetFontRecord(font);
    if (!f) return -1;
    // A code entry is set only while a used slot points at it, so clearing the entries of the used
    // slots empties the whole code table (a megabyte) without touching the rest of it.
    for (GlyphSlot& slot : f->slots)
        if (slot.used && slot.entry) *slot.entry = GlyphCodeEntry{};
    // The slots array holds kMaxGlyphSlots + 1 entries, so index slotCount is in range for any
    // slotCount up to kMaxGlyphSlots. Slot i gets cell i, and the entry after the last slot is
    // reset to -1 after the memset.
    std::memset(f->slots, 0, sizeof f->slots);
    for (int32_t i = 0; i < f->slotCount; ++i)
        f->slots[i].cellIndex = i;
    f->slots[f->slotCount].cellIndex = -1;
    f->ring = 0;
    return 0;
}

int RemakeFontCacheGraph(FontHandle font) {
    FontRecord* f = GetFontRecord(font);
    if (!f) return -1;
    // The function does work only when remakeCache is 1. That field's address is registered with
    // the graph below through SetGraphDeletedFlagPtr.
    if (f->remakeCache != 1) return 0;
    f->remakeCache = 0;
    int alpha = GetNewGraphAlphaFlag(), key = GetNewGraphColorKeyFlag(), bits = GetNewGraphBitDepth();
    bool aa = f->kind & 2, edge = f->kind & 1;
    SetNewGraphAlphaFlag(aa ? 1 : 0);
    SetNewGraphColorKeyFlag(aa ? 0 : 1);
    SetNewGraphBitDepth(16);
    f->cacheGraph = MakeEmptyGraph(f->cacheWidth * (edge ? 2 : 1), f->cacheHeight);
    f->edgeGraph = -1;
    if (edge && f->cacheGraph >= 0)
        f->edgeGraph = CreateRegionGraph(f->cacheWidth, 0, 2 * f->cacheWidth, f->cacheHeight, f->cacheGraph);
    // The saved new-graph settings are restored before the failure check, so a failed creation
    // still leaves them as they were.
    SetNewGraphAlphaFlag(alpha);
    SetNewGraphColorKeyFlag(key);
    SetNewGraphBitDepth(bits);
    if (f->cacheGraph < 0) return -1;
    SetGraphDeletedFlagPtr(f->cacheGraph, &f->remakeCache);
    // Filling with white at alpha 0 matches the empty colour used by StagingValue and the clears.
    FillGraphColor(f->cacheGraph, 255, 255, 255, 0);
    // The old cells' pixels are gone, so every slot and code entry must be forgotten.
    ClearGlyphCache(font);
    return 0;
}

GlyphSlot* FillGlyphCache(FontHandle font, int32_t count, const uint8_t* entries) {
    if (IsDrawingBlocked()) return nullptr;
    FontRecord* f = GetFontRecord(font);
    if (!f) return nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = dc ? SelectObject(dc, f->gdiFont) : nullptr;
    // Without the font selected into a DC, no glyph can be measured, and the run ends with a fatal
    // error.
    if (!dc || !old) ExitWithFatalError("テキストキャッシュサーフェスのＤＣの取得に失敗しました");
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    const bool edge = f->kind & 1;
    const int e = edge ? f->edgeSize : 0;
    const UINT format = f->kind < 2 ? GGO_BITMAP : GGO_GRAY4_BITMAP;
    GlyphSlot* last = nullptr;
    for (int32_t n = 0; n < count; ++n) {
        const uint8_t* entry = entries + n * 3;
        // Slots are reused in ring order. The code that held this slot loses it first, so no code
        // entry points at a reused cell.
        GlyphSlot* slot = &f->slots[f->ring];
        if (slot->used) {
            slot->entry->cached = 0;
            slot->entry->slot = nullptr;
            slot->used = 0;
        }
        int32_t ox, oy;
        GlyphCellOrigin(f, slot->cellIndex, &ox, &oy);
        if (f->textureMode) {
            CellOf(f, ox, oy, 0).Clear();
            if (edge) CellOf(f, ox, oy, 1).Clear();
        } else {
            std::memset(f->memCachePixels + size_t(oy) * f->memCachePitch, 0,
                        size_t(f->cellSize) * f->memCachePitch);
        }
        UINT code = entry[1] ? (UINT(entry[0]) << 8 | entry[1]) : entry[0];
        GLYPHMETRICS gm{};
        // A first call with no buffer returns only the size of the bitmap.
        DWORD size = GetGlyphOutlineA(dc, code, format, &gm, 0, nullptr, &kIdentity);
        if (size == GDI_ERROR) {
            AppendLogText("GetGlyphOutline 関数が失敗しました\n");
            // The ring does not advance on failure, so the next entry reuses this slot, which is
            // already cleared and unused.
            continue;
        }
        if (IsSpaceEntry(entry)) {
            slot->advance = gm.gmCellIncX;
            slot->width = 0;
            slot->height = 0;
        } else {
            int bbY = gm.gmBlackBoxY ? int(gm.gmBlackBoxY) : 1;
            // The first call's count of bytes in a row, rounded down to a multiple of 4. bbY is at
            // least 1 so the division is safe for glyphs with an empty box.
            int rowLen = int(size / DWORD(bbY)) & ~3;
            // The buffer has rowLen spare bytes on each side of the data.
            auto* block = static_cast<uint8_t*>(TRACKED_ALLOC_ZEROED(size + 2 * uint32_t(rowLen)));
            if (!block) ExitWithFatalError("アンチエイリアス文字取得用バッファの確保に失敗しました");
            uint8_t* data = block + rowLen;
            if (size > 0 && GetGlyphOutlineA(dc, code, format, &gm, size, data, &kIdentity) == GDI_ERROR) {
                AppendLogText("GetGlyphOutline 関数が失敗しました\n");
                FreeTrackedMemory(block);
                continue;
            }
            slot->xOffset = int16_t(gm.gmptGlyphOrigin.x);
            // This converts GDI's baseline-up origin into an offset from the cell top. For
            // example, ascent 16 and origin y 12 give 4.
            slot->yOffset = int16_t(tm.tmAscent - gm.gmptGlyphOrigin.y);
            slot->width = int16_t(gm.gmBlackBoxX);
            slot->height = int16_t(gm.gmBlackBoxY);
            slot->advance = gm.gmCellIncX;
            // Rows past the data (a pitch smaller than the box) are never read.
            int w = std::min<int>(int(gm.gmBlackBoxX), (f->kind < 2 ? rowLen * 8 : rowLen));
            int h = rowLen ? std::min<int>(bbY, int(size / DWORD(rowLen))) : 0;
            if (size > 0 && w > 0 && h > 0) {
                if (f->textureMode)
                    WriteTextureGlyph(f, ox, oy, data, rowLen, w, h);
                else
                    WriteMemoryGlyph(f, oy, data, rowLen, w, h);
            }
            FreeTrackedMemory(block);
        }
        if (edge) {
            // Edge fonts widen every glyph by the outline on both sides. With e = 2, width 10
            // becomes 14 and the advance grows by 4.
            slot->advance = int16_t(slot->advance + 2 * e);
            slot->width = int16_t(slot->width + 2 * e);
            slot->height = int16_t(slot->height + 2 * e);
        }
        GlyphCodeEntry* ce = &f->codes[GlyphCodeIndex(entry)];
        ce->cached = 1;
        ce->slot = slot;
        slot->entry = ce;
        slot->used = 1;
        // The ring wraps at slotCount. Filling more than slotCount codes in one call would evict
        // codes filled earlier in that same call.
        f->ring = f->ring + 1 >= f->slotCount ? 0 : f->ring + 1;
        last = slot;
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    // The result is the slot filled last, or null when nothing was filled.
    return last;
}

int CollectUncachedCodes(int32_t length, const char* text, FontHandle font, uint8_t* entriesOut,
                         int32_t* countOut) {
    FontRecord* f = GetFontRecord(font);
    if (!f) return -1;
    int32_t bytes = int32_t(std::strlen(text));
    // Any length other than -1 caps the byte count, and a negative one gives 0.
    if (length != -1 && length < bytes) bytes = length < 0 ? 0 : length;
    uint8_t* entries = g_entryArea;
    uint8_t* distinct = g_distinctArea;
    uint16_t* codes = g_codeArea;
    uint8_t* area = nullptr;
    if (bytes > 256) {
        // One block holds 8 bytes per text byte: 3 for entries, 3 for distinct entries and 2 for
        // codes.
        area = static_cast<uint8_t*>(TRACKED_ALLOC(uint32_t(bytes) * (3 + 3 + 2)));
        if (!area) return -1;
        entries = area;
        distinct = area + size_t(bytes) * 3;
        codes = reinterpret_cast<uint16_t*>(area + size_t(bytes) * 6);
    }
    // A caller that passes entriesOut receives every entry of the text there and must provide 3
    // bytes per text byte.
    if (entriesOut) entries = entriesOut;
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    int32_t count = 0, gathered = 0;
    for (int32_t i = 0; i < bytes;) {
        uint8_t* entry = entries + size_t(count) * 3;
        entry[0] = p[i];
        if (IsLeadByteInCharset(p + i, f->charsetIndex)) {
            entry[1] = p[i + 1]; // the terminator at worst
            i += 2;
        } else {
            entry[1] = 0;
            i += 1;
        }
        entry[2] = 0;
        ++count;
        GlyphCodeEntry& ce = f->codes[GlyphCodeIndex(entry)];
        // The cached flag is set here only to skip duplicates within this text. The cap at
        // slotCount means the fill below never evicts a code it gathered in the same call.
        if (!ce.cached && gathered < f->slotCount) {
            ce.cached = 1;
            std::memcpy(distinct + size_t(gathered) * 3, entry, 3);
            codes[gathered] = uint16_t(GlyphCodeIndex(entry));
            ++gathered;
        }
    }
    // The flags are restored before filling, so FillGlyphCache marks as cached only the glyphs it
    // actually rendered. Codes whose outline fails stay uncached.
    for (int32_t k = 0; k < gathered; ++k)
        f->codes[codes[k]].cached = 0;
    if (gathered > 0) FillGlyphCache(font, gathered, distinct);
    // The count covers every character of the text, cached or not.
    if (countOut) *countOut = count;
    if (area) FreeTrackedMemory(area);
    return 0;
}
