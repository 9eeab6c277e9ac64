/*
 * Exercises DestinationCatalog's question choice and ride scoring on a heap copy of the shared
 * catalog, with the game random source replaced so the shuffle is either fixed or scripted. The
 * fixture rebuilds area 5 with chosen cleared flags before each ChooseQuestions call, and the
 * tests read back the ten questions, the answered flags and the area's cleared count. A last test
 * checks the built-in area and place table and how AddPlace cuts long names and limits the place
 * count.
 */
#include "game/destination_catalog.h"
#include "game/game_random.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// A source that always answers 0, so every swap exchanges position 0 with itself.
uint32_t IdentityShuffle(uint32_t) {
    return 0;
}

class QuestionPicker : public ::testing::Test {
  protected:
    void SetUp() override {
        SetGameRandomSource(&IdentityShuffle);
        // The source is installed before the copy is made; the copy is what every test changes, so
        // the catalog GetDestinationCatalog returns keeps its own questions and flags.
        catalog_ = new DestinationCatalog(GetDestinationCatalog());
    }
    void TearDown() override {
        // Clearing the source here keeps IdentityShuffle or ScriptedRandom from staying installed
        // for later tests.
        SetGameRandomSource(nullptr);
        delete catalog_;
    }
    // Area 5 with `count` places, all cleared except `uncleared`.
    AreaRecord& MakeArea(int count, const std::vector<int>& uncleared) {
        catalog_->currentArea = 5;
        AreaRecord& area = catalog_->areas[5];
        // The same area 5 is rebuilt for each case of a test, so it is reset before places are
        // added.
        area.ResetArea();
        for (int i = 0; i < count; ++i)
            area.AddPlace(i, ("place" + std::to_string(i)).c_str(), "あ");
        for (int i = 0; i < count; ++i)
            area.cleared[i] = 1;
        for (int i : uncleared)
            area.cleared[i] = 0;
        // The flags are written directly, so the cleared count is rebuilt from them afterwards.
        area.RecountCleared();
        return area;
    }
    std::vector<int> Questions() const { return {catalog_->questions, catalog_->questions + kQuestionCount}; }

    DestinationCatalog* catalog_ = nullptr;
};

TEST_F(QuestionPicker, UnclearedPlacesFillTheFourthSeventhAndTenthQuestion) {
    struct Case {
        std::vector<int> uncleared;
        std::vector<int> expected;
    };
    // With the fixed order the first ten questions are places 0 to 9; in the first case 12, 15 and
    // 19 replace positions 3, 6 and 9, and in the third only three of four uncleared places fit,
    // so 13 is left out.
    const Case cases[] = {
        {{12, 15, 19}, {0, 1, 2, 12, 4, 5, 15, 7, 8, 19}},
        {{3, 12}, {0, 1, 2, 3, 4, 5, 12, 7, 8, 9}}, // already uncleared in position 3: kept
        {{10, 11, 12, 13}, {0, 1, 2, 10, 4, 5, 11, 7, 8, 12}},
        {{}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const Case& c : cases) {
        MakeArea(20, c.uncleared);
        catalog_->ChooseQuestions();
        EXPECT_EQ(Questions(), c.expected);
    }
    // Nothing uncleared beyond the first ten: no exchange either.
    std::vector<int> all;
    for (int i = 0; i < 20; ++i)
        all.push_back(i);
    MakeArea(20, all);
    catalog_->ChooseQuestions();
    EXPECT_EQ(Questions(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(QuestionPicker, ClearsAnsweredFlagsOnlyForAValidArea) {
    MakeArea(20, {});
    for (auto& a : catalog_->answered)
        a = 1;
    catalog_->ChooseQuestions();
    for (auto a : catalog_->answered)
        EXPECT_EQ(a, 0);

    for (auto& a : catalog_->answered)
        a = 1;
    // Area 48 is not accepted: every question becomes 0 and the answered flags keep their 1s.
    catalog_->currentArea = 48;
    catalog_->ChooseQuestions();
    EXPECT_EQ(Questions(), std::vector<int>(10, 0));
    for (auto a : catalog_->answered)
        EXPECT_EQ(a, 1);

    // Nine places are fewer than the ten questions, so all questions become 0, overwriting the 7
    // put in the first one.
    MakeArea(9, {});
    catalog_->questions[0] = 7;
    catalog_->ChooseQuestions();
    EXPECT_EQ(Questions(), std::vector<int>(10, 0));
}

uint32_t g_lcg = 12345;
uint32_t ScriptedRandom(uint32_t max) {
    // A linear congruential step; the high 32 bits of g_lcg × (max + 1) map it into 0..max without
    // a division.
    g_lcg = g_lcg * 1103515245u + 12345u;
    return static_cast<uint32_t>((static_cast<uint64_t>(g_lcg) * (max + 1ull)) >> 32);
}

TEST_F(QuestionPicker, ShuffledRidesNeverRepeatAPlaceAndPreferUnclearedOnes) {
    SetGameRandomSource(&ScriptedRandom);
    for (int ride = 0; ride < 200; ++ride) {
        // Areas of 10 to 69 places, with the last three uncleared each ride.
        int count = 10 + ride % 60;
        MakeArea(count, {count - 1, count - 2, count - 3});
        catalog_->ChooseQuestions();
        std::set<int> seen(catalog_->questions, catalog_->questions + kQuestionCount);
        EXPECT_EQ(seen.size(), 10u);
        for (int q : Questions())
            EXPECT_LT(q, count);
        // All three uncleared places are asked, at positions 3, 6 and 9 unless already among the first ten.
        int unclearedAsked = 0;
        for (int q : Questions())
            unclearedAsked += catalog_->areas[5].cleared[q] == 0;
        EXPECT_EQ(unclearedAsked, 3);
    }
}

TEST_F(QuestionPicker, RideResultsClearAnsweredPlacesAndCompleteTheArea) {
    // All twelve places start uncleared, and only answered questions count, so answering questions
    // 0 and 3 clears two places.
    AreaRecord& area = MakeArea(12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    catalog_->ChooseQuestions();
    catalog_->answered[0] = 1;
    catalog_->answered[3] = 1;
    catalog_->ApplyRideResults();
    EXPECT_EQ(area.clearedCount, 2);
    EXPECT_EQ(area.cleared[catalog_->questions[3]], 1);
    EXPECT_EQ(area.complete, 0);

    // Answering an already cleared place again adds nothing.
    for (auto& a : catalog_->answered)
        a = 1;
    catalog_->ApplyRideResults();
    EXPECT_EQ(area.clearedCount, 10);
    EXPECT_EQ(area.complete, 0);

    // Places 10 and 11 were never asked in the fixed order; putting them in answered questions 0
    // and 1 makes 12 of 12 cleared and completes the area.
    catalog_->questions[0] = 10;
    catalog_->questions[1] = 11;
    catalog_->ApplyRideResults();
    EXPECT_EQ(area.clearedCount, 12);
    EXPECT_EQ(area.complete, 1);
}

TEST(DestinationCatalog, AreaTableAndPlaceCopies) {
    const DestinationCatalog& catalog = GetDestinationCatalog();
    EXPECT_STREQ(catalog.areas[0].name, "北海道");
    EXPECT_STREQ(catalog.areas[13].name, "神奈川県");
    EXPECT_STREQ(catalog.areas[46].capital, "那覇");
    EXPECT_EQ(catalog.areas[46].mapX, 112);
    EXPECT_EQ(catalog.areas[46].mapY, 59);
    EXPECT_STREQ(catalog.areas[47].name, "？？？");
    EXPECT_EQ(catalog.areas[47].mapX, 0);
    // The first place of the first area comes from the place lists.
    ASSERT_GT(catalog.areas[0].placeCount, 0);
    EXPECT_STREQ(catalog.areas[0].placeNames[0], "小清水原生花園");
    EXPECT_STREQ(catalog.areas[0].placeReadings[0], "こしみずげんせいかえん");
    EXPECT_EQ(catalog.areas[0].placeIds[0], 0);

    // Over-long texts are cut, and no more than 100 places are taken.
    AreaRecord area;
    // Each name of 150 characters is cut to 99, and places past the hundredth of the 105 are not
    // taken.
    std::string longName(150, 'x');
    for (int i = 0; i < 105; ++i)
        area.AddPlace(i, longName.c_str(), "あ");
    EXPECT_EQ(area.placeCount, 100);
    EXPECT_EQ(std::string(area.placeNames[99]).size(), 99u);
}

} // namespace
