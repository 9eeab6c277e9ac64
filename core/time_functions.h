// Millisecond and microsecond clocks, local date and time.
#pragma once

#include <cstdint>

#include "platform/win32_kernel.h"

// Local date and time: year, month 1-12, day 1-31, hour 0-23, minute, second.
struct DateTimeRecord {
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
};

// timeGetTime with bit 31 cleared.
int32_t GetMillisecondCount();
// Microseconds from the time-stamp counter (useTimeStampCounter 1, when usable and the engine runs),
// the multimedia timer (when the performance counter is not used) or the performance counter.
int64_t GetMicrosecondCount(int32_t useTimeStampCounter);
int GetLocalDateTime(DateTimeRecord* out);
void FileTimeToDateTime(const FILETIME* utc, DateTimeRecord* out);
