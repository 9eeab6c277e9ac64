/*
 * Tests the WAVE and Ogg Vorbis converters and the loads that use them, on the SoundTest fixture.
 * WAVE images come from sox or from the chunk helpers. They are decoded through ImageConverter and
 * compared with sox's raw output, and malformed ones must fail the load with the conversion log
 * line and leave no handle. Vorbis files are encoded with sox and oggenc and compared with sox's
 * decode, allowing a difference of 2 per sample. Other tests damage their bytes to check skipping
 * and its log line, and check the decode in parts on several threads and a load that ends at its
 * first use. The last test wraps the memory stream's read to measure the largest request with and
 * without MovieAudioFlag.
 */
#include "image_converter.h"

#include "core/file_layer.h"
#include "sound/sound_converter.h"

using namespace soundtest;

namespace {

class WaveTest : public SoundTest {};

// Each case covers one bit depth, channel count and rate. sox writes a 0.3 s two-tone WAVE and a
// headerless raw copy, and the decoded PCM must equal the raw bytes.
TEST_F(WaveTest, SoxWavesDecodeToSoxSamples) {
    struct Case {
        int bits, channels, rate;
    } cases[] = {{8, 1, 8000}, {8, 2, 11025}, {16, 1, 22050}, {16, 2, 44100}, {16, 2, 48000}};
    for (const Case& c : cases) {
        std::string wav = folder_.Path("t.wav"), raw = folder_.Path("t.raw");
        char cmd[512];
        std::snprintf(
            cmd, sizeof cmd,
            "sox -n -r %d -b %d -c %d '%s' synth 0.3 sine 440 sine 660 vol 0.7 && sox '%s' -t raw '%s'",
            c.rate, c.bits, c.channels, wav.c_str(), wav.c_str(), raw.c_str());
        ASSERT_EQ(Shell(cmd), 0);
        ImageConverter conv(ReadFile(wav));
        ASSERT_EQ(conv.result, 0) << c.bits << " " << c.channels << " " << c.rate;
        EXPECT_EQ(conv.converter.method, ConverterMethod_WavePcm);
        const WAVEFORMATEX& f = conv.converter.format;
        EXPECT_EQ(f.nChannels, c.channels);
        EXPECT_EQ(f.nSamplesPerSec, DWORD(c.rate));
        EXPECT_EQ(f.wBitsPerSample, c.bits);
        EXPECT_TRUE(conv.Whole() == ReadFile(raw)) << c.bits << " " << c.channels << " " << c.rate;
        // The same file with a broadcast-extension chunk in front of its format.
        std::string file = ReadFile(wav);
        // The first 12 bytes are "RIFF", the size field and "WAVE". The bext chunk is 8 + 602 =
        // 610 bytes, even, so it needs no pad byte.
        ImageConverter withBext(file.substr(0, 12) + Chunk("bext", std::string(602, 'x')) + file.substr(12));
        ASSERT_EQ(withBext.result, 0);
        EXPECT_TRUE(withBext.Whole() == ReadFile(raw)) << c.bits << " " << c.channels << " " << c.rate;
    }
}

TEST_F(WaveTest, ChunksAroundTheFormat) {
    std::string data = "\x01\x02\x03\x04\x05\x06\x07\x08";
    std::string fmt = Chunk("fmt ", FmtBody(1, 2, 8000, 16));
    // "bext" may come first; an odd chunk after the format is skipped with its pad byte.
    ImageConverter bext(
        Wave(Chunk("bext", std::string(602, 'b')) + fmt + Chunk("junk", "abc") + Chunk("data", data)));
    ASSERT_EQ(bext.result, 0);
    // 12 header bytes + 610 for bext + 24 for the fmt chunk (8 + 16) + 12 for junk (8 + 3 + 1 pad)
    // + 8 for the data chunk header = 666.
    EXPECT_EQ(bext.converter.dataOffset, 12u + 610 + 24 + 12 + 8);
    EXPECT_EQ(bext.Whole(), data);
    // Any other chunk in front of the format is refused (and no other decoder takes it).
    ImageConverter list(Wave(Chunk("LIST", "INFO") + fmt + Chunk("data", data)));
    // Result -1 means the image failed to open as WAVE.
    EXPECT_EQ(list.result, -1);
    // A 16-byte format takes its bits from block align and channels; a longer body keeps 18 bytes.
    std::string body = Le16(1) + Le16(2) + Le32(8000) + Le32(32000) + Le16(4) + Le16(12);
    ImageConverter shortFmt(Wave(Chunk("fmt ", body) + Chunk("data", data)));
    ASSERT_EQ(shortFmt.result, 0);
    EXPECT_EQ(shortFmt.converter.format.wBitsPerSample, 16);
    // The fmt body here is 16 + 2 + 4 = 22 bytes, and the converter reads cbSize 4 from it.
    ImageConverter longFmt(
        Wave(Chunk("fmt ", FmtBody(1, 2, 8000, 16) + Le16(4) + "xyzw") + Chunk("data", data)));
    ASSERT_EQ(longFmt.result, 0);
    EXPECT_EQ(longFmt.converter.format.cbSize, 4);
    EXPECT_EQ(longFmt.Whole(), data);
}

TEST_F(WaveTest, ReadsEndOnceAndSeeksOutsideTheDeadZone) {
    std::string data;
    for (int i = 0; i < 1000; ++i)
        data += char(i);
    // 1000 data bytes, stereo 16-bit, so one sample frame is 4 bytes and sample 3 starts at byte
    // 12.
    ImageConverter conv(PcmWave(2, 8000, 16, data));
    ASSERT_EQ(conv.result, 0);
    SoundConverter* c = &conv.converter;
    char buf[600];
    SeekSoundConverter(c, 3); // 12 bytes away from 0: nothing moves
    // Because the seek did not move, the read still starts at byte 0.
    EXPECT_EQ(ReadSoundConverter(c, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), data.substr(0, 4));
    EXPECT_EQ(ReadSoundConverter(c, buf, 600), 600);
    // 1000 - 4 - 600 = 396 bytes remain. Reading them sets endFlag, and any further read returns
    // 0.
    EXPECT_EQ(ReadSoundConverter(c, buf, 600), 396);
    EXPECT_EQ(c->endFlag, 1);
    EXPECT_EQ(ReadSoundConverter(c, buf, 600), 0);
    // After the end, the same seek does move, and the next read starts at byte 12.
    SeekSoundConverter(c, 3);
    EXPECT_EQ(ReadSoundConverter(c, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), data.substr(12, 4));
    EXPECT_EQ(GetConverterPcmBytes(c), 1000u);
}

// A byte rate near 2^31 must not decide how much memory the converter sets aside: it grows by less
// than 1 MiB, and the 16 data bytes still decode.
TEST_F(WaveTest, ADamagedByteRateSizesNoHugeBuffer) {
    std::string data = Samples16({1, -2, 3, -4, 5, -6, 7, -8});
    std::string image =
        Wave(Chunk("fmt ", Le16(1) + Le16(1) + Le32(8000) + Le32(0x7FFFFFF0u) + Le16(2) + Le16(16)) +
             Chunk("data", data));
    int64_t before = GetTrackedMemoryTotals().totalSize;
    ImageConverter conv(image);
    ASSERT_EQ(conv.result, 0);
    EXPECT_LT(GetTrackedMemoryTotals().totalSize - before, 1 << 20);
    char buf[64];
    EXPECT_EQ(ReadSoundConverter(&conv.converter, buf, sizeof buf), int(data.size()));
    EXPECT_EQ(std::string(buf, data.size()), data);
    EXPECT_EQ(conv.Whole(), data);
}

// Each case is broken in one way: zero channels, zero block align, zero rate, an 8-byte format, a
// chunk size near 4 GiB before the data, a bext size near 4 GiB, no data chunk, float samples (tag
// 3), a 14-byte header, and no bytes at all. Each case must fail its load with the conversion
// line, and none may leave a handle behind.
TEST_F(WaveTest, MalformedWavesFailTheirLoadWithALogLine) {
    std::string data(64, '\x10');
    struct Case {
        const char* what;
        std::string image;
    } cases[] = {
        {"zero channels",
         Wave(Chunk("fmt ", Le16(1) + Le16(0) + Le32(8000) + Le32(16000) + Le16(2) + Le16(16)) +
              Chunk("data", data))},
        {"zero block align",
         Wave(Chunk("fmt ", Le16(1) + Le16(1) + Le32(8000) + Le32(16000) + Le16(0) + Le16(16)) +
              Chunk("data", data))},
        {"zero rate", Wave(Chunk("fmt ", Le16(1) + Le16(1) + Le32(0) + Le32(0) + Le16(2) + Le16(16)) +
                           Chunk("data", data))},
        {"short format", Wave(Chunk("fmt ", Le16(1) + Le16(1) + Le32(8000)) + Chunk("data", data))},
        {"huge chunk before data",
         Wave(Chunk("fmt ", FmtBody(1, 1, 8000, 16)) + "junk" + Le32(0xFFFFFFF8u) + Chunk("data", data))},
        {"huge bext", Wave("bext" + Le32(0xFFFFFFF0u) + Chunk("fmt ", FmtBody(1, 1, 8000, 16)))},
        {"no data chunk", Wave(Chunk("fmt ", FmtBody(1, 1, 8000, 16)))},
        {"float samples", Wave(Chunk("fmt ", FmtBody(3, 1, 8000, 32)) + Chunk("data", data))},
        {"truncated header", std::string("RIFF\x10\0\0\0WAVEfm", 14)},
        {"empty", std::string()},
    };
    for (const Case& c : cases) {
        ClearLog();
        EXPECT_EQ(LoadImage(c.image), -1) << c.what;
        EXPECT_NE(Log().find("音声ファイルのＰＣＭへの変換に失敗しました"), std::string::npos) << c.what;
    }
    EXPECT_EQ(g_soundHandles.count, 0);
}

// The data chunk claims 0xFFFFFFFF bytes, but only 8 follow: 4 samples. The mixer plays those 4
// samples, then silence.
TEST_F(WaveTest, DataSizePastTheEndCoversOnlyTheBytesPresent) {
    std::vector<int16_t> s = {100, 200, 300, 400};
    std::string image =
        Wave(Chunk("fmt ", FmtBody(1, 1, 8000, 16)) + "data" + Le32(0xFFFFFFFFu) + Samples16(s));
    int h = LoadImage(image, 1);
    ASSERT_NE(h, -1);
    EXPECT_EQ(GetSoundTotalSample(h), 4);
    PlaySoundByHandle(h, 1, 1);
    EXPECT_EQ(TestRunSoundMixer(6), (std::vector<int16_t>{100, 200, 300, 400, 0, 0}));
    DeleteSoundHandle(h);
}

// A 24-bit mono file. Its load fails with the "_2" line and leaves no handle, and a later load
// still works.
TEST_F(WaveTest, AFormatTheDeviceRefusesFailsOnlyThatLoad) {
    std::string wav = folder_.Path("deep.wav");
    ASSERT_EQ(Shell("sox -n -r 8000 -b 24 -c 1 '" + wav + "' synth 0.1 sine 300"), 0);
    ClearLog();
    EXPECT_EQ(LoadSoundFile(wav.c_str(), 3, -1), -1);
    EXPECT_NE(Log().find("右記の音声ファイルのロードに失敗しました_2："), std::string::npos);
    EXPECT_EQ(g_soundHandles.count, 0);
    // The device goes on working.
    int h = LoadImage(PcmWave(1, 8000, 16, Samples16({5, 6})), 1);
    EXPECT_NE(h, -1);
    DeleteSoundHandle(h);
}

class VorbisTest : public SoundTest {};

// Decodes an Ogg Vorbis file with sox into 16-bit samples.
std::vector<int16_t> SoxDecode(const std::string& ogg, const std::string& raw) {
    // An EXPECT is used, since an ASSERT can only be used in a function that returns void.
    EXPECT_EQ(Shell("sox '" + ogg + "' -t raw -e signed -b 16 '" + raw + "'"), 0);
    return As16(ReadFile(raw));
}

// oggenc at quality 4 encodes 1.3 s of two tones. The format must be 16-bit: block align 2 per
// channel, byte rate 2*2*44100 = 176400 for stereo.
TEST_F(VorbisTest, OggencFilesDecodeToSoxSamples) {
    struct Case {
        int channels, rate;
    } cases[] = {{1, 22050}, {2, 44100}};
    for (const Case& c : cases) {
        std::string wav = folder_.Path("src.wav"), ogg = folder_.Path("t.ogg");
        char cmd[512];
        std::snprintf(cmd, sizeof cmd,
                      "sox -n -r %d -b 16 -c %d '%s' synth 1.3 sine 300 sine 500 vol 0.6 && oggenc -Q -q 4 "
                      "-o '%s' '%s'",
                      c.rate, c.channels, wav.c_str(), ogg.c_str(), wav.c_str());
        ASSERT_EQ(Shell(cmd), 0);
        ImageConverter conv(ReadFile(ogg));
        ASSERT_EQ(conv.result, 0);
        EXPECT_EQ(conv.converter.method, ConverterMethod_Vorbis);
        const WAVEFORMATEX& f = conv.converter.format;
        EXPECT_EQ(f.nChannels, c.channels);
        EXPECT_EQ(f.nBlockAlign, 2 * c.channels);
        EXPECT_EQ(f.nAvgBytesPerSec, DWORD(2 * c.channels * c.rate));
        EXPECT_EQ(f.wBitsPerSample, 16);
        std::vector<int16_t> ours = As16(conv.Whole());
        std::vector<int16_t> theirs = SoxDecode(ogg, folder_.Path("t.raw"));
        ASSERT_EQ(ours.size(), theirs.size());
        EXPECT_EQ(GetConverterPcmBytes(&conv.converter), ours.size() * 2);
        int worst = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            worst = std::max(worst, std::abs(ours[i] - theirs[i]));
        EXPECT_LE(worst, 2) << c.channels << " " << c.rate;
        // A seek leaves the next read at that sample.
        SeekSoundConverter(&conv.converter, 5000);
        int16_t next[4];
        ASSERT_EQ(ReadSoundConverter(&conv.converter, next, sizeof next), int(sizeof next));
        EXPECT_EQ(conv.converter.decodedPosition, 5000u * f.nBlockAlign + sizeof next);
        // The four values read must be within 2 of the one-pass decode at index 5000*channels + i.
        for (int i = 0; i < 4 / c.channels * c.channels && i < 4; ++i)
            EXPECT_NEAR(next[i], ours[5000 * c.channels + i], 2);
    }
}

// 10 s of pink noise at 22050 Hz mono. The first three images are cut at 60 or 3000 bytes, inside
// the header pages, or are a capture pattern followed by 5000 bytes of 0x5a, and each must fail
// with the conversion line.
TEST_F(VorbisTest, DamagedOggFilesFailOrEndCleanly) {
    std::string wav = folder_.Path("src.wav"), ogg = folder_.Path("t.ogg");
    ASSERT_EQ(Shell("sox -n -r 22050 -b 16 -c 1 '" + wav + "' synth 10 pinknoise vol 0.3 && oggenc -Q -o '" +
                    ogg + "' '" + wav + "'"),
              0);
    std::string whole = ReadFile(ogg);
    // Cut inside the header pages, or garbage after the capture pattern: the load fails with its lines.
    for (const std::string& image :
         {whole.substr(0, 60), whole.substr(0, 3000), std::string("OggS") + std::string(5000, '\x5a')}) {
        ClearLog();
        EXPECT_EQ(LoadImage(image), -1);
        EXPECT_NE(Log().find("音声ファイルのＰＣＭへの変換に失敗しました"), std::string::npos);
    }
    // Cut inside the audio: what is whole still plays, no more.
    int h = LoadImage(whole.substr(0, whole.size() * 2 / 3));
    ASSERT_NE(h, -1);
    EXPECT_GT(GetSoundTotalSample(h), 0);
    EXPECT_LT(GetSoundTotalSample(h), 10 * 22050);
    DeleteSoundHandle(h);
}

// Counts occurrences of part in text. The search restarts one byte after each match, so
// overlapping matches are counted too.
int CountOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Damaged pages are skipped: the tune plays on to its end, and each damaged stretch logs one line.
TEST_F(VorbisTest, DamagedPagesAreSkippedToTheEndOfTheTune) {
    std::string wav = folder_.Path("src.wav"), ogg = folder_.Path("t.ogg");
    // 30 s of pink noise, so damage at a share of the file falls well inside the tune.
    ASSERT_EQ(Shell("sox -n -r 22050 -b 16 -c 1 '" + wav + "' synth 30 pinknoise vol 0.3 && oggenc -Q -o '" +
                    ogg + "' '" + wav + "'"),
              0);
    const std::string whole = ReadFile(ogg);
    const std::vector<int16_t> clean = SoxDecode(ogg, folder_.Path("t.raw"));
    ASSERT_GT(clean.size(), 29u * 22050);
    struct Case {
        const char* what;
        std::vector<std::pair<double, size_t>> damage; // (where as a share of the file, bytes)
        int lines;
    } cases[] = {
        {"one flipped byte at 10%", {{0.10, 1}}, 1},
        {"200 bytes in the middle", {{0.50, 200}}, 1},
        {"a page's worth across two pages", {{0.40, 6000}}, 1},
        {"two stretches", {{0.30, 1}, {0.70, 1}}, 2},
    };
    for (const Case& c : cases) {
        std::string damaged = whole;
        // Each stretch XORs bytes with 0x55, starting at that share of the file's size. For
        // example, 0.40 and 6000 bytes in a file of n bytes covers bytes 0.4n up to 0.4n + 5999.
        for (auto [share, bytes] : c.damage) {
            size_t from = size_t(double(damaged.size()) * share);
            for (size_t i = from; i < from + bytes; ++i)
                damaged[i] = char(damaged[i] ^ 0x55);
        }
        ClearLog();
        ImageConverter conv(damaged);
        ASSERT_EQ(conv.result, 0) << c.what;
        std::vector<int16_t> ours = As16(conv.Whole());
        // Only the damaged pages' samples are missing, and the tune's last samples are there.
        EXPECT_GT(ours.size(), clean.size() * 9 / 10) << c.what;
        EXPECT_LT(ours.size(), clean.size()) << c.what;
        ASSERT_GE(ours.size(), 22050u) << c.what;
        // Largest difference over n samples from the given ends of the two decodes.
        auto worst = [&](size_t fromOurs, size_t fromClean, size_t n) {
            int w = 0;
            for (size_t i = 0; i < n; ++i)
                w = std::max(w, std::abs(ours[fromOurs + i] - clean[fromClean + i]));
            return w;
        };
        // After a gap the two decodes line up only from their ends, so the last 1000 samples are
        // compared end to end.
        EXPECT_LE(worst(ours.size() - 1000, clean.size() - 1000, 1000), 2) << c.what;
        // Before the damage, nothing changes.
        EXPECT_LE(worst(0, 0, 22050), 2) << c.what;
        EXPECT_EQ(CountOf(Log(), "Ogg Vorbis データの破損箇所を読み飛ばしました"), c.lines) << c.what;
    }
    // Small reads, as a stream sound makes them, go through the output buffer and skip it too.
    std::string damaged = whole;
    damaged[damaged.size() / 10] ^= 0x55;
    ClearLog();
    ImageConverter conv(damaged);
    ASSERT_EQ(conv.result, 0);
    std::vector<char> piece(1000);
    uint64_t total = 0;
    for (int n; (n = ReadSoundConverter(&conv.converter, piece.data(), uint32_t(piece.size()))) > 0;)
        total += uint32_t(n);
    EXPECT_GT(total, clean.size() * 2 * 9 / 10);
    EXPECT_EQ(CountOf(Log(), "Ogg Vorbis データの破損箇所を読み飛ばしました"), 1);
}

// A tune loaded from memory is decoded in parts on several threads: the PCM is byte for byte what
// one pass gives, and a damaged or short file is left to the one pass (which logs the damage).
TEST_F(VorbisTest, DecodingInPartsGivesTheOnePassPcm) {
    // The test is skipped on one processor, where tunes decode in one pass.
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    if (system.dwNumberOfProcessors < 2) GTEST_SKIP() << "one processor: tunes decode in one pass";
    std::string wav = folder_.Path("src.wav"), ogg = folder_.Path("t.ogg");
    ASSERT_EQ(Shell("sox -n -r 44100 -b 16 -c 2 '" + wav + "' synth 7.3 pinknoise vol 0.3 && oggenc -Q -o '" +
                    ogg + "' '" + wav + "'"),
              0);
    // made is 7.3 s of stereo at 44100 Hz; damaged flips its middle byte. The next encode writes
    // over the same files, so made is read before it runs.
    std::string made = ReadFile(ogg), damaged = made;
    damaged[damaged.size() / 2] ^= 0x55;
    ASSERT_EQ(Shell("sox -n -r 22050 -b 16 -c 1 '" + wav + "' synth 0.8 sine 440 && oggenc -Q -o '" + ogg +
                    "' '" + wav + "'"),
              0);
    std::string shortTune = ReadFile(ogg);
    // A capture pattern past the middle broken: the pages no longer follow each other.
    std::string brokenPages = made;
    brokenPages[brokenPages.find("OggS", brokenPages.size() / 2)] = 'X';
    // Each call encodes into the same wav and ogg paths and returns the bytes at once, before the
    // next case's call writes over them.
    auto encode = [&](const std::string& format, const std::string& effects, const std::string& quality) {
        EXPECT_EQ(Shell("sox -n -b 16 " + format + " '" + wav + "' " + effects + " && oggenc -Q -q " +
                        quality + " -o '" + ogg + "' '" + wav + "'"),
                  0);
        return ReadFile(ogg);
    };
    struct Case {
        std::string what, image;
        bool inParts;
        int32_t wordSize = 2;
    } cases[] = {
        {"a made stereo tune", made, true},
        {"the game's first tune", ReadFile(GameData("bgm/zelco01.ogg")), true},
        {"the game's longest tune", ReadFile(GameData("bgm/zelco07.ogg")), true},
        {"mono at 22,050 Hz", encode("-r 22050 -c 1", "synth 4.2 sine 300-2000 pinknoise vol 0.4", "3"),
         true},
        {"the highest quality at 48,000 Hz",
         encode("-r 48000 -c 2", "synth 3.1 whitenoise sine 440 vol 0.4", "10"), true},
        {"the lowest quality, loud enough to clip",
         encode("-r 44100 -c 2", "synth 3.4 square 220 whitenoise", "-1"), true},
        {"8-bit samples", made, true, 1},
        {"a damaged page", damaged, false},
        {"pages that do not follow each other", brokenPages, false},
        {"under a second", shortTune, false},
    };
    for (const Case& c : cases) {
        // The word size is taken by each converter as it opens.
        VorbisWordSize = c.wordSize;
        ImageConverter onePass(c.image), parted(c.image);
        VorbisWordSize = 2;
        ASSERT_EQ(parted.result, 0) << c.what;
        WAVEFORMATEX f;
        uint8_t* pcm = nullptr;
        uint32_t size = 0;
        // On success this gives the format and a tracked PCM block of size bytes, which must match
        // the one-pass PCM byte for byte. A case refused with -1 leaves pcm null and the parted
        // converter unread.
        int got = DecodeVorbisImageInParts(c.image.data(), uint32_t(c.image.size()), &parted.converter, &f,
                                           &pcm, &size);
        if (!c.inParts) {
            EXPECT_EQ(got, -1) << c.what;
            EXPECT_EQ(pcm, nullptr) << c.what;
            // The converter is where it was: the one pass still reads the whole tune.
            EXPECT_EQ(parted.Whole(), onePass.Whole()) << c.what;
            continue;
        }
        ASSERT_EQ(got, 0) << c.what;
        EXPECT_EQ(f.nBlockAlign, onePass.converter.format.nBlockAlign) << c.what;
        std::string whole = onePass.Whole();
        ASSERT_EQ(size, whole.size()) << c.what;
        EXPECT_TRUE(std::memcmp(pcm, whole.data(), size) == 0) << c.what;
        // The block is freed here, because TearDown fails on any tracked block left behind.
        FreeTrackedMemory(pcm);
    }
}

// A tune's load hands back its handle while the parts still decode; the first call that looks at
// the sound ends the load as the load itself would have: the one-pass PCM in its buffers, the line
// of a damaged page, a stream from the load's own copy of the file when no buffer can be made. The
// caller takes over the frames of the threads that could not be made. Deleting it first leaves
// nothing behind (the fixture counts blocks and buffers).
TEST_F(VorbisTest, ATuneLeftDecodingEndsItsLoadAtItsFirstUse) {
    // The test is skipped on one processor, where tunes decode in one pass.
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    if (system.dwNumberOfProcessors < 2) GTEST_SKIP() << "one processor: tunes decode in one pass";
    std::string wav = folder_.Path("src.wav"), ogg = folder_.Path("t.ogg");
    ASSERT_EQ(Shell("sox -n -r 22050 -b 16 -c 2 '" + wav + "' synth 6.2 pinknoise vol 0.3 && oggenc -Q -o '" +
                    ogg + "' '" + wav + "'"),
              0);
    const std::string made = ReadFile(ogg);
    std::string damaged = made;
    damaged[damaged.size() / 2] ^= 0x55;
    struct Case {
        const char* what;
        const std::string& image;
        bool noBuffers;
        // When threadsMade is 0 or more, CreateThread is made to fail after that many threads have
        // been made.
        int threadsMade; // before thread creation fails; -1: it never does
    } cases[] = {
        {"a whole tune", made, false, -1},
        {"a damaged page", damaged, false, -1},
        {"no buffers", made, true, -1},
        {"no thread", made, false, 0},
        {"only the load's thread", made, false, 1},
    };
    for (const Case& c : cases) {
        ClearLog();
        std::string image = c.image;
        // Buffer creation is made to fail, so the finished load must fall back to a stream.
        if (c.noBuffers) TestFailCall("CreateSoundBuffer", 2);
        if (c.threadsMade >= 0) TestFailCall("CreateThread", 100, c.threadsMade);
        int h = LoadImage(image);
        ASSERT_NE(h, -1) << c.what;
        // PeekSoundRecord shows the record without finishing the load, so the tune is still
        // pending here.
        ASSERT_NE(PeekSoundRecord(h), nullptr);
        EXPECT_NE(PeekSoundRecord(h)->pendingTune, nullptr) << c.what;
        image.assign(image.size(), '\0'); // the caller's image is its own again
        // GetSoundRecord finishes the load. With the caller's image already zeroed, the result can
        // only come from the load's own copy.
        SoundRecord* r = GetSoundRecord(h);
        ASSERT_NE(r, nullptr) << c.what;
        EXPECT_EQ(r->pendingTune, nullptr);
        EXPECT_EQ(r->streamFlag, c.noBuffers ? 1 : 0) << c.what;
        // The failures are cleared, so the reference decode and the buffer lock below run
        // normally.
        TestClearFailures();
        // Only the damaged case, identified by the address of its image, logs the skip line.
        EXPECT_EQ(CountOf(Log(), "Ogg Vorbis データの破損箇所を読み飛ばしました"),
                  &c.image == &damaged ? 1 : 0)
            << c.what;
        EXPECT_EQ(CountOf(Log(), "DirectSoundBuffer の作成に失敗しました"), c.noBuffers ? 1 : 0) << c.what;
        const std::string whole = ImageConverter(c.image).Whole();
        // 2 channels at 16 bits is 4 bytes per sample, so the total samples times 4 must equal the
        // one-pass PCM size.
        EXPECT_EQ(uint64_t(GetSoundTotalSample(h)) * 4, whole.size()) << c.what;
        if (!c.noBuffers) {
            void *p1 = nullptr, *p2 = nullptr;
            DWORD n1 = 0, n2 = 0;
            // The first buffer must hold exactly the one-pass PCM.
            ASSERT_EQ(LockSoundBufferEntry(&r->buffers[0], 0, r->pcmSize, &p1, &n1, &p2, &n2), 0);
            ASSERT_EQ(n1, whole.size()) << c.what;
            EXPECT_TRUE(std::memcmp(p1, whole.data(), n1) == 0) << c.what;
            UnlockSoundBufferEntry(&r->buffers[0], p1, n1, p2, n2);
        }
        EXPECT_EQ(DeleteSoundHandle(h), 0);
    }
    // A tune deleted while still pending must delete at once and leave nothing for TearDown to
    // find.
    int h = LoadImage(made);
    ASSERT_NE(PeekSoundRecord(h), nullptr);
    EXPECT_NE(PeekSoundRecord(h)->pendingTune, nullptr);
    EXPECT_EQ(DeleteSoundHandle(h), 0);
    EXPECT_EQ(GetSoundRecord(h), nullptr);
}

// Each of the game's effects and tunes loads at the default create type as a normal sound. Its
// total samples times 2 must equal the length of sox's signed 16-bit raw decode.
TEST_F(VorbisTest, TheGamesEffectsAndTunesLoad) {
    const char* files[] = {"sound/clap01.wav",   "sound/on01.wav",  "sound/power14.wav", "sound/puu01.wav",
                           "sound/soft-001.wav", "bgm/zel-n03.ogg", "bgm/zel-n13.ogg",   "bgm/zelco01.ogg",
                           "bgm/zelco06.ogg",    "bgm/zelco07.ogg"};
    for (const char* file : files) {
        const std::string name = GameData(file);
        int h = LoadSoundFile(name.c_str(), 3, -1);
        ASSERT_NE(h, -1) << name;
        std::string raw = folder_.Path("game.raw");
        ASSERT_EQ(Shell("sox '" + name + "' -t raw -e signed -b 16 '" + raw + "'"), 0);
        EXPECT_EQ(GetSoundTotalSample(h) * 2, int(ReadFile(raw).size())) << name;
        EXPECT_EQ(GetSoundRecord(h)->streamFlag, 0);
        DeleteSoundHandle(h);
    }
    // A relative path to a file that does not exist fails the load.
    EXPECT_EQ(LoadSoundFile("./data/sound/missing.wav", 3, -1), -1);
}

} // namespace

namespace {

// The largest size*count that CountingRead was asked for since it was last reset.
uint32_t g_largestRead = 0;
// Records each request, then passes it on unchanged to the memory stream's own read.
uint32_t CountingRead(void* buffer, uint32_t size, uint32_t count, StreamValue stream) {
    g_largestRead = std::max(g_largestRead, size * count);
    return GetMemoryStreamFunctions()->read(buffer, size, count, stream);
}

// 6 s of stereo at 22050 Hz, opened once with MovieAudioFlag 0 and once with 1.
TEST_F(VorbisTest, MovieAudioReadsTheSourceInLargerPieces) {
    std::string wav = folder_.Path("src.wav"), ogg = folder_.Path("t.ogg");
    ASSERT_EQ(Shell("sox -n -r 22050 -b 16 -c 2 '" + wav + "' synth 6 pinknoise vol 0.3 && oggenc -Q -o '" +
                    ogg + "' '" + wav + "'"),
              0);
    std::string image = ReadFile(ogg);
    // A copy of the memory stream's function table in which only read is replaced.
    StreamFunctions counting = *GetMemoryStreamFunctions();
    counting.read = CountingRead;
    std::string decoded[2];
    for (int flag : {0, 1}) {
        MovieAudioFlag = flag;
        g_largestRead = 0;
        MemoryBlockStream* stream = OpenMemoryStream(image.data(), uint32_t(image.size()));
        SoundConverter c;
        ASSERT_EQ(OpenSoundConverter(&counting, StreamValue(stream), &c), 0);
        // The flag is cleared right after the open, yet the reads still differ, so the converter
        // takes the flag as it opens.
        MovieAudioFlag = 0;
        EXPECT_EQ(c.method, ConverterMethod_Vorbis);
        std::vector<char> pcm(GetConverterPcmBytes(&c));
        ASSERT_EQ(ReadSoundConverter(&c, pcm.data(), uint32_t(pcm.size())), int(pcm.size()));
        decoded[flag].assign(pcm.begin(), pcm.end());
        // A seek back and a read give the same samples in either case.
        SeekSoundConverter(&c, 100000);
        char again[64];
        ASSERT_EQ(ReadSoundConverter(&c, again, sizeof again), int(sizeof again));
        EXPECT_EQ(std::string(again, sizeof again), decoded[flag].substr(400000, sizeof again));
        CloseSoundConverter(&c);
        CloseMemoryStream(StreamValue(stream));
        // The WAVE parser reads little; what vorbisfile asks for decides the largest request.
        EXPECT_EQ(g_largestRead, flag ? 65536u : 2048u);
    }
    // The flag changes only the size of the reads, not the decoded PCM.
    EXPECT_TRUE(decoded[0] == decoded[1]);
}

} // namespace
