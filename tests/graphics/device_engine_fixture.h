// The engine started in window mode on the device path (SDL's offscreen driver, GL through the
// stand-in device). Tests skip when no device can be made on this machine.
#pragma once

#include "core/engine.h"
#include "core/window.h"
#include "graphics/screen_state_internal.h"
#include "graphics/testing_graphics.h"
#include "lifecycle/engine_lifecycle.h"
#include "platform/com_object.h"
#include "platform/testing.h"
#include "tests/support/device_test_setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The engine's log file, in the test's own folder.
inline std::string ReadEngineLog() {
    std::ifstream in("Log.txt", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each line must appear, in this order, after the previous one.
inline void ExpectInOrder(const std::string& log, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
        size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\nlog:\n" << log;
        at = found + line.size();
    }
}

class DeviceEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test runs in its own process: the driver is chosen before video starts.
        UseOffscreenDevice();
        TestResetD3d9();
        TestUseManualClock(TRUE, 1000);
        ChangeWindowMode(1);
        liveBefore_ = ComLiveObjectCount();
    }
    void TearDown() override {
        EndEngine();
        g_engineSteps = DefaultEngineSteps();
        TestEnableDevicePath(true);
        TestClearFailures();
        TestResetD3d9();
        TestUseManualClock(FALSE);
    }
    // Starts the engine on the device path; false (noDevice_ set) when this machine cannot make one.
    bool StartOnDevice() {
        TestEnableDevicePath(true);
        if (InitEngine() != 0) {
            ADD_FAILURE() << "engine did not start";
            return false;
        }
        if (!g_screenState.hardware) {
            if (ReadEngineLog().find("Direct3DDevice9 の作成に失敗しました") != std::string::npos) {
                noDevice_ = true;
                return false;
            }
            ADD_FAILURE() << "software path taken:\n" << ReadEngineLog();
            return false;
        }
        return true;
    }
    long liveBefore_ = 0;
    bool noDevice_ = false;
};

// Starts the engine on the device path, or skips the rest of the test when no device can be made.
#define START_ON_DEVICE_OR_SKIP()                                                                            \
    do {                                                                                                     \
        if (!StartOnDevice()) {                                                                              \
            if (noDevice_) GTEST_SKIP() << "no Direct3D 9 device under this video driver";                   \
            return;                                                                                          \
        }                                                                                                    \
    } while (0)
