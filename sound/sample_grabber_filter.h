// The sample grabber: an in-place transform filter that passes every sample through unchanged and
// hands each one, with its time stamps, to its owner's callback. The owner restricts the type it
// accepts, reads the type it got connected with, and may have its input pin deliver into one
// buffer of the owner's.
#pragma once

#include <cstdint>

#include "platform/dshow_base.h"

DEFINE_GUID(CLSID_SampleGrabberFilter, 0x2fa4f053, 0x6d60, 0x4cb0, 0x95, 0x33, 0x65, 0x39, 0x33, 0x66, 0x66,
            0x33);
DEFINE_GUID(IID_SampleGrabberControl, 0x6b652fff, 0x11fe, 0x4fce, 0x92, 0x64, 0x32, 0x36, 0x35, 0x37, 0x37,
            0x66);

// S_OK passes the sample on, S_FALSE drops it, a failure fails the delivery.
typedef HRESULT (*SampleCallback)(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                  BOOL typeChanged, void* user);

struct SampleGrabberControl : IUnknown {
    // Null accepts every type; GUID_NULL in a field accepts any value of it.
    virtual HRESULT STDMETHODCALLTYPE SetAcceptedType(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetConnectedType(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSampleCallback(SampleCallback callback, void* user) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetGrabberBuffer(ALLOCATOR_PROPERTIES properties, BYTE* buffer) = 0;
};

class SampleGrabberInputPin;

class D_CSampleGrabber : public CTransInPlaceFilter, public SampleGrabberControl {
  public:
    D_CSampleGrabber(LPUNKNOWN outer, HRESULT* result);
    ~D_CSampleGrabber() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;

    HRESULT CheckInputType(const CMediaType* type) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT Transform(IMediaSample* sample) override;

    HRESULT STDMETHODCALLTYPE SetAcceptedType(const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE GetConnectedType(AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE SetSampleCallback(SampleCallback callback, void* user) override;
    HRESULT STDMETHODCALLTYPE SetGrabberBuffer(ALLOCATOR_PROPERTIES properties, BYTE* buffer) override;

    const CMediaType* AcceptedType() const { return &accepted_; }

  private:
    friend class SampleGrabberInputPin;
    SampleGrabberInputPin* GrabberInput();

    CMediaType accepted_;
    SampleCallback callback_ = nullptr;
    CCritSec lock_;
    void* user_ = nullptr;
};

// A new grabber with a reference count of 0; null, and E_OUTOFMEMORY in the result, when memory
// runs out.
D_CSampleGrabber* CreateSampleGrabber(LPUNKNOWN outer, HRESULT* result);
