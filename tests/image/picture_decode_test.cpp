/*
 * Checks the picture decoder against ImageMagick. Each test has ImageMagick write fixture files
 * that encode the same source picture in many ways, decodes each file with DecodeBytes, and
 * compares the RGBA result with ImageMagick's own reading of that file within a per-variant
 * tolerance. CheckVariants runs the convert, reference, decode and compare steps for each row of a
 * Variant table and frees each LoadedImage afterwards. DXT-compressed DDS files are instead
 * compared exactly with ReferenceDxtPixel, a direct block decoder. The DXT2 to DXT4 files are made
 * by patching the DXT5 file ImageMagick writes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "image/image_decode.h"
#include "picture_fixtures.h"

using namespace picture_fixtures;

namespace {

struct Variant {
    const char* file;  // written by ImageMagick into the fixture folder
    const char* args;  // source and options before the output name
    int tolerance;     // per channel against ImageMagick's own reading
    bool compareAlpha; // false where the decoder keeps no alpha
    int bytesPerPixel; // of the decoded image
};

// Every variant decodes to the pixels ImageMagick reads from the same file.
void CheckVariants(const Variant* variants, size_t count, bool autoOrient = false) {
    for (size_t i = 0; i < count; i++) {
        const Variant& v = variants[i];
        SCOPED_TRACE(v.file);
        std::string args = v.args;
        // Args ending in ':' end with an ImageMagick format prefix, so the name is joined without
        // a space (for example "BMP3:b24.bmp"). Otherwise a space separates the options from the
        // output name.
        ASSERT_TRUE(Convert(args + (args.back() == ':' ? "" : " ") + v.file)) << v.args;
        // Only the Targa test passes autoOrient; its fixtures are written with -orient origins.
        std::vector<uint8_t> reference = ReferenceRgba(v.file, autoOrient);
        // The reference must cover the whole fixture at 4 bytes per pixel, or MaxDifference would
        // compare buffers of different sizes.
        ASSERT_EQ(reference.size(), (size_t)kWidth * kHeight * 4);
        // The image starts zeroed; DecodeBytes returns 0 on success.
        LoadedImage image{};
        ASSERT_EQ(DecodeBytes(ReadBytes(v.file), &image), 0);
        EXPECT_EQ(image.width, (uint32_t)kWidth);
        EXPECT_EQ(image.height, (uint32_t)kHeight);
        // The expected byte count shows which layout the decoder chose, for example an index byte
        // or widened RGB.
        EXPECT_EQ(image.colorFormat.bytesPerPixel, v.bytesPerPixel);
        // ToRgba widens any decoded layout to RGBA. Alpha is left out of the difference when
        // compareAlpha is false.
        EXPECT_LE(MaxDifference(ToRgba(&image), reference, v.compareAlpha), v.tolerance);
        FreeLoadedImage(&image);
    }
}

TEST(PictureDecode, Bmp) {
    // The 1-bit palette file decodes to 3 bytes per pixel, while the 4- and 8-bit ones keep one
    // index byte. The 16-bit subtypes allow one step of rounding when 5 or 6 bits are widened.
    // Both 32-bit files come out as 3 bytes, so their alpha is not compared.
    const Variant variants[] = {
        {"b1.bmp", "opaque.pam -colors 2 -type Palette BMP3:", 0, true, 3},
        {"b4.bmp", "opaque.pam -colors 12 -type Palette BMP3:", 0, true, 1},
        {"b8.bmp", "opaque.pam -type Palette -compress None BMP3:", 0, true, 1},
        {"b8rle.bmp", "opaque.pam -type Palette -compress RLE BMP3:", 0, true, 1},
        {"b8v5.bmp", "opaque.pam -type Palette -compress None BMP:", 0, true, 1}, // 124-byte header
        {"b8v5rle.bmp", "opaque.pam -type Palette -compress RLE BMP:", 0, true, 1},
        {"b16.bmp", "opaque.pam -define bmp:subtype=RGB565 BMP:", 1, true, 3},
        {"b16x.bmp", "opaque.pam -define bmp:subtype=RGB555 BMP:", 1, true, 3},
        {"b24.bmp", "opaque.pam BMP3:", 0, true, 3},
        {"b32.bmp", "src.pam -define bmp3:alpha=true BMP3:", 0, false, 3},
        {"b32f.bmp", "src.pam BMP:", 0, false, 3}, // bit fields with alpha: flattened to 24 bits
    };
    CheckVariants(variants, std::size(variants));
}

TEST(PictureDecode, Png) {
    // Grey at every depth and all palette depths decode to one byte, grey with alpha to 2, RGB to
    // 3 and RGBA to 4, so 16-bit samples are narrowed. The last three rows carry a transparent
    // colour: the PNG8 palette and the RGB file gain alpha at 4 bytes, and grey gains it at 2.
    const Variant variants[] = {
        {"g1.png", "grey.pam -define png:color-type=0 -define png:bit-depth=1", 0, true, 1},
        {"g2.png", "grey.pam -define png:color-type=0 -define png:bit-depth=2", 0, true, 1},
        {"g4.png", "grey.pam -define png:color-type=0 -define png:bit-depth=4", 0, true, 1},
        {"g8.png", "grey.pam -define png:color-type=0 -define png:bit-depth=8", 0, true, 1},
        {"g16.png", "grey.pam -define png:color-type=0 -define png:bit-depth=16", 0, true, 1},
        {"rgb8.png", "opaque.pam -define png:color-type=2 -define png:bit-depth=8", 0, true, 3},
        {"rgb16.png", "opaque.pam -define png:color-type=2 -define png:bit-depth=16", 0, true, 3},
        {"p1.png", "opaque.pam -colors 2 -define png:color-type=3 -define png:bit-depth=1", 0, true, 1},
        {"p2.png", "opaque.pam -colors 4 -define png:color-type=3 -define png:bit-depth=2", 0, true, 1},
        {"p4.png", "opaque.pam -colors 12 -define png:color-type=3 -define png:bit-depth=4", 0, true, 1},
        {"p8.png", "opaque.pam -define png:color-type=3 -define png:bit-depth=8", 0, true, 1},
        {"ga8.png",
         "grey.pam \\( src.pam -alpha extract \\) -compose CopyOpacity -composite "
         "-define png:color-type=4 -define png:bit-depth=8",
         0, true, 2},
        {"ga16.png",
         "grey.pam \\( src.pam -alpha extract \\) -compose CopyOpacity -composite "
         "-define png:color-type=4 -define png:bit-depth=16",
         0, true, 2},
        {"rgba8.png", "src.pam -define png:color-type=6 -define png:bit-depth=8", 0, true, 4},
        {"rgba16.png", "src.pam -define png:color-type=6 -define png:bit-depth=16", 0, true, 4},
        {"rgba8i.png", "src.pam -interlace PNG -define png:color-type=6", 0, true, 4},
        {"p8i.png", "opaque.pam -interlace PNG -define png:color-type=3", 0, true, 1},
        {"p8t.png", "opaque.pam -fill '#2560B6' -draw 'point 0,0' -transparent '#2560B6' PNG8:", 0, true, 4},
        {"rgbt.png", "opaque.pam -transparent '#000000' -define png:color-type=2", 0, true, 4},
        {"gt.png", "grey.pam -transparent '#000000' -define png:color-type=0 -define png:bit-depth=8", 0,
         true, 2},
    };
    CheckVariants(variants, std::size(variants));
}

TEST(PictureDecode, Jpeg) {
    // Every JPEG variant must match ImageMagick exactly. The greyscale file stays at one byte per
    // pixel.
    const Variant variants[] = {
        {"base.jpg", "opaque.pam -quality 90", 0, true, 3},
        {"prog.jpg", "opaque.pam -interlace JPEG", 0, true, 3},
        {"grey.jpg", "grey.pam -colorspace Gray", 0, true, 1},
        {"s444.jpg", "opaque.pam -sampling-factor 4:4:4", 0, true, 3},
    };
    CheckVariants(variants, std::size(variants));
}

TEST(PictureDecode, TargaTypesAndOrigins) {
    // Palette Targa files also expect 3 bytes, so colour-mapped pixels are expanded. With
    // autoOrient the reference is in display order, so the differing origins must all decode to
    // the same pixels.
    const Variant variants[] = {
        {"t1.tga", "opaque.pam -type Palette", 0, true, 3},
        {"t2.tga", "opaque.pam", 0, true, 3},
        {"t9.tga", "opaque.pam -type Palette -compress RLE", 0, true, 3},
        {"t10.tga", "opaque.pam -compress RLE", 0, true, 3},
        {"t2a.tga", "src.pam", 0, true, 4},
        {"t10a.tga", "src.pam -compress RLE", 0, true, 4},
        {"t2top.tga", "opaque.pam -orient TopLeft", 0, true, 3},
        {"t10top.tga", "opaque.pam -orient TopLeft -compress RLE", 0, true, 3},
        {"t9top.tga", "opaque.pam -orient TopLeft -type Palette -compress RLE", 0, true, 3},
        {"t1right.tga", "opaque.pam -orient BottomRight -type Palette", 0, true, 3},
        {"t10both.tga", "opaque.pam -orient TopRight -compress RLE", 0, true, 3},
    };
    CheckVariants(variants, std::size(variants), true);
}

TEST(PictureDecode, DdsUncompressed) {
    // The second file keeps its alpha at 4 bytes; the first, written from the opaque source,
    // decodes to 3.
    const Variant variants[] = {
        {"dn.dds", "opaque.pam -define dds:compression=none -define dds:mipmaps=0", 0, true, 3}, // flags 0x40
        {"dna.dds", "src.pam -define dds:compression=none -define dds:mipmaps=0", 0, true, 4},
    };
    CheckVariants(variants, std::size(variants));
}

} // namespace

namespace {

// Pixel (x, y) of DXT data, decoded straight from the block format: R, G, B, A.
void ReferenceDxtPixel(const uint8_t* data, uint32_t code, uint32_t width, uint32_t x, uint32_t y,
                       uint8_t* out) {
    // DXT1 blocks hold 8 bytes of colour only. Codes 2 to 5 put 8 bytes of alpha before their 8
    // colour bytes.
    const uint32_t blockBytes = code == 1 ? 8 : 16;
    // Blocks cover 4x4 pixels in row-major order, and the width is rounded up to whole blocks. For
    // example, width 6 gives 2 blocks per row, so pixel (5, 4) lies in block 1*2+1 = 3.
    const uint8_t* block = data + ((y / 4) * ((width + 3) / 4) + x / 4) * blockBytes;
    // Position 0 to 15 inside the block, row by row.
    const uint32_t i = (y % 4) * 4 + x % 4;
    const uint8_t* colour = code == 1 ? block : block + 8;
    // Two little-endian RGB565 endpoints.
    const uint32_t c0 = colour[0] | colour[1] << 8, c1 = colour[2] | colour[3] << 8;
    // Two bits per pixel in a little-endian 32-bit word, with pixel 0 in the lowest bits.
    const uint32_t index =
        ((colour[4] | colour[5] << 8 | colour[6] << 16 | (uint32_t)colour[7] << 24) >> (2 * i)) & 3;
    // Codes 2 to 5 always use four colours. DXT1 uses four only when c0 > c1; otherwise it uses
    // three, and index 3 gets the midpoint colour with alpha 0 below.
    const bool four = code != 1 || c0 > c1;
    // Fields are widened by multiplying by 255 and truncating: a 5-bit 31 gives 255, a 5-bit 16
    // gives 4080/31 = 131, and a 6-bit 32 gives 129.
    const uint32_t e0[3] = {(c0 >> 11) * 255 / 31, ((c0 >> 5) & 63) * 255 / 63, (c0 & 31) * 255 / 31};
    const uint32_t e1[3] = {(c1 >> 11) * 255 / 31, ((c1 >> 5) & 63) * 255 / 63, (c1 & 31) * 255 / 31};
    for (int c = 0; c < 3; c++) {
        // The division truncates: endpoints 255 and 0 give 170 and 85 in four-colour mode, or 127
        // in three-colour mode.
        const uint32_t mix[4] = {e0[c], e1[c], four ? (2 * e0[c] + e1[c]) / 3 : (e0[c] + e1[c]) / 2,
                                 four ? (e0[c] + 2 * e1[c]) / 3 : (e0[c] + e1[c]) / 2};
        out[c] = (uint8_t)mix[index];
    }
    // Opaque by default. Codes 2 to 5 overwrite this value below.
    uint32_t alpha = (!four && index == 3) ? 0 : 255;
    if (code == 2 || code == 3) {
        // Explicit alpha is 16 nibbles in the first 8 bytes, low nibble first, widened by 255/15
        // so that 15 gives 255 and 8 gives 136.
        alpha = ((block[i / 2] >> (4 * (i & 1))) & 15) * 255 / 15;
    } else if (code == 4 || code == 5) {
        // Bytes 2 to 7 hold sixteen 3-bit indexes, assembled little-endian into 48 bits.
        uint64_t bits = 0;
        for (int b = 7; b >= 2; b--)
            bits = bits << 8 | block[b];
        const uint32_t k = (bits >> (3 * i)) & 7, a0 = block[0], a1 = block[1];
        // Indexes 0 and 1 are the endpoints. With a0 > a1 the other six interpolate (k = 2 gives
        // (6*a0 + a1)/7). Otherwise four interpolate, 6 is 0 and 7 is 255.
        if (k < 2)
            alpha = k == 0 ? a0 : a1;
        else if (a0 > a1)
            alpha = ((8 - k) * a0 + (k - 1) * a1) / 7;
        else
            alpha = k <= 5 ? ((6 - k) * a0 + (k - 1) * a1) / 5 : (k == 6 ? 0 : 255);
    }
    out[3] = (uint8_t)alpha;
    // Codes 2 and 4 are read as premultiplied, so colour is divided back by alpha and clamped. For
    // example, 64 at alpha 128 gives 64*255/128 = 127. Alpha 0 leaves the colour as decoded.
    if ((code == 2 || code == 4) && alpha != 0)
        for (int c = 0; c < 3; c++)
            out[c] = (uint8_t)std::min<uint32_t>(255, out[c] * 255u / alpha);
}

TEST(PictureDecode, DdsCompressedAgainstBlockDecode) {
    ASSERT_TRUE(Convert("src.pam -define dds:compression=dxt1 -define dds:mipmaps=0 d_dxt1.dds"));
    ASSERT_TRUE(Convert("src.pam -define dds:compression=dxt5 -define dds:mipmaps=0 d_dxt5.dds"));
    // ImageMagick writes no DXT3: the DXT5 file with explicit alphas in place of the interpolated ones.
    std::vector<uint8_t> dxt3 = ReadBytes("d_dxt5.dds");
    // The FourCC is at offset 84, as MakeDds writes it, so byte 87 is its last character; this
    // turns DXT5 into DXT3.
    dxt3[87] = '3';
    // Pixel data begins after the 128-byte header. Only the first 8 bytes of each 16-byte block,
    // the alpha half, are replaced with values that vary by block and byte. The colour halves are
    // kept.
    for (size_t block = 128; block < dxt3.size(); block += 16)
        for (int i = 0; i < 8; i++)
            dxt3[block + i] = (uint8_t)(block * 7 + i * 0x35);
    WriteBytes("d_dxt3.dds", dxt3);
    // DXT2 and DXT4 are the same blocks read as premultiplied.
    std::vector<uint8_t> dxt2 = dxt3, dxt4 = ReadBytes("d_dxt5.dds");
    dxt2[87] = '2';
    dxt4[87] = '4';
    WriteBytes("d_dxt2.dds", dxt2);
    WriteBytes("d_dxt4.dds", dxt4);

    for (int code = 1; code <= 5; code++) {
        SCOPED_TRACE(code);
        const std::string file = "d_dxt" + std::to_string(code) + ".dds";
        const std::vector<uint8_t> bytes = ReadBytes(file);
        LoadedImage image{};
        ASSERT_EQ(DecodeBytes(bytes, &image), 0);
        // The decoder must report which DXT variant it read.
        ASSERT_EQ(image.colorFormat.dxtCode, (uint32_t)code);
        std::vector<uint8_t> decoded = ToRgba(&image), expected(decoded.size());
        for (uint32_t y = 0; y < (uint32_t)kHeight; y++)
            for (uint32_t x = 0; x < (uint32_t)kWidth; x++)
                ReferenceDxtPixel(bytes.data() + 128, code, kWidth, x, y, &expected[(y * kWidth + x) * 4]);
        EXPECT_EQ(decoded, expected);
        // ImageMagick rounds where this decoder truncates: layout and alpha agree within a few steps.
        if (code % 2 == 1) {
            EXPECT_LE(MaxDifference(decoded, ReferenceRgba(file), true), 4);
        }
        FreeLoadedImage(&image);
    }
}

} // namespace
