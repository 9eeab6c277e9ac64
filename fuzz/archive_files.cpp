// Fuzzes the archive-aware file operations over an archive file on disk: header and block reads
// through the file-access thread, synchronous and asynchronous stored-file reads, seeks and finds.
// Input byte 0 selects the mode as in archive_reader: 0 patches a valid sample, else a raw image.
#include "core/archive_files.h"
#include "core/file_layer.h"
#include "tests/support/archive_writer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

const std::vector<uint8_t>& Sample() {
    static const std::vector<uint8_t> sample = [] {
        testarchive::Writer w(4);
        w.AddFile("A.TXT", "hello hello hello hello");
        w.AddFile("P.BIN", std::string(300, 'x') + "abcabcabc", true);
        w.AddFile("DIR\\G.BIN", std::string(40, 'g') + "tail", true);
        w.AddDirectory("DIR\\EMPTY");
        return w.BuildPlain();
    }();
    return sample;
}

// A private directory holding the archive "F.TSK" (drive form, with a trailing separator),
// removed when the fuzzer exits.
struct WorkDirectoryHolder {
    std::string path;
    WorkDirectoryHolder() {
        char tmp[MAX_PATH], name[MAX_PATH];
        if (GetTempPathA(MAX_PATH, tmp) && GetTempFileNameA(tmp, "fzz", 0, name) && DeleteFileA(name) &&
            CreateDirectoryA(name, nullptr))
            path = std::string(name) + "\\";
    }
    ~WorkDirectoryHolder() {
        if (path.empty()) return;
        ReleaseUnusedArchives();
        DeleteFileA((path + "F.TSK").c_str());
        RemoveDirectoryA(path.c_str());
    }
};

const std::string& WorkDirectory() {
    static WorkDirectoryHolder holder;
    return holder.path;
}

void ReadWhole(const char* name, int32_t async) {
    EngineFileHandle h = OpenArchiveAwareFile((WorkDirectory() + name).c_str(), 0, 1, async);
    if (!h) return;
    uint8_t buf[64];
    for (int i = 0; i < 32; ++i) {
        uint32_t n = ReadArchiveAwareFile(buf, 3, sizeof buf / 3, h);
        while (CheckArchiveAwareFileIdle(h) == 0) {
        }
        if (n == 0) break;
    }
    SeekArchiveAwareFile(h, -5, 2);
    ReadArchiveAwareFile(buf, 1, 8, h);
    TestArchiveAwareFileEnd(h);
    CloseArchiveAwareFile(h);
}

void Find(const char* pattern) {
    FindFileRecord r;
    DWORD_PTR f = FindFirstArchiveAware((WorkDirectory() + pattern).c_str(), &r);
    if (f == (DWORD_PTR)-1) return;
    for (int i = 0; i < 64 && FindNextArchiveAware(f, &r) == 0; ++i) {
    }
    FindCloseArchiveAware(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 65536 || WorkDirectory().empty()) return 0;
    std::vector<uint8_t> image;
    if (data[0] == 0) {
        image = Sample();
        for (size_t i = 1; i + 3 <= size; i += 3)
            image[(size_t)(data[i] | data[i + 1] << 8) % image.size()] = data[i + 2];
    } else {
        image.assign(data + 1, data + size);
    }
    testarchive::Writer::Scramble(image);
    // A new file each time: truncating one just written makes the file system flush it first.
    DeleteFileA((WorkDirectory() + "F.TSK").c_str());
    HANDLE file = CreateFileA((WorkDirectory() + "F.TSK").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    DWORD done = 0;
    WriteFile(file, image.data(), (DWORD)image.size(), &done, nullptr);
    CloseHandle(file);
    // Opening the archive runs its header and tables through the file-access thread. When that
    // fails, every later call would only fail the same open again: one attempt is enough, and it
    // keeps damaged inputs fast.
    int32_t index = -1;
    char archivePath[kArchivePathMax], rest[kArchivePathMax];
    if (FindArchiveForPath((WorkDirectory() + "f\\a.txt").c_str(), &index, archivePath, rest) == -1 ||
        index < 0) {
        ReleaseUnusedArchives();
        return 0;
    }
    for (int32_t async : {0, 1}) {
        ReadWhole("f\\a.txt", async);
        ReadWhole("f\\p.bin", async);
        ReadWhole("f\\dir\\g.bin", async);
    }
    Find("f\\*");
    Find("f\\dir\\*.*");
    ReleaseUnusedArchives();
    return 0;
}
