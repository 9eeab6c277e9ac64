// The whole game in process on the software path and on the device path: the same keys on the
// same manual clock give the same frames, within one step of the 16-bit screen per channel.
#include "tests/support/game_play.h"
#include "tests/support/path_frames.h"

#include "core/random.h"
#include "game/destination_catalog.h"
#include "game/game_main.h"
#include "game/scenes.h"
#include "platform/win32.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace game_play;

struct Shot {
    std::string name;
    PathFrame frame;
};

class GamePaths : public ::testing::TestWithParam<int> {
  public:
    bool StartForChild(DrawPath path, int desktopBits, std::string* why) {
        return Start(path, desktopBits, why);
    }
    void PlayForChild(std::vector<Shot>* shots) { Play(shots); }
    void StopForChild() { Stop(); }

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
        MakeGameFolder(dir_);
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

    // Title, area selection and the first question of a ride, a frame taken at each.
    void Play(std::vector<Shot>* shots) {
        auto shot = [&](const char* name) {
            Shot s{name, {}};
            ASSERT_TRUE(TestReadWindowPixels(GetMainHwnd(), &s.frame.px, &s.frame.width, &s.frame.height));
            shots->push_back(std::move(s));
        };
        PlayIntoTheRide(shot);
        for (int i = 0; i < 400 && game::GetPlaySubState() != 3; ++i) {
            TestAdvanceClock(20);
            Frame();
        }
        ASSERT_EQ(game::GetPlaySubState(), 3);
        Frames(10);
        shot("ride_question");
        TypeAMissAndTheFirstLetters();
        shot("ride_typing");
    }

    fs::path old_, dir_;
    bool running_ = false;
};

// Plays the game on `path` in a child process, so that nothing the first run leaves in the game's
// own state (its scenes keep module-level records, as one run of the program may) reaches the
// second. The child writes its frames into `file`; 0 when it played, 2 when the path could not be
// had, else 1.
int PlayInChild(GamePaths* test, DrawPath path, int desktopBits, const std::string& file, std::string* why) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        std::string reason;
        std::vector<Shot> shots;
        int code = 1;
        if (test->StartForChild(path, desktopBits, &reason)) {
            test->PlayForChild(&shots);
            test->StopForChild();
            if (!::testing::Test::HasFailure()) {
                std::ofstream out(file, std::ios::binary);
                for (const Shot& s : shots) {
                    const uint32_t head[3] = {(uint32_t)s.name.size(), (uint32_t)s.frame.width,
                                              (uint32_t)s.frame.height};
                    out.write(reinterpret_cast<const char*>(head), sizeof head);
                    out.write(s.name.data(), (std::streamsize)s.name.size());
                    out.write(reinterpret_cast<const char*>(s.frame.px.data()),
                              (std::streamsize)(s.frame.px.size() * sizeof(uint32_t)));
                }
                code = out.good() ? 0 : 1;
            }
        } else {
            std::fprintf(stderr, "%s\n", reason.c_str());
            code = path == DrawPath::Device ? 2 : 1;
        }
        std::fflush(nullptr);
        _exit(code);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        *why = "the child playing the game did not end normally";
        return 1;
    }
    if (WEXITSTATUS(status) == 2)
        *why = std::string("no ") + PathName(path) + " path here";
    else if (WEXITSTATUS(status) != 0)
        *why = std::string("the game failed on the ") + PathName(path) + " path";
    return WEXITSTATUS(status);
}

std::vector<Shot> ReadShots(const std::string& file) {
    std::vector<Shot> shots;
    std::ifstream in(file, std::ios::binary);
    uint32_t head[3];
    while (in.read(reinterpret_cast<char*>(head), sizeof head)) {
        Shot s;
        s.name.resize(head[0]);
        in.read(s.name.data(), head[0]);
        s.frame.width = (int)head[1], s.frame.height = (int)head[2];
        s.frame.px.resize((size_t)head[1] * head[2]);
        in.read(reinterpret_cast<char*>(s.frame.px.data()),
                (std::streamsize)(s.frame.px.size() * sizeof(uint32_t)));
        if (!in) break;
        shots.push_back(std::move(s));
    }
    return shots;
}

TEST_P(GamePaths, TitleSelectionAndRideLookTheSame) {
    const int desktopBits = GetParam();
    std::string why;
    const std::string base =
        (fs::temp_directory_path() / ("quillorn_game_paths_frames_" + std::to_string(::getpid()))).string();
    ASSERT_EQ(PlayInChild(this, DrawPath::Software, desktopBits, base + "_software", &why), 0) << why;
    const int deviceRun = PlayInChild(this, DrawPath::Device, desktopBits, base + "_device", &why);
    if (deviceRun == 2) {
        fs::remove(base + "_software");
        GTEST_SKIP() << why;
    }
    ASSERT_EQ(deviceRun, 0) << why;
    std::vector<Shot> soft = ReadShots(base + "_software"), device = ReadShots(base + "_device");
    fs::remove(base + "_software"), fs::remove(base + "_device");
    ASSERT_EQ(soft.size(), 6u);
    ASSERT_EQ(soft.size(), device.size());
    // Anti-aliased text differs by design: the glyph texture's 4-bit alpha reads as level / 15
    // where the memory cache's alpha is level x 16 / 256, and the texture outline combines
    // coverage where the memory one takes the larger. Its edge pixels may differ by up to
    // kTextSteps, and only a few of them; everything else stays within one step.
    // The ride stretches its sky and roadside pictures by uneven factors: the software path takes
    // each pixel's source column from the pixel's left edge, the device samples at pixel centres,
    // so the edges of those pictures may fall one pixel apart. Ride frames allow that one pixel, and
    // a few dozen pixels where a sprite shrunk below its size keeps different texels by the two rules.
    constexpr int kTextSteps = 12;
    for (size_t i = 0; i < soft.size(); ++i) {
        const PathFrame& a = soft[i].frame;
        const int slack = soft[i].name.rfind("ride", 0) == 0 ? 1 : 0;
        FrameDifference beyondText = CompareFramesWithSlack(a, device[i].frame, 16, kTextSteps, slack, false);
        FrameDifference beyondOne = CompareFramesWithSlack(a, device[i].frame, 16, 1, slack, false);
        const long textBudget = (long)a.width * a.height * 3 / 200;            // 1.5% of the frame
        const long shrinkBudget = slack ? (long)a.width * a.height / 2000 : 0; // 0.05% of a ride frame
        if (beyondText.pixels > shrinkBudget || beyondOne.pixels > textBudget) {
            std::string dump = std::string(QUILLORN_BINARY_DIR) + "/game_paths_" + soft[i].name + "_" +
                               std::to_string(desktopBits);
            WritePpm(dump + "_software.ppm", a);
            WritePpm(dump + "_device.ppm", device[i].frame);
        }
        EXPECT_LE(beyondText.pixels, shrinkBudget) << soft[i].name << ": " << Describe(beyondText);
        EXPECT_LE(beyondOne.pixels, textBudget) << soft[i].name << ": " << Describe(beyondOne);
    }
}

INSTANTIATE_TEST_SUITE_P(Desktop, GamePaths, ::testing::Values(32, 16),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "bit";
                         });

} // namespace
