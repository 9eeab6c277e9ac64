// GDI fonts over FreeType and fontconfig. Faces are matched once per name and opened once per file.
// Fonts of one face and pixel size share one FreeType size and one store of rendered glyphs, so a
// font made again at a size seen before (the game does that several times a frame) costs no
// FreeType work at all.
#include "platform/win32_font.h"

#include "platform/file_paths.h"
#include "platform/font_internal.h"
#include "platform/testing_font.h"
#include "platform/win32_gdi_internal.h"
#include "platform/text_codec.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct FaceEntry {
    std::string file;
    int index = 0;
    std::string family;
    FT_Face face = nullptr;
    int unitsPerEm = 2048;
    int winAscent = 0, winDescent = 0; // font units
    int maxAdvance = 0, bboxWidth = 0, avgWidth = 0;
    bool bold = false, italic = false;
};

// A glyph as FreeType rendered it: the bitmap rows packed (mono: whole bytes of bits, grey: one
// byte per pixel, 0..255) with the placement the metrics need.
struct CachedGlyph {
    bool ok = false;
    unsigned width = 0, rows = 0, pitch = 0;
    int left = 0, top = 0;
    long advanceX = 0; // 26.6
    std::vector<uint8_t> bits;
};

// One face at one pixel size. Kept while a font uses it; the glyph store is bounded.
struct SizeEntry {
    FaceEntry* face = nullptr;
    FT_Size size = nullptr;
    std::unordered_map<uint64_t, CachedGlyph> glyphs; // see GlyphKey
    ~SizeEntry() {
        if (size) FT_Done_Size(size);
    }
};

constexpr size_t kMaxGlyphsPerSize = 4096;
constexpr size_t kMaxIdleSizes = 32;

struct FontObject {
    FaceEntry* face = nullptr;
    std::shared_ptr<SizeEntry> size;
    double ppem = 16;
    LONG height = 16, ascent = 14, descent = 2, maxWidth = 16, aveWidth = 8, internalLeading = 0;
    int weight = FW_NORMAL;
    bool italic = false, underline = false, strikeOut = false;
    bool emboldened = false, slanted = false;
    BYTE charSet = DEFAULT_CHARSET;
    BYTE pitchAndFamily = 0;
    const char* codePage = "CP932";
};

struct FontState {
    std::recursive_mutex mutex;
    FT_Library library = nullptr;
    bool fcReady = false;
    std::map<std::string, FaceEntry*> byName;                 // requested name (UTF-8) + style -> face
    std::map<std::string, std::unique_ptr<FaceEntry>> byFile; // file#index -> face
    std::map<HGDIOBJ, std::unique_ptr<FontObject>> fonts;
    std::map<std::pair<FaceEntry*, long>, std::shared_ptr<SizeEntry>> sizes; // (face, 26.6 ppem)
    std::unordered_map<uint64_t, uint32_t> unicodeOf; // (code page, code) -> code point
    int glyphRenders = 0;
    uintptr_t nextId = 0x7f000000;
};

FontState& Fonts() {
    static FontState* s = new FontState;
    return *s;
}

bool Ready(FontState& s) {
    if (!s.library && FT_Init_FreeType(&s.library) != 0) {
        s.library = nullptr;
        return false;
    }
    if (!s.fcReady) s.fcReady = FcInit() == FcTrue;
    return s.fcReady;
}

// Names that stand for the platform's standard Japanese gothic.
std::string MapFaceName(const std::string& utf8) {
    static const char* const gothic[] = {"ＭＳ ゴシック", "MS Gothic", "ＭＳゴシック", "MS UI Gothic",
                                         "Osaka－等幅"};
    static const char* const pgothic[] = {"ＭＳ Ｐゴシック", "MS PGothic", "ＭＳＰゴシック", "Osaka"};
    if (utf8.empty()) return "IPAGothic";
    for (const char* g : gothic)
        if (utf8 == g) return "IPAGothic";
    for (const char* g : pgothic)
        if (utf8 == g) return "IPAPGothic";
    if (utf8 == "ＭＳ 明朝" || utf8 == "MS Mincho") return "IPAMincho";
    if (utf8 == "ＭＳ Ｐ明朝" || utf8 == "MS PMincho") return "IPAPMincho";
    return utf8;
}

FaceEntry* OpenFace(FontState& s, const std::string& file, int index) {
    std::string key = file + "#" + std::to_string(index);
    auto it = s.byFile.find(key);
    if (it != s.byFile.end()) return it->second.get();
    FT_Face face = nullptr;
    if (FT_New_Face(s.library, file.c_str(), index, &face) != 0 || !face || !FT_IS_SCALABLE(face)) {
        if (face) FT_Done_Face(face);
        return nullptr;
    }
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    auto e = std::make_unique<FaceEntry>();
    e->file = file;
    e->index = index;
    e->family = face->family_name ? face->family_name : "";
    e->face = face;
    e->unitsPerEm = face->units_per_EM ? face->units_per_EM : 2048;
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 && os2->usWinAscent + os2->usWinDescent > 0) {
        e->winAscent = os2->usWinAscent;
        e->winDescent = os2->usWinDescent;
        e->avgWidth = os2->xAvgCharWidth;
    } else {
        e->winAscent = face->ascender;
        e->winDescent = -face->descender;
        e->avgWidth = e->unitsPerEm / 2;
    }
    e->maxAdvance = face->max_advance_width;
    e->bboxWidth = int(face->bbox.xMax - face->bbox.xMin);
    e->bold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
    e->italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    FaceEntry* raw = e.get();
    s.byFile[key] = std::move(e);
    return raw;
}

// fontconfig match for a family that must cover Japanese; null when nothing suitable is installed.
FaceEntry* MatchFace(FontState& s, const std::string& family, bool bold, bool italic) {
    std::string key = family + (bold ? "|b" : "|r") + (italic ? "i" : "");
    auto it = s.byName.find(key);
    if (it != s.byName.end()) return it->second;
    FaceEntry* found = nullptr;
    for (int attempt = 0; attempt < 2 && !found; ++attempt) {
        FcPattern* pat = FcPatternCreate();
        if (attempt == 0 && !family.empty())
            FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        else
            FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>("IPAGothic"));
        FcLangSet* lang = FcLangSetCreate();
        FcLangSetAdd(lang, reinterpret_cast<const FcChar8*>("ja"));
        FcPatternAddLangSet(pat, FC_LANG, lang);
        FcLangSetDestroy(lang);
        FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcConfigSubstitute(nullptr, pat, FcMatchPattern);
        FcDefaultSubstitute(pat);
        FcResult result;
        FcPattern* match = FcFontMatch(nullptr, pat, &result);
        FcPatternDestroy(pat);
        if (!match) continue;
        FcChar8* file = nullptr;
        int index = 0;
        FcCharSet* chars = nullptr;
        bool japanese = FcPatternGetCharSet(match, FC_CHARSET, 0, &chars) == FcResultMatch && chars &&
                        FcCharSetHasChar(chars, 0x3042);
        if (japanese && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
            FcPatternGetInteger(match, FC_INDEX, 0, &index);
            found = OpenFace(s, reinterpret_cast<const char*>(file), index);
        }
        FcPatternDestroy(match);
    }
    s.byName[key] = found;
    return found;
}

const char* CodePageOf(DWORD charSet) {
    switch (charSet) {
    case HANGEUL_CHARSET:
        return "CP949";
    case GB2312_CHARSET:
        return "CP936";
    case CHINESEBIG5_CHARSET:
        return "CP950";
    case ANSI_CHARSET:
        return "CP1252";
    default:
        return "CP932"; // the default set of a Japanese system, and Shift-JIS
    }
}

// Character code of the font's set to a Unicode code point; 0 when it has none.
uint32_t CodeToUnicode(const char* codePage, UINT code) {
    char in[2];
    size_t inLen;
    if (code > 0xff) {
        in[0] = char(code >> 8);
        in[1] = char(code & 0xff);
        inLen = 2;
    } else {
        if (code < 0x80) return code;
        in[0] = char(code);
        inLen = 1;
    }
    std::string utf32;
    if (!ConvertText("UTF-32LE", codePage, std::string_view(in, inLen), &utf32) || utf32.size() != 4)
        return 0;
    uint32_t out;
    std::memcpy(&out, utf32.data(), sizeof out);
    return out;
}

// The font selected into a DC. Asked before taking the font lock: GDI calls into fonts under its own.
HGDIOBJ SelectedFont(HDC dc) {
    GdiDc* d = GdiLookupDc(dc);
    return d ? d->font : nullptr;
}

// The shared size of a face at a 26.6 pixel size, made on first use. Sizes no font holds any more
// are dropped once too many have gathered.
std::shared_ptr<SizeEntry> SizeFor(FontState& s, FaceEntry* face, long ppem26) {
    auto key = std::make_pair(face, ppem26);
    auto it = s.sizes.find(key);
    if (it != s.sizes.end()) return it->second;
    if (s.sizes.size() >= kMaxIdleSizes) {
        for (auto i = s.sizes.begin(); i != s.sizes.end();)
            i = i->second.use_count() == 1 ? s.sizes.erase(i) : std::next(i);
    }
    auto e = std::make_shared<SizeEntry>();
    e->face = face;
    if (FT_New_Size(face->face, &e->size) != 0) {
        e->size = nullptr;
        return nullptr;
    }
    FT_Activate_Size(e->size);
    if (FT_Set_Char_Size(face->face, 0, FT_F26Dot6(ppem26), 72, 72) != 0) return nullptr;
    s.sizes[key] = e;
    return e;
}

uint32_t CachedCodeToUnicode(FontState& s, const char* codePage, UINT code) {
    if (code < 0x80) return code;
    uint64_t key = uint64_t(reinterpret_cast<uintptr_t>(codePage)) << 16 ^ (code & 0xffff);
    auto it = s.unicodeOf.find(key);
    if (it != s.unicodeOf.end()) return it->second;
    uint32_t u = CodeToUnicode(codePage, code);
    if (s.unicodeOf.size() < 65536) s.unicodeOf.emplace(key, u);
    return u;
}

// Glyph index, render mode and synthetic styles: everything a rendered bitmap depends on besides
// the face and size.
uint64_t GlyphKey(FT_UInt glyph, bool mono, bool emboldened, bool slanted) {
    return uint64_t(glyph) << 3 | uint64_t(mono) << 2 | uint64_t(emboldened) << 1 | uint64_t(slanted);
}

// The rendered glyph from the size's store, rendering it on first use.
const CachedGlyph& RenderGlyph(FontState& s, const FontObject& f, FT_UInt glyph, bool mono) {
    SizeEntry& size = *f.size;
    uint64_t key = GlyphKey(glyph, mono, f.emboldened, f.slanted);
    auto it = size.glyphs.find(key);
    if (it != size.glyphs.end()) return it->second;
    if (size.glyphs.size() >= kMaxGlyphsPerSize) size.glyphs.clear();
    CachedGlyph& g = size.glyphs[key];
    ++s.glyphRenders;
    FT_Face face = f.face->face;
    FT_Activate_Size(size.size);
    FT_Int32 load = FT_LOAD_NO_BITMAP | (mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
    if (FT_Load_Glyph(face, glyph, load) != 0 && FT_Load_Glyph(face, 0, load) != 0) return g;
    FT_GlyphSlot slot = face->glyph;
    if (f.emboldened) FT_GlyphSlot_Embolden(slot);
    if (f.slanted) FT_GlyphSlot_Oblique(slot);
    if (FT_Render_Glyph(slot, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0) return g;
    const FT_Bitmap& bm = slot->bitmap;
    g.ok = true;
    g.width = bm.width;
    g.rows = bm.rows;
    g.pitch = mono ? (bm.width + 7) / 8 : bm.width;
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.advanceX = slot->advance.x;
    g.bits.resize(size_t(g.pitch) * g.rows);
    for (unsigned y = 0; y < bm.rows; ++y)
        if (g.pitch) std::memcpy(&g.bits[size_t(y) * g.pitch], bm.buffer + ptrdiff_t(y) * bm.pitch, g.pitch);
    return g;
}

FontObject* LookupFont(FontState& s, HGDIOBJ font) {
    auto it = s.fonts.find(font);
    return it == s.fonts.end() ? nullptr : it->second.get();
}

} // namespace

HFONT WINAPI CreateFontA(int height, int, int, int, int weight, DWORD italic, DWORD underline,
                         DWORD strikeOut, DWORD charSet, DWORD, DWORD, DWORD, DWORD pitchAndFamily,
                         LPCSTR faceName) {
    FontState& s = Fonts();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (!Ready(s)) return nullptr;
    std::string utf8;
    if (faceName && *faceName && !SjisToUtf8(faceName, &utf8)) return nullptr;
    if (utf8.size() >= 32) utf8.resize(31); // LF_FACESIZE
    bool wantBold = weight >= FW_SEMIBOLD, wantItalic = italic != 0;
    FaceEntry* face = MatchFace(s, MapFaceName(utf8), wantBold, wantItalic);
    if (!face) return nullptr;

    auto f = std::make_unique<FontObject>();
    f->face = face;
    double cellUnits = std::max(1, face->winAscent + face->winDescent);
    if (height == 0) height = 16;
    if (height > 0) {
        f->height = height;
        f->ppem = height * double(face->unitsPerEm) / cellUnits;
    } else {
        f->ppem = -double(height);
        f->height = LONG(std::lround(f->ppem * cellUnits / face->unitsPerEm));
    }
    double scale = f->ppem / face->unitsPerEm;
    f->ascent = LONG(std::lround(face->winAscent * scale));
    f->descent = std::max<LONG>(0, f->height - f->ascent);
    f->internalLeading = std::max<LONG>(0, f->height - LONG(std::lround(f->ppem)));
    f->maxWidth = LONG(std::ceil(std::max(face->maxAdvance, face->bboxWidth) * scale));
    f->aveWidth = LONG(std::lround(face->avgWidth * scale));
    f->weight = weight ? weight : FW_NORMAL;
    f->italic = wantItalic;
    f->underline = underline != 0;
    f->strikeOut = strikeOut != 0;
    f->emboldened = wantBold && !face->bold;
    f->slanted = wantItalic && !face->italic;
    if (f->emboldened) f->maxWidth += 1;
    f->charSet = BYTE(charSet);
    f->pitchAndFamily = BYTE(pitchAndFamily);
    f->codePage = CodePageOf(charSet);
    f->size = SizeFor(s, face, std::lround(f->ppem * 64));
    if (!f->size) return nullptr;
    HGDIOBJ handle = reinterpret_cast<HGDIOBJ>(s.nextId++);
    s.fonts[handle] = std::move(f);
    return static_cast<HFONT>(handle);
}

bool IsFontObject(HGDIOBJ object) {
    FontState& s = Fonts();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return s.fonts.count(object) != 0;
}

bool DeleteFontObject(HGDIOBJ object) {
    FontState& s = Fonts();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    auto it = s.fonts.find(object);
    if (it == s.fonts.end()) return false;
    s.fonts.erase(it);
    return true;
}

BOOL WINAPI GetTextMetricsA(HDC dc, LPTEXTMETRICA tm) {
    HGDIOBJ selected = SelectedFont(dc);
    FontState& s = Fonts();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    FontObject* f = LookupFont(s, selected);
    if (!f || !tm) return FALSE;
    std::memset(tm, 0, sizeof *tm);
    tm->tmHeight = f->height;
    tm->tmAscent = f->ascent;
    tm->tmDescent = f->descent;
    tm->tmInternalLeading = f->internalLeading;
    tm->tmAveCharWidth = f->aveWidth;
    tm->tmMaxCharWidth = f->maxWidth;
    tm->tmWeight = f->weight;
    tm->tmDigitizedAspectX = 96;
    tm->tmDigitizedAspectY = 96;
    tm->tmFirstChar = 0x20;
    tm->tmLastChar = 0xfc;
    tm->tmDefaultChar = 0x81;
    tm->tmBreakChar = 0x20;
    tm->tmItalic = f->italic;
    tm->tmUnderlined = f->underline;
    tm->tmStruckOut = f->strikeOut;
    tm->tmPitchAndFamily = f->pitchAndFamily;
    tm->tmCharSet = f->charSet;
    return TRUE;
}

DWORD WINAPI GetGlyphOutlineA(HDC dc, UINT code, UINT format, LPGLYPHMETRICS gm, DWORD bufferSize,
                              LPVOID buffer, const MAT2*) {
    HGDIOBJ selected = SelectedFont(dc);
    FontState& s = Fonts();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    FontObject* f = LookupFont(s, selected);
    if (!f || !gm) return GDI_ERROR;
    bool byIndex = (format & GGO_GLYPH_INDEX) != 0;
    UINT kind = format & ~UINT(GGO_GLYPH_INDEX);
    int levels;
    switch (kind) {
    case GGO_METRICS:
        levels = 0;
        break;
    case GGO_BITMAP:
        levels = 1;
        break;
    case GGO_GRAY2_BITMAP:
        levels = 4;
        break;
    case GGO_GRAY4_BITMAP:
        levels = 16;
        break;
    case GGO_GRAY8_BITMAP:
        levels = 64;
        break;
    default:
        return GDI_ERROR;
    }
    FT_UInt glyph =
        byIndex ? code : FT_Get_Char_Index(f->face->face, CachedCodeToUnicode(s, f->codePage, code));
    bool mono = levels == 1;
    const CachedGlyph& bm = RenderGlyph(s, *f, glyph, mono);
    if (!bm.ok) return GDI_ERROR;
    bool blank = bm.width == 0 || bm.rows == 0;
    // Blank glyphs report a 1x1 box, as GDI does; their data is empty.
    gm->gmBlackBoxX = blank ? 1 : bm.width;
    gm->gmBlackBoxY = blank ? 1 : bm.rows;
    gm->gmptGlyphOrigin.x = blank ? 0 : bm.left;
    gm->gmptGlyphOrigin.y = blank ? 0 : bm.top;
    gm->gmCellIncX = short(std::lround(bm.advanceX / 64.0));
    gm->gmCellIncY = 0;
    if (levels == 0 || blank) return 0;
    DWORD pitch = mono ? ((bm.width + 31) / 32) * 4 : (bm.width + 3) & ~3u;
    DWORD size = pitch * bm.rows;
    if (!buffer) return size;
    if (bufferSize < size) return GDI_ERROR;
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, size);
    for (unsigned y = 0; y < bm.rows; ++y) {
        const uint8_t* src = bm.bits.data() + size_t(y) * bm.pitch;
        uint8_t* dst = out + size_t(y) * pitch;
        if (mono) {
            std::memcpy(dst, src, bm.pitch);
        } else {
            for (unsigned x = 0; x < bm.width; ++x)
                dst[x] = uint8_t((src[x] * levels + 127) / 255);
        }
    }
    return size;
}

std::string TestFontFamily(HFONT font) {
    FontState& s = Fonts();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    auto it = s.fonts.find(font);
    return it == s.fonts.end() ? std::string() : it->second->face->family;
}

std::string TestFontFile(HFONT font) {
    FontState& s = Fonts();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    auto it = s.fonts.find(font);
    return it == s.fonts.end() ? std::string() : it->second->face->file;
}

int TestOpenFontFaces() {
    FontState& s = Fonts();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return int(s.byFile.size());
}

int TestFontGlyphRenders() {
    FontState& s = Fonts();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return s.glyphRenders;
}

void TestForgetRenderedGlyphs() {
    FontState& s = Fonts();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    for (auto& [key, size] : s.sizes)
        size->glyphs.clear();
    for (auto& [handle, font] : s.fonts)
        if (font->size) font->size->glyphs.clear();
}
