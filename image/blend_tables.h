// Lookup tables of the software renderer's blends.
#pragma once

#include <cstdint>

// Row k, entry j: j * k / 255.
extern uint32_t BlendProductTable[256][256];
// Row k, entry 256 + d (d = -255..255): k * d / 255 toward zero; entry 0 unused.
extern int32_t BlendSignedProductTable[256][512];
// Page m, row r, column c: (r * m + c * (63 - m)) / 63.
extern uint8_t BlendCubeTable[64][64][64];
// Weight of a blend-image byte.
extern uint8_t BlendBorderRamp[256];

// Fills the three tables above, once for the process (later calls find them filled); any thread.
int32_t BuildBlendTables();
void BuildBlendBorderRamp(int32_t borderPosition, int32_t borderRange);
