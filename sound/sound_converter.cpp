/*
 * Opens one audio source by trying each decoding method in turn, then serves its PCM through one
 * buffer of `outSize` bytes that is refilled a chunk at a time. `OpenSoundConverter` must run
 * first: it zeroes the converter, lets an opener fill in `method`, `format` and `outSize`, and
 * allocates `outBuffer`. Reads copy from `outBuffer` (`readPosition`, `validBytes`), or decode
 * whole chunks straight into the caller's memory. `decodedPosition` counts the bytes handed out,
 * and seeks compare against it. `endFlag` marks the end until the next seek, and `open` gates
 * reads and close.
 */
#include "sound/sound_converter.h"
#include "sound/wave_chunks.h"

#include "core/log.h"
#include "core/tracked_memory.h"

#include <cstring>

namespace {

// A seek whose target lies within this many bytes of `decodedPosition` is ignored.
constexpr uint32_t kSeekDeadZone = 16;

// The position inside the data chunk comes from the stream's own `tell`, so a seek on the stream
// is all this method needs. For example, with `dataOffset` 44, `dataSize` 1000, `tell` 944 and
// `outSize` 4096, the position is 900 and 100 bytes are read. It returns -1 before the chunk, at
// its end, or when nothing is read.
int ReadWavePcmChunk(SoundConverter* c) {
    int32_t tell = c->source.tell(c->stream);
    if (tell < 0 || uint32_t(tell) < c->dataOffset) return -1;
    uint32_t position = uint32_t(tell) - c->dataOffset;
    if (position >= c->dataSize) return -1;
    uint32_t want = c->dataSize - position;
    if (want > c->outSize) want = c->outSize;
    uint32_t got = c->source.read(c->outBuffer, 1, want, c->stream);
    if (got == 0) return -1;
    c->validBytes = got;
    return 0;
}

// Serves the in-memory PCM block, advancing `pcm.readOffset`; -1 once the block is used up.
int ReadDecodedPcmChunk(SoundConverter* c) {
    if (c->pcm.readOffset >= c->pcm.size) return -1;
    uint32_t n = c->pcm.size - c->pcm.readOffset;
    if (n > c->outSize) n = c->outSize;
    std::memcpy(c->outBuffer, c->pcm.block + c->pcm.readOffset, n);
    c->pcm.readOffset += n;
    c->validBytes = n;
    return 0;
}

// A -1 from here ends the stream in `ReadSoundConverter`; an unknown method does the same.
int DecodeNextChunk(SoundConverter* c) {
    switch (c->method) {
    case ConverterMethod_WavePcm:
        return ReadWavePcmChunk(c);
    case ConverterMethod_Acm:
        return ConvertAcmChunk(c);
    case ConverterMethod_Vorbis:
        return ReadVorbisChunk(c);
    case ConverterMethod_DecodedPcm:
        return ReadDecodedPcmChunk(c);
    default:
        return -1;
    }
}

} // namespace

int OpenSoundConverter(const StreamFunctions* source, StreamValue stream, SoundConverter* c) {
    std::memset(c, 0, sizeof *c);
    c->movieAudio = MovieAudioFlag;
    c->source = *source;
    c->stream = stream;

    // The order matters: the first opener that returns 0 decides the method. MP3 conversion to one
    // PCM block is the fallback after all of them.
    int (*const methods[])(SoundConverter*) = {OpenWavePcmSource, OpenWaveAcmSource, OpenVorbisSource,
                                               OpenMp3AcmSource};
    bool opened = false;
    for (auto method : methods) {
        // Each opener reads from the start, whatever the previous one consumed.
        c->source.seek(c->stream, 0, 0);
        if (method(c) == 0) {
            opened = true;
            break;
        }
    }
    if (!opened && ConvertMp3ToPcm(c) != 0) return -1;

    c->endFlag = 0;
    // `outSize` was set by the opener that succeeded.
    c->outBuffer = static_cast<uint8_t*>(TRACKED_ALLOC(c->outSize));
    if (!c->outBuffer) {
        // On this failure only the resources of the chosen method are released, and `open` stays
        // 0.
        if (c->method == ConverterMethod_Vorbis) CloseVorbisSource(c);
        if (c->method == ConverterMethod_Acm) CloseAcmSource(c);
        if (c->method == ConverterMethod_DecodedPcm) FreeTrackedMemory(c->pcm.block);
        c->pcm.block = nullptr;
        return -1;
    }
    c->validBytes = 0;
    c->readPosition = 0;
    c->decodedPosition = 0;
    c->open = 1;
    return 0;
}

int OpenWavePcmSource(SoundConverter* c) {
    int64_t sourceSize = ConverterSourceSize(c);
    uint32_t fmtSize = 0;
    int32_t fmtOffset = 0;
    if (FindWaveFormatChunk(c, sourceSize, &fmtSize, &fmtOffset) != 0) return -1;

    // Only the first 18 bytes of the body make the format; the rest is skipped.
    WAVEFORMATEX f;
    std::memset(&f, 0, sizeof f);
    // The memset leaves the fields a short body does not cover at zero.
    uint32_t take = fmtSize < sizeof f ? fmtSize : uint32_t(sizeof f);
    if (!ReadSourceExact(c, &f, take)) return -1;
    if (f.wFormatTag != WAVE_FORMAT_PCM) return -1;
    if (f.nChannels == 0 || f.nBlockAlign == 0 || f.nSamplesPerSec == 0 || f.nAvgBytesPerSec == 0) return -1;
    // A 16-byte body has no `cbSize`. Bits per sample are derived again from the block, e.g.
    // `nBlockAlign` 4 over 2 channels gives 16.
    if (fmtSize == 16) {
        f.cbSize = 0;
        f.wBitsPerSample = WORD(f.nBlockAlign / f.nChannels * 8);
    }
    // This skips the unread rest plus the RIFF pad byte of an odd body: a 40-byte body skips 22
    // bytes, a 16-byte one skips none.
    if (!SkipSourceForward(c, uint64_t(fmtSize) - take + (fmtSize & 1), sourceSize)) return -1;

    int32_t dataOffset = 0;
    uint32_t dataSize = 0;
    if (FindWaveDataChunk(c, sourceSize, &dataOffset, &dataSize) != 0) return -1;
    c->fmtOffset = uint32_t(fmtOffset);
    c->fmtSize = fmtSize;
    c->dataOffset = uint32_t(dataOffset);
    c->dataSize = dataSize;
    c->format = f;
    // The chunk buffer holds a second of sound but never more than the data: a damaged rate in the
    // header must not size a block of gigabytes. What a chunk read delivers is the same either way.
    uint32_t limit = dataSize > f.nBlockAlign ? dataSize : f.nBlockAlign;
    // For example, 176400 bytes per second with a `dataSize` of 1000 gives 1000. Using
    // `nBlockAlign` as the floor keeps the size nonzero when the data chunk is empty.
    c->outSize = f.nAvgBytesPerSec < limit ? f.nAvgBytesPerSec : limit;
    c->method = ConverterMethod_WavePcm;
    return 0;
}

// Returns the bytes delivered, -1 when not open, and 0 once the end was reached. A count short of
// `bytes` means the end came during this call.
int ReadSoundConverter(SoundConverter* c, void* buffer, uint32_t bytes) {
    if (!c->open) return -1;
    if (c->endFlag) return 0;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t delivered = 0;
    while (bytes > 0) {
        // The direct path is taken only when nothing is buffered and the request holds a whole
        // chunk, so buffered bytes are always handed out first.
        bool direct =
            c->validBytes == 0 && ((c->method == ConverterMethod_Vorbis && bytes >= kVorbisChunkBytes) ||
                                   (c->method == ConverterMethod_Acm && bytes >= c->outSize));
        if (direct) {
            // Whole chunks go straight to the caller.
            int got = c->method == ConverterMethod_Vorbis ? ReadVorbisChunkInto(c, out + delivered)
                                                          : ConvertAcmChunkInto(c, out + delivered);
            if (got < 0) {
                c->endFlag = 1;
                break;
            }
            c->decodedPosition += uint32_t(got);
            delivered += uint32_t(got);
            bytes -= uint32_t(got);
            continue;
        }
        if (c->validBytes == 0) {
            c->readPosition = 0;
            if (DecodeNextChunk(c) != 0) {
                c->endFlag = 1;
                break;
            }
        }
        // For example, with 100 bytes buffered and 300 wanted, 100 are copied and the buffer is
        // refilled for the other 200.
        uint32_t n = bytes < c->validBytes ? bytes : c->validBytes;
        std::memcpy(out + delivered, c->outBuffer + c->readPosition, n);
        c->readPosition += n;
        c->decodedPosition += n;
        c->validBytes -= n;
        delivered += n;
        bytes -= n;
    }
    return int(delivered);
}

int SeekSoundConverter(SoundConverter* c, uint32_t sample) {
    // The target is a byte offset: sample 1000 at a `nBlockAlign` of 4 gives 4000.
    uint64_t target = uint64_t(sample) * c->format.nBlockAlign;
    uint64_t distance =
        target > c->decodedPosition ? target - c->decodedPosition : c->decodedPosition - target;
    // A skipped seek leaves `endFlag` as it was.
    if (distance < kSeekDeadZone) return 0;
    switch (c->method) {
    case ConverterMethod_WavePcm:
        if (target > c->dataSize) target = c->dataSize;
        // Dropping the buffered bytes is enough, because `ReadWavePcmChunk` takes its position
        // from the stream.
        c->source.seek(c->stream, int32_t(c->dataOffset + target), 0);
        c->decodedPosition = uint32_t(target);
        c->validBytes = 0;
        c->readPosition = 0;
        break;
    case ConverterMethod_Acm:
        SeekAcmSample(c, sample);
        break;
    case ConverterMethod_Vorbis:
        SeekVorbisSample(c, sample);
        break;
    case ConverterMethod_DecodedPcm:
        if (target > c->pcm.size) target = c->pcm.size;
        c->decodedPosition = uint32_t(target);
        c->pcm.readOffset = uint32_t(target);
        c->validBytes = 0;
        c->readPosition = 0;
        break;
    default:
        break;
    }
    // Reads resume after any seek that was carried out.
    c->endFlag = 0;
    return 0;
}

// Returns -1 for a converter that is not open, so a second close does nothing.
int CloseSoundConverter(SoundConverter* c) {
    if (!c->open) return -1;
    FreeTrackedMemory(c->outBuffer);
    c->outBuffer = nullptr;
    if (c->method == ConverterMethod_Vorbis) CloseVorbisSource(c);
    if (c->method == ConverterMethod_Acm) CloseAcmSource(c);
    if (c->method == ConverterMethod_DecodedPcm) {
        FreeTrackedMemory(c->pcm.block);
        c->pcm.block = nullptr;
    }
    c->open = 0;
    return 0;
}

int GetConverterFormat(const SoundConverter* c, WAVEFORMATEX* out) {
    *out = c->format;
    return 0;
}

uint32_t GetConverterPcmBytes(SoundConverter* c) {
    switch (c->method) {
    case ConverterMethod_Acm:
        return GetAcmPcmBytes(c);
    case ConverterMethod_Vorbis:
        return GetVorbisPcmBytes(c);
    case ConverterMethod_DecodedPcm:
        return c->pcm.size;
    default:
        // WAVE PCM takes this branch and reports the size of its data chunk.
        return c->dataSize;
    }
}

// The caller owns the returned tracked block. `size` may be less than the block's length when the
// source yields fewer bytes.
int ConvertWholeSource(SoundConverter* c, WAVEFORMATEX* format, uint8_t** pcm, uint32_t* size) {
    uint32_t total = GetConverterPcmBytes(c);
    uint8_t* block = static_cast<uint8_t*>(TRACKED_ALLOC(total));
    if (!block) return -1;
    SeekSoundConverter(c, 0);
    uint32_t got;
    if (c->method == ConverterMethod_WavePcm) {
        // WAVE PCM is read raw from the data chunk, because the seek above may have been skipped
        // by the dead zone.
        c->source.seek(c->stream, int32_t(c->dataOffset), 0);
        got = total ? c->source.read(block, 1, total, c->stream) : 0;
    } else {
        int n = total ? ReadSoundConverter(c, block, total) : 0;
        got = n > 0 ? uint32_t(n) : 0;
    }
    *format = c->format;
    *pcm = block;
    *size = got;
    return 0;
}
