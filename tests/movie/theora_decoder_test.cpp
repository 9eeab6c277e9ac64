#include "movie/theora_decoder.h"
#include "movie/theora_frames.h"

#include "core/log.h"
#include "core/tracked_memory.h"
#include "tests/support/memory_file_table.h"
#include "tests/movie/source_match.h"
#include "tests/support/theora_writer.h"

#include <gtest/gtest.h>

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
        std::ofstream("Log.txt", std::ios::trunc).flush();
        blocksBefore_ = GetTrackedMemoryTotals().blockCount;
    }
    void TearDown() override {
        EXPECT_EQ(GetTrackedMemoryTotals().blockCount, blocksBefore_) << "tracked blocks left behind";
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
        for (int step : {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 5, 9, 13, 2, 20}) {
            AdvanceTheoraMovie(d, step);
            expected = (expected + step) % spec.frames;
            ASSERT_EQ(GetTheoraCurrentFrame(d), expected);
            ASSERT_EQ(DeliverTheoraFrame(d, 1, 0), 1) << "stock " << stock << " frame " << expected;
            EXPECT_EQ(BestMatchingFrame(*GetTheoraFrameImage(d), spec), expected) << "stock " << stock;
        }
        AdvanceTheoraMovie(d, 0);
        EXPECT_EQ(GetTheoraCurrentFrame(d), expected);
        CloseTheoraMovie(d);
    }
}

TEST_F(TheoraDecoderTest, TheoraAfterAVorbisStreamIsFound) {
    TheoraMovieSpec spec;
    spec.vorbisFirst = true;
    MemoryFile file{MakeTheoraMovie(spec)};
    TheoraDecoder* d = Open(file);
    ASSERT_NE(d, nullptr) << Log();
    TheoraMovieInfo info{};
    GetTheoraMovieInfo(d, &info);
    EXPECT_EQ(info.frameCount, spec.frames);
    SeekTheoraMovie(d, 9);
    ASSERT_EQ(DeliverTheoraFrame(d, 1, 0), 1);
    EXPECT_EQ(BestMatchingFrame(*GetTheoraFrameImage(d), spec), 9);
    CloseTheoraMovie(d);
}

TEST_F(TheoraDecoderTest, FilesWithoutATheoraStreamAreRefusedQuietly) {
    TheoraMovieSpec vorbisOnly;
    vorbisOnly.theora = false;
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
    for (size_t cut = 0; cut < good.size(); cut += 1 + good.size() / 61)
        inputs.emplace_back(good.begin(), good.begin() + cut);
    for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> bad = good;
        for (int k = 0; k < 1 + i % 8; ++k)
            bad[random() % bad.size()] = uint8_t(random());
        inputs.push_back(std::move(bad));
    }
    std::vector<uint8_t> noise(3000);
    for (auto& b : noise)
        b = uint8_t(random());
    memcpy(noise.data(), "OggS", 4);
    inputs.push_back(noise);
    int opened = 0;
    for (const auto& bytes : inputs) {
        MemoryFile file{bytes};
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
    auto channel = [](int y, int chroma) { return YuvClampTable[(YToRgbTable[y] + chroma) / 16384 + 512]; };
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
