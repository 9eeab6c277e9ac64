/*
 * Exercises the tracked heap, where every user pointer has a header in front of it that
 * TrackedHeaderOf reaches. The header's record holds the tail of the file text, a line, a serial,
 * a size and links to the newer and older blocks. Live blocks form a list whose head is the newest
 * block, and an anchor stays when no block is live. Totals, the dump, the integrity check and the
 * logging switches all read that list. Because the heap is shared across tests, each test compares
 * against totals taken at its start and frees what it allocates.
 */
#include "log_capture.h"

#include "core/file_layer.h"
#include "core/tracked_memory.h"

#include <cstring>

namespace {
// This works on any pointer the allocator returned, including a memory stream.
std::string recordFile(const void* p) {
    return TrackedHeaderOf(p)->record.file;
}

// The log's text after the time prefix of its first line.
std::string body(const std::string& log) {
    // Lines from the capture start with a time prefix such as "0:", so everything up to the first
    // colon is dropped.
    size_t colon = log.find(':');
    return colon == std::string::npos ? log : log.substr(colon + 1);
}

TEST(TrackedMemory, StoresTheLastFifteenCharactersOfTheFileText) {
    struct Case {
        const char* file;
        const char* stored;
    } cases[] = {
        {"abcdefghijklmnopqrstuvwxyz0123", "pqrstuvwxyz0123"},
        {"abcdefghijklmno", "abcdefghijklmno"},
        {"short.cpp", "short.cpp"},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        void* p = AllocTrackedMemory(8, c.file, -1);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(recordFile(p), c.stored) << (c.file ? c.file : "null");
        // The line -1 is stored as 65535.
        EXPECT_EQ(TrackedHeaderOf(p)->record.line, 65535);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        FreeTrackedMemory(p);
    }
}

TEST(TrackedMemory, EngineBlocksRecordTheFileAndLineThatMadeThem) {
    void* p = TRACKED_ALLOC(4);
    // The macro records the caller's own file and line. The file kept is "memory_test.cpp", the
    // last 15 characters of this path.
    const int line = __LINE__ - 1;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(recordFile(p), "memory_test.cpp");
    EXPECT_EQ(TrackedHeaderOf(p)->record.line, line);
    FreeTrackedMemory(p);
    MemoryBlockStream* stream = OpenMemoryStream("abc", 3);
    ASSERT_NE(stream, nullptr);
    // The stream's block is allocated by code in file_layer.cpp, so its record holds the last 15
    // characters of that path, slash included.
    EXPECT_EQ(recordFile(stream), "/file_layer.cpp");
    EXPECT_GT(TrackedHeaderOf(stream)->record.line, 0);
    CloseMemoryStream(StreamValue(stream));
}

TEST(TrackedMemory, FreeingEverythingLeavesTheAnchorAndAnEmptyDump) {
    LogCapture log;
    TrackedMemoryTotals before = GetTrackedMemoryTotals();
    const TrackedBlockHeader* headBefore = GetTrackedListHead();
    void* a = AllocTrackedMemory(10, "a.cpp", 1);
    void* b = AllocTrackedMemory(20, "b.cpp", 2);
    EXPECT_EQ(GetTrackedMemoryTotals().totalSize, before.totalSize + 30);
    EXPECT_EQ(GetTrackedMemoryTotals().blockCount, before.blockCount + 2);
    EXPECT_EQ(GetTrackedListHead(), TrackedHeaderOf(b));
    FreeTrackedMemory(b);
    FreeTrackedMemory(a);
    FreeTrackedMemory(nullptr);
    EXPECT_EQ(GetTrackedMemoryTotals().totalSize, before.totalSize);
    EXPECT_EQ(GetTrackedMemoryTotals().blockCount, before.blockCount);
    // The exact empty list and dump can only be checked when no tracked block was live at the
    // start. The dump is a blank line, the title, a totals line and a blank line.
    if (before.blockCount == 0) {
        EXPECT_EQ(GetTrackedListHead(), GetTrackedAnchor());
        DumpTrackedAllocations();
        EXPECT_EQ(log.Read(),
                  "0:\r\n0:Alloc memory dump\r\n0:\tTotal size:0(0.000kb)  Alloc num:0\r\n0:\r\n");
    } else {
        EXPECT_EQ(GetTrackedListHead(), headBefore);
    }
}

TEST(TrackedMemory, DumpListsLiveBlocksNewestFirst) {
    LogCapture log;
    TrackedMemoryTotals before = GetTrackedMemoryTotals();
    char* a = static_cast<char*>(AllocTrackedMemory(4, "first.cpp", 7));
    // Bytes 0x01 and 0x80 show as '.' in the text between angle brackets, while the hex list shows
    // every byte.
    std::memcpy(a, "\x41\x42\x01\x80", 4);
    char* b = static_cast<char*>(AllocTrackedMemory(2048, "second.cpp", 8));
    std::memset(b, 'z', 2048);
    DumpTrackedAllocations();
    std::string text = log.Read();
    size_t second = text.find("size:2048(2.000kb)  file:second.cpp  line:8");
    size_t first = text.find("size:4(0.004kb)  file:first.cpp  line:7");
    ASSERT_NE(second, std::string::npos) << text;
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_LT(second, first);
    // Only the first 16 bytes of the 2048-byte block appear in the dump, as text and as hex.
    EXPECT_NE(text.find("data:<zzzzzzzzzzzzzzzz> [7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a]\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("data:<AB..> [41 42 01 80]\r\n"), std::string::npos);
    // Adds the 4 and 2048 bytes just allocated. The kb figures fit size/1024 to three decimals:
    // 2048 gives 2.000 and 4 gives 0.004.
    char totals[96];
    std::snprintf(totals, sizeof totals, "\tTotal size:%lld(",
                  static_cast<long long>(before.totalSize + 2052));
    EXPECT_NE(text.find(totals), std::string::npos) << text;
    FreeTrackedMemory(a);
    FreeTrackedMemory(b);
}

TEST(TrackedMemory, ZeroSizeBlocksAreLoggedByDefault) {
    LogCapture log;
    // With the default settings a one-byte block logs nothing. A zero-size block logs its
    // allocation, with an ID and empty data, and logs its free.
    void* one = AllocTrackedMemory(1, "", 0);
    EXPECT_EQ(log.Read(), "");
    void* zero = AllocTrackedMemory(0, "zero.cpp", 3);
    std::string text = body(log.Read());
    // Using rfind at position 0 makes this a prefix check on the log text.
    EXPECT_EQ(text.rfind("mem alloc  \tsize:0(0.000kb)  file:zero.cpp  line:3  ID:", 0), 0u) << text;
    EXPECT_NE(text.find("data:<> ]\r\n"), std::string::npos);
    FreeTrackedMemory(zero);
    EXPECT_NE(log.Read().find("mem free  \tsize:0"), std::string::npos);
    FreeTrackedMemory(one);
}

TEST(TrackedMemory, ReallocKeepsPlaceTakesNewSerialAndZeroFills) {
    LogCapture log;
    char* a = static_cast<char*>(AllocTrackedMemory(4, "a.cpp", 1));
    char* b = static_cast<char*>(AllocTrackedMemory(4, "b.cpp", 2));
    char* c = static_cast<char*>(AllocTrackedMemory(4, "c.cpp", 3));
    std::memcpy(b, "bbbb", 4);
    uint16_t oldSerial = TrackedHeaderOf(b)->record.serial;
    // The block keeps its place between a and c in the list. Its first 4 bytes are copied, the
    // grown part is zero-filled, and the record takes a new serial plus the new file and line.
    char* b2 = static_cast<char*>(ReallocTrackedMemory(b, 4096, "b2.cpp", 9));
    ASSERT_NE(b2, nullptr);
    EXPECT_EQ(std::memcmp(b2, "bbbb", 4), 0);
    for (int i = 4; i < 4096; ++i)
        ASSERT_EQ(b2[i], 0) << i;
    const TrackedBlockRecord& r = TrackedHeaderOf(b2)->record;
    EXPECT_NE(r.serial, oldSerial);
    EXPECT_EQ(r.size, 4096u);
    EXPECT_EQ(recordFile(b2), "b2.cpp");
    EXPECT_EQ(r.newer, TrackedHeaderOf(c));
    EXPECT_EQ(r.older, TrackedHeaderOf(a));
    EXPECT_EQ(TrackedHeaderOf(c)->record.older, TrackedHeaderOf(b2));
    EXPECT_EQ(CheckTrackedAllocations(), 0);
    // The newest block moves the list head with it.
    char* c2 = static_cast<char*>(ReallocTrackedMemory(c, 8192, "", 0));
    EXPECT_EQ(GetTrackedListHead(), TrackedHeaderOf(c2));
    // Reallocating null allocates a fresh block of the requested size.
    void* fresh = ReallocTrackedMemory(nullptr, 100, "", 0);
    EXPECT_EQ(TrackedHeaderOf(fresh)->record.size, 100u);
    EXPECT_EQ(CheckTrackedAllocations(), 0);
    for (void* p : {static_cast<void*>(a), static_cast<void*>(b2), static_cast<void*>(c2), fresh})
        FreeTrackedMemory(p);
}

TEST(TrackedMemory, HeapFailuresKeepTheOldBlockAndWriteTheDump) {
    LogCapture log;
    char* p = static_cast<char*>(AllocTrackedMemory(8, "keep.cpp", 5));
    std::memcpy(p, "keepsafe", 8);
    // Makes the named heap call fail. The call then returns null, the old block keeps its bytes
    // and size, and the failure writes a dump that lists the live blocks.
    TestFailCall("HeapReAlloc");
    EXPECT_EQ(ReallocTrackedMemory(p, 64, "", 0), nullptr);
    EXPECT_EQ(std::memcmp(p, "keepsafe", 8), 0);
    EXPECT_EQ(TrackedHeaderOf(p)->record.size, 8u);
    EXPECT_NE(log.Read().find("Alloc memory dump"), std::string::npos);
    EXPECT_NE(log.Read().find("file:keep.cpp"), std::string::npos);
    // Clearing the captured text shows that the second dump comes from the failed allocation.
    log.Restart();
    TestFailCall("HeapAlloc");
    EXPECT_EQ(AllocTrackedMemory(16, "", 0), nullptr);
    EXPECT_NE(log.Read().find("Alloc memory dump"), std::string::npos);
    TestClearFailures();
    EXPECT_EQ(CheckTrackedAllocations(), 0);
    FreeTrackedMemory(p);
}

TEST(TrackedMemory, RefusesSizesThatWouldOverflow) {
    LogCapture log;
    TrackedMemoryTotals before = GetTrackedMemoryTotals();
    // The first two sizes are near the 32-bit limit and kTrackedMaxSize+1 is just past the allowed
    // size. Both the plain and zeroed allocators must refuse all three without changing the
    // totals.
    for (uint32_t size : {0xFFFFFFFFu, 0xFFFFFFC0u, kTrackedMaxSize + 1}) {
        EXPECT_EQ(AllocTrackedMemory(size, "", 0), nullptr) << size;
        EXPECT_EQ(AllocTrackedMemoryZeroed(size, "", 0), nullptr) << size;
    }
    void* p = AllocTrackedMemory(8, "", 0);
    EXPECT_EQ(ReallocTrackedMemory(p, 0xFFFFFFF0u, "", 0), nullptr);
    EXPECT_EQ(TrackedHeaderOf(p)->record.size, 8u);
    FreeTrackedMemory(p);
    EXPECT_EQ(GetTrackedMemoryTotals().totalSize, before.totalSize);
    EXPECT_EQ(GetTrackedMemoryTotals().blockCount, before.blockCount);
}

TEST(TrackedMemory, DamagedHeaderIsReportedByName) {
    LogCapture log;
    void* a = AllocTrackedMemory(4, "intact.cpp", 1);
    void* b = AllocTrackedMemory(4, "damaged.cpp", 2);
    void* c = AllocTrackedMemory(4, "newer.cpp", 3);
    EXPECT_EQ(CheckTrackedAllocations(), 0);
    // Flips one bit in the first, a middle and the last byte of b's record. The check must return
    // -1, and its report must be the first log text and must not mention the older, intact block.
    for (size_t offset : {size_t(0), size_t(17), sizeof(TrackedBlockRecord) - 1}) {
        log.Restart();
        auto* bytes = reinterpret_cast<unsigned char*>(const_cast<TrackedBlockHeader*>(TrackedHeaderOf(b)));
        unsigned char saved = bytes[offset];
        bytes[offset] ^= 0x20;
        EXPECT_EQ(CheckTrackedAllocations(), -1) << offset;
        std::string text = log.Read();
        EXPECT_EQ(text.rfind("0:以下のメモリ確保情報が破損しました\tsize:4(0.004kb)  file:", 0), 0u) << text;
        EXPECT_EQ(text.find("intact.cpp"), std::string::npos);
        bytes[offset] = saved;
    }
    EXPECT_EQ(CheckTrackedAllocations(), 0);
    FreeTrackedMemory(c);
    FreeTrackedMemory(b);
    FreeTrackedMemory(a);
}

TEST(TrackedMemory, SettingsLogEveryOperationWithTotals) {
    LogCapture log;
    AllocLogAll = 1;
    AllocLogTotals = 1;
    AllocCheckGuards = 1;
    void* p = AllocTrackedMemory(3, "set.cpp", 4);
    p = ReallocTrackedMemory(p, 5, "set.cpp", 5);
    FreeTrackedMemory(p);
    AllocLogAll = AllocLogTotals = AllocCheckGuards = 0;
    std::string text = log.Read();
    // Each operation logs a line, and the lines come in the order alloc, realloc, free.
    size_t alloc = text.find("mem alloc  \tsize:3(0.003kb)  file:set.cpp  line:4");
    size_t realloc = text.find("mem realloc  \tsize:5(0.005kb)  file:set.cpp  line:5");
    size_t freed = text.find("mem free  \tsize:5");
    EXPECT_NE(alloc, std::string::npos) << text;
    EXPECT_LT(alloc, realloc);
    EXPECT_LT(realloc, freed);
    EXPECT_NE(text.find("\tTotal size:"), std::string::npos);
}
} // namespace
