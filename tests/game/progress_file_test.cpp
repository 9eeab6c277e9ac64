#include "game/destination_catalog.h"
#include "game/progress_file.h"
#include "core/log.h"
#include "platform/testing.h"
#include "platform/win32.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/wait.h>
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
        g_logState.folder[0] = 0;
        ForgetProgressFileState();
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
    // Log.txt in the test's folder, afresh.
    static void StartLog() {
        GetCurrentDirectoryA(sizeof g_logState.folder, g_logState.folder);
        CreateLogFile();
    }
    static size_t Count(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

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

// A progress file with bytes a save never writes, or shorter or longer than a save writes it: the
// log names the file and what is wrong, once, and a copy of it is kept beside it before the next
// save replaces it; the same damage found again keeps that copy, and another damage of the same
// file gets a copy of its own. The values read are those the file gives as far as it makes sense.
TEST_F(ProgressFiles, DamagedFileIsLoggedOnceAndKeptAside) {
    StartLog();
    std::string cleared(4800, '0'); // 656 cleared places, as a player's file may hold
    int set = 0;
    for (int a = 0; a < 48 && set < 656; ++a)
        for (int p = 0; p < Area(a).placeCount && set < 656; ++p, ++set)
            cleared[100 * a + p] = '1';
    std::string garbage = cleared;
    for (int i = 0; i < 96; ++i)
        garbage[1000 + 7 * i] = static_cast<char>(0xA0 + i % 16);
    struct Case {
        const char* file;
        std::string bytes;
        const char* what; // in the log line
    };
    const Case cases[] = {
        {"data/state1.dat", garbage,
         "保存で書かれることのないバイトが 96 個あります（最初はオフセット 1000）"},
        {"data/state1.dat", cleared.substr(0, 2000), "2000 バイトしかありません（本来は 4800 バイト）"},
        {"data/state1.dat", "", "0 バイトしかありません（本来は 4800 バイト）"},
        {"data/state1.dat", cleared + "\r\n", "4802 バイトあります（本来は 4800 バイト）"},
        {"data/state0.dat", "05 03", "5 バイトしかありません（本来は 12 バイト）"},
        {"data/state0.dat", "", "0 バイトしかありません（本来は 12 バイト）"},
        {"data/state0.dat", "07 xx 01 01 ", "バイトが 2 個あります（最初はオフセット 3）"},
        {"data/state0.dat", "0 5 00 01 00", "バイトが 4 個あります（最初はオフセット 1）"},
        {"data/state0.dat", "05 00 01 00 \n", "13 バイトあります（本来は 12 バイト）"},
    };
    for (const Case& c : cases) {
        const std::string path = std::string("./") + c.file;
        const std::string copy = std::string(c.file) + ".damaged";
        fs::remove(copy);
        fs::remove(copy + "2");
        ForgetProgressFileState();
        ClearProgress();
        Write("data/state0.dat", "05 00 01 00 ");
        Write("data/state1.dat", cleared);
        Write(c.file, c.bytes);
        const std::string keptLine = "写しを " + path + ".damaged に残しました：" + path;
        const size_t before = Count(Read("Log.txt"), "が壊れています");
        const size_t keptBefore = Count(Read("Log.txt"), keptLine);
        Load();
        if (std::string(c.file) == "data/state1.dat") {
            int read = 0;
            for (int a = 0; a < 48; ++a)
                read += Area(a).clearedCount;
            int expected = 0;
            for (int i = 0; i < 4800 && i < int(c.bytes.size()); ++i)
                expected += c.bytes[i] == '1' && i % 100 < Area(i / 100).placeCount;
            EXPECT_EQ(read, expected) << c.what; // read as far as it makes sense
        }
        Load(); // the title shown again before any save: no second line, no second copy
        std::string log = Read("Log.txt");
        EXPECT_EQ(Count(log, "が壊れています"), before + 1) << c.what;
        const std::string line = "右記の進行状況ファイルが壊れています：";
        EXPECT_NE(log.find(line), std::string::npos) << c.what;
        EXPECT_NE(log.find(c.what), std::string::npos) << c.what;
        EXPECT_EQ(Count(log, keptLine), keptBefore + 1) << log;
        EXPECT_EQ(Read(copy.c_str()), c.bytes) << c.what;
        EXPECT_FALSE(fs::exists(copy + "2")) << c.what;

        ASSERT_TRUE(SaveProgress(5, 0, 1, 0)) << c.what; // replaces the damaged file
        EXPECT_EQ(Read(c.file).size(), std::string(c.file) == "data/state1.dat" ? 4800u : 12u);
        EXPECT_EQ(Read(copy.c_str()), c.bytes) << c.what;

        // The same damage again: it is logged again, and the copy already kept holds it.
        Write(c.file, c.bytes);
        Load();
        log = Read("Log.txt");
        EXPECT_EQ(Count(log, "が壊れています"), before + 2) << c.what;
        EXPECT_EQ(Count(log, keptLine), keptBefore + 2) << c.what;
        EXPECT_EQ(Read(copy.c_str()), c.bytes) << c.what;
        EXPECT_FALSE(fs::exists(copy + "2")) << c.what;

        // Another damage: the first copy stays, the new one gets the next name.
        Write(c.file, c.bytes + "9");
        Load();
        EXPECT_EQ(Count(Read("Log.txt"), "が壊れています"), before + 3) << c.what;
        EXPECT_EQ(Read(copy.c_str()), c.bytes) << c.what;
        EXPECT_EQ(Read((copy + "2").c_str()), c.bytes + "9") << c.what;
    }

    // Damage that comes while the game runs, after the load: the save keeps it aside before it
    // replaces the file.
    ForgetProgressFileState();
    fs::remove("data/state1.dat.damaged");
    Write("data/state0.dat", "05 00 01 00 ");
    Write("data/state1.dat", cleared);
    Load();
    Write("data/state1.dat", garbage);
    ASSERT_TRUE(SaveProgress(5, 0, 1, 0));
    EXPECT_EQ(Read("data/state1.dat.damaged"), garbage);
    g_logState.folder[0] = 0;
}

// A damaged state1.dat far larger than a save writes it, at two starts of the program that end
// without a save: the copy holds only the file's first 64 KiB (the log gives the whole size), the
// second start finds that damage already kept and makes no other copy, and what is read is what
// the start of the file gives.
TEST_F(ProgressFiles, LargeDamagedFileKeepsOneCopyOfItsStart) {
    StartLog();
    std::string start(70000, '0');
    for (size_t i = 0; i < start.size(); ++i)
        start[i] = "01x1"[i % 4];
    const uintmax_t size = 16u << 20;
    Write("data/state0.dat", "05 00 01 00 ");
    Write("data/state1.dat", start);
    fs::resize_file("data/state1.dat", size); // the rest a hole: no test writes 16 MiB
    int expected = 0;
    for (int i = 0; i < 4800; ++i)
        expected += start[i] == '1' && i % 100 < Area(i / 100).placeCount;

    for (int run = 0; run < 2; ++run) {
        ForgetProgressFileState();
        ClearProgress();
        EXPECT_EQ(Load(), (Values{5, 0, 1, 0})) << run;
        int read = 0;
        for (int a = 0; a < 48; ++a)
            read += Area(a).clearedCount;
        EXPECT_EQ(read, expected) << run;
    }
    std::vector<std::string> copies;
    for (const auto& entry : fs::directory_iterator("data"))
        if (entry.path().string().find(".damaged") != std::string::npos)
            copies.push_back(entry.path().filename().string());
    EXPECT_EQ(copies, std::vector<std::string>{"state1.dat.damaged"});
    EXPECT_EQ(Read("data/state1.dat.damaged"), start.substr(0, 65536));
    const std::string log = Read("Log.txt");
    EXPECT_EQ(Count(log, "16777216 バイトあります（本来は 4800 バイト）"), 2u) << log;
    EXPECT_EQ(Count(log, "写しを ./data/state1.dat.damaged に残しました：./data/state1.dat"), 2u) << log;

    // The newest copy is the one written last, whatever its number: a copy of another damage under
    // a later name but written earlier does not make the start keep the same damage again.
    ASSERT_TRUE(SaveProgress(5, 0, 1, 0));
    Write("data/state1.dat.damaged2", "older damage");
    fs::last_write_time("data/state1.dat.damaged2",
                        fs::last_write_time("data/state1.dat.damaged") - std::chrono::hours(1));
    Write("data/state1.dat", start);
    ForgetProgressFileState();
    Load();
    EXPECT_FALSE(fs::exists("data/state1.dat.damaged3"));
    EXPECT_EQ(Read("data/state1.dat.damaged2"), "older damage");
    g_logState.folder[0] = 0;
}

// Every pair the game writes reads without a word of damage and leaves no copy: any values, every
// flag set or none, a state file alone after the record reset, flags past an area's places.
TEST_F(ProgressFiles, FilesTheGameWritesAreNotTakenForDamaged) {
    StartLog();
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    auto save = [](int32_t area, int32_t row, uint8_t unlocked, int32_t mode, bool all) {
        return [=] {
            for (int a = 0; a < 48; ++a)
                for (int p = 0; p < 100; ++p)
                    Area(a).cleared[p] = all ? 1 : 0;
            ASSERT_TRUE(SaveProgress(area, row, unlocked, mode));
        };
    };
    const Case cases[] = {
        {"first save", save(0, 0, 0, 0, false)},
        {"last area, every flag", save(47, 36, 1, 1, true)},
        {"area in the middle", save(20, 12, 1, 0, false)},
        {"after the record reset",
         [&] {
             save(9, 0, 1, 1, true)();
             ClearProgress();
             ASSERT_TRUE(ResetProgressFile());
             Load();
             ASSERT_TRUE(SaveProgress(9, 0, 1, 1));
         }},
        {"state file alone after the record reset",
         [&] {
             save(9, 0, 1, 1, true)();
             ClearProgress();
             ASSERT_TRUE(ResetProgressFile());
         }},
        {"flags past an area's places", [] { Write("data/state1.dat", std::string(4800, '1')); }},
        {"values a save formats but the list has not", [] { Write("data/state0.dat", "-5 99 07 -1 "); }},
    };
    for (const Case& c : cases) {
        fs::remove_all("data");
        fs::create_directories("data");
        ForgetProgressFileState();
        c.make();
        ForgetProgressFileState();
        Load();
        Load();
        ASSERT_TRUE(SaveProgress(3, 0, 1, 0)) << c.what;
        for (const auto& entry : fs::directory_iterator("data"))
            EXPECT_EQ(entry.path().string().find(".damaged"), std::string::npos) << c.what;
    }
    EXPECT_EQ(Read("Log.txt").find("壊れています"), std::string::npos) << Read("Log.txt");
    g_logState.folder[0] = 0;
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

// The pair a save replaces and the pair it writes: "07 00 01 01 " with place 1 of area 0 cleared,
// "09 00 01 00 " with places 1 and 2.
class SavePair : public ProgressFiles {
  protected:
    void SetUp() override {
        ProgressFiles::SetUp();
        Area(0).cleared[1] = 1;
        ASSERT_TRUE(SaveProgress(7, 0, 1, 1));
        old0_ = Read("data/state0.dat");
        old1_ = Read("data/state1.dat");
        new0_ = "09 00 01 00 ";
        new1_ = old1_;
        new1_[2] = '1';
    }
    // The old pair on the disk and the new progress in memory, as at the start of each save.
    void Reset() {
        Write("data/state0.dat", old0_);
        Write("data/state1.dat", old1_);
        fs::remove("data/state0.dat.tmp");
        fs::remove("data/state1.dat.tmp");
        ForgetProgressFileState();
        ClearProgress();
        Area(0).cleared[1] = Area(0).cleared[2] = 1;
    }
    bool SaveNew() { return SaveProgress(9, 0, 1, 0); }
    // What the next start of the program reads: a whole pair, old or new. True when new.
    bool LoadsAWholePair(const std::string& what) {
        ForgetProgressFileState();
        ClearProgress();
        const Values v = Load();
        const bool isNew = v == Values{9, 0, 1, 0};
        EXPECT_TRUE(isNew || v == (Values{7, 0, 1, 1})) << what;
        EXPECT_EQ(Area(0).cleared[1], 1) << what;
        EXPECT_EQ(Area(0).cleared[2], isNew ? 1 : 0) << what;
        EXPECT_EQ(Read("data/state0.dat"), isNew ? new0_ : old0_) << what;
        EXPECT_EQ(Read("data/state1.dat"), isNew ? new1_ : old1_) << what;
        EXPECT_FALSE(fs::exists("data/state0.dat.tmp")) << what;
        EXPECT_FALSE(fs::exists("data/state1.dat.tmp")) << what;
        return isNew;
    }

    std::string old0_, old1_, new0_, new1_;
};

// A failure at each step of a save (each open, write, sync and rename, and a folder that cannot be
// written or has no room): the save reports it, the progress stays in memory, and the next start
// reads a whole pair: the old one, or the new one when only the last rename failed.
TEST_F(SavePair, FailureAtEachStepLeavesAPairThatLoadsWhole) {
    const std::string data = (dir_ / "data").string();
    struct Case {
        std::string what;
        std::function<void()> inject;
        bool newPair;
    };
    auto fail = [](const char* call, int skip) { return [=] { TestFailCall(call, 1, skip); }; };
    // A save opens and reads the old flags file and the old state file, writes and syncs
    // state1.dat.tmp then state0.dat.tmp, then renames the flags first and the state file second.
    const Case cases[] = {
        {"open of the old flags", fail("CreateFileA", 0), false},
        {"read of the old flags", fail("ReadFile", 0), false},
        {"open of the flags' temporary", fail("CreateFileA", 2), false},
        {"open of the state's temporary", fail("CreateFileA", 3), false},
        {"write of the flags", fail("WriteFile", 0), false},
        {"write of the state", fail("WriteFile", 1), false},
        {"sync of the flags", fail("FlushFileBuffers", 0), false},
        {"sync of the state", fail("FlushFileBuffers", 1), false},
        {"rename of the flags", fail("MoveFileExA", 0), false},
        {"rename of the state", fail("MoveFileExA", 1), true},
        {"read-only folder", [&] { TestSetFolderFault(data.c_str(), TestFolderFault::kReadOnly); }, false},
        {"full disk", [&] { TestSetFolderFault(data.c_str(), TestFolderFault::kDiskFull); }, false},
    };
    for (const Case& c : cases) {
        Reset();
        c.inject();
        EXPECT_FALSE(SaveNew()) << c.what;
        TestClearFailures();
        TestResetFileControls();
        EXPECT_EQ(Load(), (Values{9, 0, 1, 0})) << c.what; // kept in memory
        EXPECT_EQ(Area(0).cleared[2], 1) << c.what;
        EXPECT_EQ(LoadsAWholePair(c.what), c.newPair) << c.what;
    }
}

// The process killed at each point of a save (before, during and after each open, write, sync and
// rename): the next start reads a whole pair, and one killed between the two renames finishes the
// save from the state's temporary.
TEST_F(SavePair, KillAtEachPointOfASaveLeavesAPairThatLoadsWhole) {
    struct Point {
        const char* call;
        TestCut cut;
    };
    const Point points[] = {
        {"CreateFileA", TestCut::kBefore},     {"CreateFileA", TestCut::kAfter},
        {"WriteFile", TestCut::kBefore},       {"WriteFile", TestCut::kMidway},
        {"WriteFile", TestCut::kAfter},        {"FlushFileBuffers", TestCut::kBefore},
        {"FlushFileBuffers", TestCut::kAfter}, {"MoveFileExA", TestCut::kBefore},
        {"MoveFileExA", TestCut::kAfter},
    };
    const char* cutNames[] = {"before", "midway", "after"};
    int kills = 0;
    for (const Point& point : points) {
        for (int skip = 0;; ++skip) {
            ASSERT_LT(skip, 10) << point.call;
            const std::string what =
                std::string(cutNames[int(point.cut)]) + " " + point.call + " " + std::to_string(skip);
            Reset();
            std::fflush(nullptr);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                TestKillAtFileCall(point.call, skip, point.cut);
                _exit(SaveNew() ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            if (WIFEXITED(status)) {
                EXPECT_EQ(WEXITSTATUS(status), 0) << what; // the save got past every such call
                EXPECT_TRUE(LoadsAWholePair(what)) << what;
                break;
            }
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << what;
            ++kills;
            const bool isNew = LoadsAWholePair(what);
            const bool flagsInPlace =
                std::strcmp(point.call, "MoveFileExA") == 0 && (skip == 1 || point.cut == TestCut::kAfter);
            EXPECT_EQ(isNew, flagsInPlace) << what;
            EXPECT_TRUE(SaveNew()) << what; // and the next save goes through
        }
    }
    EXPECT_GE(kills, 16);
}

// A folder that cannot be written, or a full disk: the ride's result stays in memory, no load puts
// the older files over it, every save tries again, and the first that can write stores it.
TEST_F(SavePair, FailedSaveKeepsTheProgressUntilTheFolderCanBeWritten) {
    GetCurrentDirectoryA(sizeof g_logState.folder, g_logState.folder);
    const std::string data = (dir_ / "data").string();
    struct Case {
        TestFolderFault fault;
        const char* logged;
    };
    const Case cases[] = {
        {TestFolderFault::kReadOnly,
         "進行状況を保存できませんでした（データフォルダーに書き込めません、エラー 5）"},
        {TestFolderFault::kDiskFull,
         "進行状況を保存できませんでした（ディスクに空きがありません、エラー 112）"},
    };
    for (const Case& c : cases) {
        CreateLogFile();
        Reset();
        TestSetFolderFault(data.c_str(), c.fault);
        EXPECT_FALSE(SaveNew());
        EXPECT_EQ(Load(), (Values{9, 0, 1, 0}));
        EXPECT_EQ(Area(0).cleared[2], 1);
        Area(0).cleared[3] = 1; // another ride
        EXPECT_FALSE(SaveNew());
        EXPECT_EQ(Load(), (Values{9, 0, 1, 0}));
        EXPECT_EQ(Area(0).cleared[3], 1);
        EXPECT_EQ(Read("data/state0.dat"), old0_);
        EXPECT_EQ(Read("data/state1.dat"), old1_);
        EXPECT_FALSE(fs::exists("data/state0.dat.tmp"));
        EXPECT_FALSE(fs::exists("data/state1.dat.tmp"));

        TestResetFileControls();
        EXPECT_TRUE(SaveNew());
        ClearProgress();
        EXPECT_EQ(Load(), (Values{9, 0, 1, 0})); // read from the files again
        EXPECT_EQ(Area(0).clearedCount, 3);
        const std::string log = Read("Log.txt");
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_NE(log.find("進行状況はメモリーに保持し、次の保存で書き込みます"), std::string::npos);
        EXPECT_NE(log.find("進行状況ファイルで置き換えませんでした"), std::string::npos);
        EXPECT_NE(log.find("保存できていなかった進行状況を保存しました"), std::string::npos);
    }
    g_logState.folder[0] = 0;
}

// What an older save cut short may have left: the temporaries go and the old pair stands, unless
// the state's temporary is whole and alone.
TEST_F(SavePair, LeftoverTemporariesAreFinishedOrDropped) {
    struct Case {
        const char* what;
        const char* stateTemporary; // null: none
        bool flagsTemporary;
        bool newPair;
    };
    const Case cases[] = {
        {"both temporaries", "09 00 01 00 ", true, false},
        {"the flags' temporary alone", nullptr, true, false},
        {"a cut state temporary alone", "09 00", false, false},
        {"a whole state temporary alone", "09 00 01 00 ", false, true},
    };
    for (const Case& c : cases) {
        Reset();
        if (c.newPair) Write("data/state1.dat", new1_);
        if (c.stateTemporary) Write("data/state0.dat.tmp", c.stateTemporary);
        if (c.flagsTemporary) Write("data/state1.dat.tmp", new1_.substr(0, 100));
        EXPECT_EQ(LoadsAWholePair(c.what), c.newPair) << c.what;
    }

    // A folder that cannot be written keeps the state's temporary: it is read in its place, and the
    // first save that can write finishes it.
    Reset();
    Write("data/state1.dat", new1_);
    Write("data/state0.dat.tmp", new0_);
    TestSetFolderFault((dir_ / "data").string().c_str(), TestFolderFault::kReadOnly);
    ForgetProgressFileState();
    ClearProgress();
    EXPECT_EQ(Load(), (Values{9, 0, 1, 0}));
    EXPECT_EQ(Area(0).cleared[2], 1);
    EXPECT_FALSE(SaveNew());
    EXPECT_EQ(Read("data/state0.dat.tmp"), new0_);
    TestResetFileControls();
    EXPECT_TRUE(SaveNew());
    EXPECT_TRUE(LoadsAWholePair("finished by a save"));
}

// A folder in the place of a temporary file: the save fails naming it as the cause (not a folder
// that cannot be written), leaves no temporary file behind, keeps the progress in memory, and the
// first save once the folder is gone stores it. The folder itself is left alone.
TEST_F(SavePair, FolderInTheTemporaryFilesPlaceIsNamed) {
    StartLog();
    for (const char* temporary : {"data/state0.dat.tmp", "data/state1.dat.tmp"}) {
        Reset();
        fs::create_directory(temporary);
        EXPECT_FALSE(SaveNew()) << temporary;
        EXPECT_EQ(Read("data/state0.dat"), old0_) << temporary;
        EXPECT_EQ(Read("data/state1.dat"), old1_) << temporary;
        const char* other = std::strcmp(temporary, "data/state0.dat.tmp") == 0 ? "data/state1.dat.tmp"
                                                                               : "data/state0.dat.tmp";
        EXPECT_FALSE(fs::exists(other)) << temporary; // no leftover temporary file
        EXPECT_TRUE(fs::is_directory(temporary));
        EXPECT_EQ(Load(), (Values{9, 0, 1, 0})) << temporary;
        EXPECT_EQ(Area(0).cleared[2], 1) << temporary;

        const std::string log = Read("Log.txt");
        const std::string path = std::string("./") + temporary;
        EXPECT_NE(
            log.find("右記の一時ファイルの名前がフォルダーに使われているため、作れませんでした：" + path),
            std::string::npos)
            << log;
        EXPECT_NE(log.find("進行状況を保存できませんでした（一時ファイル " + path +
                           " の名前がフォルダーに使われています）"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("データフォルダーに書き込めません"), std::string::npos) << log;
        EXPECT_EQ(log.find("開けませんでした"), std::string::npos) << log;

        fs::remove(temporary);
        EXPECT_TRUE(SaveNew()) << temporary;
        EXPECT_TRUE(LoadsAWholePair(temporary));
    }
    g_logState.folder[0] = 0;
}

// At the program's end, while the last save failed: one line on the terminal (plain ASCII) and one in
// the log say which file could not be written, why, and what the files lack; nothing once a save
// stored the progress, and nothing the second time.
TEST_F(SavePair, UnsavedProgressIsToldAtTheEnd) {
    StartLog();
    const std::string data = (dir_ / "data").string();
    struct Case {
        const char* what;
        std::function<void()> fail; // makes the next save fail
        const char* terminal;       // empty: nothing is said
    };
    const Case cases[] = {
        {"read-only folder", [&] { TestSetFolderFault(data.c_str(), TestFolderFault::kReadOnly); },
         "quillorn: progress not saved to ./data/state1.dat (the data folder cannot be written, error "
         "5); "
         "lost on exit: 1 sight visited, the chosen area and mode\n"},
        {"folder in the temporary's place", [] { fs::create_directory("data/state0.dat.tmp"); },
         "quillorn: progress not saved to ./data/state0.dat (the temporary file's name is taken by a "
         "folder); lost on exit: 1 sight visited, the chosen area and mode\n"},
        {"unreadable flags file, mode unlocked this run",
         [] {
             Write("data/state0.dat", "07 00 00 00 ");
             TestFailCall("ReadFile", 1, 1);
             Load();
             TestClearFailures();
             Area(0).cleared[2] = 1;
         },
         "quillorn: progress not saved to ./data/state1.dat (an unreadable progress file is not "
         "overwritten); "
         "lost on exit: 1 sight visited, the unlocked hiragana-less mode, the chosen area and mode\n"},
        {"a later save stored it",
         [&] {
             TestSetFolderFault(data.c_str(), TestFolderFault::kReadOnly);
             SaveNew();
             TestResetFileControls();
         },
         ""},
    };
    for (const Case& c : cases) {
        Reset();
        c.fail();
        SaveNew();
        TestResetFileControls();
        fs::remove("data/state0.dat.tmp");
        ::testing::internal::CaptureStderr();
        const bool told = ReportUnsavedProgress();
        const bool again = ReportUnsavedProgress();
        const std::string terminal = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(told, *c.terminal != 0) << c.what;
        EXPECT_FALSE(again) << c.what;
        EXPECT_EQ(terminal, c.terminal) << c.what;
        const std::string log = Read("Log.txt");
        EXPECT_EQ(Count(log, "進行状況を保存できないまま終了します"), *c.terminal ? 1u : 0u) << c.what;
        if (*c.terminal) {
            // The log's line ends with the same file as the terminal's.
            const std::string to = "saved to ";
            const size_t from = terminal.find(to) + to.size();
            const std::string file = terminal.substr(from, terminal.find(" (") - from);
            const size_t at = log.find("進行状況を保存できないまま終了します");
            std::string line = log.substr(at, log.find('\n', at) - at);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            EXPECT_EQ(line.substr(line.size() - file.size() - 2), "：" + file) << c.what << "\n" << line;
        }
        CreateLogFile();
    }
    g_logState.folder[0] = 0;
}

// Each temporary reaches the disk before it replaces the old file, and the folder after each rename.
TEST_F(ProgressFiles, SaveSyncsFilesAndFolder) {
    TestRecordFileSyncs(TRUE);
    ASSERT_TRUE(SaveProgress(1, 0, 0, 0));
    const std::vector<std::string> expected = {
        "flush ./data/state1.dat.tmp",
        "flush ./data/state0.dat.tmp",
        "move ./data/state1.dat.tmp ./data/state1.dat",
        "folder ./data/",
        "move ./data/state0.dat.tmp ./data/state0.dat",
        "folder ./data/",
    };
    EXPECT_EQ(TestTakeFileSyncs(), expected);
}

// A progress file that exists but cannot be read whole is not replaced by any save until a load reads
// it; the log says why, and the rides meanwhile are kept.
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
        Area(5).cleared[4] = 1; // a ride while the file cannot be read
        EXPECT_FALSE(SaveProgress(6, 0, 1, 0)) << c.what;
        EXPECT_FALSE(SaveProgress(6, 0, 1, 0)) << c.what; // not just the first save of the run
        EXPECT_EQ(Read("data/state0.dat"), state0) << c.what;
        EXPECT_EQ(Read("data/state1.dat"), state1) << c.what;

        // A load that reads the file again adds what it holds to the progress in memory and lifts
        // the refusal.
        EXPECT_EQ(Load(), (Values{6, 0, 1, 0})) << c.what;
        EXPECT_EQ(Area(5).cleared[3], 1) << c.what;
        EXPECT_EQ(Area(5).cleared[4], 1) << c.what;
        EXPECT_TRUE(SaveProgress(6, 0, 1, 0)) << c.what;
        ClearProgress();
        Load();
        EXPECT_EQ(Area(5).cleared[4], 1) << c.what;
        Area(5).cleared[4] = 0;
        ASSERT_TRUE(SaveProgress(6, 0, 1, 0));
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
