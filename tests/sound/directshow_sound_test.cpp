// Sounds that only the DirectShow decode takes: the source goes through the memory reader, the
// graph's parser and decoder, and the sample grabber into one PCM block.
#include "image_converter.h"

#include "core/file_layer.h"
#include "platform/testing_dshow.h"
#include "sound/sound_converter.h"
#include "tests/support/media_writer.h"
#include "tests/support/mpg123_reference.h"
#include "tests/support/log_lines.h"

#include <algorithm>
#include <random>

using namespace soundtest;
using namespace mpg123ref;

namespace {

std::string AsString(const std::vector<uint8_t>& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The last decoding method alone over a memory image.
struct DirectShowDecode {
    explicit DirectShowDecode(const std::string& image) : bytes(image) {
        std::memset(&converter, 0, sizeof converter);
        stream = OpenMemoryStream(bytes.data(), uint32_t(bytes.size()));
        converter.source = *GetMemoryStreamFunctions();
        converter.stream = StreamValue(stream);
        result = ConvertMp3ToPcm(&converter);
    }
    ~DirectShowDecode() {
        if (converter.pcm.block) FreeTrackedMemory(converter.pcm.block);
        CloseMemoryStream(StreamValue(stream));
    }
    std::string Pcm() const {
        return std::string(reinterpret_cast<const char*>(converter.pcm.block), converter.pcm.size);
    }
    std::string bytes;
    MemoryBlockStream* stream;
    SoundConverter converter;
    int result;
};

class DirectShowSoundTest : public SoundTest {
  protected:
    void SetUp() override {
        SoundTest::SetUp();
        objectsBefore_ = DShowLiveObjectCount();
    }
    void TearDown() override {
        EXPECT_EQ(DShowLiveThreadCount(), 0) << "graph threads left running";
        EXPECT_EQ(DShowLiveObjectCount(), objectsBefore_) << "DirectShow objects left behind";
        SoundTest::TearDown();
    }
    long objectsBefore_ = 0;
};

// MPEG-1, MPEG-2 and MPEG-2.5 layer III decode to the PCM libmpg123 gives for the same file; the
// format comes from the decoder's connected type.
TEST_F(DirectShowSoundTest, MpegAudioDecodesLikeMpg123) {
    struct Case {
        int rate, channels;
    } cases[] = {{44100, 2}, {22050, 1}, {8000, 1}, {11025, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        Mp3Spec spec;
        spec.sampleRate = c.rate;
        spec.channels = c.channels;
        spec.milliseconds = 700;
        const std::string mp3 = AsString(WriteMp3(spec));
        ASSERT_FALSE(mp3.empty());
        long rate = 0;
        int channels = 0;
        const std::string direct = DecodeWithMpg123(mp3, &rate, &channels);
        ASSERT_EQ(rate, c.rate);
        DirectShowDecode d(mp3);
        ASSERT_EQ(d.result, 0) << Log();
        EXPECT_EQ(d.converter.method, ConverterMethod_DecodedPcm);
        const WAVEFORMATEX& f = d.converter.format;
        EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(f.nChannels, c.channels);
        EXPECT_EQ(f.nSamplesPerSec, DWORD(c.rate));
        EXPECT_EQ(f.wBitsPerSample, 16);
        EXPECT_EQ(f.nBlockAlign, 2 * c.channels);
        EXPECT_EQ(f.nAvgBytesPerSec, DWORD(c.rate) * f.nBlockAlign);
        EXPECT_EQ(d.converter.outSize, f.nAvgBytesPerSec);
        EXPECT_EQ(d.converter.pcm.readOffset, 0u);
        const std::string pcm = d.Pcm();
        EXPECT_EQ(pcm.size(), direct.size());
        EXPECT_LE(MaxSampleDifference(pcm, direct), 1);
    }
}

// An MPEG-2.5 file, which the ACM decoding refuses, loads as a sound through the DirectShow decode,
// both by the converter as a whole and as a sound handle.
TEST_F(DirectShowSoundTest, Mpeg25FileLoadsAsASound) {
    const std::string mp3 = AsString(WriteMpeg25Mp3(8000, 1, 600));
    ASSERT_FALSE(mp3.empty());
    long rate = 0;
    int channels = 0;
    const std::string direct = DecodeWithMpg123(mp3, &rate, &channels);
    {
        ImageConverter conv(mp3);
        ASSERT_EQ(conv.result, 0) << Log();
        EXPECT_EQ(conv.converter.method, ConverterMethod_DecodedPcm);
        EXPECT_EQ(GetConverterPcmBytes(&conv.converter), direct.size());
        const std::string pcm = conv.Whole();
        EXPECT_EQ(pcm.size(), direct.size());
        EXPECT_LE(MaxSampleDifference(pcm, direct), 1);
        // Reads and a seek back go through the decoded block.
        ASSERT_EQ(SeekSoundConverter(&conv.converter, 1000), 0);
        const std::string part = conv.Read(400);
        EXPECT_TRUE(part == pcm.substr(2000, part.size()));
    }
    const std::string path = folder_.Path("low_rate.mp3");
    WriteFile(path, mp3);
    const int h = LoadSoundFile(path.c_str(), 1, -1);
    ASSERT_NE(h, -1) << Log();
    EXPECT_EQ(GetSoundTotalSample(h), int(direct.size() / 2));
    EXPECT_EQ(DeleteSoundHandle(h), 0);
}

// A long sound whose PCM is more than ten times its compressed size grows its block as it goes.
TEST_F(DirectShowSoundTest, PcmBeyondTenTimesTheSourceGrowsTheBlock) {
    Mp3Spec spec;
    spec.sampleRate = 48000;
    spec.channels = 2;
    spec.milliseconds = 3000;
    spec.bitrate = 64000; // 24 times smaller than its PCM
    const std::string mp3 = AsString(WriteMp3(spec));
    long rate = 0;
    int channels = 0;
    const std::string direct = DecodeWithMpg123(mp3, &rate, &channels);
    ASSERT_GT(direct.size(), mp3.size() * 10);
    DirectShowDecode d(mp3);
    ASSERT_EQ(d.result, 0) << Log();
    EXPECT_EQ(d.converter.pcm.size, direct.size());
    EXPECT_GE(d.converter.pcm.capacity, d.converter.pcm.size);
    EXPECT_EQ((d.converter.pcm.capacity - mp3.size() * 10) % 1048576, 0u);
    EXPECT_LE(MaxSampleDifference(d.Pcm(), direct), 1);
}

// What the graph cannot parse as MPEG audio fails at the graph-building step with its log line,
// leaves nothing allocated and no graph object behind; damaged and truncated streams fail the
// same way or decode what they hold, and never crash.
TEST_F(DirectShowSoundTest, DataThatIsNoMpegAudioFailsCleanly) {
    const std::string text = "This is a text file, not a sound.\r\n";
    std::string noise(5000, '\0');
    std::mt19937 random(5);
    for (char& b : noise)
        b = char(random());
    for (const std::string& bad : {text, noise, std::string(3000, '\xff')}) {
        ClearLog();
        DirectShowDecode d(bad);
        EXPECT_EQ(d.result, -1);
        EXPECT_EQ(d.converter.pcm.block, nullptr);
        EXPECT_NE(Log().find("グラフの構築に失敗しました"), std::string::npos) << Log();
    }
    // Through the sound loader: every method refuses, the last one logs.
    ClearLog();
    const std::string path = folder_.Path("notes.txt");
    WriteFile(path, text);
    EXPECT_EQ(LoadSoundFile(path.c_str(), 1, -1), -1);
    EXPECT_NE(Log().find("グラフの構築に失敗しました"), std::string::npos) << Log();

    const std::string mp3 = AsString(WriteMpeg25Mp3(8000, 1, 400));
    std::vector<std::string> damaged = {mp3.substr(0, 3), mp3.substr(0, mp3.size() / 2),
                                        mp3.substr(mp3.size() / 3)};
    std::string flipped = mp3;
    for (size_t i = 0; i < flipped.size(); i += 37)
        flipped[i] = char(flipped[i] ^ 0x5A);
    damaged.push_back(flipped);
    for (const std::string& bytes : damaged) {
        ClearLog();
        DirectShowDecode d(bytes);
        if (d.result == 0) {
            EXPECT_EQ(d.converter.pcm.size % d.converter.format.nBlockAlign, 0u);
        } else {
            EXPECT_NE(Log(), "");
            EXPECT_EQ(d.converter.pcm.block, nullptr);
        }
    }
}

// A sound file that fails its load writes each failure message on a line of its own, the file's
// path whole, whichever way the file is loaded.
TEST_F(DirectShowSoundTest, EveryFailureOfALoadIsALineOfItsOwn) {
    const std::string text = "This is a text file, not a sound.\r\n";
    struct Case {
        const char* what;
        std::string bytes;
        int type;
        std::vector<std::string> lines; // in this order, whole; $ stands for the file's path
    } cases[] = {
        {"a graph that cannot be built",
         text,
         0,
         {"グラフの構築に失敗しました", "音声ファイルのＰＣＭへの変換に失敗しました",
          "右記の音声ファイルのロードに失敗しました_2：$"}},
        {"an empty file",
         "",
         0,
         {"音声ファイルのＰＣＭへの変換に失敗しました", "右記の音声ファイルのロードに失敗しました_2：$"}},
        {"a stream of an empty file", "", 3, {"右記のＷＡＶファイルのセットアップに失敗しました：$ "}},
        {"a stream of an empty file's copy", "", 2, {"右記のＷＡＶファイルのセットアップに失敗しました：$ "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder_.Path("a_sound_file_with_a_long_name.wav");
        WriteFile(path, c.bytes);
        ASSERT_EQ(SetSoundCreateType(c.type), 0);
        ClearLog();
        EXPECT_EQ(LoadSoundFile(path.c_str(), 1, -1), -1);
        const std::vector<std::string> lines = LogLines(Log());
        size_t at = 0;
        for (std::string want : c.lines) {
            if (const size_t name = want.find('$'); name != std::string::npos) want.replace(name, 1, path);
            while (at < lines.size() && lines[at] != want)
                ++at;
            EXPECT_LT(at, lines.size()) << "no line \"" << want << "\" in order in\n" << Log();
        }
        // An empty file is no fault of the loader's: the allocator traces no block of none for it.
        EXPECT_EQ(Log().find("size:0("), std::string::npos) << Log();
    }
    SetSoundCreateType(0);
}

} // namespace
