/*
 * Tests LoadedImage basics: creation from a ColorFormat with row padding, freeing back to all
 * zero, pixel reads and writes with bounds checks in packed and palette formats, horizontal
 * mirroring, clipped clearing, 2x2 box-filter halving, and deleting unknown image handles. Make
 * creates and zeroes an image, Masks builds a format from channel masks, and At reads raw pixel
 * bytes by bytesPerPixel.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/loaded_image.h"

namespace {

// Zeroes pitch*h bytes, padding included. The pixels check skips the memset when creation failed.
LoadedImage Make(int w, int h, const ColorFormat& f) {
    LoadedImage image{};
    EXPECT_EQ(CreateLoadedImageWithFormat(w, h, &f, &image), 0);
    if (image.pixels) std::memset(image.pixels, 0, (size_t)image.pitch * h);
    return image;
}

ColorFormat Masks(int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    ColorFormat f{};
    BuildColorFormatFromMasks(&f, bits, r, g, b, a);
    return f;
}

// Copies only bytesPerPixel bytes into a zeroed word, so 3-byte and 2-byte pixels read back with
// zero high bytes.
uint32_t At(const LoadedImage& image, int x, int y) {
    uint32_t v = 0;
    std::memcpy(&v,
                (const uint8_t*)image.pixels + (size_t)y * image.pitch +
                    (size_t)x * image.colorFormat.bytesPerPixel,
                image.colorFormat.bytesPerPixel);
    return v;
}

TEST(LoadedImage, CreateAndFree) {
    ColorFormat rgb{};
    SetFormatR8G8B8(&rgb);
    LoadedImage image = Make(3, 2, rgb);
    // 3 pixels × 3 bytes = 9, rounded up to a 4-byte multiple gives 12.
    EXPECT_EQ(image.pitch, 12u);
    EXPECT_EQ(image.mipCount, 0u);
    FreeLoadedImage(&image);
    LoadedImage zero{};
    // FreeLoadedImage leaves every byte of the struct zero.
    EXPECT_EQ(0, std::memcmp(&image, &zero, sizeof zero));

    ASSERT_EQ(CreateArgbLoadedImage(3, 2, &image), 0);
    EXPECT_EQ(image.pitch, 12u);
    EXPECT_EQ(image.colorFormat.alphaMask, 0xFF000000u);
    FreeLoadedImage(&image);
    ASSERT_EQ(CreateXrgbLoadedImage(5, 1, &image), 0);
    // 5 × 4 = 20 is already a multiple of 4, so no padding is added.
    EXPECT_EQ(image.pitch, 20u);
    EXPECT_EQ(image.colorFormat.unusedBitsMask, 0xFF000000u);
    FreeLoadedImage(&image);

    // Sizes whose buffer would not fit are refused with no pixels.
    EXPECT_EQ(CreateArgbLoadedImage(1 << 20, 1 << 20, &image), -1);
    EXPECT_EQ(image.pixels, nullptr);
    // A negative width is refused.
    EXPECT_EQ(CreateLoadedImageWithFormat(-1, 4, &rgb, &image), -1);
}

TEST(LoadedImage, PixelReadWriteAndBounds) {
    ColorFormat rgb565 = Masks(16, 0xF800, 0x7E0, 0x1F, 0);
    LoadedImage image = Make(2, 2, rgb565);
    // 255, 0, 255 in 5-6-5: red 31<<11 = 0xF800 plus blue 31 = 0x1F gives 0xF81F.
    EXPECT_EQ(WriteImagePixel(&image, 1, 1, 255, 0, 255, 0), 0);
    EXPECT_EQ(At(image, 1, 1), 0xF81Fu);
    uint32_t r = 7, g = 7, b = 7, a = 7;
    // Channels are preset to 7 so that every output is seen to be written. A format without alpha
    // reports a as 0.
    EXPECT_EQ(ReadImagePixel(&image, 1, 1, &r, &g, &b, &a), 0);
    EXPECT_EQ(r, 255u);
    EXPECT_EQ(g, 0u);
    EXPECT_EQ(b, 255u);
    EXPECT_EQ(a, 0u);
    // Each of the four positions just outside the 2x2 image is refused by both read and write.
    for (auto [x, y] : {std::pair{2, 0}, {-1, 0}, {0, 2}, {0, -1}}) {
        EXPECT_EQ(ReadImagePixel(&image, x, y, &r, &g, &b, &a), -1);
        EXPECT_EQ(WriteImagePixel(&image, x, y, 1, 1, 1, 1), -1);
    }
    image.colorFormat.palette[0].red = 0; // untouched by the 16-bit pixels
    // Unlike ReadImagePixel, which gave 255, FetchPixelArgb shifts the bits up: red 31<<3 = 0xF8,
    // and alpha is 0.
    EXPECT_EQ(FetchPixelArgb(&image, 1, 1), 0x00F800F8u);
    std::memset(image.pixels, 0xFF, 2);
    // 0xFFFF gives green 63<<2 = 0xFC next to 0xF8 red and blue.
    EXPECT_EQ(FetchPixelArgb(&image, 0, 0), 0x00F8FCF8u);
    FreeLoadedImage(&image);

    // One-byte pixels read their palette entry, its spare byte as alpha.
    ColorFormat palette{};
    SetFormatPalette8(&palette);
    // Entry bytes are blue, green, red, spare, so entry 3 is red 30, green 20, blue 10 with spare
    // 40.
    palette.palette[3] = {10, 20, 30, 40};
    image = Make(1, 1, palette);
    // Writing red 30, green 20, blue 10 stores index 3, the entry with those colours.
    WriteImagePixel(&image, 0, 0, 30, 20, 10, 0);
    EXPECT_EQ(At(image, 0, 0), 3u);
    ReadImagePixel(&image, 0, 0, &r, &g, &b, &a);
    EXPECT_EQ(r, 30u);
    EXPECT_EQ(a, 40u);
    FreeLoadedImage(&image);
}

TEST(LoadedImage, MirrorAndClear) {
    ColorFormat rgb{};
    SetFormatR8G8B8(&rgb);
    LoadedImage image = Make(3, 2, rgb);
    for (int x = 0; x < 3; x++)
        std::memset((uint8_t*)image.pixels + x * 3, x + 1, 3);
    EXPECT_EQ(MirrorLoadedImage(&image), 0);
    EXPECT_EQ(At(image, 0, 0), 0x030303u);
    EXPECT_EQ(At(image, 1, 0), 0x020202u);
    EXPECT_EQ(At(image, 2, 0), 0x010101u);

    std::memset(image.pixels, 0x11, (size_t)image.pitch * 2);
    ClearImageRect(&image, 1, 1, 5, 5); // clipped to the image
    EXPECT_EQ(At(image, 0, 1), 0x111111u);
    EXPECT_EQ(At(image, 1, 1), 0u);
    EXPECT_EQ(At(image, 2, 1), 0u);
    EXPECT_EQ(At(image, 1, 0), 0x111111u);
    FreeLoadedImage(&image);

    // A 1-pixel image mirrors fine. An image with height but no pixels fails with -1.
    LoadedImage one = Make(1, 1, rgb);
    EXPECT_EQ(MirrorLoadedImage(&one), 0);
    FreeLoadedImage(&one);
    LoadedImage empty{};
    empty.height = 5;
    EXPECT_EQ(MirrorLoadedImage(&empty), -1);
}

TEST(LoadedImage, HalvingMeansEachChannel) {
    ColorFormat argb{};
    SetFormatA8R8G8B8(&argb);
    const uint32_t src[2 * 2] = {0xFF102030, 0x00203040, 0x80000000, 0x7F0A0B0C};
    uint32_t out = 0;
    // Each channel, alpha included, is the truncated mean of four: alpha (255+0+128+127)>>2 =
    // 510>>2 = 127.
    EXPECT_EQ(HalveImageBoxFilter(&argb, &out, 4, src, 8, 0, 0, 0, 0, 2, 2), 0);
    EXPECT_EQ(out, (uint32_t)(((0xFF + 0x00 + 0x80 + 0x7F) >> 2) << 24 | ((0x10 + 0x20 + 0x0A) >> 2) << 16 |
                              ((0x20 + 0x30 + 0x0B) >> 2) << 8 | ((0x30 + 0x40 + 0x0C) >> 2)));
    // A column of two, a row of two, a single pixel; bits outside the channels become 0.
    ColorFormat x555 = Masks(16, 0x7C00, 0x3E0, 0x1F, 0);
    // In x555 bit 15 lies outside every channel. Blue 31 and 1 average to 16 (0x0010) over two
    // pixels, and bit 15 is dropped.
    const uint16_t column[2] = {0x801F, 0x0001};
    uint16_t half = 0xFFFF;
    EXPECT_EQ(HalveImageBoxFilter(&x555, &half, 2, column, 2, 0, 0, 0, 0, 1, 2), 0);
    EXPECT_EQ(half, 0x0010);
    EXPECT_EQ(HalveImageBoxFilter(&x555, &half, 2, column, 4, 0, 0, 0, 0, 2, 1), 0);
    EXPECT_EQ(half, 0x0010);
    // With a 1x1 source the pixel is copied as it is, bit 15 included.
    EXPECT_EQ(HalveImageBoxFilter(&x555, &half, 2, column, 2, 0, 0, 0, 0, 1, 1), 0);
    EXPECT_EQ(half, 0x801F);
    // A 3x2 request over this data is refused and half keeps its value.
    EXPECT_EQ(HalveImageBoxFilter(&x555, &half, 2, column, 2, 0, 0, 0, 0, 3, 2), -1);
    EXPECT_EQ(half, 0x801F);
}

TEST(LoadedImage, DeletingUnknownStoredImagesFails) {
    // None of these handles names a stored image, so each deletion gives -1. Deleting all images
    // in an empty store returns 0.
    for (int handle : {-1, 0x08000000, 0x58000000 | 8192, 0x58000000, 0x58010005})
        EXPECT_EQ(DeleteImageHandle(handle), -1) << std::hex << handle;
    EXPECT_EQ(DeleteAllImageHandles(), 0);
}

} // namespace
