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

// Per file: the last load found it but could not read it whole, so a save would replace progress
// the game never saw.
bool g_unreadable[2] = {false, false};

// A save failed: the progress in memory is newer than the files and no load replaces it; every
// later save tries again. The values are those of the save that failed.
bool g_unsaved = false;
ProgressValues g_unsavedValues = {0, 0, 0, 0};

// Why the last save failed: the error of the step that failed, or 0 when it refused to write.
DWORD g_saveError = 0;

void StatePath(char (&path)[64], int number, bool temporary) {
    std::snprintf(path, sizeof path, kStatePathFormat, number);
    if (temporary) std::strncat(path, ".tmp", sizeof path - std::strlen(path) - 1);
}

bool IsMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Notes the error of a failed step before anything (the log included) can change it.
void NoteSaveError() {
    g_saveError = GetLastError();
    if (g_saveError == ERROR_SUCCESS) g_saveError = ERROR_ACCESS_DENIED;
}

const char* SaveErrorReason(DWORD error) {
    if (error == 0) return "読み込めなかった進行状況ファイルを上書きしないため";
    if (error == ERROR_ACCESS_DENIED) return "データフォルダーに書き込めません";
    if (error == kErrorDiskFull || error == kErrorHandleDiskFull) return "ディスクに空きがありません";
    if (IsMissing(error)) return "データフォルダーがありません";
    return "書き込みに失敗しました";
}

enum class ReadResult { kRead, kMissing, kUnreadable };

// Reads the start of a file, at most `capacity` bytes; kUnreadable (logged) when the file exists but
// those bytes cannot all be read.
ReadResult ReadStart(const char* path, char* data, size_t capacity, size_t* size) {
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
    return ReadResult::kRead;
}

bool Exists(const char* path) {
    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return true;
    return !IsMissing(GetLastError()); // a file that cannot be looked at is taken as present
}

// Writes the bytes to the file's temporary name and syncs them to the disk; false (temporary
// removed where it can be) on any failure.
bool WriteTemporary(int number, const char* data, size_t size) {
    char path[64];
    StatePath(path, number, true);
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        NoteSaveError();
        AppendLogFormat("右記の進行状況ファイルのオープンに失敗しました：%s", path);
        return false;
    }
    DWORD written = 0;
    bool ok = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) != FALSE && written == size;
    ok = ok && FlushFileBuffers(file) != FALSE;
    if (!ok) NoteSaveError();
    if (CloseHandle(file) == FALSE && ok) {
        NoteSaveError();
        ok = false;
    }
    if (!ok) {
        AppendLogFormat("右記の進行状況ファイルの書き込みに失敗しました：%s", path);
        DeleteFileA(path);
    }
    return ok;
}

// Removes what a save that did not replace any file left behind: the state's temporary first, and
// the flags' only once the state's is gone.
void RemoveTemporaries() {
    char state[64], flags[64];
    StatePath(state, 0, true);
    StatePath(flags, 1, true);
    if (DeleteFileA(state) != FALSE || IsMissing(GetLastError())) DeleteFileA(flags);
}

// Renames the temporary over the file; the folder is synced so the new name survives a power cut.
bool ReplaceWithTemporary(int number) {
    char from[64], to[64];
    StatePath(from, number, true);
    StatePath(to, number, false);
    if (!MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        NoteSaveError();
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
    if (!Exists(state)) return Leftover::kNone;
    char text[64];
    size_t size = 0;
    if (ReadStart(state, text, sizeof text, &size) != ReadResult::kRead || size != kStateFileSize) {
        // Not what a save that got to its renames leaves.
        DeleteFileA(state);
        return Leftover::kNone;
    }
    if (!MoveFileExA(state, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        NoteSaveError();
        AppendLogFormat("中断された保存を完了できませんでした（エラー %u）：%s",
                        static_cast<unsigned>(g_saveError), target);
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

// Reads the state file (state0.dat, or its temporary) into the values; they keep their values
// unless the file was read.
ReadResult LoadStateFile(bool fromTemporary, ProgressValues* values) {
    char path[64];
    StatePath(path, 0, fromTemporary);
    char text[64];
    size_t size = 0;
    ReadResult result = ReadStart(path, text, sizeof text, &size);
    if (result != ReadResult::kRead) return result;

    int32_t fields[4] = {0, 0, 0, 0};
    size_t pos = 0;
    for (int32_t& field : fields) {
        int32_t value = 0;
        int got = ReadField(text, size, &pos, &value);
        if (got < 0) {
            AppendLogFormat("右記の進行状況ファイルの内容が正しくありません：%s", path);
            fields[0] = fields[1] = fields[2] = fields[3] = 0;
            break;
        }
        field = got == 1 ? value : 0;
    }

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
    ReadResult result = ReadStart(path, flags, sizeof flags, &size);
    if (result != ReadResult::kRead) return result;
    if (size < sizeof flags) {
        AppendLogFormat("右記の進行状況ファイルが短すぎます（%d バイト）：%s", static_cast<int>(size), path);
        std::memset(flags + size, '0', sizeof flags - size);
    }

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
    g_saveError = 0;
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
    if (ReadStart(oldFlagsPath, oldFlags, sizeof oldFlags, &oldFlagsSize) == ReadResult::kUnreadable)
        return RefuseOverUnreadable(oldFlagsPath);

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
        return true;
    }
    g_unsaved = true;
    g_unsavedValues = values;
    char reason[128];
    if (g_saveError == 0)
        std::snprintf(reason, sizeof reason, "%s", SaveErrorReason(g_saveError));
    else
        std::snprintf(reason, sizeof reason, "%s、エラー %u", SaveErrorReason(g_saveError),
                      static_cast<unsigned>(g_saveError));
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
    g_saveError = 0;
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
