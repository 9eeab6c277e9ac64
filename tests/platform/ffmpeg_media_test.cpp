// The FFmpeg demultiplexing and decoding core: generated movies and MP3s decode to the source
// pictures and to the same PCM as libmpg123; bad data fails cleanly.
#include "platform/ffmpeg_media.h"

#include "tests/support/media_writer.h"
#include "tests/support/mpg123_reference.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>

using namespace ffmedia;

namespace {

struct MemorySource {
    std::vector<uint8_t> bytes;
    int64_t failFrom = -1; // reads at or past this position fail

    static int64_t Read(void* context, int64_t position, uint8_t* buffer, int64_t count) {
        auto* m = static_cast<MemorySource*>(context);
        if (m->failFrom >= 0 && position + count > m->failFrom) return -1;
        if (position < 0 || position >= int64_t(m->bytes.size())) return 0;
        count = std::min<int64_t>(count, int64_t(m->bytes.size()) - position);
        std::memcpy(buffer, m->bytes.data() + position, size_t(count));
        return count;
    }
    ByteSource Source() { return {this, &MemorySource::Read, int64_t(bytes.size())}; }
};

// Every unit of one stream, in order.
std::vector<DecodedUnit> ReadAll(MediaDecoder& d, Stream which, ReadResult* last = nullptr) {
    std::vector<DecodedUnit> out;
    DecodedUnit u;
    ReadResult r;
    while ((r = d.ReadNext(&u)) == ReadResult::Unit)
        if (u.stream == which) out.push_back(u);
    if (last) *last = r;
    return out;
}

// Top-down row y of a decoded picture.
std::function<const uint8_t*(int)> Rows(const DecodedUnit& u, int width, int height, int bits,
                                        bool bottomUp) {
    int64_t stride = MediaDecoder::RowBytes(width, bits);
    const uint8_t* base = u.data.data();
    return [=](int y) { return base + (bottomUp ? height - 1 - y : y) * stride; };
}

std::vector<int16_t> Samples(const std::vector<DecodedUnit>& units) {
    std::vector<int16_t> out;
    for (const DecodedUnit& u : units) {
        size_t n = u.data.size() / 2;
        out.resize(out.size() + n);
        std::memcpy(out.data() + out.size() - n, u.data.data(), u.data.size());
    }
    return out;
}

struct MovieCase {
    const char* name;
    std::vector<uint8_t> (*write)(const MovieSpec&);
    int bFrames;
};

const MovieCase kMovies[] = {
    {"MPEG-1", &WriteMpeg1Movie, 0},
    {"MPEG-1 with B-frames", &WriteMpeg1Movie, 2},
    {"MPEG-4 in AVI", &WriteMpeg4Avi, 0},
};

} // namespace

// Size, frame count, times, duration, and the pictures themselves: each decoded picture is its
// source within codec loss (at the fixed quantiser 2 the first picture decodes above 35 dB, every
// later one above 25 dB) and carries the number of its place in the movie.
TEST(FfmpegMedia, MoviesDecodeToTheirSourcePicturesInOrder) {
    for (const MovieCase& c : kMovies) {
        SCOPED_TRACE(c.name);
        MovieSpec spec;
        spec.width = 96;
        spec.height = 64;
        spec.frames = 20;
        spec.gop = 6;
        spec.bFrames = c.bFrames;
        MemorySource m{c.write(spec)};
        ASSERT_FALSE(m.bytes.empty());
        auto d = MediaDecoder::Open(m.Source());
        ASSERT_TRUE(d);
        EXPECT_TRUE(d->HasVideo());
        EXPECT_FALSE(d->HasAudio());
        EXPECT_EQ(d->Video().width, 96);
        EXPECT_EQ(d->Video().height, 64);
        EXPECT_EQ(d->Video().frameDuration, 400000);
        // Reordered streams place their last picture from decoding times: within one frame.
        EXPECT_NEAR(double(d->Duration()), 8000000.0, c.bFrames ? 400000.0 : 0.0);

        ReadResult last;
        std::vector<DecodedUnit> frames = ReadAll(*d, Stream::Video, &last);
        EXPECT_EQ(last, ReadResult::End);
        ASSERT_EQ(frames.size(), 20u);
        for (int i = 0; i < 20; ++i) {
            SCOPED_TRACE(i);
            const DecodedUnit& f = frames[size_t(i)];
            EXPECT_EQ(f.start, int64_t(i) * 400000);
            EXPECT_EQ(f.stop, int64_t(i + 1) * 400000);
            ASSERT_EQ(f.data.size(), size_t(96 * 3 * 64));
            auto rows = Rows(f, 96, 64, 24, true);
            EXPECT_EQ(ReadFrameNumber(96, 64, 3, rows), i);
            EXPECT_GT(PictureSnr(MakeTestPicture(96, 64, i), 3, rows), i == 0 ? 35.0 : 25.0);
        }
    }
}

// The four layouts hold the same pixels: 24-bit rows padded to four bytes (66 x 3 = 198 -> 200),
// 32-bit rows with 255 in the fourth byte, bottom-up and top-down.
TEST(FfmpegMedia, PictureLayoutsAgree) {
    MovieSpec spec;
    spec.width = 66;
    spec.height = 50;
    spec.frames = 1;
    MemorySource m{WriteMpeg4Avi(spec)};
    std::vector<uint8_t> reference;
    for (int bits : {24, 32})
        for (bool bottomUp : {true, false}) {
            SCOPED_TRACE(testing::Message() << bits << (bottomUp ? " bottom-up" : " top-down"));
            auto d = MediaDecoder::Open(m.Source());
            ASSERT_TRUE(d);
            ASSERT_TRUE(d->SetVideoFormat(bits, bottomUp)); // after the open's own first decode
            std::vector<DecodedUnit> frames = ReadAll(*d, Stream::Video);
            ASSERT_EQ(frames.size(), 1u);
            int64_t stride = MediaDecoder::RowBytes(66, bits);
            EXPECT_EQ(stride, bits == 24 ? 200 : 264);
            ASSERT_EQ(frames[0].data.size(), size_t(stride * 50));
            auto rows = Rows(frames[0], 66, 50, bits, bottomUp);
            std::vector<uint8_t> pixels;
            for (int y = 0; y < 50; ++y)
                for (int x = 0; x < 66; ++x) {
                    const uint8_t* px = rows(y) + x * (bits / 8);
                    pixels.insert(pixels.end(), px, px + 3);
                    if (bits == 32) {
                        EXPECT_EQ(px[3], 255);
                    }
                }
            if (reference.empty()) reference = pixels;
            EXPECT_EQ(pixels, reference);
            EXPECT_GT(PictureSnr(MakeTestPicture(66, 50, 0), bits / 8, rows), 30.0);
        }
    EXPECT_FALSE(MediaDecoder::Open(m.Source())->SetVideoFormat(16, true));
}

// Movies with sound give both streams; the sound is contiguous 16-bit PCM at the source rate.
TEST(FfmpegMedia, MoviesWithSoundGiveBothStreams) {
    for (const MovieCase& c : {kMovies[0], kMovies[2]}) {
        SCOPED_TRACE(c.name);
        MovieSpec spec;
        spec.frames = 25;
        spec.audio = true;
        MemorySource m{c.write(spec)};
        auto d = MediaDecoder::Open(m.Source());
        ASSERT_TRUE(d);
        ASSERT_TRUE(d->HasVideo());
        ASSERT_TRUE(d->HasAudio());
        EXPECT_EQ(d->Audio().sampleRate, 44100);
        EXPECT_EQ(d->Audio().channels, 2);
        int pictures = 0;
        int64_t samples = 0, nextStart = -1;
        DecodedUnit u;
        while (d->ReadNext(&u) == ReadResult::Unit) {
            if (u.stream == Stream::Video) {
                ++pictures;
                continue;
            }
            ASSERT_EQ(u.data.size() % 4, 0u);
            // MPEG program stream times are 90 kHz ticks: within a sample of the last stop.
            if (nextStart >= 0) {
                EXPECT_NEAR(double(u.start), double(nextStart), 10000000.0 / 44100);
            }
            nextStart = u.stop;
            samples += int64_t(u.data.size() / 4);
        }
        EXPECT_EQ(pictures, 25);
        // One second of sound, give or take the encoders' frame padding and delay.
        EXPECT_GE(samples, 44100);
        EXPECT_LE(samples, 44100 + 3 * 1152);
        EXPECT_NEAR(double(d->Duration()), 10000000.0, 600000.0);
    }
}

// MPEG-1, MPEG-2 and MPEG-2.5 layer III streams give the PCM that libmpg123 gives for the same
// bytes (a rounding step apart: the two decoders synthesise in floating point), at its rate and
// channel count, with times that match the sample count.
TEST(FfmpegMedia, Mp3DecodesLikeLibmpg123) {
    struct Case {
        int rate, channels;
    } cases[] = {{44100, 2}, {22050, 1}, {8000, 1}, {11025, 2}, {12000, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        Mp3Spec spec;
        spec.sampleRate = c.rate;
        spec.channels = c.channels;
        spec.milliseconds = 700;
        MemorySource m{WriteMp3(spec)};
        ASSERT_FALSE(m.bytes.empty());
        long refRate = 0;
        int refChannels = 0;
        std::vector<int16_t> reference = mpg123ref::Mpg123Samples(m.bytes, &refRate, &refChannels);
        ASSERT_EQ(refRate, c.rate);
        ASSERT_EQ(refChannels, c.channels);

        auto d = MediaDecoder::Open(m.Source());
        ASSERT_TRUE(d);
        EXPECT_FALSE(d->HasVideo());
        EXPECT_EQ(d->Audio().sampleRate, c.rate);
        EXPECT_EQ(d->Audio().channels, c.channels);
        std::vector<DecodedUnit> units = ReadAll(*d, Stream::Audio);
        std::vector<int16_t> pcm = Samples(units);
        ASSERT_EQ(pcm.size(), reference.size());
        int worst = 0;
        for (size_t i = 0; i < pcm.size(); ++i)
            worst = std::max(worst, std::abs(pcm[i] - reference[i]));
        EXPECT_LE(worst, 1);
        int64_t frames = int64_t(pcm.size()) / c.channels;
        EXPECT_NEAR(double(units.back().stop), double(frames) * 1e7 / c.rate, 1.0);
        EXPECT_NEAR(double(d->Duration()), double(frames) * 1e7 / c.rate, 1.0);
    }
}

// Seeking lands on the picture showing at the time and cuts the sound to start there.
TEST(FfmpegMedia, SeekContinuesFromTheTime) {
    MovieSpec spec;
    spec.frames = 30;
    spec.gop = 5;
    spec.audio = true;
    MemorySource m{WriteMpeg4Avi(spec)};
    auto d = MediaDecoder::Open(m.Source());
    ASSERT_TRUE(d);
    for (int target : {17, 3, 0, 29}) {
        SCOPED_TRACE(target);
        int64_t time = int64_t(target) * 400000 + 100000; // a quarter into the picture
        ASSERT_TRUE(d->Seek(time));
        bool sawPicture = false, sawSound = false;
        DecodedUnit u;
        while ((!sawPicture || !sawSound) && d->ReadNext(&u) == ReadResult::Unit) {
            if (u.stream == Stream::Video && !sawPicture) {
                sawPicture = true;
                EXPECT_EQ(u.start, int64_t(target) * 400000);
                auto rows = Rows(u, spec.width, spec.height, 24, true);
                EXPECT_EQ(ReadFrameNumber(spec.width, spec.height, 3, rows), target);
            } else if (u.stream == Stream::Audio && !sawSound) {
                sawSound = true;
                EXPECT_NEAR(double(u.start), double(time), 10000000.0 / 44100);
            }
        }
        EXPECT_TRUE(sawPicture);
        EXPECT_TRUE(sawSound);
    }
    // After the end, a seek to the start plays the movie again.
    ReadResult last;
    (void)ReadAll(*d, Stream::Video, &last);
    EXPECT_EQ(last, ReadResult::End);
    ASSERT_TRUE(d->Seek(0));
    std::vector<DecodedUnit> again = ReadAll(*d, Stream::Video);
    ASSERT_EQ(again.size(), 30u);
    EXPECT_EQ(again[0].start, 0);
    EXPECT_EQ(ReadFrameNumber(spec.width, spec.height, 3, Rows(again[0], spec.width, spec.height, 24, true)),
              0);
}

// Data that is not media, or stops short, or cannot be read, fails or ends without a crash.
TEST(FfmpegMedia, BadDataFailsCleanly) {
    std::mt19937 random(7);
    std::vector<uint8_t> noise(200000);
    for (uint8_t& b : noise)
        b = uint8_t(random());
    const char text[] = "これは動画ではありません。 plain text, not a movie\n";
    MovieSpec spec;
    spec.frames = 12;
    spec.audio = true;
    std::vector<uint8_t> mpg = WriteMpeg1Movie(spec), avi = WriteMpeg4Avi(spec);

    // Refused outright.
    for (std::vector<uint8_t> bytes :
         {std::vector<uint8_t>{}, noise, std::vector<uint8_t>(text, text + sizeof text),
          std::vector<uint8_t>(4096, 0)}) {
        MemorySource m{bytes};
        const char* why = nullptr;
        EXPECT_FALSE(MediaDecoder::Open(m.Source(), &why));
        EXPECT_NE(why, nullptr);
    }
    MemorySource unreadable{mpg, 0};
    const char* why = nullptr;
    EXPECT_FALSE(MediaDecoder::Open(unreadable.Source(), &why));
    EXPECT_STREQ(why, "the data could not be read");

    // Cut short, or damaged in the middle: whatever opens decodes to an end.
    std::vector<std::vector<uint8_t>> damaged;
    for (const std::vector<uint8_t>* whole : {&mpg, &avi}) {
        for (size_t keep : {size_t(100), whole->size() / 3, whole->size() / 2, whole->size() - 7})
            damaged.emplace_back(whole->begin(), whole->begin() + keep);
        std::vector<uint8_t> scribbled = *whole;
        for (size_t i = scribbled.size() / 4; i < scribbled.size(); i += 97)
            scribbled[i] = uint8_t(random());
        damaged.push_back(scribbled);
    }
    for (std::vector<uint8_t>& bytes : damaged) {
        MemorySource m{bytes};
        auto d = MediaDecoder::Open(m.Source());
        if (!d) continue;
        DecodedUnit u;
        ReadResult r;
        int units = 0;
        while ((r = d->ReadNext(&u)) == ReadResult::Unit)
            ASSERT_LT(++units, 1000);
        EXPECT_EQ(r, ReadResult::End);
    }

    // A read failure part way through is reported as such: twelve seconds of key frames (84 kB),
    // of which opening reads only the start.
    MovieSpec longSpec;
    longSpec.frames = 300;
    longSpec.gop = 1;
    MemorySource failing{WriteMpeg1Movie(longSpec)};
    auto d = MediaDecoder::Open(failing.Source());
    ASSERT_TRUE(d);
    failing.failFrom = 0;
    ReadResult r;
    std::vector<DecodedUnit> before = ReadAll(*d, Stream::Video, &r);
    EXPECT_EQ(r, ReadResult::Failed);
    EXPECT_LT(before.size(), 300u);
}
