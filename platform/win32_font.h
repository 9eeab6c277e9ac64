// Windows stand-in: GDI fonts: CreateFontA, GetTextMetricsA, GetGlyphOutlineA.
#pragma once

#include "platform/win32_types.h"
