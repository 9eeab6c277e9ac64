// Sizes and small tests on a stream sound's ring shared by the stream files.
#pragma once

#include <cstdint>

#include "platform/mmreg.h"
#include "sound/sound_handles.h"

// The write position of a ring that has not been filled since the sound was primed.
constexpr int32_t kRingNotFilled = -800;

inline uint32_t BlockAlign(const WAVEFORMATEX& f) {
    return f.nBlockAlign ? f.nBlockAlign : 1;
}

// An eighth of a second of the format, whole blocks.
inline uint32_t EighthSecond(const WAVEFORMATEX& f) {
    return (f.nAvgBytesPerSec >> 3) / BlockAlign(f) * BlockAlign(f);
}

inline bool IsBufferPlaying(SoundBuffer* entry) {
    DWORD status = 0;
    return GetSoundBufferStatus(entry, &status) == 0 && (status & DSBSTATUS_PLAYING);
}

// Back to the start of the first part with nothing played; the end-reached mark stays.
inline void RewindStream(SoundRecord* r) {
    r->currentPart = r->positionInPart = r->loopCounter = 0;
    r->playedBytes = 0;
    r->loopPending = r->active = 0;
}
