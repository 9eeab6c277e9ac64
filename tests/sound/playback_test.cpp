#include "sound_test_support.h"

#include <atomic>
#include <thread>

using namespace soundtest;

namespace {

class PlaybackTest : public SoundTest {};

// An 8000 Hz mono 16-bit effect of n samples valued base, base+1, ...
std::string RampEffect(int n, int base) {
    std::vector<int16_t> s;
    for (int i = 0; i < n; ++i)
        s.push_back(int16_t(base + i));
    return PcmWave(1, 8000, 16, Samples16(s));
}

TEST_F(PlaybackTest, HandlesFollowTheFamilyRules) {
    int a = AddSoundData(), b = AddSoundData();
    ASSERT_NE(a, -1);
    EXPECT_EQ(a & 0x78000000, 0x10000000);
    EXPECT_EQ(HandleIndexOf(a), 0);
    EXPECT_EQ(HandleIndexOf(b), 1);
    EXPECT_EQ(HandleCheckOf(b), (HandleCheckOf(a) + 1) % 2048);
    ClearLog();
    EXPECT_EQ(DeleteSoundHandle(a), 0);
    for (int bad : {a, -1, 0x7FFFFFFF, b | 0x08000000, b + 5})
        EXPECT_EQ(PlaySoundByHandle(bad, 1, 1) + StopSoundByHandle(bad) + IsSoundPlaying(bad) +
                      DeleteSoundHandle(bad) + GetSoundTotalSample(bad) + GetSoundCurrentTime(bad),
                  -6)
            << std::hex << bad;
    EXPECT_EQ(Log(), "");
    // The high-water slot is taken first; once everything is gone slot 0 is reused with a new check.
    int c = AddSoundData();
    EXPECT_EQ(HandleIndexOf(c), 2);
    DeleteSoundHandle(c);
    DeleteSoundHandle(b);
    EXPECT_EQ(g_soundHandles.highWater, 0);
    int d = AddSoundData();
    EXPECT_EQ(HandleIndexOf(d), 0);
    EXPECT_NE(d, a);
    EXPECT_EQ(IsSoundPlaying(a), -1);
    DeleteSoundHandle(d);
    // A full table refuses the next sound.
    int32_t count = g_soundHandles.count;
    g_soundHandles.count = kMaxSoundHandles;
    ClearLog();
    EXPECT_EQ(AddSoundData(), -1);
    g_soundHandles.count = count;
    EXPECT_NE(Log().find("サウンドの数が許容量を越えました\r\n"), std::string::npos);
}

TEST_F(PlaybackTest, OverlappingPlaysMixAndTheFourthRestartsTheFirstBuffer) {
    int h = LoadImage(RampEffect(100, 100), 3);
    ASSERT_NE(h, -1);
    EXPECT_EQ(TestLiveSoundBuffers(), 3 + 1); // three buffers and the silent loop
    std::vector<int16_t> out;
    ASSERT_EQ(PlaySoundByHandle(h, 1, 1), 0);
    auto mix = [&](int n) {
        auto part = TestRunSoundMixer(n);
        out.insert(out.end(), part.begin(), part.end());
    };
    mix(10);
    ASSERT_EQ(PlaySoundByHandle(h, 1, 1), 0);
    mix(15);
    ASSERT_EQ(PlaySoundByHandle(h, 1, 1), 0);
    EXPECT_EQ(TestPlayingSoundBuffers(), 3 + 1);
    mix(5);
    // Buffers 1, 2, 0 were used; the fourth play takes buffer 1 again and restarts it.
    ASSERT_EQ(PlaySoundByHandle(h, 1, 1), 0);
    mix(270);
    // The first play (buffer 1) ends at 30 when restarted, so its tail is gone.
    std::vector<int16_t> want(300, 0);
    for (int i = 0; i < 30; ++i)
        want[i] += int16_t(100 + i);
    for (int i = 10; i < 110; ++i)
        want[i] += int16_t(100 + i - 10);
    for (int i = 25; i < 125; ++i)
        want[i] += int16_t(100 + i - 25);
    for (int i = 30; i < 130; ++i)
        want[i] += int16_t(100 + i - 30);
    EXPECT_EQ(out, want);
    EXPECT_EQ(IsSoundPlaying(h), 0);
    DeleteSoundHandle(h);
}

TEST_F(PlaybackTest, ANormalSoundHoldsItsPcmOnceAndEveryBufferPlaysIt) {
    const int samples = 4000; // 8000 bytes of PCM
    int64_t before = GetTrackedMemoryTotals().totalSize;
    int h = LoadImage(RampEffect(samples, 100), 3);
    ASSERT_NE(h, -1);
    EXPECT_LT(GetTrackedMemoryTotals().totalSize - before, samples * 2);
    std::vector<int16_t> want(samples);
    for (int i = 0; i < samples; ++i)
        want[i] = int16_t(100 + i);
    // Buffers 1, 2 and 0 in turn, each from its start.
    for (int play = 0; play < 3; ++play) {
        ASSERT_EQ(PlaySoundByHandle(h, 1, 1), 0);
        EXPECT_EQ(TestRunSoundMixer(samples), want) << play;
    }
    DeleteSoundHandle(h);
}

TEST_F(PlaybackTest, FromStartZeroLeavesASoundingBufferAndResumesWhereTheLastStopped) {
    int h = LoadImage(RampEffect(200, 1000), 2);
    ASSERT_NE(h, -1);
    ASSERT_EQ(PlaySoundByHandle(h, 1, 1), 0); // buffer 1
    TestRunSoundMixer(20);
    ASSERT_EQ(PlaySoundByHandle(h, 1, 1), 0); // buffer 0
    TestRunSoundMixer(20);
    // Buffer 1 is still sounding: a from-start 0 play leaves it alone.
    EXPECT_EQ(PlaySoundByHandle(h, 1, 0), 0);
    EXPECT_EQ(TestRunSoundMixer(1)[0], int16_t(1040 + 1020));
    ASSERT_EQ(StopSoundByHandle(h), 0);
    EXPECT_EQ(IsSoundPlaying(h), 0);
    // Idle: the next buffer (0) starts where the last used buffer (1) stands, 41 samples in.
    ASSERT_EQ(PlaySoundByHandle(h, 1, 0), 0);
    EXPECT_EQ(TestRunSoundMixer(2), (std::vector<int16_t>{1041, 1042}));
    // After a natural end the cursor is back at 0, so a from-start 0 replay is heard whole.
    TestRunSoundMixer(400);
    EXPECT_EQ(IsSoundPlaying(h), 0);
    ASSERT_EQ(PlaySoundByHandle(h, 2, 0), 0);
    EXPECT_EQ(TestRunSoundMixer(1)[0], 1000);
    EXPECT_EQ(GetSoundTotalSample(h), 200);
    EXPECT_EQ(GetSoundTotalTime(h), 25);
    DeleteSoundHandle(h);
}

TEST_F(PlaybackTest, LoopingTuneWrapsWithoutAGap) {
    std::vector<int16_t> s;
    for (int i = 0; i < 333; ++i)
        s.push_back(int16_t(i * 90 - 15000));
    int h = LoadImage(PcmWave(1, 8000, 16, Samples16(s)), 3);
    ASSERT_EQ(PlaySoundByHandle(h, 3, 1), 0);
    std::vector<int16_t> out = TestRunSoundMixer(1000);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(out[i], s[i % 333]) << i;
    EXPECT_EQ(IsSoundPlaying(h), 1);
    StopSoundByHandle(h);
    EXPECT_EQ(TestRunSoundMixer(3), (std::vector<int16_t>{0, 0, 0}));
    DeleteSoundHandle(h);
}

TEST_F(PlaybackTest, WaitingPlayReturnsWhenTheSoundHasEnded) {
    int h = LoadImage(RampEffect(4000, 0), 1); // half a second
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    std::thread clock([&] {
        while (!done) {
            TestRunSoundMixer(80);
            mixed += 80;
            Sleep(1);
        }
    });
    EXPECT_EQ(PlaySoundByHandle(h, 0, 1), 0);
    done = true;
    clock.join();
    EXPECT_GE(mixed.load(), 4000);
    EXPECT_EQ(IsSoundPlaying(h), 0);
    DeleteSoundHandle(h);
}

TEST_F(PlaybackTest, BufferCountsAreClampedOrRefused) {
    std::string wave = RampEffect(50, 0);
    std::string path = folder_.Path("ramp.wav");
    WriteFile(path, wave);
    int before = TestLiveSoundBuffers();
    int h = LoadSoundFile(path.c_str(), 15, -1);
    ASSERT_NE(h, -1);
    EXPECT_EQ(TestLiveSoundBuffers() - before, 10);
    DeleteSoundHandle(h);
    EXPECT_EQ(CreateSoundFromMemoryImage(wave.data(), uint32_t(wave.size()), 15, -1), -1);
    // No buffers at all: nothing plays and nothing is left behind.
    int none = LoadImage(wave, 0);
    ASSERT_NE(none, -1);
    EXPECT_EQ(PlaySoundByHandle(none, 1, 1), -1);
    EXPECT_EQ(IsSoundPlaying(none), 0);
    DeleteSoundHandle(none);
    EXPECT_EQ(TestLiveSoundBuffers(), before);
}

TEST_F(PlaybackTest, CallsWithoutTheDeviceFailQuietly) {
    int h = LoadImage(RampEffect(50, 0), 1);
    ShutdownSound();
    EXPECT_EQ(PlaySoundByHandle(h, 1, 1), -1);
    EXPECT_EQ(IsSoundPlaying(h), -1);
    EXPECT_EQ(LoadSoundFile("./data/sound/clap01.wav", 3, -1), -1);
    EXPECT_EQ(DeleteAllSounds(), -1);
    ASSERT_EQ(InitSoundDevice(), 0); // the sound tables start empty again
    EXPECT_EQ(IsSoundPlaying(h), -1);
}

} // namespace
