// The file calls of the stand-in layer: drive-form paths, separators, letter case, Shift-JIS names.
#include "platform/testing.h"
#include "platform/win32.h"
#include "tests/core/file_test_support.h"
#include "tests/support/fifo_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string TempPath() {
    char buf[MAX_PATH];
    DWORD n = GetTempPathA(MAX_PATH, buf);
    EXPECT_GT(n, 0u);
    return std::string(buf, n);
}

// A fresh directory under the temporary folder, removed with its files afterwards.
class FileCallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[MAX_PATH];
        ASSERT_NE(GetTempFileNameA(TempPath().c_str(), "fct", 0, name), 0u);
        ASSERT_TRUE(DeleteFileA(name));
        dir_ = name;
        ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr));
    }
    void TearDown() override { testfiles::RemoveTree(dir_); }

    void Write(const std::string& path, const std::string& bytes) {
        HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
        DWORD done = 0;
        ASSERT_TRUE(WriteFile(h, bytes.data(), (DWORD)bytes.size(), &done, nullptr));
        EXPECT_EQ(done, bytes.size());
        CloseHandle(h);
    }

    std::string Read(const std::string& path) {
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return "<missing>";
        std::string out(GetFileSize(h, nullptr), '\0');
        DWORD done = 0;
        EXPECT_TRUE(ReadFile(h, out.data(), (DWORD)out.size(), &done, nullptr));
        out.resize(done);
        CloseHandle(h);
        return out;
    }

    std::vector<std::string> Find(const std::string& pattern) {
        std::vector<std::string> names;
        WIN32_FIND_DATAA fd;
        HANDLE h = FindFirstFileA(pattern.c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) return names;
        do
            names.push_back(fd.cFileName);
        while (FindNextFileA(h, &fd));
        EXPECT_TRUE(FindClose(h));
        return names;
    }

    std::string dir_;
};

TEST(FileCallPaths, CurrentAndTempDirectoriesAreDriveForm) {
    char cwd[MAX_PATH];
    DWORD n = GetCurrentDirectoryA(MAX_PATH, cwd);
    ASSERT_GT(n, 2u);
    EXPECT_EQ(std::string(cwd, 3), "C:\\");
    EXPECT_EQ(GetCurrentDirectoryA(2, cwd), n + 1); // too small: the size needed
    std::string tmp = TempPath();
    EXPECT_EQ(tmp.substr(0, 3), "C:\\");
    EXPECT_EQ(tmp.back(), '\\');
    EXPECT_NE(GetFileAttributesA(tmp.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(GetFileAttributesA("D:\\nowhere"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(FileCallTest, SeparatorsAndLetterCaseReachTheSameFile) {
    ASSERT_TRUE(CreateDirectoryA((dir_ + "\\Sub").c_str(), nullptr));
    Write(dir_ + "/Sub/Data.bin", "abc");
    EXPECT_EQ(Read(dir_ + "\\sub\\data.BIN"), "abc");
    EXPECT_EQ(Read(dir_ + "\\SUB/DATA.BIN"), "abc");
    // Writing through another case replaces the existing file, as on Windows.
    Write(dir_ + "\\SUB\\DATA.BIN", "xy");
    EXPECT_EQ(Find(dir_ + "\\sub\\*"), (std::vector<std::string>{".", "..", "Data.bin"}));
    EXPECT_EQ(Read(dir_ + "\\Sub\\Data.bin"), "xy");
}

TEST_F(FileCallTest, ShiftJisNamesWithBackslashTrailBytes) {
    // "表" is 95 5C and "ソ" is 83 5C: the trail byte is not a separator.
    std::string name = "表ソ.txt";
    Write(dir_ + "\\" + name, "sjis");
    EXPECT_EQ(Read(dir_ + "\\" + name), "sjis");
    EXPECT_EQ(Find(dir_ + "\\*.txt"), std::vector<std::string>{name});
    char full[MAX_PATH];
    LPSTR part = nullptr;
    DWORD n = GetFullPathNameA((dir_ + "\\.\\x\\..\\" + name).c_str(), MAX_PATH, full, &part);
    EXPECT_EQ(std::string(full, n), dir_ + "\\" + name);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(std::string(part), name);
}

TEST_F(FileCallTest, CreationDispositionsPointerAndSize) {
    std::string f = dir_ + "\\f.bin";
    EXPECT_EQ(CreateFileA(f.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    HANDLE h = CreateFileA(f.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileA(f.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    DWORD done;
    ASSERT_TRUE(WriteFile(h, "0123456789", 10, &done, nullptr));
    EXPECT_EQ(GetFileSize(h, nullptr), 10u);
    EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
    EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER); // negative target fails
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 4u);                      // and changes nothing
    char buf[16] = {};
    ASSERT_TRUE(ReadFile(h, buf, 16, &done, nullptr));
    EXPECT_EQ(std::string(buf, done), "456789"); // a short read at the end is no error
    ASSERT_TRUE(ReadFile(h, buf, 16, &done, nullptr));
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(SetFilePointer(h, -3, nullptr, FILE_END), 7u);
    FILETIME created, written;
    ASSERT_TRUE(GetFileTime(h, &created, nullptr, &written));
    EXPECT_GT(written.dwHighDateTime, 0x01D00000u); // after the year 2014
    EXPECT_TRUE(CloseHandle(h));
    // Appending with OPEN_ALWAYS keeps the contents.
    h = CreateFileA(f.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    SetFilePointer(h, 0, nullptr, FILE_END);
    ASSERT_TRUE(WriteFile(h, "ab", 2, &done, nullptr));
    CloseHandle(h);
    EXPECT_EQ(Read(f), "0123456789ab");
    // A directory is not a file.
    EXPECT_EQ(CreateFileA(dir_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
}

TEST_F(FileCallTest, MoveDeleteAndFailingCalls) {
    Write(dir_ + "\\a", "A");
    Write(dir_ + "\\b", "B");
    EXPECT_FALSE(MoveFileExA((dir_ + "\\a").c_str(), (dir_ + "\\b").c_str(), 0));
    EXPECT_EQ(Read(dir_ + "\\b"), "B");
    EXPECT_TRUE(MoveFileExA((dir_ + "\\a").c_str(), (dir_ + "\\b").c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(Read(dir_ + "\\b"), "A");
    EXPECT_EQ(Read(dir_ + "\\a"), "<missing>");
    EXPECT_TRUE(DeleteFileA((dir_ + "\\B").c_str()));
    EXPECT_FALSE(DeleteFileA((dir_ + "\\b").c_str()));

    TestFailCall("CreateFileA");
    EXPECT_EQ(CreateFileA((dir_ + "\\c").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    TestClearFailures();
    EXPECT_FALSE(CloseHandle(nullptr));
    char buf[4];
    DWORD done = 7;
    EXPECT_FALSE(ReadFile(nullptr, buf, 4, &done, nullptr));
    EXPECT_EQ(done, 0u);
}

// Letter-case lookups may keep what they read of a directory: every change to it shows at the
// next lookup, whether this layer made it or something else did, and however soon after.
TEST_F(FileCallTest, LetterCaseLookupsSeeEveryChangeToTheDirectory) {
    std::string host = dir_.substr(2);
    std::replace(host.begin(), host.end(), '\\', '/');
    auto settle = [] { usleep(150000); };
    Write(dir_ + "\\Old.txt", "o");
    settle();
    EXPECT_EQ(Read(dir_ + "\\OLD.TXT"), "o");
    // Through the layer's own calls.
    Write(dir_ + "\\New.txt", "n");
    EXPECT_EQ(Read(dir_ + "\\NEW.TXT"), "n");
    EXPECT_TRUE(MoveFileExA((dir_ + "\\old.txt").c_str(), (dir_ + "\\Moved.txt").c_str(), 0));
    EXPECT_EQ(Read(dir_ + "\\OLD.TXT"), "<missing>");
    EXPECT_EQ(Read(dir_ + "\\MOVED.TXT"), "o");
    EXPECT_TRUE(DeleteFileA((dir_ + "\\NEW.TXT").c_str()));
    EXPECT_EQ(Read(dir_ + "\\new.txt"), "<missing>");
    // Behind the layer's back, once the directory has been still for a while.
    settle();
    EXPECT_EQ(Read(dir_ + "\\OUTSIDE.TXT"), "<missing>");
    std::ofstream(host + "/Outside.txt") << "x";
    EXPECT_EQ(Read(dir_ + "\\OUTSIDE.TXT"), "x");
    std::filesystem::rename(host + "/Outside.txt", host + "/Renamed.txt");
    EXPECT_EQ(Read(dir_ + "\\OUTSIDE.TXT"), "<missing>");
    EXPECT_EQ(Read(dir_ + "\\RENAMED.TXT"), "x");
    std::filesystem::remove(host + "/Renamed.txt");
    EXPECT_EQ(Read(dir_ + "\\renamed.TXT"), "<missing>");
}

TEST_F(FileCallTest, TempNamesAndCurrentDirectory) {
    char a[MAX_PATH], b[MAX_PATH];
    UINT na = GetTempFileNameA(dir_.c_str(), "tmpx", 0, a);
    UINT nb = GetTempFileNameA((dir_ + "\\").c_str(), "tmp", 0, b);
    ASSERT_NE(na, 0u);
    ASSERT_NE(nb, 0u);
    EXPECT_NE(std::string(a), std::string(b));
    EXPECT_EQ(std::string(a).substr(0, dir_.size() + 4), dir_ + "\\tmp"); // three prefix characters
    EXPECT_EQ(std::string(a).substr(std::string(a).size() - 4), ".TMP");
    EXPECT_EQ(Read(a), ""); // the name call created the file
    EXPECT_EQ(GetTempFileNameA((dir_ + "\\missing").c_str(), "tmp", 0, a), 0u);

    char old[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, old);
    ASSERT_TRUE(SetCurrentDirectoryA(dir_.c_str()));
    char now[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, now);
    EXPECT_EQ(std::string(now), dir_);
    Write("rel.txt", "r");
    EXPECT_EQ(Read(dir_ + "\\rel.txt"), "r");
    EXPECT_EQ(Find("*.*").size(), 5u); // ".", "..", two temp files, rel.txt
    EXPECT_FALSE(SetCurrentDirectoryA("no such dir"));
    ASSERT_TRUE(SetCurrentDirectoryA(old));
}

} // namespace

namespace {

// Another process that takes an exclusive lock through `openHeld` keeps ours (through `openOurs`) off
// until it dies, and the lock is then free.
void ExpectLockFreedWhenItsHolderDies(const std::function<HANDLE()>& openHeld,
                                      const std::function<HANDLE()>& openOurs) {
    const DWORD exclusive = LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE held = openHeld();
        OVERLAPPED whole = {};
        const char ok = held != INVALID_HANDLE_VALUE && LockFileEx(held, exclusive, 0, 1, 0, &whole) ? 1 : 0;
        if (write(ready[1], &ok, 1) != 1) _exit(2);
        pause();
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    HANDLE ours = openOurs();
    OVERLAPPED at0 = {};
    EXPECT_FALSE(LockFileEx(ours, exclusive, 0, 1, 0, &at0));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(LockFileEx(ours, exclusive, 0, 1, 0, &at0));
    CloseHandle(ours);
    close(ready[0]);
    close(ready[1]);
}

// Byte-range locks bind other handles, in this process or another, and go with the handle's close
// or its process's end.
TEST_F(FileCallTest, LocksBindOtherHandlesUntilClosedOrTheHolderDies) {
    const std::string path = dir_ + "\\held.lock";
    auto open = [&] {
        return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    const DWORD exclusive = LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
    HANDLE first = open(), second = open();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    OVERLAPPED at0 = {}, at1 = {};
    at1.Offset = 1;
    ASSERT_TRUE(LockFileEx(first, exclusive, 0, 1, 0, &at0));
    EXPECT_FALSE(LockFileEx(second, exclusive, 0, 1, 0, &at0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_LOCK_VIOLATION);
    EXPECT_FALSE(LockFileEx(second, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at0)); // shared
    EXPECT_TRUE(LockFileEx(second, exclusive, 0, 1, 0, &at1));                  // another byte
    EXPECT_TRUE(UnlockFileEx(second, 0, 1, 0, &at1));
    EXPECT_TRUE(UnlockFileEx(first, 0, 1, 0, &at0));
    EXPECT_TRUE(LockFileEx(second, exclusive, 0, 1, 0, &at0));
    EXPECT_FALSE(LockFileEx(first, exclusive, 0, 1, 0, &at0));
    CloseHandle(second);
    EXPECT_TRUE(LockFileEx(first, exclusive, 0, 1, 0, &at0));
    CloseHandle(first);

    // A process that dies holding the lock leaves it free.
    ExpectLockFreedWhenItsHolderDies(open, open);
}

} // namespace

namespace {

// The host path of a drive-form path of the layer's ("C:\tmp\x" is "/tmp/x").
std::string HostOf(const std::string& path) {
    std::string host = path.substr(2);
    std::replace(host.begin(), host.end(), '\\', '/');
    return host;
}

// Opened with FILE_FLAG_OPEN_REPARSE_POINT, a link is not followed whatever the disposition: the
// call fails, the target keeps its bytes and a missing target is not made. A plain file opens as
// ever.
TEST_F(FileCallTest, OpenReparsePointNeverFollowsALink) {
    Write(dir_ + "\\target", "the user's own bytes");
    ASSERT_EQ(symlink((HostOf(dir_) + "/target").c_str(), (HostOf(dir_) + "/to-file").c_str()), 0);
    ASSERT_EQ(symlink((HostOf(dir_) + "/missing").c_str(), (HostOf(dir_) + "/dangling").c_str()), 0);
    const DWORD noLink = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    for (const char* link : {"to-file", "dangling"}) {
        for (const DWORD disposition : {(DWORD)OPEN_EXISTING, (DWORD)OPEN_ALWAYS, (DWORD)CREATE_ALWAYS}) {
            SCOPED_TRACE(std::string(link) + ", disposition " + std::to_string(disposition));
            const std::string path = dir_ + "\\" + link;
            HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition,
                                   noLink, nullptr);
            EXPECT_EQ(h, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_CANT_ACCESS_FILE);
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        }
    }
    EXPECT_EQ(Read(dir_ + "\\target"), "the user's own bytes");
    EXPECT_EQ(Read(dir_ + "\\missing"), "<missing>");
    HANDLE plain = CreateFileA((dir_ + "\\target").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_ALWAYS, noLink, nullptr);
    EXPECT_NE(plain, INVALID_HANDLE_VALUE);
    CloseHandle(plain);
}

// A folder opens only with FILE_FLAG_BACKUP_SEMANTICS and only for reading; a lock on it takes the
// folder whole on that reading handle, binds a handle reached through any path to the folder, in this
// process or another, and goes with the handle's close or its process's end.
TEST_F(FileCallTest, FolderLocksNeedOnlyAReadingHandle) {
    const std::string link = dir_ + "\\self"; // a link to the folder, inside it
    ASSERT_EQ(symlink(HostOf(dir_).c_str(), HostOf(link).c_str()), 0);
    auto open = [](const std::string& path, DWORD access = GENERIC_READ) {
        return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    };
    EXPECT_EQ(open(dir_, GENERIC_READ | GENERIC_WRITE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    const DWORD exclusive = LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
    OVERLAPPED at0 = {}, at9 = {};
    at9.Offset = 9;
    HANDLE first = open(dir_), second = open(link + "\\.");
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(LockFileEx(first, exclusive, 0, 1, 0, &at0));
    EXPECT_FALSE(LockFileEx(second, exclusive, 0, 1, 0, &at9)); // another range: still the whole folder
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_LOCK_VIOLATION);
    EXPECT_FALSE(LockFileEx(second, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at0)); // shared
    EXPECT_TRUE(UnlockFileEx(first, 0, 1, 0, &at0));
    EXPECT_TRUE(LockFileEx(second, exclusive, 0, 1, 0, &at0));
    EXPECT_FALSE(LockFileEx(first, exclusive, 0, 1, 0, &at0));
    CloseHandle(second);
    CloseHandle(first);

    // A process that dies holding the lock, taken through the link, leaves it free.
    ExpectLockFreedWhenItsHolderDies([&] { return open(link); }, [&] { return open(dir_); });
}

// What CreateFileA keeps open of a file or a folder waits in its reads and writes, as a file does: it
// is not left non-blocking, whatever the access and the disposition.
TEST_F(FileCallTest, WhatIsKeptOpenIsNotNonBlocking) {
    Write(dir_ + "\\there", "abc");
    // The descriptors open in this process but the listing's own, in order.
    auto descriptors = [] {
        std::vector<int> fds;
        DIR* d = opendir("/proc/self/fd");
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] != '.' && std::atoi(e->d_name) != dirfd(d)) fds.push_back(std::atoi(e->d_name));
        }
        closedir(d);
        std::sort(fds.begin(), fds.end());
        return fds;
    };
    struct Call {
        const char* what;
        std::string path;
        DWORD access, disposition, flags;
    } calls[] = {
        {"read", dir_ + "\\there", GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL},
        {"read and write", dir_ + "\\there", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING,
         FILE_ATTRIBUTE_NORMAL},
        {"write, made where missing", dir_ + "\\new", GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL},
        {"write, made anew", dir_ + "\\there", GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL},
        {"write, a new file", dir_ + "\\newer", GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL},
        {"a folder", dir_, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.what);
        const std::vector<int> before = descriptors();
        HANDLE h = CreateFileA(c.path.c_str(), c.access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               c.disposition, c.flags, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // The descriptor the handle keeps: the one that came with it.
        const std::vector<int> after = descriptors();
        std::vector<int> added;
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                            std::back_inserter(added));
        ASSERT_EQ(added.size(), 1u);
        const int status = fcntl(added[0], F_GETFL);
        ASSERT_GE(status, 0);
        EXPECT_EQ(status & O_NONBLOCK, 0);
        CloseHandle(h);
    }
}

// What is no file (a FIFO, one with a reader at its other end, a socket, a device, a link to a FIFO)
// is refused at once with ERROR_CANT_ACCESS_FILE, however a caller opens it: it is never opened, so
// no call waits for a FIFO's other end, and nothing is made over it. GetFileAttributesA says the
// same; CREATE_NEW fails on it as on any name that is taken.
TEST_F(FileCallTest, WhatIsNoFileIsRefusedAtOnce) {
    const std::string host = HostOf(dir_);
    ASSERT_EQ(mkfifo((host + "/fifo").c_str(), 0444), 0);
    ASSERT_EQ(mkfifo((host + "/read-fifo").c_str(), 0666), 0);
    const int reader = ::open((host + "/read-fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/socket", host.c_str());
    ASSERT_EQ(bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(symlink((host + "/fifo").c_str(), (host + "/to-fifo").c_str()), 0);
    struct Path {
        std::string path;
        std::string fifo; // the FIFO a call could wait on (host path), empty: none
    } paths[] = {
        {dir_ + "\\fifo", host + "/fifo"},
        {dir_ + "\\read-fifo", host + "/read-fifo"},
        {dir_ + "\\socket", ""},
        {"C:\\dev\\null", ""},
        {dir_ + "\\to-fifo", host + "/fifo"},
    };
    struct Call {
        const char* what;
        DWORD access, disposition, flags;
    } calls[] = {
        {"read", GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL},
        {"read, a folder too", GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS},
        {"read, no link followed", GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT},
        {"read and write, made where missing, no link followed", GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS,
         FILE_FLAG_OPEN_REPARSE_POINT},
        {"write, made where missing", GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL},
        {"write, made anew", GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL},
        {"write, emptied", GENERIC_WRITE, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL},
        {"write, a new file", GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL},
    };
    const DWORD kFileExists = 80; // ERROR_FILE_EXISTS
    for (const Path& p : paths) {
        for (const Call& c : calls) {
            SCOPED_TRACE(p.path + ": " + c.what);
            std::optional<FifoWatch> watch;
            if (!p.fifo.empty()) watch.emplace(p.fifo);
            HANDLE h = CreateFileA(p.path.c_str(), c.access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   c.disposition, c.flags, nullptr);
            const DWORD error = GetLastError();
            if (watch) {
                EXPECT_FALSE(watch->Waited());
            }
            EXPECT_EQ(h, INVALID_HANDLE_VALUE);
            EXPECT_EQ(error, c.disposition == CREATE_NEW ? kFileExists : (DWORD)ERROR_CANT_ACCESS_FILE);
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        }
        SCOPED_TRACE(p.path);
        EXPECT_EQ(GetFileAttributesA(p.path.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_CANT_ACCESS_FILE);
    }
    struct stat st;
    EXPECT_TRUE(lstat((host + "/fifo").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    EXPECT_TRUE(lstat((host + "/socket").c_str(), &st) == 0 && S_ISSOCK(st.st_mode));
    EXPECT_TRUE(lstat((host + "/to-fifo").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    close(server);
    close(reader);
}

} // namespace
