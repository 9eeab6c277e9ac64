/*
 * Checks that the GDI font calls produce the metrics, faces and glyph bitmaps the rest of the
 * program relies on. Each test builds a DcFont, a memory DC with a fixed-pitch, non-antialiased
 * font selected into it, and queries it through GetTextMetricsA and GetGlyphOutlineA. The Test*
 * hooks report the family chosen, how many faces are open and how many glyphs were rendered. The
 * glyph cache test clears the cache first, because rendered glyphs outlive the fonts that asked
 * for them.
 */
#include "platform/testing.h"
#include "platform/win32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Owns a memory DC and the font selected into it. The font is selected only if it was created. The
// DC is deleted before the font, so the font is no longer selected into any DC when DeleteObject
// runs.
struct DcFont {
    HDC dc;
    HFONT font;
    explicit DcFont(int height, int weight = FW_NORMAL, const char* face = nullptr,
                    DWORD charset = SHIFTJIS_CHARSET) {
        dc = CreateCompatibleDC(nullptr);
        font = CreateFontA(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, charset, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, FIXED_PITCH, face);
        if (font) SelectObject(dc, font);
    }
    ~DcFont() {
        DeleteDC(dc);
        if (font) DeleteObject(font);
    }
};

// The FIXED fields are {fract, value}, so the two diagonal entries are 1.0 and the off-diagonal
// entries are 0: no transform.
const MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};

TEST(FontLayer, CellHeightAndMetrics) {
    // For each requested height h, the reported cell height must equal h and ascent plus descent
    // must add up to h. The widest glyph must be at least h - 1.
    for (int h : {11, 12, 14, 16, 18, 24, 26}) {
        DcFont f(h);
        ASSERT_NE(f.font, nullptr);
        TEXTMETRICA tm{};
        ASSERT_TRUE(GetTextMetricsA(f.dc, &tm));
        EXPECT_EQ(tm.tmHeight, h);
        EXPECT_EQ(tm.tmAscent + tm.tmDescent, h);
        EXPECT_GE(tm.tmMaxCharWidth, h - 1);
    }
}

TEST(FontLayer, DefaultAndUnknownFacesAreJapaneseGothic) {
    // No face, the Japanese face name and a face that does not exist must all resolve to a family
    // whose name contains "IPA".
    for (const char* face : {static_cast<const char*>(nullptr), "ＭＳ ゴシック", "NoSuchFontAnywhere"}) {
        DcFont f(16, FW_NORMAL, face);
        ASSERT_NE(f.font, nullptr);
        EXPECT_NE(TestFontFamily(f.font).find("IPA"), std::string::npos) << TestFontFamily(f.font);
    }
    // Fonts of one face share the opened face.
    int faces = TestOpenFontFaces();
    for (int i = 0; i < 20; ++i)
        DcFont f(10 + i, FW_NORMAL, "ＭＳ ゴシック");
    EXPECT_EQ(TestOpenFontFaces(), faces);
}

TEST(FontLayer, GlyphBitmapsHaveTheLayoutTheCacheExpects) {
    DcFont f(24);
    const UINT hiraganaA = 0x82A0; // あ in Shift-JIS
    for (UINT format : {UINT(GGO_BITMAP), UINT(GGO_GRAY4_BITMAP), UINT(GGO_GRAY8_BITMAP)}) {
        GLYPHMETRICS gm{};
        DWORD size = GetGlyphOutlineA(f.dc, hiraganaA, format, &gm, 0, nullptr, &kIdentity);
        ASSERT_NE(size, GDI_ERROR);
        ASSERT_GT(gm.gmBlackBoxY, 0u);
        // GGO_BITMAP rows are 1 bit per pixel, padded to 32 bits; the grey formats use 1 byte per
        // pixel, padded to 4 bytes. For a box 21 wide: (21+31)/32*4 = 4 bytes, or (21+3)&~3 = 24
        // bytes.
        DWORD pitch = format == GGO_BITMAP ? ((gm.gmBlackBoxX + 31) / 32) * 4 : (gm.gmBlackBoxX + 3) & ~3u;
        EXPECT_EQ(size, pitch * gm.gmBlackBoxY);
        EXPECT_GE(gm.gmCellIncX, 20);
        EXPECT_GT(gm.gmptGlyphOrigin.y, 10);
        std::vector<uint8_t> buf(size);
        ASSERT_EQ(GetGlyphOutlineA(f.dc, hiraganaA, format, &gm, size, buf.data(), &kIdentity), size);
        // GRAY4 values run from 0 to 16 and GRAY8 values from 0 to 64. Only the grey formats are
        // range-checked.
        int top = format == GGO_GRAY4_BITMAP ? 16 : 64;
        int ink = 0;
        for (uint8_t v : buf) {
            if (format != GGO_BITMAP) {
                EXPECT_LE(v, top);
            }
            ink += v != 0;
        }
        EXPECT_GT(ink, 10);
        // A buffer even one byte smaller than the size reported by the first call is refused.
        EXPECT_EQ(GetGlyphOutlineA(f.dc, hiraganaA, format, &gm, size - 1, buf.data(), &kIdentity),
                  GDI_ERROR);
    }
    // Spaces: an advance and a 1x1 box, never a zero height.
    for (UINT code : {0x20u, 0x8140u}) {
        GLYPHMETRICS gm{};
        // A space returns a zero-byte bitmap while its metrics still report a 1-pixel-high box.
        EXPECT_EQ(GetGlyphOutlineA(f.dc, code, GGO_GRAY4_BITMAP, &gm, 0, nullptr, &kIdentity), 0u);
        EXPECT_EQ(gm.gmBlackBoxY, 1u);
        EXPECT_GT(gm.gmCellIncX, 0);
    }
    // Half-width ASCII is narrower than the full-width kana.
    GLYPHMETRICS a{}, kana{};
    GetGlyphOutlineA(f.dc, 'A', GGO_BITMAP, &a, 0, nullptr, &kIdentity);
    GetGlyphOutlineA(f.dc, hiraganaA, GGO_BITMAP, &kana, 0, nullptr, &kIdentity);
    EXPECT_LT(a.gmCellIncX, kana.gmCellIncX);
    // An invalid two-byte pair still gives a glyph rather than an error.
    GLYPHMETRICS bad{};
    EXPECT_NE(GetGlyphOutlineA(f.dc, 0x81FF, GGO_BITMAP, &bad, 0, nullptr, &kIdentity), GDI_ERROR);
}

TEST(FontLayer, BoldIsWiderAndDeletedFontsAreGone) {
    DcFont thin(16, 200), bold(16, 600);
    GLYPHMETRICS a{}, b{};
    GetGlyphOutlineA(thin.dc, 0x82A0, GGO_GRAY4_BITMAP, &a, 0, nullptr, &kIdentity);
    GetGlyphOutlineA(bold.dc, 0x82A0, GGO_GRAY4_BITMAP, &b, 0, nullptr, &kIdentity);
    EXPECT_GE(b.gmBlackBoxX, a.gmBlackBoxX);
    // The font is deleted twice. The second DeleteObject must fail, and the deleted handle must no
    // longer name any family.
    HFONT f = CreateFontA(16, 0, 0, 0, 400, 0, 0, 0, 1, 0, 0, 3, 1, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(DeleteObject(f));
    EXPECT_FALSE(DeleteObject(f));
    EXPECT_EQ(TestFontFamily(f), "");
}

TEST(FontLayer, FontsMadeAgainReuseRenderedGlyphs) {
    const UINT hiraganaA = 0x82A0;
    // Each call creates a new DcFont, so a cache hit has to carry across separate font objects.
    // The first GetGlyphOutlineA call sizes the buffer and the second fills it.
    auto glyph = [&](int height, int weight, UINT format, GLYPHMETRICS* gm) {
        DcFont f(height, weight);
        std::vector<uint8_t> buf(GetGlyphOutlineA(f.dc, hiraganaA, format, gm, 0, nullptr, &kIdentity));
        EXPECT_EQ(GetGlyphOutlineA(f.dc, hiraganaA, format, gm, DWORD(buf.size()), buf.data(), &kIdentity),
                  buf.size());
        return buf;
    };
    TestForgetRenderedGlyphs(); // an earlier test may have shown these glyphs
    GLYPHMETRICS first{}, again{};
    std::vector<uint8_t> bits = glyph(21, FW_NORMAL, GGO_GRAY4_BITMAP, &first);
    // A baseline render count; every later check compares against it.
    int renders = TestFontGlyphRenders();
    // The same face and size made again: the same bitmap and metrics, and FreeType not asked.
    EXPECT_EQ(glyph(21, FW_NORMAL, GGO_GRAY4_BITMAP, &again), bits);
    // The metrics must match byte for byte, not just the bitmap.
    EXPECT_EQ(std::memcmp(&first, &again, sizeof first), 0);
    EXPECT_EQ(TestFontGlyphRenders(), renders);
    // Another size, another render mode and a synthetic bold each render their own glyph.
    struct Case {
        int height, weight;
        UINT format;
    } const others[] = {
        {22, FW_NORMAL, GGO_GRAY4_BITMAP}, {21, FW_NORMAL, GGO_BITMAP}, {21, FW_BOLD, GGO_GRAY4_BITMAP}};
    for (const Case& c : others) {
        GLYPHMETRICS gm{};
        glyph(c.height, c.weight, c.format, &gm);
        // Each differing case must add exactly one render to the running count.
        EXPECT_EQ(TestFontGlyphRenders(), ++renders) << c.height << " " << c.weight << " " << c.format;
    }
    // Grey levels are scaled from the one stored render: GRAY8 of a seen glyph costs no render.
    GLYPHMETRICS gm{};
    std::vector<uint8_t> gray8 = glyph(21, FW_NORMAL, GGO_GRAY8_BITMAP, &gm);
    EXPECT_EQ(TestFontGlyphRenders(), renders);
    // GRAY8 and GRAY4 both use one byte per pixel with the same padding, so the same box gives the
    // same buffer size.
    EXPECT_EQ(gray8.size(), bits.size());
}

} // namespace
