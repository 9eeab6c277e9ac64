// Stream sounds: up to three parts decoded while they play through a one-second ring buffer that
// the streaming thread refills every 30 ms.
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

int AddSreamSound(const StreamFunctions* source, StreamValue stream, uint8_t loopCount, int32_t handle,
                  int32_t kind, int32_t* closeSource, int32_t partner);
int AddStreamSoundFile(const char* fileName, uint8_t loopCount, int32_t handle, int32_t kind,
                       int32_t partner);
int AddStreamSoundMemory(const void* image, uint32_t size, uint8_t loopCount, int32_t handle, int32_t kind,
                         int32_t partner);
int PrimeStreamSound(int32_t handle);
int PlayStreamSound(int32_t handle, int32_t playType, int32_t fromStart);
int StartStreamSound(int32_t handle, SoundRecord* record, int32_t playType, int32_t fromStart,
                     SoundBuffer** entry);
int StopStreamSound(int32_t handle);
int IsStreamSoundPlaying(int32_t handle);
int AcquireStreamBuffer(int32_t handle, SoundRecord* record, SoundBuffer** entry, int32_t takeOver);
int RefillStreamBuffer(int32_t handle);
int UpdateStreamPlayPosition(int32_t handle, int32_t playCursor);
uint32_t ReadStreamPartData(WriteCursor* cursor, SoundConverter* converter, uint32_t bytes);
uint32_t FillSilence(const SoundRecord* record, WriteCursor* cursor, uint32_t bytes);
int HandleStreamPartEnd(SoundRecord* record, WriteCursor* cursor, uint32_t playCursor);
int GetStreamSoundCurrentTime(int32_t handle);
// The stream part of DeleteSoundHandle (SoundLock held): 0 when the record may be freed, 1 when
// other sounds still share its ring and it stays alive.
int DeleteStreamSoundParts(int32_t handle, SoundRecord* record);
DWORD WINAPI SoundStreamThread(LPVOID parameter);
