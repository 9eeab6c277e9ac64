// Where the lock file of a folder lies: named after the folder itself, in a folder only the user can
// enter, given as the system knows the path.
#include "platform/win32.h"
#include "tests/support/private_places.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A scratch folder with the environment the places are taken from put back afterwards.
class FolderLockPath : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("quillorn_folder_lock_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "game" / "data");
        fs::create_directories(dir_ / "other");
        places_.emplace(dir_);
    }
    void TearDown() override {
        places_.reset();
        std::error_code ec;
        fs::permissions(dir_ / "home", fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    // The lock path of a folder; empty, with the error in `error`, when there is none.
    static std::string LockOf(const std::string& folder, DWORD* error = nullptr) {
        char path[MAX_PATH];
        SetLastError(0);
        const DWORD n = GetFolderLockPathA(folder.c_str(), sizeof path, path);
        if (error) *error = GetLastError();
        if (n == 0 || n >= sizeof path) return "";
        return std::string(path, n);
    }
    fs::path dir_;
    std::optional<testplaces::PrivatePlaces> places_;
};

// Every path to a folder names the same lock; another folder another one. The path is the one the
// system knows, and the layer's file calls open it as it is.
TEST_F(FolderLockPath, NamesTheFolderHoweverItIsReached) {
    fs::create_directory_symlink(dir_ / "game", dir_ / "link");
    const std::string lock = LockOf((dir_ / "game" / "data").string());
    ASSERT_FALSE(lock.empty());
    EXPECT_EQ(fs::path(lock).parent_path(), dir_ / "tmp" / ("quillorn-locks-" + std::to_string(geteuid())));
    const fs::path old = fs::current_path();
    fs::current_path(dir_ / "game");
    for (const std::string& other :
         {std::string("data"), std::string("./data/"), std::string(".\\DATA"),
          (dir_ / "link" / "data").string(), (dir_ / "game" / ".." / "game" / "data").string()}) {
        EXPECT_EQ(LockOf(other), lock) << other;
    }
    fs::current_path(old);
    HANDLE file = CreateFileA(lock.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_TRUE(fs::is_regular_file(lock));
    const std::string other = LockOf((dir_ / "other").string());
    EXPECT_FALSE(other.empty());
    EXPECT_NE(other, lock);
    DWORD error = 0;
    EXPECT_EQ(LockOf((dir_ / "missing").string(), &error), "");
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(GetFolderLockRefusalsA(nullptr, 0), 0u);
}

// The user's runtime folder when it is private; else a private folder under the temporary folder,
// made 0700 when missing; else one under the user's own state folder, which no one else can make;
// never a folder others can enter, that is not the user's own, or a link, nor a relative path given for
// the runtime or state folder. Each place passed over is told with the reason.
TEST_F(FolderLockPath, LiesInAFolderOnlyTheUserCanEnter) {
    const fs::path privateTmp = dir_ / "tmp" / ("quillorn-locks-" + std::to_string(geteuid()));
    const fs::path runtime = dir_ / "run";
    const fs::path home = dir_ / "home" / ".local" / "state" / "quillorn" / "locks";
    const fs::path state = dir_ / "state" / "quillorn" / "locks";
    // How a place is set up before the call.
    enum Trap { kNone, kMissing, kPrivate, kOpen, kLink, kOtherUser, kFile, kUnwritableParent, kRelative };
    const fs::path relativeRuntime = "run", relativeState = "state";
    struct Refused {
        const fs::path* folder;
        DWORD reason;
        DWORD detail;
    };
    struct Case {
        const char* what;
        Trap runtime; // kNone: no XDG_RUNTIME_DIR
        Trap tmp;
        Trap home;
        Trap stateHome;                 // kNone: no XDG_STATE_HOME; kPrivate: set; kRelative: set relative
        const fs::path* expectedFolder; // null: refused
        std::vector<Refused> refused;
    } cases[] = {
        {"a private runtime folder", kPrivate, kNone, kNone, kNone, &runtime, {}},
        {"a runtime folder others can enter",
         kOpen,
         kNone,
         kNone,
         kNone,
         &privateTmp,
         {{&runtime, FOLDER_LOCK_OPEN_TO_OTHERS, 0755}}},
        {"a runtime folder that is missing",
         kMissing,
         kNone,
         kNone,
         kNone,
         &privateTmp,
         {{&runtime, FOLDER_LOCK_MISSING, 0}}},
        {"no runtime folder", kNone, kNone, kNone, kNone, &privateTmp, {}},
        {"a temporary folder of the user's that others can enter",
         kNone,
         kOpen,
         kNone,
         kNone,
         &home,
         {{&privateTmp, FOLDER_LOCK_OPEN_TO_OTHERS, 0777}}},
        {"a link in the place of the temporary folder",
         kNone,
         kLink,
         kNone,
         kNone,
         &home,
         {{&privateTmp, FOLDER_LOCK_A_LINK, 0}}},
        {"a file in the place of the temporary folder",
         kNone,
         kFile,
         kNone,
         kNone,
         &home,
         {{&privateTmp, FOLDER_LOCK_NOT_A_FOLDER, 0}}},
        {"another user's temporary folder",
         kNone,
         kOtherUser,
         kNone,
         kNone,
         &home,
         {{&privateTmp, FOLDER_LOCK_OTHER_OWNER, 54321}}},
        {"another user's temporary folder, a state folder set",
         kNone,
         kOtherUser,
         kNone,
         kPrivate,
         &state,
         {{&privateTmp, FOLDER_LOCK_OTHER_OWNER, 54321}}},
        {"another user's folders in both places",
         kNone,
         kOtherUser,
         kOtherUser,
         kNone,
         nullptr,
         {{&privateTmp, FOLDER_LOCK_OTHER_OWNER, 54321}, {&home, FOLDER_LOCK_OTHER_OWNER, 54321}}},
        {"links in every place",
         kOpen,
         kLink,
         kLink,
         kNone,
         nullptr,
         {{&runtime, FOLDER_LOCK_OPEN_TO_OTHERS, 0755},
          {&privateTmp, FOLDER_LOCK_A_LINK, 0},
          {&home, FOLDER_LOCK_A_LINK, 0}}},
        {"a relative runtime folder",
         kRelative,
         kNone,
         kNone,
         kNone,
         &privateTmp,
         {{&relativeRuntime, FOLDER_LOCK_NOT_ABSOLUTE, 0}}},
        {"a link under the temporary folder, a relative state folder",
         kNone,
         kLink,
         kNone,
         kRelative,
         &home,
         {{&privateTmp, FOLDER_LOCK_A_LINK, 0}, {&relativeState, FOLDER_LOCK_NOT_ABSOLUTE, 0}}},
        {"a link, and a home where nothing can be made",
         kNone,
         kLink,
         kUnwritableParent,
         kNone,
         nullptr,
         {{&privateTmp, FOLDER_LOCK_A_LINK, 0}, {&home, FOLDER_LOCK_NOT_MADE, ERROR_ACCESS_DENIED}}},
    };
    auto make = [this](const fs::path& place, Trap trap) {
        if (trap != kNone && trap != kMissing && trap != kUnwritableParent)
            fs::create_directories(place.parent_path());
        switch (trap) {
        case kPrivate:
        case kOpen:
        case kOtherUser:
            fs::create_directory(place);
            chmod(place.c_str(), trap == kOpen ? (place.filename() == "run" ? 0755 : 0777) : 0700);
            if (trap == kOtherUser) {
                ASSERT_EQ(chown(place.c_str(), 54321, 54321), 0);
            }
            break;
        case kLink:
            fs::create_directory(dir_ / "elsewhere");
            chmod((dir_ / "elsewhere").c_str(), 0700);
            fs::create_directory_symlink(dir_ / "elsewhere", place);
            break;
        case kFile:
            std::ofstream(place.string()) << "x";
            break;
        case kUnwritableParent:
            chmod((dir_ / "home").c_str(), 0500);
            break;
        case kNone:
        case kMissing:
        case kRelative:
            break;
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool needsRoot = c.tmp == kOtherUser || c.home == kOtherUser;
        const bool needsUser = c.home == kUnwritableParent; // root writes anywhere
        if ((needsRoot && geteuid() != 0) || (needsUser && geteuid() == 0)) continue;
        chmod((dir_ / "home").c_str(), 0700);
        for (const fs::path& p :
             {runtime, privateTmp, dir_ / "home" / ".local", dir_ / "state", dir_ / "elsewhere"})
            fs::remove_all(p);
        unsetenv("XDG_RUNTIME_DIR");
        unsetenv("XDG_STATE_HOME");
        if (c.runtime != kNone)
            setenv("XDG_RUNTIME_DIR", (c.runtime == kRelative ? relativeRuntime : runtime).c_str(), 1);
        if (c.stateHome != kNone)
            setenv("XDG_STATE_HOME", (c.stateHome == kRelative ? relativeState : dir_ / "state").c_str(), 1);
        make(runtime, c.runtime);
        make(privateTmp, c.tmp);
        make(home, c.home);

        DWORD error = 0;
        const std::string lock = LockOf((dir_ / "game" / "data").string(), &error);
        FOLDER_LOCK_REFUSAL refusals[4] = {};
        const DWORD count = GetFolderLockRefusalsA(refusals, 4);
        ASSERT_EQ(count, c.refused.size());
        for (DWORD i = 0; i < count; ++i) {
            EXPECT_EQ(refusals[i].folder, c.refused[i].folder->string()) << i;
            EXPECT_EQ(refusals[i].reason, c.refused[i].reason) << i;
            EXPECT_EQ(refusals[i].detail, c.refused[i].detail) << i;
        }
        if (!c.expectedFolder) {
            EXPECT_EQ(lock, "");
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
            continue;
        }
        EXPECT_EQ(fs::path(lock).parent_path(), *c.expectedFolder);
        struct stat st;
        ASSERT_EQ(lstat(c.expectedFolder->c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

} // namespace
