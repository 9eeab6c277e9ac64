// The child that tells what the GL draws with. The program spawns itself with kAnswerVariable in
// its environment; before anything else of the program runs (a constructor of this file), the child
// makes a GL context, writes "R" and the renderer's name (or "N" when no context can be made) and
// a newline into the pipe at kAnswerFd, and ends. Whatever the driver loads goes with it. At the
// program's start, before any thread, the process forks the child instead, which answers the same
// way. Either child ends with the program: a program killed while its child waits for an X server
// that does not answer leaves nothing behind.
//
// A child is given up on when it is stuck, not when it is slow: a busy machine or a driver read
// from a cold disk only delays the answer. It is stuck once, for the stall limit, its processor
// time has not grown and none of its threads was seen running, waiting for a processor or waiting
// for the disk; the time limit, much longer, ends one that spins.
#include "platform/gl_probe.h"

#include "platform/gl_api.h"

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {
constexpr const char* kAnswerVariable = "QUILLORN_GL_PROBE_ANSWER_FD";
constexpr const char* kParentVariable = "QUILLORN_GL_PROBE_PARENT";
constexpr int kAnswerFd = 3;
constexpr int kStallLimitMs = 5000;
constexpr int kTimeLimitMs = 60000;
// How often a waiting parent looks at how the child gets on.
constexpr int64_t kLookEveryUs = 100000;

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

// The child is killed when the thread that started it ends, the program's main thread when the
// program starts it; a parent gone before this is asked leaves the child to end at once.
void EndWithParent(pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
}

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
    const char* parent = std::getenv(kParentVariable);
    EndWithParent(parent ? (pid_t)std::atol(parent) : getppid());
    // What the driver starts (a session bus launcher, say) must not hold the answer's pipe open.
    fcntl(kAnswerFd, F_SETFD, FD_CLOEXEC);
    unsetenv(kAnswerVariable);
    unsetenv(kParentVariable);
    AnswerAndEnd(kAnswerFd);
}

// ---- the parent ----

struct Probe {
    std::mutex lock;
    pid_t pid = -1;
    int fd = -1;
    int64_t deadline = 0;     // the time limit's end
    int64_t lastLook = 0;     // when the child's progress was last looked at
    int64_t lastProgress = 0; // when it was last seen getting on (its start at first)
    int64_t cpuNs = -1;       // its processor time then
    std::string read;         // what the child wrote so far
    std::string videoDriver; // SDL_VIDEODRIVER when it was started: the answer holds for that one
    bool answered = false;
    GlProbeResult result;
    int limitMs = 0;      // test control; 0 = kTimeLimitMs
    int stallLimitMs = 0; // test control; 0 = kStallLimitMs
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

int TimeLimitMs(const Probe& p) {
    return p.limitMs > 0 ? p.limitMs : kTimeLimitMs;
}

int StallLimitMs(const Probe& p) {
    return p.stallLimitMs > 0 ? p.stallLimitMs : kStallLimitMs;
}

// Whether one of the child's threads is running or waiting for a processor (R), or waiting for
// the disk (D), now.
bool AThreadRunsOrReads(pid_t pid) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(folder.c_str());
    if (!tasks) return false;
    bool busy = false;
    while (dirent* e = readdir(tasks)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const int fd = open((folder + "/" + e->d_name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char text[512];
        const ssize_t n = read(fd, text, sizeof text - 1);
        close(fd);
        if (n <= 0) continue;
        text[n] = 0;
        // The state follows the command's closing parenthesis and a space.
        const char* at = std::strrchr(text, ')');
        if (at && at[1] == ' ' && (at[2] == 'R' || at[2] == 'D')) {
            busy = true;
            break;
        }
    }
    closedir(tasks);
    return busy;
}

// Looks at how the child gets on: it got on since the last look when its processor time (all its
// threads', ended ones too) changed or one of its threads is busy now.
void LookAtProgress(Probe& p, int64_t now) {
    p.lastLook = now;
    bool progressed = false;
    clockid_t clock;
    timespec t;
    if (clock_getcpuclockid(p.pid, &clock) == 0 && clock_gettime(clock, &t) == 0) {
        const int64_t ns = (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
        progressed = ns != p.cpuNs;
        p.cpuNs = ns;
    }
    if (progressed || AThreadRunsOrReads(p.pid)) p.lastProgress = now;
}

void Started(Probe& p, pid_t pid, int readEnd) {
    p.pid = pid;
    p.fd = readEnd;
    const int64_t now = NowUs();
    p.deadline = now + (int64_t)TimeLimitMs(p) * 1000;
    p.lastLook = p.lastProgress = now;
    p.cpuNs = -1;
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
pid_t ForkAnswering(int writeEnd, int readEnd) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    EndWithParent(parent);
    // Of the pipe the child keeps its own end only.
    close(readEnd);
    const int devNull = open("/dev/null", O_RDWR);
    if (devNull >= 0) {
        for (int fd : {0, 1, 2})
            dup2(devNull, fd);
        if (devNull > 2) close(devNull);
    }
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
        const pid_t pid = ForkAnswering(writeEnd, fds[0]);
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
    const std::string parentPrefix = std::string(kParentVariable) + "=";
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0 &&
            std::strncmp(*e, parentPrefix.c_str(), parentPrefix.size()) != 0)
            variables.emplace_back(*e);
    variables.push_back(prefix + std::to_string(kAnswerFd));
    variables.push_back(parentPrefix + std::to_string(getpid()));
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
        if (now - p.lastLook >= kLookEveryUs) LookAtProgress(p, now);
        const bool late = now >= p.deadline;
        const bool stuck = now - p.lastProgress >= (int64_t)StallLimitMs(p) * 1000;
        if (!late && !stuck && now >= untilUs) return false;
        // Past a limit, what the child wrote meanwhile is still read (its answer, when nobody
        // waited while it came); the child is cut only when there is nothing.
        const int64_t waitUs =
            late || stuck ? 0 : std::min({p.deadline, untilUs, p.lastLook + kLookEveryUs}) - now;
        pollfd in{p.fd, POLLIN, 0};
        const int ready = poll(&in, 1, (int)((waitUs + 999) / 1000));
        if (ready < 0 && errno != EINTR) {
            Finish(p, GlProbeOutcome::kFailed);
            return true;
        }
        if (ready == 0 && (late || stuck)) {
            Reap(p, true);
            p.answered = true;
            p.result.outcome = late ? GlProbeOutcome::kTimedOut : GlProbeOutcome::kStalled;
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
    return (TimeLimitMs(TheProbe()) + 999) / 1000;
}

int GlProbeStallLimitSeconds() {
    return (StallLimitMs(TheProbe()) + 999) / 1000;
}

void TestSetGlProbeTimeLimitMs(int ms) {
    Probe& p = TheProbe();
    std::lock_guard<std::mutex> guard(p.lock);
    p.limitMs = ms;
}

void TestSetGlProbeStallLimitMs(int ms) {
    Probe& p = TheProbe();
    std::lock_guard<std::mutex> guard(p.lock);
    p.stallLimitMs = ms;
}
