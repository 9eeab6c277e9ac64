// The start-up's system report: engine version, operating system, processor; timer period.
#pragma once

#include <cstdint>

struct SystemInfo {
    int32_t osCode; // 0x104 NT 3.51 ... 0x109 Windows 7; 1-3 the 9x line
    char osText[512];
    char cpuName[256];
    uint32_t cpuSpeed; // MHz of the time-stamp counter
    int32_t mmx;
    int32_t sse;
    int32_t sse2;
    int32_t timeStampCounter;
    uint64_t ticksPerSecond;
};
extern SystemInfo g_systemInfo;

int LogSystemInfo();
// LogSystemInfo that runs work on the calling thread while the processor speed is measured (the
// measurement busy-waits 100 ms on a thread of its own meanwhile). work must not write to the
// log. Without a time-stamp counter work simply runs. afterMeasuring, when given, runs as soon as
// the measurement ends (on its thread while work may still be running), or after work when nothing
// was measured; it must not write to the log either.
int LogSystemInfoWhile(void (*work)(), void (*afterMeasuring)() = nullptr);
int IsMmxAvailable();
// The operating system code (0x106, 0x108, ...) found by the start-up.
int GetOsCode();
