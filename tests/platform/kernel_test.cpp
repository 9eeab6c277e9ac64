/*
 * Tests of the kernel layer: events and threads, thread priorities, critical sections, the process
 * heap with injected call failures, a manual clock, version and module lookup, file times, exit
 * codes, global blocks and mapped pages. Most tests use the fixture, whose teardown resets the
 * kernel controls after each test so that a failure set up with TestFailCall or a manual clock
 * does not reach the next test. Threads report back through exit codes or through state shared
 * with the test, and each test waits for the thread to finish before it checks anything.
 */
#include "platform/testing_kernel.h"
#include "platform/win32_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cstring>

namespace {
struct KernelTest : ::testing::Test {
    void TearDown() override { TestResetKernelControls(); }
};

// The thread blocks on the event passed in and returns 42, so its exit code cannot be mistaken for
// STILL_ACTIVE or a default zero.
DWORD WINAPI waitThenReturn(LPVOID param) {
    WaitForSingleObject(static_cast<HANDLE>(param), INFINITE);
    return 42;
}
} // namespace

TEST_F(KernelTest, ManualResetEventStaysSignalledAndWakesThread) {
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(WaitForSingleObject(ev, 0), (DWORD)WAIT_TIMEOUT);
    DWORD id = 0;
    HANDLE th = CreateThread(nullptr, 0, waitThenReturn, ev, 0, &id);
    ASSERT_NE(th, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    DWORD code = 0;
    // The thread is still blocked on the unsignalled event, so its exit code must still be
    // STILL_ACTIVE here.
    ASSERT_TRUE(GetExitCodeThread(th, &code));
    EXPECT_EQ(code, (DWORD)STILL_ACTIVE);
    EXPECT_TRUE(SetEvent(ev));
    // The five-second bound turns a thread that never wakes into a test failure instead of a hung
    // suite.
    EXPECT_EQ(WaitForSingleObject(th, 5000), (DWORD)WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(th, &code));
    EXPECT_EQ(code, 42u);
    // Manual reset: still signalled until reset.
    EXPECT_EQ(WaitForSingleObject(ev, 0), (DWORD)WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(ev));
    EXPECT_EQ(WaitForSingleObject(ev, 0), (DWORD)WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(th));
    EXPECT_TRUE(CloseHandle(ev));
    // Closed handles are refused, not reused.
    EXPECT_FALSE(CloseHandle(ev));
    EXPECT_FALSE(SetEvent(ev));
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_FAILED);
}

// A thread started below normal priority gives way to the others: the system sees it niced. Normal
// and higher priorities leave it as the process is.
TEST_F(KernelTest, ThreadsBelowNormalPriorityGiveWay) {
    struct Case {
        int priority;
        bool lowered;
    } cases[] = {{THREAD_PRIORITY_LOWEST, true},
                 {THREAD_PRIORITY_BELOW_NORMAL, true},
                 {THREAD_PRIORITY_NORMAL, false},
                 {THREAD_PRIORITY_TIME_CRITICAL, false}};
    // New threads start at the process's nice value, so this is the baseline that unlowered
    // threads must match.
    const int own = getpriority(PRIO_PROCESS, 0);
    for (const Case& c : cases) {
        int seen = own;
        HANDLE th = CreateThread(
            nullptr, 0,
            [](LPVOID out) -> DWORD {
                *static_cast<int*>(out) = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
                return 0;
            },
            &seen, CREATE_SUSPENDED, nullptr);
        ASSERT_NE(th, nullptr);
        EXPECT_TRUE(SetThreadPriority(th, c.priority));
        ResumeThread(th);
        EXPECT_EQ(WaitForSingleObject(th, 5000), (DWORD)WAIT_OBJECT_0);
        CloseHandle(th);
        if (c.lowered)
            EXPECT_GT(seen, std::min(own, 18)) << c.priority;
        else
            EXPECT_EQ(seen, own) << c.priority;
    }
}

TEST_F(KernelTest, AutoResetEventReleasesOneWait) {
    // Auto reset and initially signalled: the first wait consumes the signal and the second one
    // times out.
    HANDLE ev = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(ev, 0), (DWORD)WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(ev, 0), (DWORD)WAIT_TIMEOUT);
    CloseHandle(ev);
}

TEST_F(KernelTest, CriticalSectionIsRecursiveAndExcludesOtherThreads) {
    // The section and the result are static so that the captureless lambda, which must convert to
    // a thread function pointer, can reach them.
    static CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    static std::atomic<int> got{-1};
    HANDLE th = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            // The main thread holds the section twice, so another thread's TryEnter must fail;
            // both Leave calls below are needed to release it.
            got = TryEnterCriticalSection(&cs);
            if (got) LeaveCriticalSection(&cs);
            return 0;
        },
        nullptr, 0, nullptr);
    WaitForSingleObject(th, INFINITE);
    EXPECT_EQ(got, FALSE);
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    CloseHandle(th);
    DeleteCriticalSection(&cs);
}

TEST_F(KernelTest, HeapReAllocZeroesGrowthAndFailureKeepsBlock) {
    HANDLE heap = GetProcessHeap();
    auto* p = static_cast<unsigned char*>(HeapAlloc(heap, 0, 4));
    std::memset(p, 0xAB, 4);
    // Growing from 4 to 64 bytes with HEAP_ZERO_MEMORY keeps the old 0xAB bytes and zeroes bytes 4
    // to 63.
    p = static_cast<unsigned char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, 64));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[3], 0xAB);
    for (int i = 4; i < 64; ++i)
        EXPECT_EQ(p[i], 0) << i;
    // The next HeapReAlloc fails and is counted; the block keeps its contents and its 64-byte
    // size.
    TestFailCall("HeapReAlloc");
    EXPECT_EQ(HeapReAlloc(heap, 0, p, 128), nullptr);
    EXPECT_EQ(TestFailedCallCount("HeapReAlloc"), 1);
    EXPECT_EQ(p[3], 0xAB);
    EXPECT_EQ(HeapSize(heap, 0, p), 64u);
    HeapFree(heap, 0, p);
}

TEST_F(KernelTest, FailCallSkipsThenFails) {
    // With these arguments the first call succeeds, the next two fail and the fourth succeeds
    // again.
    TestFailCall("HeapAlloc", 2, 1);
    void* a = HeapAlloc(GetProcessHeap(), 0, 8);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, 8), nullptr);
    EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, 8), nullptr);
    void* b = HeapAlloc(GetProcessHeap(), 0, 8);
    EXPECT_NE(b, nullptr);
    HeapFree(GetProcessHeap(), 0, a);
    HeapFree(GetProcessHeap(), 0, b);
}

TEST_F(KernelTest, ManualClockDrivesTimersAndSleep) {
    // The manual clock starts at 1000 ms, and Sleep advances it instead of waiting.
    TestUseManualClock(TRUE, 1000);
    EXPECT_EQ(timeGetTime(), 1000u);
    Sleep(16);
    EXPECT_EQ(timeGetTime(), 1016u);
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    // Dividing the counter by its ticks per millisecond gives 1016, so the performance counter
    // follows the same manual clock.
    EXPECT_EQ(c.QuadPart / (f.QuadPart / 1000), 1016);
    // With an auto step of 5, each read returns the current time and then advances it: 1016 first,
    // then 1021.
    TestSetClockAutoStep(5);
    EXPECT_EQ(timeGetTime(), 1016u);
    EXPECT_EQ(timeGetTime(), 1021u);
}

TEST_F(KernelTest, VersionModulesAndCodePages) {
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(GetVersionExA(&v));
    // 148 bytes is five DWORDs (20 bytes) plus the 128-character service pack string.
    EXPECT_EQ(sizeof v, 148u);
    EXPECT_EQ(v.dwPlatformId, (DWORD)VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(v.dwMajorVersion, 6u);
    EXPECT_EQ(v.dwMinorVersion, 1u);
    TestSetOsVersion(VER_PLATFORM_WIN32_NT, 5, 1, 2600, "Service Pack 3");
    ASSERT_TRUE(GetVersionExA(&v));
    EXPECT_STREQ(v.szCSDVersion, "Service Pack 3");
    EXPECT_EQ(GetOEMCP(), 932u);

    HMODULE k = LoadLibraryA("Kernel32.dll");
    ASSERT_NE(k, nullptr);
    // Lookup ignores case and the missing .dll suffix and returns the same handle.
    EXPECT_EQ(LoadLibraryA("KERNEL32"), k);
    // The cast goes through void* to convert FARPROC to the exact function pointer type.
    auto fn = reinterpret_cast<BOOL(WINAPI*)(LPMEMORYSTATUSEX)>(
        reinterpret_cast<void*>(GetProcAddress(k, "GlobalMemoryStatusEx")));
    ASSERT_NE(fn, nullptr);
    MEMORYSTATUSEX m{};
    m.dwLength = sizeof m;
    EXPECT_EQ(sizeof m, 64u);
    EXPECT_TRUE(fn(&m));
    EXPECT_GT(m.ullTotalPhys, 0u);
    EXPECT_EQ(GetProcAddress(k, "NoSuchExport"), nullptr);
    EXPECT_EQ(LoadLibraryA("nosuch.dll"), nullptr);
    EXPECT_TRUE(FreeLibrary(k));
}

TEST_F(KernelTest, FileTimeRoundTrip) {
    SYSTEMTIME st{};
    st.wYear = 2024;
    st.wMonth = 2;
    st.wDay = 29;
    st.wHour = 13;
    st.wMinute = 14;
    st.wSecond = 15;
    FILETIME ft;
    // The day chosen exists only in leap years, so both conversions must handle leap years.
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, 2024);
    EXPECT_EQ(back.wMonth, 2);
    EXPECT_EQ(back.wDay, 29);
    EXPECT_EQ(back.wHour, 13);
    EXPECT_EQ(back.wSecond, 15);
}

TEST(KernelDeathTest, ExitProcessEndsWithTheLowByteOfTheCode) {
    // -1 as UINT is 0xFFFFFFFF; the process exit status keeps only the low byte, 255.
    EXPECT_EXIT(ExitProcess(static_cast<UINT>(-1)), ::testing::ExitedWithCode(255), "");
}

TEST_F(KernelTest, GlobalBlocksLockAndFree) {
    // GHND asks for a moveable block that is filled with zeros, so every byte starts at 0.
    HGLOBAL g = GlobalAlloc(GHND, 10);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(GlobalSize(g), 10u);
    auto* p = static_cast<char*>(GlobalLock(g));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(p[i], 0);
    EXPECT_FALSE(GlobalUnlock(g)); // lock count back at 0
    // GlobalFree returns null on success; after that the handle reports size 0 and cannot be
    // locked.
    EXPECT_EQ(GlobalFree(g), nullptr);
    EXPECT_EQ(GlobalSize(g), 0u);
    EXPECT_EQ(GlobalLock(g), nullptr);
}

// Mapped pages: whole allocations only. Large pages come aligned to their size and are given back
// whole; a size that is not a whole number of them is refused.
TEST_F(KernelTest, PagesAreMappedAndGivenBackWhole) {
    // The large page size is the unit that large-page sizes and addresses must be multiples of.
    const SIZE_T large = GetLargePageMinimum();
    ASSERT_GE(large, SIZE_T(4096));
    struct Case {
        SIZE_T bytes;
        DWORD type;
        bool made;
    } cases[] = {
        {4096, MEM_COMMIT | MEM_RESERVE, true},
        {large * 3, MEM_COMMIT | MEM_RESERVE | MEM_LARGE_PAGES, true},
        {large + 4096, MEM_COMMIT | MEM_RESERVE | MEM_LARGE_PAGES, false},
        {large, MEM_COMMIT | MEM_LARGE_PAGES, false},
    };
    for (const Case& c : cases) {
        // Clearing the error first means any ERROR_INVALID_PARAMETER seen below came from this
        // VirtualAlloc.
        SetLastError(0);
        auto* p = static_cast<unsigned char*>(VirtualAlloc(nullptr, c.bytes, c.type, PAGE_READWRITE));
        ASSERT_EQ(p != nullptr, c.made) << c.bytes << " " << c.type;
        if (!p) {
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
            continue;
        }
        if (c.type & MEM_LARGE_PAGES) EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % large, 0u);
        // Fresh pages read as zero at both ends, and the memset then touches every byte of the
        // range.
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[c.bytes - 1], 0);
        std::memset(p, 0x5A, c.bytes);
        EXPECT_FALSE(VirtualFree(p + 4096, 0, MEM_RELEASE)); // only where the allocation begins
        EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
        // A second release of the same address fails because that allocation is already gone.
        EXPECT_FALSE(VirtualFree(p, 0, MEM_RELEASE));
    }
}
