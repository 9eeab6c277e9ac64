// Test helper: points the engine log at a fresh temporary folder and reads "Log.txt" back.
#pragma once

#include "core/log.h"
#include "platform/testing_kernel.h"
#include "platform/win32.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

class LogCapture {
  public:
    LogCapture() {
        char pattern[] = "/tmp/quillorn_log_XXXXXX";
        if (!mkdtemp(pattern)) {
            // The test fails; the log and the working folder are left as they are.
            ADD_FAILURE() << "cannot make a temporary folder for the log: " << std::strerror(errno);
            return;
        }
        dir_ = pattern;
        char old[MAX_PATH];
        GetCurrentDirectoryA(sizeof old, old);
        oldDir_ = old;
        EXPECT_TRUE(SetCurrentDirectoryA(dir_.c_str()));
        GetCurrentDirectoryA(sizeof g_logState.folder, g_logState.folder);
        savedFolder_ = g_logState.folder;
        TestUseManualClock(TRUE, 1000);
        CreateLogFile();
    }
    ~LogCapture() {
        if (dir_.empty()) return; // nothing was made or changed
        TestUseManualClock(FALSE);
        SetCurrentDirectoryA(oldDir_.c_str());
        g_logState.folder[0] = 0;
        g_logState.indent = 0;
        g_logState.midLine = 0;
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
    }
    // Whole file as bytes.
    std::string Read() const {
        std::ifstream in(dir_ + "/Log.txt", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Starts the file afresh (empty, prefix clock at 0).
    void Restart() { CreateLogFile(); }
    const std::string& dir() const { return dir_; }

  private:
    std::string dir_, oldDir_, savedFolder_;
};
