// Size arithmetic for pixel buffers: products in 64 bits, refused when a buffer would not fit.
#pragma once

#include <cstdint>

// Largest pixel buffer the image code allocates.
constexpr uint64_t kMaxImageBytes = 0x10000000; // 256 MiB

// Width or height limit for decoded pictures.
constexpr uint32_t kMaxImageSide = 8192;

inline bool FitsImageBuffer(uint64_t bytes) {
    return bytes <= kMaxImageBytes;
}

// Blocks per row or column of a DXT image: partial blocks at the edges count.
inline uint32_t DxtBlocksAcross(uint32_t pixels) {
    return (pixels + 3) / 4;
}
inline uint32_t DxtBlockBytes(uint32_t dxtCode) {
    return dxtCode == 1 ? 8 : 16;
}
inline uint64_t DxtLevelBytes(uint32_t width, uint32_t height, uint32_t dxtCode) {
    return (uint64_t)DxtBlocksAcross(width) * DxtBlocksAcross(height) * DxtBlockBytes(dxtCode);
}
