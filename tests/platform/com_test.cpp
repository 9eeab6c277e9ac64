/*
 * Checks the COM layer's creation path: a class registered with RegisterComClass cannot be created
 * before CoInitialize, which answers CO_E_NOTINITIALIZED and nulls the out pointer; it can be
 * created after; and an unregistered class ID gives REGDB_E_CLASSNOTREG. TestThing starts with one
 * reference and deletes itself when Release takes it to zero.
 */
#include "platform/com.h"

#include <gtest/gtest.h>

namespace {
DEFINE_GUID(CLSID_TestThing, 0x1, 0x2, 0x3, 1, 2, 3, 4, 5, 6, 7, 8);

struct TestThing : IUnknown {
    ULONG refs = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        *ppv = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG r = --refs;
        if (r == 0) delete this;
        return r;
    }
};

HRESULT MakeTestThing(REFIID, void** ppv) {
    *ppv = new TestThing;
    return S_OK;
}
} // namespace

TEST(Com, CreatesRegisteredClassesOnlyAfterInitialize) {
    RegisterComClass(CLSID_TestThing, MakeTestThing);
    // Preset to a non-null value so the next check proves the failed call wrote null.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_ALL, IID_IUnknown, &p), CO_E_NOTINITIALIZED);
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_ALL, IID_IUnknown, &p), S_OK);
    static_cast<IUnknown*>(p)->Release();
    GUID other = CLSID_TestThing;
    other.Data1 = 99;
    EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_ALL, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
    CoUninitialize();
}
