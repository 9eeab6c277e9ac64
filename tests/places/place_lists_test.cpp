/*
 * Checks the per-area place tables against fixed expectations: areas 0 to 47 each yield a list and
 * indices outside that range yield null, each list has its recorded length, given rows sit at
 * given indexes, names and readings fit their records and do not repeat within an area, and every
 * reading can be typed to the end by the romaji matcher. Lists are walked up to an entry whose
 * name starts with a zero byte. Readings are cut into Shift-JIS characters so they can be compared
 * with the romaji table's kana one character at a time.
 */
#include "game/places/place_tables.h"
#include "game/romaji_matcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Areas are numbered 0 to 47, so this count is also the first index GetPlaceList must refuse.
constexpr int kAreaCount = 48;

// Places per area, in area order.
constexpr int kPlaceCounts[kAreaCount] = {64, 57, 31, 34, 55, 29, 20, 33, 34, 28, 30, 52, 50, 49, 27, 32,
                                          33, 36, 26, 35, 37, 37, 59, 33, 41, 55, 41, 51, 47, 38, 25, 34,
                                          44, 47, 44, 46, 32, 33, 38, 41, 27, 41, 36, 46, 47, 38, 43, 56};

// Counts entries up to the terminating one, whose name begins with a zero byte; the terminator is
// not counted, so a list holding only the terminator gives 0.
int CountPlaces(const PlaceEntry* list) {
    int n = 0;
    while (list[n].name[0] != '\0')
        ++n;
    return n;
}

// Splits Shift-JIS text into characters (one or two bytes each).
std::vector<std::string> SplitChars(const char* text) {
    std::vector<std::string> chars;
    for (size_t i = 0; text[i] != '\0';) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        // Lead bytes 0x81–0x9F and 0xE0–0xFC start a two-byte character; any other byte, ASCII
        // included, stands alone. The bytes 0x82 0xA0 0x61 split into one two-byte character and
        // one one-byte character.
        bool twoBytes = (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
        // A lead byte right before the terminator is taken as one byte, so the loop never steps
        // past the zero.
        size_t len = twoBytes && text[i + 1] != '\0' ? 2 : 1;
        chars.emplace_back(text + i, len);
        i += len;
    }
    return chars;
}

// Failure text gives the area, the index and the name's byte length as numbers rather than the
// name's own bytes.
std::string Describe(int area, int index, const PlaceEntry& place) {
    return "area " + std::to_string(area) + " index " + std::to_string(index) + " name bytes " +
           std::to_string(std::strlen(place.name));
}

TEST(PlaceLists, OutOfRangeAreasHaveNoList) {
    EXPECT_EQ(GetPlaceList(-1), nullptr);
    EXPECT_EQ(GetPlaceList(kAreaCount), nullptr);
}

TEST(PlaceLists, EachAreaHasItsPlaceCount) {
    int total = 0;
    for (int area = 0; area < kAreaCount; ++area) {
        const PlaceEntry* list = GetPlaceList(area);
        // ASSERT stops the test at the first missing list, since CountPlaces would dereference
        // null.
        ASSERT_NE(list, nullptr) << "area " << area;
        int n = CountPlaces(list);
        EXPECT_EQ(n, kPlaceCounts[area]) << "area " << area;
        total += n;
    }
    // 1912 is the sum of kPlaceCounts, so changing one list's length means changing both its count
    // and this total.
    EXPECT_EQ(total, 1912);
}

TEST(PlaceLists, GivenRowsStayAtTheirIndexes) {
    struct Row {
        int area, index;
        const char* name;
        const char* reading;
    };
    // Each row pins one entry by area and index; inserting or reordering entries ahead of it in
    // that area moves it and fails here.
    const Row rows[] = {
        {0, 0, "小清水原生花園", "こしみずげんせいかえん"},
        {0, 1, "ファーム富田", "ふぁーむとみた"},
        {0, 46, "函館市青函連絡船記念館摩周丸", "はこだてしせいかんれんらくせんきねんかんましゅうまる"},
        {4, 7, "クアドーム ザ・ブーン", "くあどーむざぶーん"},
        {6, 1, "マリンタワー", "まりんたわー"},
        {12, 49, "東京スカイツリー", "とうきょうすかいつりー"},
        // Readings that differ from the usual reading of their characters.
        {3, 15, "金華山", "きんかさん"},
        {20, 12, "金華山", "きんかざん"},
        {21, 31, "夢の吊橋", "ゆめのつりばし"},
        {41, 9, "オランダ坂", "おらんだざか"},
        {47, 0, "ダイヤモンドヘッド", "だいやもんどへっど"},
        {47, 1, "アンコール・ワット", "あんこーるわっと"},
        {47, 14, "ヴェルサイユ宮殿", "ヴぇるさいゆきゅうでん"},
    };
    for (const Row& row : rows) {
        const PlaceEntry* list = GetPlaceList(row.area);
        // Checked before indexing, so an index beyond the list's end fails instead of reading past
        // the terminator.
        ASSERT_GT(CountPlaces(list), row.index);
        EXPECT_STREQ(list[row.index].name, row.name) << "area " << row.area << " index " << row.index;
        EXPECT_STREQ(list[row.index].reading, row.reading) << "area " << row.area << " index " << row.index;
    }
}

// Names fit the ride screen (42 bytes at the name's font size); both fit their 100-byte records.
TEST(PlaceLists, NamesAndReadingsFitTheirRecords) {
    for (int area = 0; area < kAreaCount; ++area) {
        const PlaceEntry* list = GetPlaceList(area);
        for (int i = 0; list[i].name[0] != '\0'; ++i) {
            // 42 is a byte count: a two-byte Shift-JIS character uses two of it, so 21 such
            // characters reach the limit.
            EXPECT_LE(std::strlen(list[i].name), 42u) << Describe(area, i, list[i]);
            EXPECT_GT(std::strlen(list[i].reading), 0u) << Describe(area, i, list[i]);
            // Below 100 rather than at most 100, leaving a byte for the terminating zero in a
            // 100-byte record.
            EXPECT_LT(std::strlen(list[i].reading), 100u) << Describe(area, i, list[i]);
        }
    }
}

TEST(PlaceLists, NoNameTwiceInAList) {
    for (int area = 0; area < kAreaCount; ++area) {
        const PlaceEntry* list = GetPlaceList(area);
        // A fresh set per area, so one name may appear in two areas, as 金華山 does in areas 3 and
        // 20.
        std::set<std::string> seen;
        for (int i = 0; list[i].name[0] != '\0'; ++i)
            EXPECT_TRUE(seen.insert(list[i].name).second) << Describe(area, i, list[i]);
    }
}

// Every reading character is a kana with a row in the romaji table, or the long-vowel mark.
TEST(PlaceLists, ReadingsUseOnlyTypeableKana) {
    std::set<std::string> kana;
    // The allowed kana are split with SplitChars too, so both sides are compared as the same byte
    // strings.
    for (const std::string& c : SplitChars("あいうえおぁぃぅぇぉかきくけこさしすせそたちつてとっなにぬねの"
                                           "はひふへほまみむめもやゆよゃゅょらりるれろわをん"
                                           "がぎぐげござじずぜぞだぢづでどばびぶべぼぱぴぷぺぽヴー"))
        kana.insert(c);
    for (int area = 0; area < kAreaCount; ++area) {
        const PlaceEntry* list = GetPlaceList(area);
        for (int i = 0; list[i].name[0] != '\0'; ++i) {
            for (const std::string& c : SplitChars(list[i].reading))
                EXPECT_TRUE(kana.count(c)) << Describe(area, i, list[i]) << " bad reading character";
        }
    }
}

// Types each reading with the first romaji form of each character's own row (っ as LTU):
// every key is accepted and the last one finishes the reading.
TEST(PlaceLists, ReadingsTypeToCompletion) {
    for (int area = 0; area < kAreaCount; ++area) {
        const PlaceEntry* list = GetPlaceList(area);
        for (int i = 0; list[i].name[0] != '\0'; ++i) {
            std::string keys;
            for (const std::string& c : SplitChars(list[i].reading)) {
                const RomajiRecord* row = nullptr;
                // kRomajiTable ends with a null pointer; the search stops at the first row whose
                // kana equals the character.
                for (const RomajiRecord* const* r = kRomajiTable; *r != nullptr && row == nullptr; ++r)
                    if (c == (*r)->kana) row = *r;
                ASSERT_NE(row, nullptr) << Describe(area, i, list[i]) << " has a character without a row";
                keys += row->romaji[0];
            }
            RomajiMatcher matcher;
            // A fresh matcher per reading, so nothing from the previous reading carries over.
            matcher.SetMatcherQuestion(list[i].reading);
            for (size_t k = 0; k < keys.size(); ++k) {
                // FeedMatcherKey must answer 0 for every key but the last and 1 for the last: a
                // four-key sequence expects 0, 0, 0, 1.
                int32_t expected = k + 1 == keys.size() ? 1 : 0;
                ASSERT_EQ(matcher.FeedMatcherKey(keys[k]), expected)
                    << Describe(area, i, list[i]) << " keys " << keys << " at " << k;
            }
        }
    }
}

} // namespace
