// The decoded planes of one frame in a decoder's stock, read while its decode thread keeps still.
#pragma once

#include "movie/theora_decoder.h"
#include "platform/win32_kernel.h"

#include <cstdint>

// Holds the decode thread (it decodes ahead and may give a slot to another frame while a test reads
// the slot) and gives the stock's slot of `frame`, nullptr without one. Call ResumeDecoder after
// reading.
inline const TheoraFrameSlot* HoldDecoderAndFindSlot(TheoraDecoder* d, int32_t frame) {
    d->pauseRequest.store(1);
    while (d->state.load() != kTheoraPaused)
        Sleep(0);
    for (int32_t i = 0; i < d->stockSize; ++i)
        if (d->stock[i].valid.load() && d->stock[i].frame == frame) return &d->stock[i];
    return nullptr;
}

inline void ResumeDecoder(TheoraDecoder* d) {
    d->pauseRequest.store(0);
}
