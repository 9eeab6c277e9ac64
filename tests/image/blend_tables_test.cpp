/*
 * Pins the values that BuildBlendTables and BuildBlendBorderRamp fill in: the product table, the
 * signed product table, the 64-level cube table, and the border ramp for several positions and
 * ranges.
 */
#include <gtest/gtest.h>

#include "image/blend_tables.h"

namespace {

TEST(BlendTables, ProductTableRows) {
    BuildBlendTables();
    for (uint32_t j = 0; j < 256; ++j) {
        EXPECT_EQ(BlendProductTable[255][j], j);
        EXPECT_EQ(BlendProductTable[0][j], 0u);
    }
    EXPECT_EQ(BlendProductTable[128][255], 128u);
    // This fits a * b / 255 rounded down: 200 * 100 / 255 = 78.4 gives 78.
    EXPECT_EQ(BlendProductTable[200][100], 78u);
}

TEST(BlendTables, SignedProductTruncatesTowardZero) {
    BuildBlendTables();
    // Column 256 + d fits row k times d divided by 255, cut toward zero: 100 * -3 / 255 = -1.2
    // gives -1.
    int32_t(*centre)[512] = BlendSignedProductTable;
    for (int d = -255; d <= 255; ++d)
        EXPECT_EQ(centre[255][256 + d], d);
    EXPECT_EQ(centre[128][256 - 255], -128);
    EXPECT_EQ(centre[100][256 - 3], -1);
    EXPECT_EQ(centre[3][256 + 1], 0);
    EXPECT_EQ(centre[3][256 - 1], 0);
    EXPECT_EQ(centre[1][1], -1);
    for (int c = 2; c <= 510; ++c)
        EXPECT_EQ(centre[1][c], 0) << c;
    EXPECT_EQ(centre[1][511], 1);
    for (int k = 0; k < 256; ++k)
        EXPECT_EQ(centre[k][0], 0);
}

TEST(BlendTables, CubeTable) {
    BuildBlendTables();
    for (int r = 0; r < 64; ++r) {
        for (int c = 0; c < 64; ++c) {
            EXPECT_EQ(BlendCubeTable[63][r][c], r);
            EXPECT_EQ(BlendCubeTable[0][r][c], c);
        }
    }
    // This fits c + (r - c) * a / 63 rounded down: 7 + 56 * 5 / 63 = 11.4 gives 11.
    EXPECT_EQ(BlendCubeTable[5][63][7], 11);
}

TEST(BlendTables, BorderRamp) {
    auto check = [](int position, int range, auto expected) {
        BuildBlendBorderRamp(position, range);
        for (int i = 0; i < 256; ++i)
            EXPECT_EQ(BlendBorderRamp[i], expected(i)) << position << "/" << range << " i=" << i;
    };
    check(128, 0, [](int i) { return i < 128 ? 0 : i == 128 ? 128 : 255; });
    check(128, 255, [](int i) { return i; });
    check(0, 0, [](int) { return 255; });
    check(0, 255, [](int) { return 255; });
    check(255, 0, [](int i) { return i == 255 ? 1 : 0; });
    // Range 63 around 64 rises by 4 per step between i = 16 and i = 80, capped at 255; i = 40
    // gives 96.
    check(64, 63, [](int i) { return i <= 16 ? 0 : i >= 80 ? 255 : 4 * i - 64; });
    // A range outside 0-255 is clamped rather than dividing by zero.
    check(128, -1, [](int i) { return i < 128 ? 0 : i == 128 ? 128 : 255; });
    check(128, 1000, [](int i) { return i; });
}

} // namespace
