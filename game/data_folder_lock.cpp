#include "game/data_folder_lock.h"

#include "lifecycle/engine_api.h"

#include <cstdio>
#include <initializer_list>

namespace {

const char kDataFolder[] = "./data";
const char kLockPath[] = "./data/quillorn.lock";
constexpr DWORD kMaxRefusals = 4;

HANDLE g_privateLock = INVALID_HANDLE_VALUE; // named after the folder, in the user's private folder
HANDLE g_folderLock = INVALID_HANDLE_VALUE;  // in the folder itself
DWORD g_folderError = ERROR_SUCCESS;         // why the lock file in the folder could not be used
DWORD g_privateError = ERROR_SUCCESS;        // why the private lock could not be used
char g_privatePath[MAX_PATH] = "";           // the private lock, when there is a place for it
FOLDER_LOCK_REFUSAL g_refusals[kMaxRefusals];
DWORD g_refusalCount = 0; // places refused for the private lock, on the way to one or to none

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

Lock TakeLock(const char* path, HANDLE* held, DWORD* error, DWORD* holder) {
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
    *held = file;
    return Lock::kHeld;
}

// Why a place was refused for the private lock, for the log (Shift-JIS) or the terminal (ASCII).
void DescribeRefusal(const FOLDER_LOCK_REFUSAL& r, char* out, size_t size, bool forTerminal) {
    switch (r.reason) {
    case FOLDER_LOCK_MISSING:
        std::snprintf(out, size, "%s", forTerminal ? "missing" : "ありません");
        break;
    case FOLDER_LOCK_NOT_A_FOLDER:
        std::snprintf(out, size, "%s", forTerminal ? "not a folder" : "フォルダーではありません");
        break;
    case FOLDER_LOCK_A_LINK:
        std::snprintf(out, size, "%s", forTerminal ? "a symbolic link" : "シンボリックリンクです");
        break;
    case FOLDER_LOCK_OTHER_OWNER:
        std::snprintf(out, size,
                      forTerminal ? "owned by another user, uid %lu" : "ほかのユーザー（uid %lu）のものです",
                      static_cast<unsigned long>(r.detail));
        break;
    case FOLDER_LOCK_OPEN_TO_OTHERS:
        std::snprintf(out, size,
                      forTerminal ? "open to other users, mode %04lo"
                                  : "ほかのユーザーも使えます（モード %04lo）",
                      static_cast<unsigned long>(r.detail));
        break;
    case FOLDER_LOCK_NOT_MADE:
        std::snprintf(out, size, forTerminal ? "cannot be made, error %lu" : "作成できません、エラー %lu",
                      static_cast<unsigned long>(r.detail));
        break;
    case FOLDER_LOCK_NO_HOME:
        std::snprintf(out, size, "%s",
                      forTerminal ? "no home folder is known" : "ホームフォルダーが不明です");
        break;
    case FOLDER_LOCK_NOT_ABSOLUTE:
        std::snprintf(out, size, "%s", forTerminal ? "not an absolute path" : "絶対パスではありません");
        break;
    default:
        std::snprintf(out, size, forTerminal ? "refused, reason %lu" : "使えません（理由 %lu）",
                      static_cast<unsigned long>(r.reason));
        break;
    }
}

// Neither lock could be taken: one line on the terminal with each place and why.
void SayNoLock() {
    char line[1024];
    size_t used = 0;
    auto add = [&line, &used](const char* format, auto... values) {
        if (used >= sizeof line) return;
        const int n = std::snprintf(line + used, sizeof line - used, format, values...);
        if (n > 0) used += static_cast<size_t>(n);
    };
    add("%s: error %lu", kLockPath, static_cast<unsigned long>(g_folderError));
    const DWORD shown = g_refusalCount < kMaxRefusals ? g_refusalCount : kMaxRefusals;
    for (DWORD i = 0; i < shown; ++i) {
        char why[128];
        DescribeRefusal(g_refusals[i], why, sizeof why, true);
        add("; %s: %s", g_refusals[i].folder, why);
    }
    if (g_privatePath[0] != '\0')
        add("; %s: error %lu", g_privatePath, static_cast<unsigned long>(g_privateError));
    std::fprintf(stderr,
                 "quillorn: no lock keeps a second copy off this data folder (%s): %s; this one runs without "
                 "one\n",
                 kDataFolder, line);
}

} // namespace

bool LockDataFolder() {
    if (g_privateLock != INVALID_HANDLE_VALUE || g_folderLock != INVALID_HANDLE_VALUE) return true;
    g_folderError = g_privateError = ERROR_SUCCESS;
    g_privatePath[0] = '\0';
    DWORD holder = 0;
    // The private lock first: every copy on the folder takes it, whatever it may write there.
    Lock privateLock = Lock::kUnusable;
    const DWORD n = GetFolderLockPathA(kDataFolder, sizeof g_privatePath, g_privatePath);
    g_refusalCount = GetFolderLockRefusalsA(g_refusals, kMaxRefusals);
    if (n == 0 || n >= sizeof g_privatePath) {
        g_privateError = n == 0 ? GetLastError() : ERROR_INVALID_PARAMETER;
        g_privatePath[0] = '\0';
    } else {
        privateLock = TakeLock(g_privatePath, &g_privateLock, &g_privateError, &holder);
    }
    // The folder's own lock too, where it can be made: it keeps apart copies of other users, and
    // copies whose private folders differ, as long as each can write that file.
    Lock folderLock = Lock::kUnusable;
    if (privateLock != Lock::kBusy) folderLock = TakeLock(kLockPath, &g_folderLock, &g_folderError, &holder);
    if (privateLock == Lock::kBusy || folderLock == Lock::kBusy) {
        UnlockDataFolder();
        if (holder != 0) {
            std::fprintf(
                stderr,
                "quillorn: another copy is already running on this data folder (%s), process id %lu; "
                "this one ends\n",
                kDataFolder, static_cast<unsigned long>(holder));
        } else {
            std::fprintf(
                stderr, "quillorn: another copy is already running on this data folder (%s); this one ends\n",
                kDataFolder);
        }
        return false;
    }
    if (privateLock != Lock::kHeld && folderLock != Lock::kHeld) SayNoLock();
    return true;
}

void LogDataFolderLock() {
    if (g_folderError != ERROR_SUCCESS) {
        AppendLogFormat("二重起動を防ぐロックファイルを使えませんでした（エラー %u）：%s",
                        static_cast<unsigned>(g_folderError), kLockPath);
    }
    const DWORD shown = g_refusalCount < kMaxRefusals ? g_refusalCount : kMaxRefusals;
    for (DWORD i = 0; i < shown; ++i) {
        char why[128];
        DescribeRefusal(g_refusals[i], why, sizeof why, false);
        AppendLogFormat("右記のフォルダーにはロックファイルを置けません（%s）：%s", why,
                        g_refusals[i].folder);
    }
    if (g_privateError != ERROR_SUCCESS && g_privatePath[0] != '\0') {
        AppendLogFormat("二重起動を防ぐロックファイルを使えませんでした（エラー %u）：%s",
                        static_cast<unsigned>(g_privateError), g_privatePath);
    }
    if (g_privateLock == INVALID_HANDLE_VALUE && g_folderLock == INVALID_HANDLE_VALUE) {
        AppendLogFormat("ロックファイルがないため、二重起動を防げません");
    } else if (g_folderLock == INVALID_HANDLE_VALUE) {
        AppendLogFormat("二重起動は代わりのロックファイルで防ぎます：%s", g_privatePath);
    }
}

void UnlockDataFolder() {
    for (HANDLE* lock : {&g_privateLock, &g_folderLock}) {
        if (*lock == INVALID_HANDLE_VALUE) continue;
        CloseHandle(*lock);
        *lock = INVALID_HANDLE_VALUE;
    }
}
