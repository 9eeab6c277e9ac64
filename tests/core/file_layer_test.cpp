/*
 * Checks the engine's file layer by running its calls on real temporary files and in-memory data,
 * then comparing counts, positions and bytes with expected values. It covers element counting and
 * end flags for the in-memory stream and for engine files under each cache/async flag pair, and
 * threaded-file reads across read-ahead and a seek. It also covers full-path building,
 * temporary-file creation, directory search through the plain table, and swapping the installed
 * function table. Tests that install a table or inject call failures undo them before returning,
 * so the next test starts with the default table and no injected failures.
 */
#include "core/file_layer.h"
#include "core/archive_files.h"
#include "platform/testing.h"
#include "tests/core/file_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using testfiles::TempDir;

TEST(MemoryStream, PartialLastElementAndClampedSeeks) {
    const char data[] = "0123456789";
    // Ten bytes, not the eleven of the literal, so the terminating zero is outside the stream.
    MemoryBlockStream* s = OpenMemoryStream(data, 10);
    ASSERT_NE(s, nullptr);
    const StreamFunctions* f = GetMemoryStreamFunctions();
    StreamValue v = reinterpret_cast<StreamValue>(s);
    char buf[16] = {};
    // Three 4-byte elements would need 12 bytes. Only two whole elements (8 bytes) fit in the 10
    // available, so the count is 2.
    EXPECT_EQ(f->read(buf, 4, 3, v), 2u);
    EXPECT_EQ(std::string(buf, 8), "01234567");
    // The end flag is still 0 here, and it stays 0 after the partial read below has used up the
    // last bytes. It turns to 1 only after a read that returns nothing.
    EXPECT_EQ(f->endTest(v), 0);
    memset(buf, 0, sizeof buf);
    EXPECT_EQ(f->read(buf, 4, 3, v), 1u); // the partial element is delivered and counted
    EXPECT_EQ(std::string(buf), "89");
    EXPECT_EQ(f->endTest(v), 0);
    EXPECT_EQ(f->read(buf, 4, 3, v), 0u);
    EXPECT_EQ(f->endTest(v), 1);

    // Each row is an offset, an origin (0 start, 1 current, 2 end) and the expected position.
    // Targets outside 0..10 are clamped, for example -20 from the current 3 gives 0 and +5 from
    // the end gives 10.
    struct Seek {
        int32_t offset, origin, expect;
    } seeks[] = {{-5, 0, 0},  {15, 0, 10}, {3, 0, 3},  {2, 1, 5},
                 {-20, 1, 0}, {-4, 2, 6},  {5, 2, 10}, {0, 7, 7}};
    for (auto& sk : seeks) {
        // Every seek succeeds, even a clamped one, and none sets the end flag.
        EXPECT_EQ(f->seek(v, sk.offset, sk.origin), 0);
        EXPECT_EQ(f->tell(v), sk.expect) << sk.offset << "/" << sk.origin;
        EXPECT_EQ(f->endTest(v), 0);
    }
    // 2^31 x 2 bytes must not wrap to 0 and report 2 elements: the rest is one partial element.
    f->seek(v, 0, 0);
    // 0x80000000 * 2 is 2^32, which is 0 in 32 bits. The stream must still hand over the 10 bytes
    // as one partial element and move to 10.
    EXPECT_EQ(f->read(buf, 0x80000000u, 2, v), 1u);
    EXPECT_EQ(f->tell(v), 10);
    EXPECT_EQ(f->idleCheck(v), 1);
    EXPECT_EQ(f->close(v), 0);
}

// The plain file table opened with each combination of the cache and async flags.
class ThreadedFileTest : public ::testing::TestWithParam<std::pair<int, int>> {
  protected:
    // Each case runs against the plain table, and TearDown puts the default back with a null
    // argument.
    void SetUp() override { SetFileFunctionTable(&g_plainFileFunctions); }
    void TearDown() override { SetFileFunctionTable(nullptr); }

    // With the async flag a read may still be running when it returns, so this polls the idle
    // check at 1 ms intervals before the test looks at the buffer.
    uint32_t ReadWait(void* buf, uint32_t size, uint32_t count, EngineFileHandle h) {
        uint32_t n = ReadEngineFile(buf, size, count, h);
        while (!CheckEngineFileIdle(h))
            Sleep(1);
        return n;
    }
    TempDir dir_;
};

TEST_P(ThreadedFileTest, WholeElementsEndFlagAndSeeks) {
    auto [cache, async] = GetParam();
    testfiles::WriteFileText(dir_ / "ten.bin", "0123456789");
    EngineFileHandle h = OpenEngineFile((dir_ / "ten.bin").c_str(), cache, 1, async);
    ASSERT_NE(h, 0u);
    char buf[16] = {};
    // As with the memory stream, 10 bytes hold two whole 4-byte elements.
    EXPECT_EQ(ReadWait(buf, 4, 3, h), 2u);
    EXPECT_EQ(std::string(buf), "01234567");
    EXPECT_EQ(TestEngineFileEnd(h), 0);
    memset(buf, 0, sizeof buf);
    // Unlike the memory stream, the engine file layer drops the trailing 2 bytes. The buffer stays
    // zeroed, the end flag becomes -1 and the position stays at 8.
    EXPECT_EQ(ReadWait(buf, 4, 3, h), 0u); // the trailing partial element is never read
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(TestEngineFileEnd(h), -1);
    EXPECT_EQ(TellEngineFile(h), 8);

    // A successful seek clears the end flag.
    EXPECT_EQ(SeekEngineFile(h, 3, 0), 0);
    EXPECT_EQ(TestEngineFileEnd(h), 0);
    EXPECT_EQ(ReadWait(buf, 1, 4, h), 4u);
    EXPECT_EQ(std::string(buf, 4), "3456");
    // Two bytes back from the end of the 10-byte file is position 8.
    EXPECT_EQ(SeekEngineFile(h, -2, 2), 0);
    EXPECT_EQ(ReadWait(buf, 2, 1, h), 1u);
    EXPECT_EQ(std::string(buf, 2), "89");
    // Past the end: reads report the end, not a wrapped count.
    EXPECT_EQ(SeekEngineFile(h, 50, 0), 0);
    EXPECT_EQ(ReadWait(buf, 1, 4, h), 0u);
    EXPECT_EQ(TestEngineFileEnd(h), -1);
    // A negative target is refused and changes nothing.
    EXPECT_EQ(SeekEngineFile(h, -1, 0), -1);
    EXPECT_EQ(TellEngineFile(h), 50);
    EXPECT_EQ(SeekEngineFile(h, 1, 0), 0);
    // A zero element size reads nothing, and the handle is idle afterwards.
    EXPECT_EQ(ReadWait(buf, 0, 4, h), 0u);
    EXPECT_EQ(CheckEngineFileIdle(h), 1);
    CloseEngineFile(h);
}

// Runs the fixture's test once for each of the four (cache, async) pairs.
INSTANTIATE_TEST_SUITE_P(Flags, ThreadedFileTest,
                         ::testing::Values(std::make_pair(0, 0), std::make_pair(1, 0), std::make_pair(0, 1),
                                           std::make_pair(1, 1)));

TEST(ThreadedFile, CachedReadsMatchTheFileAcrossReadAhead) {
    TempDir dir;
    std::vector<uint8_t> data(400000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (uint8_t)(i * 7 + i / 251);
    testfiles::WriteFileBytes(dir / "big.bin", data);
    ThreadedFile* f = OpenThreadedFile((dir / "big.bin").c_str(), 1, 1, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->fileSize, data.size());
    std::vector<uint8_t> got(data.size());
    uint32_t pos = 0;
    // Pieces of varying size, with idle pauses that let the read-ahead fill the cache.
    for (uint32_t piece : {1000u, 5u, 70000u, 131072u, 3u, 100000u, 200000u}) {
        if (piece == 70000u || piece == 100000u) Sleep(250);
        uint32_t n = ReadThreadedFile(got.data() + pos, 1, piece, f);
        pos += n;
        EXPECT_EQ(TellThreadedFile(f), (int32_t)pos);
    }
    EXPECT_EQ(pos, data.size());
    EXPECT_EQ(got, data);
    // A seek empties the cache; reading from there still gives the file's bytes.
    EXPECT_EQ(SeekThreadedFile(f, 123457, 0), 0);
    Sleep(250);
    uint8_t small[300];
    // 100 elements of 3 bytes are 300 bytes, read from offset 123457.
    EXPECT_EQ(ReadThreadedFile(small, 3, 100, f), 100u);
    EXPECT_EQ(memcmp(small, data.data() + 123457, 300), 0);
    EXPECT_EQ(CloseThreadedFile(f), 0);
}

TEST(ThreadedFile, OpenFailures) {
    TempDir dir;
    // A missing file fails with either last flag value.
    EXPECT_EQ(OpenThreadedFile((dir / "missing").c_str(), 0, 1, 0), nullptr);
    EXPECT_EQ(OpenThreadedFile((dir / "missing").c_str(), 1, 1, 1), nullptr);
    testfiles::WriteFileText(dir / "f", "x");
    // The file-access thread's own open fails.
    TestFailCall("CreateFileA", 1, 1);
    EXPECT_EQ(OpenThreadedFile((dir / "f").c_str(), 0, 1, 1), nullptr);
    TestFailCall("CreateEventA", 1);
    EXPECT_EQ(OpenThreadedFile((dir / "f").c_str(), 1, 1, 0), nullptr);
    TestClearFailures();
    // With the failure injections cleared, the same open succeeds and the handle closes with 0.
    ThreadedFile* f = OpenThreadedFile((dir / "f").c_str(), 0, 1, 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(CloseThreadedFile(f), 0);
}

TEST(FullPath, Forms) {
    struct Case {
        // Each case gives a path, the current directory to resolve it against, and the expected
        // full path.
        const char *path, *cwd, *expect;
    } cases[] = {
        {"..\\x.bmp", "D:\\game\\data", "D:\\game\\x.bmp"},
        {"\\x", "D:\\a", "D:\\x"},
        {"\\\\srv\\s\\f", "D:\\a", "\\\\srv\\s\\f"},
        {"E:pic\\a.bmp", "D:\\a", "E:\\pic\\a.bmp"},
        {"E:\\.\\p\\\\q/r", "D:\\a", "E:\\p\\q\\r"},
        {"sub/./x.bmp", "D:\\game\\", "D:\\game\\sub\\x.bmp"},
        {"a\\..\\..\\..\\..\\b", "D:\\g\\h", "D:\\b"}, // ".." stops at the drive's colon
        {"a\\.", "D:\\g", "D:\\g\\a\\."},              // a last component is kept as it is
        {"a\\..", "D:\\g", "D:\\g\\a\\.."},
        {"表\\ソ.txt", "C:\\能", "C:\\能\\表\\ソ.txt"}, // trail bytes 0x5C are not separators
        {"..\\x", "C:\\能", "C:\\x"},
    };
    for (auto& c : cases) {
        char out[260] = {};
        EXPECT_EQ(BuildFullPath(c.path, out, c.cwd), 0) << c.path;
        EXPECT_STREQ(out, c.expect) << c.path;
    }
    char out[260];
    // A null path gives the current directory itself.
    EXPECT_EQ(BuildFullPath(nullptr, out, "D:\\x"), 0);
    EXPECT_STREQ(out, "D:\\x");
    // Too long for 260 characters: refused instead of overrunning the buffer.
    std::string longName(300, 'a');
    EXPECT_EQ(BuildFullPath(longName.c_str(), out, "D:\\x"), -1);
    // The current directory from the file table.
    char cwd[260];
    ASSERT_GT(GetCurrentDirectoryA(260, cwd), 0u);
    // A null current directory makes the function use the process's own, which is compared against
    // GetCurrentDirectoryA.
    ASSERT_EQ(BuildFullPath("q.txt", out, nullptr), 0);
    EXPECT_EQ(std::string(out), std::string(cwd) + "\\q.txt");
}

TEST(TempFile, CreatesAndFailsCleanly) {
    char name[260];
    HANDLE h = CreateTempFileForWrite(name);
    ASSERT_NE(h, nullptr);
    char tmp[260];
    GetTempPathA(260, tmp);
    // The created name must start with the temporary folder followed by "tmp".
    EXPECT_EQ(std::string(name).substr(0, strlen(tmp) + 3), std::string(tmp) + "tmp");
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(h, "abc", 3, &done, nullptr));
    CloseHandle(h);
    HANDLE r = CreateFileA(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(r, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(r, nullptr), 3u);
    CloseHandle(r);
    EXPECT_TRUE(DeleteFileA(name));

    // A marker checks that a failing call leaves the caller's buffer as it was.
    strcpy(name, "untouched");
    // Each of the two system calls is made to fail in turn, and in both cases the function returns
    // a null handle.
    TestFailCall("CreateFileA");
    EXPECT_EQ(CreateTempFileForWrite(name), nullptr);
    TestFailCall("GetTempFileNameA");
    EXPECT_EQ(CreateTempFileForWrite(name), nullptr);
    TestClearFailures();
    EXPECT_STREQ(name, "untouched");
}

TEST(PlainFind, RecordsThroughThePlainTable) {
    TempDir dir;
    testfiles::WriteFileText(dir / "a.txt", "12345");
    testfiles::WriteFileText(dir / "b.txt", "");
    ASSERT_TRUE(CreateDirectoryA((dir / "sub.txt").c_str(), nullptr));
    testfiles::WriteFileText(dir / "c.bin", "");
    const FileFunctionTable& t = g_plainFileFunctions;
    FindFileRecord r;
    // The pattern is upper case while the files are lower case, so matching ignores case. c.bin is
    // left out and the directory sub.txt is included.
    DWORD_PTR h = t.findFirst((dir / "*.TXT").c_str(), &r);
    ASSERT_NE(h, (DWORD_PTR)-1);
    std::vector<std::string> names{r.name};
    EXPECT_EQ(r.sizeLow, 5u);
    EXPECT_EQ(r.isDirectory, 0);
    // Only a plausibility check that the record's time fields were filled in.
    EXPECT_GE(r.lastWriteTime.year, 2020);
    while (t.findNext(h, &r) == 0) {
        names.push_back(r.name);
        if (names.back() == "sub.txt") {
            EXPECT_EQ(r.isDirectory, 1);
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt", "sub.txt"}));
    EXPECT_EQ(t.findClose(h), 0);
    // A pattern with no match returns -1 even when no record is passed.
    EXPECT_EQ(t.findFirst((dir / "*.none").c_str(), nullptr), (DWORD_PTR)-1);
}

int g_customOpens = 0;
// Counts its calls and returns the 0 handle, so the test can see that the installed table was
// used.
EngineFileHandle CustomOpen(const char*, int32_t, int32_t, int32_t) {
    ++g_customOpens;
    return 0;
}

TEST(FileTable, ReplacedAndRestored) {
    g_customOpens = 0;
    FileFunctionTable custom = g_plainFileFunctions;
    custom.open = CustomOpen;
    SetFileFunctionTable(&custom);
    EXPECT_EQ(OpenEngineFile("whatever", 0, 1, 0), 0u);
    EXPECT_EQ(g_customOpens, 1);
    SetFileFunctionTable(nullptr);
    // Passing null reinstalls the archive-aware table by default.
    EXPECT_EQ(g_fileFunctions.open, g_archiveAwareFileFunctions.open);
    g_usePlainFileFunctions = 1;
    SetFileFunctionTable(nullptr);
    // With the plain-functions flag set, null installs the plain table instead. The flag is then
    // cleared and the default reinstalled for later tests.
    EXPECT_EQ(g_fileFunctions.open, g_plainFileFunctions.open);
    g_usePlainFileFunctions = 0;
    SetFileFunctionTable(nullptr);
    // The file stream table forwards to the installed table.
    EXPECT_EQ(GetFileStreamFunctions()->read, ReadEngineFile);
    EXPECT_EQ(GetMemoryStreamFunctions()->read, ReadMemoryStream);
}

} // namespace
