// Start-up of the real game, from a fresh process to its first presented frame, on the real clock.
// Each iteration forks a child that runs the game's own start-up and first frame (the warning
// scene), reports how long that took since the fork, and shuts down. The start-up has waits that
// no work can shorten: the 100 ms processor-speed probe and two refresh measurements (one at the
// engine's start, one when the game asks for its screen mode), each at least twelve blanks of a
// 60 Hz display apart. waits_ms is their sum; over_waits says how far the best start-up is above it.
#include "game/game_main.h"
#include "platform/process_memory.h"
#include "tests/support/game_folder.h"
#include "tests/support/path_frames.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The processor-speed probe busy-waits 100 ms; each refresh measurement waits for one blank, then
// for eleven intervals (the first sets the run's reference, ten more in a row within 1 ms of each
// other end it) and its closing paced wait ends on one more blank: twelve 60 Hz intervals at least.
constexpr double kSpeedProbeMs = 100.0;
constexpr double kRefreshMeasurementMs = 12.0 * 1000.0 / 60.0;
constexpr double kWaitsMs = kSpeedProbeMs + 2.0 * kRefreshMeasurementMs;

int64_t MonotonicUs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

// A working folder with the game's data linked in and no progress files.
struct GameFolder {
    fs::path dir;
    bool ready = false;
    GameFolder() {
        dir = fs::temp_directory_path() / ("quillorn_bench_startup_" + std::to_string(::getpid()));
        ready = MakeGameFolder(dir);
    }
    ~GameFolder() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

struct ChildResult {
    int64_t firstFrameUs = -1;
    long maxRssKb = 0;
};

// Runs the game in a child until its first frame is presented; -1 when it did not get there.
ChildResult StartOnce(const fs::path& dir, DrawPath path) {
    ChildResult result;
    int fds[2];
    if (pipe(fds) != 0) return result;
    const int64_t start = MonotonicUs();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return result;
    }
    if (pid == 0) {
        close(fds[0]);
        int64_t took = -1;
        KeepFreedMemoryInProcess(); // as the program's entry does
        if (chdir(dir.c_str()) == 0) {
            // As a player starts the game: the device path unless the software renderer is asked
            // for. Without a display the offscreen driver stands in (it gives a GL context).
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            if (!getenv("DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
            if (path == DrawPath::Device) {
                unsetenv("QUILLORN_SOFTWARE_RENDERING");
                setenv("QUILLORN_DEVICE_ON_SOFTWARE_GL", "1", 1); // no GPU here: llvmpipe stands in
            } else
                setenv("QUILLORN_SOFTWARE_RENDERING", "1", 1);
            if (game::GameStartUp()) {
                const bool presented = game::GameRunFrame();
                if (presented) took = MonotonicUs() - start;
                // The path must be the one asked for, or the number means something else.
                if (presented && (g_screenState.hardware != 0) != (path == DrawPath::Device)) took = -2;
                game::GameShutDown();
            }
        }
        ssize_t ignored = write(fds[1], &took, sizeof took);
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    int64_t took = -1;
    if (read(fds[0], &took, sizeof took) != (ssize_t)sizeof took) took = -1;
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.firstFrameUs = took;
    result.maxRssKb = usage.ru_maxrss;
    return result;
}

void RunStartUps(benchmark::State& state, DrawPath path) {
    GameFolder folder;
    if (!folder.ready) {
        state.SkipWithError("no game data under the build folder");
        return;
    }
    double best = 1e30, total = 0;
    long rss = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        const ChildResult r = StartOnce(folder.dir, path);
        if (r.firstFrameUs == -2) {
            state.SkipWithError(path == DrawPath::Device ? "no device could be made here"
                                                         : "the software path was not taken");
            return;
        }
        if (r.firstFrameUs < 0) {
            state.SkipWithError("the game did not reach its first frame");
            return;
        }
        const double ms = double(r.firstFrameUs) / 1000.0;
        state.SetIterationTime(ms / 1000.0);
        best = std::min(best, ms);
        total += ms;
        rss = std::max(rss, r.maxRssKb);
        ++runs;
    }
    if (runs == 0) return;
    state.counters["best_ms"] = best;
    state.counters["mean_ms"] = total / double(runs);
    state.counters["waits_ms"] = kWaitsMs;
    state.counters["over_waits"] = best / kWaitsMs;
    state.counters["child_max_rss_mb"] = double(rss) / 1024.0;
}

void BM_StartUpSoftware(benchmark::State& state) {
    RunStartUps(state, DrawPath::Software);
}
BENCHMARK(BM_StartUpSoftware)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StartUpDevice(benchmark::State& state) {
    RunStartUps(state, DrawPath::Device);
}
BENCHMARK(BM_StartUpDevice)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
