// Layer-internal: kernel objects behind HANDLE values, call-failure injection, module exports.
// Only platform/*.cpp include this.
#pragma once

#include "platform/win32_kernel.h"

#include <memory>

// Every object a HANDLE names derives from this; CloseHandle drops the layer's reference.
struct KernelObject {
    virtual ~KernelObject() = default;
    // WaitForSingleObject: WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED for objects that cannot be waited on.
    virtual DWORD Wait(DWORD milliseconds);
};

// Gives the object a fresh handle value (never null, never INVALID_HANDLE_VALUE, never reused).
HANDLE RegisterKernelObject(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupKernelObjectBase(HANDLE handle);
template <class T> std::shared_ptr<T> LookupKernelObject(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupKernelObjectBase(handle));
}

// True when a test asked the named call to fail now (see platform/testing_kernel.h, TestFailCall).
bool PlatformCallFails(const char* callName);

// Colour depth of the desktop: BITSPIXEL of the screen (PLANES is 1). 32 unless a test sets it.
int PlatformDesktopBitsPerPixel();

// Adds an export to the module table that LoadLibraryA/GetProcAddress serve. Module names compare
// case-insensitively, with or without ".dll".
void RegisterModuleExport(const char* module, const char* name, FARPROC proc);

// State behind the kernel test controls (platform/testing_kernel.h).
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <string>

struct KernelTestState {
    std::mutex mutex;
    struct Failure {
        int skip = 0;
        int times = 0;
        int failed = 0;
    };
    std::map<std::string, Failure> failures;
    std::atomic<bool> anyFailure{false};
    std::atomic<int> desktopBits{32};
    OSVERSIONINFOA version{};
    std::map<unsigned, std::array<int, 4>> cpuidLeaves;
    int cpuidAvailable = -1; // -1: the real processor
    std::atomic<bool> manualClock{false};
    std::atomic<ULONGLONG> manualMs{0};
    std::atomic<DWORD> manualFractionUs{0}; // below one millisecond, seen by QueryPerformanceCounter only
    std::atomic<DWORD> autoStepMs{0};
    std::atomic<bool> captureDebug{false};
    std::string debugOutput;
};
KernelTestState& KernelTestControls();
void ResetKernelTestState(KernelTestState& state);
