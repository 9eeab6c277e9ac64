// Random numbers of the game: the engine's generator, replaceable in tests.
#pragma once

#include <cstdint>

using RandomUpToFunction = uint32_t (*)(uint32_t max);

// A uniform integer 0 ... max.
uint32_t GameRandomUpTo(uint32_t max);
// Installs another source; null restores the engine's generator.
void SetGameRandomSource(RandomUpToFunction source);
