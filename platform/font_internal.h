// Layer-internal: font objects behind HFONT values. Only platform/*.cpp include this.
#pragma once

#include "platform/win32_types.h"

// DeleteObject hands fonts here; true when the object was a font (now gone).
bool DeleteFontObject(HGDIOBJ object);
bool IsFontObject(HGDIOBJ object);
