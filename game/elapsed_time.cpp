// Elapsed time on the engine's 31-bit millisecond counter.
#include "game/elapsed_time.h"

#include "lifecycle/engine_api.h"

int32_t ElapsedBetween(int32_t start, int32_t now) {
    return static_cast<int32_t>((static_cast<uint32_t>(now) - static_cast<uint32_t>(start)) & 0x7FFFFFFFu);
}

int32_t ElapsedSince(int32_t start) {
    return ElapsedBetween(start, GetMillisecondCount());
}
