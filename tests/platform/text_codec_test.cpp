#include "platform/text_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Narrow literals are Shift-JIS; u8 literals stay UTF-8.
std::string Utf8(const char8_t* text) {
    return reinterpret_cast<const char*>(text);
}

TEST(TextCodec, ExactConversionsBothWays) {
    struct Case {
        std::string sjis, utf8;
    };
    const Case cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"進行状況", Utf8(u8"進行状況")},
        {"ｶﾅ", Utf8(u8"ｶﾅ")},         // half-width katakana: one byte each in Shift-JIS, three in UTF-8
        {"C:\\表", Utf8(u8"C:\\表")}, // a second byte 0x5C is part of the character, not a separator
    };
    for (const Case& c : cases) {
        std::string out = "x";
        ASSERT_TRUE(SjisToUtf8(c.sjis, &out)) << c.utf8;
        EXPECT_EQ(out, c.utf8);
        ASSERT_TRUE(Utf8ToSjis(c.utf8, &out)) << c.utf8;
        EXPECT_EQ(out, c.sjis);
        EXPECT_EQ(SjisToUtf8Lossy(c.sjis.c_str()), c.utf8);
        EXPECT_EQ(Utf8ToSjisLossy(c.utf8.c_str()), c.sjis);
    }
}

// Exact conversions refuse a bad sequence and leave the output alone; lossy ones drop it.
TEST(TextCodec, InvalidBytes) {
    const std::string badSjis = "a\x81"
                                "b\xFF"; // a lead byte without its second byte, an unused byte
    const std::string badUtf8 = "a\xC3"
                                "b\xFF";
    std::string out = "kept";
    EXPECT_FALSE(SjisToUtf8(badSjis, &out));
    EXPECT_FALSE(Utf8ToSjis(badUtf8, &out));
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(Utf8ToSjisLossy(badUtf8.c_str()), "ab");
    EXPECT_EQ(Utf8ToSjisLossy(nullptr), "");
    EXPECT_EQ(SjisToUtf8Lossy(nullptr), "");
    // A character with no Shift-JIS form (U+1F600).
    EXPECT_FALSE(Utf8ToSjis("a\xF0\x9F\x98\x80", &out));
    EXPECT_EQ(Utf8ToSjisLossy("a\xF0\x9F\x98\x80"
                              "b"),
              "ab");
}

TEST(TextCodec, OtherEncodingsAndUnknownOnes) {
    std::string out;
    ASSERT_TRUE(ConvertText("UTF-32LE", "CP932", "\x88\x9F", &out)); // 亜
    EXPECT_EQ(out, std::string("\x9C\x4E\x00\x00", 4));
    EXPECT_FALSE(ConvertText("UTF-8", "NO-SUCH-ENCODING", "a", &out));
}

} // namespace
