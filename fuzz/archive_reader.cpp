// Fuzzes the archive reader over images in memory: lookups, directory walks, finds and stored-file
// reads (packed and unpacked). Input byte 0 selects the mode: 0 patches a valid sample archive
// with (u16 offset, u8 value) triples; anything else is taken as a whole descrambled image.
#include "core/archive_files.h"
#include "core/archive_reader.h"
#include "core/tracked_memory.h"
#include "tests/support/archive_writer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Built once per process; mode 0 copies it into `image`, so patches never reach the cached sample.
const std::vector<uint8_t>& Sample() {
    static const std::vector<uint8_t> sample = [] {
        testarchive::Writer w(2);
        w.AddFile("A.TXT", "hello hello hello hello");
        w.AddFile("P.BIN", std::string(200, 'x') + "abcabcabc", true);
        w.AddFile("DIR\\SUB\\F.TXT", "f");
        w.AddFile("DIR\\G.BIN", std::string(40, 'g'), true);
        w.AddDirectory("EMPTY");
        return w.BuildPlain();
    }();
    return sample;
}

void ReadStored(ArchiveState* state, const std::string& path) {
    ArchiveFileStream stream;
    if (OpenArchiveStream(&stream, state, path.c_str(), 0) == 0) {
        uint8_t buf[256];
        int guard = 0;
        // `guard` caps the loop at 63 reads of 256 bytes, so a stream that keeps returning data
        // still ends.
        while (ReadArchiveStream(&stream, buf, sizeof buf) > 0 && ++guard < 64) {
        }
        // Reads after a seek with origin 2, asking for more than the three bytes the seek leaves.
        SeekArchiveStream(&stream, -3, 2);
        ReadArchiveStream(&stream, buf, 7);
        CloseArchiveStream(&stream);
    }
    uint32_t offset, size;
    // Runs even when the open failed, so the location lookup also sees paths that cannot be
    // opened.
    GetArchiveFileLocation(state, path.c_str(), &offset, &size);
}

void Walk(ArchiveState* state, const std::string& dir, int depth, int* budget) {
    // Caps the recursion at seven levels of directories.
    if (depth > 6) return;
    FindFileRecord r;
    DWORD_PTR f = FindFirstInArchive(state, (dir + "*").c_str(), &r);
    if (f == (DWORD_PTR)-1) return;
    auto* find = reinterpret_cast<ArchiveFindState*>(f);
    do {
        // `budget` is shared by every level, so the whole walk visits at most 200 entries.
        if (--*budget < 0) break;
        std::string name = r.name;
        // In a do-while, `continue` jumps to the loop condition, so skipped entries still advance
        // the find.
        if (name == "." || name == "..") continue;
        if (r.isDirectory)
            Walk(state, dir + name + "\\", depth + 1, budget);
        else
            ReadStored(state, dir + name);
    } while (FindNextInArchive(find, &r) == 0 && ++find->nextIndex);
    // Reached after a budget break as well as after the last entry.
    FreeTrackedMemory(find);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Empty input is refused first, since `data[0]` is read next.
    if (size == 0 || size > 65536) return 0;
    std::vector<uint8_t> image;
    if (data[0] == 0) {
        image = Sample();
        for (size_t i = 1; i + 3 <= size; i += 3) {
            // Offsets are little-endian: bytes 0x10, 0x02 give 528, taken modulo the sample's
            // size; one or two trailing bytes are ignored.
            size_t at = (size_t)(data[i] | data[i + 1] << 8) % image.size();
            image[at] = data[i + 2];
        }
    } else {
        image.assign(data + 1, data + size);
    }
    testarchive::Writer::Scramble(image);
    ArchiveState state;
    InitArchiveState(&state);
    if (OpenArchiveInMemory(&state, image.data(), (uint32_t)image.size(), nullptr) != 0) return 0;
    int budget = 200;
    Walk(&state, "", 0, &budget);
    // Mixed case, a directory, a name under an empty directory and a parent-relative path.
    for (const char* p : {"A.TXT", "dir\\sub\\f.txt", "DIR\\G.BIN", "EMPTY\\X", "DIR\\SUB", "..\\A.TXT"})
        ReadStored(&state, p);
    ChangeArchiveDirectory(&state, "DIR\\SUB", 1, nullptr);
    ChangeArchiveDirectory(&state, "..", 0, nullptr);
    // The second "..", taken from the root, goes above the top.
    ChangeArchiveDirectory(&state, "..", 0, nullptr);
    CloseArchiveState(&state);
    return 0;
}
