// The text codec over iconv.
#include "platform/text_codec.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <vector>

namespace {

// Converts all of `in`; a byte sequence without a conversion fails the call, or with `skipInvalid`
// is dropped one byte at a time. False when the encodings are unknown.
bool Run(const char* toCode, const char* fromCode, std::string_view in, bool skipInvalid, std::string* out) {
    iconv_t cd = iconv_open(toCode, fromCode);
    if (cd == (iconv_t)-1) return false;
    std::string result;
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    std::vector<char> buffer(in.size() * 4 + 16);
    bool ok = true;
    while (srcLeft > 0) {
        char* dst = buffer.data();
        size_t dstLeft = buffer.size();
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        result.append(buffer.data(), dst - buffer.data());
        if (r != (size_t)-1 || errno == E2BIG) continue;
        if (!skipInvalid) {
            ok = false;
            break;
        }
        ++src;
        --srcLeft;
    }
    iconv_close(cd);
    if (ok) *out = std::move(result);
    return ok;
}

std::string Lossy(const char* toCode, const char* fromCode, const char* text) {
    if (!text) return {};
    std::string out;
    if (!Run(toCode, fromCode, text, true, &out)) return text; // no converter: the bytes as they are
    return out;
}

} // namespace

bool ConvertText(const char* toCode, const char* fromCode, std::string_view in, std::string* out) {
    return Run(toCode, fromCode, in, false, out);
}

bool SjisToUtf8(std::string_view in, std::string* out) {
    return ConvertText("UTF-8", "CP932", in, out);
}

bool Utf8ToSjis(std::string_view in, std::string* out) {
    return ConvertText("CP932", "UTF-8", in, out);
}

std::string SjisToUtf8Lossy(const char* text) {
    return Lossy("UTF-8", "CP932", text);
}

std::string Utf8ToSjisLossy(const char* text) {
    return Lossy("CP932", "UTF-8", text);
}
