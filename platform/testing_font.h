// Test controls: fonts.
#pragma once

#include "platform/win32_types.h"

#include <string>

// Family name (UTF-8) and file of the face a font was matched to; empty for an unknown font.
std::string TestFontFamily(HFONT font);
std::string TestFontFile(HFONT font);
// Distinct faces opened so far (fonts of one face and size share them).
int TestOpenFontFaces();
// Glyph bitmaps rendered by FreeType so far; fonts of one face and size share the rendered ones.
int TestFontGlyphRenders();
// Forgets every rendered glyph kept so far, so that the next use of any glyph renders it again.
void TestForgetRenderedGlyphs();
