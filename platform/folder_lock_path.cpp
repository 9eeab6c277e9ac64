// Lock files for folders in a folder of the user's own that no one else can enter.
#include "platform/folder_lock_path.h"
#include "platform/file_paths.h"
#include "platform/private_folder.h"
#include "platform/text_codec.h"
#include "platform/win32_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using private_folder::IsPrivateFolder;
using private_folder::MakeFolders;
using private_folder::Refuse;
using private_folder::WithoutTrailingSlashes;

std::mutex g_refusalsMutex;
std::vector<FOLDER_LOCK_REFUSAL> g_refusals; // of the last GetFolderLockPathA call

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

    std::string dir = private_folder::TemporaryFolder() + "/quillorn-locks-" +
                      std::to_string(static_cast<unsigned long>(geteuid()));
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        Refuse(refusals, dir, FOLDER_LOCK_NOT_MADE, ErrnoToError(errno));
    } else if (IsPrivateFolder(dir, refusals)) {
        *folder = dir;
        return true;
    }

    // No one else can make a folder in the user's own home.
    std::string base;
    if (!private_folder::StateFolder("~/.local/state/quillorn/locks", &base, refusals)) return false;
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
