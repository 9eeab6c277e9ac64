/*
 * Converts text between code pages and UTF-16, with ConvertText doing the work on UTF-16LE bytes
 * held in a std::string. Both directions follow the same path: check arguments, measure, convert,
 * and answer the needed size when the output count is 0. Otherwise they check the fit and copy,
 * adding a terminator only when the input length was -1. DeleteFileW converts its name to the
 * layer's code page and hands it to DeleteFileA.
 */
#include "platform/win32_wide_text.h"

#include "platform/text_codec.h"
#include "platform/win32_file.h"
#include "platform/win32_kernel.h"

#include <cstring>
#include <string>

namespace {

// Code pages 0 and 1 both mean CP932, and 65001 means UTF-8. Any other number n becomes the name
// "CPn", so 1252 gives "CP1252".
std::string CodeName(UINT codePage) {
    if (codePage == CP_ACP || codePage == CP_OEMCP) return "CP932";
    if (codePage == CP_UTF8) return "UTF-8";
    return "CP" + std::to_string(codePage);
}

size_t WideLength(LPCWSTR wide) {
    size_t n = 0;
    while (wide[n])
        ++n;
    return n;
}

} // namespace

int WINAPI MultiByteToWideChar(UINT codePage, DWORD, LPCSTR text, int count, LPWSTR wide, int wideCount) {
    if (!text || count == 0 || count < -1 || wideCount < 0 || (wideCount > 0 && !wide)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const bool terminated = count == -1;
    const size_t bytes = terminated ? std::strlen(text) : size_t(count);
    std::string utf16;
    // An empty terminated string skips the conversion and still answers 1 unit, its terminator.
    if (bytes > 0 &&
        !ConvertText("UTF-16LE", CodeName(codePage).c_str(), std::string_view(text, bytes), &utf16)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    // Example: "ab" with count -1 becomes 4 UTF-16 bytes, so 2 units plus the terminator make 3.
    const size_t units = utf16.size() / 2 + (terminated ? 1 : 0);
    if (wideCount == 0) return int(units);
    if (units > size_t(wideCount)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (size_t i = 0; i < utf16.size() / 2; ++i)
        wide[i] = WCHAR(uint8_t(utf16[2 * i]) | (uint8_t(utf16[2 * i + 1]) << 8));
    if (terminated) wide[units - 1] = 0;
    return int(units);
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR wide, int wideCount, LPSTR text, int count,
                               LPCSTR, BOOL* usedDefault) {
    if (usedDefault) *usedDefault = FALSE;
    if (!wide || wideCount == 0 || wideCount < -1 || count < 0 || (count > 0 && !text)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const bool terminated = wideCount == -1;
    const size_t units = terminated ? WideLength(wide) : size_t(wideCount);
    std::string utf16(units * 2, '\0');
    for (size_t i = 0; i < units; ++i) {
        utf16[2 * i] = char(wide[i] & 0xFF);
        utf16[2 * i + 1] = char(wide[i] >> 8);
    }
    std::string out;
    if (units > 0 && !ConvertText(CodeName(codePage).c_str(), "UTF-16LE", utf16, &out)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    // The byte count includes the terminator only for -1 input; with an explicit count nothing
    // extra is written.
    const size_t bytes = out.size() + (terminated ? 1 : 0);
    if (count == 0) return int(bytes);
    if (bytes > size_t(count)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(text, out.data(), out.size());
    if (terminated) text[bytes - 1] = 0;
    return int(bytes);
}

BOOL WINAPI DeleteFileW(LPCWSTR fileName) {
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    char name[1024];
    // The name must fit 1024 bytes in the layer's code page. Any conversion failure, a name too
    // long among them, is reported as ERROR_FILE_NOT_FOUND.
    if (WideCharToMultiByte(CP_ACP, 0, fileName, -1, name, int(sizeof name), nullptr, nullptr) == 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    return DeleteFileA(name);
}
