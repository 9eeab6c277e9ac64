// DirectShow movies: files that are no Ogg Theora movie are rendered by a filter graph into the
// engine's movie renderer. MPEG-1 program streams and MPEG-4 in AVI are made by the test writer.
#include "movie/movie_handles.h"
#include "movie/movie_renderer_filter.h"

#include "core/archive_files.h"
#include "core/log.h"
#include "core/tracked_memory.h"
#include "graphics/graph.h"
#include "graphics/screen_mode.h"
#include "graphics/screen_state.h"
#include "graphics/screen_state_internal.h"
#include "lifecycle/engine_api.h"
#include "lifecycle/engine_lifecycle.h"
#include "platform/testing.h"
#include "platform/testing_dshow.h"
#include "platform/win32_file.h"
#include "platform/win32_kernel.h"
#include "platform/win32_wide_text.h"
#include "tests/support/archive_writer.h"
#include "tests/support/media_writer.h"
#include "tests/support/movie_engine.h"
#include "tests/support/log_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace movie_engine;

// The codecs are lossy: a decoded picture of the writer's small movies stays above this floor
// against its source (over blue, green and red); a wrong or torn frame falls far below it.
constexpr double kSnrFloorDb = 25.0;

struct MovieKind {
    const char* name;
    const char* file;
    std::vector<uint8_t> (*write)(const MovieSpec&);
};
const MovieKind kKinds[] = {
    {"MPEG-1", "movie.mpg", WriteMpeg1Movie},
    {"MPEG-4 in AVI", "movie.avi", WriteMpeg4Avi},
};

MovieSpec SmallMovie() {
    MovieSpec spec;
    spec.width = 96;
    spec.height = 64;
    spec.frames = 10;
    spec.fps = 25;
    return spec;
}

// The frames handed to the callback: their numbers, and the worst match with the pictures encoded.
struct SeenFrames {
    std::vector<int> numbers;
    double worstSnr = 99;
    int width = 0, height = 0;
};

SeenFrames* g_seen = nullptr;

void CollectFrame(MovieRecord* movie, uint32_t) {
    const LoadedImage& f = *movie->frame;
    auto row = [&f](int y) { return static_cast<const uint8_t*>(f.pixels) + size_t(y) * f.pitch; };
    const int number = ReadFrameNumber(int(f.width), int(f.height), 3, row);
    g_seen->numbers.push_back(number);
    g_seen->width = int(f.width);
    g_seen->height = int(f.height);
    g_seen->worstSnr =
        std::min(g_seen->worstSnr, PictureSnr(MakeTestPicture(int(f.width), int(f.height), number), 3, row));
}

// A movie test whose graphs must also leave no thread running and no DirectShow object behind.
class DirectShowMovieTest : public MovieEngineTest {
  protected:
    void SetUp() override {
        MovieEngineTest::SetUp();
        objectsBefore_ = DShowLiveObjectCount();
    }
    void TearDown() override {
        MovieEngineTest::TearDown();
        EXPECT_EQ(DShowLiveThreadCount(), 0) << "graph threads left running";
        EXPECT_EQ(DShowLiveObjectCount(), objectsBefore_) << "DirectShow objects left behind";
    }

    // Moves the manual clock on in steps of 10 ms while `going` holds (at most `steps` times),
    // handing each new frame over to CollectFrame. The small movies' frames are due every 40 ms of
    // the movie's position, from 0; after each step the clock stands still until the frame due at
    // the position has been handed over, so no frame is overwritten unseen however slowly the
    // graph's threads run. (The wait in real time only guards against a hang.)
    template <class Going> static void StepClock(MovieHandle movie, int steps, Going going) {
        constexpr LONGLONG kFrameTime = 400000; // 100 ns units
        MovieRecord* r = GetMovieRecord(movie);
        ASSERT_NE(g_seen, nullptr);
        for (int step = 0; step < steps && going(); ++step) {
            TestAdvanceClock(10);
            LONGLONG position = 0;
            ASSERT_EQ(r->seeking->GetCurrentPosition(&position), S_OK);
            const int due = int(std::min<LONGLONG>(position / kFrameTime, SmallMovie().frames - 1));
            auto shown = [due] { return !g_seen->numbers.empty() && g_seen->numbers.back() == due; };
            for (int wait = 0; wait < 20000 && !shown(); ++wait) {
                if (r->renderer->frame.newFrame)
                    SyncMovieFrame(movie, 0);
                else
                    usleep(1000); // real time: the manual clock stands still
            }
            SyncMovieFrame(movie, 0);
        }
    }
    // Runs a standing movie as the window's activation would, until it reaches its stop position.
    static void PlayToTheEnd(MovieHandle movie) {
        MovieRecord* r = GetMovieRecord(movie);
        r->playing = 1; // suspended while playing: the next activation runs it
        ASSERT_EQ(ResumeSuspendedMovies(), 0);
        ASSERT_EQ(r->paused, 0);
        StepClock(movie, 200, [r] { return r->playing != 0; });
        EXPECT_EQ(r->playing, 0) << "the movie never reached its stop position";
        EXPECT_EQ(r->paused, 1);
    }

    long objectsBefore_ = 0;
};

// A movie opens standing, with its frame size, duration and stop position, and its graph stays
// stopped: no frame reaches the renderer until it runs.
TEST_F(DirectShowMovieTest, OpensStandingWithItsSizeAndDuration) {
    for (const MovieKind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        WriteBytes(kind.file, kind.write(SmallMovie()));
        int32_t w = 0, h = 0;
        const MovieHandle movie = OpenMovie(kind.file, &w, &h, 0);
        ASSERT_NE(movie, -1) << NewLog();
        EXPECT_EQ(w, 96);
        EXPECT_EQ(h, 64);
        MovieRecord* r = GetMovieRecord(movie);
        EXPECT_EQ(r->theora, 0);
        EXPECT_EQ(r->width, 0);
        EXPECT_EQ(r->paused, 1);
        EXPECT_EQ(r->playing, 0);
        EXPECT_EQ(r->playType, 1);
        EXPECT_EQ(r->temporaryCopy, 0);
        EXPECT_EQ(r->frame, &r->frameImage);
        ASSERT_NE(r->graph, nullptr);
        ASSERT_NE(r->control, nullptr);
        ASSERT_NE(r->seeking, nullptr);
        ASSERT_NE(r->audio, nullptr);
        ASSERT_NE(r->renderer, nullptr);
        EXPECT_EQ(r->renderer->frame.pitch, 96 * 3);
        // Ten pictures at 25 per second: 0.4 s, give or take one picture.
        EXPECT_NEAR(double(r->duration), 4000000.0, 400000.0);
        EXPECT_EQ(r->stopPosition, r->duration);
        static int calls;
        calls = 0;
        ASSERT_EQ(SetMovieFrameCallback(
                      movie, [](MovieRecord*, uint32_t) { ++calls; }, 0),
                  0);
        for (int i = 0; i < 20; ++i) {
            SyncMovieFrame(movie, 0);
            Sleep(1);
        }
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(r->renderer->frame.newFrame, 0);
        EXPECT_EQ(r->paused, 1);
        EXPECT_EQ(CloseMovieHandle(movie), 0);
        EXPECT_EQ(GetMovieRecord(movie), nullptr);
        std::remove(kind.file);
    }
    EXPECT_EQ(NewLog().find("ムービー"), std::string::npos) << NewLog();
}

// Started, a movie hands over every frame in order, each showing its source picture; at the stop
// position it stands again and the graph reports completion.
TEST_F(DirectShowMovieTest, RunningMovieDeliversEveryFrameInOrderThenCompletes) {
    for (const MovieKind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        WriteBytes(kind.file, kind.write(SmallMovie()));
        TestUseManualClock(TRUE, 100000);
        const MovieHandle movie = OpenMovie(kind.file, nullptr, nullptr, 0);
        ASSERT_NE(movie, -1) << NewLog();
        SeenFrames seen;
        g_seen = &seen;
        ASSERT_EQ(SetMovieFrameCallback(movie, CollectFrame, 0), 0);
        PlayToTheEnd(movie);
        g_seen = nullptr;
        std::vector<int> expected;
        for (int i = 0; i < 10; ++i)
            expected.push_back(i);
        EXPECT_EQ(seen.numbers, expected);
        EXPECT_EQ(seen.width, 96);
        EXPECT_EQ(seen.height, 64);
        EXPECT_GE(seen.worstSnr, kSnrFloorDb);
        MovieRecord* r = GetMovieRecord(movie);
        EXPECT_EQ(r->frameImage.pixels, r->renderer->frame.buffer);
        IMediaEvent* events = nullptr;
        ASSERT_EQ(r->graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events)), S_OK);
        LONG code = 0;
        EXPECT_EQ(events->WaitForCompletion(2000, &code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        events->Release();
        EXPECT_EQ(CloseMovieHandle(movie), 0);
        TestUseManualClock(FALSE);
        std::remove(kind.file);
    }
}

// A looping movie is rewound at its stop position and runs on; closing it while it runs stops
// the graph's threads and leaves nothing behind.
TEST_F(DirectShowMovieTest, LoopingMovieStartsAgainAndClosesWhileRunning) {
    WriteBytes("loop.mpg", WriteMpeg1Movie(SmallMovie()));
    TestUseManualClock(TRUE, 100000);
    const MovieHandle movie = OpenMovie("loop.mpg", nullptr, nullptr, 0);
    ASSERT_NE(movie, -1) << NewLog();
    SeenFrames seen;
    g_seen = &seen;
    ASSERT_EQ(SetMovieFrameCallback(movie, CollectFrame, 0), 0);
    MovieRecord* r = GetMovieRecord(movie);
    r->playType = 3;
    r->playing = 1;
    ASSERT_EQ(ResumeSuspendedMovies(), 0);
    StepClock(movie, 100, [&seen] { return seen.numbers.size() < 14; });
    g_seen = nullptr;
    EXPECT_EQ(r->playing, 1);
    ASSERT_GE(seen.numbers.size(), 14u);
    // The frames run up to the last and start again from the first.
    const auto wrap = std::find(seen.numbers.begin() + 1, seen.numbers.end(), 0);
    ASSERT_NE(wrap, seen.numbers.end());
    EXPECT_EQ(*(wrap - 1), 9);
    EXPECT_EQ(*(wrap + 1), 1);
    EXPECT_EQ(CloseMovieHandle(movie), 0);
    std::remove("loop.mpg");
}

// A movie graph: the graph has the movie's size; once the movie runs, each draw hands the newest
// frame over and the graph shows the source picture. Deleting the graph closes the movie.
TEST_F(DirectShowMovieTest, GraphLoadedFromAMovieShowsItsFrames) {
    for (const MovieKind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        WriteBytes(kind.file, kind.write(SmallMovie()));
        for (int bits : {16, 32}) {
            SCOPED_TRACE(bits);
            ASSERT_EQ(RequestScreenMode(640, 480, bits, 0), 0);
            const uint32_t blocks = GetTrackedMemoryTotals().blockCount;
            GraphHandle graph = LoadGraphFromFile(kind.file, 0, 0, 0);
            ASSERT_NE(graph, -1) << NewLog();
            int w = 0, h = 0;
            EXPECT_EQ(GetGraphDimensions(graph, &w, &h), 0);
            EXPECT_EQ(w, 96);
            EXPECT_EQ(h, 64);
            GraphRecord* rec = GetGraphRecord(graph);
            const MovieHandle movie = rec->movie;
            MovieRecord* r = GetMovieRecord(movie);
            ASSERT_NE(r, nullptr);
            r->playing = 1;
            ASSERT_EQ(ResumeSuspendedMovies(), 0);
            // Wait for the first picture, then draw: the draw hands it over.
            for (int ms = 0; ms < 2000 && !r->renderer->frame.newFrame; ++ms)
                Sleep(1);
            EXPECT_EQ(PauseMovie(movie, 0), 0);
            EXPECT_EQ(DrawGraphAtPoint(0, 0, graph, 0), 0);
            const int pixelBytes = bits / 8;
            auto row = [&](int y) { return rec->view.pixels + size_t(y) * rec->view.base->pitch; };
            if (bits == 32) {
                const int number = ReadFrameNumber(96, 64, 4, row);
                EXPECT_GE(PictureSnr(MakeTestPicture(96, 64, number), 4, row), kSnrFloorDb) << number;
            } else {
                // R5G6B5: widened to bytes before the comparison.
                std::vector<uint8_t> wide(size_t(96) * 64 * 3);
                for (int y = 0; y < 64; ++y)
                    for (int x = 0; x < 96; ++x) {
                        uint16_t v;
                        std::memcpy(&v, row(y) + x * pixelBytes, 2);
                        uint8_t* p = &wide[(size_t(y) * 96 + x) * 3];
                        p[0] = uint8_t((v & 31) << 3), p[1] = uint8_t(((v >> 5) & 63) << 2),
                        p[2] = uint8_t((v >> 11) << 3);
                    }
                auto wideRow = [&](int y) { return wide.data() + size_t(y) * 96 * 3; };
                const int number = ReadFrameNumber(96, 64, 3, wideRow);
                EXPECT_GE(PictureSnr(MakeTestPicture(96, 64, number), 3, wideRow), kSnrFloorDb - 3) << number;
            }
            EXPECT_EQ(ReleaseGraph(graph), 0);
            EXPECT_EQ(GetMovieRecord(movie), nullptr);
            EXPECT_EQ(GetTrackedMemoryTotals().blockCount, blocks);
        }
        std::remove(kind.file);
    }
    ASSERT_EQ(RequestScreenMode(640, 480, 16, 0), 0);
    blocksBefore_ = GetTrackedMemoryTotals().blockCount; // the screen images of the mode changes
}

// A movie kept in an archive cannot be opened by name: it is rendered from a temporary copy, and
// closing the movie deletes the copy.
TEST_F(DirectShowMovieTest, MovieInAnArchiveOpensFromATemporaryCopy) {
    testarchive::Writer archive;
    archive.AddFile("clip.mpg", WriteMpeg1Movie(SmallMovie()));
    WriteBytes("moviepack.tsk", archive.Build());
    int32_t w = 0, h = 0;
    const MovieHandle movie = OpenMovie("moviepack\\clip.mpg", &w, &h, 0);
    ASSERT_NE(movie, -1) << NewLog();
    EXPECT_EQ(w, 96);
    EXPECT_EQ(h, 64);
    MovieRecord* r = GetMovieRecord(movie);
    EXPECT_EQ(r->temporaryCopy, 1);
    char copy[520] = {};
    ASSERT_GT(WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(r->fileName), -1, copy, sizeof copy,
                                  nullptr, nullptr),
              0);
    EXPECT_NE(GetFileAttributesA(copy), INVALID_FILE_ATTRIBUTES) << copy;
    // The name that did not open is reported only when the copy fails too.
    EXPECT_EQ(NewLog().find("が開けませんでした"), std::string::npos) << NewLog();
    EXPECT_EQ(CloseMovieHandle(movie), 0);
    EXPECT_EQ(GetFileAttributesA(copy), INVALID_FILE_ATTRIBUTES) << "the copy was not deleted";
    ReleaseUnusedArchives();
    std::remove("moviepack.tsk");
}

// Files no filter opens fail with the graph step's line and the open's line, and
// leave nothing behind; damaged and truncated movies fail the same way or open and close safely.
TEST_F(DirectShowMovieTest, FilesTheGraphCannotRenderFailWithALogLine) {
    const std::vector<uint8_t> good = WriteMpeg1Movie(SmallMovie());
    const std::vector<uint8_t> avi = WriteMpeg4Avi(SmallMovie());
    std::vector<uint8_t> noise(6000);
    std::mt19937 random(11);
    for (auto& b : noise)
        b = uint8_t(random());
    const std::string text = "this is not a movie\r\n";
    const std::vector<uint8_t> refused[] = {noise, std::vector<uint8_t>(text.begin(), text.end())};
    int index = 0;
    for (const auto& bytes : refused) {
        SCOPED_TRACE(index);
        const std::string name = "refused" + std::to_string(index++) + ".mpg";
        ExpectOpenFailsWithALogLine(name, bytes);
        std::remove(name.c_str());
    }
    std::vector<std::vector<uint8_t>> damaged = {
        std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2),
        std::vector<uint8_t>(good.begin(), good.begin() + 40),
        std::vector<uint8_t>(avi.begin(), avi.begin() + avi.size() / 3),
        std::vector<uint8_t>(good.begin() + good.size() / 4, good.end()),
    };
    std::vector<uint8_t> flipped = avi;
    for (size_t i = 200; i < flipped.size(); i += 61)
        flipped[i] ^= 0xA5;
    damaged.push_back(flipped);
    for (const auto& bytes : damaged) {
        SCOPED_TRACE(index);
        const std::string name = "damaged" + std::to_string(index++) + ".mpg";
        WriteBytes(name, bytes);
        const size_t before = ReadLog().size();
        const MovieHandle movie = OpenMovie(name.c_str(), nullptr, nullptr, 0);
        if (movie == -1) {
            EXPECT_NE(ReadLog().substr(before).find("ムービーファイルオープン処理時にエラーが発生しました"),
                      std::string::npos);
        } else {
            GetMovieRecord(movie)->playing = 1;
            ResumeSuspendedMovies();
            for (int ms = 0; ms < 300; ++ms) {
                SyncMovieFrame(movie, 0);
                Sleep(1);
            }
            EXPECT_EQ(CloseMovieHandle(movie), 0);
        }
        std::remove(name.c_str());
    }
}

// A picture that no decoder takes and no movie filter opens, and a movie no filter opens, write each
// failure message on a line of its own, in order, with the file's name whole however long it is.
TEST_F(DirectShowMovieTest, EveryFailureOfAnOpenIsALineOfItsOwn) {
    const std::string longName = std::string(236, 'n') + ".png";
    const std::string text = "this is neither a picture nor a movie\r\n";
    struct Case {
        const char* what;
        std::string name;
        bool picture;                   // loaded as a picture, else opened as a movie
        std::vector<std::string> lines; // $ stands for the name
    } cases[] = {
        {"picture",
         "picture.png",
         true,
         {"ファイル:$ が開けませんでした", "ムービーファイルオープン処理時にエラーが発生しました",
          "右記のグラフィックファイルのロードに失敗しました：$ "}},
        {"picture of a long name",
         longName,
         true,
         {"ファイル:$ が開けませんでした", "ムービーファイルオープン処理時にエラーが発生しました",
          "右記のグラフィックファイルのロードに失敗しました：$ "}},
        {"movie",
         "movie.mpg",
         false,
         {"ファイル:$ が開けませんでした", "ムービーファイルオープン処理時にエラーが発生しました"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(c.name, std::vector<uint8_t>(text.begin(), text.end()));
        const size_t before = ReadLog().size();
        if (c.picture)
            EXPECT_EQ(LoadGraphFromFile(c.name.c_str(), 0, 0, 0), -1);
        else
            EXPECT_EQ(OpenMovie(c.name.c_str(), nullptr, nullptr, 0), -1);
        const std::string log = ReadLog().substr(before);
        const std::vector<std::string> lines = LogLines(log);
        size_t at = 0;
        for (std::string want : c.lines) {
            if (const size_t name = want.find('$'); name != std::string::npos) want.replace(name, 1, c.name);
            while (at < lines.size() && lines[at] != want)
                ++at;
            EXPECT_LT(at, lines.size()) << "no line \"" << want << "\" in order in\n" << log;
        }
        std::remove(c.name.c_str());
    }
}

} // namespace
