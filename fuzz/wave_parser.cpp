// Fuzzes the RIFF WAVE parser and the PCM reads and seeks behind it: the input is a file image.
#include "core/file_layer.h"
#include "core/log.h"
#include "core/tracked_memory.h"
#include "sound/sound_converter.h"
#include "sound_fuzz.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_logState.logOff = 1;
    MemoryConverter m(data, size);
    if (!m.HasStream()) return 0;
    SoundConverter& c = m.c;
    // Zero means the WAVE parser accepted the source, and only then does it get an output buffer.
    if (OpenWavePcmSource(&c) == 0) {
        if (AddOutputBuffer(&c, 1u << 22)) { // keep allocations small
            uint8_t buffer[4096];
            uint32_t total = 0;
            // Reads until the converter answers zero or less. A parser reading past its data chunk
            // would total more than dataSize and trap.
            for (int n; (n = ReadSoundConverter(&c, buffer, sizeof buffer)) > 0;)
                total += uint32_t(n);
            if (total > c.dataSize) __builtin_trap();
            // Tests a read after a seek into the middle of the data, then a short, odd-sized read
            // after seeking back to the start.
            SeekSoundConverter(&c, 1000);
            ReadSoundConverter(&c, buffer, sizeof buffer);
            SeekSoundConverter(&c, 0);
            ReadSoundConverter(&c, buffer, 7);
            // Whole-source conversion runs only for data up to 1 MiB. The returned pcm is tracked
            // memory that the caller frees.
            if (c.dataSize <= (1u << 20)) {
                WAVEFORMATEX f;
                uint8_t* pcm = nullptr;
                uint32_t bytes = 0;
                if (ConvertWholeSource(&c, &f, &pcm, &bytes) == 0) {
                    if (bytes > c.dataSize) __builtin_trap();
                    FreeTrackedMemory(pcm);
                }
            }
            CloseSoundConverter(&c);
        }
    }
    return 0;
}
