// MIDI music handles over the recording MCI device, soft-sound players and the capture file.
#include "sound_test_support.h"

#include "core/engine.h"
#include "core/message_pump.h"
#include "core/window.h"
#include "core/window_internal.h"
#include "core/window_reactions.h"
#include "platform/testing_mci.h"
#include "platform/win32_file.h"
#include "sound/music.h"
#include "sound/music_soft_sound.h"
#include "tests/support/engine_window.h"

using namespace soundtest;

namespace {

// Fixture that opens the engine window with only the two music reactions registered, so end
// notifications and per-frame updates reach the music code through the window procedure; teardown
// clears the shared MCI music state and the recording MCI device.
class MusicTest : public SoundTest {
  protected:
    void SetUp() override {
        SoundTest::SetUp();
        TestFlushMessages();
        // The zero-initialised struct leaves every other reaction unset.
        WindowReactions music = {};
        music.musicNotify = HandleMidiNotify;
        music.updateMusic = UpdateMusicPlayState;
        RegisterWindowReactions(music);
        ASSERT_NO_FATAL_FAILURE(enginewindow::Open());
    }
    void TearDown() override {
        enginewindow::Close();
        // Reset after the window closes, so the next test starts with no device, replay flag or
        // playing state.
        g_mciMusic = MciMusicState{};
        TestResetMci();
        SoundTest::TearDown();
    }
    // A music record placed in the table the way a loader would, playing on the recording device.
    int32_t PlaceMusic(MCIDEVICEID device, int32_t replay) {
        // The record and its 16-byte MIDI image come from the tracked allocator, zeroed record
        // first, the way a loader would place them.
        auto* r = static_cast<MusicRecord*>(TRACKED_ALLOC_ZEROED(sizeof(MusicRecord)));
        r->midiImage = static_cast<uint8_t*>(TRACKED_ALLOC(16));
        r->midiSize = 16;
        int32_t h = AddHandle(&g_musicHandles, r);
        g_mciMusic.device = device;
        g_mciMusic.replay = replay;
        MCI_PLAY_PARMS play = {DWORD_PTR(GetMainHwnd()), 0, 0};
        // This play is the first command the recording device logs, which is why later checks
        // expect two commands, with the reaction to the end at index 1.
        EXPECT_EQ(mciSendCommandA(device, MCI_PLAY, MCI_NOTIFY | MCI_FROM, DWORD_PTR(&play)), 0u);
        g_mciMusic.playing = 1;
        return h;
    }
};

// A device is set but no music record exists, so neither five frames of updates nor a notification
// produce any MCI command.
TEST_F(MusicTest, WithoutMusicNothingIsSent) {
    MCIDEVICEID device = TestOpenRecordingMciDevice();
    g_mciMusic.device = device;
    for (int frame = 0; frame < 5; ++frame) {
        EXPECT_EQ(UpdateMusicPlayState(), 0);
        EXPECT_EQ(DispatchPendingMessages(), 0);
    }
    EXPECT_EQ(HandleMidiNotify(), 0);
    EXPECT_TRUE(TestMciCommands(device).empty());
    EXPECT_EQ(StopCurrentMusic(), 0);
    EXPECT_EQ(DeleteAllMusic(), 0);
    // An unknown device answers as Windows does.
    EXPECT_EQ(mciSendCommandA(device + 100, MCI_CLOSE, 0, 0), DWORD(MCIERR_INVALID_DEVICE_ID));
}

// With replay 1 the dispatched end notification resends a play from 0 with the main window as
// callback and the state stays 1; with replay 0 a close is sent and the state drops to 0.
TEST_F(MusicTest, TheEndNotificationReplaysOrClosesThroughTheWindowProcedure) {
    for (int32_t replay : {1, 0}) {
        SCOPED_TRACE(replay);
        MCIDEVICEID device = TestOpenRecordingMciDevice();
        int32_t h = PlaceMusic(device, replay);
        EXPECT_EQ(GetMusicPlayState(h), 1);
        ASSERT_TRUE(TestMciPostPlayEnd(device));
        DispatchPendingMessages();
        std::vector<TestMciCommand> sent = TestMciCommands(device);
        ASSERT_EQ(sent.size(), 2u);
        if (replay) {
            EXPECT_EQ(sent[1].message, UINT(MCI_PLAY));
            EXPECT_EQ(sent[1].flags, DWORD(MCI_NOTIFY | MCI_FROM));
            EXPECT_EQ(sent[1].from, 0u);
            EXPECT_EQ(sent[1].callback, DWORD_PTR(GetMainHwnd()));
            EXPECT_EQ(GetMusicPlayState(h), 1);
            EXPECT_TRUE(TestMciDeviceIsOpen(device));
        } else {
            EXPECT_EQ(sent[1].message, UINT(MCI_CLOSE));
            EXPECT_EQ(GetMusicPlayState(h), 0);
            EXPECT_FALSE(TestMciDeviceIsOpen(device));
        }
        // Stop and delete leave the device closed and the table empty.
        EXPECT_EQ(StopMusic(h), 0);
        EXPECT_FALSE(TestMciDeviceIsOpen(device));
        EXPECT_EQ(DeleteMusicHandle(h), 0);
        EXPECT_EQ(g_musicHandles.count, 0);
        EXPECT_EQ(DeleteMusicHandle(h), -1);
        EXPECT_EQ(GetMusicPlayState(h), -1);
    }
}

// Deleting while playing sends the close itself and clears the replay flag, so a late notification
// has nothing to restart.
TEST_F(MusicTest, DeletingPlayingMusicStopsItFirst) {
    MCIDEVICEID device = TestOpenRecordingMciDevice();
    int32_t h = PlaceMusic(device, 1);
    EXPECT_EQ(DeleteMusicHandle(h), 0);
    std::vector<TestMciCommand> sent = TestMciCommands(device);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].message, UINT(MCI_CLOSE));
    EXPECT_EQ(g_mciMusic.replay, 0);
    EXPECT_EQ(g_musicHandles.count, 0);
    // A notification that arrives after the close sends nothing more.
    HandleMidiNotify();
    EXPECT_EQ(TestMciCommands(device).size(), 2u);
}

TEST_F(MusicTest, SoftSoundCallsOverEmptyTables) {
    // Over empty tables, deleting made-up soft-sound handles fails with -1 whatever the second
    // argument, deleting all returns 0, and ending a capture never begun returns -1.
    EXPECT_EQ(DeleteSoftSoundHandle(MakeHandle(HandleType_SoftSound, 0, 8192), 0), -1);
    EXPECT_EQ(DeleteSoftSoundHandle(MakeHandle(HandleType_SoftSound, 0, 0), 1), -1);
    EXPECT_EQ(DeleteAllSoftSounds(), 0);
    EXPECT_EQ(DeleteAllSoftSoundPlayers(), 0);
    EXPECT_EQ(EndWaveCapture(), -1);
}

// Worked numbers: 15 queued samples are 30 bytes, then silence up to twice the threshold, 2,000
// bytes. Mixing 600 samples moves the cursor to 1,200 bytes, leaving 800 ahead; the refill writes
// 1,200 more to 3,200, which puts 2,000 ahead again.
TEST_F(MusicTest, APlayerRefillsToTwiceItsThresholdWithSilenceAfterTheQueue) {
    // A mono 16-bit player at the mixer's rate with a 4,000-byte ring and a 1,000-byte threshold.
    auto* p = static_cast<SoftSoundRecord*>(TRACKED_ALLOC_ZEROED(sizeof(SoftSoundRecord)));
    p->kind = 1;
    p->format = WAVEFORMATEX{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    p->ringSize = 4000;
    p->threshold = 1000;
    DSBUFFERDESC desc = {sizeof desc, DSBCAPS_GETCURRENTPOSITION2, p->ringSize, 0, &p->format, {}};
    ASSERT_EQ(CreateSoundBufferEntry(&p->buffer, &desc), 0);
    std::vector<int16_t> queued = {100, -200,  300,  -400,  500,  -600,  700, -800,
                                   900, -1000, 1100, -1200, 1300, -1400, 1500};
    // The queue holds exactly the 30 queued bytes; end and used both mark it full, and
    // queuedFrames counts its 15 mono frames.
    ASSERT_EQ(ReserveRingBuffer(&p->queue, int32_t(queued.size() * 2)), 0);
    std::memcpy(p->queue.data, queued.data(), queued.size() * 2);
    p->queue.end = p->queue.used = int32_t(queued.size() * 2);
    p->queuedFrames = int32_t(queued.size());
    int32_t h = AddHandle(&g_softSoundHandles, p);
    ASSERT_NE(h, -1);
    // Linking the player into the device list is what the final check undoes: after deletion the
    // head points straight at the tail.
    InsertListNodeAfter(&g_soundDevice.softPlayerHead, &p->node, h, p);
    p->playFlag = 1;
    {
        SoundLockGuard lock;
        RefillSoftSoundPlayer(p);
    }
    EXPECT_EQ(p->writePosition, 2000u);
    EXPECT_EQ(p->queuedFrames, 0);
    ASSERT_EQ(PlaySoundBufferEntry(&p->buffer, 1), 0);
    std::vector<int16_t> out = TestRunSoundMixer(600);
    std::vector<int16_t> expected = queued;
    expected.resize(600, 0);
    EXPECT_EQ(out, expected);
    // 800 bytes are still ahead of the cursor: below the threshold, so the player tops up to 2,000.
    {
        SoundLockGuard lock;
        RefillSoftSoundPlayer(p);
    }
    EXPECT_EQ(p->writePosition, 3200u);
    // Above the threshold nothing is written.
    {
        SoundLockGuard lock;
        RefillSoftSoundPlayer(p);
    }
    EXPECT_EQ(p->writePosition, 3200u);
    // The same handle is refused with a second argument of 0 and removed with 1.
    EXPECT_EQ(DeleteSoftSoundHandle(h, 0), -1);
    EXPECT_EQ(DeleteSoftSoundHandle(h, 1), 0);
    EXPECT_EQ(g_softSoundHandles.count, 0);
    EXPECT_EQ(g_soundDevice.softPlayerHead.next, &g_soundDevice.softPlayerTail);
}

TEST_F(MusicTest, TheCaptureFileGetsItsHeaderWhenItEnds) {
    std::string path = folder_.Path("capture.wav");
    g_waveCapture.file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(g_waveCapture.file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    // 46 bytes leave room for the header written at the end (12 for RIFF and WAVE, 8 plus 18 for
    // the fmt chunk, 8 for the data chunk header), followed by 40 data bytes.
    std::string body(46 + 40, 'x');
    WriteFile(g_waveCapture.file, body.data(), DWORD(body.size()), &written, nullptr);
    // Ten frames at 4 bytes each (stereo 16-bit) give the 40-byte data size; RIFF's size is 86 - 8
    // = 78 and the byte rate is 44100 × 4 = 176400.
    g_waveCapture.frames = 10;
    EXPECT_EQ(EndWaveCapture(), 0);
    EXPECT_EQ(g_waveCapture.file, nullptr);
    std::string file = ReadFile(path);
    ASSERT_EQ(file.size(), 86u);
    EXPECT_EQ(file.substr(0, 46), "RIFF" + Le32(78) + "WAVEfmt " + Le32(18) + Le16(1) + Le16(2) +
                                      Le32(44100) + Le32(176400) + Le16(4) + Le16(16) + Le16(0) + "data" +
                                      Le32(40));
    // The first end closed the file and cleared its handle, so a second end has nothing to finish.
    EXPECT_EQ(EndWaveCapture(), -1);
}

} // namespace
