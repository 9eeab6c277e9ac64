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

// One stretch of a tune, decoded by its own thread into its place in the whole block.
struct TunePart {
    const uint8_t* image;
    uint32_t imageSize;
    int32_t wordSize;
    ogg_int64_t firstSample;
    uint8_t* dest;
    uint32_t bytes;
    int32_t whole; // set when exactly `bytes` came out with no damage on the way
};

DWORD WINAPI DecodeTunePart(LPVOID parameter) {
    TunePart& part = *static_cast<TunePart*>(parameter);
    ImageCursor cursor = {part.image, part.imageSize, 0};
    OggVorbis_File file;
    if (ov_open_callbacks(&cursor, &file, nullptr, 0, kImageCallbacks) != 0) return 0;
    uint32_t done = 0;
    if (part.firstSample == 0 || ov_pcm_seek(&file, part.firstSample) == 0) {
        while (done < part.bytes) {
            int section = 0;
            int want = int(std::min<uint32_t>(part.bytes - done, 1u << 16));
            long got = ov_read(&file, reinterpret_cast<char*>(part.dest + done), want, 0, part.wordSize,
                               part.wordSize == 1 ? 0 : 1, &section);
            // A hole, an error or an early end: the one-pass decode, which logs and skips damage,
            // decides what such a file gives.
            if (got <= 0) break;
            done += uint32_t(got);
        }
    }
    part.whole = done == part.bytes ? 1 : 0;
    ov_clear(&file);
    return 0;
}

constexpr int kMaxTuneParts = 8;

} // namespace

struct VorbisPartsDecode {
    TunePart part[kMaxTuneParts];
    HANDLE thread[kMaxTuneParts];
    int parts;
    uint8_t* block;
    uint32_t total;
    WAVEFORMATEX format;
};

namespace {
// Parts on threads of their own from `firstThreaded` on; the caller decodes the ones before. A
// decode left running (firstThreaded 0) takes one thread for the whole tune: nobody waits for it
// soon, and a thread per processor for each of several tunes would crowd out the caller.
VorbisPartsDecode* StartParts(const void* image, uint32_t size, SoundConverter* c, int firstThreaded) {
    VorbisSourceState& v = c->vorbis;
    if (c->method != ConverterMethod_Vorbis || !v.opened || c->movieAudio || ov_streams(&v.file) != 1)
        return nullptr;
    const uint32_t frameBytes = c->format.nBlockAlign;
    const uint32_t total = GetVorbisPcmBytes(c);
    if (frameBytes == 0 || total == 0 || total % frameBytes != 0 || c->format.nAvgBytesPerSec == 0)
        return nullptr;
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    // A part of less than a second is not worth its thread and its second header parse.
    uint32_t seconds = total / c->format.nAvgBytesPerSec;
    int parts = int(std::min<uint32_t>({system.dwNumberOfProcessors, seconds, uint32_t(kMaxTuneParts)}));
    if (parts < 2) return nullptr;
    if (firstThreaded == 0) parts = 1;
    auto* d = static_cast<VorbisPartsDecode*>(TRACKED_ALLOC_ZEROED(sizeof(VorbisPartsDecode)));
    if (!d) return nullptr;
    d->block = static_cast<uint8_t*>(TRACKED_ALLOC(total));
    if (!d->block) {
        FreeTrackedMemory(d);
        return nullptr;
    }
    d->parts = parts;
    d->total = total;
    d->format = c->format;
    const uint32_t frames = total / frameBytes;
    for (int i = 0; i < parts; ++i) {
        uint32_t first = uint32_t(uint64_t(frames) * uint32_t(i) / uint32_t(parts));
        uint32_t end = uint32_t(uint64_t(frames) * uint32_t(i + 1) / uint32_t(parts));
        d->part[i] = {static_cast<const uint8_t*>(image),
                      size,
                      v.wordSize,
                      first,
                      d->block + uint64_t(first) * frameBytes,
                      (end - first) * frameBytes,
                      0};
    }
    // A decode left running gives way to the caller's own work.
    const DWORD flags = firstThreaded == 0 ? CREATE_SUSPENDED : 0;
    for (int i = firstThreaded; i < parts; ++i) {
        d->thread[i] = CreateThread(nullptr, 0, DecodeTunePart, &d->part[i], flags, nullptr);
        if (d->thread[i] && flags) {
            SetThreadPriority(d->thread[i], THREAD_PRIORITY_LOWEST);
            ResumeThread(d->thread[i]);
        }
    }
    return d;
}

// Waits for every part (decoding here the ones that got no thread); true when all came out whole.
bool JoinParts(VorbisPartsDecode* d) {
    bool whole = true;
    for (int i = 0; i < d->parts; ++i) {
        if (!d->thread[i]) {
            DecodeTunePart(&d->part[i]);
        } else {
            WaitForSingleObject(d->thread[i], INFINITE);
            CloseHandle(d->thread[i]);
            d->thread[i] = nullptr;
        }
        whole = whole && d->part[i].whole != 0;
    }
    return whole;
}
} // namespace

VorbisPartsDecode* StartVorbisPartsDecode(const void* image, uint32_t size, SoundConverter* c) {
    return StartParts(image, size, c, 0);
}

int FinishVorbisPartsDecode(VorbisPartsDecode* d, WAVEFORMATEX* format, uint8_t** pcm, uint32_t* pcmSize) {
    if (!d) return -1;
    const bool whole = JoinParts(d);
    if (whole) {
        *format = d->format;
        *pcm = d->block;
        *pcmSize = d->total;
    } else {
        FreeTrackedMemory(d->block);
    }
    FreeTrackedMemory(d);
    return whole ? 0 : -1;
}

int DecodeVorbisImageInParts(const void* image, uint32_t size, SoundConverter* c, WAVEFORMATEX* format,
                             uint8_t** pcm, uint32_t* pcmSize) {
    // The calling thread decodes the first part itself.
    return FinishVorbisPartsDecode(StartParts(image, size, c, 1), format, pcm, pcmSize);
}
