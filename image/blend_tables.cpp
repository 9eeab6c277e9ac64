#include "image/blend_tables.h"

#include <mutex>

uint32_t BlendProductTable[256][256];
int32_t BlendSignedProductTable[256][512];
uint8_t BlendCubeTable[64][64][64];
uint8_t BlendBorderRamp[256];

namespace {
void FillBlendTables() {
    for (int32_t k = 0; k < 256; ++k) {
        for (int32_t c = 1; c < 512; ++c) {
            BlendSignedProductTable[k][c] = (k * (c - 256)) / 255; // C++ division truncates toward zero
        }
    }
    for (uint32_t k = 0; k < 256; ++k) {
        for (uint32_t j = 0; j < 256; ++j)
            BlendProductTable[k][j] = (j * k) / 255;
    }
    for (uint32_t m = 0; m < 64; ++m) {
        for (uint32_t r = 0; r < 64; ++r) {
            for (uint32_t c = 0; c < 64; ++c)
                BlendCubeTable[m][r][c] = (uint8_t)((r * m + c * (63 - m)) / 63);
        }
    }
}
} // namespace

int32_t BuildBlendTables() {
    // The tables depend on nothing: they are filled once for the process (a graphics start asks
    // for them at every start and mode change; start-up may have them filled ahead, on a thread
    // of its own). Nothing else writes them.
    static std::once_flag filled;
    std::call_once(filled, FillBlendTables);
    return 0;
}

void BuildBlendBorderRamp(int32_t borderPosition, int32_t borderRange) {
    // A range outside 0-255 is clamped so that the step below never divides by zero.
    if (borderRange < 0) borderRange = 0;
    if (borderRange > 255) borderRange = 255;
    const int32_t range = borderRange + 1;
    const int32_t k = 256 - ((65536 / range + 256) * borderPosition) / 256;
    for (int32_t i = 0; i < 256; ++i) {
        int32_t v = i * 256 / range + k;
        if (v < 0) v = 0;
        if (v > 255) v = 255;
        BlendBorderRamp[i] = (uint8_t)v;
    }
}
