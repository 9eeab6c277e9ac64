/*
 * Tests the archive reader against archives made by the test writer. The in-memory tests cover
 * lookups and directory changes for each format version, keys, and name keys. The disk tests cover
 * damaged fields and the archive-aware file and find functions, which route a path such as data\x
 * into DATA.TSK. Most tests build SampleArchive, open it, and compare stored bytes with what was
 * put in. Disk tests switch the working directory to a temporary one, because archive paths
 * resolve relative to it, and they release archives before switching back.
 */
#include "core/archive_files.h"
#include "core/archive_reader.h"
#include "core/log.h"
#include "core/lz_unpack.h"
#include "tests/support/archive_writer.h"
#include "tests/core/file_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using testarchive::Writer;
using testfiles::TempDir;

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A linear congruential sequence gives repeatable bytes that barely compress, so the same seed
// rebuilds the expected content for comparison.
Bytes Noise(size_t n, uint32_t seed) {
    Bytes out(n);
    for (auto& b : out) {
        seed = seed * 1103515245 + 12345;
        b = (uint8_t)(seed >> 16);
    }
    return out;
}

// A small tree used by most tests: root files, nested directories, a Shift-JIS directory.
Writer SampleArchive(int version) {
    Writer w(version);
    // Packing is requested only from version 2, because StoredBytes decodes packed records only
    // for those versions.
    bool pack = version >= 2;
    w.AddFile("PIC.BMP", Text("0123456789"));
    w.AddFile("packed.txt", Text(std::string(3000, 'p') + "tail"), pack);
    w.AddFile("DIR\\FILE.BMP", Noise(500, 1), pack);
    w.AddFile("DIR\\Sub\\deep.txt", Text("deep"));
    w.AddFile("表\\ソ.txt", Text("sjis"));
    w.AddDirectory("EMPTY");
    return w;
}

// The stored bytes of a file of an archive opened in memory.
std::string StoredBytes(ArchiveState* state, const char* path) {
    uint32_t offset = 0, size = 0;
    if (GetArchiveFileLocation(state, path, &offset, &size) != 0) return "<none>";
    const uint8_t* at = static_cast<const uint8_t*>(GetArchiveImage(state)) + offset;
    ArchiveFileRecord* r = FindArchiveFileRecord(path, state);
    // A record counts as packed only when packedSize differs from kArchiveUnpacked; the location's
    // size is then the unpacked size used for the output buffer.
    if (state->header.version >= 2 && r->packedSize != kArchiveUnpacked) {
        Bytes out(size);
        if (DecodeLzBlock(at, r->packedSize, out.data(), size) != 0) return "<damaged>";
        return std::string(out.begin(), out.end());
    }
    return std::string(at, at + size);
}

class ArchiveVersions : public ::testing::TestWithParam<int> {};

TEST_P(ArchiveVersions, LookupsInMemory) {
    Writer w = SampleArchive(GetParam());
    Bytes image = w.Build();
    // Opening in memory changes the caller's buffer. This copy is what the end of the test
    // compares against after closing.
    const Bytes original = image;
    ArchiveState state;
    InitArchiveState(&state);
    ASSERT_EQ(OpenArchiveInMemory(&state, image.data(), (uint32_t)image.size(), nullptr), 0);
    EXPECT_EQ(state.header.version, GetParam());
    // Only version 4 archives report charset index 1; every other version reports 0.
    EXPECT_EQ(state.charsetIndex, GetParam() == 4 ? 1 : 0);

    // Lookups ignore letter case and accept either slash as the separator.
    EXPECT_EQ(StoredBytes(&state, "pic.bmp"), "0123456789");
    EXPECT_EQ(StoredBytes(&state, "PACKED.TXT"), std::string(3000, 'p') + "tail");
    Bytes noise = Noise(500, 1);
    EXPECT_EQ(StoredBytes(&state, "dir\\file.bmp"), std::string(noise.begin(), noise.end()));
    EXPECT_EQ(StoredBytes(&state, "DIR/SUB/DEEP.txt"), "deep");
    EXPECT_EQ(StoredBytes(&state, "表\\ソ.TXT"), "sjis");
    struct Missing {
        const char* path;
    } missing[] = {{"DIR"},     {"DIR\\SUB"}, {"DIR\\NOPE.BMP"}, {"PIC.BMP\\X"}, {"NOPE\\PIC.BMP"},
                   {"EMPTY\\"}, {""}};
    for (auto& m : missing)
        EXPECT_EQ(FindArchiveFileRecord(m.path, &state), nullptr) << m.path;

    // Directory changes: "..", the root and failures that restore or not.
    uint8_t* root = state.directoryTable;
    // At the root there is no parent, so ".." fails.
    EXPECT_EQ(ChangeArchiveDirectory(&state, "..", 0, nullptr), -1);
    EXPECT_EQ(ChangeArchiveDirectory(&state, "dir\\sub", 0, nullptr), 0);
    EXPECT_NE(state.currentDirectory, root);
    EXPECT_EQ(FindArchiveFileRecord("deep.txt", &state) != nullptr, true);
    EXPECT_EQ(ChangeArchiveDirectory(&state, "\\", 0, nullptr), 0);
    EXPECT_EQ(state.currentDirectory, root);
    EXPECT_EQ(ChangeArchiveDirectory(&state, "DIR", 0, nullptr), 0);
    EXPECT_EQ(ChangeArchiveDirectory(&state, "..", 0, nullptr), 0);
    EXPECT_EQ(state.currentDirectory, root);
    ArchiveNameKey key;
    // The failed change leaves the current directory at the root. The key holds the first
    // component that was not found, upper-cased.
    EXPECT_EQ(ChangeArchiveDirectory(&state, "DIR\\NOPE\\X", 1, &key), -1);
    EXPECT_EQ(state.currentDirectory, root);
    EXPECT_EQ(std::string((const char*)key.name), "NOPE");

    EXPECT_EQ(CloseArchiveState(&state), 0);
    EXPECT_EQ(image, original) << "the caller's image is scrambled back";
}

INSTANTIATE_TEST_SUITE_P(Versions, ArchiveVersions, ::testing::Values(0, 1, 2, 4));

TEST(ArchiveReader, KeysAndVersions) {
    Writer w = SampleArchive(2);
    ArchiveState state;
    InitArchiveState(&state);
    // The second Build argument selects the fallback key, which opens without a key argument.
    Bytes fallback = w.Build(nullptr, true);
    ASSERT_EQ(OpenArchiveInMemory(&state, fallback.data(), (uint32_t)fallback.size(), nullptr), 0);
    EXPECT_EQ(StoredBytes(&state, "PIC.BMP"), "0123456789");
    // A state that is already open refuses a second open, even of the same image.
    EXPECT_EQ(OpenArchiveInMemory(&state, fallback.data(), (uint32_t)fallback.size(), nullptr), -1)
        << "already open";
    CloseArchiveState(&state);

    Bytes keyed = w.Build("other key");
    const Bytes keyedCopy = keyed;
    EXPECT_EQ(OpenArchiveInMemory(&state, keyed.data(), (uint32_t)keyed.size(), nullptr), -1);
    EXPECT_EQ(keyed, keyedCopy) << "a refused image is left as it was";
    ASSERT_EQ(OpenArchiveInMemory(&state, keyed.data(), (uint32_t)keyed.size(), "other key"), 0);
    CloseArchiveState(&state);

    Bytes v5 = w.BuildPlain();
    // Byte 2 of the plain image is set to 5 before scrambling; the reader must refuse that header.
    v5[2] = 5;
    Writer::Scramble(v5);
    EXPECT_EQ(OpenArchiveInMemory(&state, v5.data(), (uint32_t)v5.size(), nullptr), -1);
    Bytes tiny = w.Build();
    // Both lengths are too short for a valid archive. This checks that the header checks look at
    // the given size, not the buffer's real size.
    EXPECT_EQ(OpenArchiveInMemory(&state, tiny.data(), 7, nullptr), -1);
    EXPECT_EQ(OpenArchiveInMemory(&state, tiny.data(), 20, nullptr), -1);
}

TEST(ArchiveReader, NameKeys) {
    ArchiveState state;
    InitArchiveState(&state);
    ArchiveNameKey k;
    int32_t consumed = 0;
    EXPECT_EQ(MakeArchiveNameKey(&state, "ab.c\\rest", &k, &consumed), 0);
    // The key stops at the backslash, so consumed counts only the 4 bytes of "ab.c". The checksum
    // is the sum of the upper-cased bytes.
    EXPECT_EQ(consumed, 4);
    EXPECT_EQ(k.wordCount, 2); // 4 bytes need a fifth zero byte
    EXPECT_EQ(k.checksum, 'A' + 'B' + '.' + 'C');
    EXPECT_EQ(std::string((const char*)k.name, 8), std::string("AB.C\0\0\0\0", 8));
    // Two-byte characters are kept as they are, even when their trail byte is a letter.
    EXPECT_EQ(MakeArchiveNameKey(&state, "\x83\x61z", &k, &consumed), 0);
    EXPECT_EQ(std::string((const char*)k.name), "\x83\x61Z");
    std::string longName(1021, 'a');
    // A 1021-byte name is refused, and no key is made.
    EXPECT_EQ(MakeArchiveNameKey(&state, longName.c_str(), &k, &consumed), -1);
}

// Field damage in the descrambled image; every case must fail or read nothing, never out of bounds.
TEST(ArchiveReader, DamagedArchivesFailInMemoryAndFromDisk) {
    Writer w = SampleArchive(2);
    const Bytes plain = w.BuildPlain();
    const testarchive::Layout L = w.layout;
    // Table offsets in the layout are relative to the block, so the block offset is added to get
    // image positions for Put32.
    uint32_t fileTable = L.blockOffset + L.fileTableOffset;
    uint32_t dirTable = L.blockOffset + L.directoryTableOffset;
    struct Damage {
        const char* what;
        size_t at;
        uint32_t value;
    } damages[] = {
        {"block size past the end", 4, 0x7FFFFFF0},
        {"data start past the end", 8, 0x7FFFFFF0},
        {"block offset past the end", 12, 0xFFFFFF00},
        {"file table outside the block", 16, 0xFFFFFFF0},
        {"directory table outside the block", 20, 0xFFFFFFF0},
        {"root's record count huge", dirTable + 8, 0x10000000},
        {"root's first record outside", dirTable + 12, 0xFFFFFFF0},
        {"name offset outside", fileTable + 0, 0xFFFFFFF0},
        {"data offset outside", fileTable + 32, 0xFFFFFF00},
        {"size past the data", fileTable + 36, 0x01000000},
        {"directory record outside", fileTable + 2 * 44 + 32, 0xFFFFFF00},
        {"parent outside", dirTable + 16 + 4, 0xFFFFFF00},
        {"packed size too large", fileTable + 44 + 40, 0x7FFFFFF0},
        {"packed block corrupted", L.dataStart + 10 + 4, 0x7FFFFFF0},
    };
    TempDir dir;
    char oldCwd[MAX_PATH];
    // Archive-aware paths below are relative, so the working directory moves into the temporary
    // directory and is restored at the end.
    GetCurrentDirectoryA(MAX_PATH, oldCwd);
    ASSERT_TRUE(SetCurrentDirectoryA(dir.path().c_str()));
    int n = 0;
    for (auto& d : damages) {
        Bytes image = plain;
        // Each case changes exactly one 32-bit field of a fresh copy of the plain image, then
        // scrambles it as a built archive would be.
        Writer::Put32(image, d.at, d.value);
        Writer::Scramble(image);
        ArchiveState state;
        InitArchiveState(&state);
        // Passing means no crash. Whether an open succeeds or fails is not checked, only that the
        // following lookups, reads and directory changes stay in bounds.
        if (OpenArchiveInMemory(&state, image.data(), (uint32_t)image.size(), nullptr) == 0) {
            for (const char* p : {"PIC.BMP", "packed.txt", "DIR\\FILE.BMP", "DIR\\SUB\\DEEP.TXT", "EMPTY\\X"})
                StoredBytes(&state, p);
            ChangeArchiveDirectory(&state, "DIR\\SUB", 0, nullptr);
            ChangeArchiveDirectory(&state, "..", 0, nullptr);
            CloseArchiveState(&state);
        }
        // The same archive on disk through the archive-aware table.
        std::string name = "dmg" + std::to_string(n++);
        // Each case gets its own file name, so archives kept open by earlier cases are never
        // reused for this image.
        testfiles::WriteFileBytes(dir / (name + ".tsk"), image);
        for (const char* p : {"\\PIC.BMP", "\\packed.txt", "\\DIR\\FILE.BMP", "\\DIR\\SUB\\DEEP.TXT"}) {
            EngineFileHandle h = OpenArchiveAwareFile((name + p).c_str(), 0, 1, 0);
            if (!h) continue;
            char buf[4096];
            while (ReadArchiveAwareFile(buf, 1, sizeof buf, h) > 0) {
            }
            CloseArchiveAwareFile(h);
        }
        DWORD_PTR f = FindFirstArchiveAware((name + "\\*").c_str(), nullptr);
        if (f != (DWORD_PTR)-1) {
            FindFileRecord r;
            while (FindNextArchiveAware(f, &r) == 0) {
            }
            FindCloseArchiveAware(f);
        }
    }
    // A truncated archive: its header promises more than the file holds.
    Bytes cut = plain;
    Writer::Scramble(cut);
    // Three bytes are removed after scrambling, so the header still parses but promises bytes the
    // file lacks; the open must fail.
    cut.erase(cut.end() - 3, cut.end());
    testfiles::WriteFileBytes(dir / "cut.tsk", cut);
    EXPECT_EQ(OpenArchiveAwareFile("cut\\PIC.BMP", 0, 1, 0), 0u);
    // Archives opened by these lookups are released before the directory they live in goes away.
    ReleaseUnusedArchives();
    SetCurrentDirectoryA(oldCwd);
}

// An archive next to the working directory, opened through the default file table.
class ArchiveAwareTest : public ::testing::Test {
  protected:
    void SetUp() override {
        GetCurrentDirectoryA(MAX_PATH, oldCwd_);
        ASSERT_TRUE(SetCurrentDirectoryA(dir_.path().c_str()));
        // A null table installs the default archive-aware file functions used by the Engine calls
        // below.
        SetFileFunctionTable(nullptr);
        Writer w = SampleArchive(2);
        w.AddFile("SUB\\x.txt", Text("x"));
        w.AddFile("SUB\\pk.bmp", Text("0123456789"), true);
        testfiles::WriteFileBytes(dir_ / "DATA.TSK", w.Build());
        // A real directory named like the archive, with a file the archive lacks, shows that the
        // archive wins over the disk.
        ASSERT_TRUE(CreateDirectoryA((dir_ / "data").c_str(), nullptr));
        testfiles::WriteFileText(dir_ / "data\\other.bmp", "on disk");
        testfiles::WriteFileText(dir_ / "plain.txt", "plain");
    }
    void TearDown() override {
        ReleaseUnusedArchives();
        SetCurrentDirectoryA(oldCwd_);
        // Clearing the log folder keeps later tests from writing Log.txt into a removed temporary
        // directory.
        g_logState.folder[0] = 0;
    }

    std::string ReadAll(const char* path, int async = 0) {
        EngineFileHandle h = OpenEngineFile(path, 0, 1, async);
        if (!h) return "<fail>";
        std::string out;
        // A 7-byte buffer forces many reads that cross the 10-byte and 3004-byte file sizes
        // unevenly.
        char buf[7];
        for (;;) {
            uint32_t n = ReadEngineFile(buf, 1, sizeof buf, h);
            // For asynchronous handles, a read only starts the transfer; the loop waits until the
            // handle is idle before it uses n.
            while (!CheckEngineFileIdle(h))
                Sleep(1);
            if (n == 0) break;
            out.append(buf, n);
        }
        // The end flag becomes -1 only after a read returned nothing, which is how this loop
        // stops.
        EXPECT_EQ(TestEngineFileEnd(h), -1);
        CloseEngineFile(h);
        return out;
    }

    std::string LogText() {
        HANDLE h =
            CreateFileA((dir_ / "Log.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return "";
        std::string s(GetFileSize(h, nullptr), 0);
        DWORD done;
        ReadFile(h, s.data(), (DWORD)s.size(), &done, nullptr);
        CloseHandle(h);
        return s;
    }

    TempDir dir_;
    char oldCwd_[MAX_PATH];
};

TEST_F(ArchiveAwareTest, OpensOutOfTheArchiveOnly) {
    EXPECT_EQ(ReadAll("data\\pic.bmp"), "0123456789");
    EXPECT_EQ(ReadAll((dir_.path() + "/DATA/Packed.TXT").c_str()), std::string(3000, 'p') + "tail");
    EXPECT_EQ(ReadAll("data\\dir\\sub\\deep.txt"), "deep");
    EXPECT_EQ(ReadAll("data\\表\\ソ.txt"), "sjis");
    // An archive that lacks the file fails the open, although the file exists on disk.
    EXPECT_EQ(OpenEngineFile("data\\other.bmp", 0, 1, 0), 0u);
    EXPECT_EQ(ReadAll("plain.txt"), "plain");
    // Asynchronous reads (unpacked and packed) give the same bytes once idle.
    EXPECT_EQ(ReadAll("data\\pic.bmp", 1), "0123456789");
    EXPECT_EQ(ReadAll("data\\packed.txt", 1), std::string(3000, 'p') + "tail");
    EXPECT_EQ(ReadAll("plain.txt", 1), "plain");
}

TEST_F(ArchiveAwareTest, ElementReadsSeeksAndEnd) {
    for (const char* path : {"data\\PIC.BMP", "data\\sub\\PK.BMP"}) { // stored as is and packed
        SCOPED_TRACE(path);
        EngineFileHandle h = OpenEngineFile(path, 0, 1, 0);
        ASSERT_NE(h, 0u);
        // Handles for archive elements have all four top bits set.
        EXPECT_EQ(h & 0xF0000000u, 0xF0000000u);
        char buf[16] = {};
        // Asking for 3 elements of 4 bytes copies all 10 bytes but counts only whole elements: 10
        // / 4 = 2.
        EXPECT_EQ(ReadEngineFile(buf, 4, 3, h), 2u); // all 10 bytes copied, 2 whole elements counted
        EXPECT_EQ(std::string(buf, 10), "0123456789");
        // The file is not yet at its end, because the short read still delivered bytes.
        EXPECT_EQ(TestEngineFileEnd(h), 0);
        EXPECT_EQ(ReadEngineFile(buf, 4, 3, h), 0u);
        EXPECT_EQ(TestEngineFileEnd(h), -1);
        struct Seek {
            int32_t offset, origin, expect;
        } seeks[] = {{50, 0, 10}, {-5, 0, 0}, {4, 1, 4}, {-3, 2, 7}, {5, 2, 10}, {3, 9, 3}};
        for (auto& s : seeks) {
            EXPECT_EQ(SeekEngineFile(h, s.offset, s.origin), 0);
            EXPECT_EQ(TellEngineFile(h), s.expect);
        }
        EXPECT_EQ(ReadEngineFile(buf, 1, 3, h), 3u);
        EXPECT_EQ(std::string(buf, 3), "345");
        SeekEngineFile(h, 50, 0);
        EXPECT_EQ(ReadEngineFile(buf, 1, 1, h), 0u);
        EXPECT_EQ(TestEngineFileEnd(h), -1);
        // An element size of 0 reads nothing.
        EXPECT_EQ(ReadEngineFile(buf, 0, 3, h), 0u);
        EXPECT_EQ(CloseEngineFile(h), 0);
    }
    {
        EngineFileHandle h = OpenEngineFile("data\\PIC.BMP", 0, 1, 0);
        CloseEngineFile(h);
        char buf[4];
        // Closed, failed (0) and foreign handles are refused by every slot.
        for (EngineFileHandle bad :
             {h, (EngineFileHandle)0, (EngineFileHandle)1, (EngineFileHandle)0xF0000200u}) {
            EXPECT_EQ(CloseEngineFile(bad), -1);
            EXPECT_EQ(TellEngineFile(bad), -1);
            EXPECT_EQ(SeekEngineFile(bad, 0, 0), -1);
            EXPECT_EQ(ReadEngineFile(buf, 1, 1, bad), 0u);
            EXPECT_EQ(TestEngineFileEnd(bad), -1);
            EXPECT_EQ(CheckEngineFileIdle(bad), -1);
        }
    }
}

TEST_F(ArchiveAwareTest, FindsInArchiveDirectories) {
    auto find = [](const char* pattern) {
        std::vector<std::string> names;
        FindFileRecord r;
        DWORD_PTR h = g_fileFunctions.findFirst(pattern, &r);
        if (h == (DWORD_PTR)-1) return names;
        do
            names.push_back(r.name + std::string(r.isDirectory ? "/" : ""));
        while (g_fileFunctions.findNext(h, &r) == 0);
        EXPECT_EQ(g_fileFunctions.findClose(h), 0);
        return names;
    };
    // Inside an archive subdirectory, "./" and "../" come first, then files in stored order. The
    // lambda adds the "/" suffix to directories.
    EXPECT_EQ(find("data\\sub\\*.*"), (std::vector<std::string>{"./", "../", "x.txt", "pk.bmp"}));
    // At the archive root there is no "../". The directories' names have no dot, so "*.*" skips
    // them.
    EXPECT_EQ(find("data\\*.*"), (std::vector<std::string>{"./", "PIC.BMP", "packed.txt"}));
    EXPECT_EQ(find("data\\*"),
              (std::vector<std::string>{"./", "PIC.BMP", "packed.txt", "DIR/", "表/", "EMPTY/", "SUB/"}));
    EXPECT_EQ(find("data\\dir\\file.bmp"), (std::vector<std::string>{"FILE.BMP"}));
    EXPECT_EQ(find("data\\nope\\*"), std::vector<std::string>{});
    EXPECT_EQ(find("*.txt"), std::vector<std::string>{"plain.txt"}); // no archive: the plain find

    FindFileRecord r;
    DWORD_PTR h = g_fileFunctions.findFirst("data\\pic.bmp", &r);
    ASSERT_NE(h, (DWORD_PTR)-1);
    EXPECT_EQ(r.sizeLow, 10u);
    DateTimeRecord expect;
    // The expected time is the stored time plus 36,000,000,000 ticks of 100 ns, which is 3600
    // seconds, converted as the reader converts FILETIME values.
    FILETIME t{(DWORD)(testarchive::kStoredTime + 36000000000ULL),
               (DWORD)((testarchive::kStoredTime + 36000000000ULL) >> 32)};
    FileTimeToDateTime(&t, &expect);
    EXPECT_EQ(memcmp(&r.lastWriteTime, &expect, sizeof expect), 0);
    g_fileFunctions.findClose(h);

    EXPECT_EQ(MatchWildcard("*.BMP", "A.B.BMP"), 0);
    EXPECT_EQ(MatchWildcard("*.BMP", "A.BMPX"), -1);
    EXPECT_EQ(MatchWildcard("A?C*", "ABCDEF"), 0);
    EXPECT_EQ(MatchWildcard("A?C", "AC"), -1);
    EXPECT_EQ(MatchWildcard("*表*", "X表Y"), 0);
    // The match must not begin on the trail byte of a two-byte character, so only the
    // whole-character alignment would count.
    EXPECT_EQ(MatchWildcard("*\x95\x5c", "\x83\x95\x5c"), -1); // no match starting on a trail byte
}

TEST_F(ArchiveAwareTest, ReferencesTableLimitsAndCurrentDirectory) {
    EngineFileHandle h = OpenEngineFile("data\\pic.bmp", 0, 1, 0);
    ASSERT_NE(h, 0u);
    int32_t index = -1;
    char rest[260], archivePath[kArchivePathMax];
    // The remainder after the archive prefix comes back upper-cased, and the archive path ends in
    // the archive's file name.
    ASSERT_EQ(FindArchiveForPath("data\\x", &index, archivePath, rest), 0);
    EXPECT_STREQ(rest, "X");
    EXPECT_EQ(std::string(archivePath).substr(std::string(archivePath).size() - 9), "\\DATA.TSK");
    ArchiveRecord* a = GetOpenArchive(index);
    ASSERT_NE(a, nullptr);
    // One reference belongs to the open handle and one to this search.
    EXPECT_EQ(a->refCount, 2);
    a->refCount--; // give back the search's reference
    ReleaseUnusedArchives();
    EXPECT_EQ(GetOpenArchive(index), a) << "an archive in use stays open";
    CloseEngineFile(h);
    EXPECT_EQ(a->refCount, 0);
    // Only archives whose reference count is 0 are released; after the close, the slot is empty.
    ReleaseUnusedArchives();
    EXPECT_EQ(GetOpenArchive(index), nullptr);
    EXPECT_EQ(ReadAll("data\\pic.bmp"), "0123456789") << "reopened by path through the prefix cache";

    // The 513th simultaneous open fails with its log line.
    strcpy(g_logState.folder, dir_.path().c_str());
    std::vector<EngineFileHandle> open;
    // Open handles alternate between archive elements and plain files, so the limit covers both
    // kinds together.
    for (int i = 0; i < kMaxOpenFiles; ++i) {
        open.push_back(OpenEngineFile(i % 2 ? "plain.txt" : "data\\pic.bmp", 0, 1, 0));
        ASSERT_NE(open.back(), 0u) << i;
    }
    EXPECT_EQ(OpenEngineFile("plain.txt", 0, 1, 0), 0u);
    EXPECT_NE(LogText().find("同時に開けるファイルの数が限界を超えました"), std::string::npos);
    for (EngineFileHandle f : open)
        EXPECT_EQ(CloseEngineFile(f), 0);

    char cwd[260];
    // getCurrentDirectory returns the working directory the fixture set.
    EXPECT_EQ(g_fileFunctions.getCurrentDirectory(cwd), 0);
    EXPECT_EQ(std::string(cwd), dir_.path());
    EXPECT_EQ(g_fileFunctions.setCurrentDirectory("no such directory"), -1);
    EXPECT_EQ(g_fileFunctions.setCurrentDirectory("data"), 0);
    EXPECT_EQ(g_fileFunctions.setCurrentDirectory(".."), 0);
}

TEST_F(ArchiveAwareTest, DamagedPackedDataIsLogged) {
    strcpy(g_logState.folder, dir_.path().c_str());
    Writer w(2);
    w.AddFile("P.TXT", Text(std::string(100, 'q')), true);
    Bytes plain = w.BuildPlain();
    // Flipping the low bit of the block's first byte changes its stored unpacked size. The open
    // then fails during decoding rather than at lookup.
    plain[w.layout.dataStart] ^= 1; // the block's unpacked size no longer matches the record
    Writer::Scramble(plain);
    testfiles::WriteFileBytes(dir_ / "BAD.TSK", plain);
    EXPECT_EQ(OpenEngineFile("bad\\p.txt", 0, 1, 0), 0u);
    EXPECT_NE(LogText().find("ＴＳＫファイル内の圧縮データが壊れています"), std::string::npos);
    // A file in the archive's place that is no archive counts as absent, with a log line.
    testfiles::WriteFileBytes(dir_ / "JUNK.TSK", Noise(100, 7));
    EXPECT_EQ(OpenEngineFile("junk\\a.txt", 0, 1, 0), 0u);
    EXPECT_NE(LogText().find("ＴＳＫファイルではないか、壊れています"), std::string::npos);
}

} // namespace

namespace {

TEST(ArchiveReader, FromDiskAndLoadedIntoMemory) {
    TempDir dir;
    Writer w = SampleArchive(1);
    testfiles::WriteFileBytes(dir / "v1.tsk", w.Build(nullptr, true)); // the fallback key
    Writer w2 = SampleArchive(2);
    const Bytes image2 = w2.Build();
    testfiles::WriteFileBytes(dir / "v2.tsk", image2);

    ArchiveState state;
    InitArchiveState(&state);
    ASSERT_EQ(OpenArchiveFromFile(&state, (dir / "v1.tsk").c_str(), nullptr), 0);
    // Opened from a file, the archive keeps no image, so GetArchiveImage gives null and lookups
    // still work from the tables.
    EXPECT_EQ(state.inMemory, 0);
    EXPECT_EQ(GetArchiveImage(&state), nullptr);
    EXPECT_NE(FindArchiveFileRecord("DIR\\SUB\\DEEP.TXT", &state), nullptr);
    EXPECT_EQ(OpenArchiveFromFile(&state, (dir / "v1.tsk").c_str(), nullptr), -1) << "already open";
    CloseArchiveState(&state);
    EXPECT_EQ(OpenArchiveFromFile(&state, (dir / "missing.tsk").c_str(), nullptr), -1);

    // Loading runs both ways: synchronous, and asynchronous with the load finished on demand.
    for (int async : {0, 1}) {
        InitArchiveState(&state);
        ASSERT_EQ(LoadArchiveIntoMemory(&state, (dir / "v2.tsk").c_str(), nullptr, async), 0);
        auto* image = static_cast<uint8_t*>(GetArchiveImage(&state)); // finishes a pending load
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(state.loadPending, 0);
        EXPECT_EQ(StoredBytes(&state, "PACKED.TXT"), std::string(3000, 'p') + "tail");
        EXPECT_EQ(StoredBytes(&state, "dir\\sub\\deep.txt"), "deep");
        // The image is the descrambled file.
        Bytes plain = image2;
        // Scrambling the built image again gives the plain bytes, which the loaded image must
        // equal.
        Writer::Scramble(plain);
        EXPECT_EQ(Bytes(image, image + plain.size()), plain);
        EXPECT_EQ(CloseArchiveState(&state), 0);
    }
    // Closing while the load is still pending frees everything.
    InitArchiveState(&state);
    ASSERT_EQ(LoadArchiveIntoMemory(&state, (dir / "v2.tsk").c_str(), nullptr, 1), 0);
    // Closing must also free the image of a load that has not finished, leaving the image pointer
    // null.
    EXPECT_EQ(CloseArchiveState(&state), 0);
    EXPECT_EQ(state.image, nullptr);
}

} // namespace
