/*
 * Tests how images are found and decoded: naming of the "_a" alpha companion file, format
 * detection by content rather than extension, and loading a picture with its companion from files
 * or memory. It also covers registered decoders running before the built-in ones, mirrored loads,
 * and building a bitmap for GDI. Fixture helpers write the source files with Convert, read them
 * back with ReadBytes and compare pixels through ToRgba. Two tests change globals
 * (g_engineCharset, RegisteredImageDecoders) that later code reads.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

#include "core/byte_string.h"
#include "core/tracked_memory.h"
#include "image/image_decode.h"
#include "picture_fixtures.h"

using namespace picture_fixtures;

namespace {

TEST(ImageDispatch, AlphaCompanionNames) {
    // The two-byte cases below depend on this global, so it is fixed at 1 before they run.
    g_engineCharset = 1;
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"title.png", "title_a.png"},
        {"noext", "noext_a"},
        {"a.b.png", "a_a.b.png"},
        {"./data/clear.dat", "./data/clear_a.dat"},
        {"..\\pics.v2\\clear.dat", "..\\pics.v2\\clear_a.dat"},
        {"\x83\x5C.png", "\x83\x5C_a.png"}, // the second byte of a two-byte character is no separator
        {"\x83\x2E\x83\x5C.png", "\x83\x2E\x83\x5C_a.png"},
    };
    // The cases show where the suffix goes. It is inserted before the first dot of the last path
    // component (a.b.png gives a_a.b.png), dots in directory names are skipped, and both '/' and
    // '\\' separate. A '.' or '\\' byte that follows 0x83 counts as part of the character.
    char out[MAX_PATH];
    for (const Case& c : cases) {
        EXPECT_EQ(MakeAlphaFileName(c.in, out), 0);
        EXPECT_STREQ(out, c.out);
    }
    // MAX_PATH-2 characters plus the two added characters plus the terminator exceed MAX_PATH, so
    // the name is refused with -1.
    std::string longName(MAX_PATH - 2, 'x');
    EXPECT_EQ(MakeAlphaFileName(longName.c_str(), out), -1);
}

TEST(ImageDispatch, ContentDecidesAndFilesLoadWithTheirCompanion) {
    // png_named.bmp holds PNG data under a bmp name, pic.png has the companion pic_a.png, and
    // lone.png has no companion.
    ASSERT_TRUE(Convert("opaque.pam PNG24:png_named.bmp") && Convert("opaque.pam pic.png") &&
                Convert("grey.pam pic_a.png") && Convert("opaque.pam lone.png"));
    WriteBytes("empty.dat", {});
    const std::string dir = Dir() + "/";
    LoadedImage image{}, alpha{};
    // The file is decoded by its content despite the .bmp name: 3 bytes per pixel.
    ASSERT_EQ(LoadImageFromSource((dir + "png_named.bmp").c_str(), nullptr, 0, 0, &image, 0), 0);
    EXPECT_EQ(image.colorFormat.bytesPerPixel, 3);
    FreeLoadedImage(&image);
    // An empty file and a missing file both fail with -1.
    EXPECT_EQ(LoadImageFromSource((dir + "empty.dat").c_str(), nullptr, 0, 0, &image, 0), -1);
    EXPECT_EQ(LoadImageFromSource((dir + "missing.png").c_str(), nullptr, 0, 0, &image, 0), -1);

    // With the companion present the result is 0, and alpha is a one-byte-per-pixel image as wide
    // as the picture.
    EXPECT_EQ(LoadImageWithAlpha((dir + "pic.png").c_str(), nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, 0),
              0);
    EXPECT_EQ(alpha.colorFormat.bytesPerPixel, 1);
    EXPECT_EQ(alpha.width, (uint32_t)kWidth);
    FreeLoadedImage(&image);
    FreeLoadedImage(&alpha);
    // Without a companion the result is 1 and only image is filled, so only image is freed.
    EXPECT_EQ(LoadImageWithAlpha((dir + "lone.png").c_str(), nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, 0),
              1);
    FreeLoadedImage(&image);
    EXPECT_EQ(
        LoadImageWithAlpha((dir + "missing.png").c_str(), nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, 0),
        -1);

    // A path that begins with "./" finds its companion too.
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    // Moves to the parent of the fixture directory so the path can start with "./". The old
    // directory is restored before result is checked, so a failed check cannot leave later tests
    // in the wrong directory.
    ASSERT_EQ(chdir(Dir().substr(0, Dir().rfind('/')).c_str()), 0);
    const std::string relative = "./" + Dir().substr(Dir().rfind('/') + 1) + "/pic.png";
    int result = LoadImageWithAlpha(relative.c_str(), nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, 0);
    ASSERT_EQ(chdir(here), 0);
    EXPECT_EQ(result, 0);
    FreeLoadedImage(&image);
    FreeLoadedImage(&alpha);

    // Picture and alpha image from memory; an unknown alpha source gives the picture alone.
    std::vector<uint8_t> pic = ReadBytes("pic.png"), mask = ReadBytes("pic_a.png");
    // With an empty name and both buffers passed in memory (kind 1), the result is 0 with both
    // images filled.
    EXPECT_EQ(LoadImageWithAlpha("", pic.data(), (uint32_t)pic.size(), 1, mask.data(), (uint32_t)mask.size(),
                                 1, &image, &alpha, 0),
              0);
    FreeLoadedImage(&image);
    FreeLoadedImage(&alpha);
    // Alpha kind 2 with no data gives result 1, so only the picture needs freeing.
    EXPECT_EQ(LoadImageWithAlpha("", pic.data(), (uint32_t)pic.size(), 1, nullptr, 0, 2, &image, &alpha, 0),
              1);
    FreeLoadedImage(&image);
}

// Counts how often the registered decoder is called.
int g_calls = 0;
// This decoder consumes 6 bytes, sets width to 99 and refuses. The later check that width equals
// kWidth shows that the built-in decoder's output replaces this partial write.
int ReadAndRefuse(DecoderStream* stream, LoadedImage* out) {
    g_calls++;
    uint8_t skip[6];
    stream->functions.read(skip, 6, 1, stream->value); // moves the stream: the next decoder starts at 0 again
    out->width = 99;
    return -1;
}

TEST(ImageDispatch, RegisteredDecodersComeFirstAndEachStartsAtZero) {
    ASSERT_TRUE(Convert("opaque.pam reg.bmp"));
    std::vector<uint8_t> bmp = ReadBytes("reg.bmp");
    g_calls = 0;
    // Installs ReadAndRefuse as the only registered decoder. count is reset right after
    // DecodeBytes, before any assertion can return early, so later tests see no registered
    // decoders.
    RegisteredImageDecoders.decoders[0] = ReadAndRefuse;
    RegisteredImageDecoders.count = 1;
    LoadedImage image{};
    int result = DecodeBytes(bmp, &image);
    RegisteredImageDecoders.count = 0;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(image.width, (uint32_t)kWidth);
    FreeLoadedImage(&image);
}

TEST(ImageDispatch, MirroredLoads) {
    ASSERT_TRUE(Convert("opaque.pam mir24.bmp") &&
                Convert("opaque.pam -type Palette -compress None BMP3:mir8.bmp") &&
                Convert("opaque.pam -crop 1x5+0+0 +repage one.bmp") &&
                Convert("src.pam -define dds:compression=dxt5 -define dds:mipmaps=0 mir.dds"));
    // Each file is loaded once plain and once with the last argument 1. Pixel (x,y) of the plain
    // load must equal (w-1-x,y) of the mirrored one. one.bmp is only one pixel wide, the edge
    // case.
    for (const char* name : {"mir24.bmp", "mir8.bmp", "one.bmp", "mir.dds"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> bytes = ReadBytes(name);
        LoadedImage plain{}, mirrored{};
        ASSERT_EQ(LoadImageFromSource(nullptr, bytes.data(), (uint32_t)bytes.size(), 1, &plain, 0), 0);
        ASSERT_EQ(LoadImageFromSource(nullptr, bytes.data(), (uint32_t)bytes.size(), 1, &mirrored, 1), 0);
        std::vector<uint8_t> a = ToRgba(&plain), b = ToRgba(&mirrored);
        const uint32_t w = plain.width;
        for (uint32_t y = 0; y < plain.height; y++)
            for (uint32_t x = 0; x < w; x++)
                EXPECT_EQ(0, std::memcmp(&a[(y * w + x) * 4], &b[(y * w + w - 1 - x) * 4], 4))
                    << x << "," << y;
        FreeLoadedImage(&plain);
        FreeLoadedImage(&mirrored);
    }
}

TEST(ImageDispatch, BitmapForGdi) {
    ASSERT_TRUE(Convert("opaque.pam -crop 4x2+0+0 +repage dib.bmp"));
    std::vector<uint8_t> bytes = ReadBytes("dib.bmp");
    LoadedImage image{};
    tagBITMAPINFO* info = nullptr;
    void* pixels = nullptr;
    // Asks for header and pixels as separately returned buffers. 4 pixels × 3 bytes already gives
    // 12-byte rows.
    ASSERT_EQ(LoadImageSource(nullptr, bytes.data(), (uint32_t)bytes.size(), 1, 1, 0, &image, &info, &pixels),
              0);
    ASSERT_NE(info, nullptr);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(image.pixels, nullptr); // the bitmap took the buffer (rows of 12 bytes already)
    EXPECT_EQ(((uint8_t*)info)[14], 24);
    // Both the pixel buffer and the header are released with FreeTrackedMemory.
    FreeTrackedMemory(pixels);
    FreeTrackedMemory(info);
}

} // namespace
