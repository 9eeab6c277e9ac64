// Soft sounds (PCM held in memory) and soft-sound players (PCM queued by the caller and kept flowing
// by the streaming thread), family 13, and the WAVE capture file. Nothing in this program creates
// any of them; the calls run over empty tables unless a test places a record.
#pragma once

#include <cstdint>

#include "core/chain_list.h"
#include "core/handle_table.h"
#include "core/ring_buffer.h"
#include "platform/win32.h"
#include "sound/sound_handles.h"

constexpr int32_t kMaxSoftSoundHandles = 8192;

struct SoftSoundRecord {
    int32_t check;
    int32_t kind; // 0 soft sound, 1 player
    WAVEFORMATEX format;
    // Soft sound: its PCM (tracked block).
    uint8_t* data;
    uint32_t dataSize;
    // Player.
    ChainNode node;
    ByteRingBuffer queue;
    int32_t queuedFrames;
    SoundBuffer buffer;
    uint32_t ringSize;      // bytes
    uint32_t writePosition; // bytes
    uint32_t threshold;     // refill threshold A, bytes
    int32_t playFlag;
};

struct WaveCaptureState {
    HANDLE file; // null while no capture runs
    uint32_t frames;
};

extern HandleTable g_softSoundHandles;
extern WaveCaptureState g_waveCapture;

// Under the SoundLock.
int DeleteSoftSoundHandle(int32_t handle, int32_t expectedKind);
int DeleteAllSoftSounds();
int DeleteAllSoftSoundPlayers();
// SoundLock held: one streaming-thread step of a player.
int RefillSoftSoundPlayer(SoftSoundRecord* player);
int EndWaveCapture();
