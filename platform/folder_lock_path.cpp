// Lock files for folders in the user's private runtime folder.
#include "platform/folder_lock_path.h"
#include "platform/file_paths.h"
#include "platform/win32_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder only this user can enter: owned by the user, with no rights for anyone else, not a link.
bool IsPrivateFolder(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

// The user's runtime folder, else a private folder under the temporary folder, made when missing.
bool PrivateFolder(std::string* folder) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && IsPrivateFolder(runtime)) {
        *folder = runtime;
        return true;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = (tmp && tmp[0] == '/') ? tmp : "/tmp";
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    dir += "/quillorn-locks-" + std::to_string(static_cast<unsigned long>(geteuid()));
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (!IsPrivateFolder(dir)) return false;
    *folder = dir;
    return true;
}

} // namespace

DWORD WINAPI GetFolderLockPathA(LPCSTR folder, DWORD size, LPSTR buffer) {
    std::string host;
    struct stat st;
    if (!folder || !WindowsPathToHost(folder, &host) || stat(host.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    std::string dir;
    if (!PrivateFolder(&dir)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    char name[64];
    std::snprintf(name, sizeof name, "/folder-%llx-%llx.lock", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::string path;
    if (!HostPathToWindows(dir + name, &path)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    if (!buffer || size <= path.size()) return static_cast<DWORD>(path.size() + 1);
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}
