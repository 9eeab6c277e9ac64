// Sound calls of the game, until the sound subsystem provides them (then this file goes).
#pragma once

#include <cstdint>

int LoadSoundFile(const char* fileName, int32_t bufferCount, int32_t partner);
int PlaySoundByHandle(int32_t handle, int32_t playType, int32_t fromStart);
int StopSoundByHandle(int32_t handle);
int IsSoundPlaying(int32_t handle);
