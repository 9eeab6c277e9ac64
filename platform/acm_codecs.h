// The codecs behind the ACM stand-in: sample and block decoders and the MPEG frame walker.
#pragma once

#include <cstdint>

namespace acmcodec {

int16_t DecodeALaw(uint8_t code);
int16_t DecodeMuLaw(uint8_t code);

// Sample frames in one ADPCM block of `blockAlign` bytes; 0 when no whole block fits that size.
uint32_t ImaSamplesPerBlock(uint32_t blockAlign, uint32_t channels);
uint32_t MsAdpcmSamplesPerBlock(uint32_t blockAlign, uint32_t channels);

// Decode one block into samplesPerBlock x channels interleaved samples; false for a damaged block.
bool DecodeImaBlock(const uint8_t* block, uint32_t blockAlign, uint32_t channels, int16_t* out);
bool DecodeMsAdpcmBlock(const uint8_t* block, uint32_t blockAlign, uint32_t channels,
                        const int16_t* coefficients, uint32_t coefficientPairs, int16_t* out);

// What the four bytes at the start of an MPEG audio frame say.
struct MpegHeader {
    uint32_t sampleRate;
    uint32_t channels;
    uint32_t frameBytes;
    uint32_t samplesPerFrame;
};
// false when `b` holds no usable MPEG-1/2 layer I-III header (free format included).
bool ReadMpegHeader(const uint8_t* b, MpegHeader* header);

// Decodes MPEG audio frame by frame, each given whole; the PCM of a frame is available at once.
class MpegDecoder {
  public:
    MpegDecoder() = default;
    MpegDecoder(const MpegDecoder&) = delete;
    MpegDecoder& operator=(const MpegDecoder&) = delete;
    ~MpegDecoder();
    bool Open(uint32_t sampleRate, uint32_t channels);
    // Decodes one whole frame into `out` (room for `room` bytes); the bytes written, -1 on failure.
    int32_t DecodeFrame(const uint8_t* frame, uint32_t bytes, uint8_t* out, uint32_t room);

  private:
    void* handle_ = nullptr;
};

} // namespace acmcodec
