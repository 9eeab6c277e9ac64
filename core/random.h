// The engine's random numbers: one global Mersenne Twister (MT19937), seeded by the 1998 method.
#pragma once

#include <cstdint>

void SeedRandom(uint32_t seed);
uint32_t NextRandomWord();
// A value in 0..max (upper 32 bits of word x (max + 1)).
uint32_t GetRandomUpTo(uint32_t max);

// The batch generator on its own, for checking the paired variant against the plain one.
void GenerateRandomBatch(uint32_t state[625], uint32_t output[624], int pairwise);
