// Progress files: plain text, no header; written through synced temporary files and renames.
//
// A save writes and syncs state1.dat.tmp, then state0.dat.tmp, then renames the flags over
// state1.dat and the state over state0.dat. What a save cut short leaves behind tells how far it
// got: state0.dat.tmp alone means both temporaries were whole and synced and the flags are in
// place, so the save is finished by renaming it (roll forward); state1.dat.tmp present means no
// file was replaced yet, so the old pair stands and the temporaries go. Temporaries are removed
// state first, so a cut between the two removals never leaves the state's alone.
#include "game/progress_file.h"

#include "lifecycle/engine_api.h"
#include "game/destination_catalog.h"

#include <cstdio>
#include <cstring>

ProgressValues g_progress = {0, 0, 0, 0};

namespace {

const char kStatePathFormat[] = "./data/state%d.dat";
constexpr int kStateFileSize = 12;
constexpr int kFlagsFileSize = kAreaCount * kMaxPlaces;
constexpr int kVisibleRows = 12;
constexpr int kLastFirstRow = kAreaCount - kVisibleRows;
constexpr DWORD kErrorHandleDiskFull = 39;
constexpr DWORD kErrorDiskFull = 112;
constexpr DWORD kErrorFileExists = 80;
constexpr DWORD kErrorAlreadyExists = 183;

// Per file: the last load found it but could not read it whole, so a save would replace progress
// the game never saw.
bool g_unreadable[2] = {false, false};

// A save failed: the progress in memory is newer than the files and no load replaces it; every
// later save tries again. The values are those of the save that failed.
bool g_unsaved = false;
ProgressValues g_unsavedValues = {0, 0, 0, 0};

// Why the last save failed: the error of the step that failed (0 when it refused to write), the
// file it failed on, whether that file's name was taken by a folder, and the progress file the step
// was to replace (the player's name for what was not saved).
struct SaveFailure {
    DWORD error;
    char path[64];
    bool nameTakenByFolder;
    char file[64];
};
SaveFailure g_failure = {0, "", false, ""};
bool g_unsavedReported = false;

// Per file: the damaged contents last found in it (a fingerprint, 0 for none) and whether a copy of
// them is kept beside it, so a damage is logged once and copied before a save replaces it.
uint64_t g_damageSeen[2] = {0, 0};
bool g_damageKept[2] = {false, false};
constexpr int kMaxDamagedCopies = 99;
constexpr DWORD kMaxDamagedCopyBytes = 64 * 1024;

void StatePath(char (&path)[64], int number, bool temporary) {
    std::snprintf(path, sizeof path, kStatePathFormat, number);
    if (temporary) std::strncat(path, ".tmp", sizeof path - std::strlen(path) - 1);
}

bool IsMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool IsFolder(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Notes the error of a failed step on `path`, for progress file `number`, before anything (the log
// included) can change it.
void NoteSaveError(int number, const char* path) {
    g_failure.error = GetLastError();
    if (g_failure.error == ERROR_SUCCESS) g_failure.error = ERROR_ACCESS_DENIED;
    std::snprintf(g_failure.path, sizeof g_failure.path, "%s", path);
    g_failure.nameTakenByFolder = false;
    StatePath(g_failure.file, number, false);
}

// Why the last save failed, for the log (Shift-JIS) or the terminal (plain ASCII).
void DescribeFailure(char* out, size_t size, bool forTerminal) {
    const SaveFailure& f = g_failure;
    const DWORD e = f.error;
    if (f.nameTakenByFolder) {
        std::snprintf(out, size,
                      forTerminal ? "the temporary file's name is taken by a folder"
                                  : "一時ファイル %s の名前がフォルダーに使われています",
                      f.path);
        return;
    }
    const char* reason;
    if (e == 0)
        reason = forTerminal ? "an unreadable progress file is not overwritten"
                             : "読み込めなかった進行状況ファイルを上書きしないため";
    else if (e == ERROR_ACCESS_DENIED)
        reason = forTerminal ? "the data folder cannot be written" : "データフォルダーに書き込めません";
    else if (e == kErrorDiskFull || e == kErrorHandleDiskFull)
        reason = forTerminal ? "the disk is full" : "ディスクに空きがありません";
    else if (IsMissing(e))
        reason = forTerminal ? "the data folder is missing" : "データフォルダーがありません";
    else
        reason = forTerminal ? "it could not be written" : "書き込みに失敗しました";
    if (e == 0)
        std::snprintf(out, size, "%s", reason);
    else
        std::snprintf(out, size, forTerminal ? "%s, error %u" : "%s、エラー %u", reason,
                      static_cast<unsigned>(e));
}

enum class ReadResult { kRead, kMissing, kUnreadable };

// Reads the start of a file, at most `capacity` bytes, and gives the file's whole size; kUnreadable
// (logged) when the file exists but those bytes cannot all be read.
ReadResult ReadStart(const char* path, char* data, size_t capacity, size_t* size,
                     uint64_t* wholeSize = nullptr) {
    *size = 0;
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (IsMissing(error)) return ReadResult::kMissing;
        AppendLogFormat("右記の進行状況ファイルを開けませんでした（エラー %u）：%s",
                        static_cast<unsigned>(error), path);
        return ReadResult::kUnreadable;
    }
    LARGE_INTEGER fileSize;
    DWORD got = 0;
    bool ok = GetFileSizeEx(file, &fileSize) != FALSE && fileSize.QuadPart >= 0;
    DWORD want = 0;
    if (ok) {
        want = fileSize.QuadPart < static_cast<LONGLONG>(capacity) ? static_cast<DWORD>(fileSize.QuadPart)
                                                                   : static_cast<DWORD>(capacity);
        ok = want == 0 || (ReadFile(file, data, want, &got, nullptr) != FALSE && got == want);
    }
    CloseHandle(file);
    if (!ok) {
        AppendLogFormat("右記の進行状況ファイルを読み込めませんでした（%u / %u バイト）：%s",
                        static_cast<unsigned>(got), static_cast<unsigned>(want), path);
        return ReadResult::kUnreadable;
    }
    *size = want;
    if (wholeSize != nullptr) *wholeSize = static_cast<uint64_t>(fileSize.QuadPart);
    return ReadResult::kRead;
}

bool Exists(const char* path) {
    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return true;
    return !IsMissing(GetLastError()); // a file that cannot be looked at is taken as present
}

// Whether a save can have written this byte at this offset of the file: state1.dat holds only '0'
// and '1'; each 3-byte field of state0.dat is "%02d " cut to 3 bytes, so a sign or a digit, a
// digit, then a blank or a digit.
bool IsWrittenByte(int number, size_t offset, char c) {
    const bool digit = c >= '0' && c <= '9';
    if (number == 1) return c == '0' || c == '1';
    switch (offset % 3) {
    case 0:
        return digit || c == '-';
    case 1:
        return digit;
    default:
        return digit || c == ' ';
    }
}

// Name of damaged copy `n` of the file: "<file>.damaged", then "<file>.damaged2", ...
void DamagedCopyName(const char* path, int n, char (&copy)[80]) {
    if (n == 1)
        std::snprintf(copy, sizeof copy, "%s.damaged", path);
    else
        std::snprintf(copy, sizeof copy, "%s.damaged%d", path, n);
}

// The number of the damaged copy of the file named `base` that `name` is; 0 when it is none.
int DamagedCopyNumber(const char* base, const char* name) {
    const size_t length = std::strlen(base);
    if (std::strncmp(name, base, length) != 0 || std::strncmp(name + length, ".damaged", 8) != 0) return 0;
    const char* suffix = name + length + 8;
    if (*suffix == 0) return 1;
    int n = 0;
    for (const char* c = suffix; *c != 0; ++c) {
        if (*c < '0' || *c > '9' || n > kMaxDamagedCopies) return 0;
        n = n * 10 + (*c - '0');
    }
    return suffix[0] != '0' && n >= 2 && n <= kMaxDamagedCopies ? n : 0;
}

// Reads from the file's position until `want` bytes or its end; false on a read error.
bool ReadUpTo(HANDLE file, char* data, DWORD want, DWORD* size) {
    *size = 0;
    while (*size < want) {
        DWORD got = 0;
        if (ReadFile(file, data + *size, want - *size, &got, nullptr) == FALSE) return false;
        if (got == 0) break;
        *size += got;
    }
    return true;
}

// Whether the damaged copy of the file written last holds exactly these bytes; `copy` is then its
// name. Only a copy of the same size is read.
bool NewestCopyHolds(const char* path, const char* data, DWORD size, char (&copy)[80]) {
    char pattern[80];
    std::snprintf(pattern, sizeof pattern, "%s.damaged*", path);
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(pattern, &found);
    if (find == INVALID_HANDLE_VALUE) return false;
    const char* slash = std::strrchr(path, '/');
    const char* base = slash != nullptr ? slash + 1 : path;
    int newest = 0;
    uint64_t newestTime = 0, newestSize = 0;
    do {
        const int n = DamagedCopyNumber(base, found.cFileName);
        if (n == 0 || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        const uint64_t time = (static_cast<uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) |
                              found.ftLastWriteTime.dwLowDateTime;
        if (newest != 0 && (time < newestTime || (time == newestTime && n < newest))) continue;
        newest = n;
        newestTime = time;
        newestSize = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    } while (FindNextFileA(find, &found) != FALSE);
    FindClose(find);
    if (newest == 0 || newestSize != size) return false;
    char name[80];
    DamagedCopyName(path, newest, name);
    HANDLE kept = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (kept == INVALID_HANDLE_VALUE) return false;
    static char held[kMaxDamagedCopyBytes + 1];
    DWORD got = 0;
    const bool same =
        ReadUpTo(kept, held, size + 1, &got) && got == size && std::memcmp(held, data, size) == 0;
    CloseHandle(kept);
    if (same) std::memcpy(copy, name, sizeof name);
    return same;
}

// Keeps the start of the file beside it, at most kMaxDamagedCopyBytes (far more than a save writes;
// the log gives the whole size), under the first free name of "<file>.damaged", "<file>.damaged2",
// ...; an earlier copy is never replaced. When the newest copy already holds these bytes, it is the
// copy and no other is made. A new copy is synced; false when none could be made.
bool KeepDamagedCopy(const char* path, char (&copy)[80]) {
    HANDLE from = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (from == INVALID_HANDLE_VALUE) return false;
    static char data[kMaxDamagedCopyBytes];
    DWORD size = 0;
    const bool read = ReadUpTo(from, data, sizeof data, &size);
    DWORD error = GetLastError();
    CloseHandle(from);
    if (!read) {
        SetLastError(error);
        return false;
    }
    if (NewestCopyHolds(path, data, size, copy)) return true;
    HANDLE to = INVALID_HANDLE_VALUE;
    for (int n = 1; n <= kMaxDamagedCopies && to == INVALID_HANDLE_VALUE; ++n) {
        DamagedCopyName(path, n, copy);
        to = CreateFileA(copy, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        error = GetLastError();
        if (to == INVALID_HANDLE_VALUE && error != kErrorFileExists && error != kErrorAlreadyExists)
            break; // not a name taken by an earlier copy: the next name fares no better
    }
    if (to == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = size == 0 || (WriteFile(to, data, size, &written, nullptr) != FALSE && written == size);
    ok = ok && FlushFileBuffers(to) != FALSE;
    error = GetLastError();
    ok = CloseHandle(to) != FALSE && ok;
    if (!ok) {
        DeleteFileA(copy);
        SetLastError(error);
    }
    return ok;
}

// Checks what was read of a progress file (`size` bytes of a file of `wholeSize`) against what a
// save writes. Damage is logged once, naming the file and what is wrong, and the file is copied
// aside; a copy that could not be made is tried again before a save replaces the file.
void NoteDamage(int number, const char* path, const char* data, size_t size, uint64_t wholeSize) {
    const size_t expected = number == 0 ? kStateFileSize : kFlagsFileSize;
    if (size > expected) size = expected; // what lies past the format's size counts by the size alone
    size_t stray = 0, firstStray = 0;
    for (size_t i = 0; i < size; ++i) {
        if (IsWrittenByte(number, i, data[i])) continue;
        if (stray++ == 0) firstStray = i;
    }
    if (stray == 0 && wholeSize == expected) {
        g_damageSeen[number] = 0;
        g_damageKept[number] = false;
        return;
    }
    uint64_t fingerprint = 14695981039346656037ull ^ wholeSize;
    for (size_t i = 0; i < size; ++i)
        fingerprint = (fingerprint ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
    if (fingerprint == 0) fingerprint = 1;
    const bool known = fingerprint == g_damageSeen[number];
    if (known && g_damageKept[number]) return;
    g_damageSeen[number] = fingerprint;
    char copy[80];
    g_damageKept[number] = KeepDamagedCopy(path, copy);
    char kept[160];
    if (g_damageKept[number])
        std::snprintf(kept, sizeof kept, "写しを %s に残しました", copy);
    else
        std::snprintf(kept, sizeof kept, "写しを残せませんでした（エラー %u）",
                      static_cast<unsigned>(GetLastError()));
    if (known) {
        if (g_damageKept[number]) AppendLogFormat("右記の壊れた進行状況ファイルの%s：%s", kept, path);
        return;
    }
    char what[160] = "";
    if (wholeSize < expected)
        std::snprintf(what, sizeof what, "%u バイトしかありません（本来は %u バイト）",
                      static_cast<unsigned>(wholeSize), static_cast<unsigned>(expected));
    else if (wholeSize > expected)
        std::snprintf(what, sizeof what, "%llu バイトあります（本来は %u バイト）",
                      static_cast<unsigned long long>(wholeSize), static_cast<unsigned>(expected));
    if (stray != 0) {
        const size_t used = std::strlen(what);
        std::snprintf(what + used, sizeof what - used,
                      "%s保存で書かれることのないバイトが %u 個あります（最初はオフセット %u）",
                      used != 0 ? "、" : "", static_cast<unsigned>(stray), static_cast<unsigned>(firstStray));
    }
    AppendLogFormat("右記の進行状況ファイルが壊れています：%s。読める所まで読み、%s：%s", what, kept, path);
}

// Before a save replaces a progress file: a damage found in it that has no copy yet gets one.
void KeepDamageBeforeReplacing(int number) {
    char path[64];
    StatePath(path, number, false);
    static char data[kFlagsFileSize];
    size_t size = 0;
    uint64_t wholeSize = 0;
    if (ReadStart(path, data, number == 0 ? kStateFileSize : kFlagsFileSize, &size, &wholeSize) ==
        ReadResult::kRead)
        NoteDamage(number, path, data, size, wholeSize);
}

// Writes the bytes to the file's temporary name and syncs them to the disk; false (temporary
// removed where it can be) on any failure.
bool WriteTemporary(int number, const char* data, size_t size) {
    char path[64];
    StatePath(path, number, true);
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        NoteSaveError(number, path);
        if (IsFolder(path)) {
            g_failure.nameTakenByFolder = true;
            AppendLogFormat("右記の一時ファイルの名前がフォルダーに使われているため、作れませんでした：%s",
                            path);
        } else {
            AppendLogFormat("右記の進行状況ファイルのオープンに失敗しました：%s", path);
        }
        return false;
    }
    DWORD written = 0;
    bool ok = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) != FALSE && written == size;
    ok = ok && FlushFileBuffers(file) != FALSE;
    if (!ok) NoteSaveError(number, path);
    if (CloseHandle(file) == FALSE && ok) {
        NoteSaveError(number, path);
        ok = false;
    }
    if (!ok) {
        AppendLogFormat("右記の進行状況ファイルの書き込みに失敗しました：%s", path);
        DeleteFileA(path);
    }
    return ok;
}

// Removes what a save that did not replace any file left behind: the state's temporary first, and
// the flags' only once the state's is gone. A folder in the state's temporary's place is no
// temporary a save wrote: it never finishes a save, so the flags' goes all the same.
void RemoveTemporaries() {
    char state[64], flags[64];
    StatePath(state, 0, true);
    StatePath(flags, 1, true);
    if (DeleteFileA(state) != FALSE || IsMissing(GetLastError()) || IsFolder(state)) DeleteFileA(flags);
}

// Renames the temporary over the file; the folder is synced so the new name survives a power cut.
bool ReplaceWithTemporary(int number) {
    char from[64], to[64];
    StatePath(from, number, true);
    StatePath(to, number, false);
    if (!MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        NoteSaveError(number, to);
        AppendLogFormat("右記の進行状況ファイルの置き換えに失敗しました：%s", to);
        return false;
    }
    return true;
}

enum class Leftover { kNone, kStateInTemporary };

// Finishes a save that was cut short between its two renames, or drops the temporaries of one cut
// short before them. kStateInTemporary: the state's temporary completes the pair but could not be
// renamed; it is read in place of state0.dat.
Leftover FinishInterruptedSave() {
    char state[64], flags[64], target[64];
    StatePath(state, 0, true);
    StatePath(flags, 1, true);
    StatePath(target, 0, false);
    if (Exists(flags)) {
        RemoveTemporaries();
        return Leftover::kNone;
    }
    if (!Exists(state) || IsFolder(state)) return Leftover::kNone;
    char text[64];
    size_t size = 0;
    if (ReadStart(state, text, sizeof text, &size) != ReadResult::kRead || size != kStateFileSize) {
        // Not what a save that got to its renames leaves.
        DeleteFileA(state);
        return Leftover::kNone;
    }
    KeepDamageBeforeReplacing(0);
    if (!MoveFileExA(state, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        NoteSaveError(0, target);
        AppendLogFormat("中断された保存を完了できませんでした（エラー %u）：%s",
                        static_cast<unsigned>(g_failure.error), target);
        return Leftover::kStateInTemporary;
    }
    AppendLogFormat("中断された保存を完了しました：%s", target);
    return Leftover::kNone;
}

// One field of state0.dat read like "%2d": white space, an optional sign and at most two characters
// of number. 1 read, 0 end of file, -1 not a number.
int ReadField(const char* text, size_t size, size_t* pos, int32_t* value) {
    size_t p = *pos;
    while (p < size && (text[p] == ' ' || text[p] == '\t' || text[p] == '\n' || text[p] == '\r' ||
                        text[p] == '\v' || text[p] == '\f'))
        ++p;
    if (p >= size) {
        *pos = p;
        return 0;
    }
    int width = 2;
    bool negative = false;
    if (text[p] == '-' || text[p] == '+') {
        negative = text[p] == '-';
        ++p;
        --width;
    }
    int digits = 0;
    int32_t number = 0;
    while (width > 0 && p < size && text[p] >= '0' && text[p] <= '9') {
        number = number * 10 + (text[p] - '0');
        ++p;
        --width;
        ++digits;
    }
    *pos = p;
    if (digits == 0) return -1;
    *value = negative ? -number : number;
    return 1;
}

// The four numbers of state0.dat; a field past the end of the text is 0. False, with every field 0,
// when a field is not a number.
bool ParseStateFields(const char* text, size_t size, int32_t (&fields)[4]) {
    size_t pos = 0;
    for (int32_t& field : fields) {
        int32_t value = 0;
        const int got = ReadField(text, size, &pos, &value);
        if (got < 0) {
            fields[0] = fields[1] = fields[2] = fields[3] = 0;
            return false;
        }
        field = got == 1 ? value : 0;
    }
    return true;
}

// Reads the state file (state0.dat, or its temporary) into the values; they keep their values
// unless the file was read.
ReadResult LoadStateFile(bool fromTemporary, ProgressValues* values) {
    char path[64];
    StatePath(path, 0, fromTemporary);
    char text[64];
    size_t size = 0;
    uint64_t wholeSize = 0;
    ReadResult result = ReadStart(path, text, sizeof text, &size, &wholeSize);
    if (result != ReadResult::kRead) return result;
    // A temporary is only read when it is whole, as a save wrote it.
    if (!fromTemporary) NoteDamage(0, path, text, size, wholeSize);

    int32_t fields[4] = {0, 0, 0, 0};
    if (!ParseStateFields(text, size, fields) && fromTemporary)
        AppendLogFormat("右記の進行状況ファイルの内容が正しくありません：%s", path);

    int32_t area = fields[0];
    int32_t row = fields[1];
    uint8_t unlocked = fields[2] != 0 ? 1 : 0;
    int32_t chosenMode = fields[3];
    if (area < 0 || area >= kAreaCount) {
        AppendLogFormat("進行状況ファイルの選択エリアが範囲外です：%d", area);
        area = 0;
        row = 0;
    }
    if (row < 0 || row > kLastFirstRow || area < row || area >= row + kVisibleRows) {
        AppendLogFormat("進行状況ファイルの表示位置が範囲外です：%d", row);
        row = area < kLastFirstRow ? area : kLastFirstRow;
    }
    if (chosenMode != 0 && chosenMode != 1) {
        AppendLogFormat("進行状況ファイルのモードが範囲外です：%d", chosenMode);
        chosenMode = 0;
    }
    if (chosenMode == 1 && unlocked == 0) chosenMode = 0;

    *values = {area, row, unlocked, chosenMode};
    return ReadResult::kRead;
}

// Reads state1.dat's flags into the catalogue; with `merge`, a flag set in memory stays set.
ReadResult LoadFlagsFile(bool merge) {
    char path[64];
    StatePath(path, 1, false);
    static char flags[kFlagsFileSize];
    size_t size = 0;
    uint64_t wholeSize = 0;
    ReadResult result = ReadStart(path, flags, sizeof flags, &size, &wholeSize);
    if (result != ReadResult::kRead) return result;
    NoteDamage(1, path, flags, size, wholeSize);
    if (size < sizeof flags) std::memset(flags + size, '0', sizeof flags - size);

    DestinationCatalog& catalog = GetDestinationCatalog();
    for (int a = 0; a < kAreaCount; ++a) {
        AreaRecord& area = catalog.areas[a];
        for (int p = 0; p < kMaxPlaces; ++p) {
            // Only places that exist can be cleared.
            const uint8_t flag = (flags[a * kMaxPlaces + p] == '1' && p < area.placeCount) ? 1 : 0;
            area.cleared[p] = merge ? static_cast<uint8_t>(area.cleared[p] | flag) : flag;
        }
        area.RecountCleared();
    }
    return ReadResult::kRead;
}

bool RefuseOverUnreadable(const char* path) {
    AppendLogFormat("読み込めなかった進行状況ファイルを上書きしないよう、保存しませんでした：%s", path);
    g_failure.error = 0;
    std::snprintf(g_failure.path, sizeof g_failure.path, "%s", path);
    g_failure.nameTakenByFolder = false;
    std::snprintf(g_failure.file, sizeof g_failure.file, "%s", path);
    return false;
}

// Writes both files (see the top of this file); false when the pair on the disk was not replaced
// by this progress.
bool WritePair(const ProgressValues& values) {
    for (int number = 0; number < 2; ++number) {
        if (!g_unreadable[number]) continue;
        char path[64];
        StatePath(path, number, false);
        return RefuseOverUnreadable(path);
    }
    if (FinishInterruptedSave() != Leftover::kNone) return false;

    char state[kStateFileSize];
    const int32_t fields[4] = {values.selectedArea, values.firstRow, values.modeUnlocked, values.mode};
    for (int i = 0; i < 4; ++i) {
        char field[16];
        std::snprintf(field, sizeof field, "%02d ", fields[i]);
        std::memcpy(state + 3 * i, field, 3);
    }

    static char flags[kFlagsFileSize];
    const DestinationCatalog& catalog = GetDestinationCatalog();
    for (int a = 0; a < kAreaCount; ++a) {
        for (int p = 0; p < kMaxPlaces; ++p)
            flags[a * kMaxPlaces + p] = catalog.areas[a].cleared[p] != 0 ? '1' : '0';
    }

    // A flags file that exists but cannot be read now is not replaced either.
    char oldFlagsPath[64];
    StatePath(oldFlagsPath, 1, false);
    static char oldFlags[kFlagsFileSize];
    size_t oldFlagsSize = 0;
    uint64_t oldFlagsWholeSize = 0;
    const ReadResult oldFlagsRead =
        ReadStart(oldFlagsPath, oldFlags, sizeof oldFlags, &oldFlagsSize, &oldFlagsWholeSize);
    if (oldFlagsRead == ReadResult::kUnreadable) return RefuseOverUnreadable(oldFlagsPath);
    // A damaged file gets its copy before the save replaces it.
    if (oldFlagsRead == ReadResult::kRead)
        NoteDamage(1, oldFlagsPath, oldFlags, oldFlagsSize, oldFlagsWholeSize);
    KeepDamageBeforeReplacing(0);

    if (!WriteTemporary(1, flags, sizeof flags) || !WriteTemporary(0, state, sizeof state) ||
        !ReplaceWithTemporary(1)) {
        RemoveTemporaries();
        return false;
    }
    // A failure here leaves the state's temporary beside the new flags: the pair is whole, and the
    // next load or save finishes the rename.
    return ReplaceWithTemporary(0);
}

} // namespace

bool SaveProgress(int32_t selectedArea, int32_t firstRow, uint8_t modeUnlocked, int32_t mode) {
    const ProgressValues values = {selectedArea, firstRow, modeUnlocked, mode};
    if (WritePair(values)) {
        if (g_unsaved) AppendLogFormat("保存できていなかった進行状況を保存しました");
        g_unsaved = false;
        for (int number = 0; number < 2; ++number) {
            g_damageSeen[number] = 0;
            g_damageKept[number] = false;
        }
        return true;
    }
    g_unsaved = true;
    g_unsavedValues = values;
    char reason[192];
    DescribeFailure(reason, sizeof reason, false);
    AppendLogFormat(
        "進行状況を保存できませんでした（%s）。進行状況はメモリーに保持し、次の保存で書き込みます", reason);
    return false;
}

void ClearProgress() {
    DestinationCatalog& catalog = GetDestinationCatalog();
    for (AreaRecord& area : catalog.areas) {
        std::memset(area.cleared, 0, sizeof area.cleared);
        area.clearedCount = 0;
        area.complete = 0;
    }
}

void LoadProgress(int32_t* selectedArea, int32_t* firstRow, uint8_t* modeUnlocked, int32_t* mode) {
    const bool stateInTemporary = FinishInterruptedSave() == Leftover::kStateInTemporary;
    if (g_unsaved) {
        // The files are older than the progress in memory: they are not read over it. A file that
        // could not be read before and reads now adds what it holds.
        AppendLogFormat("保存できていない進行状況があるため、進行状況ファイルで置き換えませんでした");
        if (g_unreadable[0]) {
            ProgressValues read = g_unsavedValues;
            ReadResult result = LoadStateFile(stateInTemporary, &read);
            if (result != ReadResult::kUnreadable) g_unreadable[0] = false;
            if (result == ReadResult::kRead && read.modeUnlocked) g_unsavedValues.modeUnlocked = 1;
        }
        if (g_unreadable[1] && LoadFlagsFile(true) != ReadResult::kUnreadable) g_unreadable[1] = false;
        *selectedArea = g_unsavedValues.selectedArea;
        *firstRow = g_unsavedValues.firstRow;
        *modeUnlocked = g_unsavedValues.modeUnlocked;
        *mode = g_unsavedValues.mode;
        return;
    }
    ClearProgress();
    ProgressValues read = {*selectedArea, *firstRow, *modeUnlocked, *mode};
    const ReadResult state = LoadStateFile(stateInTemporary, &read);
    g_unreadable[0] = state == ReadResult::kUnreadable;
    if (state == ReadResult::kRead) {
        *selectedArea = read.selectedArea;
        *firstRow = read.firstRow;
        *modeUnlocked = read.modeUnlocked;
        *mode = read.mode;
    }
    // The flags are read even without state0.dat, so a later save cannot overwrite them with zeros.
    g_unreadable[1] = LoadFlagsFile(false) == ReadResult::kUnreadable;
}

int32_t DeleteProgressFile() {
    char path[64];
    StatePath(path, 1, false);
    if (!DeleteFileA(path)) return 0;
    g_unreadable[1] = false;
    return 1;
}

void ForgetProgressFileState() {
    g_unreadable[0] = g_unreadable[1] = false;
    g_unsaved = false;
    g_unsavedReported = false;
    g_failure = {0, "", false, ""};
    for (int number = 0; number < 2; ++number) {
        g_damageSeen[number] = 0;
        g_damageKept[number] = false;
    }
}

bool ReportUnsavedProgress() {
    if (!g_unsaved || g_unsavedReported) return false;
    g_unsavedReported = true;

    // What the files on the disk lack of the progress in memory; a file that cannot be read holds
    // nothing of it.
    char path[64];
    StatePath(path, 1, false);
    static char flags[kFlagsFileSize];
    size_t size = 0;
    if (ReadStart(path, flags, sizeof flags, &size) != ReadResult::kRead) size = 0;
    int places = 0;
    const DestinationCatalog& catalog = GetDestinationCatalog();
    for (int a = 0; a < kAreaCount; ++a) {
        for (int p = 0; p < catalog.areas[a].placeCount && p < kMaxPlaces; ++p) {
            const size_t at = static_cast<size_t>(a * kMaxPlaces + p);
            if (catalog.areas[a].cleared[p] != 0 && (at >= size || flags[at] != '1')) ++places;
        }
    }
    StatePath(path, 0, false);
    char text[64];
    int32_t fields[4] = {0, 0, 0, 0};
    if (ReadStart(path, text, sizeof text, &size) == ReadResult::kRead) ParseStateFields(text, size, fields);
    const ProgressValues& v = g_unsavedValues;
    const bool unlock = v.modeUnlocked != 0 && fields[2] == 0;
    const bool selection = v.selectedArea != fields[0] || v.firstRow != fields[1] || v.mode != fields[3];
    if (places == 0 && !unlock && !selection) return false;

    char lost[256] = "", lostForLog[256] = "";
    auto add = [](char(&list)[256], const char* separator, const char* item) {
        const size_t used = std::strlen(list);
        std::snprintf(list + used, sizeof list - used, "%s%s", used != 0 ? separator : "", item);
    };
    if (places != 0) {
        char item[64];
        std::snprintf(item, sizeof item, "%d sight%s visited", places, places == 1 ? "" : "s");
        add(lost, ", ", item);
        std::snprintf(item, sizeof item, "訪れた場所 %d か所", places);
        add(lostForLog, "、", item);
    }
    if (unlock) {
        add(lost, ", ", "the unlocked hiragana-less mode");
        add(lostForLog, "、", "「ひらがな」なしモードの解放");
    }
    if (selection) {
        add(lost, ", ", "the chosen area and mode");
        add(lostForLog, "、", "選んだエリアとモード");
    }
    char reason[192];
    DescribeFailure(reason, sizeof reason, false);
    AppendLogFormat("進行状況を保存できないまま終了します（%s）。失われるもの：%s：%s", reason, lostForLog,
                    g_failure.file);
    DescribeFailure(reason, sizeof reason, true);
    std::fprintf(stderr, "quillorn: progress not saved to %s (%s); lost on exit: %s\n", g_failure.file,
                 reason, lost);
    return true;
}

bool ResetProgressFile() {
    if (DeleteProgressFile() == 1) return true;
    DWORD error = GetLastError();
    if (IsMissing(error)) {
        g_unreadable[1] = false;
        return true;
    }
    char path[64];
    StatePath(path, 1, false);
    AppendLogFormat("右記の進行状況ファイルを削除できませんでした（エラー %u）：%s",
                    static_cast<unsigned>(error), path);
    return false;
}
