// Where the lock file of a folder lies: named after the folder itself, in a folder only the user can
// enter.
#include "platform/win32.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A scratch folder with XDG_RUNTIME_DIR and TMPDIR put back afterwards.
class FolderLockPath : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
            const char* v = std::getenv(name);
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        }
        dir_ = fs::temp_directory_path() / ("quillorn_folder_lock_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "game" / "data");
        fs::create_directories(dir_ / "other");
        unsetenv("XDG_RUNTIME_DIR");
        setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
        fs::create_directories(dir_ / "tmp");
    }
    void TearDown() override {
        const char* names[] = {"XDG_RUNTIME_DIR", "TMPDIR"};
        for (int i = 0; i < 2; ++i) {
            if (saved_[i])
                setenv(names[i], saved_[i]->c_str(), 1);
            else
                unsetenv(names[i]);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // The lock path of a folder as a host path; empty, with the error in `error`, when there is none.
    static std::string LockOf(const std::string& folder, DWORD* error = nullptr) {
        char path[MAX_PATH];
        SetLastError(0);
        const DWORD n = GetFolderLockPathA(folder.c_str(), sizeof path, path);
        if (error) *error = GetLastError();
        if (n == 0 || n >= sizeof path) return "";
        std::string host(path + 2, n - 2); // drive C: is the root
        for (char& c : host)
            if (c == '\\') c = '/';
        return host;
    }
    fs::path dir_;
    std::vector<std::optional<std::string>> saved_;
};

// Every path to a folder names the same lock; another folder another one.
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
    const std::string other = LockOf((dir_ / "other").string());
    EXPECT_FALSE(other.empty());
    EXPECT_NE(other, lock);
    DWORD error = 0;
    EXPECT_EQ(LockOf((dir_ / "missing").string(), &error), "");
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// The user's runtime folder when it is private; else a private folder under the temporary folder,
// made 0700 when missing; never a folder others can enter or that is not the user's own.
TEST_F(FolderLockPath, LiesInAFolderOnlyTheUserCanEnter) {
    const fs::path privateTmp = dir_ / "tmp" / ("quillorn-locks-" + std::to_string(geteuid()));
    const fs::path runtime = dir_ / "run";
    struct Case {
        const char* what;
        mode_t runtimeMode; // 0: no XDG_RUNTIME_DIR
        int tmpFolder;      // 0 missing, 1 made 0777, 2 a link to a private folder, 3 another user's
        const fs::path* expectedFolder; // null: refused
    } cases[] = {
        {"a private runtime folder", 0700, 0, &runtime},
        {"a runtime folder others can enter", 0755, 0, &privateTmp},
        {"no runtime folder", 0, 0, &privateTmp},
        {"a temporary folder of the user's that others can enter", 0, 1, nullptr},
        {"a link in the place of the temporary folder", 0, 2, nullptr},
        {"another user's temporary folder", 0, 3, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(runtime);
        fs::remove_all(privateTmp);
        unsetenv("XDG_RUNTIME_DIR");
        if (c.runtimeMode) {
            fs::create_directory(runtime);
            chmod(runtime.c_str(), c.runtimeMode);
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        }
        if (c.tmpFolder == 1) {
            fs::create_directory(privateTmp);
            chmod(privateTmp.c_str(), 0777);
        } else if (c.tmpFolder == 2) {
            fs::create_directory(dir_ / "elsewhere");
            chmod((dir_ / "elsewhere").c_str(), 0700);
            fs::create_directory_symlink(dir_ / "elsewhere", privateTmp);
        } else if (c.tmpFolder == 3) {
            if (geteuid() != 0) continue; // only root can give a folder away
            fs::create_directory(privateTmp);
            chmod(privateTmp.c_str(), 0700);
            ASSERT_EQ(chown(privateTmp.c_str(), 54321, 54321), 0);
        }
        DWORD error = 0;
        const std::string lock = LockOf((dir_ / "game" / "data").string(), &error);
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
