// Test controls of the kernel stand-in.
#include "platform/testing_kernel.h"
#include "platform/win32_kernel_object.h"

#include <cstdio>

// A null name is ignored. Through operator[], a name already planned keeps its failed count, and
// only times and skip are replaced.
void TestFailCall(const char* callName, int times, int skip) {
    if (!callName) return;
    KernelTestState& s = KernelTestControls();
    std::lock_guard<std::mutex> lock(s.mutex);
    KernelTestState::Failure& f = s.failures[callName];
    f.times = times;
    // A negative skip counts as 0.
    f.skip = skip < 0 ? 0 : skip;
    // The flag stays set until TestClearFailures, even after every plan has run out.
    s.anyFailure = true;
}

int TestFailedCallCount(const char* callName) {
    KernelTestState& s = KernelTestControls();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A null name is looked up as the empty name.
    auto it = s.failures.find(callName ? callName : "");
    return it == s.failures.end() ? 0 : it->second.failed;
}

void TestClearFailures() {
    KernelTestState& s = KernelTestControls();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.failures.clear();
    s.anyFailure = false;
}

void TestSetDesktopBitDepth(int bits) {
    KernelTestControls().desktopBits = bits;
}

void TestSetOsVersion(DWORD platformId, DWORD major, DWORD minor, DWORD build, const char* servicePack) {
    KernelTestState& s = KernelTestControls();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.version.dwPlatformId = platformId;
    s.version.dwMajorVersion = major;
    s.version.dwMinorVersion = minor;
    s.version.dwBuildNumber = build;
    // snprintf cuts the text to the field's size and always ends it with a terminator. A null
    // service pack gives an empty string.
    std::snprintf(s.version.szCSDVersion, sizeof s.version.szCSDVersion, "%s",
                  servicePack ? servicePack : "");
}

void TestSetCpuidLeaf(unsigned leaf, const int regs[4]) {
    KernelTestState& s = KernelTestControls();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Setting a leaf a second time replaces its registers.
    s.cpuidLeaves[leaf] = {regs[0], regs[1], regs[2], regs[3]};
}

void TestSetCpuidAvailable(BOOL available) {
    KernelTestState& s = KernelTestControls();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The value is stored as 1 or 0. -1, set by TestClearCpuidOverrides, means no override.
    s.cpuidAvailable = available ? 1 : 0;
}

void TestClearCpuidOverrides() {
    KernelTestState& s = KernelTestControls();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.cpuidLeaves.clear();
    s.cpuidAvailable = -1;
}

void TestUseManualClock(BOOL on, DWORD startMs) {
    KernelTestState& s = KernelTestControls();
    s.manualMs = startMs;
    s.manualFractionUs = 0;
    // Starting or stopping the clock drops any fraction below a millisecond.
    s.manualClock = on != FALSE;
}

void TestAdvanceClock(DWORD ms) {
    KernelTestControls().manualMs += ms;
}

void TestAdvanceClockMicroseconds(DWORD us) {
    KernelTestState& s = KernelTestControls();
    // Example: with a fraction of 700 and us = 1500, sum = 700 + 500 = 1200, so manualMs grows by
    // 1 + 1 = 2 and the fraction becomes 200, 2.2 ms in all.
    DWORD sum = s.manualFractionUs + us % 1000;
    s.manualMs += us / 1000 + sum / 1000;
    s.manualFractionUs = sum % 1000;
}

void TestSetClockAutoStep(DWORD msPerRead) {
    KernelTestControls().autoStepMs = msPerRead;
}

void TestCaptureDebugOutput(BOOL on) {
    KernelTestState& s = KernelTestControls();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.captureDebug = on != FALSE;
    // Turning capture on or off discards whatever was collected.
    s.debugOutput.clear();
}

std::string TestTakeDebugOutput() {
    KernelTestState& s = KernelTestControls();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::string out;
    // The swap hands the text over and leaves the collected output empty.
    out.swap(s.debugOutput);
    return out;
}

void TestResetKernelControls() {
    ResetKernelTestState(KernelTestControls());
}
