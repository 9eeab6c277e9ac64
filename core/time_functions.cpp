/*
 * Reads the engine's clocks from the multimedia timer, the time-stamp counter or the performance
 * counter, choosing by start-up state in g_systemInfo and g_engine, and turns system times into
 * DateTimeRecord fields.
 */
#include "core/time_functions.h"

#include "core/engine.h"
#include "core/maths.h"
#include "core/system_info.h"

int32_t GetMillisecondCount() {
    // Clearing bit 31 keeps the result non-negative: a raw 0x80000005 gives 5, so the count starts
    // again from 0 once the raw value passes 0x7FFFFFFF.
    return static_cast<int32_t>(timeGetTime() & 0x7FFFFFFF);
}

int64_t GetMicrosecondCount(int32_t useTimeStampCounter) {
    uint8_t product[16];
    uint64_t quotient = 0;
    if (g_systemInfo.timeStampCounter && g_systemInfo.ticksPerSecond && useTimeStampCounter == 1 &&
        g_engine.initialised) {
        uint64_t ticks = ReadTimeStampCounter();
        uint64_t million = 1000000;
        // The 128-bit product keeps ticks times one million from overflowing before the division:
        // at 3,000,000,000 ticks per second, 3e9 ticks become 3e15, then 1,000,000 microseconds.
        Multiply64To128(&ticks, &million, product);
        uint64_t divisor = g_systemInfo.ticksPerSecond;
        Divide128By64(product, &divisor, &quotient);
        return static_cast<int64_t>(quotient);
    }
    // Widening to 64 bits before the multiplication by 1000 keeps large millisecond values from
    // wrapping.
    if (!g_engine.usePerformanceCounter || g_engine.performanceFrequency <= 0)
        return static_cast<int64_t>(static_cast<uint64_t>(timeGetTime()) * 1000u);
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    uint64_t c = static_cast<uint64_t>(count.QuadPart);
    uint64_t million = 1000000;
    Multiply64To128(&c, &million, product);
    uint64_t divisor = static_cast<uint64_t>(g_engine.performanceFrequency);
    Divide128By64(product, &divisor, &quotient);
    return static_cast<int64_t>(quotient);
}

namespace {
void SystemTimeToDateTime(const SYSTEMTIME& t, DateTimeRecord* out) {
    out->year = t.wYear;
    out->month = t.wMonth;
    out->day = t.wDay;
    out->hour = t.wHour;
    out->minute = t.wMinute;
    out->second = t.wSecond;
}
} // namespace

int GetLocalDateTime(DateTimeRecord* out) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    SystemTimeToDateTime(t, out);
    return 0;
}

void FileTimeToDateTime(const FILETIME* utc, DateTimeRecord* out) {
    FILETIME local;
    SYSTEMTIME t{};
    // A failed conversion yields all-zero fields, never partly filled ones.
    if (!FileTimeToLocalFileTime(utc, &local) || !FileTimeToSystemTime(&local, &t)) t = SYSTEMTIME{};
    SystemTimeToDateTime(t, out);
}
