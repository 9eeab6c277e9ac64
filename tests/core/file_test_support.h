// Test helpers for file tests: a fresh directory under the temporary folder, small file writes.
#pragma once

#include "platform/win32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testfiles {

// Deletes a directory tree depth first, skipping "." and "..". RemoveDirectoryA comes last because
// it needs the directory to be empty.
inline void RemoveTree(const std::string& d) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((d + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string n = fd.cFileName;
            if (n == "." || n == "..") continue;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(d + "\\" + n);
            else
                DeleteFileA((d + "\\" + n).c_str());
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryA(d.c_str());
}

// A directory made for one test and removed with its contents afterwards (drive form, no
// trailing separator).
class TempDir {
  public:
    // GetTempFileNameA with 0 as the unique number creates an empty file under a fresh name. That
    // file is deleted and a directory made under the same name. If any step fails, path_ stays
    // empty, the expectation reports it and the destructor removes nothing.
    TempDir() {
        char tmp[MAX_PATH], name[MAX_PATH];
        GetTempPathA(MAX_PATH, tmp);
        if (GetTempFileNameA(tmp, "qfl", 0, name) && DeleteFileA(name) && CreateDirectoryA(name, nullptr))
            path_ = name;
        EXPECT_FALSE(path_.empty());
    }
    ~TempDir() {
        if (!path_.empty()) RemoveTree(path_);
    }
    const std::string& path() const { return path_; }
    // Joins with a backslash, so dir / "a.txt" gives the directory path, a backslash, then a.txt.
    std::string operator/(const std::string& rest) const { return path_ + "\\" + rest; }

  private:
    std::string path_;
};

inline void WriteFileBytes(const std::string& path, const void* data, size_t size) {
    // CREATE_ALWAYS replaces any existing file, so each write leaves exactly the given bytes.
    HANDLE h =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(h, data, (DWORD)size, &done, nullptr));
    // Catches a short write as well as a failed one.
    ASSERT_EQ(done, size);
    CloseHandle(h);
}

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    WriteFileBytes(path, bytes.data(), bytes.size());
}

inline void WriteFileText(const std::string& path, const std::string& text) {
    WriteFileBytes(path, text.data(), text.size());
}

} // namespace testfiles
