// Elapsed time on the engine's 31-bit millisecond counter.
#pragma once

#include <cstdint>

// Milliseconds from `start` to `now`, both GetMillisecondCount readings; correct across the counter's wrap.
int32_t ElapsedBetween(int32_t start, int32_t now);
// Milliseconds since `start`.
int32_t ElapsedSince(int32_t start);
