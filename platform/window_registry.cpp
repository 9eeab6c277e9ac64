// The registry of live windows shared between processes, so FindWindowA sees a window of another
// running program: one locked file per window, per desktop, in a folder of the user's own that no
// one else can enter.
#include "platform/private_folder.h"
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

// The registry's folder, open: the first of these that is a folder of the user's own that no one
// else can enter and not a link, made 0700 when missing. Which one it is hangs on those folders
// alone, so every copy of one user's on one desktop takes the same one; another user's folder, one
// open to others or a link is passed over, never looked into or written in:
//   quillorn-windows-<uid> under the temporary folder ($TMPDIR, else /tmp);
//   quillorn/windows under $XDG_STATE_HOME (an absolute path), else under ~/.local/state;
//   quillorn-windows in $XDG_RUNTIME_DIR (an absolute path to a folder only the user can enter).
// -1 when none can be used: this process then neither shows its windows to others nor sees theirs.
int OpenRegistryFolder(std::string* path) {
    std::vector<FOLDER_LOCK_REFUSAL> refused; // the window calls answer without saying why
    std::string dir =
        private_folder::TemporaryFolder() + "/quillorn-windows-" + std::to_string((unsigned)geteuid());
    int fd = private_folder::OpenPrivateFolder(dir, false, &refused);
    if (fd < 0 && private_folder::StateFolder("~/.local/state", &dir, &refused)) {
        dir += "/quillorn/windows";
        fd = private_folder::OpenPrivateFolder(dir, true, &refused);
    }
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    const std::string runtimeDir = private_folder::WithoutTrailingSlashes(runtime ? runtime : "");
    if (fd < 0 && runtimeDir[0] == '/' && private_folder::IsPrivateFolder(runtimeDir, &refused)) {
        dir = runtimeDir + "/quillorn-windows";
        fd = private_folder::OpenPrivateFolder(dir, false, &refused);
    }
    if (fd >= 0 && path) *path = dir;
    return fd;
}

// A file of the registry's is a plain file of the user's own; anything else there counts for nothing.
bool IsOwnFile(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

} // namespace

void RegisterLiveWindow(Window* w) {
    if (RegistryScope().empty()) return;
    std::string dir;
    const int dirFd = OpenRegistryFolder(&dir);
    if (dirFd < 0) return;
    static int seq = 0;
    const std::string name =
        RegistryPrefix(w->className) + std::to_string((long)getpid()) + "." + std::to_string(++seq);
    // Opened without waiting on whatever else may have the name, and without following a link.
    int fd = openat(dirFd, name.c_str(), O_CREAT | O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    close(dirFd);
    if (fd < 0) return;
    if (!IsOwnFile(fd) || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
        flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return;
    }
    w->registryFd = fd;
    w->registryFolder = dir;
    w->registryName = name;
}

void UnregisterLiveWindow(Window* w) {
    if (w->registryFd < 0) return;
    // The name goes while it still names this window's file in the folder it was made in.
    const int dirFd = open(w->registryFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat mine, there;
    if (dirFd >= 0 && fstat(w->registryFd, &mine) == 0 &&
        fstatat(dirFd, w->registryName.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        mine.st_dev == there.st_dev && mine.st_ino == there.st_ino)
        unlinkat(dirFd, w->registryName.c_str(), 0);
    if (dirFd >= 0) close(dirFd);
    close(w->registryFd);
    w->registryFd = -1;
}

// A window of this class held open by another live process of this user's.
bool ForeignWindowExists(const std::string& className) {
    if (RegistryScope().empty()) return false;
    const int dirFd = OpenRegistryFolder(nullptr);
    if (dirFd < 0) return false;
    DIR* d = fdopendir(dirFd);
    if (!d) {
        close(dirFd);
        return false;
    }
    const std::string prefix = RegistryPrefix(className);
    const std::string own = prefix + std::to_string((long)getpid()) + ".";
    bool found = false;
    while (dirent* ent = readdir(d)) {
        const std::string name = ent->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        if (name.compare(0, own.size(), own) == 0) continue;
        const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        if (IsOwnFile(fd)) {
            if (flock(fd, LOCK_EX | LOCK_NB) == 0)
                unlinkat(dirFd, name.c_str(), 0); // its process is gone
            else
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
