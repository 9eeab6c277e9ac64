/*
 * Checks ConvertPixelRect one feature at a time. Pack writes 32-bit test values as little-endian
 * pixels of a ColorFormat. Row runs one conversion over a single row that was first filled with a
 * chosen value, and Unpack reads the destination back, so each expectation is a plain list of
 * pixel values. A table covers format pairs and round trips; separate tests cover empty
 * rectangles, mirroring, palette copies and remapping, colour keys, alpha sources, dithering, and
 * rectangle offsets with pitches.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/pixel_convert.h"

namespace {

ColorFormat Masks(int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    ColorFormat f{};
    BuildColorFormatFromMasks(&f, bits, r, g, b, a);
    return f;
}

ColorFormat Palette() {
    ColorFormat f{};
    SetFormatPalette8(&f);
    // Entries are stored blue, green, red, then a fourth byte, as the comments below spell out;
    // indices 0 to 3 are set here.
    f.palette[0] = {0, 0, 0, 0};
    f.palette[1] = {0x08, 0x80, 0xFF, 0}; // R FF, G 80, B 08
    f.palette[2] = {0, 0, 0xFF, 0};       // red
    f.palette[3] = {0xFF, 0xFF, 0xFF, 0};
    return f;
}

ColorFormat Grey() {
    ColorFormat f{};
    SetFormatGrey8(&f);
    return f;
}

ColorFormat X8R8G8B8() {
    ColorFormat f{};
    SetFormatX8R8G8B8(&f);
    return f;
}
ColorFormat A8R8G8B8() {
    ColorFormat f{};
    SetFormatA8R8G8B8(&f);
    return f;
}
ColorFormat R8G8B8() {
    ColorFormat f{};
    SetFormatR8G8B8(&f);
    return f;
}
const ColorFormat kR5G6B5 = Masks(16, 0xF800, 0x7E0, 0x1F, 0);
const ColorFormat kX1R5G5B5 = Masks(16, 0x7C00, 0x3E0, 0x1F, 0);
const ColorFormat kA1R5G5B5 = Masks(16, 0x7C00, 0x3E0, 0x1F, 0x8000);
const ColorFormat kA4R4G4B4 = Masks(16, 0xF00, 0xF0, 0xF, 0xF000);
const ColorFormat kA8B8G8R8 = Masks(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000);

std::vector<uint8_t> Pack(const ColorFormat& f, const std::vector<uint32_t>& px) {
    // Each value's low bytesPerPixel bytes are written little-endian, so 0x123456 in R8G8B8
    // becomes 56 34 12; four zero bytes follow the last pixel.
    std::vector<uint8_t> out(px.size() * f.bytesPerPixel + 4);
    for (size_t i = 0; i < px.size(); i++)
        for (int b = 0; b < f.bytesPerPixel; b++)
            out[i * f.bytesPerPixel + b] = (uint8_t)(px[i] >> (8 * b));
    return out;
}

std::vector<uint32_t> Unpack(const ColorFormat& f, const std::vector<uint8_t>& bytes, size_t n) {
    // This is the inverse of Pack for the first n pixels; bytes above bytesPerPixel stay zero in
    // each value.
    std::vector<uint32_t> out(n);
    for (size_t i = 0; i < n; i++)
        for (int b = 0; b < f.bytesPerPixel; b++)
            out[i] |= (uint32_t)bytes[i * f.bytesPerPixel + b] << (8 * b);
    return out;
}

// The defaults switch every ConvertPixelRect option off, and tests set only the fields they
// exercise; alpha, alphaFormat and alphaPitch describe a separate alpha image.
struct Options {
    int mirror = 0, keyToAlpha = 0, dither = 0, alphaOnly = 0, redToAlpha = 0, skipKey = 0, remap = 0;
    uint32_t key = 0;
    const void* alpha = nullptr;
    const ColorFormat* alphaFormat = nullptr;
    int alphaPitch = 0;
};

// Converts one row; the destination starts filled with `fill`.
std::vector<uint32_t> Row(const ColorFormat& dstF, const ColorFormat& srcF, const std::vector<uint32_t>& px,
                          Options o = {}, uint32_t fill = 0, int* result = nullptr) {
    std::vector<uint8_t> src = Pack(srcF, px);
    // Every destination pixel starts as fill, so any pixel the conversion skips still shows fill
    // afterwards.
    std::vector<uint8_t> dst = Pack(dstF, std::vector<uint32_t>(px.size(), fill));
    RECT rect{0, 0, (LONG)px.size(), 1};
    int r = ConvertPixelRect(dst.data(), (int)dst.size(), &dstF, src.data(), (int)src.size(), &srcF, o.alpha,
                             o.alphaPitch, o.alphaFormat, 0, 0, &rect, o.mirror, o.keyToAlpha, o.key,
                             o.dither, o.alphaOnly, o.redToAlpha, o.skipKey, o.remap);
    if (result) *result = r;
    return Unpack(dstF, dst, px.size());
}

struct PairCase {
    const char* name;
    ColorFormat src, dst;
    std::vector<uint32_t> in, out;
    bool roundTrip; // converting back gives the input again
};

TEST(PixelConvert, FormatPairsAndRoundTrips) {
    // Palette index 1 is R FF, G 80, B 08. In R5G6B5 that is 1F<<11 | (80>>2)<<5 | 08>>3 = 0xFC01;
    // in X1R5G5B5 it is 0x7E01 with bit 15 set, 0xFE01. Widening to eight bits scales rather than
    // shifts: R5G6B5 0x8410 has red 16, and 16 * 255 / 31 truncates to 131 = 0x83. Four-bit values
    // repeat the nibble, so 8 becomes 0x88. From 5 to 6 bits green repeats its top bit, so 0x0421
    // has green 1, which becomes 3, giving 0x0861.
    const PairCase cases[] = {
        {"palette to R5G6B5", Palette(), kR5G6B5, {1, 3, 0}, {0xFC01, 0xFFFF, 0}, false},
        {"palette to X1R5G5B5", Palette(), kX1R5G5B5, {1, 0}, {0xFE01, 0x8000}, false},
        {"palette to X8R8G8B8", Palette(), X8R8G8B8(), {1}, {0xFFFF8008}, false},
        {"24 to R5G6B5", R8G8B8(), kR5G6B5, {0xFF8008, 0}, {0xFC01, 0}, false},
        {"24 to X1R5G5B5 sets bit 15", R8G8B8(), kX1R5G5B5, {0x000000, 0xFFFFFF}, {0x8000, 0xFFFF}, false},
        {"24 to X8R8G8B8", R8G8B8(), X8R8G8B8(), {0x123456}, {0xFF123456}, true},
        {"X8R8G8B8 to R5G6B5", X8R8G8B8(), kR5G6B5, {0xFFFF8008}, {0xFC01}, false},
        {"R5G6B5 to 24", kR5G6B5, R8G8B8(), {0xF800, 0x07E0, 0x001F}, {0xF80000, 0x00FC00, 0x0000F8}, true},
        {"R5G6B5 to X8R8G8B8 top byte 0", kR5G6B5, X8R8G8B8(), {0xF800}, {0x00F80000}, false},
        {"R5G6B5 to X1R5G5B5 bit 15 clear", kR5G6B5, kX1R5G5B5, {0xFFFF, 0x0840}, {0x7FFF, 0x0420}, false},
        {"X1R5G5B5 to R5G6B5", kX1R5G5B5, kR5G6B5, {0x7FFF, 0x0421}, {0xFFFF, 0x0861}, false},
        {"R5G6B5 to A8R8G8B8 widens",
         kR5G6B5,
         A8R8G8B8(),
         {0xF800, 0x8410, 0xFFFF},
         {0xFFFF0000, 0xFF838183, 0xFFFFFFFF},
         true},
        {"A8R8G8B8 to X1R5G5B5 keeps unused bit",
         A8R8G8B8(),
         kX1R5G5B5,
         {0xFF000000, 0x00FFFFFF},
         {0x8000, 0xFFFF},
         false},
        {"A8R8G8B8 to A4R4G4B4", A8R8G8B8(), kA4R4G4B4, {0x80FF7F00}, {0x8F70}, false},
        {"A4R4G4B4 to A8R8G8B8", kA4R4G4B4, A8R8G8B8(), {0x8F70, 0xF000}, {0x88FF7700, 0xFF000000}, true},
        {"A1R5G5B5 to A8R8G8B8", kA1R5G5B5, A8R8G8B8(), {0x8000, 0x7C00}, {0xFF000000, 0x00FF0000}, true},
        {"X8R8G8B8 to A8B8G8R8", X8R8G8B8(), kA8B8G8R8, {0x00123456}, {0xFF563412}, false},
        {"A8B8G8R8 to A8R8G8B8", kA8B8G8R8, A8R8G8B8(), {0x80563412}, {0x80123456}, true},
        {"X1R5G5B5 to X8R8G8B8",
         kX1R5G5B5,
         X8R8G8B8(),
         {0x7FFF, 0x4210, 0x0001},
         {0xFFFFFFFF, 0xFF838383, 0xFF000008},
         true},
        {"R5G6B5 to palette picks nearest colour",
         kR5G6B5,
         Palette(),
         {0xF800, 0xFFFF, 0x0000},
         {2, 3, 0},
         false},
        {"24 to grey", R8G8B8(), Grey(), {0x404040, 0xFFFFFF}, {0x40, 0xFF}, true},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> got = Row(c.dst, c.src, c.in);
        for (size_t i = 0; i < c.out.size(); i++)
            EXPECT_EQ(got[i], c.out[i]) << std::hex << "pixel " << i << " in " << c.in[i];
        if (c.roundTrip) {
            std::vector<uint32_t> back = Row(c.src, c.dst, got);
            // keep masks the bits a source pixel really has: 0xFFFFFF for three bytes and all 32
            // bits for four. Bits flagged in unusedBitsMask are also dropped, because their value
            // after the round trip need not match the input.
            uint32_t keep = c.src.bytesPerPixel == 4 ? 0xFFFFFFFF : (1u << (8 * c.src.bytesPerPixel)) - 1;
            keep &= ~c.src.unusedBitsMask;
            for (size_t i = 0; i < c.in.size(); i++)
                EXPECT_EQ(back[i] & keep, c.in[i] & keep) << i;
        }
    }
}

TEST(PixelConvert, EmptyRectangleFails) {
    uint8_t a[16]{}, b[16]{};
    ColorFormat f = X8R8G8B8();
    // w0 has left == right and h0 has top == bottom, so each covers no pixels, and -1 is expected
    // for both.
    RECT w0{2, 0, 2, 1}, h0{0, 1, 2, 1};
    EXPECT_EQ(ConvertPixelRect(a, 8, &f, b, 8, &f, nullptr, 0, nullptr, 0, 0, &w0, 0, 0, 0, 0, 0, 0, 0, 0),
              -1);
    EXPECT_EQ(ConvertPixelRect(a, 8, &f, b, 8, &f, nullptr, 0, nullptr, 0, 0, &h0, 0, 0, 0, 0, 0, 0, 0, 0),
              -1);
}

TEST(PixelConvert, MirrorReversesColumnsOnEveryPath) {
    Options m;
    m.mirror = 1;
    // same layout, general path, eight-bit index copy
    EXPECT_EQ(Row(X8R8G8B8(), X8R8G8B8(), {1, 2, 3}, m), (std::vector<uint32_t>{3, 2, 1}));
    EXPECT_EQ(Row(A8R8G8B8(), kR5G6B5, {0xF800, 0, 0x1F}, m),
              (std::vector<uint32_t>{0xFF0000FF, 0xFF000000, 0xFFFF0000}));
    EXPECT_EQ(Row(Palette(), Palette(), {1, 2, 3}, m), (std::vector<uint32_t>{3, 2, 1}));
    // A single pixel reads the same when mirrored. Index 7 has no palette entry set, yet it is
    // still copied unchanged as an index.
    EXPECT_EQ(Row(Palette(), Palette(), {7}, m), (std::vector<uint32_t>{7}));
}

TEST(PixelConvert, EightBitCopiesAndRemap) {
    int result = 0;
    Options remap;
    remap.remap = 1;
    // With identical palettes, remap copies indices as they are, 9 included, and the call returns
    // 9; with the different palettes below it returns 0.
    EXPECT_EQ(Row(Palette(), Palette(), {2, 9, 1}, remap, 0, &result), (std::vector<uint32_t>{2, 9, 1}));
    EXPECT_EQ(result, 9);
    // different palettes: each index maps to the nearest colour of the destination palette
    ColorFormat dst = Palette();
    dst.palette[0] = {0xFF, 0xFF, 0xFF, 0};
    dst.palette[3] = {0, 0, 0, 0};
    // Black index 0 goes to the destination's black at 3, white 3 goes to white 0, and red 2 stays
    // 2.
    EXPECT_EQ(Row(dst, Palette(), {0, 3, 2}, remap, 0, &result), (std::vector<uint32_t>{3, 0, 2}));
    EXPECT_EQ(result, 0);
}

TEST(PixelConvert, KeyColourBecomesTransparent) {
    Options k;
    k.keyToAlpha = 1;
    k.key = 0x000000;
    // dedicated 24-bit row
    EXPECT_EQ(Row(A8R8G8B8(), R8G8B8(), {0x000000, 0x010203}, k),
              (std::vector<uint32_t>{0x00000000, 0xFF010203}));
    // key-to-alpha copy of equal colour layouts
    EXPECT_EQ(Row(A8R8G8B8(), X8R8G8B8(), {0x00000000, 0x00102030}, k),
              (std::vector<uint32_t>{0x00000000, 0xFF102030}));
    // R5G6B5 rows compare in 5-5-5 form
    k.key = 0xFF0000;
    // The key 0xFF0000 reduced to five bits per channel is R 31, G 0, B 0. 0xF800 matches it, so
    // its alpha bit is clear. 0xF840 has green 2, which is 1 in five bits, so it stays opaque as
    // 0xFC20.
    EXPECT_EQ(Row(kA1R5G5B5, kR5G6B5, {0xF800, 0xF840}, k), (std::vector<uint32_t>{0x7C00, 0xFC20}));
    // On this keyed path colour bits are shifted, not scaled: red 31 becomes 0xF8, whereas the
    // unkeyed R5G6B5 to A8R8G8B8 conversion gives 0xFF.
    EXPECT_EQ(Row(A8R8G8B8(), kR5G6B5, {0xF800, 0x001F}, k), (std::vector<uint32_t>{0x00F80000, 0xFF0000F8}));
    // general path
    EXPECT_EQ(Row(kA4R4G4B4, R8G8B8(), {0xFF0000, 0x00FF00}, k), (std::vector<uint32_t>{0x0F00, 0xF0F0}));
    // a source with alpha keeps its own alpha: the key is switched off
    EXPECT_EQ(Row(A8R8G8B8(), kA8B8G8R8, {0x800000FF}, k), (std::vector<uint32_t>{0x80FF0000}));
}

TEST(PixelConvert, SkipKeyLeavesPixelsUnlessMirrored) {
    Options s;
    s.skipKey = 1;
    s.key = 0x1234;
    // A key match leaves that destination pixel at its fill, 0xAAAA, instead of writing it.
    EXPECT_EQ(Row(kR5G6B5, kR5G6B5, {0x1234, 0x5678}, s, 0xAAAA), (std::vector<uint32_t>{0xAAAA, 0x5678}));
    // general path compares the raw source pixel
    EXPECT_EQ(Row(A8R8G8B8(), kR5G6B5, {0x1234, 0xF800}, s, 7), (std::vector<uint32_t>{7, 0xFFFF0000}));
    // a palette source compares its index, the raw pixel value
    s.key = 2;
    // Index 2 is skipped; index 3, white, is written opaque as 0xFFFFFFFF.
    EXPECT_EQ(Row(A8R8G8B8(), Palette(), {2, 3}, s, 7), (std::vector<uint32_t>{7, 0xFFFFFFFF}));
    s.key = 0x1234;
    s.mirror = 1;
    // With mirror on, both pixels are written, reversed, and the key pixel is not skipped.
    EXPECT_EQ(Row(kR5G6B5, kR5G6B5, {0x1234, 0x5678}, s, 0xAAAA), (std::vector<uint32_t>{0x5678, 0x1234}));
}

TEST(PixelConvert, AlphaImageAlphaOnlyAndRedToAlpha) {
    ColorFormat grey = Grey();
    // The grey alpha image gives one alpha per pixel: 0x00, 0x80, 0xFF. For A4R4G4B4 each alpha is
    // cut to its top nibble, so 0x80 becomes 8.
    uint8_t alpha[3] = {0x00, 0x80, 0xFF};
    Options o;
    o.alpha = alpha;
    o.alphaFormat = &grey;
    o.alphaPitch = 3;
    EXPECT_EQ(Row(A8R8G8B8(), X8R8G8B8(), {0x112233, 0x112233, 0x112233}, o),
              (std::vector<uint32_t>{0x00112233, 0x80112233, 0xFF112233}));
    EXPECT_EQ(Row(kA4R4G4B4, X8R8G8B8(), {0xFFFFFF, 0xFFFFFF, 0xFFFFFF}, o),
              (std::vector<uint32_t>{0x0FFF, 0x8FFF, 0xFFFF}));
    Options ao;
    ao.alphaOnly = 1;
    // alphaOnly keeps the alpha 0x80 and clears every colour bit.
    EXPECT_EQ(Row(A8R8G8B8(), A8R8G8B8(), {0x80FFFFFF}, ao), (std::vector<uint32_t>{0x80000000}));
    Options ra;
    ra.redToAlpha = 1;
    // redToAlpha copies red 0x40 into the alpha byte and leaves the colour as it was.
    EXPECT_EQ(Row(A8R8G8B8(), X8R8G8B8(), {0x00400000}, ra), (std::vector<uint32_t>{0x40400000}));
    // A narrower red is widened to the alpha's width, so that full red stays full alpha.
    EXPECT_EQ(Row(A8R8G8B8(), kR5G6B5, {0xF800, 0x8000, 0x07FF}, ra),
              (std::vector<uint32_t>{0xFFFF0000, 0x83830000, 0x0000FFFF}));
}

// 4x4 block of one 8-bit blue value reduced to 5 bits.
std::vector<uint32_t> DitherBlock(uint32_t blue, int mode) {
    ColorFormat src = X8R8G8B8();
    std::vector<uint32_t> in(16, blue);
    std::vector<uint8_t> s = Pack(src, in), d(32);
    RECT rect{0, 0, 4, 4};
    // The destination pitch of 8 is four 16-bit pixels, and the source pitch of 16 is four 32-bit
    // pixels; only blue, the low five bits of X1R5G5B5, is kept in the result.
    ConvertPixelRect(d.data(), 8, &kX1R5G5B5, s.data(), 16, &src, nullptr, 0, nullptr, 0, 0, &rect, 0, 0, 0,
                     mode, 0, 0, 0, 0);
    std::vector<uint32_t> out = Unpack(kX1R5G5B5, d, 16);
    for (uint32_t& v : out)
        v &= 0x1F;
    return out;
}

TEST(PixelConvert, Dithering) {
    std::vector<uint32_t> sevens(16, 1);
    sevens[6] = sevens[12] = 0; // the two positions whose threshold is 7
    EXPECT_EQ(DitherBlock(0x07, 1), sevens);
    // Blue 0x04 drops low bits worth 4. In mode 1 a pixel rounds up to 1 only where its table
    // threshold is below 4, so index 1, whose threshold is 4, stays 0.
    std::vector<uint32_t> fours = DitherBlock(0x04, 1);
    const uint32_t thresholds[16] = {0, 4, 1, 5, 6, 2, 7, 3, 1, 5, 0, 4, 7, 3, 6, 2};
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(fours[i], thresholds[i] < 4 ? 1u : 0u) << i;
    // carried remainder: 4 + 4 passes the dropped-bits mask every second pixel, across rows
    std::vector<uint32_t> carried = DitherBlock(0x04, 2);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(carried[i], (uint32_t)(i & 1)) << i;
    // Mode 0 truncates: 0x07 >> 3 is 0 in every pixel.
    EXPECT_EQ(DitherBlock(0x07, 0), std::vector<uint32_t>(16, 0));
}

TEST(PixelConvert, RectangleOffsetsAndPitches) {
    // 3x3 source, copy its 2x2 lower-right corner to (1, 0) of a 4x2 destination
    ColorFormat f = kR5G6B5;
    // Each source row has four 16-bit slots but only three pixels, so the pitch is 8 bytes while
    // the picture is 3 wide; pixel (x, y) holds y * 16 + x.
    uint16_t src[3 * 4] = {}; // pitch 8 bytes
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 3; x++)
            src[y * 4 + x] = (uint16_t)(y * 16 + x);
    uint16_t dst[4 * 2];
    std::fill(std::begin(dst), std::end(dst), 0xEEEE);
    RECT rect{1, 1, 3, 3};
    // The two arguments after alphaFormat, 1 and 0, place the copy at destination column 1, row 0.
    ASSERT_EQ(
        ConvertPixelRect(dst, 8, &f, src, 8, &f, nullptr, 0, nullptr, 1, 0, &rect, 0, 0, 0, 0, 0, 0, 0, 0),
        0);
    // Rect {1, 1, 3, 3} picks columns 1-2 of rows 1-2, values 17, 18, 33 and 34. Destination rows
    // are 4 pixels wide, so these land at indices 1, 2 and 5, 6, and every other pixel keeps
    // 0xEEEE.
    const uint16_t want[8] = {0xEEEE, 17, 18, 0xEEEE, 0xEEEE, 33, 34, 0xEEEE};
    EXPECT_EQ(0, std::memcmp(dst, want, sizeof want));
}

} // namespace
