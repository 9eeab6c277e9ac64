#include "platform/ddraw.h"
#include "platform/com_object.h"

#include "platform/ddraw_internal.h"
#include "platform/testing_kernel.h"
#include "platform/win32_kernel.h"
#include "platform/win32_kernel_object.h"

#include <atomic>
#include <cerrno>
#include <time.h>

int64_t DirectDrawClockMicroseconds() {
    LARGE_INTEGER count, freq;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&freq);
    if (freq.QuadPart <= 0) return 0;
    return (int64_t)((__int128)count.QuadPart * 1000000 / freq.QuadPart);
}

namespace {
// How long before a blank the waiter stops sleeping and spins; covers the scheduler's usual
// wake-up delay.
constexpr int64_t kBlankSpinMicroseconds = 400;

// Blank k starts at k / 60 s on the layer's clock.
int64_t NextBlankAfter(int64_t nowUs) {
    int64_t k = nowUs * kVerticalBlankHz / 1000000 + 1;
    return (k * 1000000 + kVerticalBlankHz - 1) / kVerticalBlankHz;
}

struct DirectDraw7 : ComObject<IDirectDraw7, &IID_IDirectDraw7> {
    bool initialised = false;

    HRESULT STDMETHODCALLTYPE Initialize(GUID*) override {
        if (PlatformCallFails("IDirectDraw7::Initialize")) return DDERR_GENERIC;
        if (initialised) return DDERR_ALREADYINITIALIZED;
        initialised = true;
        return DD_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND, DWORD flags) override {
        if (!initialised) return DDERR_NOTINITIALIZED;
        if (PlatformCallFails("IDirectDraw7::SetCooperativeLevel")) return DDERR_GENERIC;
        if (!(flags & (DDSCL_NORMAL | DDSCL_EXCLUSIVE))) return DDERR_INVALIDPARAMS;
        return DD_OK;
    }
    // Blocks until the next blank of the 60 Hz clock begins.
    HRESULT STDMETHODCALLTYPE WaitForVerticalBlank(DWORD flags, HANDLE) override {
        if (!initialised) return DDERR_NOTINITIALIZED;
        if (flags != DDWAITVB_BLOCKBEGIN && flags != DDWAITVB_BLOCKEND) return DDERR_INVALIDPARAMS;
        int64_t now = DirectDrawClockMicroseconds();
        int64_t target = NextBlankAfter(now);
        if (KernelTestControls().manualClock) {
            // A manual clock moves only when told: step it to the blank itself.
            TestAdvanceClockMicroseconds(DWORD(target - now));
            return DD_OK;
        }
        // Sleep on the absolute clock to just before the edge, then spin the last stretch: a
        // relative sleep wakes a millisecond or more late, which the refresh measurement sees.
        int64_t wakeAt = target - kBlankSpinMicroseconds;
        if (now < wakeAt) {
            struct timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            int64_t deadlineNs = (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec + (wakeAt - now) * 1000;
            ts.tv_sec = deadlineNs / 1000000000;
            ts.tv_nsec = deadlineNs % 1000000000;
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
            }
        }
        while (DirectDrawClockMicroseconds() < target) {
        }
        return DD_OK;
    }
};

HRESULT CreateDirectDraw7(REFIID riid, void** ppv) {
    if (PlatformCallFails("CoCreateInstance(DirectDraw7)")) return E_FAIL;
    auto* dd = new DirectDraw7;
    HRESULT hr = dd->QueryInterface(riid, ppv);
    dd->Release();
    return hr;
}
} // namespace

HRESULT WINAPI DirectDrawCreateEx(GUID* driver, LPVOID* dd, REFIID iid, IUnknown* outer) {
    if (!dd) return DDERR_INVALIDPARAMS;
    *dd = nullptr;
    if (driver || outer || !IsEqualGUID(iid, IID_IDirectDraw7)) return DDERR_INVALIDPARAMS;
    if (PlatformCallFails("DirectDrawCreateEx")) return DDERR_GENERIC;
    auto* object = new DirectDraw7;
    object->initialised = true;
    *dd = static_cast<IDirectDraw7*>(object);
    return DD_OK;
}

BOOL DirectDrawBlanksFollowRealTime() {
    return KernelTestControls().manualClock ? FALSE : TRUE;
}

void RegisterDirectDrawClass() {
    RegisterComClass(CLSID_DirectDraw7, CreateDirectDraw7);
}
