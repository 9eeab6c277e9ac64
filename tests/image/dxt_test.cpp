/*
 * Decompresses hand-built DXT blocks with DecompressDxtImage and checks the 32-bit ARGB pixels,
 * pitch and format it leaves behind. DxtImage copies the blocks into tracked memory under an
 * A8R8G8B8 format that carries the DXT code. ColourBlock and AlphaBlock lay out block bytes
 * little-endian, and Pixel reads a pixel back through the image's new pitch.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/tracked_memory.h"
#include "image/dxt_decompress.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A DXT image over a copy of the given blocks.
LoadedImage DxtImage(uint32_t code, uint32_t w, uint32_t h, const Bytes& blocks) {
    LoadedImage image{};
    SetFormatA8R8G8B8(&image.colorFormat);
    image.colorFormat.dxtCode = code;
    // DXT1 stores 4 bits per pixel; the other codes store 8.
    image.colorFormat.bitDepth = code == 1 ? 4 : 8;
    image.width = w;
    image.height = h;
    image.pixels = AllocTrackedMemory((uint32_t)blocks.size(), "", 0);
    std::memcpy(image.pixels, blocks.data(), blocks.size());
    return image;
}

uint32_t Pixel(const LoadedImage& image, uint32_t x, uint32_t y) {
    uint32_t v;
    std::memcpy(&v, (const uint8_t*)image.pixels + y * image.pitch + x * 4, 4);
    return v;
}

Bytes ColourBlock(uint16_t c0, uint16_t c1, uint32_t indexes) {
    return {(uint8_t)c0,
            (uint8_t)(c0 >> 8),
            (uint8_t)c1,
            (uint8_t)(c1 >> 8),
            (uint8_t)indexes,
            (uint8_t)(indexes >> 8),
            (uint8_t)(indexes >> 16),
            (uint8_t)(indexes >> 24)};
}

Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Interpolated alpha block whose sixteen 3-bit indexes are all `index`.
Bytes AlphaBlock(uint8_t a0, uint8_t a1, uint32_t index) {
    uint64_t bits = 0;
    for (int i = 0; i < 16; i++)
        bits |= (uint64_t)index << (3 * i);
    Bytes b = {a0, a1};
    for (int i = 0; i < 6; i++)
        b.push_back((uint8_t)(bits >> (8 * i)));
    return b;
}

struct BlockCase {
    const char* name;
    uint32_t code;
    Bytes block;
    uint32_t pixel; // every pixel of the block
};

TEST(Dxt, BlockValues) {
    // Endpoints widen as v * 255 / max, rounded down: 0x8410 gives red 16 of 31, which is 0x83,
    // and green 32 of 63, which is 0x81. With a0 > a1, DXT5 index 2 is (6 * 255 + 0) / 7 = 218 =
    // 0xDA. DXT4's 0x4208 widens to 65 and 64, and dividing by alpha 128 gives 65 * 255 / 128 =
    // 129 = 0x81 and 127 = 0x7F.
    const BlockCase cases[] = {
        {"DXT1 four colours, index 2", 1, ColourBlock(0xFFFF, 0x0000, 0xAAAAAAAA), 0xFFAAAAAA},
        {"DXT1 three colours, index 3 transparent", 1, ColourBlock(0x0000, 0xFFFF, 0xFFFFFFFF), 0x007F7F7F},
        {"DXT1 endpoint widening", 1, ColourBlock(0x8410, 0x0000, 0), 0xFF838183},
        {"DXT3 nibble F", 3, Join(Bytes(8, 0xFF), ColourBlock(0xFFFF, 0, 0)), 0xFFFFFFFF},
        {"DXT3 nibble 8", 3, Join(Bytes(8, 0x88), ColourBlock(0xFFFF, 0, 0)), 0x88FFFFFF},
        {"DXT5 eight alphas, index 2", 5, Join(AlphaBlock(255, 0, 2), ColourBlock(0, 0, 0)), 0xDA000000},
        {"DXT5 six alphas, index 6", 5, Join(AlphaBlock(0, 255, 6), ColourBlock(0, 0, 0)), 0x00000000},
        {"DXT5 six alphas, index 7", 5, Join(AlphaBlock(0, 255, 7), ColourBlock(0, 0, 0)), 0xFF000000},
        {"DXT5 always four colours", 5,
         Join(AlphaBlock(255, 255, 0), ColourBlock(0x0000, 0xFFFF, 0xFFFFFFFF)), 0xFFAAAAAA},
        // Premultiplied: the colour is divided by alpha, and kept in range.
        {"DXT4 undoes premultiplied alpha", 4, Join(AlphaBlock(128, 128, 0), ColourBlock(0x4208, 0x4208, 0)),
         0x80817F81},
        {"DXT2 colour above alpha stays at 255", 2, Join(Bytes(8, 0x88), ColourBlock(0xFFFF, 0xFFFF, 0)),
         0x88FFFFFF},
        {"DXT2 alpha 0 keeps the colour", 2, Join(Bytes(8, 0x00), ColourBlock(0x0841, 0x0841, 0)),
         0x00080808},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedImage image = DxtImage(c.code, 4, 4, c.block);
        ASSERT_EQ(DecompressDxtImage(&image), 0);
        // Afterwards the image is plain 32-bit ARGB: no DXT code, alpha in the top byte and 4
        // bytes per pixel, so a 4-pixel row is 16 bytes.
        EXPECT_EQ(image.colorFormat.dxtCode, 0u);
        EXPECT_EQ(image.colorFormat.alphaMask, 0xFF000000u);
        EXPECT_EQ(image.pitch, 16u);
        for (uint32_t y = 0; y < 4; y++)
            for (uint32_t x = 0; x < 4; x++)
                EXPECT_EQ(Pixel(image, x, y), c.pixel) << std::hex << x << "," << y;
        FreeLoadedImage(&image);
    }
}

TEST(Dxt, BlockLayoutAndPartialBlocks) {
    // 6 x 6 pixels are 2 x 2 blocks; every pixel is written. Index i of block b picks colour (b + i) & 1.
    Bytes blocks;
    // Blocks go row by row, two per row; even blocks use index 0 (colour c0), and odd blocks use
    // index 1 (black c1).
    const uint16_t colours[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
    for (int b = 0; b < 4; b++)
        blocks = Join(blocks, ColourBlock(colours[b], 0x0000, 0x55555555u * (b & 1)));
    // 6 x 6 pixels need 2 x 2 blocks, and the right and bottom blocks are only half used.
    LoadedImage image = DxtImage(1, 6, 6, blocks);
    image.mipCount = 3;
    ASSERT_EQ(DecompressDxtImage(&image), 0);
    // The pitch follows the image width, 6 x 4 = 24 bytes, not the 8 pixel columns the blocks
    // span.
    EXPECT_EQ(image.pitch, 24u);
    EXPECT_EQ(Pixel(image, 0, 0), 0xFFFF0000u); // block 0, index 0
    EXPECT_EQ(Pixel(image, 4, 0), 0xFF000000u); // block 1, index 1 (black)
    EXPECT_EQ(Pixel(image, 5, 1), 0xFF000000u);
    EXPECT_EQ(Pixel(image, 0, 5), 0xFF0000FFu); // block 2
    EXPECT_EQ(Pixel(image, 5, 5), 0xFF000000u); // block 3, index 1
    EXPECT_EQ(image.mipCount, 3u);
    FreeLoadedImage(&image);

    LoadedImage plain{};
    EXPECT_EQ(DecompressDxtImage(&plain), 0);
}

} // namespace
