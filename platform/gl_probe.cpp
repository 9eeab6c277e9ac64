// The child that tells what the GL draws with. The program spawns itself with kAnswerVariable in
// its environment; before anything else of the program runs (a constructor of this file), the child
// makes a GL context, writes "R" and the renderer's name (or "N" when no context can be made) and
// a newline into the pipe at kAnswerFd, and ends. Whatever the driver loads goes with it. At the
// program's start, before any thread, the process forks the child instead, which answers the same
// way.
#include "platform/gl_probe.h"

#include "platform/gl_api.h"

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {
constexpr const char* kAnswerVariable = "QUILLORN_GL_PROBE_ANSWER_FD";
constexpr int kAnswerFd = 3;
constexpr int kTimeLimitMs = 5000;

int64_t NowUs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

bool EnvironmentSays(const char* name) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, "1") == 0;
}

// ---- the child ----

[[noreturn]] void AnswerAndEnd(int fd) {
    std::string answer = "N\n";
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The driver loads while the video starts, as in the program's own start.
    std::thread driver(GlPreloadDriver, GlDriverFolder());
    const bool video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    driver.join();
    if (video) {
        if (SDL_Window* window = GlMakeContextWindow()) {
            if (SDL_GL_CreateContext(window)) {
                using GetString = const unsigned char* (*)(GLenum);
                auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
                const unsigned char* name = getString ? getString(GL_RENDERER) : nullptr;
                answer = std::string("R") + (name ? reinterpret_cast<const char*>(name) : "") + "\n";
            }
        }
    }
    for (size_t at = 0; at < answer.size();) {
        ssize_t n = write(fd, answer.data() + at, answer.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += (size_t)n;
    }
    // Nothing is torn down: the process's end takes the driver, its threads and the window with it.
    _exit(0);
}

__attribute__((constructor)) void AnswerWhenAsked() {
    const char* fd = std::getenv(kAnswerVariable);
    if (!fd || std::atoi(fd) != kAnswerFd) return;
    // What the driver starts (a session bus launcher, say) must not hold the answer's pipe open.
    fcntl(kAnswerFd, F_SETFD, FD_CLOEXEC);
    unsetenv(kAnswerVariable);
    AnswerAndEnd(kAnswerFd);
}

// ---- the parent ----

struct Probe {
    std::mutex lock;
    pid_t pid = -1;
    int fd = -1;
    int64_t deadline = 0;
    std::string read;        // what the child wrote so far
    std::string videoDriver; // SDL_VIDEODRIVER when it was started: the answer holds for that one
    bool answered = false;
    GlProbeResult result;
    int limitMs = 0; // test control; 0 = kTimeLimitMs
};

Probe& TheProbe() {
    static Probe p;
    return p;
}

std::string CurrentVideoDriver() {
    const char* v = std::getenv("SDL_VIDEODRIVER");
    return v ? v : "";
}

void Reap(Probe& p, bool kill) {
    if (p.pid > 0) {
        if (kill) ::kill(p.pid, SIGKILL);
        while (waitpid(p.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (p.fd >= 0) close(p.fd);
    p.pid = -1;
    p.fd = -1;
}

void Finish(Probe& p, GlProbeOutcome outcome) {
    p.result.outcome = outcome;
    if (outcome == GlProbeOutcome::kRenderer) {
        const size_t end = p.read.find('\n');
        p.result.renderer = p.read.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    }
    // The child ends right after its answer; one that lingers is not waited for.
    bool exited = p.pid <= 0;
    if (!exited) {
        for (int i = 0; i < 50 && !exited; ++i) {
            if (waitpid(p.pid, nullptr, WNOHANG) == p.pid) {
                p.pid = -1;
                exited = true;
            } else if (i < 49) {
                usleep(1000);
            }
        }
    }
    Reap(p, !exited);
    p.answered = true;
}

void EndAtExit() {
    Probe& p = TheProbe();
    std::lock_guard<std::mutex> guard(p.lock);
    Reap(p, true);
}

void Started(Probe& p, pid_t pid, int readEnd) {
    p.pid = pid;
    p.fd = readEnd;
    p.deadline = NowUs() + (int64_t)(p.limitMs > 0 ? p.limitMs : kTimeLimitMs) * 1000;
    static bool endAtExit = false;
    if (!endAtExit) {
        endAtExit = true;
        std::atexit(EndAtExit);
    }
}

// Whether this process runs one thread (read from the system; false when it cannot be told).
bool SingleThreaded() {
    int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[1024];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return false;
    text[n] = 0;
    // The thread count is the 20th field, the 18th after the command's closing parenthesis.
    const char* at = std::strrchr(text, ')');
    for (int field = 2; at && field < 20; ++field)
        at = std::strchr(at + 1, ' ');
    return at && std::atoi(at + 1) == 1;
}

// A process of one thread forks the child as it is, which finds the program's libraries loaded
// already; any other spawns the program again (a fork of a process with threads may find a lock
// held for good by a thread that is not there).
pid_t ForkAnswering(int writeEnd) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int devNull = open("/dev/null", O_RDWR);
    if (devNull >= 0)
        for (int fd : {0, 1, 2})
            dup2(devNull, fd);
    AnswerAndEnd(writeEnd);
}

void StartLocked(Probe& p, bool mayFork) {
    if (p.pid > 0) return;
    const std::string driver = CurrentVideoDriver();
    if (p.answered && p.videoDriver == driver) return;
    p.answered = false;
    p.result = GlProbeResult();
    p.read.clear();
    p.videoDriver = driver;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // The child's end becomes its kAnswerFd; kept clear of that number here so that the dup2
    // always happens (it clears close-on-exec).
    int writeEnd = fds[1];
    if (writeEnd <= kAnswerFd) {
        writeEnd = fcntl(fds[1], F_DUPFD_CLOEXEC, kAnswerFd + 1);
        close(fds[1]);
        if (writeEnd < 0) {
            close(fds[0]);
            return;
        }
    }
    if (mayFork && SingleThreaded()) {
        const pid_t pid = ForkAnswering(writeEnd);
        close(writeEnd);
        if (pid < 0) {
            close(fds[0]);
            return;
        }
        Started(p, pid, fds[0]);
        return;
    }
    std::vector<std::string> variables;
    const std::string prefix = std::string(kAnswerVariable) + "=";
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) variables.emplace_back(*e);
    variables.push_back(prefix + std::to_string(kAnswerFd));
    std::vector<char*> envp;
    for (std::string& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    char name[] = "quillorn-gl-probe";
    char* argv[] = {name, nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd, kAnswerFd);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(writeEnd);
    if (failed != 0) {
        close(fds[0]);
        return;
    }
    Started(p, pid, fds[0]);
}

bool WaitLocked(Probe& p, int64_t untilUs) {
    if (p.answered) return true;
    if (p.pid <= 0) return false;
    for (;;) {
        const int64_t now = NowUs();
        if (now >= p.deadline) {
            Reap(p, true);
            p.answered = true;
            p.result.outcome = GlProbeOutcome::kTimedOut;
            return true;
        }
        if (now >= untilUs) return false;
        const int64_t waitUs = std::min(p.deadline, untilUs) - now;
        pollfd in{p.fd, POLLIN, 0};
        const int ready = poll(&in, 1, (int)std::min<int64_t>((waitUs + 999) / 1000, 1000));
        if (ready < 0 && errno != EINTR) {
            Finish(p, GlProbeOutcome::kFailed);
            return true;
        }
        if (ready <= 0) continue;
        char buffer[256];
        const ssize_t n = read(p.fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n > 0) p.read.append(buffer, (size_t)n);
        const bool line = p.read.find('\n') != std::string::npos;
        if (line && p.read[0] == 'R') {
            Finish(p, GlProbeOutcome::kRenderer);
            return true;
        }
        if (line && p.read[0] == 'N') {
            Finish(p, GlProbeOutcome::kNoContext);
            return true;
        }
        // The pipe closed without an answer, or the answer is not one: the child failed.
        if (n <= 0 || line || p.read.size() > 4096) {
            Finish(p, GlProbeOutcome::kFailed);
            return true;
        }
    }
}
} // namespace

bool SoftwareRenderingForced() {
    return EnvironmentSays("QUILLORN_SOFTWARE_RENDERING");
}

bool DeviceOverSoftwareGlAsked() {
    return EnvironmentSays("QUILLORN_DEVICE_ON_SOFTWARE_GL");
}

void StartGlProbe() {
    Probe& p = TheProbe();
    std::lock_guard<std::mutex> guard(p.lock);
    StartLocked(p, false);
}

void StartGlProbeIfUseful() {
    if (SoftwareRenderingForced() || DeviceOverSoftwareGlAsked()) return;
    Probe& p = TheProbe();
    std::lock_guard<std::mutex> guard(p.lock);
    StartLocked(p, true);
}

bool WaitGlProbe(int64_t untilUs) {
    Probe& p = TheProbe();
    std::lock_guard<std::mutex> guard(p.lock);
    return WaitLocked(p, untilUs);
}

GlProbeResult GlProbeAnswer() {
    Probe& p = TheProbe();
    std::lock_guard<std::mutex> guard(p.lock);
    // An answer for another video driver than the one now asked for is asked again.
    if (p.answered && p.videoDriver != CurrentVideoDriver()) p.answered = false;
    StartLocked(p, false);
    if (!WaitLocked(p, INT64_MAX)) return GlProbeResult();
    return p.result;
}

void EndGlProbe() {
    Probe& p = TheProbe();
    std::lock_guard<std::mutex> guard(p.lock);
    Reap(p, true);
}

int GlProbeTimeLimitSeconds() {
    const int ms = TheProbe().limitMs > 0 ? TheProbe().limitMs : kTimeLimitMs;
    return (ms + 999) / 1000;
}

void TestSetGlProbeTimeLimitMs(int ms) {
    Probe& p = TheProbe();
    std::lock_guard<std::mutex> guard(p.lock);
    p.limitMs = ms;
}
