/*
 * Tests how the sound device starts, logs and shuts down, with the device's capabilities, its
 * library, its threads or the device itself made to fail. SetUp points the global log state at a
 * fresh temporary folder, starts COM and selects the manual mixer at 8000 Hz mono, but it does not
 * start the device, so each test calls InitSoundDevice itself and can set up failures or
 * capabilities first. TearDown shuts the device down and then undoes every test hook, in that
 * order, so the next test starts with the defaults and an empty log state.
 */
#include "sound_test_support.h"

using namespace soundtest;

namespace {

// The device is started by each test itself.
class SoundDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A TempFolder that could not be made leaves dir() empty; the assert stops the test here,
        // before the log is pointed at an empty folder name.
        ASSERT_FALSE(folder_.dir().empty());
        // snprintf cuts the path to the fixed array's size and always ends it with a terminator.
        std::snprintf(g_logState.folder, sizeof g_logState.folder, "%s", folder_.dir().c_str());
        std::snprintf(g_logState.name, sizeof g_logState.name, "%s", "Log.txt");
        // The log starts empty, so each find below sees only this test's lines. The indent and
        // mid-line state are cleared so the first line starts unindented at the start of a line.
        WriteFile(folder_.Path("Log.txt"), "");
        g_logState.indent = 0;
        g_logState.midLine = 0;
        CoInitialize(nullptr);
        TestUseManualSoundMixer(8000, 1);
    }
    void TearDown() override {
        // ShutdownSound returns -1 and writes nothing when the device is not running, as the first
        // test checks, so tests whose start failed tear down the same way.
        ShutdownSound();
        TestSetNoSoundDevice(false);
        TestSetSoundCaps(0, 0, 0);
        TestClearFailures();
        TestUseRealSoundDevice();
        CoUninitialize();
        g_logState.folder[0] = 0;
        g_logState.indent = 0;
        g_logState.midLine = 0;
    }
    std::string Log() const { return ReadFile(folder_.Path("Log.txt")); }
    // Reads the primary buffer's format through GetFormat; primaryBuffer is dereferenced, so the
    // device must have started.
    WAVEFORMATEX PrimaryFormat() const {
        WAVEFORMATEX f{};
        DWORD written = 0;
        g_soundDevice.primaryBuffer->GetFormat(&f, sizeof f, &written);
        return f;
    }
    TempFolder folder_;
};

// With the default capabilities the primary buffer is 2 channels, 44100 Hz, 16-bit, and the silent
// loop buffer is the one buffer playing. A second start returns -1 and keeps the same interface.
// Shutdown sets streamStopFlag to 2 and releases every buffer. After that, a second shutdown and
// StopCurrentMusic change nothing in the log.
TEST_F(SoundDeviceTest, StartsOnceLogsTheDeviceAndShutsDown) {
    ASSERT_EQ(InitSoundDevice(), 0);
    std::string log = Log();
    EXPECT_NE(log.find("DirectSound インターフェースの取得を行います....  成功\r\n"), std::string::npos);
    EXPECT_NE(log.find("引き続きインターフェースの初期化処理...  成功\r\n"), std::string::npos);
    EXPECT_NE(log.find("モジュール名:"), std::string::npos);
    EXPECT_NE(log.find("DirectSound の初期化は正常に終了しました\r\n"), std::string::npos);
    // Setting SHOW_SOUND_LOG in the environment prints the whole device log to stderr.
    if (std::getenv("SHOW_SOUND_LOG")) std::fputs(log.c_str(), stderr);
    // Every indented section of the device log has closed again.
    EXPECT_EQ(g_logState.indent, 0);
    WAVEFORMATEX f = PrimaryFormat();
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.nSamplesPerSec, 44100u);
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_NE(g_soundDevice.silentLoopBuffer, nullptr);
    EXPECT_EQ(TestPlayingSoundBuffers(), 1);
    // A second start changes nothing.
    IDirectSound* ds = g_soundDevice.directSound;
    EXPECT_EQ(InitSoundDevice(), -1);
    EXPECT_EQ(g_soundDevice.directSound, ds);
    EXPECT_EQ(ShutdownSound(), 0);
    EXPECT_EQ(g_soundDevice.streamStopFlag.load(), 2);
    EXPECT_NE(Log().find("DirectSound の終了処理は正常に終了しました"), std::string::npos);
    EXPECT_EQ(TestLiveSoundBuffers(), 0);
    std::string before = Log();
    EXPECT_EQ(ShutdownSound(), -1);
    EXPECT_EQ(StopCurrentMusic(), 0);
    EXPECT_EQ(Log(), before);
}

// Mono and 16-bit capabilities with a rate range of 100 to 22050 Hz give a 1-channel 22050 Hz
// primary format: block align 1*16/8 = 2, byte rate 22050*2 = 44100. The log shows the rates in
// kHz with two decimals, 22050 as 22.05 and 100 as 0.10.
TEST_F(SoundDeviceTest, PrimaryFormatFollowsTheCapabilities) {
    TestSetSoundCaps(DSCAPS_PRIMARYMONO | DSCAPS_PRIMARY16BIT | DSCAPS_SECONDARYMONO | DSCAPS_SECONDARY16BIT,
                     100, 22050);
    ASSERT_EQ(InitSoundDevice(), 0);
    WAVEFORMATEX f = PrimaryFormat();
    EXPECT_EQ(f.nChannels, 1);
    EXPECT_EQ(f.nSamplesPerSec, 22050u);
    EXPECT_EQ(f.nBlockAlign, 2);
    EXPECT_EQ(f.nAvgBytesPerSec, 44100u);
    EXPECT_NE(Log().find("最大サンプリングレート:22.05KHz 最小サンプリングレート:0.10KHz "),
              std::string::npos);
}

// Without a device the start fails, directSound stays null, and loading, playing and querying all
// return -1. A failed start leaves nothing behind that stops a later start from succeeding.
TEST_F(SoundDeviceTest, WithoutADeviceEverySoundCallFails) {
    TestSetNoSoundDevice(true);
    EXPECT_EQ(InitSoundDevice(), -1);
    EXPECT_NE(Log().find("引き続きインターフェースの初期化処理...  初期化に失敗しました\r\n"),
              std::string::npos);
    EXPECT_EQ(g_soundDevice.directSound, nullptr);
    EXPECT_EQ(LoadSoundFile("./data/sound/clap01.wav", 3, -1), -1);
    EXPECT_EQ(PlaySoundByHandle(0x10000000, 1, 1), -1);
    EXPECT_EQ(IsSoundPlaying(0x10000000), -1);
    // Once a device is there, sound starts.
    TestSetNoSoundDevice(false);
    EXPECT_EQ(InitSoundDevice(), 0);
}

// With thread and event creation made to fail, the device still starts without a streaming thread,
// and shutdown returns 0 without a thread to wait on.
TEST_F(SoundDeviceTest, WithoutAStreamingThreadShutdownDoesNotWait) {
    TestFailCall("CreateThread", 1);
    TestFailCall("CreateEventA", 1);
    ASSERT_EQ(InitSoundDevice(), 0);
    EXPECT_EQ(g_soundDevice.streamThread, nullptr);
    EXPECT_EQ(ShutdownSound(), 0);
}

// When the library cannot be loaded, the start still succeeds but logs no module name.
TEST_F(SoundDeviceTest, AMissingDeviceLibraryEndsTheDeviceLogAtItsIndent) {
    TestFailCall("LoadLibraryA", 1);
    ASSERT_EQ(InitSoundDevice(), 0);
    std::string log = Log();
    size_t at = log.find("DSOUND.DLL のロードに失敗しました\r\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(log.find("モジュール名:"), std::string::npos);
    // The closing line has no indent, as before the device log.
    size_t last = log.find("DirectSound の初期化は正常に終了しました");
    ASSERT_NE(last, std::string::npos);
    // The byte before the closing text is the ':' that ends the line's prefix, so no indent spaces
    // sit between them.
    EXPECT_EQ(log[last - 1], ':');
}

} // namespace
