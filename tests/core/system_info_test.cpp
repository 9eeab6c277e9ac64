#include "log_capture.h"

#include "core/system_info.h"

#include <atomic>
#include <unistd.h>

namespace {
struct SystemInfoTest : ::testing::Test {
    void SetUp() override {
        g_systemInfo = SystemInfo{};
        // No time-stamp counter unless a test asks for one: the speed measurement busy-waits 100 ms.
        setLeaf1(0);
    }
    void TearDown() override {
        TestClearCpuidOverrides();
        TestResetKernelControls();
    }
    static void setLeaf1(int edx) {
        int regs[4] = {0, 0, 0, edx};
        TestSetCpuidLeaf(1, regs);
    }
};

TEST_F(SystemInfoTest, OperatingSystemLineAndCode) {
    struct Case {
        DWORD platform, major, minor, build;
        const char* servicePack;
        const char* line;
        int code;
    } cases[] = {
        {VER_PLATFORM_WIN32_NT, 5, 1, 2600, "Service Pack 3", "WindowsXP ( Build 2600 Service Pack 3 )",
         0x107},
        {VER_PLATFORM_WIN32_NT, 6, 1, 7601, "Service Pack 1", "Windows7 ( Build 7601 Service Pack 1 )",
         0x109},
        {VER_PLATFORM_WIN32_NT, 6, 0, 6002, "", "WindowsVista ( Build 6002  )", 0x108},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 0, 950, "C", "Windows95OSR2 ( Build 950 C )", 1},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 10, 2222, "A", "Windows98SE ( Build 2222 A )", 2},
        {VER_PLATFORM_WIN32_NT, 6, 2, 9200, "", "Windows ( Build 9200  )", 0x55}, // unlisted: code kept
    };
    for (const Case& c : cases) {
        LogCapture log;
        g_systemInfo.osCode = 0x55;
        TestSetOsVersion(c.platform, c.major, c.minor, c.build, c.servicePack);
        EXPECT_EQ(LogSystemInfo(), 0);
        EXPECT_EQ(g_systemInfo.osCode, c.code) << c.line;
        EXPECT_NE(log.Read().find(std::string("ＯＳ  ") + c.line + "\r\n"), std::string::npos) << log.Read();
    }
}

TEST_F(SystemInfoTest, ProcessorLevels) {
    struct Case {
        int edx;
        bool cpuid;
        const char* lines;
        int mmx, sse, sse2;
    } cases[] = {
        {0, false, "\tＣＰＵＩＤ命令は使えません\r\n", 0, 0, 0},
        {0, true, "\tＭＭＸは使えません\r\n", 0, 0, 0},
        {1 << 23, true, "\tＭＭＸ命令を使用します\r\n0:\tＣＰＵベンダ：", 1, 0, 0},
        {(1 << 23) | (1 << 25), true,
         "\tＭＭＸ命令を使用します\r\n0:\tＳＳＥ命令が使用可能です\r\n0:\tＣＰＵベンダ：", 1, 1, 0},
        {(1 << 23) | (1 << 25) | (1 << 26), true, "\tＳＳＥ２命令が使用可能です\r\n", 1, 1, 1},
        {1 << 25, true, "\tＭＭＸは使えません\r\n", 0, 0, 0}, // SSE without MMX counts for nothing
    };
    for (const Case& c : cases) {
        LogCapture log;
        g_systemInfo = SystemInfo{};
        setLeaf1(c.edx);
        TestSetCpuidAvailable(c.cpuid ? TRUE : FALSE);
        LogSystemInfo();
        std::string text = log.Read();
        EXPECT_NE(text.find(c.lines), std::string::npos) << c.edx << "\n" << text;
        EXPECT_EQ(IsMmxAvailable(), c.mmx);
        EXPECT_EQ(g_systemInfo.sse, c.sse);
        EXPECT_EQ(g_systemInfo.sse2, c.sse2);
        EXPECT_EQ(text.find("ＣＰＵ動作速度"), std::string::npos);
        EXPECT_EQ(g_systemInfo.ticksPerSecond, 0u);
        EXPECT_EQ(g_logState.indent, 0);
    }
}

TEST_F(SystemInfoTest, LogStartsWithVersionAndMeasuresTheCounter) {
    LogCapture log;
    TestUseManualClock(FALSE);
    setLeaf1(1 << 4);
    int vendor[4] = {0, 0x756E6547, 0x6C65746E, 0x49656E69}; // "GenuineIntel"
    TestSetCpuidLeaf(0, vendor);
    LogSystemInfo();
    std::string text = log.Read();
    EXPECT_EQ(text.find("システムの情報を出力します\r\n"), text.find(':') + 1) << text;
    EXPECT_NE(text.find("\tTessik Ver3.03\r\n"), std::string::npos);
    EXPECT_NE(text.find("ＣＰＵベンダ：GenuineIntel\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ＣＰＵ動作速度：大体"), std::string::npos);
    EXPECT_EQ(g_systemInfo.timeStampCounter, 1);
    EXPECT_GT(g_systemInfo.ticksPerSecond, 0u);
}

// The start-up's own work runs on the calling thread once, during the speed measurement when there
// is one and without it otherwise; the report is the same either way. What follows the measurement
// runs once, as soon as the measurement ends (while work still runs, which here waits for it), or
// after work when nothing is measured.
TEST_F(SystemInfoTest, WorkRunsOnceOnTheCallingThreadWhileTheSpeedIsMeasured) {
    static int calls;
    static DWORD worker;
    static bool measuredYet;
    static std::atomic<int> followed;
    static bool waitForTheEnd, followedDuringWork;
    auto work = [] {
        ++calls;
        worker = GetCurrentThreadId();
        measuredYet = g_systemInfo.ticksPerSecond != 0;
        // On the real clock: the capture's clock moves only when told, and its sleeps return at once.
        for (int waited = 0; waitForTheEnd && followed == 0 && waited < 5000; ++waited)
            usleep(1000);
        followedDuringWork = followed != 0;
    };
    auto afterMeasuring = [] { ++followed; };
    TestUseManualClock(FALSE);
    for (int edx : {1 << 4, 0}) {
        LogCapture log;
        g_systemInfo = SystemInfo{};
        setLeaf1(edx);
        calls = 0;
        worker = 0;
        followed = 0;
        waitForTheEnd = edx != 0;
        EXPECT_EQ(LogSystemInfoWhile(work, afterMeasuring), 0);
        EXPECT_EQ(calls, 1) << edx;
        EXPECT_EQ(followed, 1) << edx;
        EXPECT_EQ(followedDuringWork, edx != 0);
        EXPECT_EQ(worker, GetCurrentThreadId());
        EXPECT_FALSE(measuredYet);
        EXPECT_EQ(log.Read().find("ＣＰＵ動作速度：大体") != std::string::npos, edx != 0) << log.Read();
        EXPECT_EQ(g_systemInfo.ticksPerSecond != 0, edx != 0);
        EXPECT_EQ(g_logState.indent, 0);
    }
}

TEST_F(SystemInfoTest, StandingClockDoesNotHangTheMeasurement) {
    LogCapture log; // manual clock that never moves by itself
    setLeaf1(1 << 4);
    EXPECT_EQ(LogSystemInfo(), 0);
    EXPECT_EQ(g_systemInfo.timeStampCounter, 1);
}
} // namespace
