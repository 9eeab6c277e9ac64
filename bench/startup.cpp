// Start-up of the real game as a player waits for it: from the exec of the built program to its
// first picture in the window, on the real clock. Each iteration starts the game binary afresh in a
// game folder, with a small probe preloaded (bench/present_probe/) that reports when the game's
// first picture (its first frame: the window's own paints before it show it black) has been
// handed to the window; the game is then asked to close (SIGTERM, as a window manager's
// close) and waited for. The window is on a real X server: an Xvfb of the benchmark's own (24-bit,
// as a desktop is); beside it, the same start on SDL's offscreen video (no X server, no window
// system round trips). Whether the run took the path asked for is read from the game's Log.txt:
// the device path logs its device's vertex processing, the software path does not. The game finds
// a session bus, as on a desktop (a private dbus-daemon of the benchmark's own; without one, SDL's
// video start launches a bus of its own at every start, which a desktop never does).
//
// The start-up has waits that no work can shorten: the 100 ms processor-speed probe and two
// refresh measurements (one at the engine's start, one when the game asks for its screen mode),
// each at least twelve blanks of a 60 Hz display apart. waits_ms is their sum; over_waits says how
// far the best start-up is above it (best_ms includes loading the program and its libraries).
//
// To hold two builds side by side, set QUILLORN_BENCH_BASELINE_GAME to another build's game binary:
// each iteration then also starts that one, right after this build's, and the baseline_* counters
// give its figures from the same moments of the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <string>
#include <utility>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/game_folder.h"

namespace fs = std::filesystem;

namespace {

// The processor-speed probe busy-waits 100 ms; each refresh measurement waits for one blank, then
// for eleven intervals (the first sets the run's reference, ten more in a row within 1 ms of each
// other end it) and its closing paced wait ends on one more blank: twelve 60 Hz intervals at least.
constexpr double kSpeedProbeMs = 100.0;
constexpr double kRefreshMeasurementMs = 12.0 * 1000.0 / 60.0;
constexpr double kWaitsMs = kSpeedProbeMs + 2.0 * kRefreshMeasurementMs;

// kDefault: as a player starts it, neither switch set; without a GPU the device is refused and
// the software path runs (the GL's renderer is learnt then without loading its driver here).
enum Path { kSoftware = 0, kDevice = 1, kDefault = 2 };
enum Video { kXvfb = 0, kOffscreen = 1 };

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
    // Each start finds the folder as a first start does: no log, no progress files.
    void Clean() const {
        std::error_code ignored;
        fs::remove(dir / "Log.txt", ignored);
        for (const char* name : {"data/state0.dat", "data/state1.dat"})
            fs::remove(dir / name, ignored);
    }
};

// An X server of the benchmark's own, started once and ended with the program.
struct XServer {
    pid_t pid = -1;
    std::string display;
    XServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const int devNull = open("/dev/null", O_RDWR);
            dup2(devNull, 1);
            dup2(devNull, 2);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
                   (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            return;
        }
        // Xvfb writes its display number once it accepts clients.
        char text[32] = {0};
        size_t got = 0;
        pollfd p{fds[0], POLLIN, 0};
        while (got < sizeof text - 1 && poll(&p, 1, 10000) > 0) {
            ssize_t n = read(fds[0], text + got, sizeof text - 1 - got);
            if (n <= 0) break;
            got += (size_t)n;
            if (std::memchr(text, '\n', got)) break;
        }
        close(fds[0]);
        if (got > 0 && text[0] >= '0' && text[0] <= '9') display = ":" + std::to_string(std::atoi(text));
    }
    ~XServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

XServer& OwnXServer() {
    static XServer server;
    return server;
}

// A session bus of the benchmark's own, started once and ended with the program.
struct SessionBus {
    pid_t pid = -1;
    std::string address;
    SessionBus() {
        FILE* out = popen("dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 2>/dev/null", "r");
        if (!out) return;
        char line[512];
        if (fgets(line, sizeof line, out)) address = std::string(line, strcspn(line, "\n"));
        if (fgets(line, sizeof line, out)) pid = (pid_t)std::atoi(line);
        pclose(out);
        if (pid <= 0) address.clear();
    }
    ~SessionBus() {
        if (pid > 0) kill(pid, SIGTERM);
    }
};

SessionBus& OwnSessionBus() {
    static SessionBus bus;
    return bus;
}

struct StartResult {
    int64_t firstPresentUs = -1; // from the exec to the first picture handed to the window
    int tookPath = -1;           // kDevice or kSoftware, from the log; -1 when unknown
    long maxRssKb = 0;           // the game's and its reaped children's (the renderer's check) peak
    long gameHwmKb = 0;          // the game process's own peak, read at its first picture
    double cpuMs = 0; // the whole run's CPU, every thread, the close included
    std::string error;
};

// The path of the run's last graphics start, from the game's log (Shift-JIS, as this file's narrow
// texts are): a device made logs which vertex processing it uses.
int PathFromLog(const fs::path& log) {
    std::ifstream in(log, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const size_t lastStart = text.rfind("DirectDraw オブジェクトの取得を行います");
    if (lastStart == std::string::npos) return -1;
    const bool device = text.find("ハードウエア頂点演算を使用します", lastStart) != std::string::npos ||
                        text.find("ソフトウエア頂点演算を使用します", lastStart) != std::string::npos;
    return device ? kDevice : kSoftware;
}

StartResult StartOnce(const char* game, const GameFolder& folder, Path path, Video video,
                      const std::string& display) {
    StartResult result;
    folder.Clean();
    int fds[2];
    if (pipe(fds) != 0) {
        result.error = "no pipe";
        return result;
    }
    const std::string probeFd = std::to_string(fds[1]);
    const int64_t start = MonotonicUs();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (chdir(folder.dir.c_str()) != 0) _exit(127);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, 1);
        dup2(devNull, 2);
        setenv("LD_PRELOAD", QUILLORN_PRESENT_PROBE, 1);
        setenv("PRESENT_PROBE_FD", probeFd.c_str(), 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        if (!OwnSessionBus().address.empty())
            setenv("DBUS_SESSION_BUS_ADDRESS", OwnSessionBus().address.c_str(), 1);
        if (video == kXvfb) {
            setenv("DISPLAY", display.c_str(), 1);
            unsetenv("SDL_VIDEODRIVER");
        } else {
            unsetenv("DISPLAY");
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
        }
        // As a player starts the game: the device path unless the software renderer is asked for.
        // There is no GPU here: the device runs over the software GL, which must be allowed.
        if (path == kDevice) {
            unsetenv("QUILLORN_SOFTWARE_RENDERING");
            setenv("QUILLORN_DEVICE_ON_SOFTWARE_GL", "1", 1);
        } else if (path == kDefault) {
            unsetenv("QUILLORN_SOFTWARE_RENDERING");
            unsetenv("QUILLORN_DEVICE_ON_SOFTWARE_GL");
        } else {
            setenv("QUILLORN_SOFTWARE_RENDERING", "1", 1);
            unsetenv("QUILLORN_DEVICE_ON_SOFTWARE_GL");
        }
        unsetenv("LP_NUM_THREADS");
        execl(game, game, (char*)nullptr);
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        result.error = "no fork";
        return result;
    }
    int64_t presentedAt = -1;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 20000) > 0 &&
        read(fds[0], &presentedAt, sizeof presentedAt) == (ssize_t)sizeof presentedAt)
        result.firstPresentUs = presentedAt - start;
    close(fds[0]);
    std::ifstream statusFile("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(statusFile, line);)
        if (line.rfind("VmHWM:", 0) == 0) result.gameHwmKb = std::atol(line.c_str() + 6);
    // Closed as a window manager closes it; killed if it does not end.
    kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    pid_t ended = 0;
    for (int i = 0; i < 500 && (ended = wait4(pid, &status, WNOHANG, &usage)) == 0; ++i)
        usleep(10000);
    if (ended == 0) {
        kill(pid, SIGKILL);
        wait4(pid, &status, 0, &usage);
    }
    result.maxRssKb = usage.ru_maxrss;
    result.cpuMs = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-3;
    result.tookPath = PathFromLog(folder.dir / "Log.txt");
    if (result.firstPresentUs < 0) result.error = "the game presented nothing";
    return result;
}

// The figures of one game binary over a run's starts.
struct StartFigures {
    double best = 1e30, total = 0, cpu = 0;
    long rss = 0, hwm = 0;
    int64_t runs = 0;
    void Add(const StartResult& r) {
        const double ms = double(r.firstPresentUs) / 1000.0;
        best = std::min(best, ms);
        total += ms;
        cpu += r.cpuMs;
        rss = std::max(rss, r.maxRssKb);
        hwm = std::max(hwm, r.gameHwmKb);
        ++runs;
    }
    void Report(benchmark::State& state, const std::string& prefix) const {
        if (runs == 0) return;
        state.counters[prefix + "best_ms"] = best;
        state.counters[prefix + "mean_ms"] = total / double(runs);
        state.counters[prefix + "over_waits"] = best / kWaitsMs;
        state.counters[prefix + "run_cpu_ms"] = cpu / double(runs);
        state.counters[prefix + "child_max_rss_mb"] = double(rss) / 1024.0;
        state.counters[prefix + "game_hwm_mb"] = double(hwm) / 1024.0;
    }
};

// Empty when the run took the path asked for, else why not.
std::string PathError(const StartResult& r, Path path) {
    if (!r.error.empty()) return r.error;
    if (r.tookPath == path || (path == kDefault && r.tookPath >= 0)) return "";
    return std::string("the game did not start on the ") + (path == kDevice ? "device" : "software") +
           " path (log: " +
           (r.tookPath < 0          ? "no graphics start"
            : r.tookPath == kDevice ? "device"
                                    : "software") +
           ")";
}

void RunStartUps(benchmark::State& state, Path path, Video video) {
    GameFolder folder;
    if (!folder.ready) {
        state.SkipWithError("no game data under the build folder");
        return;
    }
    std::string display;
    if (video == kXvfb) {
        display = OwnXServer().display;
        if (display.empty()) {
            state.SkipWithError("Xvfb could not be started");
            return;
        }
    }
    const bool bus = !OwnSessionBus().address.empty();
    const char* baseline = std::getenv("QUILLORN_BENCH_BASELINE_GAME");
    if (baseline && !*baseline) baseline = nullptr;
    StartFigures mine, theirs;
    for (auto _ : state) {
        const StartResult r = StartOnce(QUILLORN_GAME_BINARY, folder, path, video, display);
        std::string error = PathError(r, path);
        if (error.empty() && baseline) {
            const StartResult b = StartOnce(baseline, folder, path, video, display);
            error = PathError(b, path);
            if (error.empty())
                theirs.Add(b);
            else
                error = "baseline: " + error;
        }
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(double(r.firstPresentUs) / 1e6);
        mine.Add(r);
    }
    if (mine.runs == 0) return;
    mine.Report(state, "");
    state.counters["waits_ms"] = kWaitsMs;
    state.counters["starts"] = double(mine.runs);
    if (baseline) {
        theirs.Report(state, "baseline_");
        state.counters["best_over_baseline"] = mine.best / theirs.best;
    }
    state.SetLabel(std::string("path=") +
                   (path == kDevice    ? "device"
                    : path == kDefault ? "default"
                                       : "software") +
                   (video == kXvfb ? " video=xvfb(" + display + ")" : std::string(" video=offscreen")) +
                   (bus ? " session_bus=yes" : " session_bus=no") +
                   " from=exec to=first_picture starts=" + std::to_string(mine.runs) +
                   (baseline ? std::string(" baseline=") + baseline : std::string()));
}

// One benchmark per path, each in Xvfb and offscreen, under the names the path gives.
const bool g_registered = [] {
    for (const auto& [name, path] : {std::pair{"BM_StartUpSoftware", kSoftware},
                                     std::pair{"BM_StartUpDefault", kDefault},
                                     std::pair{"BM_StartUpDevice", kDevice}}) {
        benchmark::RegisterBenchmark(name, [path = path](benchmark::State& state) {
            RunStartUps(state, path, Video(state.range(0)));
        })
            ->ArgName("offscreen")
            ->Arg(kXvfb)
            ->Arg(kOffscreen)
            ->Iterations(10)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
