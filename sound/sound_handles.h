// Sound handles (family 2): the record of each sound, its DirectSound buffers, and the calls that
// play, stop, test and delete sounds.
#pragma once

#include <cstdint>

#include "core/chain_list.h"
#include "core/handle_table.h"
#include "platform/dsound.h"
#include "sound/sound_converter.h"

constexpr int32_t kMaxSoundHandles = 32768;
constexpr int32_t kMaxSoundBuffers = 10;
constexpr int32_t kMaxStreamParts = 3;

enum PlayType : int32_t {
    PlayType_Wait = 0,
    PlayType_Background = 1,
    PlayType_Loop = 3,
};

struct SoundBuffer {
    int32_t valid;
    IDirectSoundBuffer* buffer;
};

// Where a sound's data is kept: chosen by SetSoundCreateType, and kept by each part of a stream.
enum SoundStoreKind : int32_t {
    SoundStore_Decoded = 0,    // decoded at load (a stream part: into an in-memory WAVE image)
    SoundStore_MemoryCopy = 2, // a compressed copy in memory, decoded while it plays
    SoundStore_Stream = 3,     // read from the caller's stream (the file) while it plays
};

// One source of a stream sound.
struct StreamPart {
    uint8_t loopCount;
    int32_t kind; // SoundStoreKind
    uint8_t* data;
    uint32_t dataSize;
    StreamFunctions memoryFunctions;
    StreamValue memoryStream;
    SoundConverter converter;
};

struct SoundRecord {
    int32_t check;
    SoundBuffer buffers[kMaxSoundBuffers];
    WAVEFORMATEX format;
    int32_t streamFlag;
    // stream state
    int32_t playType;
    int32_t partner;
    int32_t sharers;
    int32_t currentUser;
    int32_t deleteWhenUnshared;
    uint32_t ringSize;
    int32_t writePosition; // kRingNotFilled until the ring is first filled
    int32_t windowEnd;
    StreamPart parts[kMaxStreamParts];
    uint8_t partClosesFile[kMaxStreamParts];
    int32_t partCount;
    int32_t currentPart;
    int32_t loopCounter;
    int32_t positionInPart;
    int32_t totalSamples;
    uint32_t playedBytes;
    uint32_t lastCursor;
    uint8_t active;
    uint8_t ending;
    uint8_t loopPending;
    uint8_t reachedEnd;
    uint32_t loopOffset;
    uint32_t endPosition;
    uint32_t cursorAtEnd;
    uint32_t loopJumpPosition;
    ChainNode streamNode;
    // normal sound
    uint32_t pcmSize;
    uint8_t* pcmBlock;
    int32_t* pcmRefCount;
    int32_t bufferCount;
    int32_t lastBuffer;
    int32_t volume;
    int32_t pan;
    uint32_t frequency;
    // A load still decoding (see FinishPendingTune); null once the sound is whole.
    struct PendingTune* pendingTune;
};

extern HandleTable g_soundHandles;

// The record of a valid sound handle, or null. A load still decoding is finished first.
SoundRecord* GetSoundRecord(int32_t handle);
// The record as it stands, a load still decoding left as it is.
SoundRecord* PeekSoundRecord(int32_t handle);

int AddSoundData();
int PlaySoundByHandle(int32_t handle, int32_t playType, int32_t fromStart);
int StopSoundByHandle(int32_t handle);
int IsSoundPlaying(int32_t handle);
int DeleteSoundHandle(int32_t handle);
int DeleteAllSounds();
int GetSoundTotalSample(int32_t handle);
int GetSoundTotalTime(int32_t handle);
int GetSoundCurrentTime(int32_t handle);
int ConvertSamplesToMilliseconds(int32_t samples, int32_t rate);
// Pumps messages until the sound has ended or the program must end.
void WaitForSoundEnd(int32_t handle);

// SoundLock held: a new empty sound (-1 after logging when none can be made), and the deletion of a
// resolved one.
int32_t NewSoundHandle();
int DeleteSoundRecord(int32_t handle, SoundRecord* record);
// Samples in a resolved sound.
int32_t GetSoundRecordTotalSamples(const SoundRecord* record);

// Every call on a secondary buffer goes through these (the play-cursor read excepted).
int CreateSoundBufferEntry(SoundBuffer* entry, const DSBUFFERDESC* desc);
int DuplicateSoundBufferEntry(SoundBuffer* entry, const SoundBuffer* source);
int ReleaseSoundBufferEntry(SoundBuffer* entry);
int PlaySoundBufferEntry(SoundBuffer* entry, int32_t loop);
int StopSoundBufferEntry(SoundBuffer* entry);
int GetSoundBufferStatus(SoundBuffer* entry, DWORD* status);
int LockSoundBufferEntry(SoundBuffer* entry, DWORD offset, DWORD bytes, void** ptr1, DWORD* size1,
                         void** ptr2, DWORD* size2);
int UnlockSoundBufferEntry(SoundBuffer* entry, void* ptr1, DWORD size1, void* ptr2, DWORD size2);
int SetSoundBufferFrequency(SoundBuffer* entry, DWORD hz);
int SetSoundBufferPan(SoundBuffer* entry, LONG pan);
int SetSoundBufferVolume(SoundBuffer* entry, LONG volume);
int SetSoundBufferPosition(SoundBuffer* entry, DWORD offset);
