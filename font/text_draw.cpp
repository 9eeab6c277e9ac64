/*
 * Draws or measures text with a font handle. RenderOrMeasureText is the core: it splits the text
 * into 3-byte character entries, makes sure each has a glyph slot in the font's cache, and then
 * adds up the advance. Along the way it draws each glyph onto textures for texture-mode fonts, or
 * into a MEMIMG for memory-mode fonts, or only measures. RenderTextWithFontHandle picks the
 * texture or memory path and wraps it in mask saving and subtract emulation. RenderTextToMemImg
 * measures first, then either draws straight into the target or draws into a colour-keyed scratch
 * image that it composites afterwards.
 */
#include "font/text_draw.h"

#include <cstdarg>
#include <cstring>

#include "core/byte_string.h"
#include "core/log.h"
#include "core/maths.h"
#include "core/message_pump.h"
#include "core/tracked_memory.h"
#include "font/glyph_cache.h"
#include "graphics/device_draw.h"
#include "graphics/draw_state.h"
#include "graphics/graph.h"
#include "graphics/graphics_math.h"
#include "graphics/mask_screen.h"
#include "graphics/screen_state.h"
#include "graphics/software_screen.h"
#include "graphics/software_draw.h"
#include "softrender/blit.h"

namespace {

// Entry buffer shared by every call for texts of up to 256 bytes; longer texts get a tracked
// allocation of 3 bytes per text byte instead.
uint8_t g_walkerEntries[256 * 3];

// Pixel values are written directly into memory images; tints are used as the draw tint for
// texture passes.
struct TextColours {
    uint32_t textPixel, edgePixel; // screen pixel values
    uint32_t textTint, edgeTint;   // 0xFF000000 | RGB
};

// Scales each channel by the matching channel of the current draw tint, for example red 200 under
// tint red 0x80 gives 200*128/255 = 100. The pixel has the bits set by PackScreenColor(0, 0, 0)
// masked off, and the tint is made fully opaque.
void MakeColour(uint32_t colour, uint32_t* pixel, uint32_t* tint) {
    int r = 0, g = 0, b = 0;
    UnpackScreenColor(colour, &r, &g, &b);
    DWORD t = GetDrawTint();
    r = r * int((t >> 16) & 0xFF) / 255;
    g = g * int((t >> 8) & 0xFF) / 255;
    b = b * int(t & 0xFF) / 255;
    *pixel = PackScreenColor(BYTE(r), BYTE(g), BYTE(b)) & ~PackScreenColor(0, 0, 0);
    *tint = 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// One channel of a mixed anti-aliased edge pixel: edge + floor((text - edge) * r / 256).
int MixChannel(int text, int edge, int r) {
    // Negative products are rounded toward minus infinity, so d = -300 gives -((300+255)/256) =
    // -2.
    int d = (text - edge) * r;
    return edge + (d >= 0 ? d / 256 : -((-d + 255) / 256));
}

// Unpacks the 5-6-5 fields of text colour c and edge colour g and moves each field r/256 of the
// way from edge to text.
uint32_t Mix565(uint32_t c, uint32_t g, int r) {
    int red = MixChannel(int(c >> 11) & 31, int(g >> 11) & 31, r);
    int green = MixChannel(int(c >> 5) & 63, int(g >> 5) & 63, r);
    int blue = MixChannel(int(c) & 31, int(g) & 31, r);
    return uint32_t(red << 11 | green << 5 | blue);
}

// Mixes only the three low bytes; the top byte of the result stays zero.
uint32_t Mix8888(uint32_t c, uint32_t g, int r) {
    uint32_t out = 0;
    for (int s = 0; s < 24; s += 8)
        out |= uint32_t(MixChannel(int(c >> s) & 255, int(g >> s) & 255, r)) << s;
    return out;
}

// Cache value of glyph pixel (i, j) of a memory-mode slot.
int CacheValue(const FontRecord* f, int32_t cellIndex, int i, int j) {
    // Outside the cell counts as uncovered.
    if (i < 0 || j < 0 || i >= f->cellSize || j >= f->cellSize) return 0;
    // Cells are stacked vertically in memory, so row j of cell n is cache row n*cellSize+j.
    const uint8_t* line = f->memCachePixels + size_t(cellIndex * f->cellSize + j) * f->memCachePitch;
    // 1-bit caches pack eight pixels per byte, most significant bit first.
    if (f->memCacheBits == 1) return (line[i >> 3] >> (7 - (i & 7))) & 1;
    return line[i];
}

// Writes one glyph's pixels straight into the target, pixel by pixel, interpreting cache values
// according to the font kind.
void DrawGlyphToMemImg(const FontRecord* f, const GlyphSlot* slot, int32_t x, int32_t y, int32_t a,
                       int32_t vertical, MEMIMG* target, const RECT* clip, int32_t keepBackground,
                       const TextColours& col) {
    const int W = slot->width, Hg = slot->height, H = f->height;
    RECT d0;
    if (!vertical) {
        d0 = {x + a + slot->xOffset, y + slot->yOffset, 0, 0};
        d0.right = d0.left + W;
        d0.bottom = d0.top + Hg;
    } else {
        // Vertical text turns the glyph a quarter turn clockwise: across the line it spans
        // H-yOffset-Hg to H-yOffset, and along the line it starts at the pen a plus xOffset.
        d0 = {x + H - slot->yOffset - Hg, y + a + slot->xOffset, x + H - slot->yOffset,
              y + a + slot->xOffset + W};
    }
    // d is clipped, but d0 stays unclipped so cache coordinates remain relative to the glyph's own
    // origin.
    RECT d = d0;
    if (clip) ClipRectToRect(&d, clip);
    // Never outside the target itself.
    RECT whole = {0, 0, target->width, target->height};
    ClipRectToRect(&d, &whole);
    if (d.right <= d.left || d.bottom <= d.top) return;
    const int depth = GetScreenBitDepth();
    const bool aa = f->kind & 2;
    // Anti-aliased fonts draw nothing on 8-bit screens.
    if (depth == 8 && aa) return;
    // 16-bit anti-aliased targets use 4 bytes per pixel: the 565 colour plus an alpha word.
    const int bytes = depth == 32 ? 4 : depth == 16 ? (aa ? 4 : 2) : 1;
    const int32_t pitch = target->base->pitch;
    const uint32_t c = col.textPixel, g = col.edgePixel;
    for (LONG py = d.top; py < d.bottom; ++py) {
        uint8_t* row = target->pixels + size_t(py) * pitch;
        for (LONG px = d.left; px < d.right; ++px) {
            int i, j;
            if (!vertical) {
                i = px - d0.left;
                j = py - d0.top;
            } else {
                // Inverse of the clockwise turn: screen columns run backwards over glyph rows, and
                // screen rows run over glyph columns.
                j = d0.right - 1 - px;
                i = py - d0.top;
            }
            int v = CacheValue(f, slot->cellIndex, i, j);
            uint8_t* p = row + size_t(px) * bytes;
            bool covered = true;
            uint32_t value = 0;
            uint32_t alpha = 0;
            bool withAlpha = false;
            // Kind 0 is one-level coverage, kind 1 has value 1 for text and 2 for edge, kind 2 has
            // levels 1 to 15 (alpha v*16, so 15 gives 240), and kind 3 packs the text level in the
            // low nibble and the edge level in the high nibble.
            switch (f->kind) {
            case 0:
                covered = v != 0;
                value = c;
                break;
            case 1:
                covered = v == 1 || v == 2;
                // At 32 bits the edge pixel's top byte is cleared.
                value = v == 1 ? c : (depth == 32 ? (g & 0x00FFFFFF) : g);
                break;
            case 2:
                covered = v >= 1 && v <= 15;
                value = c;
                alpha = uint32_t(v) * 16;
                withAlpha = true;
                break;
            case 3: {
                int t = v & 15, o = v >> 4;
                withAlpha = true;
                if (t == 0 && o == 0) {
                    covered = false;
                } else if (t == 0) {
                    value = g;
                    alpha = uint32_t(o) * 16;
                } else if (t == 15) {
                    value = c;
                    alpha = 255;
                } else {
                    // Partial text over edge: m is the combined coverage and r the text share. For
                    // example t=5, o=10 gives m=180, r=113, so the colour lies 113/256 of the way
                    // from edge to text, with alpha 180.
                    int m = (15 - t) * o + 16 * t;
                    int r = (t * 4096) / m;
                    value = depth == 32 ? Mix8888(c, g, r) : Mix565(c, g, r);
                    alpha = uint32_t(m);
                }
                break;
            }
            }
            if (!covered) {
                // Uncovered pixels are zeroed unless the caller keeps the background.
                if (!keepBackground) std::memset(p, 0, size_t(bytes));
                continue;
            }
            if (depth == 8) {
                *p = uint8_t(value);
            } else if (depth == 16 && !withAlpha) {
                uint16_t v16 = uint16_t(value);
                std::memcpy(p, &v16, 2);
            } else if (depth == 16) {
                // The 16-bit alpha layout puts the colour in the low half and the alpha in the
                // high half.
                uint32_t v32 = (value & 0xFFFF) | (alpha << 16);
                std::memcpy(p, &v32, 4);
            } else {
                uint32_t v32 = withAlpha ? ((value & 0x00FFFFFF) | (alpha << 24)) : value;
                std::memcpy(p, &v32, 4);
            }
        }
    }
}

// The draw area narrowed to `r` (inside the current one) for the draws of `draw`, then put back.
template <class Draw> void WithNarrowedArea(RECT r, Draw draw) {
    const RECT saved = GetDrawArea();
    ClipRectToRect(&r, &saved);
    // An empty intersection draws nothing and leaves the draw area untouched.
    if (r.right <= r.left || r.bottom <= r.top) return;
    SetDrawingRect(r.left, r.top, r.right, r.bottom);
    draw();
    SetDrawingRect(saved.left, saved.top, saved.right, saved.bottom);
}

// A graph turned a quarter turn clockwise: its point (u, v) lands at (x0 - v * sx - 0.5,
// y0 + u * sy - 0.5), where (x0, y0) is where its top-left corner goes.
void DrawGraphQuarterTurned(float x0, float y0, float sx, float sy, GraphHandle graph) {
    int gw = 0, gh = 0;
    GetGraphDimensions(graph, &gw, &gh);
    const float left = x0 - 0.5f, top = y0 - 0.5f;
    // Turning clockwise sends the graph's height leftward, so right lies gh*sx left of left.
    const float right = left - float(gh) * sx, bottom = top + float(gw) * sy;
    DrawGraphToQuad(left, top, left, bottom, right, bottom, right, top, graph, 1);
}

// Draws the glyph's cell from the edge graph and then from the cache graph, each with its own
// tint. It clears the blend-graph choice for the draws and restores both it and the tint
// afterwards.
void DrawGlyphToTextures(const FontRecord* f, const GlyphSlot* slot, int32_t x, int32_t y, double advance,
                         int32_t vertical, bool useRates, double xRate, double yRate,
                         const TextColours& col) {
    int32_t cx, cy;
    GlyphCellOrigin(f, slot->cellIndex, &cx, &cy);
    int blendGraph = -1, pos = 0, range = 0;
    GetBlendGraphChoice(&blendGraph, &pos, &range);
    const DWORD tint = GetDrawTint();
    ChooseBlendGraph(-1, 0, 0);
    const int W = slot->width, Hg = slot->height, H = f->height;
    // The edge pass runs only for kinds with bit 0 set and an existing edge graph.
    const bool edge = (f->kind & 1) && f->edgeGraph >= 0;
    GraphHandle graphs[2] = {edge ? f->edgeGraph : -1, f->cacheGraph};
    const uint32_t tints[2] = {col.edgeTint, col.textTint};
    const int32_t a = TruncateDoubleToInt(advance);
    for (int n = 0; n < 2; ++n) {
        const GraphHandle graph = graphs[n];
        if (graph < 0) continue;
        SetTintPacked(tints[n]);
        if (!vertical && !useRates) {
            // Unscaled horizontal glyphs copy the cell at the truncated pen position.
            DrawGraphPart(x + a + slot->xOffset, y + slot->yOffset, cx, cy, W, Hg, graph, 1, 0);
        } else if (!vertical) {
            // Stretched glyphs use the double advance so fractional pen positions are kept.
            const float x1 = float(x + advance + slot->xOffset * xRate),
                        y1 = float(y + slot->yOffset * yRate);
            DrawGraphPartStretchedF(x1, y1, x1 + float(W * xRate), y1 + float(Hg * yRate), cx, cy, W, Hg,
                                    graph, 1);
        } else if (!useRates) {
            // The whole cache graph is turned; the narrowed area shows only this glyph's cell.
            const int32_t x0 = x + H - slot->yOffset, y0 = y + a + slot->xOffset;
            WithNarrowedArea({x0 - Hg - 1, y0, x0 + 1, y0 + W}, [&] {
                // Passing (x0+cy, y0-cx) puts the cell's corner (cx, cy) at (x0, y0); the area is
                // one pixel wider to cover the half-pixel shift.
                DrawGraphQuarterTurned(float(x0 + cy), float(y0 - cx), 1.0f, 1.0f, graph);
            });
        } else {
            // Across the line scaled by xRate, along it by yRate, from a graph of the cell alone.
            const double x0 = x + (H - slot->yOffset) * xRate, y0 = y + advance + slot->xOffset * yRate;
            const int32_t ix0 = TruncateDoubleToInt(x0), iy0 = TruncateDoubleToInt(y0);
            // A graph of the cell alone lets it be scaled; if it cannot be made, this pass is
            // skipped.
            GraphHandle cell = CreateRegionGraph(cx, cy, W, Hg, graph);
            if (cell == -1) continue;
            // Filter mode 1 is set only for the text pass.
            if (n == 1) SetDrawFilterMode(1);
            WithNarrowedArea(
                {TruncateDoubleToInt(x0 - Hg * xRate) - 1, iy0, ix0 + 1,
                 iy0 + TruncateDoubleToInt(W * yRate) + 1},
                [&] { DrawGraphQuarterTurned(float(x0), float(y0), float(xRate), float(yRate), cell); });
            ReleaseGraph(cell);
        }
    }
    ChooseBlendGraph(blendGraph, pos, range);
    SetTintPacked(tint);
}

} // namespace

// Mode 1 draws and any other mode only measures. Returns the total advance in whole pixels, 0 for
// empty text (with out left untouched), or -1 on failure.
int RenderOrMeasureText(int32_t mode, int32_t x, int32_t y, uint8_t useRates, double xRate, double yRate,
                        const char* text, uint32_t colour, MEMIMG* target, const RECT* clip,
                        int32_t keepBackground, FontHandle font, uint32_t edgeColour, int32_t length,
                        int32_t vertical, int32_t out[2]) {
    if (IsDrawingBlocked()) return -1;
    FontRecord* f = GetFontRecord(font);
    if (!f) return -1;
    // Rates are dropped for memory fonts and for drawing without useRates. Measuring a texture
    // font keeps the given rates even when useRates is 0.
    if ((mode == 1 && !useRates) || !f->textureMode) {
        xRate = yRate = 1.0;
        useRates = 0;
    }
    double scale = vertical ? yRate : xRate;
    TextColours col{};
    MakeColour(colour, &col.textPixel, &col.textTint);
    MakeColour(edgeColour, &col.edgePixel, &col.edgeTint);
    if (!text || !*text) return 0;
    int32_t bytes = int32_t(std::strlen(text));
    // A length of -1 or any length at or above strlen means the whole text; other negative lengths
    // mean none of it.
    if (length != -1 && length < bytes) bytes = length < 0 ? 0 : length;
    uint8_t* entries = g_walkerEntries;
    uint8_t* area = nullptr;
    if (bytes > 256) {
        area = static_cast<uint8_t*>(TRACKED_ALLOC(uint32_t(bytes) * 3));
        if (!area) return -1;
        entries = area;
    }
    int32_t count = 0;
    // Fills entries with count entries and caches the distinct uncached codes.
    if (CollectUncachedCodes(bytes, text, font, entries, &count) != 0) {
        if (area) FreeTrackedMemory(area);
        return -1;
    }
    double advance = 0.0;
    for (int32_t n = 0; n < count; ++n) {
        const uint8_t* entry = entries + size_t(n) * 3;
        GlyphCodeEntry& ce = f->codes[GlyphCodeIndex(entry)];
        // Entries still without a slot are rendered one at a time.
        GlyphSlot* slot = ce.cached ? ce.slot : FillGlyphCache(font, 1, entry);
        if (!slot) {
            AppendLogFormat("テキストキャッシュの作成に失敗しました");
            if (area) FreeTrackedMemory(area);
            return -1;
        }
        bool space = (entry[0] == 0x20 && entry[1] == 0) || (entry[0] == 0x81 && entry[1] == 0x40);
        // The two space codes and empty glyphs are skipped when drawing but still advance the pen.
        if (mode == 1 && !space && !(slot->width == 0 && slot->height == 0)) {
            // Texture fonts draw only without a target, and memory fonts only with one.
            if (f->textureMode) {
                if (!target)
                    DrawGlyphToTextures(f, slot, x, y, advance, vertical, useRates, xRate, yRate, col);
            } else if (target) {
                DrawGlyphToMemImg(f, slot, x, y, TruncateDoubleToInt(advance), vertical, target, clip,
                                  keepBackground, col);
            }
        }
        // Spacing is added before scaling: advance 10, spacing 2 and scale 1.5 give 18.
        advance += (slot->advance + f->spacing) * scale;
    }
    int32_t total = TruncateDoubleToInt(advance);
    if (out) {
        // out gets width then height as laid out on screen, with the font height across the line.
        out[0] = vertical ? f->height : total;
        out[1] = vertical ? total : f->height;
    }
    if (area) FreeTrackedMemory(area);
    return total;
}

int RenderTextToTextures(int32_t x, int32_t y, const char* text, uint32_t colour, uint32_t edgeColour,
                         int32_t vertical, FontHandle font) {
    FontRecord* f = GetFontRecord(font);
    if (!f || !f->textureMode) return 0;
    // The cache graph is remade before any glyph is drawn from it.
    RemakeFontCacheGraph(font);
    RECT clip = GetDrawArea();
    RenderOrMeasureText(1, x, y, 0, 1.0, 1.0, text, colour, nullptr, &clip, 1, font, edgeColour,
                        int32_t(std::strlen(text)), vertical, nullptr);
    return 0;
}

int RenderTextToMemImg(int32_t x, int32_t y, const char* text, uint32_t colour, uint32_t edgeColour,
                       int32_t vertical, FontHandle font) {
    FontRecord* f = GetFontRecord(font);
    MEMIMG* target = GetTargetMemImg();
    if (!f || !target) return 0;
    int32_t box[2] = {0, 0};
    // Measures the text box first, with no edge colour and the whole text.
    RenderOrMeasureText(0, 0, 0, 0, 1.0, 1.0, text, colour, nullptr, nullptr, 0, font, 0, -1, vertical, box);
    bool aa = f->kind & 2;
    int mode = 0, param = 0;
    GetDrawBlend(&mode, &param);
    // Plain fonts with opaque blending draw straight into the target.
    if (!aa && (mode == 0 || (mode == 1 && param == 255))) {
        RECT clip = GetDrawArea();
        RenderOrMeasureText(1, x, y, 0, 1.0, 1.0, text, colour, target, &clip, 1, font, edgeColour, -1,
                            vertical, nullptr);
        return 0;
    }
    MEMIMG* scratch = GetTextScratchMemImg(aa ? 1 : 0);
    if (!IsMemImgReady(scratch)) return 0;
    RECT b = {0, 0, box[0], box[1]};
    RECT screen = {0, 0, scratch->width, scratch->height};
    ClipRectToRect(&b, &screen);
    uint32_t key;
    if (aa) {
        // A key for non-anti-aliased scratch images is stepped up from the current transparent
        // colour until it differs from both the text and edge colours.
        key = 0;
    } else {
        key = scratch->base->transparentColor;
        while (key == colour || key == edgeColour)
            ++key;
    }
    scratch->base->transparentColor = key;
    // The box is filled with the key, so pixels the glyphs leave uncovered stay transparent when
    // composited.
    PaintMemImgRect(scratch, &b, key);
    RenderOrMeasureText(1, 0, 0, 0, 1.0, 1.0, text, colour, scratch, &b, 1, font, edgeColour, -1, vertical,
                        nullptr);
    // The text box goes on the target untinted, clipped to the draw area.
    BlitParams params = CurrentBlitParams();
    // The colours already carry the draw tint from MakeColour, so compositing uses a white tint.
    params.tint = 0xFFFFFF;
    RECT area = {x, y, x + b.right, y + b.bottom};
    ClipRectToRect(&area, &params.area);
    params.area = area;
    if (area.right > area.left && area.bottom > area.top)
        CompositeMemImgWith(params, target, scratch, x, y, 1, GetBlendMemImg());
    return 0;
}

int RenderTextWithFontHandle(int32_t x, int32_t y, const char* text, uint32_t colour, FontHandle font,
                             uint32_t edgeColour, int32_t vertical) {
    // Empty text, blocked drawing and an empty draw area return 0 without checking the handle.
    if (!text || !*text || IsDrawingBlocked() || IsDrawAreaEmpty()) return 0;
    FontRecord* f = GetFontRecord(font);
    if (!f) {
        AppendLogText("フォントハンドル値が異常です\n");
        return -1;
    }
    WaitWhileInactive();
    bool mask = IsMaskDrawingOn() != 0;
    RECT r{};
    int mode = 0, param = 0;
    GetDrawBlend(&mode, &param);
    const RECT drawArea = GetDrawArea();
    // The affected region runs from (x, y) to the draw-area edge along the line and size+3 pixels
    // across it; it is needed for masking, texture subtract and front-screen drawing.
    if ((mode == 3 && f->textureMode) || mask || GetDrawTarget() == DrawTarget_FrontScreen) {
        int32_t size = GetFontSize(font);
        if (!vertical)
            r = {x, y, drawArea.right, y + size + 3};
        else
            r = {x, y, x + size + 3, drawArea.bottom};
        // Starting right of the draw area draws nothing, but this is checked only on this path.
        if (x >= drawArea.right) return 0;
        if (mask) SaveMaskedRegion(&r);
    }
    if (f->textureMode && mode == 3 && !IsBlendOpSupported()) {
        // Subtract without the device's blend operation: invert, draw added, invert back.
        BeginSubtractEmulation(&r);
        RenderTextToTextures(x, y, text, colour, edgeColour, vertical, font);
        EndSubtractEmulation(&r);
    } else if (f->textureMode)
        RenderTextToTextures(x, y, text, colour, edgeColour, vertical, font);
    else
        RenderTextToMemImg(x, y, text, colour, edgeColour, vertical, font);
    if (mask) ApplyMaskToRegion(&r);
    return 0;
}

int RenderDefaultFontText(int32_t x, int32_t y, const char* text, uint32_t colour, uint32_t edgeColour) {
    // The default font is refreshed before each use.
    RefreshDefaultFont();
    return RenderTextWithFontHandle(x, y, text, colour, g_fontSystem.defaultFont, edgeColour, 0);
}

int RenderDefaultFontFormatted(int32_t x, int32_t y, uint32_t colour, const char* format, ...) {
    char buffer[2048];
    va_list args;
    va_start(args, format);
    // Output longer than the 2048-byte buffer is bounded by FormatTextBounded; the text is drawn
    // without an edge colour, horizontally.
    FormatTextBounded(buffer, sizeof buffer, format, args);
    va_end(args);
    RefreshDefaultFont();
    return RenderTextWithFontHandle(x, y, buffer, colour, g_fontSystem.defaultFont, 0, 0);
}

int MeasureDefaultFontText(const char* text, int32_t length, int32_t vertical) {
    RefreshDefaultFont();
    // Returns the advance in pixels, or -1 on failure.
    return RenderOrMeasureText(0, 0, 0, 0, 1.0, 1.0, text, 0, nullptr, nullptr, 0, g_fontSystem.defaultFont,
                               0, length, vertical, nullptr);
}
