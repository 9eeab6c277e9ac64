#include "game/destination_catalog.h"
#include "game/progress_file.h"
#include "core/log.h"
#include "platform/testing.h"
#include "platform/win32.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class ProgressFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        old_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("quillorn_progress_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "data");
        fs::current_path(dir_);
        ClearProgress();
    }
    void TearDown() override {
        TestClearFailures();
        TestResetFileControls();
        ClearProgress();
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    static std::string Read(const char* path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void Write(const char* path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    struct Values {
        int32_t area = -9, row = -9;
        uint8_t unlocked = 9;
        int32_t mode = -9;
        bool operator==(const Values&) const = default;
    };
    static Values Load() {
        Values v;
        LoadProgress(&v.area, &v.row, &v.unlocked, &v.mode);
        return v;
    }
    static AreaRecord& Area(int a) { return GetDestinationCatalog().areas[a]; }

    fs::path old_, dir_;
};

TEST_F(ProgressFiles, SavedBytesAndRoundTrip) {
    Area(0).cleared[0] = 1;
    Area(0).cleared[3] = 1;
    Area(2).cleared[1] = 1;
    ASSERT_TRUE(SaveProgress(5, 0, 1, 0));
    EXPECT_EQ(Read("data/state0.dat"), "05 00 01 00 ");
    std::string flags(4800, '0');
    flags[0] = flags[3] = flags[201] = '1';
    EXPECT_EQ(Read("data/state1.dat"), flags);
    EXPECT_FALSE(fs::exists("data/state0.dat.tmp"));
    EXPECT_FALSE(fs::exists("data/state1.dat.tmp"));

    ClearProgress();
    EXPECT_EQ(Load(), (Values{5, 0, 1, 0}));
    EXPECT_EQ(Area(0).cleared[3], 1);
    EXPECT_EQ(Area(0).clearedCount, 2);
    EXPECT_EQ(Area(2).clearedCount, 1);
    EXPECT_EQ(Area(1).clearedCount, 0);
}

TEST_F(ProgressFiles, StateFileValues) {
    struct Case {
        const char* text;
        Values expected;
    };
    const Case cases[] = {
        {"47 36 01 01 ", {47, 36, 1, 1}},
        {"05 03", {5, 3, 0, 0}},        // missing fields read as 0
        {"05 00 07 00 ", {5, 0, 1, 0}}, // any non-zero unlocks
        {"", {0, 0, 0, 0}},
        {"12 03 00 01 ", {12, 3, 0, 0}}, // hiragana-less mode needs the unlock
        {"60 00 00 00 ", {0, 0, 0, 0}},  // area out of range
        {"-5 00 00 00 ", {0, 0, 0, 0}},
        {"47 37 00 00 ", {47, 36, 0, 0}}, // first row past the list
        {"40 00 00 00 ", {40, 36, 0, 0}}, // selection outside the visible rows
        {"03 05 00 00 ", {3, 3, 0, 0}},
        {"05 00 01 02 ", {5, 0, 1, 0}}, // unknown mode
        {"ab cd ef gh", {0, 0, 0, 0}},  // not numbers
        {"07 xx 01 01", {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Write("data/state0.dat", c.text);
        EXPECT_EQ(Load(), c.expected) << "file \"" << c.text << "\"";
    }
}

TEST_F(ProgressFiles, MissingFilesKeepValuesAndFlagsReadAlone) {
    Area(2).cleared[2] = 1;
    EXPECT_EQ(Load(), Values{}); // no state0.dat: the values stay as they were
    EXPECT_EQ(Area(2).cleared[2], 0);

    // Only state1.dat: its flags are still read.
    std::string flags(4800, '0');
    flags[202] = '1';
    Write("data/state1.dat", flags);
    Load();
    EXPECT_EQ(Area(2).cleared[2], 1);

    // Only state0.dat: values read, flags 0.
    fs::remove("data/state1.dat");
    Write("data/state0.dat", "04 00 00 00 ");
    EXPECT_EQ(Load(), (Values{4, 0, 0, 0}));
    EXPECT_EQ(Area(2).clearedCount, 0);
}

TEST_F(ProgressFiles, DamagedFlagsFile) {
    struct Case {
        std::string bytes;
        int area0Count;
    };
    std::string garbage(4800, '2');
    garbage[0] = '1';
    std::string shortFile = "1101";
    std::string pastPlaces(4800, '0');
    pastPlaces[99] = '1'; // area 0 has fewer than 100 places
    const Case cases[] = {
        {"", 0},
        {shortFile, 3}, // flags past the end are 0, not the last byte repeated
        {garbage, 1},   // only '1' counts
        {pastPlaces, 0},
    };
    for (const Case& c : cases) {
        Write("data/state1.dat", c.bytes);
        Load();
        EXPECT_EQ(Area(0).clearedCount, c.area0Count) << c.bytes.size() << " bytes";
        EXPECT_EQ(Area(1).clearedCount, 0);
    }
}

TEST_F(ProgressFiles, CompleteFlagFollowsTheCount) {
    AreaRecord& area = Area(1);
    ASSERT_GT(area.placeCount, 0);
    for (int p = 0; p < area.placeCount; ++p)
        area.cleared[p] = 1;
    SaveProgress(1, 0, 0, 0);
    Load();
    EXPECT_EQ(area.clearedCount, area.placeCount);
    EXPECT_EQ(area.complete, 1);
    EXPECT_EQ(Area(0).complete, 0);
}

TEST_F(ProgressFiles, DeleteRemovesOnlyTheFlagsFile) {
    SaveProgress(2, 0, 0, 0);
    EXPECT_EQ(DeleteProgressFile(), 1);
    EXPECT_EQ(DeleteProgressFile(), 0);
    EXPECT_TRUE(fs::exists("data/state0.dat"));
}

// Every step of a save that can fail: the pair on the disk stays as it was and no temporary is left.
TEST_F(ProgressFiles, FailedSaveKeepsThePreviousPair) {
    struct Case {
        const char* call;
        int skip; // calls of that name that succeed first
    };
    // A save opens the old flags file, writes and syncs state0.dat.tmp and state1.dat.tmp, then
    // renames the flags first and the state file second.
    const Case cases[] = {
        {"CreateFileA", 0},      {"ReadFile", 0},    {"CreateFileA", 1},
        {"WriteFile", 0},        {"WriteFile", 1},   {"FlushFileBuffers", 0},
        {"FlushFileBuffers", 1}, {"MoveFileExA", 0}, {"MoveFileExA", 1},
    };
    Area(0).cleared[1] = 1;
    ASSERT_TRUE(SaveProgress(7, 0, 1, 1));
    const std::string state0 = Read("data/state0.dat");
    const std::string state1 = Read("data/state1.dat");

    Area(0).cleared[2] = 1;
    for (const Case& c : cases) {
        TestFailCall(c.call, 1, c.skip);
        EXPECT_FALSE(SaveProgress(9, 0, 1, 0)) << c.call << " " << c.skip;
        EXPECT_EQ(TestFailedCallCount(c.call), 1) << c.call << " " << c.skip;
        TestClearFailures();
        EXPECT_EQ(Read("data/state0.dat"), state0) << c.call << " " << c.skip;
        EXPECT_EQ(Read("data/state1.dat"), state1) << c.call << " " << c.skip;
        EXPECT_FALSE(fs::exists("data/state0.dat.tmp"));
        EXPECT_FALSE(fs::exists("data/state1.dat.tmp"));
    }
    EXPECT_TRUE(SaveProgress(9, 0, 1, 0));
    EXPECT_EQ(Load(), (Values{9, 0, 1, 0}));
    EXPECT_EQ(Area(0).cleared[2], 1);
}

TEST_F(ProgressFiles, FailedFirstSaveLeavesNoHalfPair) {
    Area(4).cleared[0] = 1;
    TestFailCall("MoveFileExA", 1, 1); // the flags are in place, the state file is not
    EXPECT_FALSE(SaveProgress(4, 0, 0, 0));
    EXPECT_FALSE(fs::exists("data/state0.dat"));
    EXPECT_FALSE(fs::exists("data/state1.dat"));
}

// Each temporary reaches the disk before it replaces the old file, and the folder after each rename.
TEST_F(ProgressFiles, SaveSyncsFilesAndFolder) {
    TestRecordFileSyncs(TRUE);
    ASSERT_TRUE(SaveProgress(1, 0, 0, 0));
    const std::vector<std::string> expected = {
        "flush ./data/state0.dat.tmp",
        "flush ./data/state1.dat.tmp",
        "move ./data/state1.dat.tmp ./data/state1.dat",
        "folder ./data/",
        "move ./data/state0.dat.tmp ./data/state0.dat",
        "folder ./data/",
    };
    EXPECT_EQ(TestTakeFileSyncs(), expected);
}

// A progress file that exists but cannot be read whole is not replaced by any save until a load reads
// it; the log says why.
TEST_F(ProgressFiles, UnreadableFileIsNeverOverwritten) {
    GetCurrentDirectoryA(sizeof g_logState.folder, g_logState.folder);
    CreateLogFile();
    struct Case {
        const char* what;
        void (*inject)();
        Values values; // what the load leaves in the four values
        uint8_t flag;  // what it reads for the saved place
    };
    const Case cases[] = {
        {"state0 cannot be opened", [] { TestFailCall("CreateFileA", 1, 0); }, Values{}, 1},
        {"state1 cannot be opened", [] { TestFailCall("CreateFileA", 1, 1); }, Values{6, 0, 1, 0}, 0},
        {"state1 read error", [] { TestFailCall("ReadFile", 1, 1); }, Values{6, 0, 1, 0}, 0},
        {"state1 short read", [] { TestShortenReads(100); }, Values{6, 0, 1, 0}, 0},
    };
    Area(5).cleared[3] = 1;
    ASSERT_TRUE(SaveProgress(6, 0, 1, 0));
    const std::string state0 = Read("data/state0.dat");
    const std::string state1 = Read("data/state1.dat");

    for (const Case& c : cases) {
        c.inject();
        EXPECT_EQ(Load(), c.values) << c.what;
        TestClearFailures();
        TestResetFileControls();
        EXPECT_EQ(Area(5).cleared[3], c.flag) << c.what;
        EXPECT_FALSE(SaveProgress(6, 0, 1, 0)) << c.what;
        EXPECT_FALSE(SaveProgress(6, 0, 1, 0)) << c.what; // not just the first save of the run
        EXPECT_EQ(Read("data/state0.dat"), state0) << c.what;
        EXPECT_EQ(Read("data/state1.dat"), state1) << c.what;

        // A load that reads both files lifts the refusal.
        EXPECT_EQ(Load(), (Values{6, 0, 1, 0})) << c.what;
        EXPECT_EQ(Area(5).cleared[3], 1) << c.what;
        EXPECT_TRUE(SaveProgress(6, 0, 1, 0)) << c.what;
    }
    const std::string log = Read("Log.txt");
    EXPECT_NE(log.find("進行状況ファイルを開けませんでした"), std::string::npos);
    EXPECT_NE(log.find("進行状況ファイルを読み込めませんでした（100 / 4800 バイト）"), std::string::npos);
    EXPECT_NE(log.find("保存しませんでした：./data/state1.dat"), std::string::npos);
    g_logState.folder[0] = 0;
}

// A state1.dat that exists but cannot be read when a save begins is not replaced either.
TEST_F(ProgressFiles, SaveLeavesAnUnreadableFlagsFileAlone) {
    Write("data/state1.dat", std::string(4800, '1'));
    TestShortenReads(10);
    EXPECT_FALSE(SaveProgress(1, 0, 0, 0));
    EXPECT_EQ(Read("data/state1.dat"), std::string(4800, '1'));
    EXPECT_FALSE(fs::exists("data/state0.dat"));
}

// The record reset succeeds whenever state1.dat is gone afterwards, and lifts a refusal to save.
TEST_F(ProgressFiles, RecordResetRemovesTheFlagsFile) {
    EXPECT_TRUE(ResetProgressFile()); // fresh install: nothing to remove

    Area(1).cleared[0] = 1;
    ASSERT_TRUE(SaveProgress(1, 0, 0, 0));
    TestFailCall("DeleteFileA");
    EXPECT_FALSE(ResetProgressFile());
    EXPECT_TRUE(fs::exists("data/state1.dat"));

    TestFailCall("ReadFile", 1, 1);
    Load();
    EXPECT_FALSE(SaveProgress(1, 0, 0, 0));
    EXPECT_TRUE(ResetProgressFile());
    EXPECT_FALSE(fs::exists("data/state1.dat"));
    EXPECT_TRUE(fs::exists("data/state0.dat"));
    EXPECT_TRUE(SaveProgress(1, 0, 0, 0));

    fs::remove_all("data");
    EXPECT_TRUE(ResetProgressFile());
}

TEST_F(ProgressFiles, MissingFolderFailsWithoutWriting) {
    fs::remove_all("data");
    EXPECT_FALSE(SaveProgress(1, 0, 0, 0));
    EXPECT_FALSE(fs::exists("data"));
}

} // namespace
