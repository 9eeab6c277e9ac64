/*
 * Tests a DirectSound implementation mostly through a manual mixer, which the test steps frame by
 * frame with TestRunSoundMixer and which returns interleaved stereo samples for exact comparison.
 * The fixture creates and initializes the IDirectSound object, and MonoBuffer creates a mono
 * buffer at the mixer's rate, so one buffer sample lands in each output frame. Other tests use the
 * real device through its callback and capture hooks, or remove the device altogether. The last
 * pair respawns this test binary: the parent sets up the environment and descriptors, runs only
 * the helper test in the child, and reads the child's stderr and descriptor 3 from files.
 */
#include "platform/dsound.h"
#include "platform/audio_messages.h"
#include "platform/testing.h"
#include "platform/win32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class DirectSoundTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // At 8000 Hz with two channels, TestRunSoundMixer(n) yields n frames, so 2n int16 values
        // with left at even indexes.
        TestUseManualSoundMixer(8000, 2);
        // CoInitialize gives S_OK or S_FALSE, and both are non-negative.
        ASSERT_EQ(CoInitialize(nullptr) >= 0, true);
        ASSERT_EQ(CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_ALL, IID_IDirectSound,
                                   reinterpret_cast<void**>(&ds_)),
                  S_OK);
        ASSERT_EQ(ds_->Initialize(nullptr), DS_OK);
    }
    void TearDown() override {
        // The object is released while the manual mixer is still in use, before the real device
        // and caps are restored for the tests that follow.
        if (ds_) ds_->Release();
        TestUseRealSoundDevice();
        TestSetSoundCaps(0, 0, 0);
        CoUninitialize();
    }

    // A mono 16-bit buffer at the mixer's rate holding the given samples.
    IDirectSoundBuffer* MonoBuffer(const std::vector<int16_t>& samples, DWORD flags = 0xE0) {
        // Mono 16-bit at 8000 Hz: 16000 bytes a second, 2 bytes a block.
        WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
        DSBUFFERDESC d{};
        d.dwSize = sizeof d;
        d.dwFlags = flags;
        // Two bytes per sample, so 100 samples make a 200-byte buffer.
        d.dwBufferBytes = DWORD(samples.size() * 2);
        d.lpwfxFormat = &f;
        IDirectSoundBuffer* b = nullptr;
        EXPECT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
        void* p1;
        DWORD n1;
        // Locking the whole buffer from offset 0 returns it all in the first region, so no second
        // region is asked for.
        EXPECT_EQ(b->Lock(0, d.dwBufferBytes, &p1, &n1, nullptr, nullptr, 0), DS_OK);
        std::memcpy(p1, samples.data(), n1);
        b->Unlock(p1, n1, nullptr, 0);
        return b;
    }

    IDirectSound* ds_ = nullptr;
};

// Keeps the even-index values, the left channel: {a, b, c, d} gives {a, c}.
std::vector<int16_t> Left(const std::vector<int16_t>& stereo) {
    std::vector<int16_t> out;
    for (size_t i = 0; i < stereo.size(); i += 2)
        out.push_back(stereo[i]);
    return out;
}

TEST_F(DirectSoundTest, PlaysSamplesExactlyAndStopsAtTheEnd) {
    std::vector<int16_t> ramp;
    for (int i = 0; i < 100; ++i)
        ramp.push_back(int16_t(i * 100 - 5000));
    IDirectSoundBuffer* b = MonoBuffer(ramp);
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    std::vector<int16_t> out = TestRunSoundMixer(60);
    EXPECT_EQ(Left(out), std::vector<int16_t>(ramp.begin(), ramp.begin() + 60));
    DWORD play = 0, status = 0;
    b->GetCurrentPosition(&play, nullptr);
    // 60 mono 16-bit samples played: 60 × 2 = 120 bytes.
    EXPECT_EQ(play, 120u);
    out = TestRunSoundMixer(60);
    std::vector<int16_t> tail(ramp.begin() + 60, ramp.end());
    // Only 40 samples remain; a buffer that is not looping stops after them, so the last 20 frames
    // are silence.
    tail.resize(60, 0);
    EXPECT_EQ(Left(out), tail);
    b->GetStatus(&status);
    // A status of 0 means no longer playing, and the cursor is back at 0 after reaching the end.
    EXPECT_EQ(status, 0u);
    b->GetCurrentPosition(&play, nullptr);
    EXPECT_EQ(play, 0u);
    b->Release();
}

TEST_F(DirectSoundTest, LoopsWithoutAGapAndDuplicatesMixTogether) {
    std::vector<int16_t> s = {1000, 2000, 3000, 4000};
    IDirectSoundBuffer* b = MonoBuffer(s);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    // Ten frames from four samples wrap around twice with no silent frame between passes.
    EXPECT_EQ(Left(TestRunSoundMixer(10)),
              (std::vector<int16_t>{1000, 2000, 3000, 4000, 1000, 2000, 3000, 4000, 1000, 2000}));
    b->Stop();
    // Stopping and rewinding makes the original and its duplicate start from offset 0.
    b->SetCurrentPosition(0);
    IDirectSoundBuffer* dup = nullptr;
    ASSERT_EQ(ds_->DuplicateSoundBuffer(b, &dup), DS_OK);
    EXPECT_EQ(TestLiveSoundBuffers(), 2);
    b->Play(0, 0, 0);
    // The original moves on one frame first, so it stays one sample ahead of the duplicate.
    TestRunSoundMixer(1);
    dup->Play(0, 0, 0);
    // The duplicate shares the samples but has its own cursor.
    EXPECT_EQ(Left(TestRunSoundMixer(4)),
              (std::vector<int16_t>{2000 + 1000, 3000 + 2000, 4000 + 3000, 4000}));
    dup->Release();
    b->Release();
    // Releasing both buffers brings the count of live buffers back to 0.
    EXPECT_EQ(TestLiveSoundBuffers(), 0);
}

TEST_F(DirectSoundTest, VolumePanAndFrequency) {
    IDirectSoundBuffer* b = MonoBuffer(std::vector<int16_t>(400, 10000));
    // Volume is in hundredths of a decibel: -20 dB scales 10000 by 10^(-20/20) = 0.1, so the right
    // channel gives 1000.
    b->SetVolume(-2000); // -20 dB
    b->SetPan(10000);    // right only
    b->Play(0, 0, DSBPLAY_LOOPING);
    std::vector<int16_t> out = TestRunSoundMixer(4);
    // Full right pan leaves the left channel silent.
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 1000);
    b->SetPan(0);
    b->SetFrequency(16000); // twice the rate: the cursor moves two frames per output frame
    DWORD before, after;
    b->GetCurrentPosition(&before, nullptr);
    TestRunSoundMixer(10);
    b->GetCurrentPosition(&after, nullptr);
    // Ten output frames × 2 source samples × 2 bytes = 40 bytes of cursor movement.
    EXPECT_EQ(after - before, 40u);
    b->Release();
    // Buffers made without the control flags refuse the controls.
    IDirectSoundBuffer* plain = MonoBuffer({1, 2}, DSBCAPS_STATIC);
    EXPECT_EQ(plain->SetVolume(-100), DSERR_CONTROLUNAVAIL);
    EXPECT_EQ(plain->SetFrequency(11025), DSERR_CONTROLUNAVAIL);
    plain->Release();
}

TEST_F(DirectSoundTest, RefusesBadFormatsAndLocks) {
    struct Case {
        WAVEFORMATEX f;
        DWORD bytes;
    } cases[] = {
        {{WAVE_FORMAT_PCM, 0, 8000, 0, 0, 16, 0}, 100},     // no channels
        {{WAVE_FORMAT_PCM, 2, 8000, 32000, 0, 16, 0}, 100}, // zero block align
        {{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 12, 0}, 100}, // odd bits
        {{WAVE_FORMAT_PCM, 1, 50, 100, 2, 16, 0}, 100},     // rate too low
        {{WAVE_FORMAT_MPEGLAYER3, 2, 44100, 16000, 1, 0, 0}, 100},
        {{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0}, 2}, // too small
    };
    for (auto& c : cases) {
        DSBUFFERDESC d{};
        d.dwSize = sizeof d;
        d.dwBufferBytes = c.bytes;
        d.lpwfxFormat = &c.f;
        // A non-null starting value shows that a failed creation writes null back.
        IDirectSoundBuffer* b = reinterpret_cast<IDirectSoundBuffer*>(1);
        EXPECT_TRUE(FAILED(ds_->CreateSoundBuffer(&d, &b, nullptr)));
        EXPECT_EQ(b, nullptr);
    }
    // Eight samples make a 16-byte buffer.
    IDirectSoundBuffer* b = MonoBuffer(std::vector<int16_t>(8));
    void *p1, *p2;
    DWORD n1, n2;
    // Eight bytes from offset 12 wrap around: 4 bytes from 12 to 16, then 4 from the start.
    ASSERT_EQ(b->Lock(12, 8, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_EQ(n1, 4u);
    EXPECT_EQ(n2, 4u);
    // An offset equal to the size is out of range, and 17 bytes is more than the buffer holds.
    EXPECT_EQ(b->Lock(16, 4, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->Lock(0, 17, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
    b->Release();
}

TEST_F(DirectSoundTest, EnumeratesThroughTheModuleTable) {
    HMODULE dll = LoadLibraryA("DSOUND.DLL");
    ASSERT_NE(dll, nullptr);
    // The export is looked up by name in the loaded module, not linked directly.
    auto fn = reinterpret_cast<HRESULT(WINAPI*)(LPDSENUMCALLBACKA, LPVOID)>(
        reinterpret_cast<void*>(GetProcAddress(dll, "DirectSoundEnumerateA")));
    ASSERT_NE(fn, nullptr);
    int seen = 0;
    // The callback counts each device through ctx and returns TRUE so that enumeration goes on.
    fn([](LPGUID, LPCSTR, LPCSTR, LPVOID ctx) -> BOOL { return ++*static_cast<int*>(ctx), TRUE; }, &seen);
    EXPECT_GE(seen, 1);
    FreeLibrary(dll);
}

// Without the fixture there is no manual mixer; the device is marked absent only for this test and
// restored afterwards.
TEST(DirectSoundDevice, NoDeviceFailsInitialize) {
    CoInitialize(nullptr);
    TestSetNoSoundDevice(true);
    IDirectSound* ds = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_ALL, IID_IDirectSound,
                               reinterpret_cast<void**>(&ds)),
              S_OK);
    EXPECT_EQ(ds->Initialize(nullptr), DSERR_NODRIVER);
    ds->Release();
    TestSetNoSoundDevice(false);
    CoUninitialize();
}

} // namespace

namespace {
TEST(DirectSoundDevice, RealDeviceMixesInItsCallback) {
    CoInitialize(nullptr);
    IDirectSound* ds = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_ALL, IID_IDirectSound,
                               reinterpret_cast<void**>(&ds)),
              S_OK);
    ASSERT_EQ(ds->Initialize(nullptr), DS_OK); // SDL's dummy driver in tests
    // Capture copies what the device callback mixes, so TestTakeMixedSound can return it.
    TestCaptureMixedSound(true);
    // 22050 Hz mono 16-bit; 4410 bytes are 2205 samples, a tenth of a second.
    WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
    DSBUFFERDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = DSBCAPS_CTRLVOLUME;
    d.dwBufferBytes = 4410;
    d.lpwfxFormat = &f;
    IDirectSoundBuffer* b = nullptr;
    ASSERT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
    void* p;
    DWORD n;
    ASSERT_EQ(b->Lock(0, 4410, &p, &n, nullptr, nullptr, 0), DS_OK);
    for (DWORD i = 0; i < n / 2; ++i)
        static_cast<int16_t*>(p)[i] = 3000;
    b->Play(0, 0, DSBPLAY_LOOPING);
    bool heard = false;
    // Polls every 10 ms, up to 200 times, and stops at the first mixed sample equal to 3000.
    for (int i = 0; i < 200 && !heard; ++i) {
        Sleep(10);
        for (int16_t v : TestTakeMixedSound())
            heard |= v == 3000;
    }
    EXPECT_TRUE(heard);
    TestCaptureMixedSound(false);
    b->Release();
    ds->Release();
    CoUninitialize();
}
// A fresh process that opens the sound device and writes, to its descriptor 3, the reason handed out
// at the first take and at the second, and "pulse" when PulseAudio's library was loaded. It leaves
// with 77 when a device could be opened. QUILLORN_AUDIO_HELPER names SDL's audio driver ("sdl-order":
// SDL's own order); run by root, it first becomes a user with no home of its own.
TEST(AudioSystemMessagesHelper, OpenTheSoundDevice) {
    const char* driver = std::getenv("QUILLORN_AUDIO_HELPER");
    // Only the parent test sets this variable, so a normal run skips the helper.
    if (!driver) GTEST_SKIP() << "run by AudioSystemMessages.StayOffTheTerminalAndTheReasonComesOnce";
    // "sdl-order" drops SDL_AUDIODRIVER so SDL uses its own order; any other value names the
    // driver.
    if (std::strcmp(driver, "sdl-order") == 0)
        unsetenv("SDL_AUDIODRIVER");
    else
        setenv("SDL_AUDIODRIVER", driver, 1);
    // Supplementary groups and the group are dropped before the user, because once the user has
    // changed the process may no longer change its groups; any failure exits with 4.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(54321, 54321, 54321) != 0 ||
                           setresuid(54321, 54321, 54321) != 0))
        _exit(4);
    CoInitialize(nullptr);
    IDirectSound* ds = nullptr;
    if (CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_ALL, IID_IDirectSound,
                         reinterpret_cast<void**>(&ds)) != S_OK)
        _exit(3);
    // Exit code 77 tells the parent that a device opened, and the parent then skips.
    if (ds->Initialize(nullptr) == DS_OK) _exit(77);
    std::string out = TakeSoundDeviceFailure();
    out += "\n";
    // The second take is expected to be empty, because the reason is handed out only once.
    out += TakeSoundDeviceFailure();
    out += "\n";
    // RTLD_NOLOAD only reports whether the library is already loaded and never loads it.
    out += dlopen("libpulse.so.0", RTLD_NOW | RTLD_NOLOAD) ? "pulse\n" : "\n";
    // Descriptor 3 is the reasons file the parent set up; a short write exits with 5.
    if (write(3, out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(5);
    // _exit ends the child without running atexit handlers or flushing stdio buffers.
    _exit(0);
}

// Without a sound card the audio system's own lines stay off the terminal; why the device could not
// be opened is handed out once, for the engine's log. So too when SDL tries PulseAudio first and its
// library finds no home folder to use (one it cannot write, or none at all), which it says on the
// terminal by itself: its words come with the reason. Each case runs in a new process, as the audio
// system stays up in this one once started.
TEST(AudioSystemMessages, StayOffTheTerminalAndTheReasonComesOnce) {
    const std::string errors = std::filesystem::absolute("audio_stderr.txt").string();
    const std::string reasons = std::filesystem::absolute("audio_reasons.txt").string();
    const std::string readOnlyHome = std::filesystem::absolute("audio_read_only_home").string();
    std::filesystem::create_directories(readOnlyHome);
    // 0555 leaves the folder readable but not writable, the home the second case uses.
    std::filesystem::permissions(readOnlyHome, std::filesystem::perms(0555));
    const char* ownHome = std::getenv("HOME");
    struct Case {
        const char* driver; // SDL_AUDIODRIVER
        const char* home;   // HOME, null: none
    } cases[] = {{"alsa", ownHome}, {"sdl-order", readOnlyHome.c_str()}, {"sdl-order", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("driver ") + c.driver + ", HOME " + (c.home ? c.home : "(none)"));
        // These descriptors are close-on-exec; the dup2 actions below put copies at 2 and 3 that
        // stay open in the child.
        const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int why = open(reasons.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(err, 0);
        ASSERT_GE(why, 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard output goes to /dev/null, so only stderr is captured as the terminal.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, err, 2);
        posix_spawn_file_actions_adddup2(&actions, why, 3);
        // HOME and the helper variable are set from the case first, and the inherited copies are
        // skipped below, so a null home leaves HOME unset.
        std::vector<std::string> env = {std::string("QUILLORN_AUDIO_HELPER=") + c.driver};
        if (c.home) env.push_back(std::string("HOME=") + c.home);
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, "HOME=", 5) != 0 && std::strncmp(*e, "QUILLORN_AUDIO_HELPER=", 22) != 0)
                env.push_back(*e);
        }
        std::vector<char*> envp;
        // The pointers point into the strings in env, which must outlive posix_spawn.
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // /proc/self/exe runs this same test binary again, and the filter picks out only the
        // helper test.
        char self[] = "/proc/self/exe",
             filter[] = "--gtest_filter=AudioSystemMessagesHelper.OpenTheSoundDevice";
        char* argv[] = {self, filter, nullptr};
        pid_t child = 0;
        const int spawned = posix_spawn(&child, self, &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // The child has its own copies now, so the parent closes its own.
        close(err);
        close(why);
        ASSERT_EQ(spawned, 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "this machine has a sound device";
        ASSERT_EQ(WEXITSTATUS(status), 0);
        std::ifstream terminal(errors);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(terminal), {}), "");
        std::ifstream in(reasons);
        std::string first, second, pulse;
        std::getline(in, first);
        std::getline(in, second);
        std::getline(in, pulse);
        EXPECT_FALSE(first.empty());
        // The first take must hold the reason; the second line is empty because the reason comes
        // once.
        EXPECT_EQ(second, "");
        // Where SDL tried PulseAudio, its library (when installed) said why it could not be used.
        if (std::strcmp(c.driver, "sdl-order") == 0 && pulse == "pulse") {
            EXPECT_NE(first.find("(PulseAudio: "), std::string::npos) << first;
        }
    }
    // Write permission is restored before the folder is removed.
    std::filesystem::permissions(readOnlyHome, std::filesystem::perms(0755));
    std::filesystem::remove(readOnlyHome);
}

} // namespace
