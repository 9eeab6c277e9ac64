// Fuzzes the sound converter as a whole over a file image in memory: the open that tries every
// decoding method in turn (RIFF WAVE PCM, compressed WAVE, Ogg Vorbis, MPEG audio), then reads in
// small and whole-chunk pieces, seeks, and the whole conversion, beside a tune's decode in parts.
#include "core/file_layer.h"
#include "core/log.h"
#include "core/tracked_memory.h"
#include "sound/sound_converter.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Keeps one input's decoding (and allocations) small: damaged data may claim hours of sound.
constexpr uint32_t kMaxReadBytes = 1u << 16;
constexpr uint32_t kMaxWholeBytes = 1u << 20;

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

// Reads up to `limit` bytes in pieces of `piece` bytes; what one read delivers never exceeds the
// request.
uint32_t ReadPieces(SoundConverter* c, uint8_t* buffer, uint32_t piece, uint32_t limit) {
    uint32_t total = 0;
    while (total < limit) {
        int n = ReadSoundConverter(c, buffer, piece);
        Check(n <= int(piece));
        if (n <= 0) break;
        total += uint32_t(n);
    }
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_logState.logOff = 1;
    if (size > (1u << 20)) return 0;
    MemoryBlockStream* stream = OpenMemoryStream(data, uint32_t(size));
    if (!stream) return 0;
    SoundConverter c;
    if (OpenSoundConverter(GetMemoryStreamFunctions(), StreamValue(stream), &c) == 0) {
        uint32_t pcmBytes = GetConverterPcmBytes(&c);
        uint32_t align = c.format.nBlockAlign ? c.format.nBlockAlign : 1;
        std::vector<uint8_t> buffer(3 * kVorbisChunkBytes);
        // Small reads go through the output buffer, large ones (Vorbis) straight to the caller.
        ReadPieces(&c, buffer.data(), 1000, kMaxReadBytes);
        SeekSoundConverter(&c, 0);
        ReadPieces(&c, buffer.data(), uint32_t(buffer.size()), kMaxReadBytes);
        // Seeks into the middle, back near the start (inside and outside the dead zone), and past
        // the end.
        for (uint32_t sample : {pcmBytes / align / 2, 3u, 0u, pcmBytes / align + 100}) {
            SeekSoundConverter(&c, sample);
            ReadPieces(&c, buffer.data(), 333, 4000);
        }
        if (pcmBytes <= kMaxWholeBytes) {
            // A tune decoded in parts gives exactly the one pass's PCM, or leaves it to the one pass.
            WAVEFORMATEX partsFormat;
            uint8_t* parts = nullptr;
            uint32_t partsBytes = 0;
            const bool inParts =
                DecodeVorbisImageInParts(data, uint32_t(size), &c, &partsFormat, &parts, &partsBytes) == 0;
            WAVEFORMATEX format;
            uint8_t* pcm = nullptr;
            uint32_t bytes = 0;
            if (ConvertWholeSource(&c, &format, &pcm, &bytes) == 0) {
                Check(bytes <= pcmBytes);
                Check(!inParts || (partsBytes == bytes && std::memcmp(parts, pcm, bytes) == 0));
                FreeTrackedMemory(pcm);
            }
            FreeTrackedMemory(parts);
        }
        CloseSoundConverter(&c);
    }
    CloseMemoryStream(StreamValue(stream));
    return 0;
}
