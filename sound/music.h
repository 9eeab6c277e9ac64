// MIDI music handles (family 8) played through MCI. Nothing in this program creates one: the calls
// run over an empty table unless a test places a record in it.
#pragma once

#include <cstdint>

#include "core/handle_table.h"
#include "platform/mci.h"

constexpr int32_t kMaxMusicHandles = 256;

struct MusicRecord {
    int32_t check;
    int32_t playing;
    int32_t seenPlaying;
    uint8_t* midiImage; // tracked block
    uint32_t midiSize;
    void* segment; // DirectMusic segment: never set, DirectMusic mode is not built
};

// The one MCI device that plays MIDI at a time.
struct MciMusicState {
    MCIDEVICEID device;
    int32_t replay;
    int32_t playing;
    char tempFile[260];
    int32_t tempFileInUse;
};

extern HandleTable g_musicHandles;
extern MciMusicState g_mciMusic;

int GetMusicPlayState(int32_t handle);
int UpdateMusicPlayState();
int HandleMidiNotify();
int StopMusic(int32_t handle);
int DeleteMusicHandle(int32_t handle);
int DeleteAllMusic();
// Deletes the temporary MIDI file when one is in use (the last step of sound shutdown).
void DeleteTemporaryMidiFile();
