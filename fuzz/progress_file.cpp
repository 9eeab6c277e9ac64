// Fuzzes the progress files: the input becomes state0.dat and state1.dat, both are loaded, every
// value must be in the range the area selection needs and only existing places may be cleared; a
// save and a second load must then give back exactly the same progress.
// Input: byte 0 says which files exist (bit 0 state0.dat, bit 1 state1.dat), byte 1 is the length of
// state0.dat's part, the rest is state1.dat.
#include "core/log.h"
#include "game/destination_catalog.h"
#include "game/progress_file.h"
#include "platform/win32.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// A private directory with a "data" folder, made the current directory.
struct WorkDirectoryHolder {
    std::string path;
    WorkDirectoryHolder() {
        // Saves sync to the disk: a memory file system keeps that fast where there is one.
        char tmp[MAX_PATH] = "C:\\dev\\shm\\", name[MAX_PATH];
        if (GetFileAttributesA(tmp) == INVALID_FILE_ATTRIBUTES && !GetTempPathA(MAX_PATH, tmp)) return;
        if (GetTempFileNameA(tmp, "fzp", 0, name) && DeleteFileA(name) && CreateDirectoryA(name, nullptr) &&
            SetCurrentDirectoryA(name) && CreateDirectoryA("data", nullptr))
            path = name;
    }
    ~WorkDirectoryHolder() {
        if (path.empty()) return;
        DeleteFileA("data\\state0.dat");
        DeleteFileA("data\\state1.dat");
        RemoveDirectoryA("data");
        SetCurrentDirectoryA("..");
        RemoveDirectoryA(path.c_str());
    }
};

bool Ready() {
    static WorkDirectoryHolder holder;
    return !holder.path.empty();
}

void Put(const char* path, bool present, const uint8_t* data, size_t size) {
    DeleteFileA(path);
    if (!present) return;
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) __builtin_trap();
    DWORD written = 0;
    if (size > 0 && (!WriteFile(file, data, DWORD(size), &written, nullptr) || written != size))
        __builtin_trap();
    CloseHandle(file);
}

struct Snapshot {
    ProgressValues values;
    uint8_t cleared[kAreaCount][kMaxPlaces];
    int32_t counts[kAreaCount];
    uint8_t complete[kAreaCount];
};

Snapshot LoadAndCheck() {
    Snapshot s;
    std::memset(&s, 0, sizeof s);
    ProgressValues& v = s.values;
    LoadProgress(&v.selectedArea, &v.firstRow, &v.modeUnlocked, &v.mode);
    if (v.selectedArea < 0 || v.selectedArea >= kAreaCount) __builtin_trap();
    if (v.firstRow < 0 || v.firstRow > kAreaCount - 12) __builtin_trap();
    if (v.selectedArea < v.firstRow || v.selectedArea >= v.firstRow + 12) __builtin_trap();
    if (v.modeUnlocked > 1 || (v.mode != 0 && v.mode != 1)) __builtin_trap();
    if (v.mode == 1 && v.modeUnlocked == 0) __builtin_trap();
    const DestinationCatalog& catalog = GetDestinationCatalog();
    for (int a = 0; a < kAreaCount; ++a) {
        const AreaRecord& area = catalog.areas[a];
        int count = 0;
        for (int p = 0; p < kMaxPlaces; ++p) {
            if (area.cleared[p] > 1 || (area.cleared[p] != 0 && p >= area.placeCount)) __builtin_trap();
            count += area.cleared[p];
            s.cleared[a][p] = area.cleared[p];
        }
        if (area.clearedCount != count || area.complete != (count >= area.placeCount ? 1 : 0))
            __builtin_trap();
        s.counts[a] = area.clearedCount;
        s.complete[a] = area.complete;
    }
    return s;
}

bool Same(const Snapshot& a, const Snapshot& b) {
    return a.values.selectedArea == b.values.selectedArea && a.values.firstRow == b.values.firstRow &&
           a.values.modeUnlocked == b.values.modeUnlocked && a.values.mode == b.values.mode &&
           std::memcmp(a.cleared, b.cleared, sizeof a.cleared) == 0 &&
           std::memcmp(a.counts, b.counts, sizeof a.counts) == 0 &&
           std::memcmp(a.complete, b.complete, sizeof a.complete) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_logState.logOff = 1;
    if (size < 2 || size > 16384 || !Ready()) return 0;
    const size_t stateSize = data[1] < size - 2 ? data[1] : size - 2;
    Put("data\\state0.dat", (data[0] & 1) != 0, data + 2, stateSize);
    Put("data\\state1.dat", (data[0] & 2) != 0, data + 2 + stateSize, size - 2 - stateSize);

    // A missing state0.dat keeps the values as they were: each load starts from the defaults.
    const Snapshot first = LoadAndCheck();
    const ProgressValues& v = first.values;
    if (!SaveProgress(v.selectedArea, v.firstRow, v.modeUnlocked, v.mode)) __builtin_trap();
    if (!Same(first, LoadAndCheck())) __builtin_trap();
    return 0;
}
