// Demultiplexing and decoding over FFmpeg's libraries: see ffmpeg_media.h.
#include "platform/ffmpeg_media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/ffmpeg_library.h"

#include <cstring>
#include <deque>
#include <limits>
#include <mutex>

namespace ffmedia {
// Every FFmpeg call below resolves to one of these objects and goes through the table that
// fflib::Load() fills, which is why QuietLibraryLog and Open load the libraries before calling
// anything.
QUILLORN_FFMPEG_FORWARDERS()

namespace {

// The I/O context reads into a buffer of this size; it comes from av_malloc because the context
// owns it from then on, and the destructor frees it through io->buffer.
constexpr int kIoBufferBytes = 32768;
// Largest picture side kept at Open; at 16384 by 16384 the scratch buffer below takes 65536 ×
// 16385 + 256 = 1,073,807,616 bytes.
constexpr int kLargestSide = 16384;
// Opening decodes until every chosen stream has given a frame, within these bounds.
constexpr int kOpenPacketLimit = 4096;
// Open also stops once this many decoded frames wait, so a stream that never gives a frame cannot
// make the other stream's frames pile up without end.
constexpr size_t kOpenPendingLimit = 512;
constexpr AVRational kHundredNs = {1, 10000000};

// av_rescale_q rounds to the nearest unit: 3003 ticks of 1/90000 s give 333,667.
int64_t ToHundredNs(int64_t value, AVRational base) {
    return av_rescale_q(value, base, kHundredNs);
}

struct Pending {
    Stream stream;
    AVFrame* frame;
};

// A read position over the byte source, as FFmpeg's I/O context sees it.
struct Cursor {
    ByteSource source;
    int64_t position = 0;
    // Set by a failing read; Open and ReadNext use it to tell a read error from the end of the
    // data, and Seek clears it.
    bool failed = false;
};

// The I/O context's read callback returns the bytes copied or a negative AVERROR. When the size is
// known, a position at or past it means end of data without calling the source (size 1000,
// position 1000). A source that reports more bytes than were asked for is held to size.
int ReadPacket(void* opaque, uint8_t* buffer, int size) {
    Cursor* c = static_cast<Cursor*>(opaque);
    if (c->source.size >= 0 && c->position >= c->source.size) return AVERROR_EOF;
    int64_t got = c->source.read(c->source.context, c->position, buffer, size);
    if (got < 0) {
        c->failed = true;
        return AVERROR(EIO);
    }
    if (got == 0) return AVERROR_EOF;
    if (got > size) got = size;
    c->position += got;
    return int(got);
}

// Moving only changes a number, so AVSEEK_FORCE is masked off. SEEK_END needs a known size: size
// 1000 with offset -10 gives 990. A target past the end is accepted, and the next read then
// reports end of data when the size is known.
int64_t SeekSource(void* opaque, int64_t offset, int whence) {
    Cursor* c = static_cast<Cursor*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return c->source.size >= 0 ? c->source.size : -1;
    int64_t target;
    if (whence == SEEK_SET)
        target = offset;
    else if (whence == SEEK_CUR)
        target = c->position + offset;
    else if (whence == SEEK_END && c->source.size >= 0)
        target = c->source.size + offset;
    else
        return -1;
    if (target < 0) return -1;
    c->position = target;
    return target;
}

// A demultiplexer over the byte source: the I/O context and the format context.
struct Demuxer {
    // Its address is the opaque pointer the I/O context passes to both callbacks, so a Demuxer
    // must stay where it was opened: here it lives as a local or inside the heap-held State.
    Cursor cursor;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;

    // This also runs after a failed Open, where closing a null format does nothing. With
    // AVFMT_FLAG_CUSTOM_IO, closing leaves pb alone, so the I/O context is freed here. Its buffer
    // is read from io->buffer because the context may have replaced the one first given.
    ~Demuxer() {
        avformat_close_input(&format);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    // Probes the data and reads the stream headers; false when it is no format FFmpeg knows.
    bool Open(const ByteSource& source) {
        cursor.source = source;
        auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
        if (!buffer) return false;
        io = avio_alloc_context(buffer, kIoBufferBytes, 0, &cursor, &ReadPacket, nullptr, &SeekSource);
        if (!io) {
            av_free(buffer);
            return false;
        }
        io->seekable = source.size >= 0 ? AVIO_SEEKABLE_NORMAL : 0;
        if (!(format = avformat_alloc_context())) return false;
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (avformat_open_input(&format, nullptr, nullptr, nullptr) < 0) {
            format = nullptr; // freed by the failed open
            return false;
        }
        // This reads ahead, possibly decoding some packets, to fill in stream parameters; on
        // failure the destructor still closes the format.
        return avformat_find_stream_info(format, nullptr) >= 0;
    }
};

// Estimated durations of small files can be far out (an MPEG program stream's is taken from its
// few time-stamped packs): below this size the packets are read once to find the true end.
constexpr int64_t kScanBytesLimit = 32 << 20;

// The end of the last packet of the given streams, in 100 ns units; -1 when none has a time.
int64_t ScanEnd(const ByteSource& source, int videoIndex, int audioIndex) {
    // The scan uses its own demultiplexer over the same source, so it leaves the decoder's read
    // position untouched.
    Demuxer d;
    if (!d.Open(source)) return -1;
    AVPacket* p = av_packet_alloc();
    if (!p) return -1;
    // An index of -1 matches no packet, so a stream that did not open is not scanned. Gap example:
    // pts 5 with dts 4 sets the gap to 1, and a later packet with only dts 6 is placed at 7.
    int64_t end = -1, videoGap = 0, audioGap = 0;
    while (av_read_frame(d.format, p) >= 0) {
        if (p->stream_index == videoIndex || p->stream_index == audioIndex) {
            const AVStream* st = d.format->streams[p->stream_index];
            // A packet with no presentation time is placed by its decoding time and the last
            // known gap between the two (parsed MPEG pictures are decoded a frame early).
            int64_t& gap = p->stream_index == videoIndex ? videoGap : audioGap;
            int64_t t = p->pts;
            if (t != AV_NOPTS_VALUE && p->dts != AV_NOPTS_VALUE)
                gap = p->pts - p->dts;
            else if (p->dts != AV_NOPTS_VALUE)
                t = p->dts + gap;
            int64_t length = p->duration > 0 ? ToHundredNs(p->duration, st->time_base) : 0;
            if (length == 0 && p->stream_index == videoIndex) {
                // Parsed MPEG pictures carry no duration: a picture lasts one frame.
                AVRational rate = av_guess_frame_rate(d.format, d.format->streams[videoIndex], nullptr);
                // One frame in 100 ns units, rounded: 30000/1001 frames a second give 10,000,000 ×
                // 1001 / 30000 = 333,667.
                if (rate.num > 0 && rate.den > 0) length = av_rescale(10000000, rate.den, rate.num);
            }
            // The end stays in the file's own timeline; Open subtracts the origin from it.
            if (t != AV_NOPTS_VALUE) end = std::max(end, ToHundredNs(t, st->time_base) + length);
        }
        av_packet_unref(p);
    }
    av_packet_free(&p);
    return end;
}

} // namespace

// Everything behind a MediaDecoder. Open fills it, then ReadNext pulls units through Step (read,
// feed, drain into pending) and the Convert methods. Seek resets the tracks and the pending list.
struct MediaDecoder::State {
    Demuxer demuxer;
    AVFormatContext* format = nullptr; // the demultiplexer's
    AVPacket* packet = nullptr;
    // This frame is only a receiving slot: Drain clones it into the pending list and unrefs it
    // before the next receive.
    AVFrame* frame = nullptr;

    struct Track {
        int index = -1;
        AVCodecContext* codec = nullptr;
        AVRational timeBase{1, 1};
        bool flushed = false;   // the end of the data was sent to the decoder
        bool drained = false;   // and the decoder gave its last frame
        int64_t skipUntil = -1; // after a seek: drop what ends before this time
        int64_t nextTime = 0;   // where a frame without a time stamp is placed
        bool open() const { return codec != nullptr; }
    };
    Track video, audio;

    VideoInfo videoInfo;
    int bitsPerPixel = 24;
    bool bottomUp = true;
    SwsContext* scaler = nullptr;
    uint8_t* scratch = nullptr;
    size_t scratchSize = 0;

    AudioInfo audioInfo;
    AVChannelLayout outLayout{};
    SwrContext* resampler = nullptr;
    int resamplerFormat = -1, resamplerRate = 0;
    AVChannelLayout resamplerLayout{};

    int64_t origin = 0; // 100 ns: the file's own start time, subtracted from every time stamp
    int64_t duration = 0;
    // Set once av_read_frame fails; from then on Step only flushes the decoders, until Seek clears
    // it.
    bool demuxEnded = false;
    // Decoded frames from both streams, in the order the decoders gave them; ReadNext converts
    // them from the front.
    std::deque<Pending> pending;

    ~State() {
        for (Pending& p : pending)
            av_frame_free(&p.frame);
        CloseTrack(video);
        CloseTrack(audio);
        sws_freeContext(scaler);
        av_freep(&scratch);
        swr_free(&resampler);
        av_channel_layout_uninit(&outLayout);
        av_channel_layout_uninit(&resamplerLayout);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }

    // avcodec_free_context nulls codec, which is what open() tests; the index goes to -1 so it
    // matches no stream.
    static void CloseTrack(Track& t) {
        avcodec_free_context(&t.codec);
        t.index = -1;
    }

    Track* TrackOf(int streamIndex) {
        if (video.open() && streamIndex == video.index) return &video;
        if (audio.open() && streamIndex == audio.index) return &audio;
        return nullptr;
    }

    // --- decoding ---

    bool OpenTrack(Track& t, int index) {
        AVStream* st = format->streams[index];
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec) return false;
        t.codec = avcodec_alloc_context3(codec);
        if (!t.codec) return false;
        if (avcodec_parameters_to_context(t.codec, st->codecpar) < 0) {
            avcodec_free_context(&t.codec);
            return false;
        }
        t.codec->pkt_timebase = st->time_base;
        t.codec->thread_count = 1;
        if (avcodec_open2(t.codec, codec, nullptr) < 0) {
            avcodec_free_context(&t.codec);
            return false;
        }
        t.index = index;
        t.timeBase = st->time_base;
        return true;
    }

    // Moves every frame the track's decoder has ready into the pending list.
    void Drain(Track& t, Stream kind) {
        for (;;) {
            // The decoder wants more input before it can give another frame when this returns
            // EAGAIN; a clone that fails drops that frame.
            int rc = avcodec_receive_frame(t.codec, frame);
            if (rc == AVERROR(EAGAIN)) return;
            if (rc == AVERROR_EOF) {
                t.drained = true;
                return;
            }
            if (rc < 0) {
                // A frame the decoder could not rebuild; once flushed there is nothing more.
                if (t.flushed) {
                    t.drained = true;
                    return;
                }
                continue;
            }
            AVFrame* kept = av_frame_clone(frame);
            av_frame_unref(frame);
            if (kept) pending.push_back({kind, kept});
        }
    }

    // A null packet starts the decoder's draining, and once flushed, later calls do nothing.
    // EAGAIN means the decoder's output is full, so the ready frames are drained and the packet is
    // sent once more.
    void Feed(Track& t, Stream kind, const AVPacket* p) {
        if (t.flushed) return;
        int rc = avcodec_send_packet(t.codec, p);
        if (rc == AVERROR(EAGAIN)) {
            Drain(t, kind);
            rc = avcodec_send_packet(t.codec, p);
        }
        // A packet the decoder refuses is damaged data: skip it, the next may decode.
        if (!p) t.flushed = true;
        Drain(t, kind);
    }

    // Reads one packet and decodes it; false when nothing more can come out.
    bool Step() {
        // After the data ends, each call sends every undrained decoder a null packet once and
        // takes what comes out; from here on Step always returns false.
        if (demuxEnded) {
            if (video.open() && !video.drained) Feed(video, Stream::Video, nullptr);
            if (audio.open() && !audio.drained) Feed(audio, Stream::Audio, nullptr);
            return false;
        }
        int rc = av_read_frame(format, packet);
        if (rc < 0) {
            // The end of the data, or data the demultiplexer cannot follow: what was read stands.
            demuxEnded = true;
            // This returns true so the caller comes back, and the next Step flushes the decoders.
            return true;
        }
        if (video.open() && packet->stream_index == video.index)
            Feed(video, Stream::Video, packet);
        else if (audio.open() && packet->stream_index == audio.index)
            Feed(audio, Stream::Audio, packet);
        av_packet_unref(packet);
        return true;
    }

    // --- conversion ---

    int64_t FrameTime(Track& t, const AVFrame* f) {
        int64_t ts = f->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE) return t.nextTime;
        return ToHundredNs(ts, t.timeBase) - origin;
    }

    // False when the picture is dropped (before a seek target) or cannot be converted.
    bool ConvertPicture(const AVFrame* f, DecodedUnit* out) {
        int64_t start = FrameTime(video, f);
        // The length comes from the stream's frame rate, else from the packet's duration, else it
        // is 1, so stop always exceeds start.
        int64_t length = videoInfo.frameDuration;
        if (length <= 0 && f->pkt_duration > 0) length = ToHundredNs(f->pkt_duration, video.timeBase);
        if (length <= 0) length = 1;
        int64_t stop = start + length;
        video.nextTime = stop;
        if (video.skipUntil >= 0) {
            // A picture that ends exactly at the target is dropped: with skipUntil 1,000,000, one
            // stopping at 1,000,000 goes and the next is kept, and the first kept picture ends the
            // skipping.
            if (stop <= video.skipUntil) return false;
            video.skipUntil = -1;
        }
        AVPixelFormat target = bitsPerPixel == 32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
        // Every picture is scaled to the size fixed at Open, so a stream that changes size midway
        // still gives pictures of that size.
        scaler = sws_getCachedContext(scaler, f->width, f->height, AVPixelFormat(f->format), videoInfo.width,
                                      videoInfo.height, target, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler) return false;
        // The scaler writes whole vectors, past the end of a row: it draws into a roomy buffer of
        // its own, and the rows are copied from there.
        int scratchStride = int((int64_t(videoInfo.width) * 4 + 63) & ~63);
        size_t scratchBytes = size_t(scratchStride) * (videoInfo.height + 1) + 256;
        if (scratchSize < scratchBytes) {
            av_freep(&scratch);
            scratch = static_cast<uint8_t*>(av_malloc(scratchBytes));
            scratchSize = scratch ? scratchBytes : 0;
            if (!scratch) return false;
        }
        uint8_t* planes[4] = {scratch, nullptr, nullptr, nullptr};
        int strides[4] = {scratchStride, 0, 0, 0};
        // sws_scale returns the rows it wrote; anything short of the full height fails the
        // picture.
        if (sws_scale(scaler, f->data, f->linesize, 0, f->height, planes, strides) != videoInfo.height)
            return false;
        // Width 101 at 24 bits gives rows of 304 bytes, of which 303 are copied; the last byte
        // stays 0.
        int64_t row = RowBytes(videoInfo.width, bitsPerPixel);
        size_t used = size_t(videoInfo.width) * (bitsPerPixel / 8);
        out->data.assign(size_t(row * videoInfo.height), 0);
        for (int y = 0; y < videoInfo.height; ++y) {
            int to = bottomUp ? videoInfo.height - 1 - y : y;
            std::memcpy(out->data.data() + to * row, scratch + size_t(y) * scratchStride, used);
        }
        out->stream = Stream::Video;
        out->start = start;
        out->stop = stop;
        return true;
    }

    bool ConvertSound(const AVFrame* f, DecodedUnit* out) {
        if (f->nb_samples <= 0 || f->sample_rate <= 0 || f->ch_layout.nb_channels <= 0) return false;
        // The output is always 16-bit, interleaved, at the rate and layout found at Open, so a
        // frame whose source format changes midway is rebuilt into the same output.
        if (!resampler || resamplerFormat != f->format || resamplerRate != f->sample_rate ||
            av_channel_layout_compare(&resamplerLayout, &f->ch_layout) != 0) {
            swr_free(&resampler);
            if (swr_alloc_set_opts2(&resampler, &outLayout, AV_SAMPLE_FMT_S16, audioInfo.sampleRate,
                                    const_cast<AVChannelLayout*>(&f->ch_layout), AVSampleFormat(f->format),
                                    f->sample_rate, 0, nullptr) < 0 ||
                swr_init(resampler) < 0) {
                swr_free(&resampler);
                return false;
            }
            resamplerFormat = f->format;
            resamplerRate = f->sample_rate;
            av_channel_layout_uninit(&resamplerLayout);
            if (av_channel_layout_copy(&resamplerLayout, &f->ch_layout) < 0) return false;
        }
        // An upper bound on the output samples for this input, counting what the resampler still
        // holds.
        int room = swr_get_out_samples(resampler, f->nb_samples);
        if (room <= 0) return false;
        int frameBytes = 2 * audioInfo.channels;
        out->data.resize(size_t(room) * frameBytes);
        uint8_t* planes[1] = {out->data.data()};
        int got = swr_convert(resampler, planes, room, const_cast<const uint8_t**>(f->extended_data),
                              f->nb_samples);
        if (got <= 0) return false;
        out->data.resize(size_t(got) * frameBytes);

        int64_t start = FrameTime(audio, f);
        // 1024 samples at 48,000 Hz last 213,333 units.
        int64_t stop = start + av_rescale(got, 10000000, audioInfo.sampleRate);
        audio.nextTime = stop;
        if (audio.skipUntil >= 0) {
            if (stop <= audio.skipUntil) return false;
            if (start < audio.skipUntil) {
                // Start 0 and skipUntil 100,000 at 48,000 Hz: 480 samples, which is 1,920 bytes of
                // stereo, are cut and start moves to 100,000, while stop stays.
                int64_t cut = av_rescale(audio.skipUntil - start, audioInfo.sampleRate, 10000000);
                if (cut >= got) return false;
                out->data.erase(out->data.begin(), out->data.begin() + cut * frameBytes);
                start += av_rescale(cut, 10000000, audioInfo.sampleRate);
            }
            audio.skipUntil = -1;
        }
        out->stream = Stream::Audio;
        out->start = start;
        out->stop = stop;
        return true;
    }

    void ClearPending() {
        for (Pending& p : pending)
            av_frame_free(&p.frame);
        pending.clear();
    }
};

MediaDecoder::MediaDecoder(std::unique_ptr<State> state) : s_(std::move(state)) {}
// Defaulted here, where State is complete, because unique_ptr<State> must be able to destroy it.
MediaDecoder::~MediaDecoder() = default;

// The level is set through the loaded library, so nothing happens when loading fails; call_once
// sets it a single time, even across threads.
void MediaDecoder::QuietLibraryLog() {
    if (!fflib::Load()) return;
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// Order of work: load the libraries, probe the bytes, open the best streams, fix the origin and
// duration, then decode until each stream has given a frame. Frames decoded here stay pending and
// are the first ones ReadNext returns.
std::unique_ptr<MediaDecoder> MediaDecoder::Open(const ByteSource& source, const char** why) {
    auto fail = [why](const char* text) -> std::unique_ptr<MediaDecoder> {
        if (why) *why = text;
        return nullptr;
    };
    QuietLibraryLog();
    if (!fflib::Load()) return fail("FFmpeg's libraries could not be loaded");
    if (!source.read) return fail("no byte source");
    auto s = std::make_unique<State>();
    s->packet = av_packet_alloc();
    s->frame = av_frame_alloc();
    if (!s->packet || !s->frame) return fail("out of memory");
    if (!s->demuxer.Open(source)) {
        return fail(s->demuxer.cursor.failed ? "the data could not be read"
                                             : "not a media format this system knows");
    }
    s->format = s->demuxer.format;

    // -1 when there is none; a rejected stream is also set to -1, so ScanEnd and the audio choice
    // ignore it.
    int videoIndex = av_find_best_stream(s->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (videoIndex >= 0) {
        const AVCodecParameters* p = s->format->streams[videoIndex]->codecpar;
        // Cover pictures (attached pictures) are not a movie.
        if ((s->format->streams[videoIndex]->disposition & AV_DISPOSITION_ATTACHED_PIC) || p->width <= 0 ||
            p->height <= 0 || !s->OpenTrack(s->video, videoIndex))
            videoIndex = -1;
    }
    // The chosen video stream is passed as the related stream, so audio belonging with it is
    // preferred; -1 means no preference.
    int audioIndex = av_find_best_stream(s->format, AVMEDIA_TYPE_AUDIO, -1, videoIndex, nullptr, 0);
    if (audioIndex >= 0) {
        const AVCodecParameters* p = s->format->streams[audioIndex]->codecpar;
        if (p->sample_rate <= 0 || p->ch_layout.nb_channels <= 0 || !s->OpenTrack(s->audio, audioIndex))
            audioIndex = -1;
    }
    if (!s->video.open() && !s->audio.open()) return fail("no video or audio stream that decodes");

    // Times count from the earliest start of the chosen streams.
    bool haveOrigin = false;
    // Video starting at 0.5 s and audio at 0.3 s give an origin of 3,000,000.
    for (const State::Track* t : {&s->video, &s->audio}) {
        if (!t->open()) continue;
        const AVStream* st = s->format->streams[t->index];
        if (st->start_time == AV_NOPTS_VALUE) continue;
        int64_t start = ToHundredNs(st->start_time, st->time_base);
        s->origin = haveOrigin ? std::min(s->origin, start) : start;
        haveOrigin = true;
    }
    if (!haveOrigin && s->format->start_time != AV_NOPTS_VALUE)
        s->origin = ToHundredNs(s->format->start_time, AV_TIME_BASE_Q);
    // The scan runs only when the size is known and at most 32 MiB.
    if (source.size >= 0 && source.size <= kScanBytesLimit) {
        int64_t end = ScanEnd(source, s->video.index, s->audio.index);
        if (end > s->origin) s->duration = end - s->origin;
    }
    if (s->duration <= 0 && s->format->duration != AV_NOPTS_VALUE && s->format->duration > 0)
        s->duration = ToHundredNs(s->format->duration, AV_TIME_BASE_Q);

    // Decode until each stream has shown a frame; a stream that gives none is left out.
    bool sawVideo = false, sawAudio = false;
    // Each pass rechecks all pending frames, then reads one more packet. The picture size and the
    // sound parameters are those of each stream's first decoded frame, not of the stream headers.
    for (int packets = 0; packets < kOpenPacketLimit && s->pending.size() < kOpenPendingLimit; ++packets) {
        for (const Pending& p : s->pending) {
            if (p.stream == Stream::Video && !sawVideo) {
                sawVideo = true;
                s->videoInfo.width = p.frame->width;
                s->videoInfo.height = p.frame->height;
            }
            if (p.stream == Stream::Audio && !sawAudio) {
                sawAudio = true;
                s->audioInfo.sampleRate = p.frame->sample_rate;
                s->audioInfo.channels = p.frame->ch_layout.nb_channels;
            }
        }
        if ((sawVideo || !s->video.open()) && (sawAudio || !s->audio.open())) break;
        bool more = s->Step();
        // The loop stops once the data has ended and every open decoder is drained; a false Step
        // before then still lets it flush them.
        if (!more && (s->video.drained || !s->video.open()) && (s->audio.drained || !s->audio.open())) break;
    }
    // Units of a stream that is dropped now never come out.
    auto drop = [&s](State::Track& t, Stream kind) {
        State::CloseTrack(t);
        for (auto it = s->pending.begin(); it != s->pending.end();) {
            if (it->stream == kind) {
                av_frame_free(&it->frame);
                it = s->pending.erase(it);
            } else {
                ++it;
            }
        }
    };
    // A stream that gave no frame, or a picture with a side outside 1 to kLargestSide, is closed.
    if (s->video.open() && (!sawVideo || s->videoInfo.width <= 0 || s->videoInfo.height <= 0 ||
                            s->videoInfo.width > kLargestSide || s->videoInfo.height > kLargestSide))
        drop(s->video, Stream::Video);
    if (s->audio.open() && (!sawAudio || s->audioInfo.sampleRate <= 0 || s->audioInfo.channels <= 0))
        drop(s->audio, Stream::Audio);
    if (!s->video.open() && !s->audio.open()) {
        if (s->demuxer.cursor.failed) return fail("the data could not be read");
        return fail("no frame could be decoded");
    }
    if (s->video.open()) {
        // The guessed frame rate gives each picture's length: 25 frames a second give 400,000.
        AVRational rate = av_guess_frame_rate(s->format, s->format->streams[s->video.index], nullptr);
        if (rate.num > 0 && rate.den > 0)
            s->videoInfo.frameDuration = av_rescale(10000000, rate.den, rate.num);
    }
    if (s->audio.open()) {
        // The output layout is FFmpeg's default for the channel count; 2 channels give stereo.
        av_channel_layout_default(&s->outLayout, s->audioInfo.channels);
    }
    if (s->duration <= 0) {
        for (const State::Track* t : {&s->video, &s->audio}) {
            if (!t->open()) continue;
            const AVStream* st = s->format->streams[t->index];
            if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
                s->duration = std::max(s->duration, ToHundredNs(st->duration, st->time_base));
        }
    }
    return std::unique_ptr<MediaDecoder>(new MediaDecoder(std::move(s)));
}

bool MediaDecoder::HasVideo() const {
    return s_->video.open();
}
bool MediaDecoder::HasAudio() const {
    return s_->audio.open();
}
VideoInfo MediaDecoder::Video() const {
    return s_->video.open() ? s_->videoInfo : VideoInfo{};
}
AudioInfo MediaDecoder::Audio() const {
    return s_->audio.open() ? s_->audioInfo : AudioInfo{};
}
int64_t MediaDecoder::Duration() const {
    return s_->duration;
}

const char* MediaDecoder::ContainerName() const {
    return s_->format && s_->format->iformat && s_->format->iformat->name ? s_->format->iformat->name : "";
}

bool MediaDecoder::SetVideoFormat(int bitsPerPixel, bool bottomUp) {
    if (bitsPerPixel != 24 && bitsPerPixel != 32) return false;
    s_->bitsPerPixel = bitsPerPixel;
    s_->bottomUp = bottomUp;
    return true;
}

// Pending frames are converted from the front; one that is skipped or fails conversion is freed
// and the next is tried. With none left, Step reads more; a false Step with nothing pending ends
// the stream, reported as Failed when a read failed.
ReadResult MediaDecoder::ReadNext(DecodedUnit* out) {
    State& s = *s_;
    for (;;) {
        while (!s.pending.empty()) {
            Pending p = s.pending.front();
            s.pending.pop_front();
            bool ok =
                p.stream == Stream::Video ? s.ConvertPicture(p.frame, out) : s.ConvertSound(p.frame, out);
            av_frame_free(&p.frame);
            if (ok) return ReadResult::Unit;
        }
        if (!s.Step() && s.pending.empty()) {
            if (s.demuxer.cursor.failed) return ReadResult::Failed;
            return ReadResult::End;
        }
    }
}

bool MediaDecoder::Seek(int64_t time) {
    State& s = *s_;
    if (time < 0) time = 0;
    // The target is in AV_TIME_BASE units (microseconds) on the file's own timeline: time
    // 25,000,000 with origin 0 gives 2,500,000.
    int64_t target = av_rescale_q(time + s.origin, kHundredNs, AV_TIME_BASE_Q);
    // The open lower bound lets FFmpeg land at or before the target; if that fails, av_seek_frame
    // backward is tried.
    if (avformat_seek_file(s.format, -1, std::numeric_limits<int64_t>::min(), target, target, 0) < 0 &&
        av_seek_frame(s.format, -1, target, AVSEEK_FLAG_BACKWARD) < 0) {
        // Some raw streams seek by byte only; the start is always byte 0.
        if (time != 0 || av_seek_frame(s.format, -1, 0, AVSEEK_FLAG_BYTE) < 0) return false;
    }
    // Frames decoded before the jump are dropped, and each decoder is flushed so that nothing from
    // before the jump comes out.
    s.ClearPending();
    for (State::Track* t : {&s.video, &s.audio}) {
        if (!t->open()) continue;
        avcodec_flush_buffers(t->codec);
        t->flushed = t->drained = false;
        // Each track drops or cuts what ends before the target, and frames without times are
        // placed from it.
        t->skipUntil = time;
        t->nextTime = time;
    }
    // The resampler is freed along with any samples it held, and ConvertSound rebuilds it.
    swr_free(&s.resampler);
    s.demuxEnded = false;
    s.demuxer.cursor.failed = false;
    return true;
}

} // namespace ffmedia
