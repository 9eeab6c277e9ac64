/*
 * Starts and stops the DirectSound device held in `g_soundDevice`. `InitSoundDevice` creates the
 * lock, the DirectSound object, a primary buffer formatted from the device caps, a silent looping
 * buffer, the sound lists and a time-critical streaming thread. `ShutdownSound` stops that thread
 * through `streamStopFlag`, where 1 asks it to stop and 2 means it is gone. It then deletes every
 * sound, the lock and the buffers, and releases the object last. The object pointer doubles as the
 * "started" mark for both calls.
 */
#include "sound/sound_device.h"

#include "core/log.h"
#include "core/message_pump.h"
#include "platform/audio_messages.h"
#include "sound/music.h"
#include "sound/music_soft_sound.h"
#include "sound/sound_converter.h"
#include "sound/sound_handles.h"
#include "sound/sound_loading.h"
#include "sound/stream_sound.h"

#include <cstring>

SoundDeviceState g_soundDevice = {};

namespace {

// The engine's one current-music slot (nothing in this program sets it).
struct CurrentMusic {
    // -1 marks an empty slot, and `StopCurrentMusic` then does nothing.
    int32_t handle = -1;
    int32_t kind = 0; // 1: a sound handle
} g_currentMusic;

const char* OkOrNo(DWORD flags, DWORD bit) {
    return (flags & bit) ? "OK" : "NO";
}

// The reference parameter lets the caller's pointer be nulled as the object is released.
void ReleaseInterface(IUnknown*& object) {
    if (object) object->Release();
    object = nullptr;
}

// Each `IncreaseLogIndent` is matched by a `DecreaseLogIndent` on every exit path, which is why
// the early returns decrease twice. DSOUND.DLL is loaded only to reach `DirectSoundEnumerateA` and
// is freed again.
void LogDeviceDescription() {
    IncreaseLogIndent();
    DSCAPS caps;
    std::memset(&caps, 0, sizeof caps);
    caps.dwSize = sizeof caps;
    g_soundDevice.directSound->GetCaps(&caps);
    AppendLogText("DirectSound デバイスを列挙します\n");
    IncreaseLogIndent();
    HMODULE library = LoadLibraryA("DSOUND.DLL");
    if (!library) {
        AppendLogText("DSOUND.DLL のロードに失敗しました\n");
        DecreaseLogIndent();
        DecreaseLogIndent();
        return;
    }
    typedef HRESULT(WINAPI * EnumerateFn)(LPDSENUMCALLBACKA, LPVOID);
    auto enumerate = reinterpret_cast<EnumerateFn>(
        reinterpret_cast<void*>(GetProcAddress(library, "DirectSoundEnumerateA")));
    if (!enumerate) {
        FreeLibrary(library);
        AppendLogText("DirectSound デバイスの列挙用関数のポインタ取得に失敗しました\n");
        DecreaseLogIndent();
        DecreaseLogIndent();
        return;
    }
    enumerate(LogSoundDeviceEntry, nullptr);
    DecreaseLogIndent();
    // Rates arrive in Hz and are logged in kHz, e.g. 44100 becomes 44.10.
    AppendLogFormat("最大サンプリングレート:%.2fKHz 最小サンプリングレート:%.2fKHz ",
                    double(caps.dwMaxSecondarySampleRate) / 1000,
                    double(caps.dwMinSecondarySampleRate) / 1000);
    AppendLogFormat("総サウンドメモリ領域:%.2fKB 空きサウンドメモリ領域:%.2fKB \n",
                    double(caps.dwTotalHwMemBytes) / 1024, double(caps.dwFreeHwMemBytes) / 1024);
    AppendLogText("利用可能サンプリング精度\n");
    AppendLogFormat(" プライマリ １６bit = %s  ８bit = %s ", OkOrNo(caps.dwFlags, DSCAPS_PRIMARY16BIT),
                    OkOrNo(caps.dwFlags, DSCAPS_PRIMARY8BIT));
    AppendLogFormat(" セカンダリ １６bit = %s  ８bit = %s \n", OkOrNo(caps.dwFlags, DSCAPS_SECONDARY16BIT),
                    OkOrNo(caps.dwFlags, DSCAPS_SECONDARY8BIT));
    AppendLogText("利用可能チャンネル\n");
    AppendLogFormat(" プライマリ MONO = %s  STEREO = %s ", OkOrNo(caps.dwFlags, DSCAPS_PRIMARYMONO),
                    OkOrNo(caps.dwFlags, DSCAPS_PRIMARYSTEREO));
    AppendLogFormat(" セカンダリ MONO = %s  STEREO = %s \n", OkOrNo(caps.dwFlags, DSCAPS_SECONDARYMONO),
                    OkOrNo(caps.dwFlags, DSCAPS_SECONDARYSTEREO));
    FreeLibrary(library);
    DecreaseLogIndent();
}

// Fails start-up after the DirectSound object was made.
int FailDevice(const char* text) {
    AppendLogText(text);
    IUnknown* ds = g_soundDevice.directSound;
    // A copy is passed because `ReleaseInterface` takes an `IUnknown*&`; the global is nulled on
    // the next line.
    ReleaseInterface(ds);
    g_soundDevice.directSound = nullptr;
    return -1;
}

void StartSilentLoopBuffer() {
    // 2 channels of 16 bits give a block of 4 bytes, and 44100 blocks per second give 176400 bytes
    // per second. The 400-byte buffer holds 100 frames.
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    DSBUFFERDESC desc;
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_STATIC | DSBCAPS_GLOBALFOCUS;
    desc.dwBufferBytes = 400;
    desc.lpwfxFormat = &format;
    IDirectSoundBuffer* buffer = nullptr;
    if (FAILED(g_soundDevice.directSound->CreateSoundBuffer(&desc, &buffer, nullptr)) || !buffer) {
        AppendLogText("無音バッファの作成に失敗しました");
        return;
    }
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    // `Lock` can return two regions; both are zeroed.
    if (FAILED(buffer->Lock(0, 400, &p1, &n1, &p2, &n2, 0))) {
        AppendLogText("無音バッファのロックに失敗しました");
        buffer->Release();
        return;
    }
    if (p1) std::memset(p1, 0, n1);
    if (p2) std::memset(p2, 0, n2);
    buffer->Unlock(p1, n1, p2, n2);
    // The buffer loops until shutdown stops and releases it, so the device always has one buffer
    // playing.
    buffer->Play(0, 0, DSBPLAY_LOOPING);
    g_soundDevice.silentLoopBuffer = buffer;
}

} // namespace

// The lock exists only between `InitSoundDevice` and `ShutdownSound`.
void EnterSoundLock() {
    EnterCriticalSection(&g_soundDevice.soundLock);
}

void LeaveSoundLock() {
    LeaveCriticalSection(&g_soundDevice.soundLock);
}

// Returning TRUE keeps the enumeration going; null strings are logged as empty.
BOOL CALLBACK LogSoundDeviceEntry(LPGUID, LPCSTR description, LPCSTR module, LPVOID) {
    AppendLogFormat("モジュール名:%15s  ドライバ記述:%s ", module ? module : "",
                    description ? description : "");
    return TRUE;
}

int InitSoundDevice() {
    SoundDeviceState& s = g_soundDevice;
    // A second start while the device is up fails.
    if (s.directSound) return -1;
    // A start that failed before keeps its lock; it is not made twice.
    if (!s.lockCreated) {
        InitializeCriticalSection(&s.soundLock);
        s.lockCreated = 1;
    }
    s.soundMode = 0;

    AppendLogText("DirectSound の初期化を行います\n");
    AppendLogText("DirectSound インターフェースの取得を行います....  ");
    IDirectSound* ds = nullptr;
    // `CoCreateInstance` needs COM to be initialised on this thread.
    if (FAILED(CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_ALL, IID_IDirectSound,
                                reinterpret_cast<void**>(&ds))) ||
        !ds) {
        AppendLogText("DirectSoundインターフェースの作成に失敗しました\n");
        return -1;
    }
    s.directSound = ds;
    AppendLogText("成功\n");
    AppendLogText("引き続きインターフェースの初期化処理...  ");
    // A null GUID selects the default device.
    if (FAILED(ds->Initialize(nullptr))) {
        FailDevice("初期化に失敗しました\n");
        // The system's reason, once: its own messages are kept off the terminal.
        const char* reason = TakeSoundDeviceFailure();
        if (*reason) AppendLogFormat("サウンドデバイスを開けませんでした：%s", reason);
        return -1;
    }
    AppendLogText("成功\n");
    HWND desktop = nullptr; // the window layer has no desktop window; DirectSound ignores a null one
    if (FAILED(ds->SetCooperativeLevel(desktop, DSSCL_PRIORITY)))
        return FailDevice("DirectSoundの協調レベルの設定に失敗しました\n");

    DSBUFFERDESC desc;
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
    // The pointer is nulled so that shutdown never releases a failed buffer.
    if (FAILED(ds->CreateSoundBuffer(&desc, &s.primaryBuffer, nullptr)) || !s.primaryBuffer) {
        s.primaryBuffer = nullptr;
        return FailDevice("DirectSoundのプライマリサウンドバッファの作成に失敗しました\n");
    }
    DSCAPS caps;
    std::memset(&caps, 0, sizeof caps);
    caps.dwSize = sizeof caps;
    ds->GetCaps(&caps);
    WAVEFORMATEX primary;
    std::memset(&primary, 0, sizeof primary);
    primary.wFormatTag = WAVE_FORMAT_PCM;
    // For example, with both flags set and a maximum rate of 96000, the format is 2 channels, 16
    // bits, 44100 Hz, a block of 4 and 176400 bytes per second.
    primary.nChannels = (caps.dwFlags & DSCAPS_PRIMARYSTEREO) ? 2 : 1;
    WORD bytes = (caps.dwFlags & DSCAPS_PRIMARY16BIT) ? 2 : 1;
    primary.wBitsPerSample = WORD(8 * bytes);
    primary.nSamplesPerSec = caps.dwMaxSecondarySampleRate < 44100 ? caps.dwMaxSecondarySampleRate : 44100;
    primary.nBlockAlign = WORD(bytes * primary.nChannels);
    primary.nAvgBytesPerSec = primary.nBlockAlign * primary.nSamplesPerSec;
    // A rejected format is only logged, and start-up goes on.
    if (FAILED(s.primaryBuffer->SetFormat(&primary)))
        AppendLogText("DirectSoundのプライマリサウンドバッファのフォーマット設定に失敗しました\n");

    StartSilentLoopBuffer();

    // The lists are made empty before the streaming thread is created.
    InitLinkedList(&s.streamHead, &s.streamTail);
    InitLinkedList(&s.softPlayerHead, &s.softPlayerTail);
    SetSoundCreateType(0);
    VorbisWordSize = 2;

    LogDeviceDescription();
    // Sounds left over from an earlier run are deleted.
    DeleteAllSounds();
    DeleteAllSoftSounds();
    DeleteAllSoftSoundPlayers();

    s.streamStopFlag = 0;
    // The event is manual-reset and starts unsignalled; shutdown sets it to wake the thread.
    s.streamWakeEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The thread is created suspended so that its priority is set before it runs.
    s.streamThread =
        CreateThread(nullptr, 0, SoundStreamThread, nullptr, CREATE_SUSPENDED, &s.streamThreadId);
    if (s.streamThread) {
        SetThreadPriority(s.streamThread, THREAD_PRIORITY_TIME_CRITICAL);
        ResumeThread(s.streamThread);
    } else {
        // Without the thread there is nothing for shutdown to wait for.
        s.streamStopFlag = 2;
    }
    AppendLogText("DirectSound の初期化は正常に終了しました\n");
    return 0;
}

int ShutdownSound() {
    SoundDeviceState& s = g_soundDevice;
    if (!s.directSound) return -1;
    // Without a streaming thread there is nothing to wait for.
    if (s.streamThread) {
        // 1 asks the thread to stop, and the event wakes it if it waits.
        s.streamStopFlag = 1;
        if (s.streamWakeEvent) SetEvent(s.streamWakeEvent);
        // Messages are dispatched while waiting; a nonzero return ends this wait early.
        int end = DispatchPendingMessages();
        while (end == 0 && s.streamStopFlag == 1) {
            Sleep(2);
            end = DispatchPendingMessages();
        }
        // The program must end: the thread still has to leave the lock before it goes.
        for (int i = 0; i < 5000 && s.streamStopFlag == 1; ++i)
            Sleep(1);
        // Once the thread reports 2, it gets up to one second to exit before its handle is closed.
        if (s.streamStopFlag == 2) WaitForSingleObject(s.streamThread, 1000);
        CloseHandle(s.streamThread);
        s.streamThread = nullptr;
    }
    if (s.streamWakeEvent) {
        CloseHandle(s.streamWakeEvent);
        s.streamWakeEvent = nullptr;
    }

    EndWaveCapture();
    DeleteAllSounds();
    DeleteAllSoftSounds();
    DeleteAllSoftSoundPlayers();
    DeleteAllMusic();
    DeleteTemporaryMidiFile();
    // The lock is deleted only after the thread was stopped and every sound deleted.
    if (s.lockCreated) {
        DeleteCriticalSection(&s.soundLock);
        s.lockCreated = 0;
    }
    if (s.primaryBuffer) {
        s.primaryBuffer->Stop();
        s.primaryBuffer->Release();
        s.primaryBuffer = nullptr;
    }
    if (s.silentLoopBuffer) {
        s.silentLoopBuffer->Stop();
        s.silentLoopBuffer->Release();
        s.silentLoopBuffer = nullptr;
    }
    s.directSound->Release();
    AppendLogText("DirectSound の終了処理は正常に終了しました\n");
    // Nulling the pointer lets `InitSoundDevice` run again.
    s.directSound = nullptr;
    return 0;
}

int StopCurrentMusic() {
    if (g_currentMusic.handle == -1) return 0;
    // Kind 1 is stopped and deleted as a sound handle; any other kind as a music handle.
    if (g_currentMusic.kind == 1) {
        StopSoundByHandle(g_currentMusic.handle);
        DeleteSoundHandle(g_currentMusic.handle);
    } else {
        StopMusic(g_currentMusic.handle);
        DeleteMusicHandle(g_currentMusic.handle);
    }
    g_currentMusic.handle = -1;
    g_currentMusic.kind = 0;
    return 0;
}
