// Ogg Vorbis through vorbisfile, read through the converter's StreamFunctions; 16-bit PCM out. A tune
// held in memory is decoded in parts, straight through libvorbis, giving vorbisfile's PCM.
#include "sound/sound_converter.h"

#include "core/log.h"
#include "core/tracked_memory.h"
#include "platform/win32_kernel.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

int32_t MovieAudioFlag = 0;
int32_t VorbisWordSize = 2;

namespace {

constexpr uint32_t kMovieAudioReadBytes = 65536;

size_t VorbisReadCallback(void* buffer, size_t size, size_t count, void* source) {
    auto* c = static_cast<SoundConverter*>(source);
    if (!c || size == 0 || size > UINT32_MAX || count > UINT32_MAX) return 0;
    VorbisSourceState& v = c->vorbis;
    if (!v.readAhead) return c->source.read(buffer, uint32_t(size), uint32_t(count), c->stream);
    uint64_t wanted = uint64_t(size) * count;
    uint64_t done = 0;
    while (done < wanted) {
        if (v.aheadUsed == v.aheadBytes) {
            v.aheadUsed = 0;
            v.aheadBytes = c->source.read(v.readAhead, 1, kMovieAudioReadBytes, c->stream);
            if (v.aheadBytes == 0) break;
        }
        uint64_t n = v.aheadBytes - v.aheadUsed;
        if (n > wanted - done) n = wanted - done;
        std::memcpy(static_cast<uint8_t*>(buffer) + done, v.readAhead + v.aheadUsed, size_t(n));
        v.aheadUsed += uint32_t(n);
        done += n;
    }
    return size_t(done / size);
}

int VorbisSeekCallback(void* source, ogg_int64_t offset, int origin) {
    auto* c = static_cast<SoundConverter*>(source);
    if (!c) return -1;
    VorbisSourceState& v = c->vorbis;
    // The source stands ahead of what was served by the bytes still buffered.
    if (origin == SEEK_CUR) offset -= ogg_int64_t(v.aheadBytes - v.aheadUsed);
    v.aheadBytes = v.aheadUsed = 0;
    if (offset > INT32_MAX || offset < INT32_MIN) return -1;
    return c->source.seek(c->stream, int32_t(offset), origin);
}

long VorbisTellCallback(void* source) {
    auto* c = static_cast<SoundConverter*>(source);
    if (!c) return -1;
    int32_t here = c->source.tell(c->stream);
    return here < 0 ? -1 : long(here) - long(c->vorbis.aheadBytes - c->vorbis.aheadUsed);
}

// The source belongs to the converter's owner.
int VorbisCloseCallback(void*) {
    return 0;
}

const ov_callbacks kCallbacks = {VorbisReadCallback, VorbisSeekCallback, VorbisCloseCallback,
                                 VorbisTellCallback};

} // namespace

int OpenVorbisSource(SoundConverter* c) {
    VorbisSourceState& v = c->vorbis;
    v.opened = 0;
    v.inDamage = 0;
    v.readAhead = nullptr;
    v.aheadBytes = v.aheadUsed = 0;
    if (c->movieAudio) {
        v.readAhead = static_cast<uint8_t*>(TRACKED_ALLOC(kMovieAudioReadBytes));
        if (!v.readAhead) return -1;
    }
    if (ov_open_callbacks(c, &v.file, nullptr, 0, kCallbacks) != 0) {
        FreeTrackedMemory(v.readAhead);
        v.readAhead = nullptr;
        return -1;
    }
    v.opened = 1;
    v.wordSize = VorbisWordSize == 1 ? 1 : 2;
    vorbis_info* info = ov_info(&v.file, -1);
    ogg_int64_t total = ov_pcm_total(&v.file, -1);
    // An unseekable or broken stream has no length; one longer than 4 GiB of PCM cannot be held.
    if (!info || info->channels <= 0 || info->rate <= 0 || info->rate > INT32_MAX || total < 0 ||
        uint64_t(total) * uint64_t(info->channels) * uint64_t(v.wordSize) > UINT32_MAX) {
        CloseVorbisSource(c);
        return -1;
    }
    // Chained streams must keep one format: the output format cannot change midway.
    for (long link = 1; link < ov_streams(&v.file); ++link) {
        vorbis_info* other = ov_info(&v.file, int(link));
        if (!other || other->channels != info->channels || other->rate != info->rate) {
            CloseVorbisSource(c);
            return -1;
        }
    }
    WAVEFORMATEX& f = c->format;
    std::memset(&f, 0, sizeof f);
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = WORD(info->channels);
    f.nSamplesPerSec = DWORD(info->rate);
    f.nBlockAlign = WORD(info->channels * v.wordSize);
    f.nAvgBytesPerSec = DWORD(uint64_t(f.nBlockAlign) * f.nSamplesPerSec);
    f.wBitsPerSample = WORD(8 * v.wordSize);
    f.cbSize = 0;
    c->outSize = kVorbisChunkBytes;
    c->dataSize = GetVorbisPcmBytes(c);
    c->method = ConverterMethod_Vorbis;
    return 0;
}

uint32_t GetVorbisPcmBytes(SoundConverter* c) {
    VorbisSourceState& v = c->vorbis;
    if (!v.opened) return 0;
    vorbis_info* info = ov_info(&v.file, -1);
    ogg_int64_t total = ov_pcm_total(&v.file, -1);
    if (!info || total < 0) return 0;
    return uint32_t(uint64_t(info->channels) * uint64_t(v.wordSize) * uint64_t(total));
}

int ReadVorbisChunkInto(SoundConverter* c, uint8_t* dest) {
    VorbisSourceState& v = c->vorbis;
    for (;;) {
        int section = 0;
        long got = ov_read(&v.file, reinterpret_cast<char*>(dest), int(kVorbisChunkBytes), 0, v.wordSize,
                           v.wordSize == 1 ? 0 : 1, &section);
        if (got == OV_HOLE) {
            // A damaged or missing page: vorbisfile has already moved past it, so decoding goes on
            // with the next whole page. Every hole consumes source bytes, so this loop ends.
            if (!v.inDamage) {
                v.inDamage = 1;
                AppendLogText("Ogg Vorbis データの破損箇所を読み飛ばしました\n");
            }
            continue;
        }
        if (got <= 0) return -1;
        v.inDamage = 0;
        return int(got);
    }
}

int ReadVorbisChunk(SoundConverter* c) {
    int got = ReadVorbisChunkInto(c, c->outBuffer);
    if (got < 0) return -1;
    c->validBytes = uint32_t(got);
    return 0;
}

int SeekVorbisSample(SoundConverter* c, uint32_t sample) {
    ov_pcm_seek(&c->vorbis.file, ogg_int64_t(sample));
    c->vorbis.inDamage = 0;
    c->validBytes = 0;
    c->readPosition = 0;
    c->decodedPosition = uint32_t(uint64_t(sample) * c->format.nBlockAlign);
    return 0;
}

int CloseVorbisSource(SoundConverter* c) {
    if (c->vorbis.opened) {
        ov_clear(&c->vorbis.file);
        c->vorbis.opened = 0;
    }
    FreeTrackedMemory(c->vorbis.readAhead);
    c->vorbis.readAhead = nullptr;
    return 0;
}

namespace {

// Every decoder past the first costs a decoder's set-up and one packet decoded twice: four keep the
// wait short without paying much more processor time than one.
constexpr int kMaxTuneParts = 4;
constexpr int kVorbisHeaders = 3;

// A page of the tune, found by its header alone; its checksum is checked when it is decoded.
struct TunePage {
    uint32_t offset, bytes;
    int64_t granule;     // -1: no packet ends on the page
    uint32_t firstFrame; // where the PCM of the packets ending on this page begins
    // The page a decoder starting here reads first: the last one before it on which a packet ends,
    // that packet (begun on that page) decoded only to lap into the next. -1 when no decoder can
    // start here.
    int32_t lead;
};

// One decoder walking a stretch of the tune's pages. The pages [at, end) are its own; [at, reserved)
// is the page under way, which nobody may take from it. Those three are guarded by the decode's
// lock; the decoder itself belongs to the worker's thread alone.
struct TuneWorker {
    VorbisPartsDecode* decode;
    uint32_t at, end, reserved;
    // Gives away every page it has not started to any worker that has run out: it runs at the
    // lowest priority, or it has no thread.
    bool yields;
    HANDLE thread;
    bool ready; // the decoder below is made
    ogg_sync_state sync;
    ogg_stream_state stream;
    vorbis_dsp_state dsp;
    vorbis_block block;
    uint32_t nextPage; // the page the stream takes next
    uint32_t frame;    // where its next PCM goes
    int headersLeft;   // header packets still to pass over at the start of the tune
};

} // namespace

struct VorbisPartsDecode {
    CRITICAL_SECTION lock;
    const uint8_t* image;
    uint32_t imageSize;
    int32_t wordSize;
    int channels;
    uint32_t frameBytes;
    uint32_t frames;
    uint32_t rate;  // frames a second: a stretch shorter than two is not worth splitting
    int parts;      // decoders at most once the caller waits
    uint8_t* dest;  // where the PCM goes: the caller's memory, or `block`
    uint8_t* block; // a block of the decode's own
    WAVEFORMATEX format;
    // The headers, read once: every worker's decoder shares them (and the codebooks built from
    // them, which decoding only reads).
    vorbis_info info;
    bool infoReady;
    uint32_t serial;
    TunePage* pages;
    uint32_t pageCount;
    int workers; // entries of `worker` in use; 0 is the decode left running
    TuneWorker worker[kMaxTuneParts + 1];
    bool started; // worker 0 holds the tune
    bool stop;    // set by a failed read or by dropping the decode
    bool broken;  // a read failed: the one-pass decode decides what the file gives
};

namespace {

uint32_t ReadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The page header at `at`: its length, or 0 when no whole page starts there.
uint32_t PageBytesAt(const uint8_t* image, uint32_t size, uint32_t at) {
    if (size - at < 27) return 0;
    const uint8_t* h = image + at;
    if (std::memcmp(h, "OggS", 4) != 0 || h[4] != 0 || (h[5] & ~0x07) != 0) return 0;
    const uint32_t segments = h[26];
    if (size - at - 27 < segments) return 0;
    uint32_t body = 0;
    for (uint32_t k = 0; k < segments; ++k)
        body += h[27 + k];
    const uint32_t bytes = 27 + segments + body;
    return size - at < bytes ? 0 : bytes;
}

int64_t PageGranule(const uint8_t* h) {
    return int64_t(uint64_t(ReadLe32(h + 6)) | uint64_t(ReadLe32(h + 10)) << 32);
}

// Packets begun and ended on the page.
int WholePackets(const uint8_t* h) {
    int ends = 0;
    for (int k = 0; k < h[26]; ++k)
        ends += h[27 + k] < 255;
    return (h[5] & 0x01) ? std::max(ends - 1, 0) : ends;
}

ogg_page PageView(const VorbisPartsDecode* d, uint32_t i) {
    uint8_t* h = const_cast<uint8_t*>(d->image + d->pages[i].offset);
    const long headerBytes = 27 + h[26];
    return ogg_page{h, headerBytes, h + headerBytes, long(d->pages[i].bytes) - headerBytes};
}

// Walks the tune's pages: false unless the image is one plain logical stream, page after page to
// its last byte, with positions that rise to the length vorbisfile gives it. Anything else is left
// to the one pass.
bool MapPages(VorbisPartsDecode* d) {
    uint32_t count = 0;
    for (uint32_t at = 0; at < d->imageSize; ++count) {
        const uint32_t bytes = PageBytesAt(d->image, d->imageSize, at);
        if (bytes == 0) return false;
        at += bytes;
    }
    if (count < 2) return false;
    d->pages = static_cast<TunePage*>(TRACKED_ALLOC(sizeof(TunePage) * count));
    if (!d->pages) return false;
    d->pageCount = count;
    uint32_t at = 0, firstSequence = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* h = d->image + at;
        TunePage& p = d->pages[i];
        p.offset = at;
        p.bytes = PageBytesAt(d->image, d->imageSize, at);
        p.granule = PageGranule(h);
        at += p.bytes;
        const bool first = i == 0, last = i + 1 == count;
        if (first) {
            d->serial = ReadLe32(h + 14);
            firstSequence = ReadLe32(h + 18);
        }
        if (bool(h[5] & 0x02) != first || bool(h[5] & 0x04) != last || (first && (h[5] & 0x01)) ||
            ReadLe32(h + 14) != d->serial || ReadLe32(h + 18) != firstSequence + i)
            return false;
    }
    return d->pages[count - 1].granule == int64_t(d->frames);
}

// Reads the headers into `info` (a decoder's worth of set-up, done once) and works out where each
// page's PCM begins and where a decoder may start: false when they do not add up.
bool ReadHeaders(VorbisPartsDecode* d) {
    vorbis_info_init(&d->info);
    d->infoReady = true;
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    ogg_stream_state stream;
    ogg_stream_init(&stream, int(d->serial));
    int headers = 0;
    bool failed = false;
    uint32_t headerPage = 0;
    for (; !failed && headerPage < d->pageCount && headers < kVorbisHeaders; ++headerPage) {
        ogg_page page = PageView(d, headerPage);
        failed = ogg_stream_pagein(&stream, &page) != 0;
        ogg_packet packet;
        int r = 0;
        while (!failed && headers < kVorbisHeaders && (r = ogg_stream_packetout(&stream, &packet)) != 0) {
            failed = r < 0 || vorbis_synthesis_headerin(&d->info, &comment, &packet) != 0;
            headers += !failed;
        }
    }
    ogg_stream_clear(&stream);
    vorbis_comment_clear(&comment);
    if (failed || headers < kVorbisHeaders || d->info.channels != d->channels ||
        d->info.rate != long(d->rate))
        return false;
    // headerPage is now the first page after the one the headers end on.
    int64_t frame = 0;
    int32_t leadPage = -1; // the last page past the headers on which a whole packet ends
    for (uint32_t i = 0; i < d->pageCount; ++i) {
        TunePage& p = d->pages[i];
        p.firstFrame = uint32_t(frame);
        p.lead = i == 0 ? 0 : leadPage;
        if (p.granule == -1) continue;
        if (p.granule < frame || p.granule > int64_t(d->frames) || (i < headerPage && p.granule != 0))
            return false;
        frame = p.granule;
        leadPage = i >= headerPage && WholePackets(d->image + p.offset) > 0 ? int32_t(i) : -1;
    }
    return true;
}

uint32_t FrameAt(const VorbisPartsDecode* d, uint32_t page) {
    return page < d->pageCount ? d->pages[page].firstFrame : d->frames;
}

// The first page in [from, to) a decoder may start at whose PCM begins at `frame` or later; `to`
// when there is none.
uint32_t StartPageFrom(const VorbisPartsDecode* d, uint32_t from, uint32_t to, uint32_t frame) {
    for (uint32_t i = from; i < to; ++i)
        if (d->pages[i].lead >= 0 && d->pages[i].firstFrame >= frame) return i;
    return to;
}

// Lock held: hands worker w, whose own pages are done, some of another's: every page a yielding
// worker has not started, or else the later half of the longest stretch worth splitting. False when
// nothing is left for it.
bool TakeFrames(VorbisPartsDecode* d, TuneWorker& w) {
    if (w.yields) return false;
    TuneWorker* longest = nullptr;
    uint32_t longestLeft = 0;
    for (int i = 0; i < d->workers; ++i) {
        TuneWorker& v = d->worker[i];
        if (&v == &w || v.reserved >= v.end) continue;
        if (v.yields) {
            const uint32_t from = StartPageFrom(d, v.reserved, v.end, 0);
            if (from == v.end) continue;
            w.at = w.reserved = from;
            w.end = v.end;
            v.end = from;
            return true;
        }
        const uint32_t left = FrameAt(d, v.end) - FrameAt(d, v.reserved);
        if (left >= 2 * d->rate && left > longestLeft) {
            longest = &v;
            longestLeft = left;
        }
    }
    if (!longest) return false;
    const uint32_t middle = StartPageFrom(d, longest->reserved + 1, longest->end,
                                          FrameAt(d, longest->reserved) + longestLeft / 2);
    if (middle == longest->end) return false;
    w.at = w.reserved = middle;
    w.end = longest->end;
    longest->end = middle;
    return true;
}

// A decoded sample times `scale`, rounded to the nearest (even on a tie); the caller holds it to
// the sample's range.
inline int ScaledSample(float sample, float scale) {
#if defined(__SSE2__)
    return _mm_cvtss_si32(_mm_set_ss(sample * scale));
#else
    return int(std::lrint(std::clamp(sample * scale, -scale - 1.f, scale)));
#endif
}

#if defined(__SSE2__)
// The eight decoded samples from p[j] on as 16-bit PCM: the conversion rounds as ScaledSample does,
// and the saturating pack holds the values to the range exactly as the scalar comparisons do.
inline __m128i ScaledEight(const float* p, uint32_t j, __m128 scale) {
    return _mm_packs_epi32(_mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(p + j), scale)),
                           _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(p + j + 4), scale)));
}
#endif

// The PCM vorbisfile's read gives for `frames` decoded frames: each sample times 32,768 (128 for
// 8-bit), rounded to the nearest (even on a tie), held to the sample's range; 8-bit samples unsigned.
void StorePcm(const VorbisPartsDecode* d, float** pcm, uint32_t frames, uint8_t* out) {
    const int channels = d->channels;
    uint32_t j = 0;
    if (d->wordSize == 1) {
        for (; j < frames; ++j)
            for (int c = 0; c < channels; ++c) {
                const int v = ScaledSample(pcm[c][j], 128.f);
                *out++ = uint8_t((v > 127 ? 127 : v < -128 ? -128 : v) + 128);
            }
        return;
    }
    auto* o = reinterpret_cast<int16_t*>(out);
#if defined(__SSE2__)
    // Eight frames at a time.
    const __m128 scale = _mm_set1_ps(32768.f);
    if (channels == 2) {
        const float *l = pcm[0], *r = pcm[1];
        for (; j + 8 <= frames; j += 8, o += 16) {
            const __m128i left = ScaledEight(l, j, scale), right = ScaledEight(r, j, scale);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi16(left, right));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi16(left, right));
        }
    } else if (channels == 1) {
        const float* m = pcm[0];
        for (; j + 8 <= frames; j += 8, o += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), ScaledEight(m, j, scale));
    }
#endif
    for (; j < frames; ++j)
        for (int c = 0; c < channels; ++c) {
            const int v = ScaledSample(pcm[c][j], 32768.f);
            *o++ = int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
        }
}

// Feeds page i, its checksum checked, to the worker's stream.
bool FeedPage(VorbisPartsDecode* d, TuneWorker& w, uint32_t i) {
    const TunePage& p = d->pages[i];
    char* buffer = ogg_sync_buffer(&w.sync, long(p.bytes));
    if (!buffer) return false;
    std::memcpy(buffer, d->image + p.offset, p.bytes);
    ogg_sync_wrote(&w.sync, long(p.bytes));
    ogg_page page;
    return ogg_sync_pageout(&w.sync, &page) == 1 && ogg_stream_pagein(&w.stream, &page) == 0;
}

bool MakeDecoder(VorbisPartsDecode* d, TuneWorker& w) {
    if (w.ready) return true;
    if (vorbis_synthesis_init(&w.dsp, &d->info) != 0) return false;
    vorbis_block_init(&w.dsp, &w.block);
    ogg_sync_init(&w.sync);
    ogg_stream_init(&w.stream, int(d->serial));
    w.ready = true;
    w.nextPage = d->pageCount;
    return true;
}

void ClearDecoder(TuneWorker& w) {
    if (!w.ready) return;
    vorbis_block_clear(&w.block);
    vorbis_dsp_clear(&w.dsp);
    ogg_stream_clear(&w.stream);
    ogg_sync_clear(&w.sync);
    w.ready = false;
}

// Sets the worker's decoder to give the PCM of the packets ending on page i and after: from the
// start of the tune, or lapping in from the last packet ending on the page's lead.
bool StartDecoderAt(VorbisPartsDecode* d, TuneWorker& w, uint32_t i) {
    ogg_sync_reset(&w.sync);
    ogg_stream_reset_serialno(&w.stream, int(d->serial));
    vorbis_synthesis_restart(&w.dsp);
    w.nextPage = i;
    w.frame = FrameAt(d, i);
    w.headersLeft = i == 0 ? kVorbisHeaders : 0;
    if (i == 0) return true;
    const int32_t lead = d->pages[i].lead;
    if (lead < 0 || !FeedPage(d, w, uint32_t(lead))) return false;
    ogg_packet packet, last;
    int got = 0, r = 0;
    while ((r = ogg_stream_packetout(&w.stream, &packet)) == 1) {
        last = packet; // stays in the stream's memory until the next page goes in
        ++got;
    }
    if (r < 0 || got == 0 || vorbis_synthesis(&w.block, &last) != 0 ||
        vorbis_synthesis_blockin(&w.dsp, &w.block) != 0 || vorbis_synthesis_pcmout(&w.dsp, nullptr) != 0)
        return false;
    // Pages between hold only the middle of one packet.
    for (uint32_t p = uint32_t(lead) + 1; p < i; ++p)
        if (!FeedPage(d, w, p) || ogg_stream_packetpeek(&w.stream, nullptr) != 0) return false;
    return true;
}

// Decodes the packets ending on page i into their place: false when the page does not give exactly
// the PCM its position says.
bool DecodePage(VorbisPartsDecode* d, TuneWorker& w, uint32_t i) {
    if (!MakeDecoder(d, w) || (w.nextPage != i && !StartDecoderAt(d, w, i)) || !FeedPage(d, w, i))
        return false;
    const uint32_t limit = FrameAt(d, i + 1);
    ogg_packet packet;
    int r = 0;
    while ((r = ogg_stream_packetout(&w.stream, &packet)) == 1) {
        if (w.headersLeft > 0) {
            --w.headersLeft;
            continue;
        }
        if (vorbis_synthesis(&w.block, &packet) != 0 || vorbis_synthesis_blockin(&w.dsp, &w.block) != 0)
            return false;
        float** pcm = nullptr;
        const int n = vorbis_synthesis_pcmout(&w.dsp, &pcm);
        if (n <= 0) continue;
        if (uint32_t(n) > limit - w.frame) return false;
        StorePcm(d, pcm, uint32_t(n), d->dest + uint64_t(w.frame) * d->frameBytes);
        vorbis_synthesis_read(&w.dsp, n);
        w.frame += uint32_t(n);
    }
    w.nextPage = i + 1;
    return r == 0 && w.frame == limit;
}

// Runs worker w until no pages are left for it or the decode stops.
void RunWorker(VorbisPartsDecode* d, TuneWorker& w) {
    for (;;) {
        EnterCriticalSection(&d->lock);
        if (d->stop || (w.at == w.end && !TakeFrames(d, w))) {
            w.reserved = w.at;
            LeaveCriticalSection(&d->lock);
            break;
        }
        const uint32_t page = w.at;
        w.reserved = page + 1;
        LeaveCriticalSection(&d->lock);
        // A hole, an error or a page out of place: the one-pass decode, which logs and skips
        // damage, decides what such a file gives.
        const bool decoded = DecodePage(d, w, page);
        EnterCriticalSection(&d->lock);
        if (!decoded) {
            d->broken = d->stop = true;
            w.reserved = w.at;
        } else {
            w.at = w.reserved;
        }
        LeaveCriticalSection(&d->lock);
    }
    ClearDecoder(w);
}

DWORD WINAPI TuneWorkerThread(LPVOID parameter) {
    auto& w = *static_cast<TuneWorker*>(parameter);
    RunWorker(w.decode, w);
    return 0;
}

bool GiveDestination(VorbisPartsDecode* d, uint8_t* dest) {
    if (d->dest) return true;
    if (!dest) dest = d->block = static_cast<uint8_t*>(TRACKED_ALLOC(d->frames * d->frameBytes));
    d->dest = dest;
    return dest != nullptr;
}

void WaitForWorkers(VorbisPartsDecode* d) {
    for (int i = 0; i < d->workers; ++i) {
        TuneWorker& w = d->worker[i];
        if (!w.thread) continue;
        WaitForSingleObject(w.thread, INFINITE);
        CloseHandle(w.thread);
        w.thread = nullptr;
    }
}

void FreePartsDecode(VorbisPartsDecode* d) {
    // The decoders go before the headers they were made from.
    for (TuneWorker& w : d->worker)
        ClearDecoder(w);
    if (d->infoReady) vorbis_info_clear(&d->info);
    FreeTrackedMemory(d->pages);
    DeleteCriticalSection(&d->lock);
    FreeTrackedMemory(d);
}

} // namespace

VorbisPartsDecode* PrepareVorbisPartsDecode(const void* image, uint32_t size, SoundConverter* c) {
    VorbisSourceState& v = c->vorbis;
    if (c->method != ConverterMethod_Vorbis || !v.opened || c->movieAudio || ov_streams(&v.file) != 1 ||
        !v.file.pcmlengths || v.file.pcmlengths[0] != 0)
        return nullptr;
    const uint32_t frameBytes = c->format.nBlockAlign;
    const uint32_t total = GetVorbisPcmBytes(c);
    if (frameBytes == 0 || total == 0 || total % frameBytes != 0 || c->format.nAvgBytesPerSec == 0 ||
        c->format.nSamplesPerSec == 0)
        return nullptr;
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    // A part of less than a second is not worth its thread and its decoder's set-up.
    uint32_t seconds = total / c->format.nAvgBytesPerSec;
    int parts = int(std::min<uint32_t>({system.dwNumberOfProcessors, seconds, uint32_t(kMaxTuneParts)}));
    if (parts < 2) return nullptr;
    auto* d = static_cast<VorbisPartsDecode*>(TRACKED_ALLOC_ZEROED(sizeof(VorbisPartsDecode)));
    if (!d) return nullptr;
    InitializeCriticalSection(&d->lock);
    d->image = static_cast<const uint8_t*>(image);
    d->imageSize = size;
    d->wordSize = v.wordSize;
    d->channels = c->format.nChannels;
    d->frameBytes = frameBytes;
    d->frames = total / frameBytes;
    d->rate = c->format.nSamplesPerSec;
    d->parts = parts;
    d->format = c->format;
    // The first decoder is made here, so that the codebooks every decoder shares are built before
    // any thread reads them.
    if (!MapPages(d) || !ReadHeaders(d) || !MakeDecoder(d, d->worker[0])) {
        FreePartsDecode(d);
        return nullptr;
    }
    return d;
}

int StartVorbisPartsDecode(VorbisPartsDecode* d, uint8_t* dest) {
    if (!GiveDestination(d, dest)) return -1;
    TuneWorker& w = d->worker[0];
    w.decode = d;
    w.at = w.reserved = 0;
    w.end = d->pageCount;
    w.yields = true;
    d->workers = 1;
    d->started = true;
    // Nobody waits for it yet: it gives way to the caller's own work. Without its thread, the
    // first use decodes the whole tune.
    w.thread = CreateThread(nullptr, 0, TuneWorkerThread, &w, CREATE_SUSPENDED, nullptr);
    if (w.thread) {
        SetThreadPriority(w.thread, THREAD_PRIORITY_LOWEST);
        ResumeThread(w.thread);
    }
    return 0;
}

int FinishVorbisPartsDecode(VorbisPartsDecode* d, WAVEFORMATEX* format, uint8_t** pcm, uint32_t* pcmSize) {
    if (!d) return -1;
    if (!GiveDestination(d, nullptr)) {
        FreePartsDecode(d);
        return -1;
    }
    // The caller waits now: the pages nobody has started are shared out between the caller and
    // threads at normal priority. The decode left running finishes only the page it is in (and
    // those up to the first page another decoder can start at).
    EnterCriticalSection(&d->lock);
    uint32_t from = 0, to = d->pageCount;
    if (d->started) {
        TuneWorker& background = d->worker[0];
        from = StartPageFrom(d, background.reserved, background.end, 0);
        to = background.end;
        background.end = from;
    }
    // Without a decode left running the caller takes the decoder made for it.
    const int first = d->started ? 1 : 0;
    const uint32_t fromFrame = FrameAt(d, from), toFrame = FrameAt(d, to);
    const uint32_t leftSeconds = (toFrame - fromFrame) / d->rate;
    const int helpers = int(std::min<uint32_t>(uint32_t(d->parts), std::max<uint32_t>(leftSeconds, 1)));
    uint32_t at = from;
    for (int i = 0; i < helpers; ++i) {
        TuneWorker& w = d->worker[first + i];
        const uint32_t endFrame =
            fromFrame + uint32_t(uint64_t(toFrame - fromFrame) * uint32_t(i + 1) / uint32_t(helpers));
        const uint32_t end = i + 1 == helpers ? to : StartPageFrom(d, at, to, endFrame);
        w.decode = d;
        w.at = w.reserved = at;
        w.end = end;
        at = end;
    }
    d->workers = first + helpers;
    LeaveCriticalSection(&d->lock);
    // The first of them is the caller itself; a thread that cannot be made leaves its pages to it.
    for (int i = 1; i < helpers; ++i) {
        TuneWorker& w = d->worker[first + i];
        w.thread = CreateThread(nullptr, 0, TuneWorkerThread, &w, 0, nullptr);
        if (!w.thread) {
            EnterCriticalSection(&d->lock);
            w.yields = true;
            LeaveCriticalSection(&d->lock);
        }
    }
    RunWorker(d, d->worker[first]);
    WaitForWorkers(d);
    const bool whole = !d->broken;
    if (whole) {
        *format = d->format;
        *pcm = d->dest;
        *pcmSize = d->frames * d->frameBytes;
    } else {
        FreeTrackedMemory(d->block);
    }
    FreePartsDecode(d);
    return whole ? 0 : -1;
}

void DropVorbisPartsDecode(VorbisPartsDecode* d) {
    if (!d) return;
    EnterCriticalSection(&d->lock);
    d->stop = true;
    LeaveCriticalSection(&d->lock);
    WaitForWorkers(d);
    FreeTrackedMemory(d->block);
    FreePartsDecode(d);
}

int DecodeVorbisImageInParts(const void* image, uint32_t size, SoundConverter* c, WAVEFORMATEX* format,
                             uint8_t** pcm, uint32_t* pcmSize) {
    return FinishVorbisPartsDecode(PrepareVorbisPartsDecode(image, size, c), format, pcm, pcmSize);
}
