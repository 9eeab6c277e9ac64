#include "game/data_folder_lock.h"

#include "lifecycle/engine_api.h"

#include <cstdio>
#include <initializer_list>

namespace {

const char kDataFolder[] = "./data";
const char kLockPath[] = "./data/quillorn.lock";
constexpr DWORD kMaxRefusals = 4;

HANDLE g_dataLock = INVALID_HANDLE_VALUE;    // the folder itself, opened for reading and locked
HANDLE g_privateLock = INVALID_HANDLE_VALUE; // named after the folder, in the user's private folder
HANDLE g_folderLock = INVALID_HANDLE_VALUE;  // in the folder itself
DWORD g_dataError = ERROR_SUCCESS;           // why the folder itself could not be locked
DWORD g_folderError = ERROR_SUCCESS;         // why the lock file in the folder could not be used
DWORD g_privateError = ERROR_SUCCESS;        // why the private lock could not be used
bool g_folderNoFile = false;                 // the lock file in the folder is no file (a FIFO, ...)
bool g_privateNoFile = false;                // the private lock is no file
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

// A lock file that is a link is not followed (its target, whatever it is, is left alone): it cannot
// be used. Nor can one that is no file at all (a FIFO, a socket, a device), which is never opened.
Lock TakeLock(const char* path, HANDLE* held, DWORD* error, bool* noFile, DWORD* holder) {
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        *noFile = *error == ERROR_CANT_ACCESS_FILE && GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES &&
                  GetLastError() == ERROR_CANT_ACCESS_FILE;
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

// The lock on the folder itself: it needs neither a private folder nor the right to write anything,
// so every copy takes it whoever runs it and however it sees the folder.
Lock TakeFolderLock(HANDLE* held, DWORD* error) {
    HANDLE folder =
        CreateFileA(kDataFolder, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return Lock::kUnusable;
    }
    OVERLAPPED whole = {};
    if (!LockFileEx(folder, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        const DWORD lockError = GetLastError();
        CloseHandle(folder);
        if (lockError == ERROR_LOCK_VIOLATION) return Lock::kBusy;
        *error = lockError;
        return Lock::kUnusable;
    }
    *held = folder;
    return Lock::kHeld;
}

// The process id in a lock file that a running copy holds now, 0 when none does (a file left by a
// copy that has ended names no one) or it cannot be read (what is no file, such as a FIFO, is not
// even opened). Needs only the right to read the file.
DWORD HeldBy(const char* path) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    OVERLAPPED whole = {};
    DWORD holder = 0;
    if (!LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole) &&
        GetLastError() == ERROR_LOCK_VIOLATION)
        holder = ReadHolder(file);
    CloseHandle(file);
    return holder;
}

// A lock file that could not be used, and why, for the log.
void LogUnusableLockFile(DWORD error, bool noFile, const char* path) {
    if (noFile) {
        AppendLogFormat(
            "二重起動を防ぐロックファイルが通常のファイルではないため、使えませんでした（エラー %u）：%s",
            static_cast<unsigned>(error), path);
    } else {
        AppendLogFormat("二重起動を防ぐロックファイルを使えませんでした（エラー %u）：%s",
                        static_cast<unsigned>(error), path);
    }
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
    add("%s: error %lu; ", kDataFolder, static_cast<unsigned long>(g_dataError));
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
    if (g_dataLock != INVALID_HANDLE_VALUE || g_privateLock != INVALID_HANDLE_VALUE ||
        g_folderLock != INVALID_HANDLE_VALUE)
        return true;
    g_dataError = g_folderError = g_privateError = ERROR_SUCCESS;
    g_folderNoFile = g_privateNoFile = false;
    g_privatePath[0] = '\0';
    DWORD holder = 0;
    // The folder itself first: it keeps any two copies apart, whoever runs them and whatever they
    // can write. The lock files beside it hold the holder's process id for a refused copy to name.
    const Lock dataLock = TakeFolderLock(&g_dataLock, &g_dataError);
    const DWORD n = GetFolderLockPathA(kDataFolder, sizeof g_privatePath, g_privatePath);
    g_refusalCount = GetFolderLockRefusalsA(g_refusals, kMaxRefusals);
    const bool privatePlace = n != 0 && n < sizeof g_privatePath;
    if (!privatePlace) {
        g_privateError = n == 0 ? GetLastError() : ERROR_INVALID_PARAMETER;
        g_privatePath[0] = '\0';
    }
    // The private lock: every copy on the folder takes it, whatever it may write there.
    Lock privateLock = Lock::kUnusable;
    if (dataLock != Lock::kBusy && privatePlace)
        privateLock = TakeLock(g_privatePath, &g_privateLock, &g_privateError, &g_privateNoFile, &holder);
    // The folder's own lock file too, where it can be made.
    Lock folderLock = Lock::kUnusable;
    if (dataLock != Lock::kBusy && privateLock != Lock::kBusy)
        folderLock = TakeLock(kLockPath, &g_folderLock, &g_folderError, &g_folderNoFile, &holder);
    if (dataLock == Lock::kBusy || privateLock == Lock::kBusy || folderLock == Lock::kBusy) {
        UnlockDataFolder();
        // The holder of the folder may have found another private folder, or no writable folder:
        // whichever lock file it holds names it.
        if (holder == 0 && privatePlace) holder = HeldBy(g_privatePath);
        if (holder == 0) holder = HeldBy(kLockPath);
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
    if (dataLock != Lock::kHeld && privateLock != Lock::kHeld && folderLock != Lock::kHeld) SayNoLock();
    return true;
}

void LogDataFolderLock() {
    if (g_dataError != ERROR_SUCCESS) {
        AppendLogFormat("二重起動を防ぐデータフォルダーのロックを使えませんでした（エラー %u）：%s",
                        static_cast<unsigned>(g_dataError), kDataFolder);
    }
    if (g_folderError != ERROR_SUCCESS) LogUnusableLockFile(g_folderError, g_folderNoFile, kLockPath);
    const DWORD shown = g_refusalCount < kMaxRefusals ? g_refusalCount : kMaxRefusals;
    for (DWORD i = 0; i < shown; ++i) {
        char why[128];
        DescribeRefusal(g_refusals[i], why, sizeof why, false);
        AppendLogFormat("右記のフォルダーにはロックファイルを置けません（%s）：%s", why,
                        g_refusals[i].folder);
    }
    if (g_privateError != ERROR_SUCCESS && g_privatePath[0] != '\0')
        LogUnusableLockFile(g_privateError, g_privateNoFile, g_privatePath);
    if (g_dataLock == INVALID_HANDLE_VALUE && g_privateLock == INVALID_HANDLE_VALUE &&
        g_folderLock == INVALID_HANDLE_VALUE) {
        AppendLogFormat("ロックファイルがないため、二重起動を防げません");
    } else if (g_folderLock == INVALID_HANDLE_VALUE && g_privateLock != INVALID_HANDLE_VALUE) {
        AppendLogFormat("二重起動は代わりのロックファイルで防ぎます：%s", g_privatePath);
    } else if (g_folderLock == INVALID_HANDLE_VALUE) {
        AppendLogFormat("二重起動はデータフォルダーそのもののロックで防ぎます：%s", kDataFolder);
    }
}

void UnlockDataFolder() {
    for (HANDLE* lock : {&g_dataLock, &g_privateLock, &g_folderLock}) {
        if (*lock == INVALID_HANDLE_VALUE) continue;
        CloseHandle(*lock);
        *lock = INVALID_HANDLE_VALUE;
    }
}
