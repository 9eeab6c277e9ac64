// Reference counting and interface lookup shared by the layer's COM classes.
#pragma once

#include <atomic>

#include "platform/com.h"

// Objects of the layer's COM classes alive right now; tests read it to find leaks.
long ComLiveObjectCount();

namespace com_detail {
void CountLiveObject(long delta);
} // namespace com_detail

// One COM class implementing `Interface`. QueryInterface answers IID_IUnknown and *Iid; with no
// Iid the object answers every interface identifier with itself. OnFinalRelease runs once, on the
// last Release, before the object is deleted.
template <class Interface, const GUID* Iid = nullptr> class ComObject : public Interface {
  public:
    ComObject() { com_detail::CountLiveObject(1); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;
    ~ComObject() override { com_detail::CountLiveObject(-1); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (Iid == nullptr || riid == IID_IUnknown || riid == *Iid) {
            *ppv = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG r = --refs_;
        if (r == 0) {
            OnFinalRelease();
            delete this;
        }
        return r;
    }

  protected:
    virtual void OnFinalRelease() {}

  private:
    std::atomic<ULONG> refs_{1};
};
