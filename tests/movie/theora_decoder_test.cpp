/*
 * Tests the Theora decoder on movies built in memory by the test writer and read through
 * MemoryFileTable: opening, seeking, stepping with wrap-around, Vorbis streams beside the
 * pictures, each chroma layout checked pixel by pixel, refusal of files without Theora, damaged
 * input, and the conversion tables' extremes. Each test opens through Open, which rewinds the
 * MemoryFile first, and must call CloseTheoraMovie before TearDown. The fixture points the shared
 * log at a fresh Log.txt so tests can require that nothing was logged. It also compares tracked
 * block counts so that any allocation a decoder leaves behind fails the test.
 */
#include "movie/theora_decoder.h"
#include "movie/theora_frames.h"

#include "core/log.h"
#include "core/tracked_memory.h"
#include "tests/support/memory_file_table.h"
#include "tests/movie/source_match.h"
#include "tests/movie/stock_slot.h"
#include "tests/support/theora_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

class TheoraDecoderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::snprintf(g_logState.folder, sizeof g_logState.folder, "%s", ".");
        std::snprintf(g_logState.name, sizeof g_logState.name, "%s", "Log.txt");
        // Truncating the file makes Log() return only this test's lines, which the
        // EXPECT_EQ(Log(), "") checks depend on.
        std::ofstream("Log.txt", std::ios::trunc).flush();
        // Snapshot taken before any decoder exists; TearDown requires the count to be back here,
        // so every open in a test needs its close.
        blocksBefore_ = GetTrackedMemoryTotals().blockCount;
    }
    void TearDown() override {
        EXPECT_EQ(GetTrackedMemoryTotals().blockCount, blocksBefore_) << "tracked blocks left behind";
        // Resets the shared g_logState fields that SetUp and log writing change, so the next test
        // starts from the same state.
        g_logState.folder[0] = 0;
        g_logState.indent = 0;
        g_logState.midLine = 0;
    }
    static std::string Log() {
        std::ifstream in("Log.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    TheoraDecoder* Open(MemoryFile& file, int stock = 10) {
        // The same MemoryFile is opened more than once (once per stock size below), so without the
        // rewind a later open would read from wherever the last one stopped.
        file.position = 0;
        return OpenTheoraMovie(MemoryFileTable(), file.Handle(), stock);
    }

    uint32_t blocksBefore_ = 0;
};

TEST_F(TheoraDecoderTest, OpenGivesSizeRateAndFirstFrame) {
    TheoraMovieSpec spec;
    spec.fpsNumerator = 25;
    MemoryFile file{MakeTheoraMovie(spec)};
    TheoraDecoder* d = Open(file);
    ASSERT_NE(d, nullptr) << Log();
    TheoraMovieInfo info{};
    GetTheoraMovieInfo(d, &info);
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.height, 48);
    EXPECT_EQ(info.frameCount, spec.frames);
    EXPECT_DOUBLE_EQ(info.framesPerSecond, 25.0);
    EXPECT_EQ(GetTheoraCurrentFrame(d), 0);
    // The open delivered frame 0 into the frame image already.
    EXPECT_EQ(DeliverTheoraFrame(d, 1, 0), 0);
    const LoadedImage& image = *GetTheoraFrameImage(d);
    EXPECT_GE(PsnrAgainstSource(image, spec, 0), kPsnrFloorDb);
    EXPECT_EQ(BestMatchingFrame(image, spec), 0);
    EXPECT_EQ(GetTheoraSurface(d), nullptr);
    // Page index: one entry per page with video packets (the writer puts one frame on a page),
    // key flags every fourth frame.
    EXPECT_EQ(d->pageIndexCount, spec.frames);
    for (int f = 0; f < spec.frames; ++f)
        EXPECT_EQ(d->keyFrameFlags[f], f % 4 == 0) << f;
    CloseTheoraMovie(d);
    EXPECT_EQ(Log(), "");
}

TEST_F(TheoraDecoderTest, SeekingGivesTheWantedFrame) {
    TheoraMovieSpec spec;
    spec.frames = 20;
    spec.keyFrameInterval = 6;
    MemoryFile file{MakeTheoraMovie(spec)};
    TheoraDecoder* d = Open(file);
    ASSERT_NE(d, nullptr) << Log();
    // Forward, backward, across key frames, to the last frame, back to 0, and out of range.
    const int targets[][2] = {{5, 5}, {13, 13}, {2, 2}, {19, 19}, {0, 0}, {7, 7}, {-4, 0}, {50, 19}};
    for (auto [target, expected] : targets) {
        SeekTheoraMovie(d, target);
        EXPECT_EQ(GetTheoraCurrentFrame(d), expected);
        ASSERT_EQ(DeliverTheoraFrame(d, 1, 0), 1) << target;
        const LoadedImage& image = *GetTheoraFrameImage(d);
        EXPECT_GE(PsnrAgainstSource(image, spec, expected), kPsnrFloorDb) << target;
        EXPECT_EQ(BestMatchingFrame(image, spec), expected) << target;
    }
    CloseTheoraMovie(d);
}

TEST_F(TheoraDecoderTest, AdvancingPlaysEveryFrameAndWrapsToTheStart) {
    TheoraMovieSpec spec;
    spec.frames = 14;
    MemoryFile file{MakeTheoraMovie(spec)};
    for (int stock : {10, 3}) {
        TheoraDecoder* d = Open(file, stock);
        ASSERT_NE(d, nullptr) << Log();
        // Steps of one, then larger steps that pass the end.
        int expected = 0;
        // Traced with 14 frames: sixteen steps of 1 reach frame 2, then +5 gives 7, +9 gives 16 %
        // 14 = 2, +13 gives 1, +2 gives 3, and +20 gives 23 % 14 = 9. With a stock of 3, the steps
        // of 5 or more go past the frames decoded ahead.
        for (int step : {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 5, 9, 13, 2, 20}) {
            AdvanceTheoraMovie(d, step);
            expected = (expected + step) % spec.frames;
            ASSERT_EQ(GetTheoraCurrentFrame(d), expected);
            ASSERT_EQ(DeliverTheoraFrame(d, 1, 0), 1) << "stock " << stock << " frame " << expected;
            EXPECT_EQ(BestMatchingFrame(*GetTheoraFrameImage(d), spec), expected) << "stock " << stock;
        }
        // A step of zero must leave the current frame where it is.
        AdvanceTheoraMovie(d, 0);
        EXPECT_EQ(GetTheoraCurrentFrame(d), expected);
        CloseTheoraMovie(d);
    }
}

// A Vorbis stream beside the pictures, begun before or after the Theora one, is seen in the
// streams' first pages; the pictures play the same either way.
TEST_F(TheoraDecoderTest, TheoraBesideAVorbisStreamIsFound) {
    for (int layout : {0, 1, 2}) {
        SCOPED_TRACE(layout);
        TheoraMovieSpec spec;
        spec.vorbisFirst = layout == 1;
        spec.vorbisAfter = layout == 2;
        MemoryFile file{MakeTheoraMovie(spec)};
        TheoraDecoder* d = Open(file);
        ASSERT_NE(d, nullptr) << Log();
        TheoraMovieInfo info{};
        GetTheoraMovieInfo(d, &info);
        EXPECT_EQ(info.frameCount, spec.frames);
        EXPECT_EQ(info.vorbisStream, layout != 0 ? 1 : 0);
        SeekTheoraMovie(d, 9);
        ASSERT_EQ(DeliverTheoraFrame(d, 1, 0), 1);
        EXPECT_EQ(BestMatchingFrame(*GetTheoraFrameImage(d), spec), 9);
        CloseTheoraMovie(d);
    }
}

// Each chroma plane is read at its own scale, as the stream header gives it: 4:2:2 and 4:4:4
// frames show their source colours as 4:2:0 ones do. Every pixel is the conversion of its own
// samples: the tables' sums for 4:2:0, floating point for the other layouts.
TEST_F(TheoraDecoderTest, EveryChromaLayoutShowsItsSourceColours) {
    // The 4:2:0 branch below reads these tables, so they must be built before the loop.
    BuildYuvTables();
    for (th_pixel_fmt format : {TH_PF_420, TH_PF_422, TH_PF_444}) {
        SCOPED_TRACE(int(format));
        TheoraMovieSpec spec;
        spec.pixelFormat = format;
        spec.frames = 3;
        MemoryFile file{MakeTheoraMovie(spec)};
        TheoraDecoder* d = Open(file);
        ASSERT_NE(d, nullptr) << Log();
        for (int frame = 0; frame < spec.frames; ++frame) {
            SeekTheoraMovie(d, frame);
            // Frame 0 was delivered at open, so only that seek hands over nothing new.
            ASSERT_EQ(DeliverTheoraFrame(d, 1, 0), frame == 0 ? 0 : 1);
            const LoadedImage& image = *GetTheoraFrameImage(d);
            EXPECT_GE(PsnrAgainstSource(image, spec, frame), kPsnrFloorDb) << frame;
            // Holding the decode thread keeps it from reusing this slot for another frame while
            // the planes are read; ResumeDecoder must follow the reading.
            const TheoraFrameSlot* slot = HoldDecoderAndFindSlot(d, frame);
            ASSERT_NE(slot, nullptr);
            // Each shift is 1 when the chroma plane is smaller along that axis. For 64 x 48: 4:2:0
            // gives 32 x 24 with both shifts 1, 4:2:2 gives 32 x 48 with only the column shift,
            // and 4:4:4 gives no shifts.
            const int columnShift = slot->chromaWidth < slot->yWidth,
                      rowShift = slot->chromaHeight < slot->yHeight;
            EXPECT_EQ(slot->chromaWidth, spec.width >> columnShift);
            EXPECT_EQ(slot->chromaHeight, spec.height >> rowShift);
            int wrong = 0;
            for (int y = 0; y < spec.height; ++y)
                for (int x = 0; x < spec.width; ++x) {
                    const int l = slot->yPlane[y * slot->yStride + x];
                    const size_t c = size_t(y >> rowShift) * slot->chromaStride + (x >> columnShift);
                    const int cb = slot->cbPlane[c], cr = slot->crPlane[c];
                    int want[3];
                    if (format == TH_PF_420) {
                        // Sums are fixed point with a scale of 16384; the +512 offset lets
                        // negative quotients down to -512 index the clamp table.
                        auto table = [&](int32_t sum) { return int(YuvClampTable[sum / 16384 + 512]); };
                        want[0] = table(YToRgbTable[l] + CbToBTable[cb]);
                        want[1] = table(YToRgbTable[l] + CbToGTable[cb] + CrToGTable[cr]);
                        want[2] = table(YToRgbTable[l] + CrToRTable[cr]);
                    } else {
                        // The same coefficients as PsnrAgainstSource; int() truncates before the
                        // clamp, so the expected value matches the decoder's float path exactly
                        // and not only to within a tolerance.
                        const float lf = (float(l) - 16.0f) * 1.164f, cbf = float(cb) - 128.0f,
                                    crf = float(cr) - 128.0f;
                        const float v[3] = {cbf * 2.018f + lf, lf - cbf * 0.391f - crf * 0.813f,
                                            crf * 1.596f + lf};
                        for (int k = 0; k < 3; ++k)
                            want[k] = std::clamp(int(v[k]), 0, 255);
                    }
                    const uint8_t* got = static_cast<const uint8_t*>(image.pixels) + y * image.pitch + 4 * x;
                    // A pixel counts once if any colour channel differs or its alpha is not 255.
                    wrong += got[0] != want[0] || got[1] != want[1] || got[2] != want[2] || got[3] != 255;
                }
            EXPECT_EQ(wrong, 0) << frame;
            ResumeDecoder(d);
        }
        CloseTheoraMovie(d);
    }
}

TEST_F(TheoraDecoderTest, FilesWithoutATheoraStreamAreRefusedQuietly) {
    TheoraMovieSpec vorbisOnly;
    vorbisOnly.theora = false;
    // A Vorbis-only Ogg file, a bare RIFF header, the Ogg capture pattern alone, and an empty
    // file: each must give nullptr without writing to the log.
    const std::vector<uint8_t> files[] = {
        MakeTheoraMovie(vorbisOnly),
        {'R', 'I', 'F', 'F', 0, 0, 0, 0},
        {'O', 'g', 'g', 'S'},
        {},
    };
    for (const auto& bytes : files) {
        MemoryFile file{bytes};
        EXPECT_EQ(Open(file), nullptr);
    }
    EXPECT_EQ(Log(), "");
}

// Damaged movies: every cut and a run of byte changes either fail to open or play without a
// crash, and nothing is left allocated.
TEST_F(TheoraDecoderTest, DamagedAndTruncatedMoviesFailOrPlaySafely) {
    TheoraMovieSpec spec;
    spec.frames = 8;
    const std::vector<uint8_t> good = MakeTheoraMovie(spec);
    std::mt19937 random(1234);
    std::vector<std::vector<uint8_t>> inputs;
    // A stride of 1 + size / 61 yields about 61 prefixes, starting at zero bytes and never
    // including the whole file.
    for (size_t cut = 0; cut < good.size(); cut += 1 + good.size() / 61)
        inputs.emplace_back(good.begin(), good.begin() + cut);
    for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> bad = good;
        // From 1 to 8 bytes changed (1 + i % 8). The fixed seed makes every run damage the same
        // positions.
        for (int k = 0; k < 1 + i % 8; ++k)
            bad[random() % bad.size()] = uint8_t(random());
        inputs.push_back(std::move(bad));
    }
    std::vector<uint8_t> noise(3000);
    for (auto& b : noise)
        b = uint8_t(random());
    // The capture pattern at the start carries the noise past the first Ogg check and into the
    // page parsing.
    memcpy(noise.data(), "OggS", 4);
    inputs.push_back(noise);
    int opened = 0;
    for (const auto& bytes : inputs) {
        MemoryFile file{bytes};
        // A stock of 4 makes the steps of 7 below outrun the frames decoded ahead.
        TheoraDecoder* d = Open(file, 4);
        if (!d) continue;
        ++opened;
        for (int step : {1, 3, 7}) {
            AdvanceTheoraMovie(d, step);
            DeliverTheoraFrame(d, 1, 0);
        }
        SeekTheoraMovie(d, 0);
        DeliverTheoraFrame(d, 1, 0);
        CloseTheoraMovie(d);
    }
    EXPECT_GT(opened, 0); // the mild damage still plays
}

TEST_F(TheoraDecoderTest, ConversionTablesCoverTheExtremes) {
    BuildYuvTables();
    // Mirrors the decoder's 4:2:0 lookup for one channel from a luma value and a summed chroma
    // term.
    auto channel = [](int y, int chroma) { return YuvClampTable[(YToRgbTable[y] + chroma) / 16384 + 512]; };
    // At neutral chroma (128): luma 16 gives 0 and 235 gives 254, 255 stays at 255, and 0 clamps
    // to 0, for each of the three channels.
    const int cases[][2] = {{16, 0}, {235, 254}, {255, 255}, {0, 0}};
    for (auto [y, expected] : cases) {
        EXPECT_EQ(channel(y, CrToRTable[128]), expected) << y;
        EXPECT_EQ(channel(y, CbToGTable[128] + CrToGTable[128]), expected) << y;
        EXPECT_EQ(channel(y, CbToBTable[128]), expected) << y;
    }
    // The largest and smallest sums stay inside the clamp table.
    EXPECT_LT((YToRgbTable[255] + CbToBTable[255]) / 16384, 768);
    EXPECT_GE((YToRgbTable[0] + CbToBTable[0]) / 16384, -512);
    EXPECT_GE((YToRgbTable[0] + CbToGTable[255] + CrToGTable[255]) / 16384, -512);
}

} // namespace
