/*
 * Tests the image copy routines on small in-memory images: clipped rectangle copies between ARGB
 * images, nearest and bilinear scaled copies, conversion of a loaded image into a bitmap header
 * plus pixel buffer, and converted blits between memory images with different pixel layouts. The
 * helpers Argb and At build a filled 32-bit image and read one pixel back through its pitch, so
 * each check compares exact 32-bit values. Images are released with FreeLoadedImage, and buffers
 * returned by the conversion are released with FreeTrackedMemory.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/tracked_memory.h"
#include "image/image_copy.h"
#include "image/memimg.h"

namespace {

// Creates a w by h ARGB image and stores fill in every pixel. The loop steps 4*i bytes and ignores
// the pitch, so it assumes rows are packed (pitch equal to 4*w), which holds for the sizes used
// here.
LoadedImage Argb(int w, int h, uint32_t fill) {
    LoadedImage image{};
    EXPECT_EQ(CreateArgbLoadedImage(w, h, &image), 0);
    for (int i = 0; i < w * h; i++)
        std::memcpy((uint8_t*)image.pixels + 4 * i, &fill, 4);
    return image;
}

// Reads the 32-bit pixel at (x, y) with rows stepped by pitch. memcpy avoids an unaligned,
// type-punned load.
uint32_t At(const LoadedImage& image, int x, int y) {
    uint32_t v;
    std::memcpy(&v, (const uint8_t*)image.pixels + (size_t)y * image.pitch + x * 4, 4);
    return v;
}

TEST(ImageCopy, CopyRectClipsBothImages) {
    // Each source pixel holds its own column index 0..3, so the value found in dst shows which
    // source column was copied there.
    LoadedImage src = Argb(4, 1, 0);
    for (int x = 0; x < 4; x++)
        std::memcpy((uint8_t*)src.pixels + 4 * x, &x, 4);
    LoadedImage dst = Argb(8, 1, 0xEEEEEEEE);
    // srcX -2 with w 5: three columns land at dstX + 2.
    EXPECT_EQ(CopyLoadedImageRect(-2, 0, 5, 1, 1, 0, &src, &dst), 0);
    // Trace: source columns -2..2 clip to 0..2, and the two clipped columns shift the landing
    // point from dstX 1 to 3, so dst columns 3..5 get 0, 1, 2 and every other column keeps the
    // fill.
    const uint32_t want[8] = {0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0, 1, 2, 0xEEEEEEEE, 0xEEEEEEEE};
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(At(dst, x, 0), want[x]) << x;
    // Past the right edge of the destination only what fits is written; outside it nothing.
    EXPECT_EQ(CopyLoadedImageRect(0, 0, 4, 1, 6, 0, &src, &dst), 0);
    // At dstX 6 there is room for two of the four columns, so columns 6 and 7 receive source 0 and
    // 1.
    EXPECT_EQ(At(dst, 6, 0), 0u);
    EXPECT_EQ(At(dst, 7, 0), 1u);
    // A destination starting at the right edge, and one covering -4..-1, both clip to nothing but
    // still return 0; column 0 keeps the fill that was written before.
    EXPECT_EQ(CopyLoadedImageRect(0, 0, 4, 1, 8, 0, &src, &dst), 0);
    EXPECT_EQ(CopyLoadedImageRect(0, 0, 4, 1, -4, 0, &src, &dst), 0);
    EXPECT_EQ(At(dst, 0, 0), 0xEEEEEEEEu);
    FreeLoadedImage(&src);
    FreeLoadedImage(&dst);
}

TEST(ImageCopy, ScaledCopy) {
    LoadedImage src = Argb(2, 1, 0);
    const uint32_t two[2] = {0xFF112233, 0xFF445566};
    std::memcpy(src.pixels, two, 8);
    LoadedImage dst = Argb(4, 1, 0);
    EXPECT_EQ(ScaleBlitLoadedImage(0, 0, 0, 1, &src, 0, 0, 4, 1, &dst, 0), -1); // sx2 = sx1
    EXPECT_EQ(ScaleBlitLoadedImage(0, 0, 3, 1, &src, 0, 0, 4, 1, &dst, 0), -1); // sx2 past the width
    // A destination rectangle five columns wide does not fit the 4-column dst. It is refused with
    // -1 rather than clipped, unlike CopyLoadedImageRect.
    EXPECT_EQ(ScaleBlitLoadedImage(0, 0, 2, 1, &src, 0, 0, 5, 1, &dst, 0), -1);
    // With the last argument 0, doubling two columns to four repeats each source pixel twice.
    EXPECT_EQ(ScaleBlitLoadedImage(0, 0, 2, 1, &src, 0, 0, 4, 1, &dst, 0), 0);
    const uint32_t nearest[4] = {two[0], two[0], two[1], two[1]};
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(At(dst, x, 0), nearest[x]) << x;
    FreeLoadedImage(&src);
    FreeLoadedImage(&dst);

    // Bilinear weights add up to at most 65,533: a uniform 255 becomes 254.
    LoadedImage white = Argb(3, 3, 0xFFFFFFFF);
    LoadedImage big = Argb(5, 5, 0);
    // With the last argument 1, a corner pixel and the centre pixel, whose neighbours are all
    // equal, still come out as 0xFE in every channel, alpha included.
    EXPECT_EQ(ScaleBlitLoadedImage(0, 0, 3, 3, &white, 0, 0, 5, 5, &big, 1), 0);
    EXPECT_EQ(At(big, 0, 0), 0xFEFEFEFEu);
    EXPECT_EQ(At(big, 2, 2), 0xFEFEFEFEu);
    FreeLoadedImage(&white);
    FreeLoadedImage(&big);
}

TEST(ImageCopy, DibConversionSharesOrCopies) {
    // Receives the bitmap header and any palette. header32 reads a native-order 32-bit field at a
    // byte offset.
    alignas(4) uint8_t info[kDibInfoBytes];
    auto header32 = [&](int at) {
        int32_t v;
        std::memcpy(&v, info + at, 4);
        return v;
    };
    ColorFormat rgb{};
    SetFormatR8G8B8(&rgb);
    LoadedImage image{};
    ASSERT_EQ(CreateLoadedImageWithFormat(3, 2, &rgb, &image), 0); // pitch 12: shared
    void* pixels = nullptr;
    // The rows are already 12 bytes (3 pixels × 3 bytes, a multiple of 4), so the call returns 0
    // and hands back image.pixels itself.
    EXPECT_EQ(ConvertImageToDib(&image, (tagBITMAPINFO*)info, &pixels, 0, 0), 0);
    EXPECT_EQ(pixels, image.pixels);
    // The header checks are: size 40 at offset 0, height -2 at offset 8 (a negative height marks
    // top-down rows), and 24 bits per pixel at byte 14.
    EXPECT_EQ(header32(0), 40);
    EXPECT_EQ(header32(8), -2);
    EXPECT_EQ(info[14], 24);
    std::memset(image.pixels, 7, 24);
    image.pitch = 9; // rows of 9 bytes: copied into rows of 12
    // A return of 1 means a new buffer was made. Row 1 starts at byte 12 of the copy and holds the
    // 7s, while byte 9 is row 0 padding and reads 0.
    EXPECT_EQ(ConvertImageToDib(&image, (tagBITMAPINFO*)info, &pixels, 0, 0), 1);
    ASSERT_NE(pixels, image.pixels);
    EXPECT_EQ(((uint8_t*)pixels)[12], 7);
    EXPECT_EQ(((uint8_t*)pixels)[9], 0);
    FreeTrackedMemory(pixels);
    FreeLoadedImage(&image);

    // Palette images keep their indexes and palette; others become 24 bits.
    ColorFormat palette{};
    SetFormatGrey8(&palette);
    ASSERT_EQ(CreateLoadedImageWithFormat(4, 1, &palette, &image), 0);
    // The grey image stays 8-bit. Its palette follows the 40-byte header, and entry 9 begins with
    // the byte 9.
    EXPECT_EQ(ConvertImageToDib(&image, (tagBITMAPINFO*)info, &pixels, 1, 0), 1);
    EXPECT_EQ(info[14], 8);
    EXPECT_EQ(info[40 + 4 * 9], 9);
    FreeTrackedMemory(pixels);
    FreeLoadedImage(&image);
    // One ARGB pixel becomes 24-bit with blue first, so byte 0 is 0x30 and byte 2 is 0x10; alpha
    // does not survive.
    image = Argb(1, 1, 0xFF102030);
    EXPECT_EQ(ConvertImageToDib(&image, (tagBITMAPINFO*)info, &pixels, 0, 0), 1);
    EXPECT_EQ(((uint8_t*)pixels)[0], 0x30);
    EXPECT_EQ(((uint8_t*)pixels)[2], 0x10);
    FreeTrackedMemory(pixels);
    FreeLoadedImage(&image);
}

TEST(ImageCopy, MemoryImagesConvertAndClip) {
    ColorFormat rgb565{}, argb{};
    BuildColorFormatFromMasks(&rgb565, 16, 0xF800, 0x7E0, 0x1F, 0);
    SetFormatA8R8G8B8(&argb);
    // Full red, full green, full blue and white in 5-6-5 layout.
    uint16_t srcPixels[2 * 2] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
    uint32_t dstPixels[3 * 2] = {};
    MemImgBase srcBase{}, dstBase{};
    srcBase.pitch = 4, srcBase.format = &rgb565;
    dstBase.pitch = 12, dstBase.format = &argb;
    MEMIMG src{MEMIMG_MARK, 2, 2, (uint8_t*)srcPixels, nullptr, &srcBase};
    MEMIMG dst{MEMIMG_MARK, 3, 2, (uint8_t*)dstPixels, nullptr, &dstBase};
    BlitMemImgConverted(&dst, &src, nullptr, 1, 1); // only the top row fits
    // The source is placed at (1,1) in the 3x2 destination, so its top row lands at indexes 4 and
    // 5. Red 0xF800 widens to 0xFFFF0000 with alpha set.
    EXPECT_EQ(dstPixels[4], 0xFFFF0000u);
    EXPECT_EQ(dstPixels[5], 0xFF00FF00u);
    EXPECT_EQ(dstPixels[0], 0u);
    // Only source row 1 (blue, white) is copied, at x -1. Blue is clipped off, white lands in
    // column 0, and column 1 stays 0.
    RECT second{0, 1, 2, 2};
    BlitMemImgConverted(&dst, &src, &second, -1, 0);
    EXPECT_EQ(dstPixels[0], 0xFFFFFFFFu);
    EXPECT_EQ(dstPixels[1], 0u);
}

} // namespace
