// Stream sounds: up to three parts decoded while they play through a one-second ring buffer that
// the streaming thread refills every 30 ms.
//
// The calls in the first group take the SoundLock themselves; the others expect it held and take
// the handle's record as their caller resolved it, so a nested call neither looks the handle up
// again nor re-enters the lock.
#pragma once

#include <cstdint>

#include "core/file_layer.h"
#include "platform/win32.h"
#include "sound/sound_handles.h"

// The state of one locked window of the ring while a pass writes it.
struct WriteCursor {
    uint32_t offset;
    uint8_t* region1;
    uint8_t* region2;
    uint32_t size1, size2;
    uint32_t written1, written2;
    uint32_t free1, free2;
};

// ---- Calls that take the SoundLock

int AddStreamSoundMemory(const void* image, uint32_t size, uint8_t loopCount, int32_t handle, int32_t kind,
                         int32_t partner);
int PrimeStreamSound(int32_t handle);
int RefillStreamBuffer(int32_t handle);
int PlayStreamSound(int32_t handle, SoundRecord* record, int32_t playType, int32_t fromStart);
int StopStreamSound(int32_t handle, SoundRecord* record);
int IsStreamSoundPlaying(int32_t handle, SoundRecord* record);
int GetStreamSoundCurrentTime(int32_t handle, SoundRecord* record);
DWORD WINAPI SoundStreamThread(LPVOID parameter);

// ---- SoundLock held

// Adding parts; a null record (a handle that did not resolve) fails as a bad handle.
int AddSreamSound(const StreamFunctions* source, StreamValue stream, uint8_t loopCount, int32_t handle,
                  SoundRecord* record, int32_t kind, int32_t* closeSource, int32_t partner);
int AddStreamSoundFile(const char* fileName, uint8_t loopCount, int32_t handle, SoundRecord* record,
                       int32_t kind, int32_t partner);
int AddStreamSoundImage(const void* image, uint32_t size, uint8_t loopCount, int32_t handle,
                        SoundRecord* record, int32_t kind, int32_t partner);
// The stream part of deleting a sound: 0 when the record may be freed, 1 when other sounds still
// share its ring and it stays alive.
int DeleteStreamSoundParts(int32_t handle, SoundRecord* record);

// Playing.
int PrimeStream(int32_t handle, SoundRecord* record);
int StartStreamSound(int32_t handle, SoundRecord* record, int32_t playType, int32_t fromStart,
                     SoundBuffer** entry);
int StopStream(int32_t handle, SoundRecord* record);
int IsStreamPlaying(int32_t handle, SoundRecord* record);
int AcquireStreamBuffer(int32_t handle, SoundRecord* record, SoundBuffer** entry, int32_t takeOver);

// Filling the ring.
int RefillStream(int32_t handle, SoundRecord* record);
int UpdateStreamPlayPosition(int32_t handle, SoundRecord* record, int32_t playCursor);
uint32_t ReadStreamPartData(WriteCursor* cursor, SoundConverter* converter, uint32_t bytes);
uint32_t FillSilence(const SoundRecord* record, WriteCursor* cursor, uint32_t bytes);
int HandleStreamPartEnd(SoundRecord* record, WriteCursor* cursor, uint32_t playCursor);
