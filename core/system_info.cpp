/*
 * Gathers the Windows version and the processor's features and speed, logs them, and keeps them in
 * the global g_systemInfo for later queries such as IsMmxAvailable and GetOsCode.
 * LogSystemInfoWhile runs its steps in order: the OS text, the timer period, the CPUID features
 * and names, and then a 100 ms counter measurement that can run on a thread of its own while the
 * caller's work runs. The query functions return zeros until it has run.
 */
#include "core/system_info.h"

#include "core/log.h"
#include "platform/win32.h"

#include <cstdio>
#include <cstring>

SystemInfo g_systemInfo = {};

namespace {
constexpr uint64_t kMaxTicksIn100ms = 2000000000ull;
}

namespace {
// "Windows" + suffix, and the code, from the version record; the code stays for unlisted versions.
void describeOs(const OSVERSIONINFOA& v, char* name, size_t size) {
    const char* suffix = "";
    int32_t code = g_systemInfo.osCode;
    const char* extra = "";
    switch (v.dwPlatformId) {
    case VER_PLATFORM_WIN32s:
        suffix = "3.1";
        code = 0;
        break;
    case VER_PLATFORM_WIN32_WINDOWS:
        if (v.dwMinorVersion == 0) {
            suffix = "95";
            if (static_cast<unsigned char>(v.szCSDVersion[0]) == 0x43) extra = "OSR2";
            code = 1;
        } else if (v.dwMinorVersion == 10) {
            suffix = "98";
            if (static_cast<unsigned char>(v.szCSDVersion[0]) == 0x41) extra = "SE";
            code = 2;
        } else if (v.dwMinorVersion == 90) {
            suffix = "Me";
            code = 3;
        }
        break;
    case VER_PLATFORM_WIN32_NT:
        if (v.dwMajorVersion == 3) {
            suffix = "NT 3.51";
            code = 0x104;
        } else if (v.dwMajorVersion == 4) {
            suffix = "4.0";
            code = 0x105;
        } else if (v.dwMajorVersion == 5 && v.dwMinorVersion == 0) {
            suffix = "2000";
            code = 0x106;
        } else if (v.dwMajorVersion == 5 && v.dwMinorVersion == 1) {
            suffix = "XP";
            code = 0x107;
        } else if (v.dwMajorVersion == 6 && v.dwMinorVersion == 0) {
            suffix = "Vista";
            code = 0x108;
        } else if (v.dwMajorVersion == 6 && v.dwMinorVersion == 1) {
            suffix = "7";
            code = 0x109;
        }
        break;
    default:
        break;
    }
    // The extra text follows the suffix with no space, so "98" and "SE" give "Windows98SE"; an
    // unlisted version gives plain "Windows".
    std::snprintf(name, size, "Windows%s%s", suffix, extra);
    g_systemInfo.osCode = code;
}
} // namespace

namespace {
// Time-stamp counter ticks while timeGetTime advances by 100 ms.
uint64_t CounterTicksIn100ms() {
    uint64_t before = ReadTimeStampCounter();
    uint32_t start = timeGetTime() & 0x7FFFFFFF;
    // The counter bound is a way out for a timer that does not move (no real processor gets there in
    // 100 ms).
    while (((timeGetTime() & 0x7FFFFFFF) - start) < 100 &&
           ReadTimeStampCounter() - before < kMaxTicksIn100ms) {
    }
    // The count runs up to this last read. A timer that never moves stops the loop at about
    // kMaxTicksIn100ms ticks.
    return ReadTimeStampCounter() - before;
}

// Carries the measured ticks back, along with a callback that the measuring thread runs just after
// measuring.
struct CounterProbe {
    uint64_t ticks = 0;
    void (*then)() = nullptr;
};
DWORD WINAPI CounterProbeThread(LPVOID context) {
    auto* probe = static_cast<CounterProbe*>(context);
    probe->ticks = CounterTicksIn100ms();
    if (probe->then) probe->then();
    return 0;
}
} // namespace

int LogSystemInfo() {
    return LogSystemInfoWhile(nullptr);
}

int LogSystemInfoWhile(void (*work)(), void (*afterMeasuring)()) {
    AppendLogText("システムの情報を出力します\n");
    IncreaseLogIndent();
    AppendLogFormat("Tessik Ver%s", "3.03");

    AppendLogText("ＯＳ  ");
    OSVERSIONINFOA v;
    std::memset(&v, 0, sizeof v);
    v.dwOSVersionInfoSize = sizeof v;
    GetVersionExA(&v);
    // Forces a terminator, so the service-pack text always ends before %s reads it.
    v.szCSDVersion[sizeof v.szCSDVersion - 1] = 0;
    char name[64];
    describeOs(v, name, sizeof name);
    std::snprintf(g_systemInfo.osText, sizeof g_systemInfo.osText, "%s ( Build %d %s )", name,
                  static_cast<int>(v.dwBuildNumber), v.szCSDVersion);
    AppendLogFormat("%s", g_systemInfo.osText);

    TIMECAPS caps;
    // Asks for the finest timer period before the measurement, so timeGetTime steps finely enough
    // for the 100 ms loop; the period is not ended here.
    if (timeGetDevCaps(&caps, sizeof caps) == TIMERR_NOERROR) timeBeginPeriod(caps.wPeriodMin);

    int level = 0;
    g_systemInfo.mmx = 0;
    g_systemInfo.cpuName[0] = 0;
    char vendor[13] = {0};
    char brand[49] = {0};
    if (IsCpuidAvailable()) {
        int r[4];
        ReadCpuid(r, 0);
        // The twelve vendor characters come from EBX, EDX and ECX, in that order; the thirteenth
        // byte of vendor stays zero as the terminator.
        std::memcpy(vendor, &r[1], 4);
        std::memcpy(vendor + 4, &r[3], 4);
        std::memcpy(vendor + 8, &r[2], 4);
        level = 1;
        ReadCpuid(r, 1);
        // EDX bit 4 marks a time-stamp counter; bits 23, 25 and 26 below mark MMX, SSE and SSE2,
        // and each level needs the one before.
        g_systemInfo.timeStampCounter = (r[3] >> 4) & 1;
        int features = r[3];
        ReadCpuid(r, 0x80000000u);
        // The brand string needs extended leaves up to 0x80000004. Three 16-byte leaves fill 48
        // bytes, and the last byte of brand stays zero.
        if (static_cast<uint32_t>(r[0]) >= 0x80000004u) {
            for (unsigned i = 0; i < 3; ++i) {
                ReadCpuid(r, 0x80000002u + i);
                std::memcpy(brand + 16 * i, r, 16);
            }
        }
        if (features & (1 << 23)) {
            level = 3;
            if (features & (1 << 25)) {
                level = 4;
                if (features & (1 << 26)) level = 5;
            }
        }
    }

    if (g_systemInfo.timeStampCounter) {
        CounterProbe counter;
        counter.then = afterMeasuring;
        // The measurement only spins: on a thread of its own it leaves this one free for the
        // caller's work. Without a thread (or without work) it runs here.
        HANDLE probe = work ? CreateThread(nullptr, 0, CounterProbeThread, &counter, 0, nullptr) : nullptr;
        // If CreateThread failed, the work runs first and the measurement follows here, after it.
        if (work) work();
        if (probe) {
            // The probe writes to `counter`, which lives on this stack, so this wait has to end
            // before counter is read or the function returns.
            WaitForSingleObject(probe, INFINITE);
            CloseHandle(probe);
        } else {
            CounterProbeThread(&counter);
        }
        const uint64_t d = counter.ticks;
        // Ticks in 100 ms divided by 100000 give MHz. A 3 GHz counter counts 300000000 ticks, so
        // cpuSpeed is 3000, ticksPerSecond is 3000000000 and the log shows 3.00GHz.
        g_systemInfo.cpuSpeed = static_cast<uint32_t>(d / 100000);
        g_systemInfo.ticksPerSecond = d * 10;
        AppendLogFormat("ＣＰＵ動作速度：大体%.2fGHz", g_systemInfo.cpuSpeed / 1000.0);
    } else {
        if (work) work();
        // afterMeasuring is still called when there is no counter, so callers get it either way.
        if (afterMeasuring) afterMeasuring();
    }

    switch (level) {
    case 0:
        AppendLogText("ＣＰＵＩＤ命令は使えません\n");
        break;
    case 1:
        AppendLogText("ＭＭＸは使えません\n");
        break;
    case 3:
        AppendLogText("ＭＭＸ命令を使用します\n");
        g_systemInfo.mmx = 1;
        break;
    case 4:
        AppendLogText("ＭＭＸ命令を使用します\n");
        AppendLogText("ＳＳＥ命令が使用可能です\n");
        g_systemInfo.mmx = g_systemInfo.sse = 1;
        break;
    case 5:
        AppendLogText("ＭＭＸ命令を使用します\n");
        AppendLogText("ＳＳＥ命令が使用可能です\n");
        AppendLogText("ＳＳＥ２命令が使用可能です\n");
        g_systemInfo.mmx = g_systemInfo.sse = g_systemInfo.sse2 = 1;
        break;
    default:
        break;
    }

    if (level > 0) {
        AppendLogText("ＣＰＵベンダ：");
        AppendLogText(vendor);
        AppendLogText("\n");
        if (brand[0]) {
            AppendLogFormat("ＣＰＵ名：%s", brand);
            // The brand is kept in cpuName, cut to that field's size; with no brand string,
            // cpuName stays empty from the reset above.
            std::snprintf(g_systemInfo.cpuName, sizeof g_systemInfo.cpuName, "%s", brand);
        }
    }
    DecreaseLogIndent();
    return 0;
}

int IsMmxAvailable() {
    return g_systemInfo.mmx;
}

// Returns the code that describeOs last stored; it is 0 before the log has run.
int GetOsCode() {
    return g_systemInfo.osCode;
}
