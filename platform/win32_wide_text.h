// Windows stand-in: UTF-16 text: conversions between a code page and UTF-16, and the UTF-16 file
// calls that take such names.
#pragma once

#include "platform/win32_types.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001
#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_NO_UNICODE_TRANSLATION 1113L

// Converts `count` bytes of `text` in `codePage` (-1: up to and with its terminator) to UTF-16.
// With `wideCount` 0 it answers the units needed; otherwise the units written, or 0 (and
// ERROR_INSUFFICIENT_BUFFER) when they do not fit. Code pages 0 and 1 are the layer's own (932).
int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int count, LPWSTR wide,
                               int wideCount);
int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, LPSTR text, int count,
                               LPCSTR defaultChar, BOOL* usedDefault);

// DeleteFileA on the name converted to the layer's code page.
BOOL WINAPI DeleteFileW(LPCWSTR fileName);
