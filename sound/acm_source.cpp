// Compressed WAVE and MP3 through the Audio Compression Manager: the source is accepted only when
// ACM offers a PCM form of its format.
#include "sound/sound_converter.h"

#include "core/tracked_memory.h"
#include "platform/acm.h"

#include <cstring>

namespace {

// Asks ACM for the PCM form of `source`; 0 when a codec offers one.
int SuggestPcmFormat(WAVEFORMATEX* source, WAVEFORMATEX* pcm) {
    std::memset(pcm, 0, sizeof *pcm);
    pcm->wFormatTag = WAVE_FORMAT_PCM;
    return acmFormatSuggest(nullptr, source, pcm, sizeof *pcm, ACM_FORMATSUGGESTF_WFORMATTAG) == 0 ? 0 : -1;
}

} // namespace

int OpenWaveAcmSource(SoundConverter* c) {
    uint8_t head[20];
    if (c->source.read(head, 1, 20, c->stream) != 20) return -1;
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return -1;
    const uint8_t* chunk = head + 12;
    uint8_t next[8];
    if (std::memcmp(chunk, "bext", 4) == 0) {
        uint32_t size = uint32_t(chunk[4]) | uint32_t(chunk[5]) << 8 | uint32_t(chunk[6]) << 16 |
                        uint32_t(chunk[7]) << 24;
        int32_t here = c->source.tell(c->stream);
        if (here < 0 || uint64_t(here) + size > 0x7FFFFFFFu) return -1;
        if (c->source.seek(c->stream, int32_t(here + size), 0) != 0) return -1;
        if (c->source.read(next, 1, 8, c->stream) != 8) return -1;
        chunk = next;
    }
    if (std::memcmp(chunk, "fmt ", 4) != 0) return -1;
    WAVEFORMATEX source, pcm;
    std::memset(&source, 0, sizeof source);
    if (c->source.read(&source, 1, sizeof(PCMWAVEFORMAT), c->stream) != sizeof(PCMWAVEFORMAT)) return -1;
    return SuggestPcmFormat(&source, &pcm);
}

int OpenMp3AcmSource(SoundConverter*) {
    WAVEFORMATEX source{WAVE_FORMAT_MPEGLAYER3, 2, 44100, 16000, 1, 0, 12};
    WAVEFORMATEX pcm;
    return SuggestPcmFormat(&source, &pcm);
}
