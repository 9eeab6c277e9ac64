/*
 * Checks how ColorFormat values are built from channel masks or presets, and how colours are
 * encoded into pixels and decoded back. Each case compares fields or pixel values with numbers
 * worked out by hand.
 */
#include <gtest/gtest.h>

#include "image/color_format.h"

namespace {

ColorFormat R5G6B5() {
    ColorFormat f{};
    BuildColorFormatFromMasks(&f, 16, 0xF800, 0x7E0, 0x1F, 0);
    return f;
}

TEST(ColorFormat, BuildFromMasksDerivesRunsAndUnusedBits) {
    ColorFormat f{};
    BuildColorFormatFromMasks(&f, 16, 0x7C00, 0x3E0, 0x1F, 0);
    EXPECT_EQ(f.bytesPerPixel, 2);
    EXPECT_EQ(f.redWidth, 5);
    EXPECT_EQ(f.greenWidth, 5);
    EXPECT_EQ(f.blueWidth, 5);
    EXPECT_EQ(f.alphaWidth, 0);
    EXPECT_EQ(f.redShift, 10);
    EXPECT_EQ(f.greenShift, 5);
    EXPECT_EQ(f.blueShift, 0);
    // Bit 15 is the only bit no mask covers, giving a mask, shift and width of 0x8000, 15 and 1.
    EXPECT_EQ(f.unusedBitsMask, 0x8000u);
    EXPECT_EQ(f.unusedBitsShift, 15);
    EXPECT_EQ(f.unusedBitsWidth, 1);

    BuildColorFormatFromMasks(&f, 32, 0xFF0000, 0xFF00, 0xFF, 0);
    EXPECT_EQ(f.unusedBitsMask, 0xFF000000u);
    BuildColorFormatFromMasks(&f, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    EXPECT_EQ(f.unusedBitsMask, 0u);
    EXPECT_EQ(f.unusedBitsWidth, 0);
}

TEST(ColorFormat, UpdateUnusedBitsMask) {
    ColorFormat f{};
    SetFormatA8R8G8B8(&f);
    f.alphaWidth = 0;
    f.alphaMask = 0;
    // With alpha cleared, the top byte of the 32-bit format is left over and counts as unused.
    UpdateUnusedBitsMask(&f);
    EXPECT_EQ(f.unusedBitsMask, 0xFF000000u);
    SetFormatR8G8B8(&f);
    f.unusedBitsMask = 0x1234;
    // The mask is recomputed rather than merged: the stale 0x1234 gives way to 0.
    UpdateUnusedBitsMask(&f);
    EXPECT_EQ(f.unusedBitsMask, 0u);
}

TEST(ColorFormat, PresetsLeaveMarkedFieldsUntouched) {
    ColorFormat f{};
    f.palette[3] = {1, 2, 3, 4};
    f.unusedBitsShift = 9;
    f.dxtCode = 3;
    SetFormatPalette8(&f);
    EXPECT_EQ(f.dxtCode, 0u);
    // The initializer's third field is red, so 3 shows that Palette8 left the entry alone while
    // resetting dxtCode.
    EXPECT_EQ(f.palette[3].red, 3);
    EXPECT_EQ(f.unusedBitsShift, 9);
    EXPECT_EQ(f.unusedBitsMask, 0xFF000000u);
    SetFormatGrey8(&f);
    // Grey8 fills every entry with its own index in each colour channel and a spare of zero.
    EXPECT_EQ(f.palette[3].red, 3);
    EXPECT_EQ(f.palette[3].blue, 3);
    EXPECT_EQ(f.palette[200].green, 200);
    EXPECT_EQ(f.palette[3].spare, 0);
    SetFormatX8R8G8B8(&f);
    EXPECT_EQ(f.unusedBitsShift, 24);
    EXPECT_EQ(f.bytesPerPixel, 4);
}

TEST(ColorFormat, EncodeTruncatesToChannelWidths) {
    ColorFormat rgb565 = R5G6B5();
    EXPECT_EQ(EncodeColorToPixel(&rgb565, 255, 255, 255, 0), 0xFFFFu);
    EXPECT_EQ(EncodeColorToPixel(&rgb565, 0x107, 0, 0, 0), 0u); // only the low 8 bits count

    ColorFormat a1{};
    BuildColorFormatFromMasks(&a1, 16, 0x7C00, 0x3E0, 0x1F, 0x8000);
    EXPECT_EQ(EncodeColorToPixel(&a1, 0, 0, 0, 127) & 0x8000, 0u);
    // The single alpha bit follows alpha's top bit: 127 clears it and 128 sets it.
    EXPECT_EQ(EncodeColorToPixel(&a1, 0, 0, 0, 128) & 0x8000, 0x8000u);

    ColorFormat x555{};
    BuildColorFormatFromMasks(&x555, 16, 0x7C00, 0x3E0, 0x1F, 0);
    EXPECT_EQ(EncodeColorToPixel(&x555, 0, 0, 0, 255), 0x8000u); // unused bits set, alpha ignored

    ColorFormat wide{};
    BuildColorFormatFromMasks(&wide, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0);
    EXPECT_EQ(EncodeColorToPixel(&wide, 255, 255, 255, 0) & 0x3FFFFFFF, 0u);
}

TEST(ColorFormat, EncodePaletteNearestTiesGoLowest) {
    ColorFormat f{};
    SetFormatPalette8(&f);
    for (auto& e : f.palette)
        e = {10, 20, 30, 0};
    // Every entry is equally far from the colour, and the lowest index, 0, wins.
    EXPECT_EQ(EncodeColorToPixel(&f, 200, 200, 200, 0), 0u);
    f.palette[7] = {100, 100, 100, 0};
    f.palette[9] = {101, 101, 101, 0};
    EXPECT_EQ(EncodeColorToPixel(&f, 101, 101, 101, 0), 9u);
    // 99 is 1 away from entry 7 and 2 away from entry 9, so 7 wins; alpha plays no part.
    EXPECT_EQ(EncodeColorToPixel(&f, 99, 99, 99, 255), 7u);
}

TEST(ColorFormat, DecodeWidensChannels) {
    struct Case {
        uint32_t pixel;
        uint32_t r, g, b;
    } cases[] = {{0xF800, 255, 0, 0}, {0x8000, 131, 0, 0}, {0x07E0, 0, 255, 0}, {0xFFFF, 255, 255, 255}};
    ColorFormat f = R5G6B5();
    for (const Case& c : cases) {
        uint32_t r, g, b, a = 99;
        DecodePixelChannels(&f, c.pixel, &r, &g, &b, &a);
        EXPECT_EQ(r, c.r) << std::hex << c.pixel;
        EXPECT_EQ(g, c.g) << std::hex << c.pixel;
        EXPECT_EQ(b, c.b) << std::hex << c.pixel;
        EXPECT_EQ(a, 0u);
    }
    ColorFormat x{};
    SetFormatX8R8G8B8(&x);
    uint32_t r, a = 7;
    DecodePixelChannels(&x, 0xFF123456, &r, nullptr, nullptr, &a);
    EXPECT_EQ(r, 0x12u);
    // The top byte of X8R8G8B8 is unused, so alpha reads 0 despite the 0xFF there; the g and b
    // outputs may be null.
    EXPECT_EQ(a, 0u);
    ColorFormat a4{};
    BuildColorFormatFromMasks(&a4, 16, 0xF00, 0xF0, 0xF, 0xF000);
    uint32_t g;
    DecodePixelChannels(&a4, 0x8F10, &r, &g, nullptr, &a);
    // Alpha nibble 8 widens to 8 * 255 / 15 = 136, and green 1 widens to 17.
    EXPECT_EQ(a, 136u);
    EXPECT_EQ(r, 255u);
    EXPECT_EQ(g, 17u);
}

} // namespace
