#include "platform/shown_picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Rows = std::vector<std::vector<uint16_t>>;

Rows Picture(int height, int width, uint16_t seed) {
    Rows rows(height, std::vector<uint16_t>(width));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rows[y][x] = uint16_t(seed + y * 31 + x);
    return rows;
}

// Which rows of `rows` count as changed under `target`.
std::vector<int> Changed(ShownPicture& shown, const ShownPicture::Target& target, const Rows& rows) {
    shown.Begin(target, rows[0].size() * 2, (int)rows.size());
    std::vector<int> changed;
    for (int y = 0; y < (int)rows.size(); ++y)
        if (shown.RowChanged(y, rows[y].data())) changed.push_back(y);
    return changed;
}

TEST(ShownPicture, OnlyRowsThatDifferFromWhatIsShownCountAsChanged) {
    ShownPicture shown;
    ShownPicture::Target target{reinterpret_cast<void*>(0x1000), 64, 7, 2};
    const std::vector<int> all = {0, 1, 2, 3, 4, 5};
    Rows a = Picture(6, 16, 100);
    EXPECT_EQ(Changed(shown, target, a), all);
    EXPECT_EQ(Changed(shown, target, a), std::vector<int>{});

    Rows b = a;
    b[1][15] ^= 1; // the last pixel of a row
    b[4][0] ^= 0x8000;
    EXPECT_EQ(Changed(shown, target, b), (std::vector<int>{1, 4}));
    EXPECT_EQ(Changed(shown, target, b), std::vector<int>{});
    // Back to the older picture: the rows kept are the newest shown, not the first.
    EXPECT_EQ(Changed(shown, target, a), (std::vector<int>{1, 4}));

    // Anything else about where the picture lands makes every row new, once.
    ShownPicture::Target other[] = {
        {reinterpret_cast<void*>(0x2000), 64, 7, 2}, // another surface
        {reinterpret_cast<void*>(0x2000), 72, 7, 2}, // another pitch
        {reinterpret_cast<void*>(0x2000), 72, 8, 2}, // the window system lost the picture
        {reinterpret_cast<void*>(0x2000), 72, 8, 4}, // another pixel size
    };
    for (const ShownPicture::Target& t : other) {
        EXPECT_EQ(Changed(shown, t, a), all);
        EXPECT_EQ(Changed(shown, t, a), std::vector<int>{});
    }
    shown.Forget();
    EXPECT_EQ(Changed(shown, other[3], a), all);
    // Another size, too.
    Rows taller = Picture(7, 16, 100);
    EXPECT_EQ(Changed(shown, other[3], taller).size(), 7u);
    Rows wider = Picture(7, 17, 100);
    EXPECT_EQ(Changed(shown, other[3], wider).size(), 7u);
}

TEST(ShownPicture, RowRunsJoinNearRowsAndNeverDropOne) {
    struct Case {
        std::vector<int> rows;
        std::vector<std::pair<int, int>> runs;
    };
    const Case cases[] = {
        {{}, {}},
        {{3}, {{3, 4}}},
        {{0, 1, 2, 9}, {{0, 3}, {9, 10}}},
        {{0, 4}, {{0, 5}}},         // three rows between: joined
        {{0, 5}, {{0, 6}}},         // four rows between: joined
        {{0, 6}, {{0, 1}, {6, 7}}}, // five rows between: apart
    };
    for (const Case& c : cases) {
        RowRuns runs;
        for (int y : c.rows)
            runs.Add(y);
        std::vector<std::pair<int, int>> got;
        for (int i = 0; i < runs.count; ++i)
            got.push_back({runs.first[i], runs.end[i]});
        EXPECT_EQ(got, c.runs) << c.rows.size();
    }
    // More separate rows than runs: the last run reaches the last row.
    RowRuns many;
    for (int y = 0; y < 1000; y += 10)
        many.Add(y);
    ASSERT_EQ(many.count, RowRuns::kMaxRuns);
    EXPECT_EQ(many.first[RowRuns::kMaxRuns - 2], 10 * (RowRuns::kMaxRuns - 2));
    EXPECT_EQ(many.end[RowRuns::kMaxRuns - 1], 991);
}

} // namespace
