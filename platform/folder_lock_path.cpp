// Lock files for folders in a folder of the user's own that no one else can enter.
#include "platform/folder_lock_path.h"
#include "platform/file_paths.h"
#include "platform/text_codec.h"
#include "platform/win32_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::mutex g_refusalsMutex;
std::vector<FOLDER_LOCK_REFUSAL> g_refusals; // of the last GetFolderLockPathA call

// A host path as the layer's callers see it: Shift-JIS, the system's own separators.
void ShownPath(const std::string& host, CHAR (&out)[MAX_PATH]) {
    std::string sjis;
    if (!Utf8ToSjis(host, &sjis)) sjis = host;
    std::snprintf(out, sizeof out, "%s", sjis.c_str());
}

void Refuse(std::vector<FOLDER_LOCK_REFUSAL>* refusals, const std::string& folder, DWORD reason,
            DWORD detail = 0) {
    FOLDER_LOCK_REFUSAL r = {};
    ShownPath(folder, r.folder);
    r.reason = reason;
    r.detail = detail;
    refusals->push_back(r);
}

// A folder only this user can enter: owned by the user, with no rights for anyone else, not a link.
// Notes why not, when it is not.
bool IsPrivateFolder(const std::string& path, std::vector<FOLDER_LOCK_REFUSAL>* refusals) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        Refuse(refusals, path, FOLDER_LOCK_MISSING);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        Refuse(refusals, path, FOLDER_LOCK_A_LINK);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        Refuse(refusals, path, FOLDER_LOCK_NOT_A_FOLDER);
        return false;
    }
    if (st.st_uid != geteuid()) {
        Refuse(refusals, path, FOLDER_LOCK_OTHER_OWNER, static_cast<DWORD>(st.st_uid));
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        Refuse(refusals, path, FOLDER_LOCK_OPEN_TO_OTHERS, static_cast<DWORD>(st.st_mode & 07777));
        return false;
    }
    return true;
}

// Makes `path` and the folders above it that are missing, each with mode 0700.
bool MakeFolders(const std::string& path, std::vector<FOLDER_LOCK_REFUSAL>* refusals) {
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            Refuse(refusals, path, FOLDER_LOCK_NOT_MADE, ErrnoToError(errno));
            return false;
        }
        if (at == std::string::npos) return true;
    }
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The user's home folder: $HOME, else the password database's; empty when neither is known.
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    const passwd* entry = getpwuid(geteuid());
    if (entry && entry->pw_dir && entry->pw_dir[0] == '/') return entry->pw_dir;
    return "";
}

// The first place that can hold lock files (see the header), made when missing.
bool PrivateFolder(std::string* folder, std::vector<FOLDER_LOCK_REFUSAL>* refusals) {
    // Set to the empty text counts as not set; a relative path means nothing certain.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] != '\0' && runtime[0] != '/')
        Refuse(refusals, runtime, FOLDER_LOCK_NOT_ABSOLUTE);
    if (runtime && runtime[0] == '/') {
        const std::string dir = WithoutTrailingSlashes(runtime);
        if (IsPrivateFolder(dir, refusals)) {
            *folder = dir;
            return true;
        }
    }

    const char* tmp = std::getenv("TMPDIR");
    std::string dir = WithoutTrailingSlashes((tmp && tmp[0] == '/') ? tmp : "/tmp");
    if (dir == "/") dir.clear();
    dir += "/quillorn-locks-" + std::to_string(static_cast<unsigned long>(geteuid()));
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        Refuse(refusals, dir, FOLDER_LOCK_NOT_MADE, ErrnoToError(errno));
    } else if (IsPrivateFolder(dir, refusals)) {
        *folder = dir;
        return true;
    }

    // No one else can make a folder in the user's own home.
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base;
    if (state && state[0] != '\0' && state[0] != '/') Refuse(refusals, state, FOLDER_LOCK_NOT_ABSOLUTE);
    if (state && state[0] == '/') {
        base = WithoutTrailingSlashes(state);
    } else {
        base = HomeFolder();
        if (base.empty()) {
            Refuse(refusals, "~/.local/state/quillorn/locks", FOLDER_LOCK_NO_HOME);
            return false;
        }
        base = WithoutTrailingSlashes(base) + "/.local/state";
    }
    if (base == "/") base.clear();
    dir = base + "/quillorn/locks";
    if (!MakeFolders(dir, refusals) || !IsPrivateFolder(dir, refusals)) return false;
    *folder = dir;
    return true;
}

} // namespace

DWORD WINAPI GetFolderLockPathA(LPCSTR folder, DWORD size, LPSTR buffer) {
    std::vector<FOLDER_LOCK_REFUSAL> refusals;
    auto keep = [&refusals] {
        std::lock_guard<std::mutex> lock(g_refusalsMutex);
        g_refusals = std::move(refusals);
    };
    std::string host;
    struct stat st;
    if (!folder || !WindowsPathToHost(folder, &host) || stat(host.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
        keep();
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    std::string dir;
    const bool found = PrivateFolder(&dir, &refusals);
    keep();
    if (!found) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    char name[64];
    std::snprintf(name, sizeof name, "/folder-%llx-%llx.lock", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::string path;
    if (!Utf8ToSjis(dir + name, &path)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    if (!buffer || size <= path.size()) return static_cast<DWORD>(path.size() + 1);
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

DWORD WINAPI GetFolderLockRefusalsA(FOLDER_LOCK_REFUSAL* refusals, DWORD count) {
    std::lock_guard<std::mutex> lock(g_refusalsMutex);
    if (refusals) std::copy_n(g_refusals.begin(), std::min<size_t>(count, g_refusals.size()), refusals);
    return static_cast<DWORD>(g_refusals.size());
}
