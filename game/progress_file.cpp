// Progress files: plain text, no header; written through synced temporary files and renames.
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

// Per file: the last load found it but could not read it whole, so a save would replace progress
// the game never saw.
bool g_unreadable[2] = {false, false};

void StatePath(char (&path)[64], int number, bool temporary) {
    std::snprintf(path, sizeof path, kStatePathFormat, number);
    if (temporary) std::strncat(path, ".tmp", sizeof path - std::strlen(path) - 1);
}

bool IsMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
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

// Writes the bytes to the file's temporary name and syncs them to the disk; false (temporary
// removed) on any failure.
bool WriteTemporary(int number, const char* data, size_t size) {
    char path[64];
    StatePath(path, number, true);
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        AppendLogFormat("右記の進行状況ファイルのオープンに失敗しました：%s", path);
        return false;
    }
    DWORD written = 0;
    bool ok = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) != FALSE && written == size;
    ok = ok && FlushFileBuffers(file) != FALSE;
    ok = CloseHandle(file) != FALSE && ok;
    if (!ok) {
        AppendLogFormat("右記の進行状況ファイルの書き込みに失敗しました：%s", path);
        DeleteFileA(path);
    }
    return ok;
}

void RemoveTemporary(int number) {
    char path[64];
    StatePath(path, number, true);
    DeleteFileA(path);
}

// Renames the temporary over the file; the folder is synced so the new name survives a power cut.
bool ReplaceWithTemporary(int number) {
    char from[64], to[64];
    StatePath(from, number, true);
    StatePath(to, number, false);
    if (!MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        AppendLogFormat("右記の進行状況ファイルの置き換えに失敗しました：%s", to);
        DeleteFileA(from);
        return false;
    }
    return true;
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

// Reads state0.dat into the four values; they keep their values unless the file was read.
ReadResult LoadStateFile(int32_t* selectedArea, int32_t* firstRow, uint8_t* modeUnlocked, int32_t* mode) {
    char path[64];
    StatePath(path, 0, false);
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

    *selectedArea = area;
    *firstRow = row;
    *modeUnlocked = unlocked;
    *mode = chosenMode;
    return ReadResult::kRead;
}

ReadResult LoadFlagsFile() {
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
            area.cleared[p] = (flags[a * kMaxPlaces + p] == '1' && p < area.placeCount) ? 1 : 0;
        }
        area.RecountCleared();
    }
    return ReadResult::kRead;
}

// Puts state1.dat back as it was before a save replaced it (absent when `existed` is false).
void RestoreFlagsFile(bool existed, const char* bytes, size_t size) {
    char path[64];
    StatePath(path, 1, false);
    bool ok =
        existed ? WriteTemporary(1, bytes, size) && ReplaceWithTemporary(1) : DeleteFileA(path) != FALSE;
    if (!ok) AppendLogFormat("右記の進行状況ファイルを元に戻せませんでした：%s", path);
}

} // namespace

bool SaveProgress(int32_t selectedArea, int32_t firstRow, uint8_t modeUnlocked, int32_t mode) {
    for (int number = 0; number < 2; ++number) {
        if (!g_unreadable[number]) continue;
        char path[64];
        StatePath(path, number, false);
        AppendLogFormat("読み込めなかった進行状況ファイルを上書きしないよう、保存しませんでした：%s", path);
        return false;
    }

    char state[kStateFileSize];
    const int32_t values[4] = {selectedArea, firstRow, modeUnlocked, mode};
    for (int i = 0; i < 4; ++i) {
        char field[16];
        std::snprintf(field, sizeof field, "%02d ", values[i]);
        std::memcpy(state + 3 * i, field, 3);
    }

    static char flags[kFlagsFileSize];
    const DestinationCatalog& catalog = GetDestinationCatalog();
    for (int a = 0; a < kAreaCount; ++a) {
        for (int p = 0; p < kMaxPlaces; ++p)
            flags[a * kMaxPlaces + p] = catalog.areas[a].cleared[p] != 0 ? '1' : '0';
    }

    // The flags file being replaced is kept in memory, so the pair can go back to its old state when
    // the second replacement fails.
    char oldFlagsPath[64];
    StatePath(oldFlagsPath, 1, false);
    static char oldFlags[kFlagsFileSize];
    size_t oldFlagsSize = 0;
    ReadResult old = ReadStart(oldFlagsPath, oldFlags, sizeof oldFlags, &oldFlagsSize);
    if (old == ReadResult::kUnreadable) {
        AppendLogFormat("読み込めなかった進行状況ファイルを上書きしないよう、保存しませんでした：%s",
                        oldFlagsPath);
        return false;
    }

    // Both files are written whole and synced before either replaces its old copy.
    if (!WriteTemporary(0, state, sizeof state)) return false;
    if (!WriteTemporary(1, flags, sizeof flags)) {
        RemoveTemporary(0);
        return false;
    }
    if (!ReplaceWithTemporary(1)) {
        RemoveTemporary(0);
        return false;
    }
    if (!ReplaceWithTemporary(0)) {
        RestoreFlagsFile(old == ReadResult::kRead, oldFlags, oldFlagsSize);
        return false;
    }
    return true;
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
    ClearProgress();
    g_unreadable[0] = LoadStateFile(selectedArea, firstRow, modeUnlocked, mode) == ReadResult::kUnreadable;
    // The flags are read even without state0.dat, so a later save cannot overwrite them with zeros.
    g_unreadable[1] = LoadFlagsFile() == ReadResult::kUnreadable;
}

int32_t DeleteProgressFile() {
    char path[64];
    StatePath(path, 1, false);
    if (!DeleteFileA(path)) return 0;
    g_unreadable[1] = false;
    return 1;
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
