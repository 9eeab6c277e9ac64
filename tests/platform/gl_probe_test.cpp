// What the GL draws with is learnt in a child process unless the device over a software GL is asked
// for: the child names the renderer the process's own context would have, a software one gets no
// device and leaves no driver in the process, a child that is stuck or does not answer in time is
// killed and reaped while one that is only slow is waited for, and the child does not outlive the
// program. Each case runs in a fresh process of its own (no context made yet).
#include "platform/d3d9.h"
#include "platform/d3d9_refusal.h"
#include "platform/gl_api.h"
#include "platform/gl_probe.h"
#include "platform/testing.h"
#include "tests/support/device_test_setup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Whether Mesa's driver or LLVM is mapped into this process.
bool GlDriverMapped() {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    const std::string m = text.str();
    return m.find("_dri.so") != std::string::npos || m.find("libLLVM") != std::string::npos ||
           m.find("libgallium") != std::string::npos;
}

bool SoftwareName(const std::string& r) {
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
        if (r.find(name) != std::string::npos) return true;
    return false;
}

// Asks for a small windowed device where none can be made, as the program would: the result, and the
// reason the layer gave for its refusal.
HRESULT TryToMakeDevice(std::string* refusal) {
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = WindowedPresentParameters(nullptr, 64, 64);
    IDirect3DDevice9* device = nullptr;
    const HRESULT hr =
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device);
    *refusal = TakeDeviceRefusal();
    if (device) device->Release();
    d3d->Release();
    return hr;
}

[[noreturn]] void LearnRendererInChild() {
    UseOffscreenDevice();
    unsetenv("QUILLORN_DEVICE_ON_SOFTWARE_GL");
    // As the program starts it (forked while this process runs one thread, else spawned).
    StartGlProbeIfUseful();
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    const GlProbeResult answer = GlProbeAnswer();
    const bool offered =
        d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE) == D3D_OK;
    D3DPRESENT_PARAMETERS pp = WindowedPresentParameters(nullptr, 64, 64);
    IDirect3DDevice9* device = nullptr;
    const bool refused =
        !offered && d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp,
                                      &device) == D3DERR_NOTAVAILABLE;
    const std::string refusal = TakeDeviceRefusal();
    const bool mappedBefore = GlDriverMapped(), contextBefore = GlContextMade();
    d3d->Release();
    setenv("QUILLORN_DEVICE_ON_SOFTWARE_GL", "1", 1);
    GlApi* gl = GlContext();
    const std::string own = gl ? reinterpret_cast<const char*>(gl->GetString(GL_RENDERER)) : "";
    const bool software = SoftwareName(own);
    bool ok = answer.outcome == GlProbeOutcome::kRenderer && !own.empty() && answer.renderer == own;
    if (software) {
        ok = ok && refused && !mappedBefore && !contextBefore && refusal.find(own) != std::string::npos &&
             refusal.find("QUILLORN_DEVICE_ON_SOFTWARE_GL=1") != std::string::npos;
    } else {
        ok = ok && offered;
    }
    std::fprintf(stderr, "probe '%s' own '%s' offered %d refused %d mapped %d context %d\n",
                 answer.renderer.c_str(), own.c_str(), offered, refused, mappedBefore, contextBefore);
    std::fflush(stderr);
    std::_Exit(ok ? 0 : 1);
}

[[noreturn]] void LetChildRunPastItsLimit() {
    UseOffscreenDevice();
    unsetenv("QUILLORN_DEVICE_ON_SOFTWARE_GL");
    TestSetGlProbeTimeLimitMs(1); // no exec, driver load and context is that quick
    std::string refusal;
    const HRESULT hr = TryToMakeDevice(&refusal);
    const bool timedOut = GlProbeAnswer().outcome == GlProbeOutcome::kTimedOut;
    // Reaped: no child of this process is left, not even a zombie.
    const bool reaped = waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
    const bool ok = hr == D3DERR_NOTAVAILABLE && timedOut && reaped && !GlContextMade() &&
                    refusal.find("OpenGL の確認が 1 秒以内に終わらない") != std::string::npos &&
                    TakeDeviceRefusal()[0] == 0;
    std::fprintf(stderr, "timed out %d reaped %d hr %lx\n", timedOut, reaped, (unsigned long)hr);
    std::fflush(stderr);
    std::_Exit(ok ? 0 : 1);
}

// An X display that takes connections and never answers them, as a server that hangs: the
// abstract socket that the X library tries first for ":N".
class SilentDisplay {
  public:
    SilentDisplay() {
        for (int n = 600; n < 1000 && listener_ < 0; ++n) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
            std::memcpy(address.sun_path + 1, path.data(), path.size());
            const auto size = (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + path.size());
            if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 && listen(fd, 8) == 0) {
                listener_ = fd;
                number_ = n;
            } else {
                close(fd);
            }
        }
    }
    ~SilentDisplay() {
        for (int fd : callers_)
            close(fd);
        if (listener_ >= 0) close(listener_);
    }
    std::string Name() const { return ":" + std::to_string(number_); }
    // Sends the X library of this process's children there.
    void Use() const {
        setenv("DISPLAY", Name().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        unsetenv("WAYLAND_DISPLAY");
    }
    // Waits up to `ms` for a caller, whose connection is then kept open without a word.
    bool WaitForCaller(int ms) {
        pollfd in{listener_, POLLIN, 0};
        if (listener_ < 0 || poll(&in, 1, ms) != 1) return false;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return false;
        callers_.push_back(fd);
        return true;
    }

  private:
    int listener_ = -1;
    int number_ = 0;
    std::vector<int> callers_;
};

// The processes whose parent is `parent`.
std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    while (dirent* e = proc ? readdir(proc) : nullptr) {
        const pid_t pid = (pid_t)std::atol(e->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
            children.push_back(pid);
    }
    if (proc) closedir(proc);
    return children;
}

std::string CommandLine(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text;
    std::getline(in, text, '\0');
    return text;
}

int64_t NowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// A program that starts the child (forked while it runs one thread, or spawned) and is killed
// while the child waits for an X server that does not answer: the child ends with it.
[[noreturn]] void KillTheProgramWhileItsChildWaits(bool forked) {
    // Orphans of this process's descendants come to it, to be waited for here.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    SilentDisplay display;
    display.Use();
    unsetenv("QUILLORN_DEVICE_ON_SOFTWARE_GL");
    const pid_t program = fork();
    if (program == 0) {
        if (forked)
            StartGlProbeIfUseful();
        else
            StartGlProbe();
        // The program waits on, as it would for the display itself.
        for (;;)
            pause();
    }
    const bool called = display.WaitForCaller(60000);
    const std::vector<pid_t> children = ChildrenOf(program);
    const pid_t child = children.size() == 1 ? children[0] : -1;
    const bool spawned = child > 0 && CommandLine(child) == "quillorn-gl-probe";
    kill(program, SIGTERM);
    waitpid(program, nullptr, 0);
    // Reparented here once the program is gone; one that stays would wait for the display for good.
    bool gone = false;
    for (int i = 0; i < 1000 && child > 0 && !gone; ++i) {
        gone = waitpid(child, nullptr, WNOHANG) == child;
        if (!gone) usleep(10000);
    }
    if (child > 0 && !gone) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    std::fprintf(stderr, "called %d children %zu spawned %d gone %d\n", called, children.size(), spawned,
                 gone);
    std::fflush(stderr);
    std::_Exit(called && child > 0 && spawned == !forked && gone ? 0 : 1);
}

// A child that waits for an X server that does not answer is stuck: it is cut once it has made no
// progress for the stall limit, long before the time limit, and the refusal says so in the log
// alone. One that works slowly, on a processor it shares with busier threads, runs past the stall
// limit and answers.
[[noreturn]] void LeaveTheChildStuckOrSlow(bool stuck) {
    UseOffscreenDevice();
    unsetenv("QUILLORN_DEVICE_ON_SOFTWARE_GL");
    constexpr int kStallMs = 300;
    TestSetGlProbeStallLimitMs(kStallMs);
    SilentDisplay display;
    std::atomic<bool> busy{true};
    std::vector<std::thread> rivals;
    if (stuck) {
        display.Use();
    } else {
        // This thread, the threads it starts and the child it spawns share one processor, the child
        // a ninth of it at most: slow enough to run past the stall limit on a fast machine.
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_setaffinity(0, sizeof one, &one);
        for (int i = 0; i < 8; ++i)
            rivals.emplace_back([&busy] {
                while (busy.load(std::memory_order_relaxed)) {
                }
            });
    }
    const int64_t start = NowMs();
    StartGlProbe();
    const GlProbeResult answer = GlProbeAnswer();
    const int64_t tookMs = NowMs() - start;
    busy = false;
    for (std::thread& t : rivals)
        t.join();
    const bool reaped = waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
    bool ok = reaped && tookMs >= kStallMs;
    if (stuck) {
        // What the layer says about it goes to the log, none of it to the terminal.
        std::fflush(stderr);
        const int terminal = dup(2);
        const int quiet = open("terminal.txt", O_RDWR | O_CREAT | O_TRUNC, 0600);
        dup2(quiet, 2);
        std::string refusal;
        const HRESULT hr = TryToMakeDevice(&refusal);
        const bool silent = lseek(quiet, 0, SEEK_END) == 0;
        dup2(terminal, 2);
        ok = ok && answer.outcome == GlProbeOutcome::kStalled && hr == D3DERR_NOTAVAILABLE && silent &&
             refusal.find("OpenGL の確認が 1 秒間進まないため") != std::string::npos;
    } else {
        ok = ok && answer.outcome == GlProbeOutcome::kRenderer;
    }
    std::fprintf(stderr, "outcome %d after %lld ms reaped %d\n", (int)answer.outcome, (long long)tookMs,
                 reaped);
    std::fflush(stderr);
    std::_Exit(ok ? 0 : 1);
}

// Without the switch: the child's renderer is the one the process's own context then has (made
// once the switch is set); over a software GL no device is offered, the refusal names the renderer
// and the switch, and nothing of the driver was loaded before the process made its own context.
TEST(GlProbe, ChildNamesTheRendererAndASoftwareGlStaysOutOfTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(LearnRendererInChild(), ::testing::ExitedWithCode(0), "probe");
}

// A child that does not answer within the time limit is killed and reaped; the adapter then offers
// no device and says why.
TEST(GlProbe, ChildPastItsTimeLimitIsKilledAndTheDeviceRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(LetChildRunPastItsLimit(), ::testing::ExitedWithCode(0), "timed out");
}

// A child that is stuck is cut at the stall limit; one that is slow but getting on is not.
TEST(GlProbe, ChildIsCutWhenStuckNotWhenSlow) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool stuck : {true, false}) {
        SCOPED_TRACE(stuck ? "stuck" : "slow");
        EXPECT_EXIT(LeaveTheChildStuckOrSlow(stuck), ::testing::ExitedWithCode(0), "outcome");
    }
}

// The program killed while its child waits for the display: the child ends with it, forked or
// spawned.
TEST(GlProbe, ChildEndsWithTheProgramKilledWhileItWaits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool forked : {true, false}) {
        SCOPED_TRACE(forked ? "forked" : "spawned");
        EXPECT_EXIT(KillTheProgramWhileItsChildWaits(forked), ::testing::ExitedWithCode(0), "gone");
    }
}

} // namespace
