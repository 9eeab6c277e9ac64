/*
 * Passes media samples through an in-place filter, handing each one to a registered callback with
 * its times shifted by the input pin's start time, then delivering it downstream. Input types are
 * checked against an accepted type field by field, a GUID_NULL field accepting anything from there
 * on. Before any connection a caller may give one delivery buffer; the input pin then builds a
 * SampleGrabberAllocator that lays samples over it and refuses any other allocator. The filter's
 * lock_ guards the accepted type and the callback, and the pin's typeChanged flag, set on each
 * media type change, reaches the next callback and is then cleared.
 */
#include "sound/sample_grabber_filter.h"

#include <cstring>
#include <new>

class SampleGrabberAllocator;

// The grabber's input pin: offers the accepted type, notes each type change for the callback, and
// with a private allocator delivers into the owner's buffer.
class SampleGrabberInputPin : public CTransInPlaceInputPin {
  public:
    SampleGrabberInputPin(D_CSampleGrabber* filter, HRESULT* result);
    ~SampleGrabberInputPin() override;

    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** out) override;
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** out) override;
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;

    HRESULT SetDeliveryBuffer(ALLOCATOR_PROPERTIES properties, BYTE* buffer);

    // Null means ordinary allocator negotiation through the base pin; set only by
    // SetDeliveryBuffer, which also fills the two fields below.
    SampleGrabberAllocator* privateAllocator = nullptr;
    ALLOCATOR_PROPERTIES deliveryProperties = {};
    BYTE* deliveryBuffer = nullptr;
    // Set by SetMediaType and cleared after each callback, so the callback sees TRUE exactly once
    // per type change.
    BOOL typeChanged = FALSE;

  private:
    D_CSampleGrabber* Grabber() { return static_cast<D_CSampleGrabber*>(m_pTIPFilter); }
};

// An allocator whose samples lie one after another over the pin's delivery buffer, which stays
// the owner's.
class SampleGrabberAllocator : public CMemAllocator {
  public:
    SampleGrabberAllocator(SampleGrabberInputPin* pin, HRESULT* result)
        : CMemAllocator("SampleGrabberAllocator", nullptr, result), pin_(pin) {}
    ~SampleGrabberAllocator() override {
        // The buffer is the owner's: forget it before the base frees what it holds.
        DeleteSamples();
    }
    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request,
                                            ALLOCATOR_PROPERTIES* actual) override;
    HRESULT Alloc() override;
    void Free() override;

  private:
    // Deletes the samples laid over the delivery buffer and forgets the buffer.
    void DeleteSamples() {
        // Only samples on the free list are deleted; resetting m_lAllocated to 0 lets Alloc lay
        // the full count again.
        while (CMediaSample* sample = m_lFree.RemoveHead())
            delete sample;
        m_lAllocated = 0;
        m_pBuffer = nullptr;
    }

    SampleGrabberInputPin* pin_;
};

// ---- D_CSampleGrabber

D_CSampleGrabber::D_CSampleGrabber(LPUNKNOWN outer, HRESULT* result)
    : CTransInPlaceFilter("SampleGrabber", outer, CLSID_SampleGrabberFilter, result, FALSE) {
    // A caller may pass a null result; the local value takes its place so the assignments below
    // stay valid.
    HRESULT local = S_OK;
    if (!result) result = &local;
    // The input pin is this class's own, so its allocator and media type overrides take effect.
    m_pInput = new (std::nothrow) SampleGrabberInputPin(this, result);
    if (!m_pInput) {
        *result = E_OUTOFMEMORY;
        return;
    }
    // Both pins exist before any connection.
    m_pOutput = new (std::nothrow) CTransInPlaceOutputPin("TransInPlace output pin", this, result, u"Output");
    if (!m_pOutput) *result = E_OUTOFMEMORY;
}

D_CSampleGrabber::~D_CSampleGrabber() = default;

SampleGrabberInputPin* D_CSampleGrabber::GrabberInput() {
    return static_cast<SampleGrabberInputPin*>(m_pInput);
}

HRESULT STDMETHODCALLTYPE D_CSampleGrabber::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    // Only SampleGrabberControl is answered here; every other interface goes to the base filter.
    if (iid == IID_SampleGrabberControl) return GetInterface(static_cast<SampleGrabberControl*>(this), out);
    return CTransInPlaceFilter::NonDelegatingQueryInterface(iid, out);
}

HRESULT D_CSampleGrabber::CheckInputType(const CMediaType* type) {
    if (!type) return E_POINTER;
    CAutoLock lock(&lock_);
    // Matching stops at the first GUID_NULL field: an accepted major type with a null subtype
    // accepts every subtype and format of that major type.
    if (accepted_.majortype == GUID_NULL) return S_OK;
    if (accepted_.majortype != type->majortype) return VFW_E_INVALID_MEDIA_TYPE;
    if (accepted_.subtype == GUID_NULL) return S_OK;
    if (accepted_.subtype != type->subtype) return VFW_E_INVALID_MEDIA_TYPE;
    if (accepted_.formattype == GUID_NULL) return S_OK;
    if (accepted_.formattype != type->formattype) return VFW_E_INVALID_MEDIA_TYPE;
    return S_OK;
}

HRESULT D_CSampleGrabber::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    const AM_SAMPLE2_PROPERTIES* props = m_pInput->SampleProps();
    // Samples of a stream other than the media stream skip the callback and go straight
    // downstream, or are dropped with S_OK when the output is unconnected.
    if (props->dwStreamId != AM_STREAM_MEDIA) {
        if (m_pOutput->IsConnected()) return m_pOutput->Deliver(sample);
        return S_OK;
    }
    IMediaSample* copy = nullptr;
    // When upstream and downstream use different allocators, the callback sees a copy in a
    // downstream sample, released on every path below.
    if (UsingDifferentAllocators()) {
        copy = Copy(sample);
        if (!copy) return E_UNEXPECTED;
        sample = copy;
    }
    HRESULT hr = Transform(sample);
    if (FAILED(hr)) {
        if (copy) copy->Release();
        return hr;
    }
    // The callback's S_OK delivers the sample, S_FALSE drops it and reports success, and a failure
    // is returned without delivery.
    if (hr == S_OK)
        hr = m_pOutput->Deliver(sample);
    else if (hr == S_FALSE)
        hr = S_OK; // dropped
    if (copy) copy->Release();
    return hr;
}

HRESULT D_CSampleGrabber::Transform(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    CAutoLock lock(&lock_);
    // Without a callback the sample passes through unchanged.
    if (!callback_) return S_OK;
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    start += m_pInput->CurrentStartTime();
    stop += m_pInput->CurrentStartTime();
    SampleGrabberInputPin* in = GrabberInput();
    // lock_ is held across the callback, so other threads setting the accepted type or callback
    // wait until it returns.
    const HRESULT hr = callback_(sample, &start, &stop, in->typeChanged, user_);
    in->typeChanged = FALSE;
    return hr;
}

HRESULT STDMETHODCALLTYPE D_CSampleGrabber::SetAcceptedType(const AM_MEDIA_TYPE* type) {
    CAutoLock lock(&lock_);
    // A null type resets the accepted type to all GUID_NULL, accepting any input.
    if (!type) {
        accepted_ = CMediaType();
        return S_OK;
    }
    return CopyMediaType(&accepted_, type);
}

HRESULT STDMETHODCALLTYPE D_CSampleGrabber::GetConnectedType(AM_MEDIA_TYPE* type) {
    // Gives VFW_E_NOT_CONNECTED until the input pin is connected.
    if (!m_pInput || !m_pInput->IsConnected()) return VFW_E_NOT_CONNECTED;
    return m_pInput->ConnectionMediaType(type);
}

HRESULT STDMETHODCALLTYPE D_CSampleGrabber::SetSampleCallback(SampleCallback callback, void* user) {
    CAutoLock lock(&lock_);
    callback_ = callback;
    user_ = user;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE D_CSampleGrabber::SetGrabberBuffer(ALLOCATOR_PROPERTIES properties, BYTE* buffer) {
    if (!m_pInput || !m_pOutput) return E_POINTER;
    // The buffer can change only while both pins are unconnected, since the allocator is settled
    // during connection.
    if (m_pInput->IsConnected() || m_pOutput->IsConnected()) return E_INVALIDARG;
    return GrabberInput()->SetDeliveryBuffer(properties, buffer);
}

// A non-null return can still carry a failure the constructor wrote into *result.
D_CSampleGrabber* CreateSampleGrabber(LPUNKNOWN outer, HRESULT* result) {
    HRESULT local = S_OK;
    if (!result) result = &local;
    *result = S_OK;
    auto* grabber = new (std::nothrow) D_CSampleGrabber(outer, result);
    if (!grabber) *result = E_OUTOFMEMORY;
    return grabber;
}

// ---- SampleGrabberInputPin

SampleGrabberInputPin::SampleGrabberInputPin(D_CSampleGrabber* filter, HRESULT* result)
    : CTransInPlaceInputPin("SampleGrabberInputPin", filter, result, u"Input") {}

SampleGrabberInputPin::~SampleGrabberInputPin() {
    // Drops the reference SetDeliveryBuffer took on the private allocator.
    if (privateAllocator) privateAllocator->Release();
    privateAllocator = nullptr;
}

HRESULT SampleGrabberInputPin::SetMediaType(const CMediaType* type) {
    typeChanged = TRUE;
    return CTransInPlaceInputPin::SetMediaType(type);
}

HRESULT SampleGrabberInputPin::GetMediaType(int position, CMediaType* type) {
    if (!type) return E_POINTER;
    if (position < 0) return E_INVALIDARG;
    // Only position 0 exists, and it reports the accepted type under the filter's lock.
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    CAutoLock lock(&Grabber()->lock_);
    *type = *Grabber()->AcceptedType();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SampleGrabberInputPin::EnumMediaTypes(IEnumMediaTypes** out) {
    if (!out) return E_POINTER;
    // With the output connected, the downstream pin's types are offered; otherwise this pin
    // enumerates its own single accepted type.
    IPin* downstream =
        Grabber()->GetPin(1) ? static_cast<CBasePin*>(Grabber()->GetPin(1))->GetConnected() : nullptr;
    if (!downstream) {
        *out = new (std::nothrow) CEnumMediaTypes(this, nullptr);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    return downstream->EnumMediaTypes(out);
}

HRESULT STDMETHODCALLTYPE SampleGrabberInputPin::GetAllocator(IMemAllocator** out) {
    // With no private allocator the base pin's allocator logic applies unchanged.
    if (!privateAllocator) return CTransInPlaceInputPin::GetAllocator(out);
    if (!out) return E_POINTER;
    privateAllocator->AddRef();
    *out = privateAllocator;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SampleGrabberInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
    if (privateAllocator) {
        // With a delivery buffer set, upstream must use the private allocator; any other is
        // refused with E_FAIL.
        if (allocator != static_cast<IMemAllocator*>(privateAllocator)) return E_FAIL;
        // This filter never modifies data, so a read-only request is never refused here.
    }
    return CTransInPlaceInputPin::NotifyAllocator(allocator, readOnly);
}

HRESULT STDMETHODCALLTYPE SampleGrabberInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) {
    // Reports the stored delivery properties, so upstream asks for exactly the buffer's layout.
    if (!privateAllocator) return CTransInPlaceInputPin::GetAllocatorRequirements(properties);
    if (!properties) return E_POINTER;
    *properties = deliveryProperties;
    return S_OK;
}

HRESULT SampleGrabberInputPin::SetDeliveryBuffer(ALLOCATOR_PROPERTIES properties, BYTE* buffer) {
    // Exactly one buffer is allowed; a new call replaces any earlier allocator, and the
    // constructor's result is returned.
    if (properties.cBuffers != 1) return E_INVALIDARG;
    if (!buffer) return E_POINTER;
    deliveryProperties = properties;
    deliveryBuffer = buffer;
    if (privateAllocator) privateAllocator->Release();
    privateAllocator = nullptr;
    HRESULT hr = S_OK;
    privateAllocator = new (std::nothrow) SampleGrabberAllocator(this, &hr);
    if (!privateAllocator) return E_OUTOFMEMORY;
    privateAllocator->AddRef();
    return hr;
}

// ---- SampleGrabberAllocator

HRESULT STDMETHODCALLTYPE SampleGrabberAllocator::SetProperties(ALLOCATOR_PROPERTIES* request,
                                                                ALLOCATOR_PROPERTIES* actual) {
    // The base call validates first; then the request must match the stored alignment and prefix
    // exactly and not exceed the stored size or count.
    HRESULT hr = CMemAllocator::SetProperties(request, actual);
    if (FAILED(hr)) return hr;
    const ALLOCATOR_PROPERTIES& stored = pin_->deliveryProperties;
    if (request->cbAlign != stored.cbAlign) return VFW_E_BADALIGN;
    if (request->cbPrefix != stored.cbPrefix) return E_FAIL;
    if (request->cbBuffer > stored.cbBuffer) return E_FAIL;
    if (request->cBuffers > stored.cBuffers) return E_FAIL;
    *actual = stored;
    m_lCount = stored.cBuffers;
    m_lSize = stored.cbBuffer;
    m_lAlignment = stored.cbAlign;
    m_lPrefix = stored.cbPrefix;
    return S_OK;
}

HRESULT SampleGrabberAllocator::Alloc() {
    CAutoLock lock(&m_csLock);
    HRESULT hr = CBaseAllocator::Alloc();
    if (FAILED(hr)) return hr;
    // S_FALSE from the base keeps the current samples, so nothing is laid again.
    if (hr == S_FALSE) return S_OK;
    if (m_pBuffer) DeleteSamples();
    LONG size = m_lSize + m_lPrefix;
    // Example: size 1000, prefix 0, alignment 16 gives (1000+15)/16*16=1008 bytes per slot.
    if (m_lAlignment > 1) size = (size + m_lAlignment - 1) / m_lAlignment * m_lAlignment;
    m_pBuffer = pin_->deliveryBuffer;
    if (!m_pBuffer) return E_OUTOFMEMORY;
    BYTE* next = m_pBuffer;
    // Each sample's data starts prefix bytes into its slot, slots lying size bytes apart;
    // SetDeliveryBuffer's single-buffer rule makes this one sample.
    for (; m_lAllocated < m_lCount; ++m_lAllocated, next += size) {
        auto* sample = new (std::nothrow)
            CMediaSample("Sample grabber media sample", this, &hr, next + m_lPrefix, m_lSize);
        if (!sample) return E_OUTOFMEMORY;
        m_lFree.Add(sample);
    }
    m_bChanged = FALSE;
    return S_OK;
}

// Samples stay laid over the delivery buffer until the allocator changes or goes.
void SampleGrabberAllocator::Free() {}
