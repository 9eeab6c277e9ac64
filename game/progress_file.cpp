// Progress files: plain text, no header; written through a temporary file and a rename.
#include "game/progress_file.h"

#include "core/log.h"
#include "game/destination_catalog.h"

#include <cstring>

ProgressValues g_progress = {0, 0, 0, 0};

namespace {

const char kStatePathFormat[] = "./data/state%d.dat";
constexpr int kStateFileSize = 12;
constexpr int kFlagsFileSize = kAreaCount * kMaxPlaces;
constexpr int kVisibleRows = 12;
constexpr int kLastFirstRow = kAreaCount - kVisibleRows;

size_t WriteWithRuntime(const void* data, size_t size, size_t count, FILE* file) {
    return std::fwrite(data, size, count, file);
}

ProgressWriteFunction g_write = &WriteWithRuntime;

void StatePath(char (&path)[64], int number, bool temporary) {
    std::snprintf(path, sizeof path, kStatePathFormat, number);
    if (temporary) std::strncat(path, ".tmp", sizeof path - std::strlen(path) - 1);
}

// Writes the bytes to the file's temporary name; false (temporary removed) on any failure.
bool WriteTemporary(int number, const char* data, size_t size) {
    char path[64];
    StatePath(path, number, true);
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        AppendLogFormat("右記の進行状況ファイルのオープンに失敗しました：%s", path);
        return false;
    }
    bool ok = g_write(data, 1, size, file) == size;
    ok = std::fflush(file) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        AppendLogFormat("右記の進行状況ファイルの書き込みに失敗しました：%s", path);
        std::remove(path);
    }
    return ok;
}

bool ReplaceWithTemporary(int number) {
    char from[64], to[64];
    StatePath(from, number, true);
    StatePath(to, number, false);
    if (std::rename(from, to) != 0) {
        AppendLogFormat("右記の進行状況ファイルの置き換えに失敗しました：%s", to);
        std::remove(from);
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

// Reads state0.dat into the four values; false when the file cannot be opened.
bool LoadStateFile(int32_t* selectedArea, int32_t* firstRow, uint8_t* modeUnlocked, int32_t* mode) {
    char path[64];
    StatePath(path, 0, false);
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    char text[64];
    size_t size = std::fread(text, 1, sizeof text, file);
    std::fclose(file);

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
    return true;
}

void LoadFlagsFile() {
    char path[64];
    StatePath(path, 1, false);
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return;
    static char flags[kFlagsFileSize];
    size_t size = std::fread(flags, 1, sizeof flags, file);
    std::fclose(file);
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
}

} // namespace

void SetProgressWriteFunction(ProgressWriteFunction write) { g_write = write != nullptr ? write : &WriteWithRuntime; }

bool SaveProgress(int32_t selectedArea, int32_t firstRow, uint8_t modeUnlocked, int32_t mode) {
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
        for (int p = 0; p < kMaxPlaces; ++p) flags[a * kMaxPlaces + p] = catalog.areas[a].cleared[p] != 0 ? '1' : '0';
    }

    // Both files are written whole before either replaces its old copy.
    if (!WriteTemporary(0, state, sizeof state)) return false;
    if (!WriteTemporary(1, flags, sizeof flags)) {
        char path[64];
        StatePath(path, 0, true);
        std::remove(path);
        return false;
    }
    bool ok = ReplaceWithTemporary(1);
    ok = ReplaceWithTemporary(0) && ok;
    return ok;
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
    LoadStateFile(selectedArea, firstRow, modeUnlocked, mode);
    // The flags are read even without state0.dat, so a later save cannot overwrite them with zeros.
    LoadFlagsFile();
}

int32_t DeleteProgressFile() {
    char path[64];
    StatePath(path, 1, false);
    return std::remove(path) == 0 ? 1 : 0;
}
