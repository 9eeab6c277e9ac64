// The registry of live windows shared between processes, so FindWindowA sees a window of another
// running program: one locked file per window under the temporary directory, per desktop.
#include "platform/testing_window.h"
#include "platform/window_shared.h"

#include <SDL2/SDL.h>

#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace window_layer {

namespace {

std::string g_registryScope;

std::string RegistryDir() {
    const char* tmp = getenv("TMPDIR");
    std::string dir = (tmp && *tmp) ? tmp : "/tmp";
    dir += "/quillorn-windows-" + std::to_string((unsigned)getuid());
    return dir;
}

// Empty when the desktop is private to this process (nothing to share with others).
std::string RegistryScope() {
    if (!g_registryScope.empty()) return g_registryScope;
    const char* driver = g_videoState == 1 ? SDL_GetCurrentVideoDriver() : nullptr;
    std::string d = driver ? driver : "none";
    if (d == "x11") {
        const char* disp = getenv("DISPLAY");
        return "x11" + std::string(disp ? disp : "");
    }
    if (d == "wayland") {
        const char* disp = getenv("WAYLAND_DISPLAY");
        return "wl" + std::string(disp ? disp : "");
    }
    return ""; // drivers without a shared desktop: each process has its own
}

std::string Hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string RegistryPrefix(const std::string& className) {
    std::string scope;
    for (char c : RegistryScope())
        scope += (isalnum((unsigned char)c) || c == '-') ? c : '_';
    return scope + "." + Hex(className) + ".";
}

} // namespace

void RegisterLiveWindow(Window* w) {
    if (RegistryScope().empty()) return;
    std::string dir = RegistryDir();
    mkdir(dir.c_str(), 0700);
    static int seq = 0;
    std::string path = dir + "/" + RegistryPrefix(w->className) + std::to_string((long)getpid()) + "." +
                       std::to_string(++seq);
    int fd = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return;
    }
    w->registryFd = fd;
    w->registryPath = path;
}

void UnregisterLiveWindow(Window* w) {
    if (w->registryFd < 0) return;
    unlink(w->registryPath.c_str());
    close(w->registryFd);
    w->registryFd = -1;
}

// A window of this class held open by another live process.
bool ForeignWindowExists(const std::string& className) {
    if (RegistryScope().empty()) return false;
    std::string dir = RegistryDir();
    std::string prefix = RegistryPrefix(className);
    std::string own = prefix + std::to_string((long)getpid()) + ".";
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* ent = readdir(d)) {
        std::string name = ent->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        if (name.compare(0, own.size(), own) == 0) continue;
        std::string path = dir + "/" + name;
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            unlink(path.c_str()); // its process is gone
        } else {
            found = true;
        }
        close(fd);
        if (found) break;
    }
    closedir(d);
    return found;
}

} // namespace window_layer

using namespace window_layer;

// ---- test controls ----

void TestSetWindowRegistryScope(const char* scope) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    g_registryScope = scope ? scope : "";
}
