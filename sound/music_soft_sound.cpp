// Soft sounds, soft-sound players and the WAVE capture file.
#include "sound/music_soft_sound.h"

#include "core/tracked_memory.h"
#include "platform/win32_file.h"
#include "sound/sound_device.h"

#include <cstring>

namespace {
// Backing slots for g_softSoundHandles; one table holds both soft sounds and players, told apart
// by each record's kind.
HandleSlot g_softSoundSlots[kMaxSoftSoundHandles];

// These two adapters fix expectedKind so DeleteSoftSoundHandle refuses a record of the other kind.
int DeleteOneSoftSound(int32_t handle) {
    return DeleteSoftSoundHandle(handle, 0);
}
int DeleteOneSoftSoundPlayer(int32_t handle) {
    return DeleteSoftSoundHandle(handle, 1);
}

// Deletes every record of one kind; the other kind stays.
void DeleteAllOfKind(int32_t kind) {
    // Scans every slot up to the table's high-water mark; empty slots give null and are skipped,
    // and HandleAt rebuilds the handle so each deletion goes through validation again.
    for (int32_t i = 0; i < g_softSoundHandles.highWater; ++i) {
        auto* r = static_cast<SoftSoundRecord*>(HandleRecordAt(&g_softSoundHandles, i));
        if (r && r->kind == kind)
            (kind == 0 ? DeleteOneSoftSound : DeleteOneSoftSoundPlayer)(HandleAt(&g_softSoundHandles, i));
    }
}

// Writes v little-endian, the byte order of the RIFF header fields below.
void Put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
} // namespace

HandleTable g_softSoundHandles =
    MakeHandleTable(HandleType_SoftSound, kMaxSoftSoundHandles, g_softSoundSlots);
WaveCaptureState g_waveCapture = {};

// Returns -1 for a handle that fails validation or whose kind differs from expectedKind; a player
// is unlinked from its list only when its node is linked.
int DeleteSoftSoundHandle(int32_t handle, int32_t expectedKind) {
    SoundLockGuard lock;
    int32_t index = ValidateHandleIndex(&g_softSoundHandles, handle);
    if (index < 0) return -1;
    auto* r = static_cast<SoftSoundRecord*>(HandleRecordAt(&g_softSoundHandles, index));
    if (r->kind != expectedKind) return -1;
    if (r->kind == 1) {
        FreeRingBuffer(&r->queue);
        ReleaseSoundBufferEntry(&r->buffer);
        if (r->node.next) RemoveListNode(&r->node);
    } else {
        FreeTrackedMemory(r->data);
    }
    FreeTrackedMemory(r);
    FreeHandleSlot(&g_softSoundHandles, index);
    return 0;
}

int DeleteAllSoftSounds() {
    DeleteAllOfKind(0);
    return 0;
}

int DeleteAllSoftSoundPlayers() {
    DeleteAllOfKind(1);
    return 0;
}

// Example: R=1000, W=900, cursor 800, threshold 300, align 4 gives queued=(900+1000-800)%1000=100,
// want=600-100=500, cap 1000-100-4=896, so 125 frames, 500 bytes.
int RefillSoftSoundPlayer(SoftSoundRecord* p) {
    if (!p->playFlag || !p->buffer.valid || p->ringSize == 0 || p->format.nBlockAlign == 0) return 0;
    DWORD cursor = 0;
    p->buffer.buffer->GetCurrentPosition(&cursor, nullptr);
    uint32_t R = p->ringSize, W = p->writePosition % R, P = cursor % R;
    uint32_t queued = (W + R - P) % R;
    // A refill happens only once the bytes ahead of the play cursor fall to the threshold; it then
    // aims for twice the threshold queued.
    if (queued > p->threshold) return 0;
    uint32_t align = p->format.nBlockAlign;
    uint64_t want = 2ull * p->threshold - queued;
    // Never more than the ring can take ahead of the play cursor.
    if (want > R - queued - align) want = R - queued > align ? R - queued - align : 0;
    uint32_t frames = uint32_t(want / align), bytes = frames * align;
    if (bytes == 0) return 0;
    void *part1, *part2;
    DWORD size1, size2;
    if (LockSoundBufferEntry(&p->buffer, W, bytes, &part1, &size1, &part2, &size2) != 0) return 0;
    // Silence is 0x80 for 8-bit samples and 0 otherwise.
    uint8_t silence = p->format.wBitsPerSample == 8 ? 0x80 : 0;
    // Takes all queued frames when they fall short of the frames wanted, otherwise exactly bytes;
    // the rest of the locked area becomes silence.
    uint32_t fromQueue = uint32_t(p->queuedFrames) < frames ? uint32_t(p->queuedFrames) * align : bytes;
    uint8_t* parts[2] = {static_cast<uint8_t*>(part1), static_cast<uint8_t*>(part2)};
    DWORD sizes[2] = {part1 ? size1 : 0, part2 ? size2 : 0};
    uint32_t left = fromQueue;
    // The lock can wrap the ring into two parts; queued data fills them in order and silence pads
    // whatever each part has left.
    for (int i = 0; i < 2; ++i) {
        uint32_t take = left < sizes[i] ? left : sizes[i];
        if (take) ReadRingBuffer(&p->queue, parts[i], int32_t(take), 0);
        if (sizes[i] > take) std::memset(parts[i] + take, silence, sizes[i] - take);
        left -= take;
    }
    p->queuedFrames -= int32_t(fromQueue / align);
    UnlockSoundBufferEntry(&p->buffer, part1, size1, part2, size2);
    // The write position advances by the sizes actually locked and wraps once at the ring size.
    p->writePosition = W + size1 + (part2 ? size2 : 0);
    if (p->writePosition >= R) p->writePosition -= R;
    return 0;
}

// Returns -1 when no capture runs; the sizes written count 4 bytes per captured frame, and the
// RIFF size adds 38, the header's 46 bytes less the first 8.
int EndWaveCapture() {
    WaveCaptureState& c = g_waveCapture;
    if (!c.file) return -1;
    uint8_t h[46];
    std::memcpy(h, "RIFF", 4);
    Put32(h + 4, 4 * c.frames + 38);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 18);
    const uint8_t format[18] = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 0, 0};
    std::memcpy(h + 20, format, 18);
    std::memcpy(h + 38, "data", 4);
    Put32(h + 42, 4 * c.frames);
    DWORD written = 0;
    // The 46-byte header is written over the start of the file before it is closed and the state
    // reset.
    SetFilePointer(c.file, 0, nullptr, FILE_BEGIN);
    WriteFile(c.file, h, sizeof h, &written, nullptr);
    CloseHandle(c.file);
    c.file = nullptr;
    c.frames = 0;
    return 0;
}
