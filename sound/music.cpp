// MIDI music through MCI: the play state, the replay on the device's end notification, stop and
// delete.
#include "sound/music.h"

#include "core/message_pump.h"
#include "core/tracked_memory.h"
#include "core/window.h"
#include "platform/win32_file.h"
#include "sound/sound_device.h"

#include <cstring>

namespace {
// Backing slots for g_musicHandles; the table built at 217 hands them out and MakeHandleTable
// sizes it by kMaxMusicHandles.
HandleSlot g_musicSlots[kMaxMusicHandles];

MusicRecord* GetMusicRecord(int32_t handle) {
    return static_cast<MusicRecord*>(ValidateHandle(&g_musicHandles, handle));
}

// Adapts DeleteMusicHandle to the one-argument per-handle callback that DeleteAllHandles takes in
// DeleteAllMusic.
int DeleteOneMusic(int32_t handle) {
    return DeleteMusicHandle(handle);
}
} // namespace

HandleTable g_musicHandles = MakeHandleTable(HandleType_Music, kMaxMusicHandles, g_musicSlots);
MciMusicState g_mciMusic = {};

// Returns -1 when directSound is unset or the handle fails validation; otherwise the shared MCI
// playing flag, so every valid handle reports the same state.
int GetMusicPlayState(int32_t handle) {
    if (!g_soundDevice.directSound || !GetMusicRecord(handle)) return -1;
    return g_mciMusic.playing;
}

int UpdateMusicPlayState() {
    // Only DirectMusic mode has per-handle state to refresh; MCI reports through its notification.
    return g_soundDevice.directSound ? 0 : -1;
}

int HandleMidiNotify() {
    // With replay set, playback restarts from position 0 with notification to the main window, so
    // each end notification starts the next loop; without replay an open, playing device is closed
    // once and playing drops to 0.
    if (g_mciMusic.replay) {
        MCI_PLAY_PARMS play = {};
        play.dwCallback = DWORD_PTR(GetMainHwnd());
        play.dwFrom = 0;
        mciSendCommandA(g_mciMusic.device, MCI_PLAY, MCI_NOTIFY | MCI_FROM, DWORD_PTR(&play));
        g_mciMusic.playing = 1;
    } else if (g_mciMusic.playing) {
        mciSendCommandA(g_mciMusic.device, MCI_CLOSE, 0, 0);
        g_mciMusic.playing = 0;
    }
    return 0;
}

void DeleteTemporaryMidiFile() {
    if (!g_mciMusic.tempFileInUse) return;
    DeleteFileA(g_mciMusic.tempFile);
    g_mciMusic.tempFileInUse = 0;
}

int StopMusic(int32_t handle) {
    MusicRecord* r = GetMusicRecord(handle);
    if (!g_soundDevice.directSound || !r) return -1;
    // Clearing replay first makes the HandleMidiNotify call below close the device instead of
    // restarting it.
    g_mciMusic.replay = 0;
    HandleMidiNotify();
    // Pending window messages are dispatched five times before the temporary MIDI file is deleted.
    for (int i = 0; i < 5; ++i)
        DispatchPendingMessages();
    DeleteTemporaryMidiFile();
    // The pump may have run a deletion of this handle.
    if ((r = GetMusicRecord(handle)) != nullptr) {
        r->playing = 0;
        r->seenPlaying = 0;
    }
    return 0;
}

int DeleteMusicHandle(int32_t handle) {
    if (!g_soundDevice.directSound || !GetMusicRecord(handle)) return -1;
    // A playing handle is stopped first, so the device is closed and the temporary file deleted
    // before the record goes.
    if (GetMusicPlayState(handle) == 1) StopMusic(handle);
    // The index is validated again because StopMusic pumps messages, and the pump may have deleted
    // this handle already.
    int32_t index = ValidateHandleIndex(&g_musicHandles, handle);
    if (index < 0) return -1;
    auto* r = static_cast<MusicRecord*>(HandleRecordAt(&g_musicHandles, index));
    if (r->midiImage) {
        // The MIDI image is zeroed over its recorded size before its block is freed.
        std::memset(r->midiImage, 0, r->midiSize);
        FreeTrackedMemory(r->midiImage);
    }
    FreeTrackedMemory(r);
    FreeHandleSlot(&g_musicHandles, index);
    return 0;
}

int DeleteAllMusic() {
    if (!g_soundDevice.directSound) return -1;
    DeleteAllHandles(&g_musicHandles, DeleteOneMusic);
    return 0;
}
