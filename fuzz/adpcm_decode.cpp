// Fuzzes the ADPCM block decoders directly and compressed WAVE files through the ACM source.
// Input: a RIFF WAVE image, or otherwise a codec choice, channels, block size and block bytes.
#include "core/file_layer.h"
#include "core/log.h"
#include "core/tracked_memory.h"
#include "platform/acm_codecs.h"
#include "sound/sound_converter.h"
#include "sound_fuzz.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Byte 0 bit 0 picks MS ADPCM over IMA, byte 1 bit 0 picks stereo, and bytes 2 and 3 give the
// block size, little-endian, modulo 4096. The rest of the input is one block.
void DecodeBlocks(const uint8_t* data, size_t size) {
    if (size < 4) return;
    bool ms = data[0] & 1;
    uint32_t channels = 1 + (data[1] & 1);
    uint32_t align = uint32_t(data[2] | data[3] << 8) % 4096;
    data += 4;
    size -= 4;
    uint32_t samples = ms ? acmcodec::MsAdpcmSamplesPerBlock(align, channels)
                          : acmcodec::ImaSamplesPerBlock(align, channels);
    // Inputs whose block size yields no samples, or that are shorter than one block, are dropped.
    if (samples == 0 || size < align) return;
    // One sentinel element past the expected samples, checked afterwards for overruns.
    std::vector<int16_t> out(size_t(samples) * channels + 1, 0x5A5A);
    // Seven coefficient pairs, passed with a count of 7.
    const int16_t coefficients[14] = {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232};
    if (ms)
        acmcodec::DecodeMsAdpcmBlock(data, align, channels, coefficients, 7, out.data());
    else
        acmcodec::DecodeImaBlock(data, align, channels, out.data());
    if (out.back() != 0x5A5A) __builtin_trap(); // wrote past the block's samples
}

// Reads up to 64 chunks, seeks back to the start and reads once more before closing. When no
// output buffer can be added, only the ACM source is closed.
void ConvertWave(const uint8_t* data, size_t size) {
    MemoryConverter m(data, size);
    if (!m.HasStream()) return;
    SoundConverter& c = m.c;
    if (OpenWaveAcmSource(&c) == 0) {
        if (AddOutputBuffer(&c, 1u << 22)) {
            uint8_t buffer[4096];
            for (int rounds = 0; rounds < 64 && ReadSoundConverter(&c, buffer, sizeof buffer) > 0; ++rounds) {
            }
            SeekSoundConverter(&c, 0);
            ReadSoundConverter(&c, buffer, sizeof buffer);
            CloseSoundConverter(&c);
        } else {
            CloseAcmSource(&c);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Logging is switched off so inputs do not write log output.
    g_logState.logOff = 1;
    if (size >= 4 && std::memcmp(data, "RIFF", 4) == 0)
        ConvertWave(data, size);
    else
        DecodeBlocks(data, size);
    return 0;
}
