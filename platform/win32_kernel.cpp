// Kernel stand-in over the C++ runtime and POSIX.
#include "platform/win32_kernel.h"
#include "platform/win32_kernel_object.h"
#include "platform/stand_ins.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
// Set only on x86 builds. It switches ReadCpuid and ReadTimeStampCounter to the processor
// instructions; other builds report no cpuid and use the monotonic clock as the counter.
#define QUILLORN_X86 1
#endif

// ---------------------------------------------------------------- test-control state

KernelTestState& KernelTestControls() {
    // The state is allocated once and never deleted, so calls made while static objects are being
    // destroyed still find it valid.
    static KernelTestState* state = [] {
        auto* s = new KernelTestState;
        ResetKernelTestState(*s);
        return s;
    }();
    return *state;
}

// Restores the defaults: no injected failures, a 32-bit desktop, the fixed version record below,
// the real cpuid (-1 means not overridden), the real clock and debug text not captured. The clock
// fields are written while the mutex is held, like the rest.
void ResetKernelTestState(KernelTestState& s) {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.failures.clear();
    s.anyFailure = false;
    s.desktopBits = 32;
    std::memset(&s.version, 0, sizeof s.version);
    s.version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    s.version.dwMajorVersion = 6;
    s.version.dwMinorVersion = 1;
    s.version.dwBuildNumber = 7601;
    s.version.dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::snprintf(s.version.szCSDVersion, sizeof s.version.szCSDVersion, "%s", "Service Pack 1");
    s.cpuidLeaves.clear();
    s.cpuidAvailable = -1;
    s.manualClock = false;
    s.manualMs = 0;
    s.manualFractionUs = 0;
    s.autoStepMs = 0;
    s.captureDebug = false;
    s.debugOutput.clear();
}

// anyFailure is read before the mutex is taken, so calls made while no failure is armed never
// lock. A failure record first lets `skip` calls pass, then fails `times` calls, or every call
// while times is negative, and counts each failure in `failed`. Example: skip 2, times 1: calls
// one and two succeed, call three fails, and later calls succeed.
bool PlatformCallFails(const char* callName) {
    KernelTestState& s = KernelTestControls();
    if (!s.anyFailure || !callName) return false;
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.failures.find(callName);
    if (it == s.failures.end()) return false;
    KernelTestState::Failure& f = it->second;
    if (f.skip > 0) {
        --f.skip;
        return false;
    }
    // A count that has reached zero means the armed failure is spent.
    if (f.times == 0) return false;
    if (f.times > 0) --f.times;
    ++f.failed;
    return true;
}

int PlatformDesktopBitsPerPixel() {
    return KernelTestControls().desktopBits;
}

// ---------------------------------------------------------------- errors

namespace {
// Each thread has its own last error, starting at 0.
thread_local DWORD t_lastError = 0;
}

DWORD WINAPI GetLastError() {
    return t_lastError;
}
void WINAPI SetLastError(DWORD error) {
    t_lastError = error;
}

// ---------------------------------------------------------------- kernel objects

DWORD KernelObject::Wait(DWORD) {
    // Objects that do not override Wait cannot be waited on; WaitForSingleObject then returns
    // WAIT_FAILED.
    return WAIT_FAILED;
}

namespace {
// Handle values start at 0x1000 and grow by 4, and an erased value is not handed out again. A
// closed handle therefore stays unknown instead of naming a later object.
struct ObjectTable {
    std::mutex mutex;
    std::unordered_map<UINT_PTR, std::shared_ptr<KernelObject>> objects;
    UINT_PTR next = 0x1000;
};
ObjectTable& objectTable() {
    static ObjectTable* table = new ObjectTable;
    return *table;
}
} // namespace

// A null object is not registered and gives a null handle.
HANDLE RegisterKernelObject(std::shared_ptr<KernelObject> object) {
    if (!object) return nullptr;
    ObjectTable& t = objectTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    UINT_PTR value = t.next;
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

// The shared_ptr keeps the object alive for the caller even if another thread closes the handle at
// the same time.
std::shared_ptr<KernelObject> LookupKernelObjectBase(HANDLE handle) {
    ObjectTable& t = objectTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<UINT_PTR>(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

BOOL WINAPI CloseHandle(HANDLE object) {
    std::shared_ptr<KernelObject> doomed; // destroyed outside the table lock
    {
        ObjectTable& t = objectTable();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.objects.find(reinterpret_cast<UINT_PTR>(object));
        // An unknown or already closed handle fails with ERROR_INVALID_HANDLE.
        if (it == t.objects.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        doomed = std::move(it->second);
        t.objects.erase(it);
    }
    return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    std::shared_ptr<KernelObject> o = LookupKernelObjectBase(object);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // The table mutex is already released here, so a long wait does not hold up other handle
    // calls.
    return o->Wait(milliseconds);
}

namespace {
// Waits on cv until ready() or the time-out; shared by events and threads.
template <class Ready>
DWORD waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, DWORD ms, Ready ready) {
    // The predicate forms of wait and wait_for absorb spurious wake-ups.
    if (ms == INFINITE) {
        cv.wait(lock, ready);
        return WAIT_OBJECT_0;
    }
    // wait_for with a predicate returns the predicate's last value, so a signal that arrives just
    // as the time-out ends still counts as WAIT_OBJECT_0.
    return cv.wait_for(lock, std::chrono::milliseconds(ms), ready) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

struct EventObject : KernelObject {
    std::mutex mutex;
    std::condition_variable cv;
    bool manualReset = true;
    bool signalled = false;
    // An auto-reset event is cleared by the waiter that saw it signalled, under the same mutex, so
    // one SetEvent releases exactly one waiter. A manual-reset event stays signalled until
    // ResetEvent.
    DWORD Wait(DWORD ms) override {
        std::unique_lock<std::mutex> lock(mutex);
        DWORD r = waitFor(lock, cv, ms, [this] { return signalled; });
        if (r == WAIT_OBJECT_0 && !manualReset) signalled = false;
        return r;
    }
};
} // namespace

// ---------------------------------------------------------------- critical sections

namespace {
// impl holds a heap-allocated recursive mutex, so one thread may enter the same section again and
// must leave it as many times.
std::recursive_mutex* sectionMutex(LPCRITICAL_SECTION cs) {
    return static_cast<std::recursive_mutex*>(cs->impl);
}
} // namespace

// Enter, TryEnter and Leave on a section whose impl is null do nothing, and TryEnter then returns
// FALSE.
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs) {
    if (cs) cs->impl = new std::recursive_mutex;
}
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs) {
    if (cs && cs->impl) sectionMutex(cs)->lock();
}
BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    return cs && cs->impl && sectionMutex(cs)->try_lock() ? TRUE : FALSE;
}
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs) {
    if (cs && cs->impl) sectionMutex(cs)->unlock();
}
// impl is cleared after the delete, so later Enter and Leave calls on the section become no-ops.
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs) {
    if (!cs) return;
    delete sectionMutex(cs);
    cs->impl = nullptr;
}

// ---------------------------------------------------------------- events

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR) {
    // An injected failure is reported as out of memory, with no event made.
    if (PlatformCallFails("CreateEventA")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto e = std::make_shared<EventObject>();
    e->manualReset = manualReset != FALSE;
    e->signalled = initialState != FALSE;
    return RegisterKernelObject(e);
}

BOOL WINAPI SetEvent(HANDLE event) {
    auto e = LookupKernelObject<EventObject>(event);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(e->mutex);
    e->signalled = true;
    // Every waiter on a manual-reset event may proceed, so all are woken. For an auto-reset event
    // only one will consume the signal, so one is woken.
    if (e->manualReset)
        e->cv.notify_all();
    else
        e->cv.notify_one();
    return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE event) {
    auto e = LookupKernelObject<EventObject>(event);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(e->mutex);
    e->signalled = false;
    return TRUE;
}

// ---------------------------------------------------------------- threads

namespace {
// Thread ids come from one shared counter starting at 1. A t_threadId of 0 means the thread has no
// id yet, so a thread not made by CreateThread gets one on its first GetCurrentThreadId.
std::atomic<DWORD> g_nextThreadId{1};
thread_local DWORD t_threadId = 0;

// Thrown by ExitThread. It unwinds the thread's stack up to the catch in CreateThread's thread
// body, which records the code as the exit code.
struct ThreadExit {
    DWORD code;
};

struct ThreadObject : KernelObject {
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false; // released from CREATE_SUSPENDED
    bool finished = false;
    // Stays STILL_ACTIVE until the thread body returns, so GetExitCodeThread reports it for a
    // running thread.
    DWORD exitCode = STILL_ACTIVE;
    int priority = THREAD_PRIORITY_NORMAL;
    DWORD id = 0;
    DWORD Wait(DWORD ms) override {
        std::unique_lock<std::mutex> lock(mutex);
        return waitFor(lock, cv, ms, [this] { return finished; });
    }
};
} // namespace

DWORD WINAPI GetCurrentThreadId() {
    if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(1);
    return t_threadId;
}

DWORD WINAPI GetCurrentProcessId() {
    return static_cast<DWORD>(getpid());
}

// The pseudo-handle -2 is never in the object table. Lookups on it fail, and SetThreadPriority
// checks for it first.
HANDLE WINAPI GetCurrentThread() {
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));
}

namespace {
// A thread below normal priority gives way to the others on a busy machine: its nice value is
// raised (any process may do that; the other way needs rights a player has not, so priorities
// above normal stay as they are).
void LowerCurrentThread(int priority) {
    // `by` is 19 at or below THREAD_PRIORITY_IDLE, 10 at or below THREAD_PRIORITY_LOWEST and 5
    // otherwise. The result is capped at 19, the highest nice value. Example: nice 0 at LOWEST
    // becomes 10. With PRIO_PROCESS and a thread id, Linux changes only this thread.
    const id_t self = static_cast<id_t>(syscall(SYS_gettid));
    const int by = priority <= THREAD_PRIORITY_IDLE ? 19 : priority <= THREAD_PRIORITY_LOWEST ? 10 : 5;
    setpriority(PRIO_PROCESS, self, std::min(getpriority(PRIO_PROCESS, self) + by, 19));
}
} // namespace

// The handle and id exist before the std::thread starts, and the thread is detached. Its lambda
// holds a shared_ptr, so the ThreadObject outlives CloseHandle until the body ends. A null start
// routine fails like an allocation failure.
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                           DWORD creationFlags, LPDWORD threadId) {
    if (!start || PlatformCallFails("CreateThread")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto t = std::make_shared<ThreadObject>();
    t->id = g_nextThreadId.fetch_add(1);
    t->started = (creationFlags & CREATE_SUSPENDED) == 0;
    HANDLE handle = RegisterKernelObject(t);
    if (threadId) *threadId = t->id;
    std::thread([t, start, parameter] {
        t_threadId = t->id;
        int priority = THREAD_PRIORITY_NORMAL;
        {
            std::unique_lock<std::mutex> lock(t->mutex);
            t->cv.wait(lock, [&] { return t->started; });
            priority = t->priority;
        }
        if (priority < THREAD_PRIORITY_NORMAL) LowerCurrentThread(priority);
        DWORD code = 0;
        try {
            code = start(parameter);
        } catch (const ThreadExit& e) {
            code = e.code;
        }
        // finished is set under the mutex and every waiter is woken, since any number of
        // WaitForSingleObject calls may be waiting on the thread.
        std::lock_guard<std::mutex> lock(t->mutex);
        t->exitCode = code;
        t->finished = true;
        t->cv.notify_all();
    }).detach();
    return handle;
}

DWORD WINAPI ResumeThread(HANDLE thread) {
    auto t = LookupKernelObject<ThreadObject>(thread);
    if (!t) return static_cast<DWORD>(-1);
    std::lock_guard<std::mutex> lock(t->mutex);
    // The suspend count here is only 0 or 1, so a second ResumeThread returns 0. An unknown handle
    // gives (DWORD)-1.
    DWORD previous = t->started ? 0 : 1;
    t->started = true;
    t->cv.notify_all();
    return previous;
}

void WINAPI ExitThread(DWORD exitCode) {
    // The throw is caught by the catch in CreateThread's thread body, which turns it into the exit
    // code.
    throw ThreadExit{exitCode};
}

BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    auto t = LookupKernelObject<ThreadObject>(thread);
    if (!t || !exitCode) return FALSE;
    std::lock_guard<std::mutex> lock(t->mutex);
    *exitCode = t->exitCode;
    return TRUE;
}

BOOL WINAPI SetThreadPriority(HANDLE thread, int priority) {
    // The current-thread pseudo-handle is accepted and changes nothing.
    if (thread == GetCurrentThread()) return TRUE;
    auto t = LookupKernelObject<ThreadObject>(thread);
    if (!t) return FALSE;
    std::lock_guard<std::mutex> lock(t->mutex);
    t->priority = priority;
    return TRUE;
}

int WINAPI GetThreadPriority(HANDLE thread) {
    auto t = LookupKernelObject<ThreadObject>(thread);
    // An unknown handle reads as normal priority.
    if (!t) return THREAD_PRIORITY_NORMAL;
    std::lock_guard<std::mutex> lock(t->mutex);
    return t->priority;
}

// ---------------------------------------------------------------- time

namespace {
// CLOCK_MONOTONIC in nanoseconds; changes to the wall clock do not move it.
ULONGLONG monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<ULONGLONG>(ts.tv_sec) * 1000000000ull + static_cast<ULONGLONG>(ts.tv_nsec);
}
} // namespace

// With the manual clock, Sleep advances manual time instead of waiting, so timed loops in tests
// finish at once. Sleep(0) only yields.
void WINAPI Sleep(DWORD milliseconds) {
    KernelTestState& s = KernelTestControls();
    if (s.manualClock) {
        s.manualMs += milliseconds;
        std::this_thread::yield();
        return;
    }
    if (milliseconds == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DWORD WINAPI timeGetTime() {
    KernelTestState& s = KernelTestControls();
    // Returns the current manual time, then advances it by autoStepMs, so a loop that only polls
    // still sees time pass. Example: manualMs 100 and step 16 return 100, and the next call
    // returns 116. GetTickCount reads the same time without advancing it.
    if (s.manualClock) return static_cast<DWORD>(s.manualMs.fetch_add(s.autoStepMs));
    return static_cast<DWORD>(monotonicNs() / 1000000ull);
}

DWORD WINAPI GetTickCount() {
    KernelTestState& s = KernelTestControls();
    if (s.manualClock) return static_cast<DWORD>(s.manualMs.load());
    // Milliseconds truncated to a DWORD wrap after 2^32 ms, about 49.7 days.
    return static_cast<DWORD>(monotonicNs() / 1000000ull);
}

MMRESULT WINAPI timeGetDevCaps(LPTIMECAPS caps, UINT size) {
    // A null or undersized TIMECAPS is refused with TIMERR_NOCANDO.
    if (!caps || size < sizeof(TIMECAPS)) return TIMERR_NOCANDO;
    caps->wPeriodMin = 1;
    caps->wPeriodMax = 1000000;
    return TIMERR_NOERROR;
}
// Any nonzero period is accepted, and nothing changes.
MMRESULT WINAPI timeBeginPeriod(UINT period) {
    return period == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR;
}
MMRESULT WINAPI timeEndPeriod(UINT period) {
    return period == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR;
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (!count) return FALSE;
    KernelTestState& s = KernelTestControls();
    // The manual time is given in nanoseconds to match the frequency of 1e9. Example: 5 ms and 250
    // µs give 5,000,000 + 250,000 = 5,250,000.
    if (s.manualClock)
        count->QuadPart =
            static_cast<LONGLONG>(s.manualMs.load() * 1000000ull + s.manualFractionUs.load() * 1000ull);
    else
        count->QuadPart = static_cast<LONGLONG>(monotonicNs());
    return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!frequency) return FALSE;
    // An injected failure reports a frequency of 0 along with FALSE.
    if (PlatformCallFails("QueryPerformanceFrequency")) {
        frequency->QuadPart = 0;
        return FALSE;
    }
    frequency->QuadPart = 1000000000;
    return TRUE;
}

namespace {
// The Unix epoch counted in FILETIME's 100 ns units; adding it turns a Unix time into a FILETIME
// value.
constexpr ULONGLONG kUnixEpochIn100ns = 116444736000000000ull;

// tm counts years from 1900 and months from 0. wDayOfWeek and tm_wday both count from Sunday as 0.
void toSystemTime(const tm& t, WORD ms, LPSYSTEMTIME out) {
    out->wYear = static_cast<WORD>(t.tm_year + 1900);
    out->wMonth = static_cast<WORD>(t.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(t.tm_wday);
    out->wDay = static_cast<WORD>(t.tm_mday);
    out->wHour = static_cast<WORD>(t.tm_hour);
    out->wMinute = static_cast<WORD>(t.tm_min);
    out->wSecond = static_cast<WORD>(t.tm_sec);
    out->wMilliseconds = ms;
}

void nowTimeSpec(timespec* ts) {
    clock_gettime(CLOCK_REALTIME, ts);
}
ULONGLONG fileTimeValue(const FILETIME* f) {
    return (static_cast<ULONGLONG>(f->dwHighDateTime) << 32) | f->dwLowDateTime;
}
void setFileTime(LPFILETIME f, ULONGLONG v) {
    f->dwLowDateTime = static_cast<DWORD>(v);
    f->dwHighDateTime = static_cast<DWORD>(v >> 32);
}
} // namespace

namespace {
// The time now, broken down by `breakDown` (localtime_r or gmtime_r).
void nowAsSystemTime(tm* (*breakDown)(const time_t*, tm*), LPSYSTEMTIME time) {
    // A null output is ignored. The milliseconds come from tv_nsec / 1,000,000.
    if (!time) return;
    timespec ts;
    nowTimeSpec(&ts);
    tm t{};
    time_t secs = ts.tv_sec;
    breakDown(&secs, &t);
    toSystemTime(t, static_cast<WORD>(ts.tv_nsec / 1000000), time);
}
} // namespace

void WINAPI GetLocalTime(LPSYSTEMTIME time) {
    nowAsSystemTime(localtime_r, time);
}

void WINAPI GetSystemTime(LPSYSTEMTIME time) {
    nowAsSystemTime(gmtime_r, time);
}

void WINAPI GetSystemTimeAsFileTime(LPFILETIME time) {
    if (!time) return;
    timespec ts;
    nowTimeSpec(&ts);
    // seconds × 10^7 plus nanoseconds / 100 gives 100 ns units after the epoch offset.
    setFileTime(time, kUnixEpochIn100ns + static_cast<ULONGLONG>(ts.tv_sec) * 10000000ull +
                          static_cast<ULONGLONG>(ts.tv_nsec) / 100);
}

// The local offset is taken from tm_gmtoff for that instant, so the daylight rule of that date
// applies. Example: an offset of +3600 s adds 36,000,000,000 units.
BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* utc, LPFILETIME local) {
    if (!utc || !local) return FALSE;
    ULONGLONG v = fileTimeValue(utc);
    LONGLONG secs =
        static_cast<LONGLONG>(v / 10000000ull) - static_cast<LONGLONG>(kUnixEpochIn100ns / 10000000ull);
    time_t t = static_cast<time_t>(secs);
    tm lt{};
    if (!localtime_r(&t, &lt)) return FALSE;
    LONGLONG offset100ns = static_cast<LONGLONG>(lt.tm_gmtoff) * 10000000ll;
    setFileTime(local, static_cast<ULONGLONG>(static_cast<LONGLONG>(v) + offset100ns));
    return TRUE;
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) {
    if (!fileTime || !systemTime) return FALSE;
    ULONGLONG v = fileTimeValue(fileTime);
    // Values with the top bit set would be negative as signed counts and are refused.
    if (v >= 0x8000000000000000ull) return FALSE;
    LONGLONG secs =
        static_cast<LONGLONG>(v / 10000000ull) - static_cast<LONGLONG>(kUnixEpochIn100ns / 10000000ull);
    time_t t = static_cast<time_t>(secs);
    tm gt{};
    if (!gmtime_r(&t, &gt)) return FALSE;
    // The milliseconds come from the remainder: (v / 10,000) % 1,000.
    toSystemTime(gt, static_cast<WORD>((v / 10000ull) % 1000ull), systemTime);
    return TRUE;
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME fileTime) {
    if (!st || !fileTime) return FALSE;
    // The day is only checked to lie in 1..31. timegm carries a day past the month's end into the
    // next month instead of failing.
    if (st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 || st->wDay > 31 || st->wHour > 23 ||
        st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999 || st->wYear < 1601)
        return FALSE;
    tm t{};
    t.tm_year = st->wYear - 1900;
    t.tm_mon = st->wMonth - 1;
    t.tm_mday = st->wDay;
    t.tm_hour = st->wHour;
    t.tm_min = st->wMinute;
    t.tm_sec = st->wSecond;
    // timegm reads the fields as UTC, with no local offset.
    time_t secs = timegm(&t);
    LONGLONG v =
        (static_cast<LONGLONG>(secs) + static_cast<LONGLONG>(kUnixEpochIn100ns / 10000000ull)) * 10000000ll +
        st->wMilliseconds * 10000ll;
    // A result before the FILETIME epoch is negative and refused.
    if (v < 0) return FALSE;
    setFileTime(fileTime, static_cast<ULONGLONG>(v));
    return TRUE;
}

// ---------------------------------------------------------------- system information

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) {
    // The caller's struct must be at least OSVERSIONINFOA in size. Only that much is copied, and
    // the caller's own size field is then put back.
    if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA) || PlatformCallFails("GetVersionExA")) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    KernelTestState& s = KernelTestControls();
    std::lock_guard<std::mutex> lock(s.mutex);
    DWORD size = info->dwOSVersionInfoSize;
    *info = s.version;
    info->dwOSVersionInfoSize = size;
    return TRUE;
}

namespace {
// Available memory counts free RAM plus buffer RAM, scaled by mem_unit. If sysinfo fails, both
// values are 0.
void readMemory(ULONGLONG* total, ULONGLONG* avail) {
    struct sysinfo si {};
    if (sysinfo(&si) == 0) {
        *total = static_cast<ULONGLONG>(si.totalram) * si.mem_unit;
        *avail = static_cast<ULONGLONG>(si.freeram + si.bufferram) * si.mem_unit;
    } else {
        *total = *avail = 0;
    }
}
} // namespace

void WINAPI GlobalMemoryStatus(LPMEMORYSTATUS status) {
    if (!status) return;
    ULONGLONG total, avail;
    readMemory(&total, &avail);
    std::memset(status, 0, sizeof *status);
    status->dwLength = sizeof *status;
    // As on a 32-bit system, amounts above 4 GiB are reported as 4 GiB - 1.
    auto clamp = [](ULONGLONG v) { return static_cast<SIZE_T>(std::min<ULONGLONG>(v, 0xFFFFFFFFull)); };
    // The page-file figures repeat the physical ones.
    status->dwTotalPhys = clamp(total);
    status->dwAvailPhys = clamp(avail);
    status->dwTotalPageFile = clamp(total);
    status->dwAvailPageFile = clamp(avail);
    // The virtual figures are fixed and do not depend on the host.
    status->dwTotalVirtual = 0x7FFE0000;
    status->dwAvailVirtual = 0x7FFE0000;
    // Load is the used percentage. Example: 8 GiB total and 2 GiB available give 100 - 25 = 75. A
    // total of 0 gives 0.
    status->dwMemoryLoad = total ? static_cast<DWORD>(100 - avail * 100 / total) : 0;
}

BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX status) {
    // dwLength must equal the struct size exactly; any other value is refused with
    // ERROR_INVALID_PARAMETER.
    if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ULONGLONG total, avail;
    readMemory(&total, &avail);
    status->ullTotalPhys = total;
    status->ullAvailPhys = avail;
    status->ullTotalPageFile = total;
    status->ullAvailPageFile = avail;
    // Both virtual figures are fixed at 2^47 bytes.
    status->ullTotalVirtual = 1ull << 47;
    status->ullAvailVirtual = 1ull << 47;
    status->ullAvailExtendedVirtual = 0;
    status->dwMemoryLoad = total ? static_cast<DWORD>(100 - avail * 100 / total) : 0;
    return TRUE;
}

void WINAPI GetSystemInfo(LPSYSTEM_INFO info) {
    if (!info) return;
    std::memset(info, 0, sizeof *info);
    info->wProcessorArchitecture = 9; // x64
    long pageSize = sysconf(_SC_PAGESIZE);
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    // If sysconf fails, the page size falls back to 4096 and the processor count to 1.
    info->dwPageSize = pageSize > 0 ? static_cast<DWORD>(pageSize) : 4096;
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x7FFFFFFEFFFFull);
    // The count is capped at 64 so the mask fits. A shift by the full width would be undefined,
    // hence the all-ones branch. Example: 8 processors give 0xFF.
    info->dwNumberOfProcessors = online > 0 ? static_cast<DWORD>(std::min(online, 64L)) : 1;
    info->dwActiveProcessorMask =
        info->dwNumberOfProcessors >= 64 ? ~DWORD_PTR(0) : (DWORD_PTR(1) << info->dwNumberOfProcessors) - 1;
    info->dwProcessorType = 8664;
    info->dwAllocationGranularity = 65536;
    info->wProcessorLevel = 6;
}

// Both calls report the same fixed code page, whatever the host locale is.
UINT WINAPI GetOEMCP() {
    return 932;
}
UINT WINAPI GetACP() {
    return 932;
}

// An override of 0 or 1 decides the answer. -1 leaves it to the build: TRUE on x86, FALSE
// elsewhere.
BOOL IsCpuidAvailable() {
    KernelTestState& s = KernelTestControls();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.cpuidAvailable >= 0) return s.cpuidAvailable ? TRUE : FALSE;
    }
#ifdef QUILLORN_X86
    return TRUE; // the flags toggle always succeeds on x86-64
#else
    return FALSE;
#endif
}

// The registers are zeroed first, so a build without x86 and without an override leaf returns
// zeros. An override leaf wins over the hardware. The order is eax, ebx, ecx, edx.
void ReadCpuid(int regs[4], unsigned leaf) {
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    KernelTestState& s = KernelTestControls();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.cpuidLeaves.find(leaf);
        if (it != s.cpuidLeaves.end()) {
            for (int i = 0; i < 4; ++i)
                regs[i] = it->second[i];
            return;
        }
    }
#ifdef QUILLORN_X86
    unsigned a, b, c, d;
    __cpuid(leaf, a, b, c, d);
    regs[0] = static_cast<int>(a);
    regs[1] = static_cast<int>(b);
    regs[2] = static_cast<int>(c);
    regs[3] = static_cast<int>(d);
#endif
}

// The processor's time-stamp counter on x86, and monotonic nanoseconds elsewhere.
ULONGLONG ReadTimeStampCounter() {
#ifdef QUILLORN_X86
    return __rdtsc();
#else
    return monotonicNs();
#endif
}

// ---------------------------------------------------------------- debug output

void WINAPI OutputDebugStringA(LPCSTR text) {
    if (!text) return;
    KernelTestState& s = KernelTestControls();
    // While capturing, text is appended under the mutex and nothing goes to stderr.
    if (s.captureDebug) {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.debugOutput += text;
        return;
    }
    // The variable is read once, at the first uncaptured call; only the exact value "1" enables
    // output.
    static const bool toStderr = [] {
        const char* v = std::getenv("QUILLORN_DEBUG_OUTPUT");
        return v && std::strcmp(v, "1") == 0;
    }();
    if (toStderr) std::fputs(text, stderr);
}

// ---------------------------------------------------------------- modules

namespace {
// A module handle is the address of its Module. Each Module is held through a unique_ptr, so that
// address stays fixed as the vector grows.
struct Module {
    std::string name; // lower case, without ".dll"
    std::vector<std::pair<std::string, FARPROC>> exports;
};
struct ModuleTable {
    std::mutex mutex;
    std::vector<std::unique_ptr<Module>> modules;
};

// Lower-cases the name, keeps only the last path component and drops a trailing ".dll". Example:
// "C:\Sys\KERNEL32.DLL" becomes "kernel32". A name that is only ".dll" stays as it is, because the
// key must be longer than 4.
std::string moduleKey(const char* name) {
    std::string key;
    for (const char* p = name; *p; ++p)
        key += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    // A path names the module by its last component.
    size_t slash = key.find_last_of("\\/");
    if (slash != std::string::npos) key.erase(0, slash + 1);
    if (key.size() > 4 && key.compare(key.size() - 4, 4, ".dll") == 0) key.resize(key.size() - 4);
    return key;
}

Module* findModule(ModuleTable& t, const std::string& key) {
    for (auto& m : t.modules)
        if (m->name == key) return m.get();
    return nullptr;
}

// The caller holds the table mutex. The first export of a name creates its module, and registering
// an existing export again replaces its pointer.
void registerExportLocked(ModuleTable& t, const char* module, const char* name, FARPROC proc) {
    std::string key = moduleKey(module);
    Module* m = findModule(t, key);
    if (!m) {
        t.modules.push_back(std::make_unique<Module>());
        m = t.modules.back().get();
        m->name = key;
    }
    for (auto& e : m->exports)
        if (e.first == name) {
            e.second = proc;
            return;
        }
    m->exports.emplace_back(name, proc);
}

ModuleTable& moduleTable() {
    // The table starts with two kernel32 exports. It is built inside the static initializer,
    // before any other thread can see it, so no lock is taken.
    static ModuleTable* table = [] {
        auto* t = new ModuleTable;
        registerExportLocked(*t, "kernel32", "GlobalMemoryStatusEx",
                             reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&GlobalMemoryStatusEx)));
        registerExportLocked(*t, "kernel32", "GlobalMemoryStatus",
                             reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&GlobalMemoryStatus)));
        return t;
    }();
    return *table;
}

// The process's own module handle.
char g_processModule;
} // namespace

void RegisterModuleExport(const char* module, const char* name, FARPROC proc) {
    // A null module or export name is ignored.
    if (!module || !name) return;
    ModuleTable& t = moduleTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    registerExportLocked(t, module, name, proc);
}

HMODULE WINAPI LoadLibraryA(LPCSTR name) {
    if (!name || PlatformCallFails("LoadLibraryA")) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    RegisterStandIns();
    ModuleTable& t = moduleTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    Module* m = findModule(t, moduleKey(name));
    if (!m) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(m);
}

HMODULE WINAPI GetModuleHandleA(LPCSTR name) {
    // A null name gives the process module handle. No Module has that address, so GetProcAddress
    // finds nothing through it.
    if (!name) return reinterpret_cast<HMODULE>(&g_processModule);
    return LoadLibraryA(name);
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
    if (!module || !name || PlatformCallFails("GetProcAddress")) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    ModuleTable& t = moduleTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    // The handle is matched by address against each Module, so a handle not from LoadLibraryA
    // matches none and the call fails with ERROR_PROC_NOT_FOUND.
    for (auto& m : t.modules) {
        if (reinterpret_cast<HMODULE>(m.get()) != module) continue;
        for (auto& e : m->exports)
            if (e.first == name) return e.second;
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

// Nothing is unloaded; any non-null handle gives TRUE.
BOOL WINAPI FreeLibrary(HMODULE module) {
    return module ? TRUE : FALSE;
}

// ---------------------------------------------------------------- process heap

namespace {
// Each block carries its size in front so that HeapReAlloc can zero what it adds.
constexpr size_t kHeapPrefix = 16;
char g_processHeap;
// Reads the size stored 16 bytes before the user pointer. The pointer must come from HeapAlloc or
// HeapReAlloc. A prefix of 16 keeps the user pointer at malloc's alignment up to 16 bytes.
size_t& blockSize(void* user) {
    return *reinterpret_cast<size_t*>(static_cast<char*>(user) - kHeapPrefix);
}
} // namespace

HANDLE WINAPI GetProcessHeap() {
    return &g_processHeap;
}

LPVOID WINAPI HeapAlloc(HANDLE, DWORD flags, SIZE_T bytes) {
    // The 2^46 cap also keeps kHeapPrefix + bytes from overflowing.
    if (bytes > (SIZE_T(1) << 46) || PlatformCallFails("HeapAlloc")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    char* raw = static_cast<char*>(std::malloc(kHeapPrefix + bytes));
    // A malloc failure returns null without setting the last error.
    if (!raw) return nullptr;
    void* user = raw + kHeapPrefix;
    blockSize(user) = bytes;
    if (flags & HEAP_ZERO_MEMORY) std::memset(user, 0, bytes);
    return user;
}

LPVOID WINAPI HeapReAlloc(HANDLE heap, DWORD flags, LPVOID memory, SIZE_T bytes) {
    // A null block makes the call act as HeapAlloc with the same flags.
    if (!memory) return HeapAlloc(heap, flags, bytes);
    if (bytes > (SIZE_T(1) << 46) || PlatformCallFails("HeapReAlloc")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    size_t old = blockSize(memory);
    // Growing is refused with null when the block may not move.
    if ((flags & HEAP_REALLOC_IN_PLACE_ONLY) && bytes > old) return nullptr;
    char* raw =
        static_cast<char*>(std::realloc(static_cast<char*>(memory) - kHeapPrefix, kHeapPrefix + bytes));
    if (!raw) return nullptr;
    void* user = raw + kHeapPrefix;
    blockSize(user) = bytes;
    // Only the added tail is zeroed. Example: growing from 10 to 16 bytes clears bytes 10 to 15.
    if ((flags & HEAP_ZERO_MEMORY) && bytes > old)
        std::memset(static_cast<char*>(user) + old, 0, bytes - old);
    return user;
}

BOOL WINAPI HeapFree(HANDLE, DWORD, LPVOID memory) {
    // The whole allocation, prefix included, is freed. The call reports TRUE even for null.
    if (memory) std::free(static_cast<char*>(memory) - kHeapPrefix);
    return TRUE;
}

SIZE_T WINAPI HeapSize(HANDLE, DWORD, LPCVOID memory) {
    // A null block reports (SIZE_T)-1.
    if (!memory) return static_cast<SIZE_T>(-1);
    return blockSize(const_cast<LPVOID>(memory));
}

// ---------------------------------------------------------------- pages

namespace {
// Each mapping's length is kept by its start address, because VirtualFree with MEM_RELEASE is
// given no size.
struct Mappings {
    std::mutex mutex;
    std::unordered_map<void*, SIZE_T> sizes;
};
Mappings& mappings() {
    static Mappings* m = new Mappings;
    return *m;
}
} // namespace

SIZE_T WINAPI GetLargePageMinimum() {
    return SIZE_T(2) << 20;
}

LPVOID WINAPI VirtualAlloc(LPVOID address, SIZE_T bytes, DWORD allocationType, DWORD protect) {
    const bool large = (allocationType & MEM_LARGE_PAGES) != 0;
    const SIZE_T largePage = GetLargePageMinimum();
    // Only fresh commit-and-reserve, read-write allocations at no fixed address are accepted. A
    // large-page size must be a multiple of the large page.
    if (address || bytes == 0 || (allocationType & ~MEM_LARGE_PAGES) != (MEM_COMMIT | MEM_RESERVE) ||
        protect != PAGE_READWRITE || (large && bytes % largePage != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (bytes > (SIZE_T(1) << 46) || PlatformCallFails("VirtualAlloc")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Large pages: a mapping one large page longer, cut down to the aligned part, and marked for the
    // system's large pages.
    const SIZE_T mapped = large ? bytes + largePage : bytes;
    char* at =
        static_cast<char*>(mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (at == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (large) {
        const uintptr_t from = reinterpret_cast<uintptr_t>(at);
        // The start is rounded up to the next large-page boundary, and the head and tail are
        // unmapped. Example: at 0x7f0000101000 with 0x200000 pages aligns to 0x7f0000200000. That
        // trims a head of 0xFF000 bytes and a tail of 0x101000.
        char* aligned = reinterpret_cast<char*>((from + largePage - 1) & ~(uintptr_t)(largePage - 1));
        if (aligned > at) munmap(at, (size_t)(aligned - at));
        if (aligned + bytes < at + mapped) munmap(aligned + bytes, (size_t)(at + mapped - (aligned + bytes)));
        at = aligned;
#ifdef MADV_HUGEPAGE
        // madvise is only a hint, and its result is not checked.
        madvise(at, bytes, MADV_HUGEPAGE);
#endif
    } else if (bytes >= largePage) {
        // Small pages, as asked, also where the system would make large ones of whatever it can: each
        // is zeroed as it is first touched, never a large page at once.
#ifdef MADV_NOHUGEPAGE
        madvise(at, bytes, MADV_NOHUGEPAGE);
#endif
    }
    Mappings& m = mappings();
    std::lock_guard<std::mutex> guard(m.mutex);
    // The size recorded is the aligned, requested length, which is exactly what VirtualFree
    // unmaps.
    m.sizes[at] = bytes;
    return at;
}

BOOL WINAPI VirtualFree(LPVOID address, SIZE_T bytes, DWORD freeType) {
    // Only MEM_RELEASE with a size of 0 is accepted.
    if (!address || bytes != 0 || freeType != MEM_RELEASE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SIZE_T size = 0;
    {
        Mappings& m = mappings();
        std::lock_guard<std::mutex> guard(m.mutex);
        auto it = m.sizes.find(address);
        if (it == m.sizes.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        size = it->second;
        m.sizes.erase(it);
    }
    // The unmap runs after the mutex is released.
    munmap(address, size);
    return TRUE;
}

// ---------------------------------------------------------------- global memory blocks

namespace {
struct GlobalBlocks {
    std::mutex mutex;
    std::unordered_map<void*, std::pair<SIZE_T, int>> blocks; // size, lock count
};
GlobalBlocks& globalBlocks() {
    static GlobalBlocks* b = new GlobalBlocks;
    return *b;
}
} // namespace

// A block's handle is its address; moveable blocks never move here.
HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
    if (bytes > (SIZE_T(1) << 40) || PlatformCallFails("GlobalAlloc")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // A zero-byte request still allocates 1 byte so the handle is unique and not null, while
    // GlobalSize reports 0.
    void* p = (flags & GMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
    if (!p) return nullptr;
    GlobalBlocks& g = globalBlocks();
    std::lock_guard<std::mutex> lock(g.mutex);
    g.blocks[p] = {bytes, 0};
    return p;
}

LPVOID WINAPI GlobalLock(HGLOBAL memory) {
    GlobalBlocks& g = globalBlocks();
    std::lock_guard<std::mutex> lock(g.mutex);
    auto it = g.blocks.find(memory);
    if (it == g.blocks.end()) return nullptr;
    // Locking only counts; the address never changes.
    ++it->second.second;
    return memory;
}

BOOL WINAPI GlobalUnlock(HGLOBAL memory) {
    GlobalBlocks& g = globalBlocks();
    std::lock_guard<std::mutex> lock(g.mutex);
    auto it = g.blocks.find(memory);
    if (it == g.blocks.end() || it->second.second == 0) return FALSE;
    // Returns TRUE while the block is still locked, and FALSE once the count reaches 0 or if it
    // was not locked at all.
    return --it->second.second > 0 ? TRUE : FALSE;
}

SIZE_T WINAPI GlobalSize(HGLOBAL memory) {
    GlobalBlocks& g = globalBlocks();
    std::lock_guard<std::mutex> lock(g.mutex);
    auto it = g.blocks.find(memory);
    return it == g.blocks.end() ? 0 : it->second.first;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL memory) {
    if (!memory) return nullptr;
    GlobalBlocks& g = globalBlocks();
    std::lock_guard<std::mutex> lock(g.mutex);
    auto it = g.blocks.find(memory);
    if (it == g.blocks.end()) return memory; // not ours: failure
    // The block is freed whatever its lock count.
    g.blocks.erase(it);
    std::free(memory);
    return nullptr;
}

// ---------------------------------------------------------------- process

void WINAPI ExitProcess(UINT exitCode) {
    // _exit skips atexit handlers and stdio's own flush, so open streams are flushed first. Only
    // the low 8 bits survive as the exit status. Example: 0x101 exits with 1.
    std::fflush(nullptr);
    _exit(static_cast<int>(exitCode & 0xFF));
}
