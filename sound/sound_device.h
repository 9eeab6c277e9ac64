// The sound device: the SoundLock, DirectSound with its primary and silent buffers, the stream list
// and the streaming thread; start-up and shutdown.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/chain_list.h"
#include "platform/dsound.h"
#include "platform/win32.h"

struct SoundDeviceState {
    CRITICAL_SECTION soundLock;
    int32_t lockCreated;
    IDirectSound* directSound; // null while sound is not running
    IDirectSoundBuffer* primaryBuffer;
    IDirectSoundBuffer* silentLoopBuffer;
    int32_t soundMode; // 0 DirectSound
    ChainNode streamHead, streamTail;
    ChainNode softPlayerHead, softPlayerTail;
    HANDLE streamThread;
    DWORD streamThreadId;
    std::atomic<int32_t> streamStopFlag; // 0 running, 1 stop requested, 2 stopped
    HANDLE streamWakeEvent;              // the thread's 30 ms pause; set to end it at once
};
extern SoundDeviceState g_soundDevice;

int InitSoundDevice();
int ShutdownSound();
int StopCurrentMusic();
BOOL CALLBACK LogSoundDeviceEntry(LPGUID guid, LPCSTR description, LPCSTR module, LPVOID context);

void EnterSoundLock();
void LeaveSoundLock();

// Holds the SoundLock for a scope. Functions documented as "SoundLock held" never take it again.
class SoundLockGuard {
  public:
    SoundLockGuard() { EnterSoundLock(); }
    ~SoundLockGuard() { LeaveSoundLock(); }
    SoundLockGuard(const SoundLockGuard&) = delete;
    SoundLockGuard& operator=(const SoundLockGuard&) = delete;
};
