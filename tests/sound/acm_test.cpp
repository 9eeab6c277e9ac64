/*
 * Checks the ACM-backed sound converter against outside decoders: sox-made G.711 and ADPCM WAVEs,
 * ADPCM WAVEs with blocks larger than a chunk, and LAME-encoded MP3s decoded by mpg123. Each case
 * builds a file in memory or on disk, opens it with ImageConverter, checks the chosen method and
 * output format, and compares the PCM from Whole, Read or SeekSoundConverter with the reference
 * bytes. Several cases then load the same file as a sound under create types 0 and 2 and mix it,
 * so whole decoding and streaming must agree with the converter. The last tests feed damaged or
 * unplayable input, expecting a refusal with a log line, and check MPEG frame header parsing
 * alone.
 */
#include "image_converter.h"

#include "core/file_layer.h"
#include "platform/acm.h"
#include "sound/acm_source.h"
#include "sound/sound_converter.h"
#include "tests/support/media_writer.h"
#include "tests/support/mpg123_reference.h"

#include <lame/lame.h>
#include <algorithm>
#include <cmath>
#include <random>

using namespace soundtest;
using namespace mpg123ref;

namespace {

// Interleaved 16-bit samples: channel c mixes a sine at 440 + 220·c Hz with a 1234.5 Hz sine
// common to all channels. Peaks of 9000 + 5000 = 14000 stay well inside int16_t, so the cast never
// wraps.
std::vector<int16_t> Tune(int frames, int channels, int rate) {
    std::vector<int16_t> s(size_t(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[size_t(i) * channels + c] = int16_t(9000 * std::sin(i * (440.0 + 220 * c) * 6.2831853 / rate) +
                                                  5000 * std::sin(i * 1234.5 * 6.2831853 / rate));
    return s;
}

// An MP3 made by LAME: constant bit rate, no information frame, no tags.
std::string EncodeMp3(const std::vector<int16_t>& pcm, int channels, int rate, int kbps) {
    lame_global_flags* gf = lame_init();
    lame_set_in_samplerate(gf, rate);
    lame_set_out_samplerate(gf, rate);
    lame_set_num_channels(gf, channels);
    lame_set_mode(gf, channels == 1 ? MONO : JOINT_STEREO);
    lame_set_brate(gf, kbps);
    lame_set_bWriteVbrTag(gf, 0);
    // A rate, channel and bitrate mix LAME refuses yields an empty string, which every caller
    // asserts against.
    if (lame_init_params(gf) < 0) {
        lame_close(gf);
        return {};
    }
    int frames = int(pcm.size() / channels);
    // Sized past LAME's worst case of 1.25 × frames + 7200 bytes, with the constant doubled; 8000
    // frames give 10000 + 14400 bytes.
    std::vector<unsigned char> out(size_t(frames) * 5 / 4 + 7200 * 2);
    // The encode calls take non-const sample pointers, so they get a copy instead of the caller's
    // const vector.
    std::vector<int16_t> copy = pcm;
    // Mono passes the same buffer as both left and right input; stereo uses the interleaved entry
    // point.
    int n = channels == 1
                ? lame_encode_buffer(gf, copy.data(), copy.data(), frames, out.data(), int(out.size()))
                : lame_encode_buffer_interleaved(gf, copy.data(), frames, out.data(), int(out.size()));
    // The flush writes the last frames after the n bytes already produced, into the space left; it
    // is skipped once encoding has failed.
    int m = n >= 0 ? lame_encode_flush(gf, out.data() + n, int(out.size()) - n) : -1;
    lame_close(gf);
    if (n < 0 || m < 0) return {};
    // Only the n + m bytes LAME actually wrote are returned; the rest of the oversized buffer is
    // dropped.
    return std::string(reinterpret_cast<char*>(out.data()), size_t(n + m));
}

class AcmTest : public SoundTest {};

// Each case has sox write a compressed WAVE of two sines and decode it to raw signed 16-bit PCM.
// Our converter must choose ACM, report 16-bit PCM at the same channels and rate, and give
// byte-identical PCM for a-law and u-law. ADPCM may run past sox's end.
TEST_F(AcmTest, SoxCompressedWavesDecodeLikeSox) {
    struct Case {
        const char* encoding;
        int channels, rate;
    } cases[] = {
        {"a-law", 1, 8000},     {"a-law", 2, 22050},     {"u-law", 1, 8000},      {"u-law", 2, 44100},
        {"ima-adpcm", 1, 8000}, {"ima-adpcm", 2, 22050}, {"ima-adpcm", 2, 44100}, {"ms-adpcm", 1, 8000},
        {"ms-adpcm", 2, 11025}, {"ms-adpcm", 1, 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + " " + std::to_string(c.channels) + " " +
                     std::to_string(c.rate));
        std::string wav = folder_.Path("t.wav"), raw = folder_.Path("t.raw");
        char cmd[512];
        // Paths are single-quoted so a temporary folder holding spaces still works in the shell
        // command.
        std::snprintf(cmd, sizeof cmd,
                      "sox -n -r %d -c %d -e %s '%s' synth 0.7 sine 440 sine 660 vol 0.7 && "
                      "sox '%s' -t raw -e signed -b 16 '%s'",
                      c.rate, c.channels, c.encoding, wav.c_str(), wav.c_str(), raw.c_str());
        ASSERT_EQ(Shell(cmd), 0);
        std::string expected = ReadFile(raw);
        ImageConverter conv(ReadFile(wav));
        ASSERT_EQ(conv.result, 0);
        EXPECT_EQ(conv.converter.method, ConverterMethod_Acm);
        const WAVEFORMATEX& f = conv.converter.format;
        EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(f.nChannels, c.channels);
        EXPECT_EQ(f.nSamplesPerSec, DWORD(c.rate));
        EXPECT_EQ(f.wBitsPerSample, 16);
        std::string pcm = conv.Whole();
        bool adpcm = std::strstr(c.encoding, "adpcm") != nullptr;
        if (!adpcm) {
            EXPECT_TRUE(pcm == expected) << pcm.size() << " " << expected.size();
            continue;
        }
        // Whole blocks only: sox's count ends within the last block, ours at its end.
        EXPECT_GE(pcm.size(), expected.size());
        // nBlockAlign is the output frame size (two bytes per channel), so the surplus must stay
        // under 2048 output frames; a mono case allows fewer than 4096 extra bytes.
        EXPECT_LT(pcm.size() - expected.size(), size_t(f.nBlockAlign) * 2048);
        // Over sox's length the samples are sox's own.
        EXPECT_LE(MaxSampleDifference(pcm, expected, expected.size()), 0);
    }
}

TEST_F(AcmTest, CompressedWavesLoadAsNormalAndStreamSounds) {
    for (const char* encoding : {"ima-adpcm", "ms-adpcm", "u-law"}) {
        SCOPED_TRACE(encoding);
        std::string wav = folder_.Path("m.wav");
        ASSERT_EQ(Shell(std::string("sox -n -r 8000 -c 1 -e ") + encoding + " '" + wav +
                        "' synth 0.5 sine 300 vol 0.6"),
                  0);
        ImageConverter conv(ReadFile(wav));
        ASSERT_EQ(conv.result, 0);
        std::vector<int16_t> pcm = As16(conv.Whole());
        // Type 0 decodes the sound whole and type 2 streams it, as streamFlag shows; both must
        // report the converter's sample count and mix exactly its PCM.
        for (int type : {0, 2}) {
            ASSERT_EQ(SetSoundCreateType(type), 0);
            int h = LoadSoundFile(wav.c_str(), 1, -1);
            ASSERT_NE(h, -1) << Log();
            EXPECT_EQ(GetSoundRecord(h)->streamFlag, type == 2 ? 1 : 0);
            EXPECT_EQ(GetSoundTotalSample(h), int(pcm.size()));
            ASSERT_EQ(PlaySoundByHandle(h, 1, 1), 0);
            std::vector<int16_t> out = Mix(int(pcm.size()));
            EXPECT_EQ(out, pcm) << "type " << type;
            DeleteSoundHandle(h);
        }
    }
    // Resets the create type so later tests start from whole decoding.
    SetSoundCreateType(0);
}

// Signal-to-noise ratio in dB of `got` against `want` over want's length.
double SnrDb(const std::vector<int16_t>& got, const std::vector<int16_t>& want) {
    // Samples missing from got count as zero, so a short decode shows up as noise. No noise
    // returns 99 instead of the logarithm of an infinite ratio; a signal 100 times the noise
    // energy gives 20 dB.
    double signal = 0, noise = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        double g = i < got.size() ? got[i] : 0;
        signal += double(want[i]) * want[i];
        noise += (g - want[i]) * (g - want[i]);
    }
    return noise == 0 ? 99.0 : 10.0 * std::log10(signal / noise);
}

// ADPCM blocks larger than a usual conversion chunk of 2,048 bytes, as FFmpeg's encoders write
// them: every block decodes, as a sound of the right length that carries the tone. One IMA block
// at 8,000 Hz mono holds more than a second of sound.
TEST_F(AcmTest, AdpcmBlocksLargerThanAChunkDecodeWhole) {
    struct Case {
        AVCodecID codec;
        int rate, channels, block;
    } cases[] = {
        {AV_CODEC_ID_ADPCM_IMA_WAV, 8000, 1, 4096},  {AV_CODEC_ID_ADPCM_IMA_WAV, 44100, 2, 8192},
        {AV_CODEC_ID_ADPCM_IMA_WAV, 22050, 2, 2048}, {AV_CODEC_ID_ADPCM_MS, 8000, 1, 4096},
        {AV_CODEC_ID_ADPCM_MS, 44100, 2, 8192},      {AV_CODEC_ID_ADPCM_MS, 22050, 1, 1024},
    };
    for (const Case& c : cases) {
        const bool ima = c.codec == AV_CODEC_ID_ADPCM_IMA_WAV;
        SCOPED_TRACE(std::string(ima ? "ima " : "ms ") + std::to_string(c.rate) + " " +
                     std::to_string(c.channels) + " " + std::to_string(c.block));
        const int milliseconds = 2500;
        std::vector<uint8_t> made = WriteAdpcmWave(c.codec, c.rate, c.channels, milliseconds, c.block);
        ASSERT_FALSE(made.empty());
        const std::string wav(made.begin(), made.end());
        // IMA blocks start with a 4-byte header per channel carrying one sample, then two samples
        // per byte; MS blocks have a 7-byte header per channel carrying two samples. IMA 4096
        // mono: (4096 − 4) × 2 + 1 = 8185; MS 4096 mono: (4096 − 7) × 2 + 2 = 8180.
        const uint32_t samplesPerBlock = ima ? uint32_t(c.block - 4 * c.channels) * 2 / c.channels + 1
                                             : uint32_t(c.block - 7 * c.channels) * 2 / c.channels + 2;
        const size_t data = wav.find("data");
        ASSERT_NE(data, std::string::npos);
        uint32_t dataSize;
        // The data chunk's size is the four bytes right after its "data" tag.
        std::memcpy(&dataSize, wav.data() + data + 4, 4);
        // Integer division counts whole blocks only, so a trailing part block adds no frames to
        // the expected length.
        const size_t frames = size_t(dataSize / c.block) * samplesPerBlock;

        ImageConverter conv(wav);
        ASSERT_EQ(conv.result, 0) << Log();
        EXPECT_EQ(conv.converter.method, ConverterMethod_Acm);
        // The output is 16-bit PCM, so its block alignment is two bytes per channel.
        EXPECT_EQ(conv.converter.format.nBlockAlign, 2 * c.channels);
        std::vector<int16_t> pcm = As16(conv.Whole());
        EXPECT_EQ(pcm.size(), frames * c.channels);
        const int toneFrames = c.rate * milliseconds / 1000;
        // Against the tone the file was written from, more than 20 dB means the decoded sound
        // still carries that tone.
        EXPECT_GT(SnrDb(pcm, MakeTestTone(c.rate, c.channels, 0, toneFrames)), 20.0);

        // Loaded as a sound it plays that PCM, decoded whole or streamed.
        std::string path = folder_.Path("adpcm.wav");
        WriteFile(path, wav);
        for (int type : {0, 2}) {
            ASSERT_EQ(SetSoundCreateType(type), 0);
            ClearLog();
            int h = LoadSoundFile(path.c_str(), 1, -1);
            ASSERT_NE(h, -1) << Log();
            EXPECT_EQ(GetSoundTotalSample(h), int(frames)) << type;
            // An empty log shows neither whole decoding nor streaming warned about the large
            // blocks.
            EXPECT_EQ(Log(), "") << type;
            DeleteSoundHandle(h);
        }
        SetSoundCreateType(0);
    }
}

TEST_F(AcmTest, Mp3DecodesLikeMpg123AndSeeksBackToTheSamePcm) {
    struct Case {
        int rate, channels, kbps;
    } cases[] = {
        {44100, 2, 128}, {44100, 1, 32}, {48000, 2, 320}, {44100, 2, 320}, {32000, 2, 320},
        {32000, 1, 64},  {22050, 2, 64}, {24000, 1, 144}, {16000, 1, 8},   {16000, 2, 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " " + std::to_string(c.channels) + " " +
                     std::to_string(c.kbps));
        // Half a second of sound at the case's rate.
        std::string mp3 = EncodeMp3(Tune(c.rate / 2, c.channels, c.rate), c.channels, c.rate, c.kbps);
        ASSERT_FALSE(mp3.empty());
        // Frames and samples, counted the long way.
        uint32_t frames = 0, samples = 0;
        // Walks the stream header to header by frameLength; every frame must parse and carry the
        // case's rate and bitrate, so the summed samplesPerFrame is the exact PCM frame count the
        // converter must report.
        for (size_t at = 0; at + 4 <= mp3.size();) {
            MpegFrameHeader h;
            ASSERT_EQ(ParseMpegFrameHeader(reinterpret_cast<const uint8_t*>(mp3.data() + at), &h), 0) << at;
            ASSERT_EQ(h.sampleRate, uint32_t(c.rate));
            ASSERT_EQ(h.bitrate, uint32_t(c.kbps));
            at += h.frameLength;
            ++frames;
            samples += h.samplesPerFrame;
        }
        std::string direct = DecodeWithMpg123(mp3);
        ImageConverter conv(mp3);
        ASSERT_EQ(conv.result, 0);
        EXPECT_EQ(conv.converter.method, ConverterMethod_Acm);
        EXPECT_EQ(conv.converter.format.nChannels, c.channels);
        EXPECT_EQ(conv.converter.format.nSamplesPerSec, DWORD(c.rate));
        EXPECT_EQ(conv.converter.acm.totalSamples, int32_t(samples));
        // outSize is four thirds of a second of output; 44100 Hz stereo has 176400 bytes a second,
        // giving 235200.
        EXPECT_EQ(conv.converter.outSize, 4 * conv.converter.format.nAvgBytesPerSec / 3);
        // PCM bytes are the sample count times 2 bytes times channels.
        EXPECT_EQ(GetConverterPcmBytes(&conv.converter), samples * 2 * c.channels);
        std::string pcm = conv.Whole();
        EXPECT_EQ(pcm.size(), direct.size());
        EXPECT_TRUE(pcm == direct);
        // Back to the start, to a point in the middle, forward and back again: the same bytes.
        uint32_t align = 2 * c.channels;
        // Seeks to the start, a third, the middle, then back to sample 100; each read of up to
        // 3000 frames must match mpg123's bytes from sample × align on, so seeking in either
        // direction restores the same decoder state.
        for (uint32_t sample : {0u, samples / 3, samples / 2, 100u}) {
            ASSERT_EQ(SeekSoundConverter(&conv.converter, sample), 0);
            std::string part = conv.Read(align * 3000);
            // Only part.size() bytes are compared, since a read near the end returns fewer than
            // asked.
            EXPECT_TRUE(part == direct.substr(size_t(sample) * align, part.size())) << sample;
            EXPECT_FALSE(part.empty());
        }
    }
}

TEST_F(AcmTest, AFirstChunkOfOneFrameGivesItsPcmAtOnce) {
    // One frame of 1,440 bytes (320 kbit/s at 32 kHz) and nothing after it.
    std::string mp3 = EncodeMp3(Tune(1152, 2, 32000), 2, 32000, 320);
    MpegFrameHeader h;
    ASSERT_EQ(ParseMpegFrameHeader(reinterpret_cast<const uint8_t*>(mp3.data()), &h), 0);
    ASSERT_EQ(h.frameLength, 1440u);
    ImageConverter conv(mp3.substr(0, h.frameLength));
    ASSERT_EQ(conv.result, 0);
    // One frame is 1152 samples of 4 bytes each (stereo, 16 bits), all available from this single
    // chunk.
    std::string pcm = conv.Read(1152 * 4);
    EXPECT_EQ(pcm.size(), 1152u * 4);
    EXPECT_TRUE(pcm == DecodeWithMpg123(mp3).substr(0, pcm.size()));
}

TEST_F(AcmTest, Mp3TagsAreSkippedAndATrailingTagCutsTheLastFrame) {
    std::string mp3 = EncodeMp3(Tune(8000, 1, 16000), 1, 16000, 32);
    std::string direct = DecodeWithMpg123(mp3);
    // An ID3v2.4 tag of 30 bytes with a footer: 10 + 30 + 10 bytes before the first frame.
    std::string id3 = std::string("ID3\x04\x00\x10\x00\x00\x00\x1e", 10) + std::string(30, 'x') +
                      std::string("3DI\x04\x00\x10\x00\x00\x00\x1e", 10);
    // An ID3v1 tag is the 3-byte "TAG" marker plus 125 bytes, 128 in all, at the end of the file.
    std::string tag = "TAG" + std::string(125, ' ');
    struct Case {
        const char* what;
        std::string file;
        uint32_t offset, size;
    } cases[] = {
        {"id3v2.4 with footer", id3 + mp3, 50, uint32_t(mp3.size())},
        {"id3v1", mp3 + tag, 0, uint32_t(mp3.size())},
        {"last frame runs into the tag", mp3.substr(0, mp3.size() - 20) + tag, 0, uint32_t(mp3.size() - 20)},
    };
    for (const Case& c : cases) {
        ImageConverter conv(c.file);
        ASSERT_EQ(conv.result, 0) << c.what;
        EXPECT_EQ(conv.converter.dataOffset, c.offset) << c.what;
        EXPECT_EQ(conv.converter.dataSize, c.size) << c.what;
        std::string pcm = conv.Whole();
        ASSERT_LE(pcm.size(), direct.size()) << c.what;
        EXPECT_TRUE(pcm == direct.substr(0, pcm.size())) << c.what;
        // At 16 kHz a frame holds 576 mono samples of 2 bytes, so losing the cut last frame may
        // shorten the PCM by at most that much.
        EXPECT_GE(pcm.size() + 576 * 2, direct.size()) << c.what;
    }
}

// Junk before the first frame (no ID3 tag) may hold the sync pattern, even a header that parses:
// the first frame is the one followed by an agreeing header where its length says, so the MP3
// decodes just as it does without the junk. Random junk from fixed seeds, half of it with sync
// patterns sown into it, and two hand-made headers that parse.
TEST_F(AcmTest, JunkBeforeTheFirstFrameLeavesTheMp3Whole) {
    for (int rate : {44100, 22050}) {
        SCOPED_TRACE(rate);
        const std::string mp3 = EncodeMp3(Tune(rate, 2, rate), 2, rate, rate == 44100 ? 128 : 64);
        ASSERT_FALSE(mp3.empty());
        ImageConverter clean(mp3);
        ASSERT_EQ(clean.result, 0);
        const std::string want = clean.Whole();
        ASSERT_FALSE(want.empty());

        struct Case {
            std::string what, junk;
        };
        std::vector<Case> cases = {
            // MPEG-2 layer III at 22,050 Hz / MPEG-1 layer III at 32,000 Hz, then zeros.
            {"mpeg-2 header", std::string("\xff\xf3\x90\x64", 4) + std::string(300, '\0')},
            {"mpeg-1 header at another rate", std::string("\xff\xfb\x98\x00", 4) + std::string(1200, '\x55')},
        };
        // Forty seeds: each junk is 16 to 3015 random bytes; seeds 21 to 40 also get twelve pairs
        // of 0xFF and a byte from 0xF0 to 0xFF, which look like sync words.
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            std::mt19937 random(seed);
            std::string junk(16 + random() % 3000, '\0');
            for (char& b : junk)
                b = char(random());
            for (int i = 0; i < (seed > 20 ? 12 : 0); ++i) {
                // at stays below size − 1, so writing at + 1 stays inside the junk.
                size_t at = random() % (junk.size() - 1);
                junk[at] = '\xff';
                junk[at + 1] = char(0xF0 | (random() & 0x0F));
            }
            cases.push_back({"seed " + std::to_string(seed), junk});
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            ImageConverter conv(c.junk + mp3);
            ASSERT_EQ(conv.result, 0);
            // The data must start right after the junk: no junk byte is taken for a frame and no
            // real frame is skipped.
            EXPECT_EQ(conv.converter.dataOffset, c.junk.size());
            EXPECT_EQ(conv.converter.dataSize, mp3.size());
            EXPECT_EQ(conv.converter.acm.totalSamples, clean.converter.acm.totalSamples);
            EXPECT_EQ(conv.converter.format.nSamplesPerSec, DWORD(rate));
            EXPECT_TRUE(conv.Whole() == want);
        }
    }
}

class Acm16kTest : public SoundTest {
  protected:
    // The mixer runs at the MP3's own rate of 16,000 Hz, so mixed output can be compared sample
    // for sample with the converter's PCM.
    int MixerRate() const override { return 16000; }
};

TEST_F(Acm16kTest, Mp3StreamSoundLoopsSeamlessly) {
    std::string mp3 = EncodeMp3(Tune(6000, 1, 16000), 1, 16000, 32);
    std::string path = folder_.Path("loop.mp3");
    WriteFile(path, mp3);
    ImageConverter conv(mp3);
    ASSERT_EQ(conv.result, 0);
    std::vector<int16_t> pcm = As16(conv.Whole());
    ASSERT_EQ(SetSoundCreateType(2), 0);
    int h = LoadSoundFile(path.c_str(), 3, -1);
    ASSERT_NE(h, -1) << Log();
    EXPECT_EQ(GetSoundRecord(h)->streamFlag, 1);
    EXPECT_EQ(GetSoundTotalSample(h), int(pcm.size()));
    ASSERT_EQ(PlaySoundByHandle(h, 3, 1), 0);
    // Mixes two and a half lengths of the sound; each sample must equal pcm at i modulo its
    // length, so the wrap from end back to start adds no gap and repeats nothing.
    std::vector<int16_t> out = Mix(int(pcm.size()) * 5 / 2);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], pcm[i % pcm.size()]) << i;
    DeleteSoundHandle(h);
    SetSoundCreateType(0);
}

TEST_F(AcmTest, BadCompressedInputFailsWithALogLine) {
    std::string block(256, '\x37');
    // The MS ADPCM extra bytes: 500 samples per block, a count of 7, then seven coefficient pairs.
    std::string msCoefficients = Le16(500) + Le16(7);
    for (int16_t v : {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232})
        msCoefficients += Le16(uint16_t(v));
    // Every format uses 8000 Hz and 4000 bytes a second; only tag, channels, alignment, bits and
    // extra bytes vary per case.
    auto fmt = [](uint16_t tag, uint16_t channels, uint16_t align, uint16_t bits, const std::string& extra) {
        return Le16(tag) + Le16(channels) + Le32(8000) + Le32(4000) + Le16(align) + Le16(bits) +
               Le16(uint16_t(extra.size())) + extra;
    };
    std::string frame = EncodeMp3(Tune(1152, 1, 44100), 1, 44100, 128);
    struct Case {
        const char* what;
        std::string image;
    } cases[] = {
        {"a-law of 16 bits", Wave(Chunk("fmt ", fmt(6, 1, 2, 16, "")) + Chunk("data", block))},
        {"ima with a block smaller than its header",
         Wave(Chunk("fmt ", fmt(0x11, 2, 6, 4, Le16(1))) + Chunk("data", block))},
        {"ima of three channels", Wave(Chunk("fmt ", fmt(0x11, 3, 256, 4, Le16(1))) + Chunk("data", block))},
        {"ms adpcm without coefficients",
         Wave(Chunk("fmt ", fmt(2, 1, 256, 4, Le16(500))) + Chunk("data", block))},
        {"ms adpcm claiming more coefficients than it holds",
         Wave(Chunk("fmt ", fmt(2, 1, 256, 4, Le16(500) + Le16(60))) + Chunk("data", block))},
        {"unknown tag", Wave(Chunk("fmt ", fmt(0x1234, 1, 256, 4, "")) + Chunk("data", block))},
        {"ima with only half a block",
         Wave(Chunk("fmt ", fmt(0x11, 1, 256, 4, Le16(505))) + Chunk("data", block.substr(0, 100)))},
        {"mp3 with a reserved rate", std::string("\xff\xfb\x9c\x00", 4) + std::string(600, '\0')},
        {"mp3 truncated to its header", frame.substr(0, 4)},
        {"garbage", std::string(3000, '\xff')},
        // The codec turns nothing of the data into PCM: no sound of silence.
        {"ms adpcm whose first block is damaged",
         Wave(Chunk("fmt ", fmt(2, 1, 256, 4, msCoefficients)) + Chunk("data", std::string(768, '\x7f')))},
    };
    // Each image must fail to load and leave a log line behind.
    for (const Case& c : cases) {
        ClearLog();
        int h = LoadImage(c.image);
        EXPECT_EQ(h, -1) << c.what;
        EXPECT_NE(Log(), "") << c.what;
    }
    // None of the failed loads may leave a sound handle behind.
    EXPECT_EQ(g_soundHandles.count, 0);

    // A damaged block inside good data ends the sound there, with a log line.
    ClearLog();
    // One good 256-byte block: a 7-byte header (predictor index 0, delta 100, two zero samples)
    // and 249 data bytes, which give (256 − 7) × 2 + 2 = 500 samples.
    std::string good = std::string(1, '\0') + Le16(100) + Le16(0) + Le16(0) + std::string(249, '\x11');
    int h = LoadImage(Wave(Chunk("fmt ", fmt(2, 1, 256, 4, msCoefficients)) +
                           Chunk("data", good + std::string(256, '\x7f') + good)));
    ASSERT_NE(h, -1);
    // Only the first block's 500 samples remain: the damaged second block ends the sound, and the
    // good third block is not used.
    EXPECT_EQ(GetSoundTotalSample(h), 500);
    EXPECT_NE(Log().find("圧縮オーディオの変換に失敗しました"), std::string::npos);
    DeleteSoundHandle(h);
}

// The largest tracked block made while `run` runs, from the allocator's own record lines.
template <class Run> uint64_t LargestTrackedBlock(const std::string& logPath, Run run) {
    // Empties the log file first so only lines from this run are read, and logs every allocation
    // just while run executes.
    WriteFile(logPath, "");
    AllocLogAll = 1;
    run();
    AllocLogAll = 0;
    const std::string log = ReadFile(logPath);
    uint64_t largest = 0;
    // Reads the decimal number after each "\tsize:" (six characters) and keeps the largest.
    for (size_t at = log.find("\tsize:"); at != std::string::npos; at = log.find("\tsize:", at + 1))
        largest = std::max<uint64_t>(largest, std::strtoull(log.c_str() + at + 6, nullptr, 10));
    return largest;
}

// A compressed WAVE whose PCM no device plays (a forged 386 MHz rate, eight channels) is refused with
// a log line before anything is sized from it; plain PCM sizes its buffer by the data alone.
TEST_F(AcmTest, RatesNoDevicePlaysAreRefusedBeforeAnythingIsSized) {
    const uint32_t forged = 386000000;
    std::string msCoefficients = Le16(500) + Le16(7);
    for (int16_t v : {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232})
        msCoefficients += Le16(uint16_t(v));
    const std::string msBlock =
        std::string(1, '\0') + Le16(100) + Le16(0) + Le16(0) + std::string(249, '\x11');
    auto fmt = [](uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avg, uint16_t align, uint16_t bits,
                  const std::string& extra) {
        return Le16(tag) + Le16(channels) + Le32(rate) + Le32(avg) + Le16(align) + Le16(bits) +
               Le16(uint16_t(extra.size())) + extra;
    };
    struct Case {
        const char* what;
        std::string image;
        const char* line; // the refusal, or null where the device's own refusal is the line
    } cases[] = {
        {"ms adpcm through the codec",
         Wave(Chunk("fmt ", fmt(2, 2, forged, forged, 512, 4, msCoefficients)) +
              Chunk("data", msBlock + msBlock)),
         "圧縮 WAVE の PCM(386000000 Hz、2 チャンネル、16 ビット)はサウンドデバイスで再生できません\r\n"},
        {"a-law through the codec",
         Wave(Chunk("fmt ", fmt(6, 1, forged, forged, 1, 8, "")) + Chunk("data", std::string(4096, '\x55'))),
         "圧縮 WAVE の PCM(386000000 Hz、1 チャンネル、16 ビット)はサウンドデバイスで再生できません\r\n"},
        {"a-law of eight channels",
         Wave(Chunk("fmt ", fmt(6, 8, 8000, 64000, 8, 8, "")) + Chunk("data", std::string(4096, '\x55'))),
         "圧縮 WAVE の PCM(8000 Hz、8 チャンネル、16 ビット)はサウンドデバイスで再生できません\r\n"},
        {"plain pcm", PcmWave(2, forged, 16, std::string(4096, '\0')), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int h = 0;
        const uint64_t largest =
            LargestTrackedBlock(folder_.Path("Log.txt"), [&] { h = LoadImage(c.image); });
        EXPECT_EQ(h, -1);
        // Every allocation under 1 MiB shows nothing was sized from the forged rate or channel
        // count.
        EXPECT_LT(largest, 1u << 20);
        // Plain PCM has no expected line, since the refusal there comes from the device itself.
        if (c.line) {
            EXPECT_NE(Log().find(c.line), std::string::npos) << Log();
        }
    }
}

// Results are 0 for a parsed header, -2 where the sync bits or MPEG version are not taken
// (MPEG-2.5, a first byte of 0xFE) and -1 for reserved layer, bitrate or rate fields. Lengths
// follow the usual formulas: 144 × 128000 / 44100 = 417; MPEG-2 layer III 72 × 144000 / 24000 + 1
// padding = 433; layer I 12 × 288000 / 44100 = 78 slots of 4 bytes = 312.
TEST(MpegFrameHeader, LengthsAndRefusals) {
    struct Case {
        uint8_t b[4];
        int result;
        uint32_t length, samples, rate, bitrate;
        uint8_t channels;
    } cases[] = {
        {{0xFF, 0xFB, 0x90, 0x00}, 0, 417, 1152, 44100, 128, 2}, // MPEG-1 layer III
        {{0xFF, 0xF3, 0xD6, 0xC0}, 0, 433, 576, 24000, 144, 1},  // MPEG-2 layer III, padded
        {{0xFF, 0xFD, 0x90, 0x00}, 0, 522, 1152, 44100, 160, 2}, // MPEG-1 layer II
        {{0xFF, 0xFF, 0x90, 0x00}, 0, 312, 384, 44100, 288, 2},  // MPEG-1 layer I
        {{0xFF, 0xF5, 0x90, 0x00}, 0, 522, 1152, 22050, 80, 2},  // MPEG-2 layer II
        {{0xFF, 0xE3, 0x90, 0x00}, -2, 0, 0, 0, 0, 0},           // MPEG-2.5
        {{0xFE, 0xFB, 0x90, 0x00}, -2, 0, 0, 0, 0, 0},
        {{0xFF, 0xF9, 0x90, 0x00}, -1, 0, 0, 0, 0, 0}, // reserved layer
        {{0xFF, 0xFB, 0xF0, 0x00}, -1, 0, 0, 0, 0, 0}, // bitrate index 15
        {{0xFF, 0xFB, 0x9C, 0x00}, -1, 0, 0, 0, 0, 0}, // rate index 3
    };
    for (const Case& c : cases) {
        MpegFrameHeader h;
        int r = ParseMpegFrameHeader(c.b, &h);
        EXPECT_EQ(r, c.result) << std::hex << int(c.b[1]) << int(c.b[2]);
        // Field values are only defined for a header that parsed.
        if (r != 0) continue;
        EXPECT_EQ(h.frameLength, c.length);
        EXPECT_EQ(h.samplesPerFrame, c.samples);
        EXPECT_EQ(h.sampleRate, c.rate);
        EXPECT_EQ(h.bitrate, c.bitrate);
        EXPECT_EQ(h.channels, c.channels);
    }
}

} // namespace
