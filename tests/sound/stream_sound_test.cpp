/*
 * Tests stream sounds on the SoundTest fixture, where the device is already running on the manual
 * mono mixer and TearDown checks that no tracked blocks or sound buffers are left. Each test
 * builds a PCM image of pseudo-random samples, loads and plays it, then runs Mix, which steps the
 * mixer and refills each stream ring between steps. The output is then compared sample for sample
 * with the data. The tests cover the length at which a sound becomes a stream, the create types,
 * how a stream ends, looping, streams made of parts, rings shared by two handles, a ring that
 * cannot be made, and streaming from a file.
 */
#include "sound_test_support.h"

using namespace soundtest;

namespace {

class StreamTest : public SoundTest {};

// A linear congruential generator (x = x*1103515245 + 12345) takes bits 16 to 31, modulo 50000,
// less 25000. The values lie in -25000..24999 and are the same for the same seed. They fit in
// int16 without clipping and differ from sample to sample, so any skipped or repeated sample shows
// in a comparison.
std::vector<int16_t> Pattern(int n, int seed) {
    std::vector<int16_t> s(n);
    uint32_t x = uint32_t(seed);
    for (int i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = int16_t((x >> 16) % 50000 - 25000);
    }
    return s;
}

// 181*8000 = 1,448,000 samples at create type 0.
TEST_F(StreamTest, OverThreeMinutesPlaysAsAStreamEqualToTheWholeDecode) {
    // 181 s at 8000 Hz mono is a stream; 181 s less one sample is not.
    std::vector<int16_t> s = Pattern(181 * 8000, 7);
    std::string shorter = PcmWave(1, 8000, 16, Samples16(std::vector<int16_t>(s.begin(), s.end() - 1)));
    // One buffer, since this sound is expected to load as a normal sound.
    int normal = LoadImage(shorter, 1);
    ASSERT_NE(normal, -1);
    EXPECT_EQ(GetSoundRecord(normal)->streamFlag, 0);
    DeleteSoundHandle(normal);

    int h = LoadImage(PcmWave(1, 8000, 16, Samples16(s)), 3);
    ASSERT_NE(h, -1);
    SoundRecord* r = GetSoundRecord(h);
    EXPECT_EQ(r->streamFlag, 1);
    // Part kind 2 is the kind a memory image gets here; the file-streamed tune below gets kind 3.
    // The ring is 16000 bytes, which is 8000 16-bit mono samples, one second at 8000 Hz.
    EXPECT_EQ(r->parts[0].kind, 2);
    EXPECT_EQ(r->ringSize, 16000u);
    EXPECT_EQ(GetSoundTotalSample(h), 181 * 8000);
    EXPECT_EQ(GetSoundTotalTime(h), 181000);
    // Switching this one load to a stream leaves the global create type at 0.
    EXPECT_EQ(GetSoundCreateType(), 0);

    ASSERT_EQ(PlaySoundByHandle(h, 1, 1), 0);
    // 4000 more frames, half a second, after the data to check that only silence follows.
    std::vector<int16_t> out = Mix(181 * 8000 + 4000);
    ASSERT_EQ(std::vector<int16_t>(out.begin(), out.begin() + s.size()), s);
    for (size_t i = s.size(); i < out.size(); ++i)
        ASSERT_EQ(out[i], 0) << i;
    EXPECT_EQ(IsSoundPlaying(h), 0);
    DeleteSoundHandle(h);
}

// Create type 2 makes even this half-second sound a stream.
TEST_F(StreamTest, NonLoopingStreamStopsByItselfAndReplaysFromTheStart) {
    ASSERT_EQ(SetSoundCreateType(2), 0);
    std::vector<int16_t> s16 = Pattern(4000, 3);
    std::string s8;
    for (int16_t v : s16)
        s8 += char(uint8_t(v >> 8) ^ 0x80);
    // 8-bit streams end in 0x80 silence, 16-bit ones in 0: both mix to 0 after the data.
    for (bool eight : {false, true}) {
        // The 8-bit copy keeps each sample's high byte with the sign bit flipped, and Widen8 maps
        // it back with (b-128)*256. For example, 300 gives high byte 1, stored as 0x81, which
        // mixes to 256.
        std::vector<int16_t> s = eight ? Widen8(s8) : s16;
        int h = LoadImage(eight ? PcmWave(1, 8000, 8, s8) : PcmWave(1, 8000, 16, Samples16(s16)));
        ASSERT_NE(h, -1);
        ASSERT_EQ(GetSoundRecord(h)->streamFlag, 1);
        ASSERT_EQ(PlaySoundByHandle(h, 1, 1), 0);
        // 9000 frames: 4000 of data, then 5000 that must all be 0.
        std::vector<int16_t> out = Mix(9000);
        EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 4000), s);
        EXPECT_EQ(std::vector<int16_t>(out.begin() + 4000, out.end()), std::vector<int16_t>(5000, 0));
        EXPECT_EQ(IsSoundPlaying(h), 0);
        // Even with from-start 0, a stream that stopped at its end plays again from its first
        // sample.
        ASSERT_EQ(PlaySoundByHandle(h, 1, 0), 0);
        out = Mix(1000);
        EXPECT_EQ(out, std::vector<int16_t>(s.begin(), s.begin() + 1000));
        DeleteSoundHandle(h);
    }
}

// With create type 2, a half-second image is a stream.
TEST_F(StreamTest, AnEndWrittenUnderTheCursorStillStops) {
    ASSERT_EQ(SetSoundCreateType(2), 0);
    int h = LoadImage(PcmWave(1, 8000, 16, Samples16(Pattern(4000, 5))));
    ASSERT_NE(h, -1);
    // Hold the streaming thread off while the cursor reaches the end of the data.
    EnterSoundLock();
    PlaySoundByHandle(h, 1, 1);
    // While the lock is held, the streaming thread cannot refill. The mixer therefore plays all
    // 4000 samples before the end is written, and RefillStreamBuffer must mark the end at the spot
    // where the cursor already stands.
    TestRunSoundMixer(4000);
    RefillStreamBuffer(h);
    SoundRecord* r = GetSoundRecord(h);
    EXPECT_EQ(r->ending, 1);
    EXPECT_EQ(r->cursorAtEnd, r->endPosition);
    LeaveSoundLock();
    // Once the lock is released, the mix must still see that end and stop the sound.
    Mix(800);
    EXPECT_EQ(IsSoundPlaying(h), 0);
    DeleteSoundHandle(h);
}

TEST_F(StreamTest, LoopingStreamRepeatsSeamlesslyAndResumesOrRestarts) {
    ASSERT_EQ(SetSoundCreateType(2), 0);
    std::vector<int16_t> s = Pattern(2400, 11);
    int h = LoadImage(PcmWave(1, 8000, 16, Samples16(s)));
    // Play type 3 loops here. 3*8000 + 100 = 24100 frames is ten full loops of 2400 plus 100
    // samples. The played time is then 100 samples at 8000 Hz, 100/8 = 12 ms, counted from the
    // last loop start.
    ASSERT_EQ(PlaySoundByHandle(h, 3, 1), 0);
    std::vector<int16_t> out = Mix(3 * 8000 + 100);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], s[i % 2400]) << i;
    // The played position starts again at each loop, here also where the loop jump sits at the ring start.
    EXPECT_EQ(GetSoundCurrentTime(h), (3 * 8000 + 100) % 2400 / 8);
    // Stopped and played again with from-start 0: it goes on where it stood.
    StopSoundByHandle(h);
    // A stopped stream adds nothing to the mix.
    EXPECT_EQ(TestRunSoundMixer(10), std::vector<int16_t>(10, 0));
    ASSERT_EQ(PlaySoundByHandle(h, 3, 0), 0);
    out = Mix(800);
    // 24100 % 2400 = 100: resuming continues from sample 100 of the loop.
    size_t at = (3 * 8000 + 100) % 2400;
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], s[(at + i) % 2400]) << i;
    // With from-start 1 it starts over.
    ASSERT_EQ(PlaySoundByHandle(h, 3, 1), 0);
    out = Mix(400);
    EXPECT_EQ(out, std::vector<int16_t>(s.begin(), s.begin() + 400));
    DeleteSoundHandle(h);
}

// AddSoundData makes an empty handle that takes up to three parts of one format. The 11025 Hz part
// and a fourth part are refused, each with its own log line. The parts play back to back: 3000 +
// 5000 + 700 = 8700 samples, then silence.
TEST_F(StreamTest, PartsPlayInOrderAndRefuseOtherFormatsOrAFourth) {
    std::vector<int16_t> a = Pattern(3000, 1), b = Pattern(5000, 2), c = Pattern(700, 3);
    std::string wa = PcmWave(1, 8000, 16, Samples16(a)), wb = PcmWave(1, 8000, 16, Samples16(b)),
                wc = PcmWave(1, 8000, 16, Samples16(c)), other = PcmWave(1, 11025, 16, Samples16(c));
    int h = AddSoundData();
    ASSERT_EQ(AddStreamSoundMemory(wa.data(), uint32_t(wa.size()), 0, h, 2, -1), 0);
    // The log is cleared so the find below sees only the refusal's line.
    ClearLog();
    EXPECT_EQ(AddStreamSoundMemory(other.data(), uint32_t(other.size()), 0, h, 2, -1), -1);
    EXPECT_NE(Log().find("フォーマットの違う音声データは同時に使うことは出来ません"), std::string::npos);
    ASSERT_EQ(AddStreamSoundMemory(wb.data(), uint32_t(wb.size()), 0, h, 0, -1), 0);
    ASSERT_EQ(AddStreamSoundMemory(wc.data(), uint32_t(wc.size()), 0, h, 3, -1), 0);
    EXPECT_EQ(AddStreamSoundMemory(wc.data(), uint32_t(wc.size()), 0, h, 2, -1), -1);
    EXPECT_NE(Log().find("ストリーム風サウンドの制御データ領域がいっぱいです"), std::string::npos);
    EXPECT_EQ(GetSoundTotalSample(h), 8700);
    // The ring is filled before play, so the mixer's first step already has data.
    PrimeStreamSound(h);
    ASSERT_EQ(PlaySoundByHandle(h, 1, 1), 0);
    std::vector<int16_t> out = Mix(8700 + 2000);
    std::vector<int16_t> want = a;
    want.insert(want.end(), b.begin(), b.end());
    want.insert(want.end(), c.begin(), c.end());
    want.resize(8700 + 2000, 0);
    EXPECT_EQ(out, want);
    // A normal sound takes no parts.
    int plain = LoadImage(wa, 1);
    ClearLog();
    EXPECT_EQ(AddStreamSoundMemory(wa.data(), uint32_t(wa.size()), 0, plain, 2, -1), -1);
    EXPECT_NE(Log().find("ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound"),
              std::string::npos);
    EXPECT_EQ(PlaySoundByHandle(plain, 1, 1), 0);
    DeleteSoundHandle(plain);
    DeleteSoundHandle(h);
}

// The last argument names an owner whose ring the new handle uses, so only the owner's ring and
// the silent loop exist, and the sharer adds no buffer. Playing the sharer stops the owner.
// Deleting the owner returns 0 but keeps its record until the last sharer is deleted, and then
// both go, leaving no handles.
TEST_F(StreamTest, ASharerPlaysThroughItsPartnersRingAndOutlivesNothing) {
    std::vector<int16_t> a = Pattern(8000, 21), b = Pattern(8000, 22);
    std::string wa = PcmWave(1, 8000, 16, Samples16(a)), wb = PcmWave(1, 8000, 16, Samples16(b));
    int owner = AddSoundData();
    ASSERT_EQ(AddStreamSoundMemory(wa.data(), uint32_t(wa.size()), 0, owner, 2, -1), 0);
    int sharer = AddSoundData();
    ASSERT_EQ(AddStreamSoundMemory(wb.data(), uint32_t(wb.size()), 0, sharer, 2, owner), 0);
    EXPECT_EQ(GetSoundRecord(sharer)->partner, owner);
    EXPECT_EQ(GetSoundRecord(owner)->sharers, 1);
    EXPECT_EQ(TestLiveSoundBuffers(), 1 + 1); // one ring and the silent loop
    PrimeStreamSound(owner);
    ASSERT_EQ(PlaySoundByHandle(owner, 1, 1), 0);
    EXPECT_EQ(Mix(800), std::vector<int16_t>(a.begin(), a.begin() + 800));
    // The sharer takes the ring over: the owner stops and the sharer's data plays.
    ASSERT_EQ(PlaySoundByHandle(sharer, 1, 1), 0);
    EXPECT_EQ(IsSoundPlaying(owner), 0);
    EXPECT_EQ(Mix(800), std::vector<int16_t>(b.begin(), b.begin() + 800));
    // The owner cannot go while shared; it goes with its last sharer.
    EXPECT_EQ(DeleteSoundHandle(owner), 0);
    EXPECT_NE(GetSoundRecord(owner), nullptr);
    EXPECT_EQ(DeleteSoundHandle(sharer), 0);
    EXPECT_EQ(GetSoundRecord(owner), nullptr);
    EXPECT_EQ(g_soundHandles.count, 0);
}

// EXPECT_EXIT runs the block in a child process, so the failure set up inside it never reaches
// this process. The child ends with code 255. Its log line is written to the same file, so the
// parent reads it afterwards.
TEST_F(StreamTest, ARingTheDeviceCannotMakeEndsTheProgram) {
    std::string wave = PcmWave(1, 8000, 16, Samples16(Pattern(800, 4)));
    ASSERT_EQ(SetSoundCreateType(2), 0);
    EXPECT_EXIT(
        {
            TestFailCall("CreateSoundBuffer", -1);
            LoadImage(wave);
        },
        ::testing::ExitedWithCode(255), "");
    EXPECT_NE(Log().find("ストリーム風サウンドバッファの作成に失敗しました"), std::string::npos);
}

// Type 2 is stored, 1 is accepted but stored as 0, 3 is stored, and 4 and -1 are refused, leaving
// 3. A missing file fails with its log line and adds no handle.
TEST_F(StreamTest, CreateTypesAndStreamingFromTheFile) {
    struct Case {
        int32_t set, result, stored;
    } cases[] = {{2, 0, 2}, {1, 0, 0}, {3, 0, 3}, {4, -1, 3}, {-1, -1, 3}};
    for (const Case& c : cases) {
        EXPECT_EQ(SetSoundCreateType(c.set), c.result) << c.set;
        EXPECT_EQ(GetSoundCreateType(), c.stored) << c.set;
    }
    ClearLog();
    int live = g_soundHandles.count;
    EXPECT_EQ(LoadSoundFile("./data/sound/none.wav", 3, -1), -1);
    EXPECT_NE(Log().find("右記のＷＡＶファイルのロードに失敗しました：./data/sound/none.wav"),
              std::string::npos);
    EXPECT_EQ(g_soundHandles.count, live);

    // A tune streamed from its file sounds like the same tune decoded at load.
    int streamed = LoadSoundFile(GameData("bgm/zelco01.ogg").c_str(), 3, -1);
    ASSERT_NE(streamed, -1);
    EXPECT_EQ(GetSoundRecord(streamed)->parts[0].kind, 3);
    SetSoundCreateType(0);
    int decoded = LoadSoundFile(GameData("bgm/zelco01.ogg").c_str(), 1, -1);
    ASSERT_NE(decoded, -1);
    EXPECT_EQ(GetSoundTotalSample(streamed), GetSoundTotalSample(decoded));
    SoundRecord* d = GetSoundRecord(decoded);
    ASSERT_EQ(PlaySoundByHandle(streamed, 1, 1), 0);
    std::vector<int16_t> out = Mix(8000);
    // The mixer runs at 8000 Hz; compare against the decoded PCM resampled the same way.
    ASSERT_EQ(PlaySoundByHandle(decoded, 1, 1), 0);
    StopSoundByHandle(streamed);
    std::vector<int16_t> ref = TestRunSoundMixer(8000);
    EXPECT_EQ(out, ref);
    EXPECT_EQ(d->format.nSamplesPerSec, 22050u);
    DeleteSoundHandle(streamed);
    DeleteSoundHandle(decoded);
}

} // namespace
