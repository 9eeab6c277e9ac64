// Ogg Vorbis through vorbisfile, read through the converter's StreamFunctions; 16-bit PCM out.
#include "sound/sound_converter.h"

#include "core/log.h"
#include "core/tracked_memory.h"
#include "platform/win32_kernel.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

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

// A private reader over a file image, so that several decoders can walk one image at once.
struct ImageCursor {
    const uint8_t* data;
    size_t size;
    size_t at;
};

size_t ImageRead(void* buffer, size_t size, size_t count, void* source) {
    auto* r = static_cast<ImageCursor*>(source);
    if (size == 0) return 0;
    size_t n = std::min(count, (r->size - r->at) / size);
    std::memcpy(buffer, r->data + r->at, n * size);
    r->at += n * size;
    return n;
}

int ImageSeek(void* source, ogg_int64_t offset, int origin) {
    auto* r = static_cast<ImageCursor*>(source);
    ogg_int64_t base = origin == SEEK_SET   ? 0
                       : origin == SEEK_CUR ? ogg_int64_t(r->at)
                                            : ogg_int64_t(r->size);
    ogg_int64_t to = base + offset;
    if (to < 0 || to > ogg_int64_t(r->size)) return -1;
    r->at = size_t(to);
    return 0;
}

long ImageTell(void* source) {
    return long(static_cast<ImageCursor*>(source)->at);
}

int ImageClose(void*) {
    return 0;
}

const ov_callbacks kImageCallbacks = {ImageRead, ImageSeek, ImageClose, ImageTell};

// Every decoder past the first parses the headers again and seeks (about a millisecond each, a
// hundredth of a minute of a tune): four keep the wait short without paying much more processor
// time than one.
constexpr int kMaxTuneParts = 4;
// Bytes asked of one read: a packet's worth or two, so that a decoder giving its frames away is
// never long in the middle of a read.
constexpr uint32_t kTuneReadBytes = 8192;

// One decoder walking a stretch of the tune. The frames [at, end) are its own; [at, reserved) is the
// read under way, which nobody may take from it. Those three are guarded by the decode's lock; the
// decoder itself belongs to the worker's thread alone.
struct TuneWorker {
    VorbisPartsDecode* decode;
    uint32_t at, end, reserved;
    // Gives away every frame it has not started to any worker that has run out: it runs at the
    // lowest priority, or it has no thread.
    bool yields;
    HANDLE thread;
    ImageCursor cursor;
    OggVorbis_File file;
    bool opened;
    uint32_t decoderAt; // the frame the decoder stands at
};

} // namespace

struct VorbisPartsDecode {
    CRITICAL_SECTION lock;
    const uint8_t* image;
    uint32_t imageSize;
    int32_t wordSize;
    uint32_t frameBytes;
    uint32_t frames;
    uint32_t rate;  // frames a second: a stretch shorter than two is not worth splitting
    int parts;      // decoders at most once the caller waits
    uint8_t* dest;  // where the PCM goes: the caller's memory, or `block`
    uint8_t* block; // a block of the decode's own
    WAVEFORMATEX format;
    int workers; // entries of `worker` in use; 0 is the decode left running
    TuneWorker worker[kMaxTuneParts + 1];
    bool started; // worker 0 holds the tune
    bool stop;    // set by a failed read or by dropping the decode
    bool broken;  // a read failed: the one-pass decode decides what the file gives
};

namespace {

// Lock held: hands worker w, whose own frames are done, some of another's: every frame a yielding
// worker has not started, or else the later half of the longest stretch worth splitting. False when
// nothing is left for it.
bool TakeFrames(VorbisPartsDecode* d, TuneWorker& w) {
    if (w.yields) return false;
    TuneWorker* longest = nullptr;
    uint32_t longestLeft = 0;
    for (int i = 0; i < d->workers; ++i) {
        TuneWorker& v = d->worker[i];
        const uint32_t left = v.end - v.reserved;
        if (&v == &w || left == 0) continue;
        if (v.yields) {
            w.at = w.reserved = v.reserved;
            w.end = v.end;
            v.end = v.reserved;
            return true;
        }
        if (left >= 2 * d->rate && left > longestLeft) {
            longest = &v;
            longestLeft = left;
        }
    }
    if (!longest) return false;
    const uint32_t middle = longest->reserved + longestLeft / 2;
    w.at = w.reserved = middle;
    w.end = longest->end;
    longest->end = middle;
    return true;
}

// Decodes up to `frames` frames at frame `at` into their place; the bytes decoded, 0 or below when
// the tune cannot give them.
long DecodeFrames(VorbisPartsDecode* d, TuneWorker& w, uint32_t at, uint32_t frames) {
    if (!w.opened) {
        w.cursor = {d->image, d->imageSize, 0};
        if (ov_open_callbacks(&w.cursor, &w.file, nullptr, 0, kImageCallbacks) != 0) return -1;
        w.opened = true;
        w.decoderAt = 0;
    }
    if (w.decoderAt != at) {
        if (ov_pcm_seek(&w.file, ogg_int64_t(at)) != 0) return -1;
        w.decoderAt = at;
    }
    int section = 0;
    long got = ov_read(&w.file, reinterpret_cast<char*>(d->dest + uint64_t(at) * d->frameBytes),
                       int(frames * d->frameBytes), 0, d->wordSize, d->wordSize == 1 ? 0 : 1, &section);
    if (got <= 0 || uint32_t(got) % d->frameBytes != 0 || uint32_t(got) > frames * d->frameBytes) return -1;
    w.decoderAt += uint32_t(got) / d->frameBytes;
    return got;
}

// Runs worker w until no frames are left for it or the decode stops.
void RunWorker(VorbisPartsDecode* d, TuneWorker& w) {
    const uint32_t chunkFrames = std::max<uint32_t>(1, kTuneReadBytes / d->frameBytes);
    for (;;) {
        EnterCriticalSection(&d->lock);
        if (d->stop || (w.at == w.end && !TakeFrames(d, w))) {
            w.reserved = w.at;
            LeaveCriticalSection(&d->lock);
            break;
        }
        const uint32_t at = w.at, frames = std::min(w.end - w.at, chunkFrames);
        w.reserved = at + frames;
        LeaveCriticalSection(&d->lock);
        // A hole, an error or an early end: the one-pass decode, which logs and skips damage,
        // decides what such a file gives.
        const long got = DecodeFrames(d, w, at, frames);
        EnterCriticalSection(&d->lock);
        if (got <= 0) {
            d->broken = d->stop = true;
            w.reserved = w.at;
        } else {
            w.at += uint32_t(got) / d->frameBytes;
            w.reserved = w.at;
        }
        LeaveCriticalSection(&d->lock);
    }
    if (w.opened) ov_clear(&w.file);
    w.opened = false;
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
    DeleteCriticalSection(&d->lock);
    FreeTrackedMemory(d);
}

} // namespace

VorbisPartsDecode* PrepareVorbisPartsDecode(const void* image, uint32_t size, SoundConverter* c) {
    VorbisSourceState& v = c->vorbis;
    if (c->method != ConverterMethod_Vorbis || !v.opened || c->movieAudio || ov_streams(&v.file) != 1)
        return nullptr;
    const uint32_t frameBytes = c->format.nBlockAlign;
    const uint32_t total = GetVorbisPcmBytes(c);
    if (frameBytes == 0 || total == 0 || total % frameBytes != 0 || c->format.nAvgBytesPerSec == 0 ||
        c->format.nSamplesPerSec == 0)
        return nullptr;
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    // A part of less than a second is not worth its thread and its second header parse.
    uint32_t seconds = total / c->format.nAvgBytesPerSec;
    int parts = int(std::min<uint32_t>({system.dwNumberOfProcessors, seconds, uint32_t(kMaxTuneParts)}));
    if (parts < 2) return nullptr;
    auto* d = static_cast<VorbisPartsDecode*>(TRACKED_ALLOC_ZEROED(sizeof(VorbisPartsDecode)));
    if (!d) return nullptr;
    InitializeCriticalSection(&d->lock);
    d->image = static_cast<const uint8_t*>(image);
    d->imageSize = size;
    d->wordSize = v.wordSize;
    d->frameBytes = frameBytes;
    d->frames = total / frameBytes;
    d->rate = c->format.nSamplesPerSec;
    d->parts = parts;
    d->format = c->format;
    return d;
}

int StartVorbisPartsDecode(VorbisPartsDecode* d, uint8_t* dest) {
    if (!GiveDestination(d, dest)) return -1;
    TuneWorker& w = d->worker[0];
    w.decode = d;
    w.at = w.reserved = 0;
    w.end = d->frames;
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
    // The caller waits now: the frames nobody has started are shared out between the caller and
    // threads at normal priority. The decode left running finishes only the read it is in.
    EnterCriticalSection(&d->lock);
    uint32_t from = 0, to = d->frames;
    if (d->started) {
        TuneWorker& background = d->worker[0];
        from = background.reserved;
        to = background.end;
        background.end = background.reserved;
    } else {
        d->workers = 1; // worker 0 stays empty
    }
    const uint32_t leftSeconds = (to - from) / d->rate;
    const int helpers = int(std::min<uint32_t>(uint32_t(d->parts), std::max<uint32_t>(leftSeconds, 1)));
    const int first = d->workers;
    for (int i = 0; i < helpers; ++i) {
        TuneWorker& w = d->worker[first + i];
        w.decode = d;
        w.at = w.reserved = from + uint32_t(uint64_t(to - from) * uint32_t(i) / uint32_t(helpers));
        w.end = from + uint32_t(uint64_t(to - from) * uint32_t(i + 1) / uint32_t(helpers));
    }
    d->workers = first + helpers;
    LeaveCriticalSection(&d->lock);
    // The first of them is the caller itself; a thread that cannot be made leaves its frames to it.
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
