// Layer-internal: the layer's one text codec. Every ...A call takes Shift-JIS (code page 932); the
// layer converts to UTF-8 where it meets SDL, fontconfig or the file system.
#pragma once

#include <string>
#include <string_view>

// Converts `in` from one iconv encoding to another. False, with `out` untouched, when an encoding is
// unknown or a byte sequence of `in` has no conversion.
bool ConvertText(const char* toCode, const char* fromCode, std::string_view in, std::string* out);

// Shift-JIS <-> UTF-8 that must be exact (paths, face names): false when the text cannot be converted.
bool SjisToUtf8(std::string_view in, std::string* out);
bool Utf8ToSjis(std::string_view in, std::string* out);

// Shift-JIS <-> UTF-8 for text shown or typed (titles, typed text, the clipboard, device names): bytes
// that cannot be converted are dropped; null converts to "".
std::string SjisToUtf8Lossy(const char* text);
std::string Utf8ToSjisLossy(const char* text);
