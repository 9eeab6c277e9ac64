/*
 * Checks the romaji matcher by feeding it a reading and then one key at a time. Each key returns a
 * result code: 0 means the key was accepted and more input is needed, 1 means the reading is now
 * complete, and -1 means the key was rejected. Code 2 is the extra N after ん described in the
 * table comment. Further tests check the table layout, the candidate list for one reading, the
 * state after a rejected key, how an overlong reading is cut, and the static prefix check.
 */
#include "game/romaji_matcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// results holds one expected code per character of keys, so both have the same length.
struct MatchCase {
    const char* reading;
    const char* keys;
    std::vector<int> results;
};

// A fresh matcher per call keeps cases from sharing state; each byte up to the terminating NUL is
// fed as one key and its code is recorded in order.
std::vector<int> Feed(const char* reading, const char* keys) {
    RomajiMatcher m;
    m.SetMatcherQuestion(reading);
    std::vector<int> out;
    for (const char* k = keys; *k != 0; ++k)
        out.push_back(m.FeedMatcherKey(*k));
    return out;
}

// Every key's result code, per reading and key sequence.
const MatchCase kCases[] = {
    // ん needs NN; an extra N after it answers 2 unless the next kana starts with N.
    {"にほんご", "nihonngo", {0, 0, 0, 0, 0, 0, 0, 1}},
    {"にほんご", "nihongo", {0, 0, 0, 0, 0, -1, -1}},
    {"にほんご", "nihonnngo", {0, 0, 0, 0, 0, 0, 2, 0, 1}},
    {"こんな", "konnna", {0, 0, 0, 0, 0, 1}},
    {"こんな", "konnnn", {0, 0, 0, 0, 0, -1}},
    {"せんえん", "senenn", {0, 0, 0, -1, 0, 2}},
    {"かんい", "kani", {0, 0, 0, -1}},
    {"んあ", "nnna", {0, 0, 2, 1}},
    // Alternative forms, either case.
    {"し", "si", {0, 1}},
    {"し", "SHI", {0, 0, 1}},
    {"ち", "ti", {0, 1}},
    {"ち", "chi", {0, 0, 1}},
    {"つ", "tu", {0, 1}},
    {"つ", "tsu", {0, 0, 1}},
    {"ふ", "hu", {0, 1}},
    {"ふ", "fu", {0, 1}},
    {"じ", "zi", {0, 1}},
    {"じ", "ji", {0, 1}},
    // Combined kana as one syllable or as parts with small kana.
    {"しゃ", "sya", {0, 0, 1}},
    {"しゃ", "sha", {0, 0, 1}},
    {"しゃ", "silya", {0, 0, 0, 0, 1}},
    {"しゃ", "shixya", {0, 0, 0, 0, 0, 1}},
    {"ぁぃぅぇぉ", "laxiluxyelo", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    {"ゃゅょ", "xyalyuxyo", {0, 0, 0, 0, 0, 0, 0, 0, 1}},
    // Small っ: on its own or doubling the next form's first letter; no LTSU.
    {"きっぷ", "kippu", {0, 0, 0, 0, 1}},
    {"きっぷ", "kiltupu", {0, 0, 0, 0, 0, 0, 1}},
    {"きっぷ", "kixtsupu", {0, 0, 0, 0, -1, 0, 0, 1}},
    {"まっちゃ", "maccha", {0, 0, 0, 0, 0, 1}},
    {"まっちゃ", "mattya", {0, 0, 0, 0, 0, 1}},
    {"まっちゃ", "matcha", {0, 0, 0, -1, -1, -1}},
    {"っじゃ", "jja", {0, 0, 1}},
    {"っじゃ", "zzya", {0, 0, 0, 1}},
    {"っじゃ", "jjya", {0, 0, 0, 1}},
    {"っな", "nna", {0, 0, 1}},
    {"っあ", "aa", {0, 1}},
    {"あっ", "altu", {0, 0, 0, 1}},
    {"あっ", "att", {0, -1, -1}},
    // Long-vowel mark, ヴ rows, digits, and keys after completion.
    {"すぺーす", "supe-su", {0, 0, 0, 0, 0, 0, 1}},
    {"ヴぇるさいゆきゅうでん", "verusaiyukyuudenn", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    {"し", "s1hi", {0, -1, 0, 1}},
    {"し", "shix", {0, 0, 1, -1}},
    // Kana without a row cannot be typed.
    {"ゐ", "wi", {-1, -1}},
    {"カ", "ka", {-1, -1}},
};

// The failure message names the key sequence, because the same reading appears in several cases.
TEST(RomajiMatcher, ResultCodesPerKey) {
    for (const MatchCase& c : kCases) {
        EXPECT_EQ(Feed(c.reading, c.keys), c.results) << "keys " << c.keys;
    }
}

// Counting a row's forms stops at the first empty one, with at most four per row. The expected
// total is 196 rows and 235 forms. Index 120 is ん with NN as its first form, and the last row,
// 195, is the long-vowel mark.
TEST(RomajiMatcher, TableHasEveryRowInOrder) {
    int rows = 0, forms = 0;
    // The table ends at a null row pointer rather than at a stored length.
    for (const RomajiRecord* const* r = kRomajiTable; *r != nullptr; ++r, ++rows) {
        for (int s = 0; s < 4 && (*r)->romaji[s][0] != 0; ++s)
            ++forms;
    }
    EXPECT_EQ(rows, 196);
    EXPECT_EQ(forms, 235);
    EXPECT_STREQ(kRomajiTable[0]->kana, "あ");
    EXPECT_STREQ(kRomajiTable[120]->kana, "ん");
    EXPECT_STREQ(kRomajiTable[120]->romaji[0], "NN");
    EXPECT_STREQ(kRomajiTable[195]->romaji[0], "-");
}

// Candidates appear in the order listed. Candidate 4 (JJYA) is the one that covers the whole
// reading っじゃ at once.
TEST(RomajiMatcher, SmallTsuBeforeJyaBuildsSevenCandidates) {
    RomajiMatcher m;
    m.SetMatcherQuestion("っじゃ");
    m.BuildCandidates();
    std::vector<std::string> forms;
    for (int i = 0; i < m.CandidateCount(); ++i)
        forms.push_back(m.CandidateRomaji(i));
    EXPECT_EQ(forms, (std::vector<std::string>{"LTU", "XTU", "ZZI", "JJI", "JJYA", "ZZYA", "JJA"}));
    EXPECT_STREQ(m.CandidateKana(4), "っじゃ");
}

// After k, the rejected x and then a, the position is 2, the same as if x had never been typed.
// Each kana here occupies two bytes.
TEST(RomajiMatcher, RejectedKeyLeavesStateUnchanged) {
    RomajiMatcher m;
    m.SetMatcherQuestion("かな");
    EXPECT_EQ(m.FeedMatcherKey('k'), 0);
    EXPECT_EQ(m.FeedMatcherKey('x'), -1);
    EXPECT_EQ(m.FeedMatcherKey('a'), 0);
    EXPECT_EQ(m.BytePosition(), 2);
    EXPECT_EQ(m.FeedMatcherKey('n'), 0);
    EXPECT_EQ(m.FeedMatcherKey('a'), 1);
    EXPECT_TRUE(m.IsComplete());
    // A new question starts afresh.
    m.SetMatcherQuestion("え");
    EXPECT_FALSE(m.IsComplete());
    EXPECT_EQ(m.FeedMatcherKey('e'), 1);
}

// 200 two-byte kana are cut to whole kana within 259 bytes. 129 × 2 = 258 bytes, so the 129th "ka"
// completes the reading with code 1 at position 258.
TEST(RomajiMatcher, OverlongReadingIsCutOnACharacterBoundary) {
    std::string longReading;
    for (int i = 0; i < 200; ++i)
        longReading += "か"; // 400 bytes
    RomajiMatcher m;
    m.SetMatcherQuestion(longReading.c_str());
    int last = 0;
    for (int i = 0; i < 129; ++i) {
        EXPECT_EQ(m.FeedMatcherKey('k'), 0);
        last = m.FeedMatcherKey('a');
    }
    EXPECT_EQ(last, 1); // 129 whole kana fit in 259 bytes
    EXPECT_EQ(m.BytePosition(), 258);
}

// An empty prefix matches any reading, and a prefix longer than the text answers 0.
TEST(RomajiMatcher, IsKanaPrefix) {
    EXPECT_EQ(RomajiMatcher::IsKanaPrefix("", "か"), 1);
    EXPECT_EQ(RomajiMatcher::IsKanaPrefix("きゃ", "きゃく"), 1);
    EXPECT_EQ(RomajiMatcher::IsKanaPrefix("きゃ", "き"), 0);
}

} // namespace
