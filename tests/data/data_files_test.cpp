// Checks the data folder made by the data maker: picture geometry, effect and tune formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <vorbis/vorbisfile.h>

namespace {

// Data folder under the build tree named by QUILLORN_BINARY_DIR.
const std::string kData = std::string(QUILLORN_BINARY_DIR) + "/data/";

// A missing file gives an empty vector, which the callers' size assertions then catch.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Little-endian reader with no bounds check; the caller must know at + 3 is inside. The top byte
// is widened to uint32_t before the shift so bit 31 is not shifted into a signed int.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}
uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
    return uint16_t(b[at] | (b[at + 1] << 8));
}

struct PictureSize {
    const char* name;
    int w, h; // exact for grids; an upper bound where exact is false
    bool exact;
};

TEST(DataFiles, PicturesHaveTheirGridGeometryAndKeepBlackForTransparency) {
    const PictureSize pictures[] = {
        {"mapjapan.dat", 384, 368, false}, {"TaxiTitle.dat", 640, 480, true},
        {"BackScene.dat", 640, 480, true}, {"BackSceneSea.dat", 640, 480, true},
        {"start.dat", 360, 96, true},      {"ok.dat", 240, 96, true},
        {"miss.dat", 160, 96, true},       {"clear.dat", 360, 96, true},
        {"gameover.dat", 640, 480, false}, {"Cursor.dat", 64, 160, true},
        {"Character.dat", 128, 256, true}, {"Label.dat", 128, 256, true},
        {"TaxiFrame.dat", 160, 480, true}, {"StringFrame.dat", 48, 48, true},
        {"Person.dat", 480, 600, true},    {"BeltBack.dat", 256, 480, true},
        {"TaxiBurst.dat", 256, 32, true},  {"TaxiFly.dat", 128, 32, true},
        {"BackLeft.dat", 48, 624, true},   {"BackSceneSky.dat", 160, 240, true},
        {"Fire.dat", 128, 64, true},
    };
    for (const PictureSize& p : pictures) {
        SCOPED_TRACE(p.name);
        std::vector<uint8_t> b = ReadAll(kData + p.name);
        // 54 bytes cover the BMP file and info headers. Width and height sit at offsets 18 and 22,
        // bits per pixel at 28, and the pixel data offset at 10.
        ASSERT_GE(b.size(), 54u);
        ASSERT_EQ(b[0], 'B');
        ASSERT_EQ(b[1], 'M');
        int w = int(U32(b, 18)), h = int(U32(b, 22));
        ASSERT_EQ(U16(b, 28), 24);
        if (p.exact) {
            EXPECT_EQ(w, p.w);
            EXPECT_EQ(h, p.h);
        } else {
            EXPECT_LE(w, p.w);
            EXPECT_LE(h, p.h);
        }
        // An opaque pixel must not turn into the key colour on the 16-bit screen.
        size_t row = (size_t(w) * 3 + 3) & ~size_t(3);
        // BMP rows are padded to 4 bytes: for example, width 13 needs 39 bytes and takes 40. This
        // check keeps every row read below inside the file.
        ASSERT_GE(b.size(), U32(b, 10) + row * h);
        int collapsed = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* px = &b[U32(b, 10) + row * y + x * 3];
                bool black = px[0] == 0 && px[1] == 0 && px[2] == 0;
                // Bytes are stored blue, green, red. A pixel collapses when its channels fall to
                // zero at 5, 6 and 5 bits, so it would show as the black key. For example, (7, 3,
                // 7) is not black but would still become black.
                bool keyIn565 = (px[0] >> 3) == 0 && (px[1] >> 2) == 0 && (px[2] >> 3) == 0;
                if (!black && keyIn565) ++collapsed;
            }
        EXPECT_EQ(collapsed, 0);
    }
    // The map's markers sit on land: the pixel under each marker centre is not sea.
    std::vector<uint8_t> b = ReadAll(kData + "mapjapan.dat");
    int w = int(U32(b, 18)), h = int(U32(b, 22));
    size_t row = (size_t(w) * 3 + 3) & ~size_t(3);
    // Rows are stored bottom-up, so row h - 1 - 2 is the third row from the top; x = 2 is the
    // third column.
    const uint8_t* sea = &b[U32(b, 10) + row * (h - 1 - 2) + 2 * 3]; // a corner pixel is sea
    const int markers[][2] = {{255, 50}, {227, 106}, {207, 220}, {135, 244},
                              {45, 286}, {116, 259}, {112, 59}};
    for (auto& m : markers) {
        int x = m[0] + 8, y = m[1] + 8;
        const uint8_t* px = &b[U32(b, 10) + row * (h - 1 - y) + x * 3];
        EXPECT_FALSE(px[0] == sea[0] && px[1] == sea[1] && px[2] == sea[2]) << m[0] << "," << m[1];
    }
}

TEST(DataFiles, EffectsArePcmWaves) {
    for (const char* name : {"on01.wav", "power14.wav", "puu01.wav", "clap01.wav", "soft-001.wav"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> b = ReadAll(kData + "sound/" + name);
        ASSERT_GE(b.size(), 44u);
        // The exact size check means the data chunk follows the fmt chunk directly at offset 44,
        // with its size at 40. Offset 28 holds the byte rate, so size divided by rate gives
        // seconds: 88200 bytes at 88200 per second is one second.
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
        EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(U16(b, 20), 1);  // PCM
        EXPECT_EQ(U16(b, 34), 16); // bits
        EXPECT_EQ(U32(b, 40) + 44, b.size());
        double seconds = U32(b, 40) / double(U32(b, 28));
        EXPECT_GT(seconds, 0.02);
        EXPECT_LT(seconds, 5.0);
    }
}

TEST(DataFiles, TunesAreSeamlessVorbisLoops) {
    for (const char* name : {"zelco01.ogg", "zel-n03.ogg", "zelco07.ogg", "zel-n13.ogg", "zelco06.ogg"}) {
        SCOPED_TRACE(name);
        OggVorbis_File vf;
        ASSERT_EQ(ov_fopen((kData + "bgm/" + name).c_str(), &vf), 0);
        vorbis_info* vi = ov_info(&vf, -1);
        ASSERT_NE(vi, nullptr);
        // Mono keeps consecutive samples adjacent in time, which the seam check below relies on.
        ASSERT_EQ(vi->channels, 1);
        std::vector<int16_t> pcm;
        char buf[8192];
        int section = 0;
        long n;
        // ov_read is asked for little-endian (0), 2-byte (2), signed (1) samples. A trailing odd
        // byte is skipped by the i + 1 < n bound.
        while ((n = ov_read(&vf, buf, sizeof buf, 0, 2, 1, &section)) > 0)
            for (long i = 0; i + 1 < n; i += 2)
                pcm.push_back(int16_t(uint8_t(buf[i]) | (buf[i + 1] << 8)));
        double seconds = double(pcm.size()) / vi->rate;
        ov_clear(&vf);
        EXPECT_GE(seconds, 30.0);
        EXPECT_LE(seconds, 90.0);
        // The step from the last sample back to the first is no bigger than the steps inside the tune.
        std::vector<int> steps;
        for (size_t i = 1; i < pcm.size(); ++i)
            steps.push_back(std::abs(pcm[i] - pcm[i - 1]));
        std::sort(steps.begin(), steps.end());
        // The 99.9th percentile of the sorted steps: with 1,000,000 steps this is entry 999,000.
        // It allows a few large jumps inside the tune without loosening the seam test to the very
        // largest.
        int typical = steps[steps.size() * 999 / 1000];
        EXPECT_LE(std::abs(pcm.front() - pcm.back()), typical);
    }
}

} // namespace
