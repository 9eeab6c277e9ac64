/*
 * Makes 32-bit pseudo-random words from a 624-word state, rebuilt and tempered in whole batches of
 * 624. NextRandomWord hands out the batch in order and rebuilds it when used up, seeding with 4357
 * first if nothing has seeded. SeedRandom fills the state, picks the pairwise path when the CPU
 * reports MMX, and makes the first batch.
 */
#include "core/random.h"

#include "core/system_info.h"
#include "platform/win32_kernel.h"

namespace {
constexpr int kN = 624;
constexpr int kM = 397;
constexpr uint32_t kMatrix = 0x9908B0DFu;

// The extra word copies state[0] once it is rebuilt, so the twist at index 623 reads index 624 in
// bounds.
uint32_t g_mt[kN + 1];
uint32_t g_output[kN];
int32_t g_outputIndex = kN;
int32_t g_seeded = 0;
int32_t g_useMmx = 0;

uint32_t temper(uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

uint32_t twist(const uint32_t* mt, int i) {
    uint32_t y = (mt[i] & 0x80000000u) | (mt[i + 1] & 0x7FFFFFFFu);
    return mt[(i + kM) % kN] ^ (y >> 1) ^ ((y & 1) ? kMatrix : 0u);
}

void fillState(uint32_t seed) {
    uint32_t s = seed;
    for (int i = 0; i < kN; ++i) {
        // Each word takes the top 16 bits of two successive steps.
        g_mt[i] = s & 0xFFFF0000u;
        s = s * 69069u + 1u;
        g_mt[i] |= s >> 16;
        s = s * 69069u + 1u;
    }
}

int detectMmx() {
    if (!IsCpuidAvailable()) return 0;
    int r[4];
    ReadCpuid(r, 1);
    // Bit 23 of EDX from leaf 1 is the MMX flag.
    return (r[3] >> 23) & 1;
}
} // namespace

void GenerateRandomBatch(uint32_t state[625], uint32_t output[624], int pairwise) {
    if (pairwise) {
        // Two words per step, as the MMX path does; the words of one pair never depend on each other.
        for (int i = 0; i < kN; i += 2) {
            uint32_t a = twist(state, i);
            uint32_t b = twist(state, i + 1);
            state[i] = a;
            state[i + 1] = b;
            if (i == 0) state[kN] = state[0];
        }
    } else {
        for (int i = 0; i < kN; ++i) {
            state[i] = twist(state, i);
            if (i == 0) state[kN] = state[0];
        }
    }
    for (int i = 0; i < kN; ++i)
        output[i] = temper(state[i]);
}

void SeedRandom(uint32_t seed) {
    fillState(seed);
    g_useMmx = detectMmx();
    g_seeded = 1;
    GenerateRandomBatch(g_mt, g_output, g_useMmx);
    g_outputIndex = 0;
}

uint32_t NextRandomWord() {
    if (g_outputIndex >= kN) {
        if (!g_seeded)
            SeedRandom(4357);
        else {
            GenerateRandomBatch(g_mt, g_output, g_useMmx);
            g_outputIndex = 0;
        }
    }
    return g_output[g_outputIndex++];
}

uint32_t GetRandomUpTo(uint32_t max) {
    // Keeps the top 32 bits, giving 0..max; with max 5, word 0x80000000 gives 3.
    uint64_t product = static_cast<uint64_t>(NextRandomWord()) * (static_cast<uint64_t>(max) + 1u);
    return static_cast<uint32_t>(product >> 32);
}
