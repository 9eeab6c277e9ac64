// Every test program runs headless unless its environment says otherwise, with the device offered
// over a software GL, and inside a scratch
// folder of its own: the working directory and TMPDIR point there, so whatever a test writes by a
// relative name or into the temporary directory is removed when the program ends, and test
// programs running side by side never see each other's files. Child processes (death tests,
// spawned helpers) inherit the folder and leave its removal to the program that made it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::string g_scratch;
pid_t g_owner = 0;

void RemoveScratch() {
    if (::getpid() != g_owner) return;
    std::error_code ignored;
    std::filesystem::current_path("/", ignored);
    std::filesystem::remove_all(g_scratch, ignored);
}

const bool g_ready = [] {
    // QUILLORN_TEST_NO_DISPLAY=1 runs the program as on a machine with no display at all: nothing
    // names one and no driver is asked for, so SDL's video cannot start (a server's case).
    if (const char* none = std::getenv("QUILLORN_TEST_NO_DISPLAY"); none && std::string(none) == "1") {
        for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SDL_VIDEODRIVER"})
            unsetenv(variable);
    } else {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
    }
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // The machines tests run on draw GL in software: the Direct3D 9 device is offered there only
    // when asked for, and the tests of the device path ask (a test of the fall-back unsets it).
    setenv("QUILLORN_DEVICE_ON_SOFTWARE_GL", "1", 0);
    if (const char* inherited = std::getenv("QUILLORN_TEST_SCRATCH"); inherited && *inherited) {
        if (chdir(inherited) != 0) std::perror(inherited);
        return true;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quillorn_test_XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("quillorn tests: no scratch folder");
        return false;
    }
    g_scratch = pattern;
    g_owner = ::getpid();
    setenv("QUILLORN_TEST_SCRATCH", g_scratch.c_str(), 1);
    setenv("TMPDIR", g_scratch.c_str(), 1);
    if (chdir(g_scratch.c_str()) != 0) std::perror(g_scratch.c_str());
    std::atexit(RemoveScratch);
    return true;
}();

} // namespace
