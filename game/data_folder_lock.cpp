#include "game/data_folder_lock.h"

#include "lifecycle/engine_api.h"

namespace {

const char kLockPath[] = "./data/quillorn.lock";

HANDLE g_lockFile = INVALID_HANDLE_VALUE;
DWORD g_openError = ERROR_SUCCESS;

} // namespace

bool LockDataFolder() {
    if (g_lockFile != INVALID_HANDLE_VALUE) return true;
    g_openError = ERROR_SUCCESS;
    HANDLE file = CreateFileA(kLockPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        g_openError = GetLastError();
        return true;
    }
    OVERLAPPED whole = {};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        if (error == ERROR_LOCK_VIOLATION) return false;
        g_openError = error;
        return true;
    }
    g_lockFile = file;
    return true;
}

void LogDataFolderLock() {
    if (g_openError == ERROR_SUCCESS) return;
    AppendLogFormat("二重起動を防ぐロックファイルを使えませんでした（エラー %u）：%s",
                    static_cast<unsigned>(g_openError), kLockPath);
}

void UnlockDataFolder() {
    if (g_lockFile == INVALID_HANDLE_VALUE) return;
    CloseHandle(g_lockFile);
    g_lockFile = INVALID_HANDLE_VALUE;
}
