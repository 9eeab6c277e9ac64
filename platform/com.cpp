/*
 * Keeps one table of class identifiers and factory functions, shared by every thread behind one
 * mutex, and answers CoCreateInstance from it. RegisterStandIns runs before each lookup so the
 * layer's classes are in the table. A lookup is refused until CoInitialize has been called more
 * times than CoUninitialize. A separate atomic counter holds the number of live COM objects.
 */
#include "platform/com.h"
#include "platform/stand_ins.h"
#include "platform/com_object.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {
struct ComClass {
    CLSID clsid;
    ComClassFactoryFn factory;
};
std::mutex g_comMutex;
// A function-local static, so the table exists on first use whatever order static objects are
// built in.
std::vector<ComClass>& comClasses() {
    static std::vector<ComClass> classes;
    return classes;
}
int g_comInitCount = 0;
} // namespace

void RegisterComClass(REFCLSID rclsid, ComClassFactoryFn factory) {
    std::lock_guard<std::mutex> lock(g_comMutex);
    for (auto& c : comClasses()) {
        if (c.clsid == rclsid) {
            c.factory = factory;
            return;
        }
    }
    comClasses().push_back({rclsid, factory});
}

HRESULT WINAPI CoInitialize(LPVOID reserved) {
    return CoInitializeEx(reserved, 0);
}

HRESULT WINAPI CoInitializeEx(LPVOID, DWORD) {
    std::lock_guard<std::mutex> lock(g_comMutex);
    // The first call answers S_OK and later ones S_FALSE; every call still counts, so each needs
    // its own CoUninitialize.
    return g_comInitCount++ == 0 ? S_OK : S_FALSE;
}

void WINAPI CoUninitialize() {
    std::lock_guard<std::mutex> lock(g_comMutex);
    if (g_comInitCount > 0) --g_comInitCount;
}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN outer, DWORD, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Aggregation is refused.
    if (outer) return E_NOINTERFACE;
    RegisterStandIns();
    ComClassFactoryFn factory = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_comMutex);
        if (g_comInitCount == 0) return CO_E_NOTINITIALIZED;
        for (auto& c : comClasses())
            if (c.clsid == rclsid) factory = c.factory;
    }
    if (!factory) return REGDB_E_CLASSNOTREG;
    return factory(riid, ppv);
}

LPVOID WINAPI CoTaskMemAlloc(SIZE_T size) {
    // A zero-byte request still gets one byte, so a non-null pointer comes back.
    return std::malloc(size ? size : 1);
}
void WINAPI CoTaskMemFree(LPVOID p) {
    std::free(p);
}

namespace {
std::atomic<long> g_liveComObjects{0};
} // namespace

long ComLiveObjectCount() {
    return g_liveComObjects.load();
}

void com_detail::CountLiveObject(long delta) {
    g_liveComObjects += delta;
}
