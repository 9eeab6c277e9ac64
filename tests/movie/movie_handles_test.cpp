#include "movie/movie_handles.h"
#include "movie/theora_decoder.h"
#include "movie/theora_frames.h"

#include "core/engine.h"
#include "core/log.h"
#include "core/tracked_memory.h"
#include "graphics/graph.h"
#include "graphics/screen_mode.h"
#include "graphics/screen_state.h"
#include "graphics/screen_state_internal.h"
#include "lifecycle/engine_api.h"
#include "lifecycle/engine_lifecycle.h"
#include "platform/testing.h"
#include "sound/sound_device.h"
#include "sound/sound_handles.h"
#include "sound/stream_sound.h"
#include "tests/movie/source_match.h"
#include "tests/support/movie_engine.h"
#include "tests/support/theora_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace movie_engine;

std::string WriteMovie(const std::string& name, const TheoraMovieSpec& spec) {
    WriteBytes(name, MakeTheoraMovie(spec));
    return name;
}

class MovieHandleTest : public MovieEngineTest {
  protected:
    static int Current(MovieHandle movie) { return GetTheoraCurrentFrame(GetMovieRecord(movie)->decoder); }
    // The frame image after handing the current frame over.
    static const LoadedImage& Shown(MovieHandle movie) {
        MovieRecord* r = GetMovieRecord(movie);
        DeliverTheoraFrame(r->decoder, 1, 0);
        return *r->frame;
    }
    // Lets the stream sounds refill between mixer steps.
    static std::vector<int16_t> Mix(int frames) {
        std::vector<int16_t> out;
        for (; frames > 0; frames -= 100) {
            std::vector<int16_t> part = TestRunSoundMixer(frames < 100 ? frames : 100);
            out.insert(out.end(), part.begin(), part.end());
            for (ChainNode* n = g_soundDevice.streamHead.next; n && n != &g_soundDevice.streamTail;
                 n = n->next)
                RefillStreamBuffer(n->key);
        }
        return out;
    }
};

TEST_F(MovieHandleTest, TheoraMovieOpensPausedOnItsFirstFrameWithItsAudioTrack) {
    TheoraMovieSpec spec;
    spec.vorbisFirst = true; // a Vorbis track beside the pictures
    const std::string name = WriteMovie("with_audio.ogv", spec);
    int32_t w = 0, h = 0;
    MovieHandle movie = OpenMovie(name.c_str(), &w, &h, 0);
    ASSERT_NE(movie, -1) << NewLog();
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    MovieRecord* r = GetMovieRecord(movie);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->theora, 1);
    EXPECT_EQ(r->width, 64);
    EXPECT_EQ(r->height, 48);
    EXPECT_EQ(r->paused, 1);
    EXPECT_EQ(r->playing, 0);
    EXPECT_EQ(r->playType, 1);
    EXPECT_NE(r->audioTrack, -1);
    EXPECT_NE(GetSoundRecord(r->audioTrack), nullptr);
    EXPECT_EQ(r->check, uint32_t(HandleCheckOf(movie)));
    EXPECT_GE(PsnrAgainstSource(*r->frame, spec, 0), kPsnrFloorDb);
    // Paused: the clock does not move the movie, but the callback runs on every update.
    static int calls;
    calls = 0;
    ASSERT_EQ(SetMovieFrameCallback(
                  movie, [](MovieRecord*, uint32_t context) { calls += int(context); }, 5),
              0);
    EXPECT_EQ(SyncMovieFrame(movie, 0), 0);
    EXPECT_EQ(SyncMovieFrame(movie, 0), 0);
    EXPECT_EQ(calls, 10);
    EXPECT_EQ(r->frameUpdated, 1);
    EXPECT_EQ(Current(movie), 0);
    // Pausing a paused movie changes nothing.
    EXPECT_EQ(PauseMovie(movie, 1), 0);
    EXPECT_EQ(r->playing, 0);

    const int32_t track = r->audioTrack;
    EXPECT_EQ(CloseMovieHandle(movie), 0);
    EXPECT_EQ(GetMovieRecord(movie), nullptr);
    EXPECT_EQ(GetSoundRecord(track), nullptr);
    EXPECT_EQ(CloseMovieHandle(movie), -1);
    EXPECT_EQ(NewLog().find("ムービー"), std::string::npos) << NewLog();
}

TEST_F(MovieHandleTest, BadHandlesAreRefused) {
    for (MovieHandle bad : {-1, 0, MakeHandle(HandleType_Graph, 0, 0), MakeHandle(HandleType_Movie, 0, 99),
                            MakeHandle(HandleType_Movie, 0, 100)}) {
        EXPECT_EQ(CloseMovieHandle(bad), -1) << bad;
        EXPECT_EQ(GetMovieRecord(bad), nullptr) << bad;
        EXPECT_EQ(SetMovieFrameCallback(bad, nullptr, 0), -1) << bad;
        EXPECT_EQ(SyncMovieFrame(bad, 0), 0) << bad;
        EXPECT_EQ(PauseMovie(bad, 0), -1) << bad;
        EXPECT_EQ(PlaceMovieOverlay(0, 0, 1, bad, 1), -1) << bad;
    }
}

// Without an audio track the movie follows the microsecond clock at its own rate; at the end a
// looping movie starts again and any other stops on its last frame.
TEST_F(MovieHandleTest, RunningMovieFollowsTheClockAtItsRate) {
    TheoraMovieSpec spec;
    spec.frames = 12;
    spec.fpsNumerator = 10;
    const std::string name = WriteMovie("ten_fps.ogv", spec);
    for (int loop : {0, 1}) {
        SCOPED_TRACE(loop ? "looping" : "once");
        MovieHandle movie = OpenMovie(name.c_str(), nullptr, nullptr, 0);
        ASSERT_NE(movie, -1) << NewLog();
        MovieRecord* r = GetMovieRecord(movie);
        ASSERT_EQ(r->audioTrack, -1);
        TestUseManualClock(TRUE, 5000);
        r->playType = loop ? 3 : 1;
        r->paused = 0;
        r->playing = 1;
        r->startTime = GetMicrosecondCount(0);
        // Elapsed milliseconds and the frame due then: 100 ms per frame.
        const int steps[][2] = {{0, 0}, {99, 0}, {100, 1}, {350, 3}, {920, 9}, {1100, 11}};
        for (auto [ms, frame] : steps) {
            r->startTime = GetMicrosecondCount(0) - int64_t(ms) * 1000;
            SyncMovieFrame(movie, 0);
            EXPECT_EQ(Current(movie), frame) << ms;
            EXPECT_EQ(BestMatchingFrame(Shown(movie), spec), frame) << ms;
        }
        r->startTime = GetMicrosecondCount(0) - 1250 * 1000; // frame 12: one past the end
        SyncMovieFrame(movie, 0);
        EXPECT_EQ(Current(movie), loop ? 0 : 11);
        EXPECT_EQ(BestMatchingFrame(Shown(movie), spec), loop ? 0 : 11);
        SyncMovieFrame(movie, 0);
        EXPECT_EQ(r->playing, loop ? 1 : 0);
        EXPECT_EQ(r->paused, loop ? 0 : 1);
        TestUseManualClock(FALSE);
        EXPECT_EQ(CloseMovieHandle(movie), 0);
    }
}

// Losing the window's activation stops a running movie where it stands; regaining it goes on
// from the same frame however long the window was away.
TEST_F(MovieHandleTest, SuspendAndResumeContinueFromTheFrameOnShow) {
    TheoraMovieSpec spec;
    spec.frames = 12;
    spec.fpsNumerator = 10;
    const std::string name = WriteMovie("suspend.ogv", spec);
    MovieHandle movie = OpenMovie(name.c_str(), nullptr, nullptr, 0);
    ASSERT_NE(movie, -1) << NewLog();
    MovieRecord* r = GetMovieRecord(movie);
    TestUseManualClock(TRUE, 5000);
    // A standing movie is not resumed.
    EXPECT_EQ(ResumeSuspendedMovies(), 0);
    EXPECT_EQ(r->paused, 1);
    r->paused = 0;
    r->playing = 1;
    r->startTime = GetMicrosecondCount(0) - 420 * 1000;
    SyncMovieFrame(movie, 0);
    ASSERT_EQ(Current(movie), 4);

    EXPECT_EQ(SuspendAllMovies(), 0);
    EXPECT_EQ(r->paused, 1);
    EXPECT_EQ(r->playing, 1);
    TestAdvanceClock(60000);
    SyncMovieFrame(movie, 0);
    EXPECT_EQ(Current(movie), 4);

    EXPECT_EQ(ResumeSuspendedMovies(), 0);
    EXPECT_EQ(r->paused, 0);
    EXPECT_EQ(r->playing, 1);
    SyncMovieFrame(movie, 0);
    EXPECT_EQ(Current(movie), 4);
    TestAdvanceClock(300);
    SyncMovieFrame(movie, 0);
    EXPECT_EQ(Current(movie), 7);
    EXPECT_EQ(BestMatchingFrame(Shown(movie), spec), 7);

    // Paused for good: the playing flag goes, and a resume leaves it standing.
    EXPECT_EQ(PauseMovie(movie, 0), 0);
    EXPECT_EQ(r->playing, 0);
    EXPECT_EQ(ResumeSuspendedMovies(), 0);
    EXPECT_EQ(r->paused, 1);
    EXPECT_EQ(CloseMovieHandle(movie), 0);

    // At 30 frames per second a frame lasts 33,333.3 us: a resume still goes on from the frame on
    // show, not from the one before it (which the movie would go round the whole file to reach).
    spec.fpsNumerator = 30;
    movie = OpenMovie(WriteMovie("suspend30.ogv", spec).c_str(), nullptr, nullptr, 0);
    ASSERT_NE(movie, -1) << NewLog();
    r = GetMovieRecord(movie);
    r->paused = 0;
    r->playing = 1;
    r->startTime = GetMicrosecondCount(0) - 140 * 1000;
    SyncMovieFrame(movie, 0);
    ASSERT_EQ(Current(movie), 4);
    EXPECT_EQ(SuspendAllMovies(), 0);
    EXPECT_EQ(ResumeSuspendedMovies(), 0);
    SyncMovieFrame(movie, 0);
    EXPECT_EQ(Current(movie), 4);
    TestUseManualClock(FALSE);
    EXPECT_EQ(CloseMovieHandle(movie), 0);
}

// With an audio track the sound's play position is the clock, and suspending stops the sound.
TEST_F(MovieHandleTest, AudioTrackDrivesTheFrameAndFollowsSuspension) {
    TheoraMovieSpec spec;
    spec.vorbisFirst = true;
    spec.fpsNumerator = 30;
    const std::string name = WriteMovie("audio_clock.ogv", spec);
    MovieHandle movie = OpenMovie(name.c_str(), nullptr, nullptr, 0);
    ASSERT_NE(movie, -1) << NewLog();
    MovieRecord* r = GetMovieRecord(movie);
    ASSERT_NE(r->audioTrack, -1);
    r->paused = 1;
    r->playing = 1; // suspended while playing
    EXPECT_EQ(ResumeSuspendedMovies(), 0);
    EXPECT_EQ(IsSoundPlaying(r->audioTrack), 1);
    // 50 ms of the track: the tone the writer put in it, not silence.
    std::vector<int16_t> mixed = Mix(400);
    EXPECT_GT(std::count_if(mixed.begin(), mixed.end(), [](int16_t v) { return std::abs(v) > 1000; }), 200);
    const int ms = GetSoundCurrentTime(r->audioTrack);
    EXPECT_GT(ms, 0);
    SyncMovieFrame(movie, 0);
    EXPECT_EQ(Current(movie), ms * 30 / 1000);
    EXPECT_EQ(SuspendAllMovies(), 0);
    EXPECT_EQ(IsSoundPlaying(r->audioTrack), 0);
    EXPECT_EQ(r->playing, 1);
    EXPECT_EQ(CloseMovieHandle(movie), 0);
}

// When the audio track has played to its end (the stream stops and its position rewinds), the
// movie does not go back to frame 0: the pictures go on by the clock from the frame on show and
// hold the last frame, the movie still running; a later resume does not start the track again.
// Once with a track longer than the pictures, once with a shorter one.
TEST_F(MovieHandleTest, TheLastFrameHoldsWhenTheAudioTrackEnds) {
    for (int frames : {5, 12}) {
        SCOPED_TRACE(frames);
        TheoraMovieSpec spec;
        spec.vorbisAfter = true;
        spec.frames = frames; // at 30 frames per second beside 4,096 samples at 22,050 Hz: 0.186 s
        const std::string name = WriteMovie("track_end.ogv", spec);
        MovieHandle movie = OpenMovie(name.c_str(), nullptr, nullptr, 0);
        ASSERT_NE(movie, -1) << NewLog();
        MovieRecord* r = GetMovieRecord(movie);
        ASSERT_NE(r->audioTrack, -1);
        TestUseManualClock(TRUE, 5000);
        r->playing = 1; // suspended while playing, then resumed
        ASSERT_EQ(ResumeSuspendedMovies(), 0);
        ASSERT_EQ(IsSoundPlaying(r->audioTrack), 1);
        int shown = 0, steps = 0;
        bool ended = false;
        for (; steps < 200 && !(ended && shown == frames - 1); ++steps) {
            Mix(100); // 12.5 ms of sound
            TestAdvanceClock(13);
            SyncMovieFrame(movie, 0);
            EXPECT_GE(Current(movie), shown) << "step " << steps;
            shown = Current(movie);
            ended = ended || IsSoundPlaying(r->audioTrack) == 0;
        }
        EXPECT_TRUE(ended);
        EXPECT_EQ(shown, frames - 1);
        for (int i = 0; i < 5; ++i) {
            TestAdvanceClock(100);
            SyncMovieFrame(movie, 0);
            EXPECT_EQ(Current(movie), frames - 1);
        }
        EXPECT_EQ(BestMatchingFrame(Shown(movie), spec), frames - 1);
        EXPECT_EQ(r->playing, 1);
        EXPECT_EQ(r->paused, 0);
        EXPECT_EQ(SuspendAllMovies(), 0);
        EXPECT_EQ(ResumeSuspendedMovies(), 0);
        EXPECT_EQ(IsSoundPlaying(r->audioTrack), 0);
        TestAdvanceClock(100);
        SyncMovieFrame(movie, 0);
        EXPECT_EQ(Current(movie), frames - 1);
        TestUseManualClock(FALSE);
        EXPECT_EQ(CloseMovieHandle(movie), 0);
    }
}

// Only a movie with a Vorbis stream loads an audio track, wherever the stream begins; one without
// opens without trying the sound decoders, and so without their failure lines.
TEST_F(MovieHandleTest, OnlyAMovieWithAVorbisStreamLoadsATrack) {
    const int soundsBefore = g_soundHandles.count;
    for (int layout : {0, 1, 2}) {
        SCOPED_TRACE(layout);
        TheoraMovieSpec spec;
        spec.vorbisFirst = layout == 1;
        spec.vorbisAfter = layout == 2;
        const std::string name = WriteMovie("layout" + std::to_string(layout) + ".ogv", spec);
        const size_t logBefore = ReadLog().size();
        MovieHandle movie = OpenMovie(name.c_str(), nullptr, nullptr, 0);
        ASSERT_NE(movie, -1) << NewLog();
        MovieRecord* r = GetMovieRecord(movie);
        EXPECT_EQ(r->audioTrack != -1, layout != 0);
        EXPECT_EQ(g_soundHandles.count, soundsBefore + (layout != 0 ? 1 : 0));
        EXPECT_EQ(ReadLog().substr(logBefore), "");
        EXPECT_EQ(CloseMovieHandle(movie), 0);
    }
}

// A graph loaded from a movie file shows the movie's frames; deleting it closes the movie.
TEST_F(MovieHandleTest, GraphLoadedFromAMovieShowsItsFrames) {
    TheoraMovieSpec spec;
    spec.frames = 6;
    spec.fpsNumerator = 10;
    const std::string name = WriteMovie("graph_movie.ogv", spec);
    // The 16-bit screen converts each frame; the 32-bit one copies the rows as they are.
    for (int bits : {16, 32}) {
        SCOPED_TRACE(bits);
        ASSERT_EQ(RequestScreenMode(640, 480, bits, 0), 0);
        ASSERT_EQ(GetScreenBitDepth(), bits);
        const uint32_t blocks = GetTrackedMemoryTotals().blockCount;
        GraphHandle graph = LoadGraphFromFile(name.c_str(), 0, 0, 0);
        ASSERT_NE(graph, -1) << NewLog();
        int w = 0, h = 0;
        EXPECT_EQ(GetGraphDimensions(graph, &w, &h), 0);
        EXPECT_EQ(w, 64);
        EXPECT_EQ(h, 48);
        EXPECT_EQ(GetMovieGraphFlag(), 0);
        GraphRecord* rec = GetGraphRecord(graph);
        ASSERT_NE(GetMovieRecord(rec->movie), nullptr);
        EXPECT_EQ(DrawGraphAtPoint(0, 0, graph, 0), 0); // the draw hands the frame over
        const PixelRows rows{rec->view.pixels, size_t(rec->view.base->pitch), bits / 8};
        EXPECT_GE(PsnrAgainstSource(rows, spec, 0), kPsnrFloorDb);

        MovieRecord* r = GetMovieRecord(rec->movie);
        TestUseManualClock(TRUE, 5000);
        r->paused = 0;
        r->playing = 1;
        r->startTime = GetMicrosecondCount(0) - 320 * 1000;
        EXPECT_EQ(DrawGraphAtPoint(0, 0, graph, 0), 0);
        EXPECT_EQ(BestMatchingFrame(rows, spec), 3);
        EXPECT_GE(PsnrAgainstSource(rows, spec, 3), kPsnrFloorDb);
        TestUseManualClock(FALSE);

        const MovieHandle movie = rec->movie;
        EXPECT_EQ(ReleaseGraph(graph), 0);
        EXPECT_EQ(GetMovieRecord(movie), nullptr);
        EXPECT_EQ(GetTrackedMemoryTotals().blockCount, blocks);
    }
    ASSERT_EQ(RequestScreenMode(640, 480, 16, 0), 0);
    blocksBefore_ = GetTrackedMemoryTotals().blockCount; // the screen images of the mode changes
}

// Files that are no Theora movie go to DirectShow. What no filter opens fails with both log texts
// on one line and leaves nothing behind; the graph loader adds its own line. An Ogg file of
// sound only is rendered without pictures: it opens with a frame size of 0 x 0.
TEST_F(MovieHandleTest, FilesNoPlayerAcceptsFailWithALogLine) {
    TheoraMovieSpec spec;
    spec.frames = 4;
    const std::vector<uint8_t> good = MakeTheoraMovie(spec);
    std::vector<uint8_t> noise(4000);
    std::mt19937 random(77);
    for (auto& b : noise)
        b = uint8_t(random());
    std::vector<uint8_t> oggNoise = noise;
    std::memcpy(oggNoise.data(), "OggS", 4);
    std::vector<uint8_t> damagedHeader = good;
    for (size_t i = 28; i < 60 && i < damagedHeader.size(); ++i)
        damagedHeader[i] ^= 0x5A;
    TheoraMovieSpec vorbisOnly;
    vorbisOnly.theora = false;
    const std::string text = "not a movie\n";
    const std::vector<uint8_t> files[] = {
        noise,
        oggNoise,
        damagedHeader,
        std::vector<uint8_t>(good.begin(), good.begin() + 120), // cut inside the headers
        std::vector<uint8_t>(text.begin(), text.end()),
        {},
    };
    int index = 0;
    for (const auto& bytes : files) {
        SCOPED_TRACE(index);
        const std::string name = "bad" + std::to_string(index++) + ".ogv";
        ExpectOpenFailsWithALogLine(name, bytes);
        EXPECT_EQ(g_movieHandles.count, 0);
        EXPECT_EQ(LoadGraphFromFile(name.c_str(), 0, 0, 0), -1);
        EXPECT_NE(ReadLog().find("右記のグラフィックファイルのロードに失敗しました：" + name),
                  std::string::npos);
    }
    WriteBytes("sound_only.ogg", MakeTheoraMovie(vorbisOnly));
    int32_t w = -7, h = -7;
    const MovieHandle movie = OpenMovie("sound_only.ogg", &w, &h, 0);
    ASSERT_NE(movie, -1) << NewLog();
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(GetMovieRecord(movie)->theora, 0);
    EXPECT_EQ(CloseMovieHandle(movie), 0);
}

// A hundred movies fill the table: the next open fails quietly, and a closed slot is the next
// one taken.
TEST_F(MovieHandleTest, TableOfAHundredMovies) {
    TheoraMovieSpec spec;
    spec.width = 16;
    spec.height = 16;
    spec.frames = 2;
    const std::string name = WriteMovie("tiny.ogv", spec);
    std::vector<MovieHandle> movies;
    for (int i = 0; i < kMaxMovieHandles; ++i) {
        movies.push_back(OpenMovie(name.c_str(), nullptr, nullptr, 0));
        ASSERT_NE(movies.back(), -1) << i;
        EXPECT_EQ(HandleIndexOf(movies.back()), i);
    }
    const size_t before = ReadLog().size();
    EXPECT_EQ(OpenMovie(name.c_str(), nullptr, nullptr, 0), -1);
    EXPECT_EQ(ReadLog().size(), before);
    EXPECT_EQ(CloseMovieHandle(movies[37]), 0);
    EXPECT_EQ(CloseMovieHandle(movies[12]), 0);
    MovieHandle again = OpenMovie(name.c_str(), nullptr, nullptr, 0);
    EXPECT_EQ(HandleIndexOf(again), 12);
    EXPECT_NE(again, movies[12]); // a new check value
    EXPECT_EQ(CloseMovieHandle(movies[12]), -1);
    movies[12] = again;
    movies.erase(movies.begin() + 37);
    for (MovieHandle m : movies)
        EXPECT_EQ(CloseMovieHandle(m), 0);
}

} // namespace
