// The sound device: the SoundLock, DirectSound with its primary and silent buffers, the stream list
// and the streaming thread; start-up and shutdown.
#pragma once

#include <atomic>
#include <cassert>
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

// Holds the SoundLock for a scope. Functions documented as "SoundLock held" never take it again;
// debug builds stop on a guard taken inside another on the same thread.
class SoundLockGuard {
  public:
    SoundLockGuard() {
        EnterSoundLock();
        assert(!guardHeld && "the SoundLock is taken once per call");
        guardHeld = true;
    }
    ~SoundLockGuard() {
        guardHeld = false;
        LeaveSoundLock();
    }
    SoundLockGuard(const SoundLockGuard&) = delete;
    SoundLockGuard& operator=(const SoundLockGuard&) = delete;

  private:
    static inline thread_local bool guardHeld = false;
};
