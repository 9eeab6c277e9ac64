// Test helpers for the sound subsystem: a started sound device on the manual mixer, a log in a
// temporary folder, WAVE images and files made by sox and oggenc.
#pragma once

#include "core/log.h"
#include "core/tracked_memory.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "sound/sound_device.h"
#include "sound/sound_handles.h"
#include "sound/sound_loading.h"
#include "sound/stream_sound.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace soundtest {

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file of the game's data folder that the build makes, wherever the test runs from.
inline std::string GameData(const std::string& name) {
    return std::string(QUILLORN_BINARY_DIR) + "/data/" + name;
}

inline int Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

inline std::string Le32(uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}
inline std::string Le16(uint16_t v) {
    return std::string{char(v), char(v >> 8)};
}
inline std::string Chunk(const char* id, const std::string& body) {
    std::string c = std::string(id, 4) + Le32(uint32_t(body.size())) + body;
    if (body.size() & 1) c += '\0';
    return c;
}
inline std::string FmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    uint16_t align = uint16_t(channels * bits / 8);
    return Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * align) + Le16(align) + Le16(bits);
}
// A RIFF WAVE image from its chunks.
inline std::string Wave(const std::string& chunks) {
    return "RIFF" + Le32(uint32_t(chunks.size() + 4)) + "WAVE" + chunks;
}
inline std::string PcmWave(uint16_t channels, uint32_t rate, uint16_t bits, const std::string& data) {
    return Wave(Chunk("fmt ", FmtBody(1, channels, rate, bits)) + Chunk("data", data));
}
inline std::string Samples16(const std::vector<int16_t>& s) {
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

// A temporary folder that holds the engine log and the test's files. When it cannot be made the
// test fails and dir() is empty: the fixture stops there, and nothing is removed at the end.
class TempFolder {
  public:
    TempFolder() {
        char pattern[] = "/tmp/quillorn_sound_XXXXXX";
        if (mkdtemp(pattern))
            dir_ = pattern;
        else
            ADD_FAILURE() << "cannot make a temporary folder: " << std::strerror(errno);
    }
    ~TempFolder() {
        if (!dir_.empty()) Shell("rm -rf '" + dir_ + "'");
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    const std::string& dir() const { return dir_; }

  private:
    std::string dir_;
};

// A running sound device on the manual mixer (mono, 8000 Hz unless asked otherwise), logging into
// a temporary folder.
class SoundTest : public ::testing::Test {
  protected:
    virtual int MixerRate() const { return 8000; }
    void SetUp() override {
        ASSERT_FALSE(folder_.dir().empty());
        std::snprintf(g_logState.folder, sizeof g_logState.folder, "%s", folder_.dir().c_str());
        std::snprintf(g_logState.name, sizeof g_logState.name, "%s", "Log.txt");
        ClearLog();
        CoInitialize(nullptr);
        TestUseManualSoundMixer(MixerRate(), 1);
        blocksBefore_ = GetTrackedMemoryTotals().blockCount;
        ASSERT_EQ(InitSoundDevice(), 0);
    }
    void TearDown() override {
        ShutdownSound();
        SetSoundCreateType(0);
        TestUseRealSoundDevice();
        TestSetSoundCaps(0, 0, 0);
        TestClearFailures();
        CoUninitialize();
        if (GetTrackedMemoryTotals().blockCount != blocksBefore_) {
            const TrackedBlockHeader* h = GetTrackedListHead();
            ADD_FAILURE() << "tracked blocks left behind, newest from " << h->record.file << ":"
                          << h->record.line;
        }
        EXPECT_EQ(TestLiveSoundBuffers(), 0);
        g_logState.folder[0] = 0;
        g_logState.indent = 0;
        g_logState.midLine = 0;
    }
    std::string Log() const { return ReadFile(folder_.Path("Log.txt")); }
    void ClearLog() {
        WriteFile(folder_.Path("Log.txt"), "");
        g_logState.indent = 0;
        g_logState.midLine = 0;
    }

    int LoadImage(const std::string& image, int buffers = 3) {
        return CreateSoundFromMemoryImage(image.data(), uint32_t(image.size()), buffers, -1);
    }
    // Runs the mixer in steps, letting the stream sounds refill between steps.
    std::vector<int16_t> Mix(int frames, int step = 400) {
        std::vector<int16_t> out;
        while (frames > 0) {
            int n = frames < step ? frames : step;
            std::vector<int16_t> part = TestRunSoundMixer(n);
            out.insert(out.end(), part.begin(), part.end());
            frames -= n;
            for (ChainNode* node = g_soundDevice.streamHead.next; node && node != &g_soundDevice.streamTail;
                 node = node->next) {
                RefillStreamBuffer(node->key);
                RefillStreamBuffer(node->key);
            }
        }
        return out;
    }

    TempFolder folder_;
    int blocksBefore_ = 0;
};

// Mixer output of 16-bit mono samples at the mixer's rate for 8-bit unsigned input.
inline std::vector<int16_t> Widen8(const std::string& bytes) {
    std::vector<int16_t> out;
    for (unsigned char b : bytes)
        out.push_back(int16_t((int(b) - 128) * 256));
    return out;
}
inline std::vector<int16_t> As16(const std::string& bytes) {
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

} // namespace soundtest
