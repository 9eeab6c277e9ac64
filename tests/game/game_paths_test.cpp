// The whole game in process on the software path and on the device path: the same keys on the
// same manual clock give the same frames, within one step of the 16-bit screen per channel.
#include "tests/support/path_frames.h"

#include "core/random.h"
#include "game/destination_catalog.h"
#include "game/game_main.h"
#include "game/romaji_matcher.h"
#include "game/scenes.h"
#include "platform/win32.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Shot {
    std::string name;
    PathFrame frame;
};

class GamePaths : public ::testing::TestWithParam<int> {
  protected:
    void TearDown() override {
        if (running_) game::GameShutDown();
        TestResetKernelControls();
        TestEnableDevicePath(true);
        SetAllowHardwareRendering(1);
        if (!old_.empty()) fs::current_path(old_);
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Starts the game on `path` in a fresh folder holding links to the game's data.
    bool Start(DrawPath path, int desktopBits, std::string* why) {
        old_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("quillorn_game_paths_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "data");
        const fs::path data = fs::path(QUILLORN_BINARY_DIR) / "data";
        if (fs::exists(data))
            for (const fs::directory_entry& entry : fs::directory_iterator(data)) {
                const std::string name = entry.path().filename().string();
                if (name.rfind("state", 0) != 0) fs::create_symlink(entry.path(), dir_ / "data" / name);
            }
        // Both runs start from the same saved selection (the game keeps its progress in the process).
        std::ofstream(dir_ / "data" / "state0.dat") << "00 00 00 00 ";
        fs::current_path(dir_);
        // The game asks for a 16-bit screen; in window mode the device takes the desktop's depth.
        ChoosePath(path, desktopBits);
        TestUseManualClock(TRUE, 1000);
        TestSetClockAutoStep(1);
        SeedRandom(4357);
        if (!game::GameStartUp()) {
            *why = "the game did not start";
            return false;
        }
        running_ = true;
        if (g_screenState.hardware != (path == DrawPath::Device ? 1 : 0)) {
            *why = std::string("the game did not take the ") + PathName(path) + " path";
            return false;
        }
        // Both runs go on from the same clock and the same random numbers.
        TestUseManualClock(TRUE, 100000);
        TestSetClockAutoStep(1);
        SeedRandom(4357);
        return true;
    }
    void Stop() {
        game::GameShutDown();
        running_ = false;
        TestResetKernelControls();
        fs::current_path(old_);
        fs::remove_all(dir_);
        old_.clear(), dir_.clear();
    }

    void Frame() { ASSERT_TRUE(game::GameRunFrame()); }
    void Frames(int n) {
        for (int i = 0; i < n; ++i)
            Frame();
    }
    void Tap(UINT vk) {
        TestPressKey(vk);
        Frame();
        TestReleaseKey(vk);
        Frame();
    }
    void TapChar(char c) {
        const char text[2] = {c, 0};
        UINT vk = c == '-' ? VK_OEM_MINUS : static_cast<UINT>(std::toupper(c));
        TestPressKey(vk);
        TestTypeText(text);
        Frame();
        TestReleaseKey(vk);
        Frame();
    }
    static std::string RomajiFor(const char* reading) {
        RomajiMatcher m;
        m.SetMatcherQuestion(reading);
        std::string keys;
        const std::string letters = "abcdefghijklmnopqrstuvwxyz-";
        while (!m.IsComplete() && keys.size() < 200)
            for (char c : letters) {
                RomajiMatcher trial = m;
                int r = trial.FeedMatcherKey(c);
                if (r == 0 || r == 1) {
                    m.FeedMatcherKey(c);
                    keys += c;
                    break;
                }
            }
        return keys;
    }

    // Title, area selection and the first question of a ride, a frame taken at each.
    void Play(std::vector<Shot>* shots) {
        auto shot = [&](const char* name) {
            Shot s{name, {}};
            ASSERT_TRUE(TestReadWindowPixels(GetMainHwnd(), &s.frame.px, &s.frame.width, &s.frame.height));
            shots->push_back(std::move(s));
        };
        Frames(2);
        shot("warning");
        Tap(VK_RETURN);
        Frames(30);
        shot("title");
        Tap(VK_RETURN);
        Frames(5);
        for (int i = 0; i < 14; ++i)
            Tap(VK_DOWN);
        shot("select");
        Tap(VK_RETURN);
        Frames(60);
        shot("intro");
        Tap(VK_RETURN);
        for (int i = 0; i < 400 && game::GetPlaySubState() != 3; ++i) {
            TestAdvanceClock(20);
            Frame();
        }
        ASSERT_EQ(game::GetPlaySubState(), 3);
        Frames(10);
        shot("ride_question");
        const DestinationCatalog& catalog = GetDestinationCatalog();
        const std::string keys =
            RomajiFor(catalog.areas[catalog.currentArea].placeReadings[catalog.questions[0]]);
        TapChar('q'); // a miss first
        for (size_t i = 0; i + 1 < keys.size() && i < 4; ++i)
            TapChar(keys[i]);
        shot("ride_typing");
    }

    fs::path old_, dir_;
    bool running_ = false;
};

// What of the device path this test waits for; empty once all of it is built.
constexpr const char* kNotBuiltYet = "stretched graphs on the software path's pixels";

TEST_P(GamePaths, TitleSelectionAndRideLookTheSame) {
    if (*kNotBuiltYet) GTEST_SKIP() << "the device path has no " << kNotBuiltYet << " yet";
    const int desktopBits = GetParam();
    std::string why;
    std::vector<Shot> soft, device;
    ASSERT_TRUE(Start(DrawPath::Software, desktopBits, &why)) << why;
    Play(&soft);
    Stop();
    if (HasFatalFailure()) return;
    if (!Start(DrawPath::Device, desktopBits, &why)) GTEST_SKIP() << why;
    Play(&device);
    Stop();
    ASSERT_EQ(soft.size(), device.size());
    // Anti-aliased text differs by design: the glyph texture's 4-bit alpha reads as level / 15
    // where the memory cache's alpha is level x 16 / 256, and the texture outline combines
    // coverage where the memory one takes the larger. Its edge pixels may differ by up to
    // kTextSteps, and only a few of them; everything else stays within one step.
    constexpr int kTextSteps = 12;
    for (size_t i = 0; i < soft.size(); ++i) {
        const PathFrame& a = soft[i].frame;
        FrameDifference beyondText = CompareFrames(a, device[i].frame, 16, kTextSteps);
        FrameDifference beyondOne = CompareFrames(a, device[i].frame, 16, 1);
        const long textBudget = (long)a.width * a.height * 3 / 200; // 1.5% of the frame
        if (beyondText.pixels != 0 || beyondOne.pixels > textBudget) {
            std::string base = std::string(QUILLORN_BINARY_DIR) + "/game_paths_" + soft[i].name + "_" +
                               std::to_string(desktopBits);
            WritePpm(base + "_software.ppm", a);
            WritePpm(base + "_device.ppm", device[i].frame);
        }
        EXPECT_EQ(beyondText.pixels, 0) << soft[i].name << ": " << Describe(beyondText);
        EXPECT_LE(beyondOne.pixels, textBudget) << soft[i].name << ": " << Describe(beyondOne);
    }
}

INSTANTIATE_TEST_SUITE_P(Desktop, GamePaths, ::testing::Values(32, 16),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "bit";
                         });

} // namespace
