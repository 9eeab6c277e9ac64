// The engine's work for one real frame of the game, the present included, on the software path
// and on the device path (OpenGL; llvmpipe where there is no GPU): the title, and the typing ride
// (stretched background cells, sprites, text in three default-font sizes). The game runs in process
// on the manual clock, so the waits for the blank cost nothing. Each run counts its frames and
// reports the CPU they took twice: the whole process's, every thread counted (what a player pays:
// llvmpipe rasterises on threads of its own, the sound mixer runs on another), and the main
// thread's alone. Each device run reports both as multiples of the software run's
// (device_over_software). The label names the path the game ran on (checked, not assumed), on the
// device path how its frames reached the window (counted), the threads the process had and the
// frames counted.
#include "bench/process_threads.h"
#include "game/game_main.h"
#include "tests/support/game_folder.h"
#include "tests/support/path_frames.h"
#include "platform/ddraw.h"
#include "platform/process_memory.h"
#include "platform/testing.h"
#include "platform/win32.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct RunningGame {
    bool started = false;
    fs::path dir;

    explicit RunningGame(DrawPath path) {
        KeepFreedMemoryInProcess(); // as the program's entry does
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        // The game reads data/ under its working folder; progress files start absent.
        dir = fs::temp_directory_path() / ("quillorn_bench_frame_" + std::to_string(::getpid()));
        if (!MakeGameFolder(dir)) return;
        fs::current_path(dir);
        ChoosePath(path, 32);
        // The game's own process leaves llvmpipe its worker threads (the test harness turns them
        // off): the frame's rasterising runs there, as it does for a player.
        unsetenv("LP_NUM_THREADS");
        TestUseManualClock(TRUE, 1000);
        TestSetClockAutoStep(1);
        started = game::GameStartUp() && g_screenState.hardware == (path == DrawPath::Device ? 1 : 0);
    }
    ~RunningGame() {
        if (started) game::GameShutDown();
        std::error_code ignored;
        fs::current_path("/", ignored);
        fs::remove_all(dir, ignored);
    }
    bool Frame() { return game::GameRunFrame(); }
    void Tap(UINT vk) {
        TestPressKey(vk);
        Frame();
        TestReleaseKey(vk);
        Frame();
    }
    // From wherever the game is to the scene asked for, by the keys a player presses.
    bool Reach(int scene) {
        for (int guard = 0; guard < 40 && game::GetScene() != scene; ++guard) {
            switch (game::GetScene()) {
            case game::kSceneWarning:
            case game::kSceneTitle: // "はじめる" is the title's first item
            case game::kSceneSelect:
            case game::kSceneIntro:
                Tap(VK_RETURN);
                break;
            default:
                // Any other scene goes back through the title.
                Tap(VK_ESCAPE);
                break;
            }
            Frame();
        }
        return game::GetScene() == scene;
    }
};

int64_t NowUs() {
    LARGE_INTEGER c, f;
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    return (int64_t)((__int128)c.QuadPart * 1000000 / f.QuadPart);
}

// How late the blank wait of DirectDraw wakes after the 60 Hz edge, on the real clock (run before
// the game, which puts the clock under manual control). The refresh measurement at start-up needs
// ten intervals in a row within a millisecond of each other.
void BM_BlankWakeLateness(benchmark::State& state) {
    CoInitialize(nullptr);
    void* object = nullptr;
    if (CoCreateInstance(CLSID_DirectDraw7, nullptr, CLSCTX_ALL, IID_IDirectDraw7, &object) != S_OK) {
        state.SkipWithError("no DirectDraw");
        return;
    }
    auto* dd = static_cast<IDirectDraw7*>(object);
    dd->Initialize(nullptr);
    int64_t worst = 0, total = 0, overMs = 0, waits = 0;
    for (auto _ : state) {
        dd->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
        int64_t now = NowUs();
        int64_t k = now * 60 / 1000000;
        int64_t late = now - (k * 1000000 + 59) / 60;
        worst = std::max(worst, late);
        total += late;
        overMs += late >= 1000;
        ++waits;
    }
    state.counters["late_mean_us"] = waits ? double(total) / double(waits) : 0;
    state.counters["late_max_us"] = double(worst);
    state.counters["late_over_1ms"] = double(overMs);
    dd->Release();
    CoUninitialize();
}
BENCHMARK(BM_BlankWakeLateness)->Iterations(120)->Unit(benchmark::kMillisecond);

// One game at a time: asking for the other path ends the running one.
RunningGame& Game(DrawPath path) {
    static std::unique_ptr<RunningGame> game;
    static DrawPath running = DrawPath::Software;
    if (!game || running != path) {
        game.reset();
        game = std::make_unique<RunningGame>(path);
        running = path;
    }
    return *game;
}

// CPU per frame on the software path, per scene, for the device runs' ratios.
struct FrameCpu {
    double process = 0, mainThread = 0;
};
std::map<int, FrameCpu> g_softwareCpuPerFrame;

// CPU seconds of the calling thread, and of the whole process (every thread, ended ones too).
struct CpuClock {
    double mainThread = 0, process = 0;
    static CpuClock Now() {
        CpuClock c;
        timespec t;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        c.mainThread = (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        c.process = (double)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                    (double)(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
        return c;
    }
    CpuClock operator-(const CpuClock& o) const {
        CpuClock d;
        d.mainThread = mainThread - o.mainThread;
        d.process = process - o.process;
        return d;
    }
    CpuClock& operator+=(const CpuClock& o) {
        mainThread += o.mainThread;
        process += o.process;
        return *this;
    }
};

void RunScene(benchmark::State& state, int scene, int settleFrames, DrawPath path) {
    RunningGame& g = Game(path);
    if (!g.started) {
        state.SkipWithError(
            ("the game did not start on the " + std::string(PathName(path)) + " path").c_str());
        return;
    }
    if (!g.Reach(scene)) {
        state.SkipWithError("the game did not reach the scene");
        return;
    }
    for (int i = 0; i < settleFrames; ++i)
        g.Frame();
    int64_t left = 0, frames = 0;
    const TestD3d9CallCounts presentsBefore = TestD3d9Calls();
    const CpuClock start = CpuClock::Now();
    CpuClock paused;
    for (auto _ : state) {
        if (!g.Frame()) {
            state.SkipWithError("the game ended");
            return;
        }
        ++frames;
        if (game::GetScene() != scene) {
            // The ride ran out: back into it without counting the way there.
            state.PauseTiming();
            ++left;
            const CpuClock pauseStart = CpuClock::Now();
            bool back = g.Reach(scene);
            paused += CpuClock::Now() - pauseStart;
            state.ResumeTiming();
            if (!back) {
                state.SkipWithError("could not return to the scene");
                return;
            }
        }
    }
    const CpuClock spent = CpuClock::Now() - start - paused;
    // Still on the path asked for: the frames measured are that path's.
    if (g_screenState.hardware != (path == DrawPath::Device ? 1 : 0)) {
        state.SkipWithError("the game left the path it was asked for");
        return;
    }
    const int threads = CountThreads();
    FrameCpu perFrame;
    perFrame.process = frames ? spent.process / (double)frames : 0;
    perFrame.mainThread = frames ? spent.mainThread / (double)frames : 0;
    state.counters["frames"] = (double)frames;
    state.counters["threads"] = threads;
    state.counters["scene_restarts"] = double(left);
    state.counters["process_cpu_ms"] = perFrame.process * 1e3;
    state.counters["main_thread_cpu_ms"] = perFrame.mainThread * 1e3;
    // How the device's frames reached the window: handed over by the GL, or read back.
    const long windowPresents = TestD3d9Calls().windowPresents - presentsBefore.windowPresents;
    const long readBackPresents = TestD3d9Calls().readBackPresents - presentsBefore.readBackPresents;
    std::string present;
    if (path == DrawPath::Device) {
        state.counters["window_gl_presents"] = (double)windowPresents;
        state.counters["read_back_presents"] = (double)readBackPresents;
        present = readBackPresents ? " present=read-back" : " present=window-gl";
    }
    state.SetLabel(std::string("path=") + PathName(path) + present + " cpu=process(" +
                   std::to_string(threads) + " threads)+main_thread frames=" + std::to_string(frames));
    if (path == DrawPath::Software) {
        g_softwareCpuPerFrame[scene] = perFrame;
    } else if (g_softwareCpuPerFrame.count(scene)) {
        const FrameCpu& soft = g_softwareCpuPerFrame[scene];
        if (soft.process > 0) state.counters["device_over_software"] = perFrame.process / soft.process;
        if (soft.mainThread > 0)
            state.counters["main_thread_device_over_software"] = perFrame.mainThread / soft.mainThread;
    }
}

void BM_TitleFrame(benchmark::State& state) {
    RunScene(state, game::kSceneTitle, 30, DrawPath::Software);
}
BENCHMARK(BM_TitleFrame)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_RideFrame(benchmark::State& state) {
    RunScene(state, game::kScenePlay, 120, DrawPath::Software);
}
BENCHMARK(BM_RideFrame)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_TitleFrameDevice(benchmark::State& state) {
    RunScene(state, game::kSceneTitle, 30, DrawPath::Device);
}
BENCHMARK(BM_TitleFrameDevice)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_RideFrameDevice(benchmark::State& state) {
    RunScene(state, game::kScenePlay, 120, DrawPath::Device);
}
BENCHMARK(BM_RideFrameDevice)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

} // namespace
