// MPEG audio frame headers as the MP3 opener reads them.
#pragma once

#include <cstdint>

struct MpegFrameHeader {
    uint8_t layerIndex;   // 0 layer I, 1 layer II, 2 layer III
    uint8_t versionIndex; // 0 MPEG-1, 1 MPEG-2
    uint8_t bitrateIndex;
    uint8_t sampleRateIndex;
    uint8_t padding;
    uint8_t channels;
    uint32_t sampleRate;      // Hz
    uint32_t bitrate;         // kbit/s
    uint32_t frameLength;     // bytes
    uint32_t samplesPerFrame; // per channel
};

// 0; -2 without the frame sync; -1 for a reserved layer, bitrate index or sample-rate index.
int ParseMpegFrameHeader(const uint8_t bytes[4], MpegFrameHeader* header);
