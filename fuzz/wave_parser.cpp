// Fuzzes the RIFF WAVE parser and the PCM reads and seeks behind it: the input is a file image.
#include "core/file_layer.h"
#include "core/log.h"
#include "core/tracked_memory.h"
#include "sound/sound_converter.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_logState.logOff = 1;
    MemoryBlockStream* stream = OpenMemoryStream(data, uint32_t(size));
    if (!stream) return 0;
    SoundConverter c;
    std::memset(&c, 0, sizeof c);
    c.source = *GetMemoryStreamFunctions();
    c.stream = StreamValue(stream);
    if (OpenWavePcmSource(&c) == 0 && c.outSize <= (1u << 22)) { // keep allocations small
        // What OpenSoundConverter adds after a method accepted the source.
        c.outBuffer = static_cast<uint8_t*>(AllocTrackedMemory(c.outSize, "", 0));
        if (c.outBuffer) {
            c.open = 1;
            uint8_t buffer[4096];
            uint32_t total = 0;
            for (int n; (n = ReadSoundConverter(&c, buffer, sizeof buffer)) > 0;)
                total += uint32_t(n);
            if (total > c.dataSize) __builtin_trap();
            SeekSoundConverter(&c, 1000);
            ReadSoundConverter(&c, buffer, sizeof buffer);
            SeekSoundConverter(&c, 0);
            ReadSoundConverter(&c, buffer, 7);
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
    CloseMemoryStream(StreamValue(stream));
    return 0;
}
