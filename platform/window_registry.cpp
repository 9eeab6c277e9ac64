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

bool IsThisMachine(const std::string& host) {
    if (host.empty() || host == "unix" || host == "localhost" || host == "127.0.0.1" || host == "::1")
        return true;
    char name[256] = {0};
    return gethostname(name, sizeof name - 1) == 0 && host == name;
}

// One X server however its display is spelt: ":61", ":61.0", "unix:61" and "localhost:61.1" all
// name the server 61 of this machine (a screen number is a part of the same desktop).
std::string X11DisplayKey(const char* display) {
    std::string d = display ? display : "";
    const size_t colon = d.rfind(':');
    if (colon == std::string::npos) return d;
    std::string host = d.substr(0, colon);
    if (host.compare(0, 5, "unix/") == 0) host = "unix";
    std::string number = d.substr(colon + 1);
    const size_t dot = number.find('.');
    if (dot != std::string::npos) number.erase(dot);
    if (IsThisMachine(host)) host.clear();
    return host + ":" + number;
}

// A Wayland display named relative to the runtime folder or by its full path.
std::string WaylandDisplayKey(const char* display) {
    std::string d = display && *display ? display : "wayland-0";
    if (d[0] == '/') return d;
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    return std::string(runtime ? runtime : "") + "/" + d;
}

} // namespace

std::string DisplayRegistryScope(const char* videoDriver, const char* x11Display,
                                 const char* waylandDisplay) {
    std::string d = videoDriver ? videoDriver : "none";
    if (d == "x11") return "x11" + X11DisplayKey(x11Display);
    if (d == "wayland") return "wl" + WaylandDisplayKey(waylandDisplay);
    return ""; // drivers without a shared desktop: each process has its own
}

namespace {

// Empty when the desktop is private to this process (nothing to share with others).
std::string RegistryScope() {
    if (!g_registryScope.empty()) return g_registryScope;
    const char* driver = g_videoState == 1 ? SDL_GetCurrentVideoDriver() : nullptr;
    return DisplayRegistryScope(driver, getenv("DISPLAY"), getenv("WAYLAND_DISPLAY"));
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

std::string TestRegistryScopeOf(const char* videoDriver, const char* x11Display, const char* waylandDisplay) {
    return DisplayRegistryScope(videoDriver, x11Display, waylandDisplay);
}

void TestSetWindowRegistryScope(const char* scope) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    g_registryScope = scope ? scope : "";
}
