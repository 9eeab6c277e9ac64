// Fuzzes the MPEG frame header parser, the MP3 opener's tag and frame scan, and conversion, reads
// and seeks through the ACM stand-in: the input is a file image.
#include "core/file_layer.h"
#include "core/log.h"
#include "core/tracked_memory.h"
#include "sound/acm_source.h"
#include "sound/sound_converter.h"
#include "sound_fuzz.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_logState.logOff = 1;
    if (size >= 4) {
        MpegFrameHeader h;
        if (ParseMpegFrameHeader(data, &h) == 0 && (h.sampleRate == 0 || h.samplesPerFrame == 0))
            __builtin_trap();
    }
    MemoryConverter m(data, size);
    if (!m.HasStream()) return 0;
    SoundConverter& c = m.c;
    if (OpenMp3AcmSource(&c) == 0) {
        if (AddOutputBuffer(&c)) {
            uint8_t buffer[4096];
            for (int n, rounds = 0; rounds < 64 && (n = ReadSoundConverter(&c, buffer, sizeof buffer)) > 0;
                 ++rounds) {
            }
            SeekSoundConverter(&c, 0);
            ReadSoundConverter(&c, buffer, sizeof buffer);
            SeekSoundConverter(&c, 5000);
            ReadSoundConverter(&c, buffer, 7);
            CloseSoundConverter(&c);
        } else {
            CloseAcmSource(&c);
        }
    }
    return 0;
}
