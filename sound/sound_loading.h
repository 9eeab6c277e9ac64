// Loading sound files and file images in memory into sound handles.
#pragma once

#include <cstdint>

#include "platform/mmreg.h"

// A SoundStoreKind: 0 decode at load, 2 stream from a memory copy, 3 stream from the file (1 is taken
// as 0).
int SetSoundCreateType(int32_t type);
int GetSoundCreateType();

int LoadSoundFile(const char* fileName, int32_t bufferCount, int32_t partner);
int CreateSoundFromFile(const char* fileName, int32_t bufferCount, int32_t partner);
int CreateSoundFromMemoryImage(const void* image, uint32_t size, int32_t bufferCount, int32_t partner);
struct SoundRecord;
// SoundLock held: the buffers of a resolved sound (a stream's ring when streamFlag is set).
int CreateSoundBuffers(const WAVEFORMATEX* format, uint32_t bytes, int32_t streamFlag, int32_t bufferCount,
                       int32_t handle, SoundRecord* record);
int LoadWholeFile(const char* fileName, void** data, uint32_t* size);

// The end of a load left to finish (a tune decoding in parts): called by the record lookup the
// first time the sound is asked for. 0, or -1 when the load failed (the handle is deleted then).
int FinishPendingTune(int32_t handle, SoundRecord* record);
// SoundLock held: a deletion's end of such a load, waiting for its decode and dropping it.
void DropPendingTune(SoundRecord* record);
