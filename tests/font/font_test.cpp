#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include "core/log.h"
#include "core/tracked_memory.h"
#include "core/window_internal.h"
#include "graphics/screen_state_internal.h"
#include "font/font_handle.h"
#include "font/glyph_cache.h"
#include "font/text_draw.h"
#include "graphics/draw_state.h"
#include "graphics/screen_state.h"
#include "image/memimg.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

// A 32-bit target image owned by the test.
struct Target {
    MemImgBase base{};
    MEMIMG view{};
    std::vector<uint32_t> pixels;
    Target(int w, int h) : pixels(size_t(w) * h, 0) {
        base.width = w;
        base.height = h;
        base.pitch = w * 4;
        base.colorType = 1;
        base.pixels = reinterpret_cast<uint8_t*>(pixels.data());
        view.mark = MEMIMG_MARK;
        view.width = w;
        view.height = h;
        view.pixels = base.pixels;
        view.base = &base;
    }
    uint32_t at(int x, int y) const { return pixels[size_t(y) * base.width + x]; }
};

class FontTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Fonts are made for a live window: one that an earlier test's engine run closed would
        // refuse them.
        g_window.destroyed = 0;
        g_screenState.bits = 32;
        SetTintPacked(0xFFFFFF);
        ASSERT_EQ(IsDrawingBlocked(), 0);
        std::memset(&g_fontSystem, 0, sizeof g_fontSystem);
        g_fontSystem.defaultFont = -1;
    }
    void TearDown() override {
        for (int slot = 0; slot < kFontSlots; ++slot)
            if (FontRecord* f = FontRecordAt(slot)) DestroyFontHandle(0x20000000 | (f->check << 16) | slot);
        g_screenState.bits = 0;
    }
};

// FreeType's own rendering of one character, the way the font layer sizes the face.
struct ReferenceGlyph {
    int left = 0, top = 0, width = 0, rows = 0, advance = 0;
    std::vector<uint8_t> coverage; // 0/1 for mono, 0-255 for grey
};

ReferenceGlyph RenderWithFreeType(const std::string& file, int cellHeight, char32_t ch, bool mono) {
    ReferenceGlyph g;
    FT_Library lib;
    FT_Init_FreeType(&lib);
    FT_Face face;
    EXPECT_EQ(FT_New_Face(lib, file.c_str(), 0, &face), 0);
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    double ppem = cellHeight * double(face->units_per_EM) / (os2->usWinAscent + os2->usWinDescent);
    FT_Set_Char_Size(face, 0, FT_F26Dot6(ppem * 64 + 0.5), 72, 72);
    FT_Load_Char(face, ch, FT_LOAD_NO_BITMAP | (mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL));
    FT_Render_Glyph(face->glyph, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL);
    const FT_Bitmap& bm = face->glyph->bitmap;
    g.left = face->glyph->bitmap_left;
    g.top = face->glyph->bitmap_top;
    g.width = int(bm.width);
    g.rows = int(bm.rows);
    g.advance = int((face->glyph->advance.x + 32) >> 6);
    for (int y = 0; y < g.rows; ++y)
        for (int x = 0; x < g.width; ++x) {
            const uint8_t* row = bm.buffer + y * bm.pitch;
            g.coverage.push_back(mono ? ((row[x >> 3] >> (7 - (x & 7))) & 1) : row[x]);
        }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return g;
}

TEST_F(FontTest, DrawnGlyphsMatchFreeTypesRendering) {
    struct Case {
        const char* text;
        char32_t ch;
        int kind;
    } cases[] = {{"あ", U'あ', 0}, {"A", U'A', 0}, {"漢", U'漢', 2}, {"g", U'g', 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FontHandle font = CreateFontToHandle(nullptr, 24, 2, c.kind, 1, -1, 0);
        ASSERT_GE(font, 0);
        FontRecord* f = GetFontRecord(font);
        std::string file = TestFontFile(f->gdiFont);
        ASSERT_FALSE(file.empty());
        ReferenceGlyph ref = RenderWithFreeType(file, 24, c.ch, c.kind == 0);
        ASSERT_GT(ref.rows, 5);
        ASSERT_GT(ref.width, 5);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, f->gdiFont);
        TEXTMETRICA tm{};
        GetTextMetricsA(dc, &tm);
        SelectObject(dc, old);
        DeleteDC(dc);

        Target t(64, 48);
        RECT clip = {0, 0, 64, 48};
        const int x = 10, y = 5;
        uint32_t white = PackScreenColor(255, 255, 255);
        int width =
            RenderOrMeasureText(1, x, y, 0, 1, 1, c.text, white, &t.view, &clip, 1, font, 0, -1, 0, nullptr);
        EXPECT_EQ(width, ref.advance);
        for (int gy = 0; gy < ref.rows; ++gy)
            for (int gx = 0; gx < ref.width; ++gx) {
                uint32_t px = t.at(x + ref.left + gx, y + tm.tmAscent - ref.top + gy);
                int cov = ref.coverage[size_t(gy) * ref.width + gx];
                if (c.kind == 0) {
                    EXPECT_EQ(px != 0, cov != 0) << gx << "," << gy;
                } else {
                    int level = (cov * 16 + 127) / 255; // 17 grey levels; the cache keeps level - 1
                    uint32_t alpha = level >= 2 ? uint32_t(level - 1) * 16 : 0;
                    EXPECT_EQ(px >> 24, alpha) << gx << "," << gy;
                }
            }
        DestroyFontHandle(font);
    }
}

TEST_F(FontTest, MeasureEqualsDrawnWidthAndSpacingAdds) {
    FontHandle font = CreateFontToHandle(nullptr, 16, 2, 0, 1, -1, 0);
    ASSERT_GE(font, 0);
    const char* text = "Tokyo 東京 タワー";
    Target t(400, 40);
    RECT clip = {0, 0, 400, 40};
    int drawn = RenderOrMeasureText(1, 0, 0, 0, 1, 1, text, PackScreenColor(255, 255, 255), &t.view, &clip, 1,
                                    font, 0, -1, 0, nullptr);
    int box[2] = {0, 0};
    int measured = RenderOrMeasureText(0, 0, 0, 0, 1, 1, text, 0, nullptr, nullptr, 0, font, 0, -1, 0, box);
    EXPECT_EQ(drawn, measured);
    EXPECT_EQ(box[0], measured);
    EXPECT_EQ(box[1], GetFontRecord(font)->height);
    int rightmost = -1;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 400; ++x)
            if (t.at(x, y)) rightmost = std::max(rightmost, x);
    EXPECT_LT(rightmost, measured);
    EXPECT_GT(rightmost, measured - 16);
    // Spacing adds to every character, and vertical text advances the same way.
    int chars = 12; // "Tokyo 東京 タワー": 5 + 1 + 2 + 1 + 3
    SetFontSpacing(2, font);
    EXPECT_EQ(RenderOrMeasureText(0, 0, 0, 0, 1, 1, text, 0, nullptr, nullptr, 0, font, 0, -1, 0, nullptr),
              measured + 2 * chars);
    EXPECT_EQ(RenderOrMeasureText(0, 0, 0, 0, 1, 1, text, 0, nullptr, nullptr, 0, font, 0, -1, 1, nullptr),
              measured + 2 * chars);
    EXPECT_EQ(RenderOrMeasureText(0, 0, 0, 0, 1, 1, "", 0, nullptr, nullptr, 0, font, 0, -1, 0, box), 0);
}

TEST_F(FontTest, CacheEvictsTheOldestGlyphFirst) {
    FontHandle font = CreateFontToHandle(nullptr, 16, 2, 0, 1, -1, 0);
    FontRecord* f = GetFontRecord(font);
    ASSERT_NE(f, nullptr);
    f->slotCount = 3; // a tiny cache: three cells
    ClearGlyphCache(font);
    int32_t count = 0;
    CollectUncachedCodes(-1, "AAB", font, nullptr, &count); // 'A' gathered once
    EXPECT_EQ(count, 3);
    EXPECT_EQ(f->ring, 2);
    CollectUncachedCodes(-1, "CD", font, nullptr, &count); // D takes slot 0 and evicts A
    EXPECT_EQ(f->ring, 1);
    EXPECT_EQ(f->codes['A'].cached, 0u);
    EXPECT_EQ(f->codes['B'].cached, 1u);
    EXPECT_EQ(f->codes['D'].slot, &f->slots[0]);
    // A two-byte character keeps its bytes in its index: first byte low.
    const char hiragana[] = "\x82\xA0";
    CollectUncachedCodes(-1, hiragana, font, nullptr, &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(f->codes[0xA082].cached, 1u);
}

TEST_F(FontTest, ClearingTheCacheForgetsEveryCachedCode) {
    FontHandle font = CreateFontToHandle(nullptr, 16, 2, 0, 1, -1, 0);
    FontRecord* f = GetFontRecord(font);
    ASSERT_NE(f, nullptr);
    f->slotCount = 3;
    ClearGlyphCache(font);
    int32_t count = 0;
    // Evictions, a two-byte character and a code gathered twice in one text.
    CollectUncachedCodes(-1, "ABCDE\x82\xA0", font, nullptr, &count);
    CollectUncachedCodes(-1, "FF", font, nullptr, &count);
    ASSERT_EQ(f->codes['F'].cached, 1u);
    ClearGlyphCache(font);
    for (const GlyphCodeEntry& e : f->codes)
        ASSERT_TRUE(e.cached == 0 && e.slot == nullptr);
    for (int32_t i = 0; i < f->slotCount; ++i)
        EXPECT_FALSE(f->slots[i].used);
    EXPECT_EQ(f->ring, 0);
    CollectUncachedCodes(-1, "F", font, nullptr, &count);
    EXPECT_EQ(f->codes['F'].slot, &f->slots[0]);
}

TEST_F(FontTest, AFontMadeAfterADestroyedOneStartsWithAnEmptyCache) {
    for (int round = 0; round < 3; ++round) {
        FontHandle old = CreateFontToHandle(nullptr, 16, 2, 0, 1, -1, 0);
        FontRecord* o = GetFontRecord(old);
        ASSERT_NE(o, nullptr);
        o->slotCount = 3; // evictions as well
        ClearGlyphCache(old);
        int32_t count = 0;
        CollectUncachedCodes(-1, "ABCD\x82\xA0", old, nullptr, &count);
        SetFontSpacing(3, old);
        int32_t flag = 0;
        AttachFontDeletedFlag(old, &flag);
        DestroyFontHandle(old);
        EXPECT_EQ(flag, 1);
        FontHandle font = CreateFontToHandle(nullptr, 12, 2, 0, 1, -1, 0);
        FontRecord* f = GetFontRecord(font);
        ASSERT_NE(f, nullptr);
        for (const GlyphCodeEntry& e : f->codes)
            ASSERT_TRUE(e.cached == 0 && e.slot == nullptr) << round;
        for (const GlyphSlot& s : f->slots)
            ASSERT_FALSE(s.used) << round;
        EXPECT_EQ(f->ring, 0);
        EXPECT_EQ(f->spacing, 0);
        EXPECT_EQ(f->deletedFlag, nullptr);
        EXPECT_EQ(f->size, 12);
        CollectUncachedCodes(-1, "B", font, nullptr, &count);
        EXPECT_EQ(f->codes['B'].slot, &f->slots[0]);
        DestroyFontHandle(font);
    }
}

TEST_F(FontTest, HandlesTableLimitAndDeletedFlag) {
    std::vector<FontHandle> fonts;
    for (int i = 0; i < kFontSlots; ++i)
        fonts.push_back(CreateFontToHandle(nullptr, 12, 2, 0, 1, -1, 0));
    for (FontHandle h : fonts)
        EXPECT_GE(h, 0);
    EXPECT_EQ(CreateFontToHandle(nullptr, 12, 2, 0, 1, -1, 0), -1);
    int32_t flag = 7;
    AttachFontDeletedFlag(fonts[5], &flag);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(DestroyFontHandle(fonts[5]), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(DestroyFontHandle(fonts[5]), -1);
    EXPECT_EQ(GetFontSize(fonts[5]), -1);
    FontHandle again = CreateFontToHandle(nullptr, 12, 2, 0, 1, -1, 0);
    EXPECT_EQ(again & 0xFFFF, 5); // the freed slot is the next one used
    EXPECT_NE(again, fonts[5]);   // with a new check value
}

TEST_F(FontTest, CellSizesAndEdgeKinds) {
    FontHandle edged = CreateFontToHandle(nullptr, 16, 2, 0, 1, 3, 0); // edge size 3 turns kind 0 into 1
    FontRecord* f = GetFontRecord(edged);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind, 1);
    EXPECT_EQ(f->cellSize % 8, 0);
    EXPECT_GE(f->cellSize, f->height);
    EXPECT_EQ(f->memCacheBits, 8);
    EXPECT_EQ(f->slotCount, std::max(20, std::min(2024, 0x50000 / (f->cellSize * f->cellSize))));
    // A space has only an advance (plus the edge on both sides).
    int32_t n;
    CollectUncachedCodes(-1, " ", edged, nullptr, &n);
    EXPECT_EQ(f->codes[' '].slot->width, 6);
    EXPECT_EQ(f->codes[' '].slot->height, 6);
    FontHandle plain = CreateFontToHandle(nullptr, 16, 2, 1, 1, -1, 0);
    EXPECT_EQ(GetFontRecord(plain)->edgeSize, 1);
    // An out-of-range character set is refused instead of indexing past the table.
    EXPECT_EQ(CreateFontToHandle(nullptr, 16, 2, 0, 9, -1, 0), -1);
}

TEST_F(FontTest, EdgeOutlineMarks) {
    // Memory kind 1 with a 1-pixel edge: glyph pixels are 1, their four neighbours 2, never the pixel itself.
    FontHandle font = CreateFontToHandle(nullptr, 16, 2, 1, 1, 1, 0);
    FontRecord* f = GetFontRecord(font);
    int32_t n;
    CollectUncachedCodes(-1, "I", font, nullptr, &n);
    GlyphSlot* s = f->codes['I'].slot;
    ASSERT_NE(s, nullptr);
    const uint8_t* cell = f->memCachePixels + size_t(s->cellIndex) * f->cellSize * f->memCachePitch;
    int ones = 0;
    for (int y = 0; y < f->cellSize; ++y)
        for (int x = 0; x < f->cellSize; ++x) {
            uint8_t v = cell[y * f->memCachePitch + x];
            if (v == 1) {
                ++ones;
                continue;
            }
            bool nextToGlyph = false;
            const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
            for (int k = 0; k < 4; ++k) {
                int nx = x + dx[k], ny = y + dy[k];
                if (nx >= 0 && ny >= 0 && nx < f->cellSize && ny < f->cellSize &&
                    cell[ny * f->memCachePitch + nx] == 1)
                    nextToGlyph = true;
            }
            EXPECT_EQ(v == 2, nextToGlyph) << x << "," << y;
        }
    EXPECT_GT(ones, 5);
}

TEST_F(FontTest, DefaultFontIsRemadeOnlyWhenASettingChanges) {
    g_fontSystem.defaultSize = 16;
    g_fontSystem.defaultThickness = 6;
    g_fontSystem.defaultEdgeSize = 1;
    g_fontSystem.defaultCharsetIndex = 1;
    RefreshDefaultFont();
    FontHandle first = FetchDefaultFontHandle();
    ASSERT_GE(first, 0);
    RefreshDefaultFont();
    EXPECT_EQ(FetchDefaultFontHandle(), first);
    ChangeDefaultFontSize(24);
    EXPECT_NE(FetchDefaultFontHandle(), first);
    EXPECT_EQ(GetFontSize(FetchDefaultFontHandle()), 24);
    EXPECT_FALSE(IsFontHandleAlive(first));
    ChangeDefaultFontSize(-1);
    EXPECT_EQ(GetFontSize(FetchDefaultFontHandle()), 16);
}

// On the software path too the default font a change replaced is kept with its memory cache and
// glyphs, and a change back takes it under a new handle; its text comes out as a fresh font's.
TEST_F(FontTest, DefaultFontChangedBackKeepsItsMemoryCacheAndGlyphs) {
    g_screenState.hardware = 0; // a device test before may have left the screen on the device
    g_fontSystem.defaultSize = 12;
    g_fontSystem.defaultThickness = 6;
    g_fontSystem.defaultEdgeSize = 1;
    g_fontSystem.defaultCharsetIndex = 1;
    RefreshDefaultFont();
    const FontHandle first = FetchDefaultFontHandle();
    FontRecord* f = GetFontRecord(first);
    ASSERT_TRUE(f && f->textureMode == 0 && f->memCachePixels);
    const uint8_t* cache = f->memCachePixels;
    const char text[] = "Ag\x82\xa0";
    int32_t n = 0;
    ASSERT_EQ(CollectUncachedCodes(-1, text, first, nullptr, &n), 0);
    const GlyphSlot* glyph = f->codes[0xA082].slot;
    ASSERT_NE(glyph, nullptr);

    int32_t deleted = 0;
    AttachFontDeletedFlag(first, &deleted);
    ChangeDefaultFontSize(26);
    EXPECT_EQ(deleted, 1); // for its owner the font is gone
    EXPECT_FALSE(IsFontHandleAlive(first));
    EXPECT_EQ(GetFontSize(FetchDefaultFontHandle()), 26);

    ChangeDefaultFontSize(12);
    const FontHandle back = FetchDefaultFontHandle();
    EXPECT_NE(back, first);
    FontRecord* b = GetFontRecord(back);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->memCachePixels, cache);
    EXPECT_EQ(b->codes[0xA082].slot, glyph);
    EXPECT_EQ(b->codes[0xA082].cached, 1u);
    EXPECT_EQ(b->deletedFlag, nullptr);

    const FontHandle fresh = CreateFontToHandle(nullptr, 12, 6, 0, 1, -1, 0);
    ASSERT_GE(fresh, 0);
    Target kept(120, 30), made(120, 30);
    RECT clip = {0, 0, 120, 30};
    const uint32_t white = PackScreenColor(255, 255, 255);
    EXPECT_GT(
        RenderOrMeasureText(1, 2, 2, 0, 1, 1, text, white, &kept.view, &clip, 1, back, 0, -1, 0, nullptr), 0);
    RenderOrMeasureText(1, 2, 2, 0, 1, 1, text, white, &made.view, &clip, 1, fresh, 0, -1, 0, nullptr);
    EXPECT_EQ(kept.pixels, made.pixels);
}

// The software path keeps a default font that a change replaced only when text was drawn with it:
// one that a style change passed through on its way is destroyed, and a frame that draws with three
// fonts in turn finds all three kept, while fonts drawn with longer ago are let go.
class KeptDefaultFontTest : public FontTest {
  protected:
    void SetUp() override {
        FontTest::SetUp();
        g_screenState.hardware = 0; // a device test before may have left the screen on the device
        g_fontSystem.defaultSize = 16;
        g_fontSystem.defaultThickness = 2;
        g_fontSystem.defaultEdgeSize = 1;
        g_fontSystem.defaultCharsetIndex = 1;
        ResetFontSystem(); // nothing kept from earlier tests; the default font is made
        ASSERT_TRUE(GetFontRecord(FetchDefaultFontHandle()));
    }
    static constexpr char kText[] = "Ag\x82\xa0";
    static constexpr int32_t kGlyph = 0xA082;
    void DrawWithDefaultFont() {
        Target target(120, 40);
        RECT clip = {0, 0, 120, 40};
        EXPECT_GT(RenderOrMeasureText(1, 2, 2, 0, 1, 1, kText, PackScreenColor(255, 255, 255), &target.view,
                                      &clip, 1, FetchDefaultFontHandle(), 0, -1, 0, nullptr),
                  0);
    }
    static int32_t Blocks() { return GetTrackedMemoryTotals().blockCount; }
};

TEST_F(KeptDefaultFontTest, OnlyAFontTextWasDrawnWithIsKept) {
    ChangeDefaultFontThickness(6);
    const FontHandle drawn = FetchDefaultFontHandle();
    const FontRecord* drawnRecord = GetFontRecord(drawn);
    const int32_t blocks = Blocks(); // the drawn font's record and memory cache among them
    DrawWithDefaultFont();

    ChangeDefaultFontSize(20); // kept: text was drawn with it
    const FontHandle passed = FetchDefaultFontHandle();
    ChangeDefaultFontThickness(2); // replaced before any text: destroyed
    EXPECT_FALSE(IsFontHandleAlive(passed));
    EXPECT_NE(FetchDefaultFontHandle(), passed);
    EXPECT_EQ(GetFontSize(FetchDefaultFontHandle()), 20);
    EXPECT_EQ(Blocks(), blocks + 2); // the kept font and the current one, two blocks each

    ChangeDefaultFontSize(16);
    ChangeDefaultFontThickness(6);
    const FontHandle back = FetchDefaultFontHandle();
    EXPECT_NE(back, drawn);
    const FontRecord* b = GetFontRecord(back);
    ASSERT_TRUE(b);
    EXPECT_EQ(b, drawnRecord);
    EXPECT_EQ(b->codes[kGlyph].cached, 1u);
}

TEST_F(KeptDefaultFontTest, ThreeFontsDrawnInTurnAreKeptAndNoMore) {
    const int32_t blocks = Blocks(); // one font: its record and memory cache
    const int32_t ride[] = {16, 26, 18};
    const FontRecord* made[3] = {};
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 3; ++i) {
            ChangeDefaultFontSize(ride[i]);
            const FontRecord* f = GetFontRecord(FetchDefaultFontHandle());
            ASSERT_TRUE(f);
            if (round == 0) {
                made[i] = f;
            } else {
                EXPECT_EQ(f, made[i]) << ride[i];
                EXPECT_EQ(f->codes[kGlyph].cached, 1u) << ride[i];
            }
            DrawWithDefaultFont();
        }

    for (int32_t size = 10; size <= 20; size += 2) {
        ChangeDefaultFontSize(size);
        DrawWithDefaultFont();
    }
    // The current font and three kept ones, and at most one released record held for the next font.
    EXPECT_LE(Blocks(), blocks + 2 * 3 + 1);
}

} // namespace
