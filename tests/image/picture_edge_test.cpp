/*
 * Tests decoder edge cases on hand-built files. MakeBmp, MakeTga and MakeDds write minimal headers
 * at fixed offsets through Put16 and Put32 and append the given payload. Row copies one decoded
 * row by the image's pitch. The tests cover row order and stride, run-length coding, header rules,
 * palette bounds, DDS mask formats and mip chains, and refusal of malformed input, with the log
 * checked through CaptureLog and TakeLog. GDI failures are injected with TestFailCall. Each
 * successful decode is freed with FreeLoadedImage before its LoadedImage is reused.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "image/image_decode.h"
#include "picture_fixtures.h"
#include "platform/testing_kernel.h"

using namespace picture_fixtures;

namespace {

using Bytes = std::vector<uint8_t>;

// A BMP with a 40-byte header, `palette` entries (B, G, R, 0 each) and the pixel data as given.
Bytes MakeBmp(int32_t width, int32_t height, int bits, uint32_t compression, const Bytes& palette,
              const Bytes& data, uint32_t colorsUsed = 0) {
    // The 54 bytes are the 14-byte file header plus the 40-byte info header, little-endian at the
    // standard offsets.
    Bytes b(54);
    b[0] = 'B';
    b[1] = 'M';
    // The pixel data follows directly after the palette.
    Put32(b, 10, 54 + (uint32_t)palette.size());
    Put32(b, 14, 40);
    Put32(b, 18, (uint32_t)width);
    // The height is signed: the tests pass negative heights for top-down rows.
    Put32(b, 22, (uint32_t)height);
    Put16(b, 26, 1);
    Put16(b, 28, (uint32_t)bits);
    Put32(b, 30, compression);
    // At zero the palette size follows the bit depth; a nonzero value limits how many entries the
    // file holds.
    Put32(b, 46, colorsUsed);
    b.insert(b.end(), palette.begin(), palette.end());
    b.insert(b.end(), data.begin(), data.end());
    // The file size is written last, once the payload is appended.
    Put32(b, 2, (uint32_t)b.size());
    return b;
}

// Entry i holds i*16 in blue, green and red, so entry 3 is 48. From entry 16 on, the uint8_t cast
// wraps the values.
Bytes GreyPalette(int n) {
    Bytes p;
    for (int i = 0; i < n; i++)
        p.insert(p.end(), {(uint8_t)(i * 16), (uint8_t)(i * 16), (uint8_t)(i * 16), 0});
    return p;
}

// The 18-byte header leaves the ID length (byte 0) and the colour map fields (bytes 1, 3, 5 and 7)
// zero for tests to set. The default descriptor 0x20 sets the top-left origin bit, so rows are
// stored top-down.
Bytes MakeTga(uint8_t type, uint16_t width, uint16_t height, uint8_t depth, const Bytes& body,
              uint8_t descriptor = 0x20) {
    Bytes t(18);
    t[2] = type;
    Put16(t, 12, width);
    Put16(t, 14, height);
    t[16] = depth;
    t[17] = descriptor;
    t.insert(t.end(), body.begin(), body.end());
    return t;
}

// The 128 bytes are the "DDS " magic plus the 124-byte header.
Bytes MakeDds(uint32_t width, uint32_t height, uint32_t pixelFlags, uint32_t fourCC, uint32_t bits,
              const uint32_t masks[4], const Bytes& data, uint32_t mipLevels = 0) {
    Bytes d(128);
    std::memcpy(d.data(), "DDS ", 4);
    Put32(d, 4, 124);
    // Flags for caps, height, width and pixel format, plus the mip count flag when levels are
    // given.
    Put32(d, 8, 0x1007 | (mipLevels ? 0x20000 : 0));
    Put32(d, 12, height);
    Put32(d, 16, width);
    Put32(d, 28, mipLevels);
    // The pixel format flags at 80 are followed by the FourCC, the bit count and the red, green,
    // blue and alpha masks. A null masks writes zeros.
    Put32(d, 80, pixelFlags);
    Put32(d, 84, fourCC);
    Put32(d, 88, bits);
    for (int i = 0; i < 4; i++)
        Put32(d, 92 + 4 * i, masks ? masks[i] : 0);
    // The texture caps bit, plus the complex and mipmap bits for a chain.
    Put32(d, 108, 0x1000 | (mipLevels ? 0x400008 : 0));
    d.insert(d.end(), data.begin(), data.end());
    return d;
}

Bytes Row(const LoadedImage& image, uint32_t y, uint32_t bytes) {
    // Stepping by pitch skips each row's padding; only `bytes` bytes of row y are copied.
    const uint8_t* p = (const uint8_t*)image.pixels + (size_t)y * image.pitch;
    return Bytes(p, p + bytes);
}

TEST(PictureEdge, BmpRowsAndRunLengths) {
    LoadedImage image{};
    // 24 bits, bottom-up, width 3: stride 12 and the first row is the file's last one.
    Bytes data(24);
    for (int i = 0; i < 24; i++)
        data[i] = (uint8_t)i;
    ASSERT_EQ(DecodeBytes(MakeBmp(3, 2, 24, 0, {}, data), &image), 0);
    EXPECT_EQ(image.pitch, 12u);
    EXPECT_EQ(Row(image, 0, 9), Bytes(data.begin() + 12, data.begin() + 21));
    FreeLoadedImage(&image);

    // 8 bits, top-down: file order and stride kept.
    ASSERT_EQ(DecodeBytes(MakeBmp(2, -2, 8, 0, GreyPalette(4), {1, 2, 0, 0, 3, 0, 0, 0}), &image), 0);
    EXPECT_EQ(image.pitch, 4u);
    EXPECT_EQ(Row(image, 0, 2), (Bytes{1, 2}));
    EXPECT_EQ(Row(image, 1, 2), (Bytes{3, 0}));
    EXPECT_EQ(image.colorFormat.palette[3].red, 48);
    FreeLoadedImage(&image);

    // RLE8 on 4 x 2 top-down.
    ASSERT_EQ(DecodeBytes(MakeBmp(4, -2, 8, 1, GreyPalette(256), {3, 0x41, 0, 0, 2, 0x42, 0, 1}), &image), 0);
    EXPECT_EQ(Row(image, 0, 4), (Bytes{0x41, 0x41, 0x41, 0}));
    EXPECT_EQ(Row(image, 1, 4), (Bytes{0x42, 0x42, 0, 0}));
    FreeLoadedImage(&image);

    // RLE4 bottom-up: a run, a delta, an absolute run padded to an even length.
    ASSERT_EQ(
        DecodeBytes(MakeBmp(5, 2, 4, 2, GreyPalette(16), {3, 0x12, 0, 0, 0, 2, 1, 0, 0, 3, 0x34, 0x50, 0, 1}),
                    &image),
        0);
    EXPECT_EQ(image.pitch, 8u);
    EXPECT_EQ(Row(image, 1, 5), (Bytes{1, 2, 1, 0, 0}));
    EXPECT_EQ(Row(image, 0, 5), (Bytes{0, 3, 4, 5, 0}));
    FreeLoadedImage(&image);

    // 16 bits without bit fields are 5-5-5.
    ASSERT_EQ(DecodeBytes(MakeBmp(2, 1, 16, 0, {}, {0x00, 0x7C, 0x1F, 0x00}), &image), 0);
    EXPECT_EQ(Row(image, 0, 6), (Bytes{0, 0, 0xFF, 0xFF, 0, 0}));
    FreeLoadedImage(&image);
}

TEST(PictureEdge, TargaRules) {
    const Bytes pixels = {1, 2, 3, 4, 5, 6};
    LoadedImage image{};
    // These types are refused even with complete pixel data.
    for (uint8_t type : {0, 3, 11}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(DecodeBytes(MakeTga(type, 2, 1, 24, pixels), &image), -1);
    }
    // A width of 8193 is refused even though all of its pixel data is present.
    Bytes wide = MakeTga(2, 8193, 1, 24, Bytes(8193 * 3));
    EXPECT_EQ(DecodeBytes(wide, &image), -1);
    Bytes shifted = MakeTga(2, 2, 1, 24, pixels);
    // Byte 8 starts the X origin; a nonzero origin is refused.
    shifted[8] = 1;
    EXPECT_EQ(DecodeBytes(shifted, &image), -1);

    // An ID field is skipped.
    Bytes withId = MakeTga(2, 2, 1, 24, Bytes{9, 9, 9, 9, 9});
    // With ID length 5, the five 9s that MakeTga took as the body become the ID field ahead of the
    // pixels.
    withId[0] = 5;
    withId.insert(withId.end(), pixels.begin(), pixels.end());
    ASSERT_EQ(DecodeBytes(withId, &image), 0);
    EXPECT_EQ(Row(image, 0, 6), pixels);
    FreeLoadedImage(&image);

    // A colour map before true-colour pixels is skipped; 15-bit maps are read as 16 bits.
    Bytes mapped = MakeTga(2, 2, 1, 24, Bytes{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF});
    // Colour map type 1 with 2 entries of 24 bits: 6 map bytes sit before the true-colour pixels
    // and are skipped.
    mapped[1] = 1, mapped[5] = 2, mapped[7] = 24;
    mapped.insert(mapped.end(), pixels.begin(), pixels.end());
    ASSERT_EQ(DecodeBytes(mapped, &image), 0);
    EXPECT_EQ(Row(image, 0, 6), pixels);
    FreeLoadedImage(&image);
    // The two 15-bit entries are stored in 2 bytes each (0x7C00 and 0x001F). Indexes 1 and 0
    // expand to 16-bit pixels: entry 1 comes first, then entry 0.
    Bytes map15 = MakeTga(1, 2, 1, 8, Bytes{0x00, 0x7C, 0x1F, 0x00, 1, 0});
    map15[1] = 1, map15[5] = 2, map15[7] = 15;
    ASSERT_EQ(DecodeBytes(map15, &image), 0);
    EXPECT_EQ(Row(image, 0, 4), (Bytes{0x1F, 0x00, 0x00, 0x7C}));
    FreeLoadedImage(&image);

    // 16 bits are X1R5G5B5: the top bit is never alpha.
    ASSERT_EQ(DecodeBytes(MakeTga(2, 1, 1, 16, {0x00, 0xFC}), &image), 0);
    EXPECT_EQ(image.colorFormat.alphaWidth, 0);
    EXPECT_EQ(image.colorFormat.redMask, 0x7C00u);
    EXPECT_EQ(image.colorFormat.unusedBitsMask, 0x8000u);
    FreeLoadedImage(&image);
}

TEST(PictureEdge, BgraAndDdsLayouts) {
    LoadedImage image{};
    // Each 16-bit little-endian channel is reduced to its high byte. 0x1234, 0x5678, 0x9ABC and
    // 0xDEF0 give 12, 56, 9A and DE, packed low to high with the last as alpha.
    Bytes bgra16 = {'B', 'G', 'R', 'A', 0x10, 0x10, 0x10, 0x10, 1,    0,    0,    0,
                    1,   0,   0,   0,   0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xF0, 0xDE};
    ASSERT_EQ(DecodeBytes(bgra16, &image), 0);
    uint32_t pixel;
    std::memcpy(&pixel, image.pixels, 4);
    EXPECT_EQ(pixel, 0xDE9A5612u);
    EXPECT_EQ(image.colorFormat.alphaMask, 0xFF000000u);
    FreeLoadedImage(&image);

    // Flags 0x41: masks with alpha; 0x40: the alpha mask is not used.
    const uint32_t masks[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    ASSERT_EQ(DecodeBytes(MakeDds(1, 1, 0x41, 0, 32, masks, {1, 2, 3, 4}), &image), 0);
    EXPECT_EQ(image.colorFormat.alphaMask, 0xFF000000u);
    FreeLoadedImage(&image);
    // The same masks without the alpha flag move the alpha bits to the unused mask.
    ASSERT_EQ(DecodeBytes(MakeDds(1, 1, 0x40, 0, 32, masks, {1, 2, 3, 4}), &image), 0);
    EXPECT_EQ(image.colorFormat.alphaMask, 0u);
    EXPECT_EQ(image.colorFormat.unusedBitsMask, 0xFF000000u);
    FreeLoadedImage(&image);

    // A Direct3D format number as FourCC: R5G6B5 (23) without the pitch flag.
    ASSERT_EQ(DecodeBytes(MakeDds(2, 1, 4, 23, 0, nullptr, {0x00, 0xF8, 0x1F, 0x00}), &image), 0);
    EXPECT_EQ(image.pitch, 4u);
    EXPECT_EQ(image.colorFormat.greenMask, 0x7E0u);
    FreeLoadedImage(&image);

    // Mip chains: every level has at least one whole block (8 bytes DXT1, 16 bytes DXT5).
    struct Chain {
        uint32_t side, levels, fourCC, bytes;
    } chains[] = {{256, 9, 0x31545844, 32768 + 8192 + 2048 + 512 + 128 + 32 + 8 + 8 + 8},
                  {8, 4, 0x35545844, 64 + 16 + 16 + 16},
                  {6, 3, 0x31545844, 32 + 8 + 8}};
    for (const Chain& c : chains) {
        SCOPED_TRACE(c.side);
        Bytes dds = MakeDds(c.side, c.side, 4, c.fourCC, 0, nullptr, Bytes(c.bytes, 0x55), c.levels);
        ASSERT_EQ(DecodeBytes(dds, &image), 0);
        EXPECT_EQ(image.mipCount, c.levels);
        // Compressed data reports a pitch of 0.
        EXPECT_EQ(image.pitch, 0u);
        FreeLoadedImage(&image);
        // One byte short of the full chain is refused.
        dds.pop_back();
        EXPECT_EQ(DecodeBytes(dds, &image), -1);
    }
}

// Indexes past the colour table the file holds draw black from the zero-filled palette; the picture loads.
TEST(PictureEdge, IndexesPastTheColourTableDrawBlack) {
    LoadedImage image{};
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"BMP 8 bits, 2 colours used", MakeBmp(2, 1, 8, 0, GreyPalette(2), {1, 5, 0, 0}, 2)},
        {"BMP RLE8, 2 colours used", MakeBmp(2, 1, 8, 1, GreyPalette(2), {1, 1, 1, 200, 0, 1}, 2)},
        {"BMP 4 bits, 2 colours used", MakeBmp(2, 1, 4, 0, GreyPalette(2), {0x1F, 0, 0, 0}, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(DecodeBytes(c.bytes, &image), 0);
        const uint8_t* p = (const uint8_t*)image.pixels;
        // The palette is looked up by the raw pixel byte, which reaches 200 here.
        const ColorPaletteEntry& inTable = image.colorFormat.palette[p[0]];
        const ColorPaletteEntry& past = image.colorFormat.palette[p[1]];
        EXPECT_EQ(p[0], 1);
        EXPECT_GT(p[1], 1);
        // GreyPalette entry 1 is 16.
        EXPECT_EQ(inTable.red, 16);
        EXPECT_EQ(past.red + past.green + past.blue, 0);
        FreeLoadedImage(&image);
    }

    // Targa: a map of 2 entries stored from index 3; indexes 0 and 9 are outside it.
    Bytes tga = MakeTga(1, 3, 1, 8, {1, 2, 3, 4, 5, 6, 0, 3, 9});
    // The map holds {1, 2, 3} at index 3 and {4, 5, 6} at index 4. The pixels 0, 3 and 9 therefore
    // expand to black, 1-2-3 and black.
    tga[1] = 1, tga[3] = 3, tga[5] = 2, tga[7] = 24;
    ASSERT_EQ(DecodeBytes(tga, &image), 0);
    EXPECT_EQ(Row(image, 0, 9), (Bytes{0, 0, 0, 1, 2, 3, 0, 0, 0}));
    FreeLoadedImage(&image);
}

// Pixel formats without the FourCC or RGB flag (luminance, alpha only) are built from their masks.
TEST(PictureEdge, DdsMaskFormatsWithoutTheRgbFlag) {
    struct Case {
        const char* name;
        uint32_t flags, bits;
        uint32_t masks[4];
        uint32_t alphaMask, bytesPerPixel;
    } cases[] = {
        {"luminance and alpha", 0x20001, 16, {0xFF, 0, 0, 0xFF00}, 0xFF00, 2},
        {"alpha only", 0x2, 32, {0, 0, 0, 0xFF000000}, 0xFF000000, 4},
        {"luminance", 0x20000, 8, {0xFF, 0, 0, 0}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedImage image{};
        ASSERT_EQ(
            DecodeBytes(MakeDds(2, 1, c.flags, 0, c.bits, c.masks, Bytes(2 * c.bits / 8, 0x80)), &image), 0);
        EXPECT_EQ(image.colorFormat.bytesPerPixel, c.bytesPerPixel);
        EXPECT_EQ(image.colorFormat.alphaMask, c.alphaMask);
        // A width of 2 needs no padding here.
        EXPECT_EQ(image.pitch, 2 * c.bytesPerPixel);
        FreeLoadedImage(&image);
    }
    // Masks outside the pixel are still refused.
    const uint32_t wide[4] = {0xFF, 0, 0, 0xFF00};
    LoadedImage image{};
    CaptureLog();
    // The alpha mask 0xFF00 lies beyond the 8-bit pixel.
    EXPECT_EQ(DecodeBytes(MakeDds(1, 1, 0x20001, 0, 8, wide, Bytes(1)), &image), -1);
    EXPECT_NE(TakeLog().find("画像のデータが不正です"), std::string::npos);
}

// Alpha-only pictures read as alpha over black, as an alpha-only layout decodes; luminance reads as grey.
TEST(PictureEdge, DdsAlphaOnlyAndLuminanceColours) {
    struct Case {
        const char* name;
        uint32_t flags, bits;
        uint32_t masks[4];
        Bytes data; // two pixels
        Bytes rgba; // what they read as
    } cases[] = {
        {"8-bit alpha only", 0x2, 8, {0, 0, 0, 0xFF}, {0x00, 0x80}, {0, 0, 0, 0x00, 0, 0, 0, 0x80}},
        {"8-bit alpha only, alpha-pixels flag",
         0x1,
         8,
         {0, 0, 0, 0xFF},
         {0xFF, 0x40},
         {0, 0, 0, 0xFF, 0, 0, 0, 0x40}},
        {"8-bit luminance",
         0x20000,
         8,
         {0xFF, 0, 0, 0},
         {0x10, 0xC0},
         {0x10, 0x10, 0x10, 0xFF, 0xC0, 0xC0, 0xC0, 0xFF}},
        {"4-bit luminance, 4-bit alpha",
         0x20001,
         8,
         {0x0F, 0, 0, 0xF0},
         {0xF3, 0x0F},
         {0x33, 0x33, 0x33, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
        {"8-bit luminance, 8-bit alpha",
         0x20001,
         16,
         {0xFF, 0, 0, 0xFF00},
         {0x20, 0x80, 0xE0, 0xFF},
         {0x20, 0x20, 0x20, 0x80, 0xE0, 0xE0, 0xE0, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedImage image{};
        ASSERT_EQ(DecodeBytes(MakeDds(2, 1, c.flags, 0, c.bits, c.masks, c.data), &image), 0);
        EXPECT_EQ(ToRgba(&image), c.rgba);
        FreeLoadedImage(&image);
    }

    // The levels of an alpha-only mip chain are widened too, each after the one before.
    const uint32_t alpha[4] = {0, 0, 0, 0xFF};
    // The levels 4x4, 2x2 and 1x1 hold 16, 4 and 1 bytes.
    Bytes levels(16 + 4 + 1);
    for (size_t i = 0; i < levels.size(); i++)
        levels[i] = (uint8_t)(i * 10);
    LoadedImage image{};
    ASSERT_EQ(DecodeBytes(MakeDds(4, 4, 0x2, 0, 8, alpha, levels, 3), &image), 0);
    EXPECT_EQ(image.mipCount, 3u);
    // The pitch is 4 pixels of 4 bytes, since each alpha byte was widened to a 32-bit pixel.
    EXPECT_EQ(image.pitch, 16u);
    EXPECT_EQ(image.colorFormat.alphaMask, 0xFF000000u);
    const uint32_t* argb = (const uint32_t*)image.pixels;
    // All 21 widened values lie back to back, so the levels stay packed in order.
    for (size_t i = 0; i < levels.size(); i++)
        EXPECT_EQ(argb[i], (uint32_t)levels[i] << 24) << i;
    FreeLoadedImage(&image);
}

TEST(PictureEdge, MalformedPicturesAreRefusedWithALogLine) {
    ASSERT_TRUE(Convert("opaque.pam BMP3:e24.bmp") && Convert("opaque.pam -compress RLE e10.tga") &&
                Convert("opaque.pam -define dds:compression=none -define dds:mipmaps=0 en.dds") &&
                Convert("src.pam -define dds:compression=dxt5 e5.dds") && Convert("opaque.pam e.png") &&
                Convert("opaque.pam -colorspace CMYK ecmyk.jpg") && Convert("opaque.pam e.jpg"));
    // Takes a copy and keeps only the first `keep` bytes.
    auto cut = [](Bytes b, size_t keep) {
        b.resize(keep);
        return b;
    };
    const uint32_t masks[4] = {0xFF0000, 0xFF00, 0xFF, 0};
    // The row size times the row count far exceeds the 16 bytes that follow.
    Bytes hugeBmp = MakeBmp(0x7FFFFFFF, 0x7FFFFFFF, 24, 0, {}, Bytes(16));
    // INT32_MIN cannot be negated within int32_t into a top-down row count.
    Bytes lowestHeight = MakeBmp(4, INT32_MIN, 24, 0, {}, Bytes(16));
    Bytes tgaMap = MakeTga(1, 2, 1, 8, Bytes(3 * 100 + 2));
    // A first index of 200 with 100 entries reaches entry 300.
    tgaMap[1] = 1, tgaMap[3] = 200, tgaMap[5] = 100, tgaMap[7] = 24;
    Bytes e24 = ReadBytes("e24.bmp"), e10 = ReadBytes("e10.tga"), en = ReadBytes("en.dds");
    Bytes e5 = ReadBytes("e5.dds"), png = ReadBytes("e.png");
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"truncated BMP", cut(e24, e24.size() - 20)},
        {"BMP sizes that overflow", hugeBmp},
        {"BMP height of the lowest integer", lowestHeight},
        {"BMP run past the row", MakeBmp(4, 1, 8, 1, GreyPalette(256), {10, 0x41, 0, 1})},
        {"BMP delta past the image", MakeBmp(4, 2, 8, 1, GreyPalette(256), {0, 2, 1, 5, 0, 1})},
        {"BMP literal run past the data", MakeBmp(4, 1, 8, 1, GreyPalette(256), {0, 4, 1, 2})},
        {"BMP run-length data without an end", MakeBmp(4, 1, 8, 1, GreyPalette(256), {2, 0x41})},
        {"BMP 8 bits with bit fields", MakeBmp(2, 1, 8, 3, GreyPalette(2), {0, 0, 0, 0})},
        {"BMP bit fields that overlap",
         MakeBmp(1, 1, 32, 3, {}, {0xFF, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0, 1, 2, 3, 4})},
        {"BMP bit fields outside the pixel",
         MakeBmp(1, 1, 16, 3, {}, {0, 0, 1, 0, 0xE0, 7, 0, 0, 0x1F, 0, 0, 0, 1, 2, 0, 0})},
        {"truncated Targa", cut(e10, e10.size() - 20)},
        {"Targa map past 256 entries", tgaMap},
        {"Targa without pixels", MakeTga(2, 0, 1, 24, {})},
        {"truncated DDS", cut(en, en.size() - 1)},
        {"truncated DXT5 DDS", cut(e5, e5.size() - 8)},
        {"DDS of 48-bit pixels", MakeDds(1, 1, 0x40, 0, 48, masks, Bytes(6))},
        {"DDS larger than its data", MakeDds(0x7FFFFFFF, 0x7FFFFFFF, 0x40, 0, 32, masks, Bytes(64))},
        {"DDS pitch below a row",
         [&] {
             Bytes d = MakeDds(4, 1, 0x40, 0, 32, masks, Bytes(16));
             // Adds the pitch flag with a pitch of 8, below the 16 bytes of a row of four 32-bit
             // pixels.
             Put32(d, 8, 0x100F);
             Put32(d, 20, 8);
             return d;
         }()},
        {"truncated BGRA", Bytes{'B', 'G', 'R', 'A', 8, 8, 8, 8, 2, 0, 0, 0, 2, 0, 0, 0, 1, 2, 3}},
        {"BGRA sizes that overflow", Bytes{'B', 'G', 'R', 'A', 8, 8, 8, 8, 0, 0, 1, 0, 0, 0, 1, 0}},
        {"truncated PNG", cut(png, png.size() / 2)},
        {"CMYK JPEG", ReadBytes("ecmyk.jpg")},
        {"JPEG without frames", Bytes{0xFF, 0xD8, 0xFF, 0xD9}},
    };
    // Each refusal must leave pixels null and add the log line.
    CaptureLog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedImage image{};
        EXPECT_EQ(DecodeBytes(c.bytes, &image), -1);
        EXPECT_EQ(image.pixels, nullptr);
        EXPECT_NE(TakeLog().find("画像のデータが不正です"), std::string::npos);
    }
    // Data no decoder recognises are refused without a line.
    for (const Bytes& b : {Bytes{}, Bytes{'h', 'e', 'l', 'l', 'o'}}) {
        LoadedImage image{};
        EXPECT_EQ(DecodeBytes(b, &image), -1);
        EXPECT_EQ(TakeLog(), "");
    }
}

TEST(PictureEdge, BmpGdiFailuresAreLogged) {
    const Bytes bmp16 = MakeBmp(2, 1, 16, 0, {}, {0x00, 0x7C, 0x1F, 0x00});
    CaptureLog();
    LoadedImage image{};
    // The named call fails on its next use, so the 16-bit decode fails and logs its GDI failure
    // line.
    TestFailCall("CreateDIBSection");
    EXPECT_EQ(DecodeBytes(bmp16, &image), -1);
    EXPECT_NE(TakeLog().find("ＤＩＢの作成に失敗しました3"), std::string::npos);
    TestFailCall("CreateCompatibleDC");
    EXPECT_EQ(DecodeBytes(bmp16, &image), -1);
    // With the failures cleared, the same bytes decode.
    TestClearFailures();
    ASSERT_EQ(DecodeBytes(bmp16, &image), 0);
    FreeLoadedImage(&image);
}

TEST(PictureEdge, PngAndJpegGlue) {
    LoadedImage image{};
    // JPEG rows are not padded; a file cut in its data still decodes.
    ASSERT_TRUE(Convert("opaque.pam -crop 3x5+0+0 w3.jpg"));
    ASSERT_EQ(DecodeBytes(ReadBytes("w3.jpg"), &image), 0);
    // Three 3-byte pixels give a pitch of 9, not rounded up to 12.
    EXPECT_EQ(image.pitch, 9u);
    FreeLoadedImage(&image);
    ASSERT_TRUE(Convert("opaque.pam -resize 64x64! -interlace none big.jpg"));
    Bytes jpeg = ReadBytes("big.jpg");
    // The baseline file is cut to two thirds, yet all 64 rows are still reported.
    jpeg.resize(jpeg.size() * 2 / 3);
    ASSERT_EQ(DecodeBytes(jpeg, &image), 0);
    EXPECT_EQ(image.height, 64u);
    FreeLoadedImage(&image);

    // A palette PNG keeps 256 entries; those past its palette are zero.
    ASSERT_TRUE(Convert("opaque.pam -colors 4 -define png:color-type=3 -define png:bit-depth=2 p4c.png"));
    ASSERT_EQ(DecodeBytes(ReadBytes("p4c.png"), &image), 0);
    EXPECT_EQ(image.colorFormat.bytesPerPixel, 1);
    // The 2-bit palette is checked as zero from entry 16 to 255.
    for (int i = 16; i < 256; i++)
        EXPECT_EQ(image.colorFormat.palette[i].red + image.colorFormat.palette[i].green, 0);
    FreeLoadedImage(&image);

    // Grey with alpha keeps its alpha.
    ASSERT_TRUE(Convert("grey.pam -alpha set -channel A -fx 0.5 -define png:color-type=4 ga.png"));
    ASSERT_EQ(DecodeBytes(ReadBytes("ga.png"), &image), 0);
    EXPECT_EQ(image.colorFormat.alphaMask, 0xFF00u);
    // -fx 0.5 gives an alpha of 128 in the first pixel, stored in the high byte of a 2-byte pixel.
    EXPECT_EQ(ToRgba(&image)[3], 128);
    FreeLoadedImage(&image);
}

} // namespace
