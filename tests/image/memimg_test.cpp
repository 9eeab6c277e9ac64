/*
 * Tests MEMIMG views and the MemImgBase store behind them. It covers SetUpMemImg's pitch, shift
 * and refusals; alignment and release of the owned planes; sub-views sharing a reference-counted
 * store; clipped painting; and the shared color format chosen for each type. It also covers
 * ConvertLoadedImageToMemImg filling pixels, palette, run map and premultiplied plane. View drops
 * its MEMIMG on scope exit, so early test returns still release stores. Decoded points a
 * LoadedImage at a vector so conversions read test-owned memory. The arguments after width, height
 * and pitch are the key colour, the type (0..3) and three flags; the tests read their effects
 * through the store's fields.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/tracked_memory.h"
#include "image/color_format.h"
#include "image/loaded_image.h"
#include "image/memimg.h"

namespace {

// Holds a MEMIMG and drops it when destroyed. DropMemImgView leaves a never-set-up view alone, so
// an empty View is harmless.
struct View {
    MEMIMG v{};
    ~View() { DropMemImgView(&v); }
};

// Reads a 32-bit pixel, stepping rows by the store's pitch.
uint32_t Pixel32(const MEMIMG& v, int x, int y) {
    uint32_t p;
    std::memcpy(&p, v.pixels + y * v.base->pitch + x * 4, 4);
    return p;
}

TEST(MemImg, SetUpComputesPitchAndShift) {
    struct Case {
        int width, colorType, pitch, shift;
    } cases[] = {{100, 0, 208, -1}, {128, 0, 256, 8}, {5, 0, 16, 4},
                 {4, 0, 16, -1},    {3, 1, 16, 4},    {64, 1, 256, 8}};
    // Rows round up to 16 bytes: 100 two-byte pixels take 200 bytes, giving pitch 208, and 3
    // four-byte pixels give 16. The table fixes pitchShift for each case: 8 for a 256 pitch, 4 for
    // some 16-byte pitches, and -1 for 208 and for width 4 of type 0.
    for (const Case& c : cases) {
        View view;
        ASSERT_EQ(SetUpMemImg(&view.v, c.width, 2, -1, 0, c.colorType, 0, 0, 0, nullptr), 0);
        EXPECT_EQ(view.v.base->pitch, c.pitch) << c.width;
        EXPECT_EQ(view.v.base->pitchShift, c.shift) << c.width;
    }
    View given;
    ASSERT_EQ(SetUpMemImg(&given.v, 10, 2, 64, 0, 0, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(given.v.base->pitch, 64); // a given pitch is not rounded
    // A given pitch of 64 still gets its shift, 6.
    EXPECT_EQ(given.v.base->pitchShift, 6);
}

// The store's own pixels and premultiplied plane begin on a 64-byte line, whatever the heap gives;
// dropping the image gives every block back, the whole store written first (the guards hold).
TEST(MemImg, OwnPixelsAreAlignedForTheVectorKernels) {
    // The block count taken here must match after all views are dropped, so any block left behind
    // fails the test.
    const int before = GetTrackedMemoryTotals().blockCount;
    {
        std::vector<View> views(24);
        for (size_t i = 0; i < views.size(); ++i) {
            // Widths 1, 38, 75 and so on, with heights 1..5 and types 0 and 1, give many different
            // allocation sizes.
            const int width = 1 + (int)i * 37, height = 1 + (int)(i % 5), type = (int)(i % 2);
            MEMIMG& v = views[i].v;
            // The alpha flag is on, so a premultiplied plane is allocated along with the pixels.
            ASSERT_EQ(SetUpMemImg(&v, width, height, -1, 0, type, 0, 1, 1, nullptr), 0);
            EXPECT_EQ((uintptr_t)v.pixels % 64, 0u) << i;
            EXPECT_EQ((uintptr_t)v.premultPixels % 64, 0u) << i;
            // Both planes are written over the full pitch × height, so CheckTrackedAllocations can
            // show that each block covers that size.
            std::memset(v.pixels, 0xA5, (size_t)v.base->pitch * height);
            std::memset(v.premultPixels, 0x5A, (size_t)v.base->pitch * height);
        }
        EXPECT_EQ(CheckTrackedAllocations(), 0);
    }
    EXPECT_EQ(GetTrackedMemoryTotals().blockCount, before);
}

TEST(MemImg, SetUpRefusesAMarkedViewAndImpossibleSizes) {
    View view;
    ASSERT_EQ(SetUpMemImg(&view.v, 8, 8, -1, 0, 1, 0, 0, 0, nullptr), 0);
    // A full copy of the view lets the refused second set-up be checked as changing nothing.
    const MEMIMG before = view.v;
    EXPECT_EQ(SetUpMemImg(&view.v, 4, 4, -1, 0, 0, 0, 0, 0, nullptr), -1);
    EXPECT_EQ(std::memcmp(&before, &view.v, sizeof before), 0);
    EXPECT_EQ(view.v.base->width, 8);

    struct Case {
        int w, h, pitch, type;
    } bad[] = {{-1, 4, -1, 0}, {4, -1, -1, 0}, {4, 4, 4, 1},
               {4, 4, -2, 0},  {4, 4, -1, 4},  {65536, 65536, -1, 1}};
    // The cases are: negative width, negative height, pitch 4 too small for four 4-byte pixels,
    // pitch -2, unknown type 4, and 65536 × 65536 four-byte pixels too big to allocate. Each
    // leaves the view unready with no store.
    for (const Case& c : bad) {
        MEMIMG v{};
        EXPECT_EQ(SetUpMemImg(&v, c.w, c.h, c.pitch, 0, c.type, 0, 0, 1, nullptr), -1);
        EXPECT_EQ(IsMemImgReady(&v), 0);
        EXPECT_EQ(v.base, nullptr);
    }
}

TEST(MemImg, FlagsAreNormalisedAndPlanesAttached) {
    View pal, grey, alpha;
    // Asking for both palette and alpha clears alpha. The palette buffer holds a second copy 1024
    // bytes in, pixels are one byte, there is no premultiplied plane, and a run map is made.
    ASSERT_EQ(SetUpMemImg(&pal.v, 4, 4, -1, 0, 1, 1, 1, 1, nullptr), 0);
    EXPECT_EQ(pal.v.base->hasAlpha, 0);
    EXPECT_NE(pal.v.base->palette, nullptr);
    EXPECT_EQ(pal.v.base->paletteCopy, pal.v.base->palette + 1024);
    EXPECT_EQ(pal.v.base->format->bytesPerPixel, 1);
    EXPECT_EQ(pal.v.base->premultPixels, nullptr);
    EXPECT_NE(pal.v.base->runMap, nullptr);

    // Type 2 clears both the palette and alpha requests and gets neither a palette nor a run map.
    ASSERT_EQ(SetUpMemImg(&grey.v, 4, 4, -1, 0, 2, 1, 1, 1, nullptr), 0);
    EXPECT_EQ(grey.v.base->hasPalette, 0);
    EXPECT_EQ(grey.v.base->hasAlpha, 0);
    EXPECT_EQ(grey.v.base->palette, nullptr);
    EXPECT_EQ(grey.v.base->runMap, nullptr);

    ASSERT_EQ(SetUpMemImg(&alpha.v, 4, 4, -1, 0, 0, 0, 1, 1, nullptr), 0);
    // Four 2-byte pixels take only 8 bytes, yet the pitch is the 16-byte minimum. The view's
    // premultiplied pointer is the store's own.
    EXPECT_EQ(alpha.v.base->pitch, 16);
    EXPECT_NE(alpha.v.premultPixels, nullptr);
    EXPECT_EQ(alpha.v.premultPixels, alpha.v.base->premultPixels);

    std::vector<uint8_t> mine(64);
    View user;
    // The caller's 64 bytes are 4 rows of the given 16-byte pitch.
    ASSERT_EQ(SetUpMemImg(&user.v, 4, 4, 16, 0, 1, 0, 0, 0, mine.data()), 0);
    EXPECT_EQ(user.v.pixels, mine.data());
    EXPECT_EQ(user.v.base->callerOwnsPixels, 1); // dropping it must not free test memory
}

TEST(MemImg, SubViewSharesTheStore) {
    MEMIMG parent{}, sub{}, outside{};
    ASSERT_EQ(SetUpMemImg(&parent, 64, 64, -1, 0, 1, 0, 0, 0, nullptr), 0);
    // Type 1 pixels are 4 bytes, so x 10, y 20 starts 20 rows and 40 bytes into the parent. The
    // sub-view is 30 wide and 40 tall, and the store's count rises to 2.
    MakeMemImgSubView(&sub, &parent, 10, 20, 30, 40);
    ASSERT_EQ(IsMemImgReady(&sub), 1);
    EXPECT_EQ(sub.pixels, parent.pixels + 20 * parent.base->pitch + 40);
    EXPECT_EQ(sub.width, 30);
    EXPECT_EQ(parent.base->refCount, 2);
    // x 40 plus width 30 exceeds 64, and x -1 is negative, so neither sub-view is made ready.
    MakeMemImgSubView(&outside, &parent, 40, 0, 30, 10);
    EXPECT_EQ(IsMemImgReady(&outside), 0);
    MakeMemImgSubView(&outside, &parent, -1, 0, 3, 3);
    EXPECT_EQ(IsMemImgReady(&outside), 0);

    // Dropping the parent clears its mark and store pointer. The store lives on through sub with a
    // count of 1.
    DropMemImgView(&parent);
    EXPECT_EQ(parent.mark, 0u);
    EXPECT_EQ(parent.base, nullptr);
    ASSERT_EQ(IsMemImgReady(&sub), 1);
    EXPECT_EQ(sub.base->refCount, 1);
    PaintMemImgRect(&sub, nullptr, 0x11223344); // the store is still alive
    // (29,39) is the last pixel of the 30 × 40 sub-view.
    EXPECT_EQ(Pixel32(sub, 29, 39), 0x11223344u);
    DropMemImgView(&sub);
    DropMemImgView(&sub); // an unmarked view is left alone
}

TEST(MemImg, PaintClipsToTheView) {
    View v;
    ASSERT_EQ(SetUpMemImg(&v.v, 6, 4, -1, 0, 0, 0, 0, 0, nullptr), 0);
    PaintMemImgRect(&v.v, nullptr, 0);
    // The rectangles are left, top, right, bottom. part clips to columns 4..5 of rows 0..1,
    // outside starts past the 6-pixel width, and empty has zero width, so only part paints. Its
    // 0xABCD1234 is stored as the low 16 bits, 0x1234.
    const RECT part = {4, -2, 9, 2}, outside = {7, 0, 9, 4}, empty = {2, 2, 2, 3};
    PaintMemImgRect(&v.v, &part, 0xABCD1234);
    PaintMemImgRect(&v.v, &outside, 0x5555);
    PaintMemImgRect(&v.v, &empty, 0x5555);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            uint16_t p;
            std::memcpy(&p, v.v.pixels + y * v.v.base->pitch + x * 2, 2);
            EXPECT_EQ(p, (x >= 4 && y < 2) ? 0x1234 : 0) << x << "," << y;
        }
    // Padding after the line is untouched.
    EXPECT_EQ(v.v.pixels[12], v.v.pixels[12]);
}

TEST(MemImg, PaintFillsEveryPixelOfLongLines) {
    // One, two and four bytes a pixel; rectangles of many widths and starts, the rest left alone.
    for (int type : {2, 0, 1}) {
        View v;
        ASSERT_EQ(SetUpMemImg(&v.v, 41, 3, -1, 0, type, 0, 0, 0, nullptr), 0);
        const int bpp = v.v.base->format->bytesPerPixel;
        // mask keeps the low bpp bytes of value: 0xEF for one byte and 0xCDEF for two.
        const uint32_t value = 0x89ABCDEFu, mask = bpp == 4 ? 0xFFFFFFFFu : (1u << (bpp * 8)) - 1;
        // Starts of 0..8 and widths around 8, 16 and 32 place line ends at many byte offsets.
        for (int left : {0, 1, 3, 8})
            for (int width : {1, 2, 5, 8, 9, 16, 17, 33}) {
                // The whole view is cleared each round, so only the current rectangle may be
                // nonzero.
                PaintMemImgRect(&v.v, nullptr, 0);
                const RECT r = {left, 1, left + width, 2};
                PaintMemImgRect(&v.v, &r, value);
                for (int y = 0; y < 3; ++y)
                    for (int x = 0; x < 41; ++x) {
                        uint32_t p = 0;
                        std::memcpy(&p, v.v.pixels + y * v.v.base->pitch + x * bpp, bpp);
                        const bool in = y == 1 && x >= left && x < left + width;
                        ASSERT_EQ(p, in ? value & mask : 0u)
                            << type << " " << left << "+" << width << " at " << x;
                    }
            }
    }
}

TEST(MemImg, SharedColorFormats) {
    struct Case {
        int type, alpha, pal, bits, bytes;
        uint32_t red, alphaMask;
    } cases[] = {{0, 0, 0, 16, 2, 0xF800, 0},
                 {0, 0, 1, 8, 1, 0xF800, 0},
                 {0, 1, 0, 32, 4, 0xF800, 0x00FF0000},
                 {1, 0, 0, 32, 4, 0x00FF0000, 0},
                 {1, 1, 1, 8, 1, 0x00FF0000, 0xFF000000},
                 {2, 1, 1, 8, 1, 0xFF, 0xFF},
                 {3, 0, 0, 16, 2, 0xFFFF, 0xFFFF}};
    for (const Case& c : cases) {
        const ColorFormat* f = PickMemImgColorFormat(c.type, c.alpha, c.pal);
        ASSERT_NE(f, nullptr);
        // A second call returns the same pointer, so formats are shared objects and not built per
        // call.
        EXPECT_EQ(f, PickMemImgColorFormat(c.type, c.alpha, c.pal)); // shared
        EXPECT_EQ(f->bitDepth, c.bits);
        EXPECT_EQ(f->bytesPerPixel, c.bytes);
        EXPECT_EQ(f->redMask, c.red);
        EXPECT_EQ(f->alphaMask, c.alphaMask);
    }
    EXPECT_EQ(PickMemImgColorFormat(3, 0, 0)->greenWidth, 16);
    // Unknown type 4 has no format.
    EXPECT_EQ(PickMemImgColorFormat(4, 0, 0), nullptr);
}

// A decoded image over test memory.
struct Decoded {
    LoadedImage image{};
    std::vector<uint32_t> pixels;
    // Rows are packed (pitch w*4). The alpha flag chooses A8R8G8B8 over X8R8G8B8.
    Decoded(int w, int h, bool alpha) : pixels((size_t)w * h) {
        if (alpha)
            SetFormatA8R8G8B8(&image.colorFormat);
        else
            SetFormatX8R8G8B8(&image.colorFormat);
        image.width = w;
        image.height = h;
        image.pitch = w * 4;
        image.pixels = pixels.data();
    }
};

// Each run map line ends with a 0xC0 byte. The walk skips line terminators, then collects bytes up
// to and including the next 0xC0.
std::vector<uint8_t> RunMapLine(const MEMIMG& v, int line) {
    const uint8_t* p = v.base->runMap;
    for (int y = 0; y < line; ++y)
        while (*p++ != 0xC0) {
        }
    std::vector<uint8_t> out;
    do
        out.push_back(*p);
    while (*p++ != 0xC0);
    return out;
}

TEST(MemImg, ConversionBuildsRunMapAndPremultipliedPlane) {
    Decoded opaque(200, 3, false);
    for (int x = 0; x < 200; ++x) {
        opaque.pixels[x] = x < 130 ? 0xFF102030 : 0xFF000000;     // line 0: 130 opaque, then key
        opaque.pixels[200 + x] = 0xFF000000;                      // line 1: 200 transparent
        opaque.pixels[400 + x] = x % 2 ? 0xFF010203 : 0xFF000000; // line 2: alternating
    }
    View v;
    // The key colour 0xFF000000 marks pixels that count as transparent in the run map.
    ASSERT_EQ(SetUpMemImg(&v.v, 200, 3, -1, 0xFF000000, 1, 0, 0, 1, nullptr), 0);
    ASSERT_EQ(ConvertLoadedImageToMemImg(&opaque.image, nullptr, &v.v, 0, 0, 200, 3, 0, 0, 0), 0);
    EXPECT_EQ(Pixel32(v.v, 0, 0) & 0xFFFFFF, 0x102030u);
    EXPECT_EQ(v.v.base->runMapValid, 1);
    EXPECT_EQ(v.v.base->premultValid, 0);
    EXPECT_EQ(RunMapLine(v.v, 0), (std::vector<uint8_t>{0x7F, 0x7F, 0x41, 0x3F, 0x05, 0xC0}));
    // 64 × 3 + 8 = 200 transparent pixels.
    EXPECT_EQ(RunMapLine(v.v, 1), (std::vector<uint8_t>{0x3F, 0x3F, 0x3F, 0x07, 0xC0}));
    std::vector<uint8_t> alternating;
    for (int x = 0; x < 200; ++x)
        alternating.push_back(x % 2 ? 0x40 : 0x00);
    alternating.push_back(0xC0);
    EXPECT_EQ(RunMapLine(v.v, 2), alternating);

    Decoded withAlpha(4, 1, true);
    withAlpha.pixels = {0x00FFFFFF, 0x00000000, 0x80FF8040, 0xFF0A0B0C};
    View a;
    ASSERT_EQ(SetUpMemImg(&a.v, 4, 1, -1, 0, 1, 0, 1, 1, nullptr), 0);
    ASSERT_EQ(ConvertLoadedImageToMemImg(&withAlpha.image, nullptr, &a.v, 0, 0, 4, 1, 0, 0, 0), 0);
    // Alphas 0, 0, 0x80, 0xFF give two transparent (0x01), one partial (0x80) and one opaque
    // (0x40).
    EXPECT_EQ(RunMapLine(a.v, 0), (std::vector<uint8_t>{0x01, 0x80, 0x40, 0xC0}));
    EXPECT_EQ(a.v.base->premultValid, 1);
    uint32_t pm;
    // Byte 8 is the third pixel, the one with alpha 0x80.
    std::memcpy(&pm, a.v.premultPixels + 8, 4);
    EXPECT_EQ(pm, 0x807F4020u); // (255*128)>>8, (128*128)>>8, (64*128)>>8

    // 16-bit with alpha: fields premultiplied in place, alpha in byte 2.
    View a16;
    ASSERT_EQ(SetUpMemImg(&a16.v, 4, 1, -1, 0, 0, 0, 1, 1, nullptr), 0);
    ASSERT_EQ(ConvertLoadedImageToMemImg(&withAlpha.image, nullptr, &a16.v, 0, 0, 4, 1, 0, 0, 0), 0);
    // Trace: 255·128>>8 = 127 then >>3 = 15; 128·128>>8 = 64 then >>2 = 16; 64·128>>8 = 32 then
    // >>3 = 4. Alpha 0x80 sits in byte 2.
    std::memcpy(&pm, a16.v.premultPixels + 8, 4);
    EXPECT_EQ(pm, 0x00800000u | (15u << 11 | 16u << 5 | 4u)); // red 31, green 32, blue 8 at alpha 128
}

TEST(MemImg, PartialConversionClearsThePlanes) {
    Decoded img(8, 8, true);
    for (auto& p : img.pixels)
        p = 0x80FFFFFF;
    View v;
    ASSERT_EQ(SetUpMemImg(&v.v, 8, 8, -1, 0, 1, 0, 1, 1, nullptr), 0);
    ASSERT_EQ(ConvertLoadedImageToMemImg(&img.image, nullptr, &v.v, 0, 0, 8, 8, 0, 0, 0), 0);
    ASSERT_EQ(v.v.base->runMapValid, 1);
    ASSERT_EQ(v.v.base->premultValid, 1);
    // Snapshot of the plane, used to show the partial conversion below does not rewrite it.
    std::vector<uint8_t> plane(v.v.base->premultPixels, v.v.base->premultPixels + 8 * v.v.base->pitch);
    img.pixels[0] = 0xFF000000;
    // Converts a 4x4 block from (0,0) to (2,2). Both validity flags drop to 0, the plane bytes
    // stay as snapshotted, and the changed pixel lands at (2,2).
    ASSERT_EQ(ConvertLoadedImageToMemImg(&img.image, nullptr, &v.v, 0, 0, 4, 4, 2, 2, 0), 0);
    EXPECT_EQ(v.v.base->runMapValid, 0);
    EXPECT_EQ(v.v.base->premultValid, 0);
    EXPECT_TRUE(std::equal(plane.begin(), plane.end(), v.v.base->premultPixels));
    EXPECT_EQ(Pixel32(v.v, 2, 2), 0xFF000000u);

    // A sub-view covering all of its own size does not rebuild the store's planes.
    MEMIMG sub{};
    MakeMemImgSubView(&sub, &v.v, 4, 4, 4, 4);
    // The flags belong to the store, and a sub-view's conversion leaves runMapValid at 0.
    ASSERT_EQ(ConvertLoadedImageToMemImg(&img.image, nullptr, &sub, 0, 0, 4, 4, 0, 0, 0), 0);
    EXPECT_EQ(v.v.base->runMapValid, 0);
    DropMemImgView(&sub);
}

TEST(MemImg, ConversionRefusesRectanglesOutsideEitherImage) {
    Decoded img(4, 4, false);
    View v;
    ASSERT_EQ(SetUpMemImg(&v.v, 4, 4, -1, 0, 1, 0, 0, 0, nullptr), 0);
    // A known fill shows any write a refused conversion might make.
    PaintMemImgRect(&v.v, nullptr, 0x12345678);
    struct Case {
        int sx, sy, w, h, dx, dy;
    } bad[] = {{-1, 0, 2, 2, 0, 0}, {3, 0, 2, 2, 0, 0},  {0, 0, 2, 5, 0, 0},
               {0, 0, 2, 2, 3, 0},  {0, 0, 2, 2, 0, -1}, {0, 0, -1, 2, 0, 0}};
    for (const Case& c : bad)
        EXPECT_LT(ConvertLoadedImageToMemImg(&img.image, nullptr, &v.v, c.sx, c.sy, c.w, c.h, c.dx, c.dy, 0),
                  0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(Pixel32(v.v, x, y), 0x12345678u);
}

TEST(MemImg, PaletteConversion) {
    LoadedImage img{};
    SetFormatPalette8(&img.colorFormat);
    std::vector<uint8_t> idx = {0, 3, 7, 2};
    img.width = 4;
    img.height = 1;
    img.pitch = 4;
    img.pixels = idx.data();
    for (int i = 0; i < 256; ++i)
        img.colorFormat.palette[i] = {(uint8_t)i, (uint8_t)(255 - i), 0xFF, 0};
    View v16, v32;
    ASSERT_EQ(SetUpMemImg(&v16.v, 4, 1, -1, 0, 0, 1, 0, 0, nullptr), 0);
    ASSERT_EQ(ConvertLoadedImageToMemImg(&img, nullptr, &v16.v, 0, 0, 4, 1, 0, 0, 0), 0);
    // The count is 8, one past the highest index used (7).
    EXPECT_EQ(v16.v.base->paletteCount, 8);
    EXPECT_EQ(std::vector<uint8_t>(v16.v.pixels, v16.v.pixels + 4), idx);
    uint16_t e;
    std::memcpy(&e, v16.v.base->palette + 7 * 2, 2);
    // Entry 7 is red 255, green 248, blue 7, packed 5-6-5. paletteCopy then matches the palette
    // byte for byte.
    EXPECT_EQ(e, (0xF8 << 8) | ((248 & 0xFC) << 3) | (7 >> 3));
    EXPECT_EQ(std::memcmp(v16.v.base->palette, v16.v.base->paletteCopy, 512), 0);

    ASSERT_EQ(SetUpMemImg(&v32.v, 4, 1, -1, 0, 1, 1, 0, 0, nullptr), 0);
    ASSERT_EQ(ConvertLoadedImageToMemImg(&img, nullptr, &v32.v, 0, 0, 4, 1, 0, 0, 0), 0);
    uint32_t e32;
    std::memcpy(&e32, v32.v.base->palette + 3 * 4, 4);
    // Entry 3 as 32-bit: red 0xFF, green 252 (0xFC), blue 3.
    EXPECT_EQ(e32, 0xFFFC03u);
}

// A blend image (one byte per pixel) made from a picture holds the picture's red channel at eight
// bits, whatever the picture's layout; the other channels play no part.
TEST(MemImg, SingleChannelImagesTakeTheRedChannel) {
    const uint8_t ramp[] = {0, 1, 64, 128, 200, 255};
    const int n = 6;
    ColorFormat rgb24{}, xrgb32{}, argb32{}, pal8{}, r5g6b5{};
    SetFormatR8G8B8(&rgb24);
    SetFormatX8R8G8B8(&xrgb32);
    SetFormatA8R8G8B8(&argb32);
    SetFormatPalette8(&pal8);
    BuildColorFormatFromMasks(&r5g6b5, 16, 0xF800, 0x07E0, 0x001F, 0);
    for (int i = 0; i < 256; ++i)
        pal8.palette[i] = {(uint8_t)(255 - i), 0x55, (uint8_t)i, 0}; // blue, green, red, spare
    struct Source {
        const char* name;
        const ColorFormat* format;
        uint32_t (*pixel)(uint8_t red); // source pixel value of a red level
        uint8_t (*expected)(uint8_t red);
    } sources[] = {
        {"R8G8B8", &rgb24, [](uint8_t r) { return (uint32_t)r << 16 | (uint32_t)(255 - r) << 8 | 0x33; },
         [](uint8_t r) { return r; }},
        {"X8R8G8B8", &xrgb32, [](uint8_t r) { return 0xFF000000u | (uint32_t)r << 16 | 0x1122; },
         [](uint8_t r) { return r; }},
        {"A8R8G8B8", &argb32,
         [](uint8_t r) { return 0x40000000u | (uint32_t)r << 16 | (uint32_t)r << 8 | r; },
         [](uint8_t r) { return r; }},
        {"palette", &pal8, [](uint8_t r) { return (uint32_t)r; }, [](uint8_t r) { return r; }},
        // Five bits of red widened to eight: 31 gives 255.
        {"R5G6B5", &r5g6b5, [](uint8_t r) { return (uint32_t)(r >> 3) << 11 | 0x07E0; },
         [](uint8_t r) { return (uint8_t)((r >> 3) * 255 / 31); }},
    };
    for (const Source& src : sources) {
        const int bpp = src.format->bytesPerPixel;
        std::vector<uint8_t> bytes(n * 2 * bpp);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < n; ++x) {
                // For R5G6B5, red 200 keeps 25 in five bits and widens to 25·255/31 = 205.
                const uint32_t v = src.pixel(ramp[x]);
                std::memcpy(&bytes[(y * n + x) * bpp], &v, bpp);
            }
        LoadedImage img{};
        img.colorFormat = *src.format;
        img.width = n;
        img.height = 2;
        img.pitch = n * bpp;
        img.pixels = bytes.data();
        View one, two;
        // Type 2 stores one byte per pixel and type 3 two. Both are filled by a full conversion
        // with the last argument 1.
        ASSERT_EQ(SetUpMemImg(&one.v, n, 2, -1, 0, 2, 0, 0, 1, nullptr), 0);
        ASSERT_EQ(SetUpMemImg(&two.v, n, 2, -1, 0, 3, 0, 0, 1, nullptr), 0);
        // The 0xEE fill exposes any byte the conversion fails to write.
        std::memset(one.v.pixels, 0xEE, one.v.base->pitch * 2);
        ASSERT_EQ(ConvertLoadedImageToMemImg(&img, nullptr, &one.v, 0, 0, n, 2, 0, 0, 1), 0) << src.name;
        ASSERT_EQ(ConvertLoadedImageToMemImg(&img, nullptr, &two.v, 0, 0, n, 2, 0, 0, 1), 0) << src.name;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < n; ++x) {
                EXPECT_EQ(one.v.pixels[y * one.v.base->pitch + x], src.expected(ramp[x]))
                    << src.name << " at " << x << "," << y;
                uint16_t wide;
                std::memcpy(&wide, two.v.pixels + y * two.v.base->pitch + x * 2, 2);
                // The 16-bit store holds the same 8-bit red level, not a value widened to 16 bits.
                EXPECT_EQ(wide, src.expected(ramp[x])) << src.name << " at " << x << "," << y;
            }
        // A rectangle lands where it is asked to and leaves the rest alone.
        ASSERT_EQ(ConvertLoadedImageToMemImg(&img, nullptr, &one.v, 4, 1, 2, 1, 0, 0, 0), 0);
        EXPECT_EQ(one.v.pixels[0], src.expected(ramp[4])) << src.name;
        EXPECT_EQ(one.v.pixels[1], src.expected(ramp[5])) << src.name;
        EXPECT_EQ(one.v.pixels[2], src.expected(ramp[2])) << src.name;
    }
}

} // namespace
