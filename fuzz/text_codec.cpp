// Fuzzes the text conversions: Shift-JIS, UTF-8 and UTF-16 through the layer's codec and its
// code-page calls, and the engine's own walks over Shift-JIS bytes (character counts, lead bytes of
// every character set, alpha companion names of file names). Whatever a conversion answers must fit
// the room it was given and convert again.
#include "core/byte_string.h"
#include "core/key_input.h"
#include "image/image_decode.h"
#include "platform/text_codec.h"
#include "platform/win32.h"
#include "platform/win32_wide_text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

// Both directions between a code page and UTF-16, sized by the call itself first.
void CodePage(UINT codePage, const std::string& text, const std::vector<char16_t>& wide) {
    for (DWORD flags : {DWORD(0), DWORD(MB_ERR_INVALID_CHARS)}) {
        const int count = (int)text.size();
        const int needed = MultiByteToWideChar(codePage, flags, text.data(), count, nullptr, 0);
        Check(needed >= 0);
        if (needed > 0) {
            std::vector<char16_t> out((size_t)needed + 1, 0xFFFF);
            Check(MultiByteToWideChar(codePage, flags, text.data(), count,
                                      reinterpret_cast<LPWSTR>(out.data()), needed) == needed);
            Check(out[(size_t)needed] == 0xFFFF);
            // One unit short does not fit.
            if (needed > 1)
                Check(MultiByteToWideChar(codePage, flags, text.data(), count,
                                          reinterpret_cast<LPWSTR>(out.data()), needed - 1) == 0);
        }
        // Up to and with the terminator.
        const int terminated = MultiByteToWideChar(codePage, flags, text.c_str(), -1, nullptr, 0);
        if (terminated > 0) {
            std::vector<char16_t> out((size_t)terminated);
            Check(MultiByteToWideChar(codePage, flags, text.c_str(), -1, reinterpret_cast<LPWSTR>(out.data()),
                                      terminated) == terminated);
            Check(out.back() == 0);
        }
    }
    const int units = (int)wide.size();
    BOOL usedDefault = FALSE;
    const int needed = WideCharToMultiByte(codePage, 0, reinterpret_cast<LPCWSTR>(wide.data()), units,
                                           nullptr, 0, nullptr, codePage == CP_UTF8 ? nullptr : &usedDefault);
    Check(needed >= 0);
    if (needed > 0) {
        std::string out((size_t)needed + 1, '\x7F');
        Check(WideCharToMultiByte(codePage, 0, reinterpret_cast<LPCWSTR>(wide.data()), units, out.data(),
                                  needed, nullptr, nullptr) == needed);
        Check(out[(size_t)needed] == '\x7F');
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<char16_t> wide(size / 2);
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = char16_t(data[2 * i] | data[2 * i + 1] << 8);

    // The layer's codec: an exact conversion converts back; lossy ones always answer.
    std::string utf8, sjis, back;
    if (SjisToUtf8(text, &utf8)) Check(Utf8ToSjis(utf8, &back));
    if (Utf8ToSjis(text, &sjis)) Check(SjisToUtf8(sjis, &back));
    const std::string cut = text.substr(0, text.find('\0'));
    (void)SjisToUtf8Lossy(cut.c_str());
    (void)Utf8ToSjisLossy(cut.c_str());
    std::string out;
    (void)ConvertText("UTF-8", "UTF-16LE", std::string_view(text.data(), size & ~size_t(1)), &out);

    for (UINT codePage : {UINT(CP_ACP), UINT(932), UINT(CP_UTF8)})
        CodePage(codePage, text, wide);

    // The engine's walks over Shift-JIS bytes.
    Check(CountCharsInBytes(text.data(), (int)size) <= (int)size);
    for (int32_t charset = 0; charset < 6; ++charset) {
        g_engineCharset = charset;
        for (size_t i = 0; i + 1 < size; ++i)
            (void)IsLeadByteInCharset(data + i, charset);
        char companion[MAX_PATH];
        if (cut.size() < MAX_PATH && MakeAlphaFileName(cut.c_str(), companion) == 0)
            Check(std::string_view(companion).size() == cut.size() + 2);
    }
    g_engineCharset = 0;
    return 0;
}
