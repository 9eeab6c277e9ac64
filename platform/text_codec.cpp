// The text codec over iconv.
#include "platform/text_codec.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <mutex>
#include <vector>

namespace {

// Converters kept open between conversions: opening one looks up (and may load) the encodings'
// modules each time. An iconv_t converts for one thread at a time, so a conversion takes a converter
// out of the pool, or opens one when none is idle, and puts it back when done. What is idle at exit
// is closed then; a conversion after that opens and closes its own.
constexpr size_t kCodeLength = 16;
constexpr size_t kIdleConverters = 16;

struct IdleConverter {
    char to[kCodeLength];
    char from[kCodeLength];
    iconv_t cd;
};

struct ConverterPool {
    std::mutex lock;
    IdleConverter idle[kIdleConverters];
    size_t count = 0;
    bool closed = false;
    bool closeAtExit = false;
};
ConverterPool g_pool; // trivially destroyed: usable until the process ends

void CloseIdleConverters() {
    std::lock_guard<std::mutex> guard(g_pool.lock);
    for (size_t i = 0; i < g_pool.count; ++i)
        iconv_close(g_pool.idle[i].cd);
    g_pool.count = 0;
    g_pool.closed = true;
}

iconv_t TakeConverter(const char* toCode, const char* fromCode) {
    {
        std::lock_guard<std::mutex> guard(g_pool.lock);
        for (size_t i = g_pool.count; i-- > 0;) {
            IdleConverter& c = g_pool.idle[i];
            if (std::strcmp(c.to, toCode) != 0 || std::strcmp(c.from, fromCode) != 0) continue;
            iconv_t cd = c.cd;
            c = g_pool.idle[--g_pool.count];
            iconv(cd, nullptr, nullptr, nullptr, nullptr); // back to the initial shift state
            return cd;
        }
    }
    return iconv_open(toCode, fromCode);
}

void PutConverterBack(const char* toCode, const char* fromCode, iconv_t cd) {
    {
        std::lock_guard<std::mutex> guard(g_pool.lock);
        if (!g_pool.closed && g_pool.count < kIdleConverters && std::strlen(toCode) < kCodeLength &&
            std::strlen(fromCode) < kCodeLength) {
            if (!g_pool.closeAtExit) {
                g_pool.closeAtExit = true;
                std::atexit(CloseIdleConverters);
            }
            IdleConverter& c = g_pool.idle[g_pool.count++];
            std::strcpy(c.to, toCode);
            std::strcpy(c.from, fromCode);
            c.cd = cd;
            return;
        }
    }
    iconv_close(cd);
}

// Converts all of `in`; a byte sequence without a conversion fails the call, or with `skipInvalid`
// is dropped one byte at a time. False when the encodings are unknown.
bool Run(const char* toCode, const char* fromCode, std::string_view in, bool skipInvalid, std::string* out) {
    iconv_t cd = TakeConverter(toCode, fromCode);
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
    PutConverterBack(toCode, fromCode, cd);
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
