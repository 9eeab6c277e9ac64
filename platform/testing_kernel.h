// Test controls: kernel.
#pragma once

#include "platform/win32_types.h"

#include <string>

// Makes the layer call of that name (e.g. "CreateFileA", "HeapAlloc", "HeapReAlloc", "CreateEventA")
// succeed `skip` more times and then fail `times` times (-1: every call from then on).
void TestFailCall(const char* callName, int times = 1, int skip = 0);
// How many calls of that name failed through TestFailCall since the last reset.
int TestFailedCallCount(const char* callName);
void TestClearFailures();

// BITSPIXEL of the screen as GetDeviceCaps reports it (default 32).
void TestSetDesktopBitDepth(int bits);

// What GetVersionExA reports (default: NT 6.1, build 7601, "Service Pack 1").
void TestSetOsVersion(DWORD platformId, DWORD major, DWORD minor, DWORD build, const char* servicePack);

// Processor identification: override one CPUID leaf (regs EAX, EBX, ECX, EDX), whether CPUID exists,
// and whether a time-stamp counter can be read.
void TestSetCpuidLeaf(unsigned leaf, const int regs[4]);
void TestSetCpuidAvailable(BOOL available);
void TestClearCpuidOverrides();

// Manual clock: timeGetTime, GetTickCount and QueryPerformanceCounter report it; Sleep(n) advances it
// by n ms; each timeGetTime read advances it by `autoStepMs` (default 0).
void TestUseManualClock(BOOL on, DWORD startMs = 0);
void TestAdvanceClock(DWORD ms);
// Advances the manual clock by microseconds; the part below a millisecond shows only in
// QueryPerformanceCounter.
void TestAdvanceClockMicroseconds(DWORD us);
void TestSetClockAutoStep(DWORD msPerRead);

// Debugger output (OutputDebugStringA): collect it for the test to read.
void TestCaptureDebugOutput(BOOL on);
std::string TestTakeDebugOutput();

// Puts every kernel control back to its default.
void TestResetKernelControls();
