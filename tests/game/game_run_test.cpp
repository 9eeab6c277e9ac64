// Whole-game runs in process: the real engine on the manual clock, keys through the test controls.
#include "core/engine.h"
#include "core/log.h"
#include "lifecycle/engine_lifecycle.h"
#include "core/time_functions.h"
#include "core/window.h"
#include "game/destination_catalog.h"
#include "game/game_keys.h"
#include "game/game_main.h"
#include "game/progress_file.h"
#include "game/romaji_matcher.h"
#include "game/scenes.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "sound/sound_handles.h"
#include "tests/support/fifo_watch.h"
#include "tests/support/game_play.h"
#include "tests/support/private_places.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace game_play;

class GameRun : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        old_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("quillorn_game_run_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        MakeGameFolder(dir_); // the progress files start absent
        fs::current_path(dir_);
        // A fresh start of the program: no progress in memory, nothing known of the files.
        ForgetProgressFileState();
        g_progress = ProgressValues{0, 0, 0, 0};
        ClearProgress();
        TestUseManualClock(TRUE, 1000);
        TestSetClockAutoStep(1);
        ASSERT_TRUE(game::GameStartUp());
        started_ = true;
    }
    void TearDown() override {
        if (started_) game::GameShutDown();
        TestResetKernelControls();
        TestResetFileControls();
        fs::current_path(old_);
        fs::remove_all(dir_);
    }

    // Runs frames (moving the clock on by `stepMs` more each) until the condition holds.
    template <typename Condition> bool RunUntil(Condition done, int maxFrames = 5000, DWORD stepMs = 0) {
        for (int i = 0; i < maxFrames && !done(); ++i) {
            if (stepMs) TestAdvanceClock(stepMs);
            if (!game::GameRunFrame()) return false;
        }
        return done();
    }
    static std::string ReadFile(const char* path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // On the title: its cursor back on "はじめる". The title keeps its item from an earlier game
    // started in this process (a test run before this one may have left it on "おわる").
    static void ToFirstTitleItem() {
        for (int i = 0; i < 3; ++i)
            Tap(VK_UP);
    }

    // From the warning to the first frame of the typing ride in area `area`.
    void StartRide(int area) {
        Tap(VK_RETURN); // warning -> title
        ASSERT_EQ(game::GetScene(), game::kSceneTitle);
        StartRideFromTheTitle(area);
    }

    void StartRideFromTheTitle(int area) {
        Frame();
        ToFirstTitleItem();
        Tap(VK_RETURN); // title "はじめる" -> area selection
        ASSERT_EQ(game::GetScene(), game::kSceneSelect);
        Frame();
        while (g_progress.selectedArea < area)
            Tap(VK_DOWN);
        while (g_progress.selectedArea > area)
            Tap(VK_UP);
        Tap(VK_RETURN);
        ASSERT_EQ(game::GetScene(), game::kSceneIntro);
        ASSERT_EQ(GetDestinationCatalog().currentArea, area);
        Frame();
        Tap(VK_RETURN); // skip the intro
        ASSERT_EQ(game::GetScene(), game::kScenePlay);
    }

    // Answers the ride's ten questions and runs the arrival's first frame (its save).
    void FinishRide() {
        for (int q = 0; q < 10; ++q)
            TypeQuestion();
        ASSERT_TRUE(RunUntil([] { return game::GetScene() == game::kSceneArrival; }, 400, 50));
        Frame();
    }

    void TypeQuestion() {
        ASSERT_TRUE(RunUntil([] { return game::GetPlaySubState() == 3; }, 400, 50));
        const DestinationCatalog& catalog = GetDestinationCatalog();
        const int q = game::GetQuestionIndex();
        const char* reading = catalog.areas[catalog.currentArea].placeReadings[catalog.questions[q]];
        const std::string keys = RomajiFor(reading);
        ASSERT_FALSE(keys.empty());
        for (char c : keys)
            TapChar(c);
        EXPECT_EQ(game::GetPlaySubState(), 4) << "question " << q;
        EXPECT_EQ(std::string(game::GetTypedLine()), keys);
        EXPECT_EQ(catalog.answered[q], 1);
    }

    fs::path old_, dir_;
    bool started_ = false;
};

TEST_F(GameRun, WholeRideClearsTheTenPlaces) {
    StartRide(12);
    for (int q = 0; q < 10; ++q)
        TypeQuestion();
    ASSERT_TRUE(RunUntil([] { return game::GetScene() == game::kSceneArrival; }, 400, 50));
    Frame(); // arrival entry: results applied and saved
    const std::string flags = ReadFile("data/state1.dat");
    ASSERT_EQ(flags.size(), 4800u);
    const DestinationCatalog& catalog = GetDestinationCatalog();
    int cleared = 0;
    for (int q = 0; q < 10; ++q)
        EXPECT_EQ(flags[1200 + catalog.questions[q]], '1');
    for (char c : flags)
        cleared += c == '1';
    EXPECT_EQ(cleared, 10);
    EXPECT_EQ(catalog.areas[12].clearedCount, 10);
    EXPECT_EQ(ReadFile("data/state0.dat"), "12 01 00 00 ");
    Tap(VK_RETURN);
    EXPECT_EQ(game::GetScene(), game::kSceneSelect);
}

// A data folder that cannot be written, or a full disk, through a finished ride: the list keeps the
// ride's result for the rest of the run (the title's load leaves it alone), every save tries again,
// and the first save once the folder can be written holds the ride.
TEST_F(GameRun, RideResultOutlivesAFolderThatCannotBeWritten) {
    const std::string data = (dir_ / "data").string();
    const DestinationCatalog& catalog = GetDestinationCatalog();
    struct Case {
        TestFolderFault fault;
        int area;
        const char* logged;
    };
    const Case cases[] = {
        {TestFolderFault::kReadOnly, 12, "（データフォルダーに書き込めません、エラー 5）"},
        {TestFolderFault::kDiskFull, 20, "（ディスクに空きがありません、エラー 112）"},
    };
    Tap(VK_RETURN); // warning -> title
    for (const Case& c : cases) {
        StartRideFromTheTitle(c.area);
        const std::string before = ReadFile("data/state1.dat");
        TestSetFolderFault(data.c_str(), c.fault);
        FinishRide();
        EXPECT_EQ(catalog.areas[c.area].clearedCount, 10);
        EXPECT_EQ(ReadFile("data/state1.dat"), before);
        Tap(VK_RETURN); // arrival -> the list
        ASSERT_EQ(game::GetScene(), game::kSceneSelect);
        EXPECT_EQ(catalog.areas[c.area].clearedCount, 10);
        Tap(VK_ESCAPE); // the list's save fails again; the title loads
        ASSERT_EQ(game::GetScene(), game::kSceneTitle);
        Frame();
        EXPECT_EQ(catalog.areas[c.area].clearedCount, 10);
        EXPECT_EQ(ReadFile("data/state1.dat"), before);

        TestSetFolderFault(nullptr, TestFolderFault::kNone); // writable again
        Tap(VK_RETURN);
        ASSERT_EQ(game::GetScene(), game::kSceneSelect);
        Frame();
        Tap(VK_ESCAPE);
        ASSERT_EQ(game::GetScene(), game::kSceneTitle);
        const std::string flags = ReadFile("data/state1.dat");
        ASSERT_EQ(flags.size(), 4800u);
        for (int q = 0; q < 10; ++q)
            EXPECT_EQ(flags[100 * c.area + catalog.questions[q]], '1') << q;
        Frame();
        EXPECT_EQ(catalog.areas[c.area].clearedCount, 10);
        EXPECT_NE(ReadFile("Log.txt").find(c.logged), std::string::npos) << c.logged;
    }
}

// A ride that no save could store: the game says so on the terminal as it ends, beside the log.
TEST_F(GameRun, RideThatCouldNotBeSavedIsToldOnTheTerminalAtTheEnd) {
    StartRide(12);
    TestSetFolderFault((dir_ / "data").string().c_str(), TestFolderFault::kReadOnly);
    FinishRide();
    ::testing::internal::CaptureStderr();
    game::GameShutDown();
    started_ = false;
    const std::string terminal = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(terminal.find("quillorn: progress not saved to ./data/state1.dat (the data folder cannot be "
                            "written, error 5); lost on exit: 10 sights visited\n"),
              std::string::npos)
        << terminal;
    EXPECT_NE(ReadFile("Log.txt").find("進行状況を保存できないまま終了します"), std::string::npos);
}

TEST_F(GameRun, KeysFasterThanTheFramesAllReachTheMatcher) {
    StartRide(12);
    const DestinationCatalog& catalog = GetDestinationCatalog();
    auto answer = [&] {
        const int q = game::GetQuestionIndex();
        return RomajiFor(catalog.areas[12].placeReadings[catalog.questions[q]]);
    };
    // The whole answer typed between two frames: the window's messages reach the game a few per
    // frame, so it comes out over the next frames, every key in order.
    ASSERT_TRUE(RunUntil([] { return game::GetPlaySubState() == 3; }, 400, 50));
    std::string keys = answer();
    for (char c : keys)
        TypeKey(c);
    EXPECT_TRUE(RunUntil([] { return game::GetPlaySubState() == 4; }, static_cast<int>(keys.size())));
    EXPECT_EQ(std::string(game::GetTypedLine()), keys);
    EXPECT_EQ(catalog.answered[0], 1);

    // One key per frame, each pressed and released before the frame reads the keyboard; keys typed
    // after the answer is complete change nothing.
    ASSERT_TRUE(RunUntil([] { return game::GetPlaySubState() == 3; }, 400, 50));
    keys = answer();
    for (size_t i = 0; i < keys.size(); ++i) {
        TypeKey(keys[i]);
        if (i + 1 == keys.size()) TypeKey('q');
        Frame();
    }
    EXPECT_EQ(game::GetPlaySubState(), 4);
    EXPECT_EQ(std::string(game::GetTypedLine()), keys);
    EXPECT_EQ(catalog.answered[1], 1);
}

// The mixer runs only when a test asks, so a sound started by a key is still playing when the
// test looks, however slowly the frames run.
class GameRunStillMixer : public GameRun {
  protected:
    void SetUp() override {
        TestUseManualSoundMixer(22050, 2);
        GameRun::SetUp();
    }
    void TearDown() override {
        GameRun::TearDown();
        TestUseRealSoundDevice();
    }
};

TEST_F(GameRunStillMixer, ExtraNAfterAFinishedNnIsIgnoredWithoutTheErrorSound) {
    constexpr int kArea = 12;
    DestinationCatalog& catalog = GetDestinationCatalog();
    // A place whose answer has an "nn" for ん after which one more N is ignored (result 2).
    int place = -1;
    size_t afterNn = 0;
    for (int p = 0; p < catalog.areas[kArea].placeCount && place < 0; ++p) {
        const char* reading = catalog.areas[kArea].placeReadings[p];
        const std::string keys = RomajiFor(reading);
        for (size_t i = 0; i + 2 <= keys.size() && place < 0; ++i) {
            RomajiMatcher m;
            m.SetMatcherQuestion(reading);
            for (size_t k = 0; k < i + 2; ++k)
                m.FeedMatcherKey(keys[k]);
            if (keys.compare(i, 2, "nn") == 0 && m.FeedMatcherKey('n') == 2) {
                place = p;
                afterNn = i + 2;
            }
        }
    }
    ASSERT_GE(place, 0);
    StartRide(kArea);
    catalog.questions[0] = place;
    ASSERT_TRUE(RunUntil([] { return game::GetPlaySubState() == 3; }, 400, 50));
    const std::string keys = RomajiFor(catalog.areas[kArea].placeReadings[place]);
    for (size_t i = 0; i < afterNn; ++i)
        TapChar(keys[i]);
    const int32_t error = game::GetEffectHandle(2);
    auto errorSounds = [&] {
        StopSoundByHandle(error);
        return IsSoundPlaying(error);
    };
    ASSERT_EQ(errorSounds(), 0);
    TapChar('n');
    EXPECT_EQ(IsSoundPlaying(error), 0);
    EXPECT_EQ(std::string(game::GetTypedLine()), keys.substr(0, afterNn));
    // A wrong key still sounds the error.
    errorSounds();
    TapChar('q');
    EXPECT_EQ(IsSoundPlaying(error), 1);
    for (size_t i = afterNn; i < keys.size(); ++i)
        TapChar(keys[i]);
    EXPECT_EQ(game::GetPlaySubState(), 4);
    EXPECT_EQ(std::string(game::GetTypedLine()), keys);
}

TEST_F(GameRun, MissedQuestionsStayUncleared) {
    StartRide(3);
    for (int q = 0; q < 8; ++q)
        TypeQuestion();
    // The last two questions run out of time: 918 frames each.
    for (int q = 8; q < 10; ++q) {
        ASSERT_TRUE(RunUntil([] { return game::GetPlaySubState() == 3; }, 400, 50));
        TapChar('q'); // rejected: nothing is typed
        EXPECT_STREQ(game::GetTypedLine(), "");
        ASSERT_TRUE(RunUntil([] { return game::GetPlaySubState() == 5; }, 1000));
        EXPECT_EQ(GetDestinationCatalog().answered[q], 0);
    }
    ASSERT_TRUE(RunUntil([] { return game::GetScene() == game::kSceneArrival; }, 400, 50));
    Frame();
    const std::string flags = ReadFile("data/state1.dat");
    ASSERT_EQ(flags.size(), 4800u);
    const DestinationCatalog& catalog = GetDestinationCatalog();
    for (int q = 0; q < 10; ++q)
        EXPECT_EQ(flags[300 + catalog.questions[q]], q < 8 ? '1' : '0') << q;
}

TEST_F(GameRun, TimersRunAcrossTheMillisecondCounterWrap) {
    // The counter is timeGetTime masked to 31 bits: it wraps from 0x7FFFFFFF to 0.
    TestUseManualClock(TRUE, 0xFFFFFFFFu - 1500);
    StartRide(5);
    ASSERT_TRUE(RunUntil([] { return game::GetPlaySubState() == 3; }, 2000));
    EXPECT_LT(GetMillisecondCount(), 0x10000);
    // Frames keep their pace after the wrap: 100 frames take at least 1.6 s.
    const int32_t before = GetMillisecondCount();
    Frames(100);
    EXPECT_GE(GetMillisecondCount() - before, 1600);
}

TEST_F(GameRun, EscapeAbandonsTheRideWithoutSaving) {
    StartRide(0);
    TypeQuestion();
    Tap(VK_ESCAPE);
    EXPECT_EQ(game::GetScene(), game::kSceneSelect);
    Frame();
    const std::string flags = ReadFile("data/state1.dat");
    EXPECT_EQ(flags.find('1'), std::string::npos);
}

TEST_F(GameRun, MenusRulesResetAndQuit) {
    Frames(3);
    EXPECT_EQ(game::GetScene(), game::kSceneWarning);
    Tap(VK_RETURN);
    ASSERT_EQ(game::GetScene(), game::kSceneTitle);
    Frame();
    ToFirstTitleItem();

    // Area list: holding Up and Down together at the bottom keeps the list inside its 48 rows.
    Tap(VK_RETURN);
    Frame();
    TestPressKey(VK_DOWN);
    Frames(60);
    EXPECT_EQ(g_progress.selectedArea, 47);
    EXPECT_EQ(g_progress.firstRow, 36);
    TestPressKey(VK_UP);
    Frames(5);
    TestReleaseKey(VK_UP);
    TestReleaseKey(VK_DOWN);
    Frame();
    EXPECT_EQ(g_progress.firstRow, 36);
    EXPECT_GE(g_progress.selectedArea, 36);
    // The world area is locked: decide does nothing.
    while (g_progress.selectedArea < 47)
        Tap(VK_DOWN);
    Tap(VK_RETURN);
    EXPECT_EQ(game::GetScene(), game::kSceneSelect);
    Tap(VK_ESCAPE);
    ASSERT_EQ(game::GetScene(), game::kSceneTitle);
    EXPECT_EQ(ReadFile("data/state0.dat"), "47 36 00 00 ");
    Frame();

    // Rules: only Esc leaves.
    Tap(VK_DOWN);
    Tap(VK_RETURN);
    ASSERT_EQ(game::GetScene(), game::kSceneRules);
    Frame();
    Tap(VK_RETURN);
    EXPECT_EQ(game::GetScene(), game::kSceneRules);
    Tap(VK_ESCAPE);
    ASSERT_EQ(game::GetScene(), game::kSceneTitle);
    Frame();

    // Record reset: yes erases state1.dat and returns to the title after the delay.
    Tap(VK_DOWN);
    Tap(VK_RETURN);
    ASSERT_EQ(game::GetScene(), game::kSceneReset);
    Frame();
    Tap(VK_UP);
    Tap(VK_RETURN);
    EXPECT_FALSE(fs::exists("data/state1.dat"));
    EXPECT_TRUE(fs::exists("data/state0.dat"));
    ASSERT_TRUE(RunUntil([] { return game::GetScene() == game::kSceneTitle; }, 200));
    Frame();

    // Quit: the loop ends on the frame the item is chosen, and that frame is not presented.
    Tap(VK_DOWN);
    const int presentedBefore = TestWindowPixelTransfers(GetMainHwnd());
    Frame();
    const int presentedBeforeQuit = TestWindowPixelTransfers(GetMainHwnd());
    EXPECT_EQ(presentedBeforeQuit, presentedBefore + 1); // an ordinary frame is presented once
    TestPressKey(VK_RETURN);
    EXPECT_FALSE(game::GameRunFrame());
    EXPECT_EQ(TestWindowPixelTransfers(GetMainHwnd()), presentedBeforeQuit);
    EXPECT_EQ(game::IsQuitFlagSet(), 1);
    TestReleaseKey(VK_RETURN);
    ServiceMessages(); // let the release reach the keyboard state before the engine ends
}

TEST_F(GameRun, KeyPhasesAndTypedCharacters) {
    auto step = [] {
        ServiceMessages();
        game::UpdateKeyStates();
        game::ReadTypedChar();
    };
    // Phases of a key held for three frames.
    std::vector<int> phases;
    TestPressKey('A');
    for (int i = 0; i < 3; ++i) {
        step();
        phases.push_back(game::GetKeyState(DIK_A));
    }
    TestReleaseKey('A');
    for (int i = 0; i < 2; ++i) {
        step();
        phases.push_back(game::GetKeyState(DIK_A));
    }
    EXPECT_EQ(phases, (std::vector<int>{1, 2, 2, 3, 0}));

    // Characters typed before a frame all come out in it, in the order typed, letters in lower case;
    // keys that type nothing of the game's (punctuation) are left out.
    auto typedThisFrame = [] {
        std::string typed;
        for (game::ReadTypedChar(); game::HasTypedChar(); game::ReadTypedChar())
            typed += game::GetTypedText();
        return typed;
    };
    // The keys of a text on the US layout (the input method is off: the keys type).
    auto typeKeys = [](const char* text) {
        for (const char* p = text; *p; ++p) {
            const char c = *p;
            const bool shift = std::isupper((unsigned char)c) || c == '!' || c == '?' || c == '_';
            UINT vk = std::isalnum((unsigned char)c) ? (UINT)std::toupper((unsigned char)c) : 0;
            if (c == '-' || c == '_') vk = VK_OEM_MINUS;
            if (c == '!') vk = '1';
            if (c == '?') vk = VK_OEM_2;
            if (c == ',') vk = VK_OEM_COMMA;
            if (shift) TestPressKey(VK_LSHIFT);
            TestPressKey(vk);
            TestReleaseKey(vk);
            if (shift) TestReleaseKey(VK_LSHIFT);
        }
    };
    struct Case {
        const char* text;
        const char* typed;
    };
    const Case cases[] = {
        {"ka", "ka"}, {"ak", "ak"}, {"kka", "kka"}, {"Z5-", "z5-"}, {"!?_", ""}, {"a,b", "ab"},
    };
    for (const Case& c : cases) {
        typeKeys(c.text);
        while (TestPendingMessageCount() > 0) // the pump takes a handful of messages at a time
            ServiceMessages();
        game::UpdateKeyStates();
        EXPECT_EQ(typedThisFrame(), c.typed) << c.text;
        EXPECT_STREQ(game::GetTypedText(), "");
    }
    // A key pressed and released between two frames counts; characters a frame leaves unread are
    // gone by the next one.
    TypeKey('m');
    TypeKey('n');
    step();
    EXPECT_STREQ(game::GetTypedText(), "m");
    step();
    EXPECT_STREQ(game::GetTypedText(), "");

    // Decide only on the frame Enter or Space goes down.
    TestPressKey(VK_SPACE);
    step();
    EXPECT_EQ(game::IsDecidePressed(), 1);
    step();
    EXPECT_EQ(game::IsDecidePressed(), 0);
    TestReleaseKey(VK_SPACE);
    step();
}

// Writes the window's last presented frame as a binary PPM.
bool WriteWindowFrame(const fs::path& path) {
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    if (!TestReadWindowPixels(GetMainHwnd(), &pixels, &width, &height)) return false;
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (uint32_t p : pixels) {
        const char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
        out.write(rgb, 3);
    }
    return static_cast<bool>(out);
}

// The area selection from the title, area 0 selected, areas 1, 2 and 3 complete.
class AreaList : public GameRun {
  protected:
    void SetUp() override {
        GameRun::SetUp();
        Tap(VK_RETURN);
        ASSERT_EQ(game::GetScene(), game::kSceneTitle);
        Frame(); // the title loads the progress (none here: earlier tests' values may remain)
        g_progress.selectedArea = 0;
        g_progress.firstRow = 0;
        for (int a = 1; a <= 3; ++a) {
            AreaRecord& area = GetDestinationCatalog().areas[a];
            std::fill(area.cleared, area.cleared + area.placeCount, uint8_t{1});
            area.RecountCleared();
        }
        ToFirstTitleItem();
        Tap(VK_RETURN);
        ASSERT_EQ(game::GetScene(), game::kSceneSelect);
        Frame();
    }
    // The presented pixels of a rectangle.
    static std::vector<uint32_t> Pixels(int x0, int y0, int x1, int y1) {
        std::vector<uint32_t> pixels, out;
        int width = 0, height = 0;
        EXPECT_TRUE(TestReadWindowPixels(GetMainHwnd(), &pixels, &width, &height));
        if (width < x1 || height < y1) return out;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                out.push_back(pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF);
        return out;
    }
};

TEST_F(AreaList, CompletedAreaStarsStepOncePerFrame) {
    // Each star picture stays 7 frames, whatever the number of completed rows on screen, and all
    // the stars show the same picture.
    auto star = [](int row) { return Pixels(548, 48 + 32 * row, 564, 64 + 32 * row); };
    std::vector<int> changes;
    std::vector<uint32_t> last = star(1);
    for (int frame = 1; frame <= 42; ++frame) {
        Frame();
        const std::vector<uint32_t> now = star(1);
        EXPECT_EQ(star(2), now) << "frame " << frame;
        EXPECT_EQ(star(3), now) << "frame " << frame;
        if (now != last) changes.push_back(frame);
        last = now;
    }
    ASSERT_GE(changes.size(), 2u);
    for (size_t i = 1; i < changes.size(); ++i)
        EXPECT_EQ(changes[i] - changes[i - 1], 7);
}

TEST_F(AreaList, NamesAndCountsStayInsideTheirLabels) {
    // The white text of each row (other than the selected one, whose label is edged in white) keeps
    // off the label's 3-pixel border band.
    for (int row = 1; row < 12; ++row) {
        const int top = 48 + 32 * row;
        const std::vector<uint32_t> label = Pixels(440, top, 568, top + 32);
        int inside = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 128; ++x) {
                if (label[y * 128 + x] != 0xFFFFFF) continue;
                const bool inBand = x >= 3 && x < 125 && y >= 3 && y < 29;
                EXPECT_TRUE(inBand) << "row " << row << ": text at (" << 440 + x << ", " << top + y << ")";
                inside += inBand;
            }
        }
        EXPECT_GT(inside, 40) << "row " << row; // the name and the count are there
    }
}

// Frames of every scene, for looking at and for the comparison with the real binary's title.
// Written to the folder named by QUILLORN_GAME_FRAMES, when set.
TEST_F(GameRun, SceneFrames) {
    const char* folder = std::getenv("QUILLORN_GAME_FRAMES");
    if (folder == nullptr) GTEST_SKIP() << "QUILLORN_GAME_FRAMES not set";
    const fs::path out = fs::absolute(fs::path(old_) / folder);
    fs::create_directories(out);
    auto shot = [&](const char* name) { EXPECT_TRUE(WriteWindowFrame(out / (std::string(name) + ".ppm"))); };

    PlayIntoTheRide(shot);
    ASSERT_TRUE(RunUntil([] { return game::GetPlaySubState() == 1; }, 400, 20));
    Frames(5);
    shot("ride_start");
    ASSERT_TRUE(RunUntil([] { return game::GetPlaySubState() == 3; }, 400, 20));
    Frames(10);
    const std::string keys = TypeAMissAndTheFirstLetters();
    shot("ride_typing");
    for (size_t i = std::min<size_t>(4, keys.size() - 1); i < keys.size(); ++i)
        TapChar(keys[i]);
    Frames(5);
    shot("ride_correct");
    Tap(VK_ESCAPE);
    Frames(3);
    Tap(VK_ESCAPE);
    Frames(3);
    Tap(VK_DOWN);
    Tap(VK_RETURN);
    Frames(3);
    shot("rules");
    Tap(VK_ESCAPE);
    Frames(3);
    Tap(VK_DOWN);
    Tap(VK_RETURN);
    Frames(3);
    shot("reset");
}

// The typing frame of every place of area 0 (北海道), for the real-binary run to recognise the
// questions it is asked: <folder>/<place>.ppm, and the keys that answer it in <folder>/<place>.keys.
// Written to the folder named by QUILLORN_GAME_QUESTIONS, when set.
TEST_F(GameRun, QuestionFrames) {
    const char* folder = std::getenv("QUILLORN_GAME_QUESTIONS");
    if (folder == nullptr) GTEST_SKIP() << "QUILLORN_GAME_QUESTIONS not set";
    const fs::path out = fs::absolute(fs::path(old_) / folder);
    fs::create_directories(out);
    StartRide(0);
    ASSERT_TRUE(RunUntil([] { return game::GetPlaySubState() == 3; }, 400, 50));
    DestinationCatalog& catalog = GetDestinationCatalog();
    const AreaRecord& area = catalog.areas[0];
    for (int p = 0; p < area.placeCount; ++p) {
        catalog.questions[game::GetQuestionIndex()] = p; // the box shows this place from the next frame
        Frame();
        ASSERT_EQ(game::GetPlaySubState(), 3);
        EXPECT_TRUE(WriteWindowFrame(out / (std::to_string(p) + ".ppm")));
        std::ofstream(out / (std::to_string(p) + ".keys")) << RomajiFor(area.placeReadings[p]);
    }
}

TEST_F(GameRun, WarningFadesOutOnItsOwn) {
    int frames = 0;
    while (game::GetScene() == game::kSceneWarning && frames < 1000) {
        Frame();
        ++frames;
    }
    EXPECT_EQ(frames, 368);
}

// A game folder of the test's own, with the lock places of testplaces::PrivatePlaces and the manual clock:
// the working directory until the test ends, when it is removed and the controls are reset.
class GameSecondCopy : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        old_ = fs::current_path();
        dir = fs::temp_directory_path() /
              ("quillorn_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
               "_" + std::to_string(::getpid()));
        MakeGameFolder(dir);
        places_ = std::make_unique<testplaces::PrivatePlaces>(dir);
        fs::current_path(dir);
        TestUseManualClock(TRUE, 1000);
        TestSetClockAutoStep(1);
    }
    void TearDown() override {
        TestResetKernelControls();
        fs::current_path(old_);
        places_.reset();
        fs::remove_all(dir);
    }

    fs::path dir;

  private:
    fs::path old_;
    std::unique_ptr<testplaces::PrivatePlaces> places_;
};

// A lock taken as a running copy takes it, with its process id written in.
HANDLE HoldLock(const char* path, const char* pid) {
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return file;
    OVERLAPPED whole = {};
    DWORD put = 0;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole) ||
        !WriteFile(file, pid, static_cast<DWORD>(std::strlen(pid)), &put, nullptr)) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

// The lock on the data folder itself, taken as a running copy takes it.
HANDLE HoldDataFolder() {
    HANDLE folder = CreateFileA("./data", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return folder;
    OVERLAPPED whole = {};
    if (!LockFileEx(folder, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        CloseHandle(folder);
        return INVALID_HANDLE_VALUE;
    }
    return folder;
}

// The process id written in a lock file, 0 when none.
unsigned long HolderIn(const char* path) {
    std::ifstream in(fs::path(path), std::ios::binary);
    unsigned long pid = 0;
    in >> pid;
    return pid;
}

std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The lines the game itself wrote on the terminal (the first start in a process may add the
// layer's own notes).
std::string GameLines(const std::string& terminal) {
    std::string lines;
    for (size_t at = 0; at < terminal.size();) {
        const size_t end = std::min(terminal.find('\n', at), terminal.size() - 1) + 1;
        if (terminal.compare(at, 9, "quillorn:") == 0) lines += terminal.substr(at, end - at);
        at = end;
    }
    return lines;
}

// The private lock's path for the data folder; empty when there is no place for it.
std::string PrivateLockPath() {
    char path[MAX_PATH];
    const DWORD n = GetFolderLockPathA("./data", sizeof path, path);
    return n == 0 || n >= sizeof path ? std::string() : std::string(path, n);
}

// The private lock's path for a copy that finds the runtime folder `runtime`.
std::string PrivateLockPathWithRuntime(const fs::path& runtime) {
    fs::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const std::string path = PrivateLockPath();
    unsetenv("XDG_RUNTIME_DIR");
    return path;
}

// A second copy on the data folder of a running one stops before the engine starts: the running
// copy's Log.txt and progress files stay as they are, and the terminal is told in one line which
// process holds the folder, when a lock file it holds can be read. Every copy locks the folder itself,
// the lock named after the folder in the user's private folder, and the lock in the folder too where
// it can write there; so copies keep each other off whichever sees the folder read-only and however
// their private folders differ, in either order. The lock goes with the copy that holds it, and the
// new holder writes its own process id into what it holds.
TEST_F(GameSecondCopy, StopsBeforeTheLogAndTheProgressFiles) {
    const std::string log = "0:running copy\r\n";
    std::ofstream(dir / "data" / "state0.dat", std::ios::binary) << "05 00 00 00 ";
    const std::string privateLock = PrivateLockPath();
    ASSERT_FALSE(privateLock.empty());
    EXPECT_EQ(privateLock.front(), '/') << privateLock;

    // A copy that found a runtime folder keeps its private lock there, out of the other's sight.
    const std::string elsewhere = PrivateLockPathWithRuntime(dir / "run");
    ASSERT_FALSE(elsewhere.empty());
    ASSERT_NE(elsewhere, privateLock);

    for (const bool runningReadOnly : {false, true}) {
        for (const bool secondReadOnly : {false, true}) {
            for (const bool samePrivateFolder : {true, false}) {
                SCOPED_TRACE(std::string("running copy on a ") +
                             (runningReadOnly ? "read-only" : "writable") + " folder, the second on a " +
                             (secondReadOnly ? "read-only" : "writable") + " one, " +
                             (samePrivateFolder ? "one" : "different") + " private folders");
                std::ofstream(dir / "Log.txt", std::ios::binary) << log;
                SetLogFolder(""); // as in a new process, no log before the engine starts
                std::vector<HANDLE> running = {
                    HoldDataFolder(),
                    HoldLock((samePrivateFolder ? privateLock : elsewhere).c_str(), "      4242\n")};
                if (!runningReadOnly) running.push_back(HoldLock("./data/quillorn.lock", "      4242\n"));
                for (HANDLE h : running)
                    ASSERT_NE(h, INVALID_HANDLE_VALUE);
                if (secondReadOnly) TestSetFolderFault((dir / "data").c_str(), TestFolderFault::kReadOnly);

                testing::internal::CaptureStderr();
                EXPECT_FALSE(game::GameStartUp());
                const std::string terminal = testing::internal::GetCapturedStderr();
                // The holder is named where a lock file it holds is in sight; a file it no longer
                // holds names no one.
                if (samePrivateFolder || !runningReadOnly) {
                    EXPECT_EQ(terminal,
                              "quillorn: another copy is already running on this data folder (./data), "
                              "process id 4242; this one ends\n");
                } else {
                    EXPECT_EQ(terminal,
                              "quillorn: another copy is already running on this data folder (./data); this "
                              "one ends\n");
                }
                EXPECT_EQ(GetMainHwnd(), nullptr);
                EXPECT_EQ(FileText("Log.txt"), log);
                EXPECT_EQ(fs::file_size("data/state0.dat"), 12u);
                EXPECT_FALSE(fs::exists("data/state1.dat"));

                for (HANDLE h : running)
                    CloseHandle(h);
                ASSERT_TRUE(game::GameStartUp());
                EXPECT_EQ(HolderIn(privateLock.c_str()), static_cast<unsigned long>(::getpid()));
                if (!secondReadOnly) {
                    EXPECT_EQ(HolderIn("./data/quillorn.lock"), static_cast<unsigned long>(::getpid()));
                }
                // Held whatever the view.
                EXPECT_EQ(HoldLock(privateLock.c_str(), "1\n"), INVALID_HANDLE_VALUE);
                EXPECT_EQ(HoldDataFolder(), INVALID_HANDLE_VALUE);
                game::GameShutDown();
                TestSetFolderFault(nullptr, TestFolderFault::kNone);
                DeleteFileA("./data/quillorn.lock");
            }
        }
    }
}

// A lock file that is a link, to a file of the user's or to nothing, is never written through: the
// game takes it as a lock file it cannot use, leaves the link's target as it was (or unmade), says so
// in the log and still keeps a second copy off with the locks it holds.
TEST_F(GameSecondCopy, NeverWritesThroughALinkedLockFile) {
    const std::string privateLock = PrivateLockPath();
    ASSERT_FALSE(privateLock.empty());
    const std::string mine = "the user's own words, not to be overwritten\n";
    struct Case {
        const char* what;
        bool inPrivateFolder; // the private lock is the link (else ./data/quillorn.lock)
        bool dangling;
    } cases[] = {
        {"a link to a file", false, false},
        {"a link to nothing", false, true},
        {"a private lock that is a link to a file", true, false},
        {"a private lock that is a link to nothing", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path target = dir / (c.dangling ? "never-made.txt" : "mine.txt");
        fs::remove(target);
        if (!c.dangling) std::ofstream(target, std::ios::binary) << mine;
        const fs::path link = c.inPrivateFolder ? fs::path(privateLock) : dir / "data" / "quillorn.lock";
        fs::remove(dir / "data" / "quillorn.lock");
        fs::remove(privateLock);
        fs::create_symlink(target, link);
        std::ofstream(dir / "Log.txt", std::ios::binary) << "";
        SetLogFolder("");

        testing::internal::CaptureStderr();
        ASSERT_TRUE(game::GameStartUp());
        EXPECT_EQ(GameLines(testing::internal::GetCapturedStderr()), "");
        EXPECT_EQ(HoldDataFolder(), INVALID_HANDLE_VALUE); // the folder is held all the same
        const char* other = c.inPrivateFolder ? "./data/quillorn.lock" : privateLock.c_str();
        EXPECT_EQ(HoldLock(other, "1\n"), INVALID_HANDLE_VALUE);
        EXPECT_EQ(HolderIn(other), static_cast<unsigned long>(::getpid()));
        game::GameShutDown();

        EXPECT_TRUE(fs::is_symlink(link));
        if (c.dangling) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
        } else {
            EXPECT_EQ(FileText(target), mine);
        }
        const std::string text = FileText("Log.txt");
        const std::string why = "二重起動を防ぐロックファイルを使えませんでした（エラー 1920）：" +
                                (c.inPrivateFolder ? privateLock : std::string("./data/quillorn.lock"));
        EXPECT_NE(text.find(why), std::string::npos) << why;
        if (!c.inPrivateFolder) {
            EXPECT_NE(text.find("二重起動は代わりのロックファイルで防ぎます：" + privateLock),
                      std::string::npos);
        }
        fs::remove(link);
    }
}

// A lock file that is no file (a FIFO, there before either copy starts or put in the lock file's
// place while one runs) is one that cannot be used: a copy runs on the other locks and says so in
// the log, and a second copy whose private folder is not the running copy's is refused at once with
// its usual line, never waiting on the FIFO for a writer.
TEST_F(GameSecondCopy, TakesALockFileThatIsAFifoForOneItCannotUse) {
    const fs::path fifo = dir / "data" / "quillorn.lock";
    const std::string privateLock = PrivateLockPath();
    const std::string elsewhere = PrivateLockPathWithRuntime(dir / "run");
    ASSERT_FALSE(privateLock.empty());
    ASSERT_FALSE(elsewhere.empty());
    ASSERT_NE(elsewhere, privateLock);
    const int kStartMs = 15000; // far more than a start takes, even under the sanitizers

    ASSERT_EQ(mkfifo(fifo.c_str(), 0444), 0);
    std::ofstream(dir / "Log.txt", std::ios::binary) << "";
    SetLogFolder("");
    {
        FifoWatch watch(fifo.string(), kStartMs);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(game::GameStartUp());
        EXPECT_EQ(GameLines(testing::internal::GetCapturedStderr()), "");
        EXPECT_FALSE(watch.Waited());
    }
    EXPECT_EQ(HoldDataFolder(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(HoldLock(privateLock.c_str(), "1\n"), INVALID_HANDLE_VALUE);
    game::GameShutDown();
    const std::string text = FileText("Log.txt");
    EXPECT_NE(text.find("二重起動を防ぐロックファイルが通常のファイルではないため、使えませんでした（エラー "
                        "1920）：./data/quillorn.lock"),
              std::string::npos);
    EXPECT_EQ(text.find("二重起動を防ぐロックファイルを使えませんでした"), std::string::npos);
    EXPECT_NE(text.find("二重起動は代わりのロックファイルで防ぎます：" + privateLock), std::string::npos);
    EXPECT_TRUE(fs::is_fifo(fifo));

    for (const bool replacedWhileRunning : {false, true}) {
        SCOPED_TRACE(replacedWhileRunning ? "a FIFO in the place of the running copy's lock file"
                                          : "a FIFO there before the running copy started");
        std::vector<HANDLE> running = {HoldDataFolder(), HoldLock(elsewhere.c_str(), "      4242\n")};
        if (replacedWhileRunning) {
            fs::remove(fifo);
            running.push_back(HoldLock("./data/quillorn.lock", "      4242\n"));
            fs::remove(fifo);
            ASSERT_EQ(mkfifo(fifo.c_str(), 0444), 0);
        }
        for (HANDLE h : running)
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
        FifoWatch watch(fifo.string(), kStartMs);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(game::GameStartUp());
        const std::string terminal = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(watch.Waited());
        EXPECT_EQ(terminal,
                  "quillorn: another copy is already running on this data folder (./data); this one ends\n");
        EXPECT_EQ(GetMainHwnd(), nullptr);
        for (HANDLE h : running)
            CloseHandle(h);
    }
}

// Where another user has made the private folder under the temporary folder first (or left a link
// there), the lock goes to the user's own state folder, which no one else can make, and the log says
// which folder was passed over and why. Where no place will do either, the lock on the folder itself
// keeps a second copy off, and the log says so; where even that cannot be taken, the game says so on
// the terminal and in the log, naming each place and why, and runs on.
TEST_F(GameSecondCopy, PassesOverAPrivateFolderThatIsNotTheUsers) {
    const fs::path trapped = dir / "tmp" / ("quillorn-locks-" + std::to_string(geteuid()));
    const fs::path state = dir / "home" / ".local" / "state" / "quillorn" / "locks";
    TestSetFolderFault((dir / "data").c_str(), TestFolderFault::kReadOnly);
    struct Case {
        const char* what;
        bool otherUser; // the trap is another user's folder (else a link)
        bool stateTrapped;
        const char* why;         // in the log
        const char* whyTerminal; // on the terminal
    } cases[] = {
        {"a link", false, false, "シンボリックリンクです", "a symbolic link"},
        {"another user's folder", true, false, "ほかのユーザー（uid 54321）のものです",
         "owned by another user, uid 54321"},
        {"a link, and a link in the state folder", false, true, "シンボリックリンクです", "a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.otherUser && geteuid() != 0) continue; // only root can give a folder away
        for (const fs::path& p : {trapped, dir / "home" / ".local", dir / "elsewhere"})
            fs::remove_all(p);
        fs::create_directories(dir / "elsewhere");
        chmod((dir / "elsewhere").c_str(), 0700);
        if (c.otherUser) {
            fs::create_directory(trapped);
            chmod(trapped.c_str(), 0700);
            ASSERT_EQ(chown(trapped.c_str(), 54321, 54321), 0);
        } else {
            fs::create_directory_symlink(dir / "elsewhere", trapped);
        }
        if (c.stateTrapped) {
            fs::create_directories(state.parent_path());
            fs::create_directory_symlink(dir / "elsewhere", state);
        }
        std::ofstream(dir / "Log.txt", std::ios::binary) << "";
        SetLogFolder("");
        const std::string privateLock = PrivateLockPath();
        HANDLE running = INVALID_HANDLE_VALUE;
        if (c.stateTrapped) {
            testing::internal::CaptureStderr();
            ASSERT_TRUE(game::GameStartUp());
            EXPECT_EQ(GameLines(testing::internal::GetCapturedStderr()), "");
            EXPECT_EQ(HoldDataFolder(), INVALID_HANDLE_VALUE);
            game::GameShutDown();
            EXPECT_NE(
                FileText("Log.txt").find("二重起動はデータフォルダーそのもののロックで防ぎます：./data"),
                std::string::npos);
            std::ofstream(dir / "Log.txt", std::ios::binary) << "";
            SetLogFolder("");
            TestFailCall("LockFileEx", -1); // nor can the folder be locked
        }
        if (!c.stateTrapped) {
            ASSERT_EQ(fs::path(privateLock).parent_path(), state);
            running = HoldLock(privateLock.c_str(), "      4242\n");
            ASSERT_NE(running, INVALID_HANDLE_VALUE);
            testing::internal::CaptureStderr();
            EXPECT_FALSE(game::GameStartUp());
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      "quillorn: another copy is already running on this data folder (./data), process id "
                      "4242; this one ends\n");
            CloseHandle(running);
        }
        testing::internal::CaptureStderr();
        ASSERT_TRUE(game::GameStartUp());
        std::string terminal = testing::internal::GetCapturedStderr();
        terminal = terminal.rfind("quillorn:", 0) == 0 ? terminal.substr(0, terminal.find('\n') + 1) : "";
        game::GameShutDown();
        TestClearFailures();
        const std::string text = FileText("Log.txt");
        const std::string passedOver = std::string("右記のフォルダーにはロックファイルを置けません（") +
                                       c.why + "）：" + trapped.string();
        EXPECT_NE(text.find(passedOver), std::string::npos) << passedOver;
        EXPECT_EQ(text.find("C:\\"), std::string::npos);
        if (!c.stateTrapped) {
            EXPECT_EQ(terminal, "");
            EXPECT_NE(text.find("二重起動は代わりのロックファイルで防ぎます：" + privateLock),
                      std::string::npos);
            continue;
        }
        EXPECT_EQ(terminal, "quillorn: no lock keeps a second copy off this data folder (./data): "
                            "./data: error 5; ./data/quillorn.lock: error 5; " +
                                trapped.string() + ": " + c.whyTerminal + "; " + state.string() +
                                ": a symbolic link; this one runs without one\n");
        EXPECT_NE(text.find("右記のフォルダーにはロックファイルを置けません（シンボリックリンクです）：" +
                            state.string()),
                  std::string::npos);
        EXPECT_NE(text.find("二重起動を防ぐデータフォルダーのロックを使えませんでした（エラー 5）：./data"),
                  std::string::npos);
        EXPECT_NE(text.find("ロックファイルがないため、二重起動を防げません"), std::string::npos);
    }
    TestSetFolderFault(nullptr, TestFolderFault::kNone);
}

} // namespace
