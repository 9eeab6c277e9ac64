// Movie tests on the running engine: the engine on the software path in window mode with its
// sound on the manual mixer, once for a whole suite; each test must leave no movie open and no
// tracked memory behind. Also the files and log lines the movie tests share.
#pragma once

#include "core/log.h"
#include "core/tracked_memory.h"
#include "graphics/screen_state.h"
#include "graphics/screen_state_internal.h"
#include "graphics/testing_graphics.h"
#include "lifecycle/engine_api.h"
#include "movie/movie_handles.h"
#include "platform/testing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace movie_engine {

// The whole log; it is in the folder current at engine start: the test's own.
inline std::string ReadLog() {
    std::ifstream in(g_logState.name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Writes `bytes` as `name` and expects the open to fail, leaving the size untouched, with the
// graph step's line naming the file and the open's line after it. Gives what the log gained.
inline std::string ExpectOpenFailsWithALogLine(const std::string& name, const std::vector<uint8_t>& bytes) {
    WriteBytes(name, bytes);
    const size_t before = ReadLog().size();
    int32_t w = -7, h = -7;
    EXPECT_EQ(OpenMovie(name.c_str(), &w, &h, 0), -1);
    EXPECT_EQ(w, -7);
    EXPECT_EQ(h, -7);
    const std::string log = ReadLog().substr(before);
    const size_t line = log.find("ファイル:" + name + " が開けませんでした\r\n");
    EXPECT_NE(line, std::string::npos) << log;
    EXPECT_NE(log.find("ムービーファイルオープン処理時にエラーが発生しました\r\n", line), std::string::npos)
        << log;
    return log;
}

class MovieEngineTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        TestUseManualSoundMixer(8000, 1);
        TestEnableDevicePath(false); // the software path, whatever an earlier suite started on
        ChangeWindowMode(1);
        ASSERT_EQ(InitEngine(), 0);
    }
    static void TearDownTestSuite() {
        EndEngine();
        TestEnableDevicePath(true);
        TestUseRealSoundDevice();
    }
    void SetUp() override {
        ASSERT_EQ(g_screenState.started, 1);
        blocksBefore_ = GetTrackedMemoryTotals().blockCount;
        logBefore_ = ReadLog().size();
    }
    void TearDown() override {
        TestUseManualClock(FALSE);
        EXPECT_EQ(g_movieHandles.count, 0) << "movies left open";
        EXPECT_EQ(GetTrackedMemoryTotals().blockCount, blocksBefore_) << "tracked blocks left behind";
        // A test that stopped half-way is reported above; its movies are closed here, so that the
        // tests after it start from none.
        for (int32_t i = 0; i < kMaxMovieHandles; ++i)
            if (HandleRecordAt(&g_movieHandles, i)) CloseMovieHandle(HandleAt(&g_movieHandles, i));
    }
    // What the log gained during the test.
    std::string NewLog() const { return ReadLog().substr(logBefore_); }

    uint32_t blocksBefore_ = 0;
    size_t logBefore_ = 0;
};

} // namespace movie_engine
