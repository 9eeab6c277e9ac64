/*
 * Low-level byte and C-string helpers plus printf-style formatting. Several of them consult
 * g_engineCharset through IsLeadByteInCharset, so they step over a two-byte character whole
 * instead of inspecting its second byte. The character-set global is read on every such call, so
 * changing it changes how later scans split strings. Comparisons report only equal (0) or
 * different (1), never an order.
 */
#include "core/byte_string.h"

#include <cstdio>
#include <cstring>

int32_t g_engineCharset = 0;
int32_t g_engineCodePage = 0;

// Index 2, 3 or 4 treats any byte with the high bit set as a lead byte. Every other index, 0 and 1
// included, uses the ranges 0x81–0x9F and 0xE0–0xFC. Only the first byte is looked at, so callers
// check the following byte themselves.
int IsLeadByteInCharset(const uint8_t* p, int32_t charsetIndex) {
    uint8_t b = *p;
    if (charsetIndex == 2 || charsetIndex == 3 || charsetIndex == 4) return (b & 0x80) ? 1 : 0;
    return ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) ? 1 : 0;
}

void FillBytes(void* dst, uint8_t value, uint32_t count) {
    if (count) std::memset(dst, value, count);
}

// A count of zero or less copies nothing. Bytes go forward one at a time, so overlapping ranges
// belong to MoveBytes, which goes through memmove.
void CopyBytes(void* dst, const void* src, int32_t count) {
    auto* d = static_cast<uint8_t*>(dst);
    auto* s = static_cast<const uint8_t*>(src);
    for (int32_t i = 0; i < count; ++i)
        d[i] = s[i];
}

void MoveBytes(void* dst, const void* src, uint32_t count) {
    if (count && dst != src) std::memmove(dst, src, count);
}

// A zero count compares equal without calling memcmp.
int32_t CompareBytes(const void* a, const void* b, uint32_t count) {
    return (count == 0 || std::memcmp(a, b, count) == 0) ? 0 : 1;
}

int32_t ComparePrefix(const void* a, const void* b, int32_t count) {
    // A negative count reports different (1) rather than being turned into a huge unsigned length.
    if (count < 0) return 1;
    return CompareBytes(a, b, static_cast<uint32_t>(count));
}

void CopyString(char* dst, const char* src) {
    while ((*dst++ = *src++) != 0) {
    }
}

// Copies at most max bytes and then writes a zero at dst[max] or earlier, so dst needs max + 1
// bytes.
void CopyStringLimited(char* dst, const char* src, int32_t max) {
    int32_t i = 0;
    for (; i < max && src[i]; ++i)
        dst[i] = src[i];
    dst[i] = 0;
}

int32_t CompareStrings(const char* a, const char* b) {
    return std::strcmp(a, b) == 0 ? 0 : 1;
}

// A two-byte pair whose second byte equals c is skipped as a whole and the search goes on after
// it. A lead byte followed by the terminator ends the search with null.
const char* FindCharInString(const char* s, uint8_t c) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s);
    while (*p) {
        if (IsLeadByteInCharset(p, g_engineCharset)) {
            if (!p[1]) return nullptr;
            p += 2;
            continue;
        }
        if (*p == c) return reinterpret_cast<const char*>(p);
        ++p;
    }
    return nullptr;
}

// Changes only a–z outside two-byte characters. Returns a pointer to the terminating zero, not to
// the start of s.
char* UpperCaseString(char* s) {
    uint8_t* p = reinterpret_cast<uint8_t*>(s);
    while (*p) {
        if (IsLeadByteInCharset(p, g_engineCharset)) {
            if (!p[1]) {
                ++p;
                break;
            }
            p += 2;
            continue;
        }
        if (*p >= 'a' && *p <= 'z') *p = static_cast<uint8_t>(*p - 'a' + 'A');
        ++p;
    }
    return reinterpret_cast<char*>(p);
}

// Example: value -255 with radix 16 collects the digits f, f lowest first, then writes '-' and the
// reversed digits, giving "-ff". A radix outside 2..36 falls back to 10. out must hold up to 32
// digits, a sign and the zero.
char* IntToString(int32_t value, char* out, int32_t radix) {
    if (radix < 2 || radix > 36) radix = 10;
    char digits[40];
    int n = 0;
    // Work on the magnitude as unsigned so that the most negative value is safe too.
    uint32_t v = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
        uint32_t d = v % static_cast<uint32_t>(radix);
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        v /= static_cast<uint32_t>(radix);
    } while (v);
    char* o = out;
    if (value < 0) *o++ = '-';
    while (n)
        *o++ = digits[--n];
    *o = 0;
    return out;
}

int FormatText(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatTextV(buffer, format, args);
    va_end(args);
    // Always returns 0, not the length written.
    return 0;
}

void FormatTextV(char* buffer, const char* format, va_list args) {
    std::vsprintf(buffer, format, args);
}

// Example: with size 8 and a longer text, 7 characters remain; if a lead byte sits at index 6, the
// walk stops there, the zero goes to index 6 and 6 is returned. A vsnprintf error empties the
// buffer and returns 0.
int FormatTextBounded(char* buffer, uint32_t size, const char* format, va_list args) {
    if (size == 0) return 0;
    int n = std::vsnprintf(buffer, size, format, args);
    if (n < 0) {
        buffer[0] = 0;
        return 0;
    }
    if (static_cast<uint32_t>(n) < size) return n;
    // Cut: do not end on the first half of a two-byte character.
    uint32_t len = size - 1;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(buffer);
    uint32_t i = 0;
    while (i < len) {
        if (IsLeadByteInCharset(p + i, g_engineCharset)) {
            if (i + 1 >= len) break;
            i += 2;
        } else {
            ++i;
        }
    }
    if (i > len) i = len;
    buffer[i] = 0;
    return static_cast<int>(i);
}

int32_t GetEngineCharset() {
    return g_engineCharset;
}
