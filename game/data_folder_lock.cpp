#include "game/data_folder_lock.h"

#include "lifecycle/engine_api.h"

#include <cstdio>

namespace {

const char kDataFolder[] = "./data";
const char kLockPath[] = "./data/quillorn.lock";

HANDLE g_lockFile = INVALID_HANDLE_VALUE;
DWORD g_openError = ERROR_SUCCESS;    // why the lock file in the folder could not be used
DWORD g_privateError = ERROR_SUCCESS; // why the lock in the user's runtime folder could not be used
char g_privatePath[MAX_PATH] = "";    // that lock, when the folder's own could not be used

enum class Lock { kHeld, kBusy, kUnusable };

// The process id the holder wrote into its lock file, 0 when none can be read.
DWORD ReadHolder(HANDLE file) {
    char text[16] = {};
    DWORD got = 0;
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) != 0 ||
        !ReadFile(file, text, sizeof text - 1, &got, nullptr))
        return 0;
    DWORD pid = 0;
    DWORD i = 0;
    while (i < got && text[i] == ' ')
        ++i;
    for (; i < got && text[i] >= '0' && text[i] <= '9'; ++i)
        pid = pid * 10 + static_cast<DWORD>(text[i] - '0');
    return pid;
}

// The holder's process id in its lock file, for a refused copy to name; of one width, so it covers
// whatever an earlier holder wrote.
void WriteHolder(HANDLE file) {
    char text[16];
    const int n =
        std::snprintf(text, sizeof text, "%10lu\n", static_cast<unsigned long>(GetCurrentProcessId()));
    DWORD put = 0;
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0)
        WriteFile(file, text, static_cast<DWORD>(n), &put, nullptr);
}

Lock TakeLock(const char* path, DWORD* error, DWORD* holder) {
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return Lock::kUnusable;
    }
    OVERLAPPED whole = {};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        const DWORD lockError = GetLastError();
        if (lockError == ERROR_LOCK_VIOLATION) *holder = ReadHolder(file);
        CloseHandle(file);
        if (lockError == ERROR_LOCK_VIOLATION) return Lock::kBusy;
        *error = lockError;
        return Lock::kUnusable;
    }
    WriteHolder(file);
    g_lockFile = file;
    return Lock::kHeld;
}

} // namespace

bool LockDataFolder() {
    if (g_lockFile != INVALID_HANDLE_VALUE) return true;
    g_openError = g_privateError = ERROR_SUCCESS;
    g_privatePath[0] = '\0';
    DWORD holder = 0;
    Lock lock = TakeLock(kLockPath, &g_openError, &holder);
    if (lock == Lock::kUnusable) {
        // A folder that cannot be written: the lock goes where it can always be made.
        const DWORD n = GetFolderLockPathA(kDataFolder, sizeof g_privatePath, g_privatePath);
        if (n == 0 || n >= sizeof g_privatePath) {
            g_privateError = n == 0 ? GetLastError() : ERROR_INVALID_PARAMETER;
            g_privatePath[0] = '\0';
            return true;
        }
        lock = TakeLock(g_privatePath, &g_privateError, &holder);
    }
    if (lock != Lock::kBusy) return true;
    if (holder != 0) {
        std::fprintf(stderr,
                     "quillorn: another copy is already running on this data folder (%s), process id %lu; "
                     "this one ends\n",
                     kDataFolder, static_cast<unsigned long>(holder));
    } else {
        std::fprintf(stderr,
                     "quillorn: another copy is already running on this data folder (%s); this one ends\n",
                     kDataFolder);
    }
    return false;
}

void LogDataFolderLock() {
    if (g_openError == ERROR_SUCCESS) return;
    AppendLogFormat("二重起動を防ぐロックファイルを使えませんでした（エラー %u）：%s",
                    static_cast<unsigned>(g_openError), kLockPath);
    if (g_privateError != ERROR_SUCCESS) {
        AppendLogFormat("代わりのロックファイルも使えませんでした（エラー %u）：%s",
                        static_cast<unsigned>(g_privateError),
                        g_privatePath[0] ? g_privatePath : kDataFolder);
    } else {
        AppendLogFormat("二重起動は代わりのロックファイルで防ぎます：%s", g_privatePath);
    }
}

void UnlockDataFolder() {
    if (g_lockFile == INVALID_HANDLE_VALUE) return;
    CloseHandle(g_lockFile);
    g_lockFile = INVALID_HANDLE_VALUE;
}
