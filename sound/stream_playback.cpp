// Playing, stopping and querying stream sounds, and the ring a sharer borrows from its partner.
#include "core/log.h"
#include "sound/sound_device.h"
#include "sound/stream_ring.h"
#include "sound/stream_sound.h"

namespace {

// reachedEnd is cleared together with the rewind so a later start does not take the sound as
// finished.
void ResetStreamToStart(SoundRecord* r) {
    r->reachedEnd = 0;
    RewindStream(r);
}

void ApplyPlayControls(const SoundRecord* r, SoundBuffer* entry) {
    SetSoundBufferVolume(entry, r->volume);
    SetSoundBufferPan(entry, r->pan);
    SetSoundBufferFrequency(entry, r->frequency);
}

} // namespace

// A non-stream sound uses its own first buffer. A stream uses its partner's ring if it has a
// partner. The claim succeeds when the ring is free or already held by this handle. When another
// sound holds it, the claim fails unless takeOver is set, in which case the holder is stopped
// first.
int AcquireStreamBuffer(int32_t handle, SoundRecord* r, SoundBuffer** entry, int32_t takeOver) {
    if (!r->streamFlag) {
        *entry = &r->buffers[0];
        return 0;
    }
    SoundRecord* owner = r;
    if (r->partner != -1) {
        owner = GetSoundRecord(r->partner);
        if (!owner) return -1;
    }
    *entry = &owner->buffers[0];
    if (owner->currentUser == -1 || owner->currentUser == handle) {
        owner->currentUser = handle;
        return 0;
    }
    if (!takeOver) return -1;
    int32_t user = owner->currentUser;
    if (SoundRecord* userRecord = GetSoundRecord(user)) StopStream(user, userRecord);
    owner->currentUser = handle;
    return 0;
}

// Priming runs only for an idle stream with a part left. kRingNotFilled makes the next refill a
// first fill from offset 0, the converter is sought to positionInPart counted in samples, and one
// refill runs at once.
int PrimeStream(int32_t handle, SoundRecord* r) {
    SoundBuffer* entry;
    if (!r->streamFlag || AcquireStreamBuffer(handle, r, &entry, 0) != 0 || IsBufferPlaying(entry) ||
        r->active || r->currentPart >= r->partCount)
        return 0;
    SetSoundBufferPosition(entry, 0);
    r->writePosition = kRingNotFilled;
    r->windowEnd = -1;
    r->lastCursor = 0;
    r->ending = 0;
    SeekSoundConverter(&r->parts[r->currentPart].converter,
                       uint32_t(r->positionInPart) / BlockAlign(r->format));
    r->active = 1;
    RefillStream(handle, r);
    return 0;
}

int PrimeStreamSound(int32_t handle) {
    SoundLockGuard lock;
    SoundRecord* r = GetSoundRecord(handle);
    return r ? PrimeStream(handle, r) : -1;
}

int StartStreamSound(int32_t handle, SoundRecord* r, int32_t playType, int32_t fromStart,
                     SoundBuffer** entry) {
    if (AcquireStreamBuffer(handle, r, entry, 1) != 0) return -1;
    // Returning 1 means the sound is already playing and is left as it is.
    if (fromStart == 0 && IsBufferPlaying(*entry)) return 1;
    StopStream(handle, r);
    // If the value-2 bit of the play type differs from the previous play and the sound had reached
    // its end, it is rewound.
    if (((playType ^ r->playType) & 2) && r->reachedEnd) ResetStreamToStart(r);
    if (fromStart == 1) {
        r->reachedEnd = 0;
        // Starting from the beginning rewinds only if something has already been played.
        if (r->playedBytes != 0) ResetStreamToStart(r);
    }
    r->playType = playType;
    PrimeStream(handle, r);
    ApplyPlayControls(r, *entry);
    return 0;
}

int PlayStreamSound(int32_t handle, SoundRecord* r, int32_t playType, int32_t fromStart) {
    int started;
    {
        SoundLockGuard lock;
        SoundBuffer* entry = nullptr;
        started = StartStreamSound(handle, r, playType, fromStart, &entry);
        if (started == 0) PlaySoundBufferEntry(entry, 1);
    }
    // The wait happens after the lock is released, so the refill thread can keep filling while it
    // waits.
    if (started == 0 && playType == PlayType_Wait) WaitForSoundEnd(handle);
    return 0;
}

int StopStream(int32_t handle, SoundRecord* r) {
    // The position is brought up to date before stopping so playedBytes counts up to the stop.
    UpdateStreamPlayPosition(handle, r, -1);
    SoundBuffer* entry;
    if (AcquireStreamBuffer(handle, r, &entry, 0) == 0) {
        if (r->partner != -1) {
            SoundRecord* owner = GetSoundRecord(r->partner);
            // Clearing the partner's current user frees the shared ring for the next sharer.
            if (owner) owner->currentUser = -1;
        }
        if (IsBufferPlaying(entry)) StopSoundBufferEntry(entry);
    }
    return 0;
}

int StopStreamSound(int32_t handle, SoundRecord* r) {
    SoundLockGuard lock;
    return StopStream(handle, r);
}

int IsStreamPlaying(int32_t handle, SoundRecord* r) {
    SoundBuffer* entry;
    return AcquireStreamBuffer(handle, r, &entry, 0) == 0 && IsBufferPlaying(entry) ? 1 : 0;
}

int IsStreamSoundPlaying(int32_t handle, SoundRecord* r) {
    SoundLockGuard lock;
    return IsStreamPlaying(handle, r);
}

int GetStreamSoundCurrentTime(int32_t handle, SoundRecord* r) {
    SoundLockGuard lock;
    UpdateStreamPlayPosition(handle, r, -1);
    int32_t rate = int32_t(r->format.nSamplesPerSec);
    int ms = ConvertSamplesToMilliseconds(int32_t(r->playedBytes / BlockAlign(r->format)), rate);
    int total = ConvertSamplesToMilliseconds(GetSoundRecordTotalSamples(r), rate);
    // The time is capped at the sound's length so the silence played after the end cannot push it
    // past the total.
    return ms < total ? ms : total;
}
