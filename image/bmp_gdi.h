// Conversion of the BMP variants the decoder does not unpack itself (1, 16 and 32 bits, bit fields)
// into 24-bit top-down rows.
#pragma once

#include <cstdint>

// The 40-byte info header followed by three masks or up to 256 colour entries.
struct BmpHeaderBlock {
    alignas(4) uint8_t bytes[40 + 256 * 4];
};

// A tracked buffer of 24-bit rows with the pitch rounded up to 4 bytes, or null (logged).
void* ConvertBmpThroughGdi(const BmpHeaderBlock* block, const uint8_t* data, uint32_t width, uint32_t height,
                           uint32_t* pitchOut);
