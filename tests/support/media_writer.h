// Makes small test media in memory with FFmpeg's encoders: MPEG-1 movies (an MPEG program stream,
// optionally with MPEG audio layer II), MPEG-4 Part 2 movies in AVI (optionally with MP3), and raw
// MP3 streams (MPEG-1, MPEG-2 or MPEG-2.5 layer III by the sample rate: 8,000, 11,025 and 12,000
// Hz make MPEG-2.5). Every picture shows colour bars over a row of eight blocks that spell the
// frame number in binary, so tests can check a decoded frame against its source and read its
// number back (bars and blocks start on even columns, so 4:2:0 chroma never straddles two); the sound is a
// steady tone (440 Hz left, 660 Hz right).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

struct MovieSpec {
    int width = 64;  // multiple of 16, at least 64
    int height = 48; // multiple of 16, at least 32
    int frames = 10;
    int fps = 25;       // 24, 25, 30, 50 or 60 for MPEG-1
    bool audio = false; // add a sound track as long as the pictures
    int sampleRate = 44100;
    int gop = 12;      // pictures per key frame
    int bFrames = 0;   // B-frames between reference frames
    int quantiser = 2; // fixed quantiser: 2 is near lossless, 31 is coarse
};

struct Mp3Spec {
    int sampleRate = 44100; // 8,000, 11,025 and 12,000 Hz give MPEG-2.5
    int channels = 2;
    int milliseconds = 500;
    int bitrate = 0; // bits per second; 0 picks one that suits the sample rate
};

// Top-down rows of width x 3 bytes, blue, green, red.
struct TestPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> bgr;
};

inline constexpr int kFrameCodeBits = 8;

// The colour bars fill all but the bottom 16 rows; those hold the frame number, bit 0 leftmost,
// one white (1) or black (0) block per bit.
inline TestPicture MakeTestPicture(int width, int height, int frame) {
    static const uint8_t kBars[8][3] = {{235, 235, 235}, {16, 235, 235}, {235, 235, 16}, {16, 235, 16},
                                        {235, 16, 235},  {16, 16, 235},  {235, 16, 16},  {16, 16, 16}};
    TestPicture p{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
    int codeTop = height - 16;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* px = &p.bgr[(size_t(y) * width + x) * 3];
            if (y < codeTop) {
                const uint8_t* c = kBars[(x & ~1) * 8 / width]; // columns in pairs, as chroma is kept
                px[0] = c[0], px[1] = c[1], px[2] = c[2];
            } else {
                int bit = (x & ~1) * kFrameCodeBits / width;
                uint8_t v = (frame >> bit) & 1 ? 235 : 16;
                px[0] = px[1] = px[2] = v;
            }
        }
    return p;
}

// Reads the frame number back from a decoded picture: `row(y)` gives top-down row y, `pixelBytes`
// 3 or 4. Each block is judged by its centre.
template <class RowOf> int ReadFrameNumber(int width, int height, int pixelBytes, RowOf row) {
    int number = 0;
    int y = height - 8;
    for (int bit = 0; bit < kFrameCodeBits; ++bit) {
        int x = (2 * bit + 1) * width / (2 * kFrameCodeBits);
        const uint8_t* px = row(y) + size_t(x) * pixelBytes;
        if ((px[0] + px[1] + px[2]) / 3 > 128) number |= 1 << bit;
    }
    return number;
}

// Peak signal-to-noise ratio (dB) of a decoded picture against the source, over blue, green and
// red; `row(y)` gives the decoded picture's top-down row y. 99 when they are equal.
template <class RowOf> double PictureSnr(const TestPicture& source, int pixelBytes, RowOf row) {
    double sum = 0;
    for (int y = 0; y < source.height; ++y) {
        const uint8_t* d = row(y);
        const uint8_t* s = &source.bgr[size_t(y) * source.width * 3];
        for (int x = 0; x < source.width; ++x)
            for (int c = 0; c < 3; ++c) {
                double e = double(d[size_t(x) * pixelBytes + c]) - s[x * 3 + c];
                sum += e * e;
            }
    }
    double mse = sum / (double(source.width) * source.height * 3);
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The tone's samples, interleaved, from sample `first` on.
inline std::vector<int16_t> MakeTestTone(int sampleRate, int channels, int64_t first, int count) {
    std::vector<int16_t> out(size_t(count) * channels);
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c) {
            double hz = c == 0 ? 440.0 : 660.0;
            double t = double(first + i) / sampleRate;
            out[size_t(i) * channels + c] = int16_t(std::lround(12000.0 * std::sin(2.0 * M_PI * hz * t)));
        }
    return out;
}

namespace media_writer_detail {

struct Memory {
    std::vector<uint8_t> bytes;
    int64_t position = 0;
};

inline int WriteBytes(void* opaque, uint8_t* data, int size) {
    Memory* m = static_cast<Memory*>(opaque);
    if (size <= 0) return 0;
    if (m->bytes.size() < size_t(m->position) + size_t(size)) m->bytes.resize(size_t(m->position) + size);
    std::memcpy(m->bytes.data() + m->position, data, size_t(size));
    m->position += size;
    return size;
}

inline int64_t SeekBytes(void* opaque, int64_t offset, int whence) {
    Memory* m = static_cast<Memory*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return int64_t(m->bytes.size());
    int64_t target = whence == SEEK_SET   ? offset
                     : whence == SEEK_CUR ? m->position + offset
                     : whence == SEEK_END ? int64_t(m->bytes.size()) + offset
                                          : -1;
    if (target < 0) return -1;
    m->position = target;
    return target;
}

struct Encoder {
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    ~Encoder() {
        avcodec_free_context(&codec);
        av_frame_free(&frame);
    }
};

// Muxes into memory, or (without a container) keeps the audio packets back to back.
class Writer {
  public:
    explicit Writer(const char* container) {
        av_log_set_level(AV_LOG_QUIET);
        if (!container) return;
        avformat_alloc_output_context2(&format_, nullptr, container, nullptr);
        if (!format_) return;
        auto* buffer = static_cast<uint8_t*>(av_malloc(65536));
        io_ = avio_alloc_context(buffer, 65536, 1, &memory_, nullptr, &WriteBytes, &SeekBytes);
        format_->pb = io_;
        // The MP3 encoder's first packet starts before zero; shifting every stream to make up for
        // it would leave a gap after the first AVI picture.
        format_->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    ~Writer() {
        avformat_free_context(format_);
        if (io_) {
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool AddVideo(Encoder& e, AVCodecID id, const MovieSpec& spec) {
        const AVCodec* c = avcodec_find_encoder(id);
        if (!c || !(e.codec = avcodec_alloc_context3(c))) return false;
        e.codec->width = spec.width;
        e.codec->height = spec.height;
        e.codec->pix_fmt = AV_PIX_FMT_YUV420P;
        e.codec->time_base = {1, spec.fps};
        e.codec->framerate = {spec.fps, 1};
        e.codec->gop_size = spec.gop;
        e.codec->max_b_frames = spec.bFrames;
        e.codec->bit_rate = 4000000;
        e.codec->flags |= AV_CODEC_FLAG_QSCALE;
        e.codec->global_quality = FF_QP2LAMBDA * spec.quantiser;
        e.codec->thread_count = 1;
        if (!Prepare(e)) return false;
        e.frame->format = AV_PIX_FMT_YUV420P;
        e.frame->width = spec.width;
        e.frame->height = spec.height;
        return av_frame_get_buffer(e.frame, 0) >= 0;
    }

    // `blockSize`, when not 0, is the encoder's "block_size" option (ADPCM).
    bool AddAudio(Encoder& e, AVCodecID id, int sampleRate, int channels, int bitrate,
                  AVSampleFormat sampleFormat, int blockSize = 0) {
        const AVCodec* c = avcodec_find_encoder(id);
        if (!c || !(e.codec = avcodec_alloc_context3(c))) return false;
        if (blockSize && av_opt_set_int(e.codec->priv_data, "block_size", blockSize, 0) < 0) return false;
        e.codec->sample_rate = sampleRate;
        av_channel_layout_default(&e.codec->ch_layout, channels);
        e.codec->sample_fmt = sampleFormat;
        e.codec->bit_rate = bitrate;
        e.codec->time_base = {1, sampleRate};
        if (!Prepare(e)) return false;
        e.frame->format = sampleFormat;
        e.frame->nb_samples = e.codec->frame_size;
        e.frame->sample_rate = sampleRate;
        return av_channel_layout_copy(&e.frame->ch_layout, &e.codec->ch_layout) >= 0 &&
               av_frame_get_buffer(e.frame, 0) >= 0;
    }

    bool Begin() { return !format_ || avformat_write_header(format_, nullptr) >= 0; }

    // Encodes one frame (null: the end) and writes what comes out.
    bool Encode(Encoder& e, AVFrame* frame) {
        if (avcodec_send_frame(e.codec, frame) < 0) return false;
        AVPacket* packet = av_packet_alloc();
        bool ok = true;
        for (;;) {
            int rc = avcodec_receive_packet(e.codec, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
            if (rc < 0) {
                ok = false;
                break;
            }
            if (format_) {
                av_packet_rescale_ts(packet, e.codec->time_base, e.stream->time_base);
                packet->stream_index = e.stream->index;
                ok = av_interleaved_write_frame(format_, packet) >= 0 && ok;
            } else {
                memory_.bytes.insert(memory_.bytes.end(), packet->data, packet->data + packet->size);
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        return ok;
    }

    std::vector<uint8_t> Finish() {
        if (format_) {
            if (av_write_trailer(format_) < 0) return {};
            avio_flush(io_);
        }
        return std::move(memory_.bytes);
    }

  private:
    bool Prepare(Encoder& e) {
        if (format_ && (format_->oformat->flags & AVFMT_GLOBALHEADER))
            e.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(e.codec, e.codec->codec, nullptr) < 0) return false;
        if (format_) {
            if (!(e.stream = avformat_new_stream(format_, nullptr))) return false;
            e.stream->time_base = e.codec->time_base;
            if (avcodec_parameters_from_context(e.stream->codecpar, e.codec) < 0) return false;
        }
        return (e.frame = av_frame_alloc()) != nullptr;
    }

    Memory memory_;
    AVFormatContext* format_ = nullptr;
    AVIOContext* io_ = nullptr;
};

inline bool FillPicture(Encoder& e, int width, int height, int number) {
    if (av_frame_make_writable(e.frame) < 0) return false;
    TestPicture p = MakeTestPicture(width, height, number);
    SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, AV_PIX_FMT_YUV420P,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws) return false;
    const uint8_t* planes[1] = {p.bgr.data()};
    int strides[1] = {width * 3};
    sws_scale(sws, planes, strides, 0, height, e.frame->data, e.frame->linesize);
    sws_freeContext(sws);
    e.frame->pts = number;
    return true;
}

// Fills the next audio frame with the tone from sample `first`; interleaved or planar 16-bit.
inline bool FillTone(Encoder& e, int64_t first, int count) {
    if (av_frame_make_writable(e.frame) < 0) return false;
    int channels = e.codec->ch_layout.nb_channels;
    std::vector<int16_t> tone = MakeTestTone(e.codec->sample_rate, channels, first, count);
    tone.resize(size_t(e.frame->nb_samples) * channels, 0); // the last frame is padded with silence
    if (e.codec->sample_fmt == AV_SAMPLE_FMT_S16) {
        std::memcpy(e.frame->data[0], tone.data(), tone.size() * 2);
    } else {
        for (int c = 0; c < channels; ++c) {
            auto* plane = reinterpret_cast<int16_t*>(e.frame->extended_data[c]);
            for (int i = 0; i < e.frame->nb_samples; ++i)
                plane[i] = tone[size_t(i) * channels + c];
        }
    }
    e.frame->pts = first;
    return true;
}

inline bool EncodeTone(Writer& w, Encoder& e, int64_t totalSamples) {
    for (int64_t first = 0; first < totalSamples; first += e.codec->frame_size) {
        int count = int(std::min<int64_t>(e.codec->frame_size, totalSamples - first));
        if (!FillTone(e, first, count) || !w.Encode(e, e.frame)) return false;
    }
    return w.Encode(e, nullptr);
}

inline std::vector<uint8_t> WriteMovie(const MovieSpec& spec, const char* container, AVCodecID videoCodec,
                                       AVCodecID audioCodec, AVSampleFormat audioFormat) {
    Writer w(container);
    Encoder video, audio;
    if (!w.AddVideo(video, videoCodec, spec)) return {};
    if (spec.audio && !w.AddAudio(audio, audioCodec, spec.sampleRate, 2, 128000, audioFormat)) return {};
    if (!w.Begin()) return {};
    int64_t samplesPerFrame = spec.sampleRate / spec.fps, nextSample = 0;
    int64_t totalSamples = int64_t(spec.frames) * spec.sampleRate / spec.fps;
    for (int i = 0; i < spec.frames; ++i) {
        if (!FillPicture(video, spec.width, spec.height, i) || !w.Encode(video, video.frame)) return {};
        // Keep the sound level with the pictures so the muxer interleaves both.
        while (spec.audio && nextSample < totalSamples && nextSample <= (i + 1) * samplesPerFrame) {
            int count = int(std::min<int64_t>(audio.codec->frame_size, totalSamples - nextSample));
            if (!FillTone(audio, nextSample, count) || !w.Encode(audio, audio.frame)) return {};
            nextSample += audio.codec->frame_size;
        }
    }
    if (!w.Encode(video, nullptr)) return {};
    while (spec.audio && nextSample < totalSamples) {
        int count = int(std::min<int64_t>(audio.codec->frame_size, totalSamples - nextSample));
        if (!FillTone(audio, nextSample, count) || !w.Encode(audio, audio.frame)) return {};
        nextSample += audio.codec->frame_size;
    }
    if (spec.audio && !w.Encode(audio, nullptr)) return {};
    return w.Finish();
}

} // namespace media_writer_detail

// An MPEG-1 program stream (.mpg); the sound track, when asked for, is MPEG audio layer II.
inline std::vector<uint8_t> WriteMpeg1Movie(const MovieSpec& spec = {}) {
    return media_writer_detail::WriteMovie(spec, "mpeg", AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MP2,
                                           AV_SAMPLE_FMT_S16);
}

// MPEG-4 Part 2 video in AVI; the sound track, when asked for, is MP3.
inline std::vector<uint8_t> WriteMpeg4Avi(const MovieSpec& spec = {}) {
    return media_writer_detail::WriteMovie(spec, "avi", AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP3,
                                           AV_SAMPLE_FMT_S16P);
}

// Raw MPEG layer III frames back to back, no tags and no information frame.
inline std::vector<uint8_t> WriteMp3(const Mp3Spec& spec = {}) {
    using namespace media_writer_detail;
    int bitrate = spec.bitrate               ? spec.bitrate
                  : spec.sampleRate >= 32000 ? 128000
                  : spec.sampleRate >= 16000 ? 64000
                                             : 32000;
    Writer w(nullptr);
    Encoder audio;
    if (!w.AddAudio(audio, AV_CODEC_ID_MP3, spec.sampleRate, spec.channels, bitrate, AV_SAMPLE_FMT_S16P))
        return {};
    if (!EncodeTone(w, audio, int64_t(spec.sampleRate) * spec.milliseconds / 1000)) return {};
    return w.Finish();
}

// MPEG-2.5 layer III: 8,000 Hz mono unless told otherwise.
inline std::vector<uint8_t> WriteMpeg25Mp3(int sampleRate = 8000, int channels = 1, int milliseconds = 500) {
    Mp3Spec spec;
    spec.sampleRate = sampleRate;
    spec.channels = channels;
    spec.milliseconds = milliseconds;
    return WriteMp3(spec);
}

// A RIFF WAVE of the tone in IMA ADPCM (AV_CODEC_ID_ADPCM_IMA_WAV) or Microsoft ADPCM
// (AV_CODEC_ID_ADPCM_MS), in blocks of `blockSize` bytes (a power of two, 32 to 8,192).
inline std::vector<uint8_t> WriteAdpcmWave(AVCodecID codec, int sampleRate, int channels, int milliseconds,
                                           int blockSize) {
    using namespace media_writer_detail;
    const AVCodec* c = avcodec_find_encoder(codec);
    if (!c || !c->sample_fmts) return {};
    Writer w("wav");
    Encoder audio;
    if (!w.AddAudio(audio, codec, sampleRate, channels, 0, c->sample_fmts[0], blockSize) || !w.Begin())
        return {};
    if (!EncodeTone(w, audio, int64_t(sampleRate) * milliseconds / 1000)) return {};
    return w.Finish();
}
