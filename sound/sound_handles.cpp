/*
 * Keeps each sound's record in a fixed table of kMaxSoundHandles slots and turns a handle into its
 * record in one of two ways: PeekSoundRecord takes it as it stands, while GetSoundRecord first
 * finishes a load still decoding. A normal sound owns up to kMaxSoundBuffers DirectSound buffers
 * and plays them in turn. A stream sound is passed to the stream_sound calls instead. Every buffer
 * call goes through the SoundBuffer wrappers, which give -1 for an entry with no valid buffer.
 * Each public call gives -1 while directSound is null, and only creation and deletion take the
 * SoundLock themselves.
 */
#include "sound/sound_handles.h"

#include "core/log.h"
#include "core/message_pump.h"
#include "core/tracked_memory.h"
#include "sound/sound_device.h"
#include "sound/sound_loading.h"
#include "sound/stream_sound.h"

#include <cstring>

namespace {
HandleSlot g_soundSlots[kMaxSoundHandles];
} // namespace

HandleTable g_soundHandles = MakeHandleTable(HandleType_Sound, kMaxSoundHandles, g_soundSlots);

SoundRecord* PeekSoundRecord(int32_t handle) {
    auto* record = static_cast<SoundRecord*>(ValidateHandle(&g_soundHandles, handle));
    // A handle whose check part differs from the one stamped into the record when it was created
    // gives null, just like an empty slot.
    if (!record || record->check != HandleCheckOf(handle)) return nullptr;
    return record;
}

SoundRecord* GetSoundRecord(int32_t handle) {
    SoundRecord* record = PeekSoundRecord(handle);
    // Every failing path of FinishPendingTune deletes the record, so null is returned instead of
    // freed memory.
    if (record && record->pendingTune && FinishPendingTune(handle, record) != 0) return nullptr;
    return record;
}

// ---- buffer wrappers

int CreateSoundBufferEntry(SoundBuffer* entry, const DSBUFFERDESC* desc) {
    // An entry that already holds a buffer is refused, so a live buffer is never overwritten and
    // lost.
    if (entry->valid || !g_soundDevice.directSound) return -1;
    IDirectSoundBuffer* buffer = nullptr;
    if (FAILED(g_soundDevice.directSound->CreateSoundBuffer(desc, &buffer, nullptr)) || !buffer) return -1;
    entry->buffer = buffer;
    entry->valid = 1;
    return 0;
}

// A duplicate shares the source's sample memory, which lets FillNormalSound write that memory only
// once.
int DuplicateSoundBufferEntry(SoundBuffer* entry, const SoundBuffer* source) {
    if (entry->valid || !source->valid || !g_soundDevice.directSound) return -1;
    IDirectSoundBuffer* buffer = nullptr;
    if (FAILED(g_soundDevice.directSound->DuplicateSoundBuffer(source->buffer, &buffer)) || !buffer)
        return -1;
    entry->buffer = buffer;
    entry->valid = 1;
    return 0;
}

int ReleaseSoundBufferEntry(SoundBuffer* entry) {
    if (!entry->valid) return -1;
    // The entry is cleared after Release, so a second call gives -1 instead of releasing the
    // buffer twice.
    entry->buffer->Release();
    entry->buffer = nullptr;
    entry->valid = 0;
    return 0;
}

namespace {
// Runs call on the buffer of a valid entry and gives its result; -1 for an entry without a buffer.
template <typename Call> int OnBuffer(SoundBuffer* entry, Call call) {
    return entry->valid ? call(entry->buffer) : -1;
}
} // namespace

int PlaySoundBufferEntry(SoundBuffer* entry, int32_t loop) {
    return OnBuffer(entry, [&](IDirectSoundBuffer* b) {
        return FAILED(b->Play(0, 0, loop ? DSBPLAY_LOOPING : 0)) ? -1 : 0;
    });
}

int StopSoundBufferEntry(SoundBuffer* entry) {
    // The result of Stop is ignored, so a valid entry always gives 0.
    return OnBuffer(entry, [](IDirectSoundBuffer* b) { return b->Stop(), 0; });
}

int GetSoundBufferStatus(SoundBuffer* entry, DWORD* status) {
    return OnBuffer(entry, [&](IDirectSoundBuffer* b) { return FAILED(b->GetStatus(status)) ? -1 : 0; });
}

int LockSoundBufferEntry(SoundBuffer* entry, DWORD offset, DWORD bytes, void** ptr1, DWORD* size1,
                         void** ptr2, DWORD* size2) {
    return OnBuffer(entry, [&](IDirectSoundBuffer* b) {
        return FAILED(b->Lock(offset, bytes, ptr1, size1, ptr2, size2, 0)) ? -1 : 0;
    });
}

int UnlockSoundBufferEntry(SoundBuffer* entry, void* ptr1, DWORD size1, void* ptr2, DWORD size2) {
    return OnBuffer(
        entry, [&](IDirectSoundBuffer* b) { return FAILED(b->Unlock(ptr1, size1, ptr2, size2)) ? -1 : 0; });
}

// The setters' own results are not looked at.
int SetSoundBufferFrequency(SoundBuffer* entry, DWORD hz) {
    return OnBuffer(entry, [&](IDirectSoundBuffer* b) { return b->SetFrequency(hz), 0; });
}

int SetSoundBufferPan(SoundBuffer* entry, LONG pan) {
    return OnBuffer(entry, [&](IDirectSoundBuffer* b) { return b->SetPan(pan), 0; });
}

int SetSoundBufferVolume(SoundBuffer* entry, LONG volume) {
    return OnBuffer(entry, [&](IDirectSoundBuffer* b) { return b->SetVolume(volume), 0; });
}

int SetSoundBufferPosition(SoundBuffer* entry, DWORD offset) {
    return OnBuffer(entry, [&](IDirectSoundBuffer* b) { return b->SetCurrentPosition(offset), 0; });
}

// ---- public calls

int32_t NewSoundHandle() {
    // The table is checked for being full before a slot or any memory is taken.
    if (g_soundHandles.count >= kMaxSoundHandles) {
        AppendLogText("サウンドの数が許容量を越えました\n");
        return -1;
    }
    int32_t index = AllocateHandleSlot(&g_soundHandles, -1);
    // When no slot is free, no record is allocated and the memory failure is logged.
    auto* record = index < 0 ? nullptr : static_cast<SoundRecord*>(TRACKED_ALLOC_ZEROED(sizeof(SoundRecord)));
    if (!record) {
        AppendLogText("メモリ領域の確保に失敗しました in AddSoundData\n");
        return -1;
    }
    int32_t handle = StampHandle(&g_soundHandles, record, index, -1);
    // The check is stored in the record so that PeekSoundRecord can reject stale handles. The
    // zeroed allocation leaves lastBuffer at 0, so the first play uses buffer 1, or buffer 0 when
    // bufferCount is 1.
    record->check = HandleCheckOf(handle);
    record->partner = -1;
    record->currentUser = -1;
    return handle;
}

int AddSoundData() {
    if (!g_soundDevice.directSound) return -1;
    // The lock is taken only after the device check, and NewSoundHandle expects it to be held.
    SoundLockGuard lock;
    return NewSoundHandle();
}

void WaitForSoundEnd(int32_t handle) {
    int end = DispatchPendingMessages();
    while (end == 0) {
        // The wait also ends when the playing test fails (-1), not only when the sound stops.
        if (IsSoundPlaying(handle) != 1) break;
        Sleep(1);
        end = DispatchPendingMessages();
    }
}

int PlaySoundByHandle(int32_t handle, int32_t playType, int32_t fromStart) {
    if (!g_soundDevice.directSound) return -1;
    SoundRecord* r = GetSoundRecord(handle);
    if (!r) return -1;
    if (r->streamFlag) return PlayStreamSound(handle, r, playType, fromStart);

    DWORD cursor = 0;
    // The play cursor of the previously used buffer is read so that a play whose fromStart is not
    // 1 can resume from that spot on the next buffer.
    if (r->lastBuffer >= 0 && r->lastBuffer < kMaxSoundBuffers && r->buffers[r->lastBuffer].valid)
        r->buffers[r->lastBuffer].buffer->GetCurrentPosition(&cursor, nullptr);
    int32_t next = r->lastBuffer + 1;
    // The buffers are used round-robin; for example, with bufferCount 3 and lastBuffer 2, next
    // becomes 0.
    if (next >= r->bufferCount) next = 0;
    r->lastBuffer = next;
    SoundBuffer* entry = &r->buffers[next];
    // With bufferCount 0, next is 0 and buffers[0] is invalid, so the play fails.
    if (!entry->valid) return -1;

    DWORD status = 0;
    if (GetSoundBufferStatus(entry, &status) != 0) return -1;
    if (status & DSBSTATUS_PLAYING) {
        // A buffer that is already playing with fromStart 0 is left playing; any other fromStart
        // stops it and starts it again.
        if (fromStart == 0) return 0;
        StopSoundBufferEntry(entry);
    }
    SetSoundBufferPosition(entry, fromStart == 1 ? 0 : cursor);
    SetSoundBufferVolume(entry, r->volume);
    SetSoundBufferPan(entry, r->pan);
    SetSoundBufferFrequency(entry, r->frequency);
    // Only PlayType_Loop loops, and PlayType_Wait blocks only after the buffer has started.
    if (PlaySoundBufferEntry(entry, playType == PlayType_Loop) != 0) return -1;
    if (playType == PlayType_Wait) WaitForSoundEnd(handle);
    return 0;
}

namespace {

int StopNormalSound(SoundRecord* r) {
    for (int32_t i = 0; i < r->bufferCount; ++i) {
        DWORD status = 0;
        // A failed status read stops the loop with -1, and the later buffers are left playing.
        if (GetSoundBufferStatus(&r->buffers[i], &status) != 0) return -1;
        if (status & DSBSTATUS_PLAYING) StopSoundBufferEntry(&r->buffers[i]);
    }
    return 0;
}

} // namespace

int StopSoundByHandle(int32_t handle) {
    if (!g_soundDevice.directSound) return -1;
    SoundRecord* r = GetSoundRecord(handle);
    if (!r) return -1;
    return r->streamFlag ? StopStreamSound(handle, r) : StopNormalSound(r);
}

int IsSoundPlaying(int32_t handle) {
    if (!g_soundDevice.directSound) return -1;
    SoundRecord* r = GetSoundRecord(handle);
    if (!r) return -1;
    if (r->streamFlag) return IsStreamSoundPlaying(handle, r);
    for (int32_t i = 0; i < r->bufferCount; ++i) {
        DWORD status = 0;
        // Here a failed status read counts as not playing, and the remaining buffers are still
        // checked.
        if (GetSoundBufferStatus(&r->buffers[i], &status) == 0 && (status & DSBSTATUS_PLAYING)) return 1;
    }
    return 0;
}

int DeleteSoundRecord(int32_t handle, SoundRecord* r) {
    // A pending tune is dropped first, so the buffer memory it keeps locked is unlocked before the
    // buffers are released.
    DropPendingTune(r);
    if (r->streamFlag) {
        if (DeleteStreamSoundParts(handle, r) != 0) return 0; // still shared: kept until its last sharer goes
    } else {
        if (r->buffers[0].valid) StopNormalSound(r);
        for (int32_t i = 0; i < r->bufferCount && i < kMaxSoundBuffers; ++i)
            if (r->buffers[i].valid) ReleaseSoundBufferEntry(&r->buffers[i]);
        // pcmRefCount is a counter shared by the records using one block, and the block and
        // counter are freed when the count reaches 0. A record without a counter frees its own
        // block.
        if (r->pcmRefCount) {
            if (--*r->pcmRefCount <= 0) {
                FreeTrackedMemory(r->pcmBlock);
                FreeTrackedMemory(r->pcmRefCount);
            }
        } else {
            FreeTrackedMemory(r->pcmBlock);
        }
        r->pcmBlock = nullptr;
        r->pcmRefCount = nullptr;
    }
    FreeTrackedMemory(r);
    // The slot is freed last, after the record memory has been released.
    FreeHandleSlot(&g_soundHandles, HandleIndexOf(handle));
    return 0;
}

int DeleteSoundHandle(int32_t handle) {
    if (!g_soundDevice.directSound) return -1;
    SoundLockGuard lock;
    // Peek is used rather than Get, so a tune still decoding is dropped instead of being finished
    // only to be deleted.
    SoundRecord* r = PeekSoundRecord(handle);
    return r ? DeleteSoundRecord(handle, r) : -1;
}

namespace {
int DeleteOneSound(int32_t handle) {
    return DeleteSoundHandle(handle);
}
} // namespace

int DeleteAllSounds() {
    if (!g_soundDevice.directSound) return -1;
    // DeleteAllSounds takes no lock itself; each handle takes the SoundLock inside
    // DeleteSoundHandle.
    DeleteAllHandles(&g_soundHandles, DeleteOneSound);
    return 0;
}

int ConvertSamplesToMilliseconds(int32_t samples, int32_t rate) {
    if (rate == 0) return 0;
    // The 128-bit product cannot overflow; for example, 88200 samples at 44100 give 2000 ms. A
    // rate of 0 gives 0.
    __int128 product = __int128(samples) * 1000;
    return int(product / rate);
}

int32_t GetSoundRecordTotalSamples(const SoundRecord* r) {
    if (r->streamFlag) return r->totalSamples;
    // The size in bytes divided by the block size gives the sample count; for example, 176400
    // bytes with nBlockAlign 4 give 44100 samples.
    return r->format.nBlockAlign ? int32_t(r->pcmSize / r->format.nBlockAlign) : 0;
}

int GetSoundTotalSample(int32_t handle) {
    if (!g_soundDevice.directSound) return -1;
    SoundRecord* r = GetSoundRecord(handle);
    return r ? GetSoundRecordTotalSamples(r) : -1;
}

int GetSoundTotalTime(int32_t handle) {
    if (!g_soundDevice.directSound) return -1;
    SoundRecord* r = GetSoundRecord(handle);
    if (!r) return -1;
    int32_t samples = GetSoundRecordTotalSamples(r);
    if (samples < 0) return -1;
    return ConvertSamplesToMilliseconds(samples, int32_t(r->format.nSamplesPerSec));
}

int GetSoundCurrentTime(int32_t handle) {
    if (!g_soundDevice.directSound) return -1;
    SoundRecord* r = GetSoundRecord(handle);
    if (!r) return -1;
    if (r->streamFlag) return GetStreamSoundCurrentTime(handle, r);
    SoundBuffer* entry =
        (r->lastBuffer >= 0 && r->lastBuffer < kMaxSoundBuffers) ? &r->buffers[r->lastBuffer] : nullptr;
    // An out-of-range lastBuffer, an invalid buffer or a zero block size gives 0 ms rather than
    // -1.
    if (!entry || !entry->valid || !r->format.nBlockAlign) return 0;
    DWORD cursor = 0;
    entry->buffer->GetCurrentPosition(&cursor, nullptr);
    // The byte cursor becomes samples and then milliseconds; for example, cursor 88200 with
    // nBlockAlign 4 at 44100 Hz gives 22050 samples, which is 500 ms.
    return ConvertSamplesToMilliseconds(int32_t(cursor / r->format.nBlockAlign),
                                        int32_t(r->format.nSamplesPerSec));
}
