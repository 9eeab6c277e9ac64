// Transform base classes: a filter with one input and one output pin that turns each input sample
// into an output sample (CTransformFilter), or passes it on in place (CTransInPlaceFilter).
#include "platform/dshow_base.h"
#include "platform/dshow_internal.h"

#include <cstring>

namespace {
// These are the Ids QueryId returns and FindPin matches. They differ from the display names passed
// to the pins in GetPin.
const WCHAR kInId[] = u"In";
const WCHAR kOutId[] = u"Out";

// Makes a transform's pin on first asking; a pin whose construction reports a failure is not kept.
template <class Made, class Pin, class Filter>
bool MakePin(Pin*& pin, Filter* filter, LPCTSTR objectName, LPCWSTR name) {
    // An existing pin is reused. On a reported failure the pointer is reset to null, so a later
    // call tries again.
    if (pin) return true;
    HRESULT hr = S_OK;
    pin = new Made(objectName, filter, &hr, name);
    if (FAILED(hr)) {
        delete pin;
        pin = nullptr;
        return false;
    }
    return true;
}

// Index 0 is the input and 1 the output; any other index yields null.
CBasePin* InputOrOutput(int n, CBasePin* input, CBasePin* output) {
    if (n == 0) return input;
    if (n == 1) return output;
    return nullptr;
}

// An in-place pin offers the types of the pin connected to its opposite number, and once that one
// is connected takes only what its peer accepts.
HRESULT EnumPeerTypes(CBasePin* opposite, IEnumMediaTypes** ppEnum) {
    // Before the opposite pin is connected there is nothing to offer: the result is
    // VFW_E_NOT_CONNECTED with a null enumerator.
    if (!ppEnum) return E_POINTER;
    if (!opposite || !opposite->IsConnected()) {
        *ppEnum = nullptr;
        return VFW_E_NOT_CONNECTED;
    }
    return opposite->GetConnected()->EnumMediaTypes(ppEnum);
}

// The filter's CheckInputType judges the type for either pin. Once the opposite pin is connected,
// its peer must also accept the type.
HRESULT CheckPeerType(CTransformFilter* filter, CBasePin* opposite, const CMediaType* pmt) {
    HRESULT hr = filter->CheckInputType(pmt);
    if (hr != S_OK) return hr;
    if (opposite && opposite->IsConnected()) return opposite->GetConnected()->QueryAccept(pmt);
    return S_OK;
}
} // namespace

// ---- CTransformInputPin ----
CTransformInputPin::CTransformInputPin(LPCTSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr,
                                       LPCWSTR pName)
    : CBaseInputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter) {}

HRESULT STDMETHODCALLTYPE CTransformInputPin::QueryId(LPWSTR* Id) {
    return dshow_detail::TaskMemWide(kInId, Id);
}

// The filter can refuse the peer before the base pin's own checks.
HRESULT CTransformInputPin::CheckConnect(IPin* pPin) {
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pPin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CheckConnect(pPin);
}

// The filter is told first and its result is ignored; only the base pin's result is returned.
HRESULT CTransformInputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, pReceivePin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CompleteConnect(pReceivePin);
}

// The input type is checked alone. When the output is already connected, as on a reconnection of
// the input, it is also checked as a transform to the output's current type.
HRESULT CTransformInputPin::CheckMediaType(const CMediaType* mtIn) {
    HRESULT hr = m_pTransformFilter->CheckInputType(mtIn);
    if (hr != S_OK) return hr;
    CTransformOutputPin* out = m_pTransformFilter->m_pOutput;
    if (out && out->IsConnected()) return m_pTransformFilter->CheckTransform(mtIn, &out->CurrentMediaType());
    return S_OK;
}

// The pin records the type before the filter sees it, so a refusal from the filter leaves the type
// already stored.
HRESULT CTransformInputPin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = CBasePin::SetMediaType(mt);
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_INPUT, mt);
}

// Holding m_csReceive orders end of stream after any sample still in Receive, so end of stream
// cannot overtake that sample downstream.
HRESULT STDMETHODCALLTYPE CTransformInputPin::EndOfStream() {
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    HRESULT hr = CheckStreaming();
    if (hr == S_OK) hr = m_pTransformFilter->EndOfStream();
    return hr;
}

// Both pins must be connected. The input enters flushing before the flush is passed downstream, so
// new samples are refused first.
HRESULT STDMETHODCALLTYPE CTransformInputPin::BeginFlush() {
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    if (!IsConnected() || !m_pTransformFilter->m_pOutput || !m_pTransformFilter->m_pOutput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    HRESULT hr = CBaseInputPin::BeginFlush();
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->BeginFlush();
}

// The reverse of BeginFlush: downstream leaves flushing before this pin accepts samples again.
HRESULT STDMETHODCALLTYPE CTransformInputPin::EndFlush() {
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    if (!IsConnected() || !m_pTransformFilter->m_pOutput || !m_pTransformFilter->m_pOutput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    HRESULT hr = m_pTransformFilter->EndFlush();
    if (FAILED(hr)) return hr;
    return CBaseInputPin::EndFlush();
}

HRESULT STDMETHODCALLTYPE CTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                                         double dRate) {
    // The base pin records the segment before it is passed downstream.
    CBasePin::NewSegment(tStart, tStop, dRate);
    return m_pTransformFilter->NewSegment(tStart, tStop, dRate);
}

// m_csReceive lets one sample through at a time and orders samples against Stop and EndOfStream.
HRESULT STDMETHODCALLTYPE CTransformInputPin::Receive(IMediaSample* pSample) {
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr == S_OK) hr = m_pTransformFilter->Receive(pSample);
    return hr;
}

// A transform cannot stream with its output unconnected; this is checked before the base pin's
// state checks.
HRESULT CTransformInputPin::CheckStreaming() {
    if (!m_pTransformFilter->m_pOutput || !m_pTransformFilter->m_pOutput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    return CBaseInputPin::CheckStreaming();
}

// ---- CTransformOutputPin ----
CTransformOutputPin::CTransformOutputPin(LPCTSTR pObjectName, CTransformFilter* pTransformFilter,
                                         HRESULT* phr, LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter) {}

CTransformOutputPin::~CTransformOutputPin() {
    delete m_pPosition;
}

// IMediaSeeking on the output is a pass-through to the input pin, made on first request. It
// returns E_NOINTERFACE while the input pin does not exist.
HRESULT STDMETHODCALLTYPE CTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMediaSeeking) {
        CAutoLock lock(m_pLock);
        if (!m_pPosition) {
            CTransformInputPin* input = m_pTransformFilter->m_pInput;
            if (!input) return E_NOINTERFACE;
            HRESULT hr = S_OK;
            m_pPosition = CreatePosPassThru(GetOwner(), input, &hr);
            if (!m_pPosition) return FAILED(hr) ? hr : E_OUTOFMEMORY;
        }
        return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CTransformOutputPin::QueryId(LPWSTR* Id) {
    return dshow_detail::TaskMemWide(kOutId, Id);
}

HRESULT CTransformOutputPin::CheckConnect(IPin* pPin) {
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pPin);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CTransformOutputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
    return m_pTransformFilter->DecideBufferSize(pAlloc, pProp);
}

// Output types can only be judged once the input is connected, because each one is checked as a
// transform from the input's current type.
HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* mtOut) {
    CTransformInputPin* input = m_pTransformFilter->m_pInput;
    if (!input || !input->IsConnected()) return E_INVALIDARG;
    return m_pTransformFilter->CheckTransform(&input->CurrentMediaType(), mtOut);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* pmt) {
    HRESULT hr = CBasePin::SetMediaType(pmt);
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, pmt);
}

// No output types are proposed until the input is connected; until then the enumeration ends at
// once.
HRESULT CTransformOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    CTransformInputPin* input = m_pTransformFilter->m_pInput;
    if (input && input->IsConnected()) return m_pTransformFilter->GetMediaType(iPosition, pMediaType);
    return VFW_S_NO_MORE_ITEMS;
}

// ---- CTransformFilter ----
CTransformFilter::CTransformFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid) {}

CTransformFilter::~CTransformFilter() {
    delete m_pInput;
    delete m_pOutput;
}

// The count is always 2, even before GetPin has created the pins.
int CTransformFilter::GetPinCount() {
    return 2;
}

// Any call creates both pins. If either cannot be made, every index yields null, although an input
// already made is kept.
CBasePin* CTransformFilter::GetPin(int n) {
    CAutoLock lock(&m_csFilter);
    if (!MakePin<CTransformInputPin>(m_pInput, this, "Transform input pin", u"XForm In") ||
        !MakePin<CTransformOutputPin>(m_pOutput, this, "Transform output pin", u"XForm Out"))
        return nullptr;
    return InputOrOutput(n, m_pInput, m_pOutput);
}

// When no pin matches, *ppPin is left null and no reference is taken.
HRESULT STDMETHODCALLTYPE CTransformFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
    if (!ppPin || !Id) return E_POINTER;
    CBasePin* pin = nullptr;
    if (dshow_detail::WideEqual(Id, kInId))
        pin = GetPin(0);
    else if (dshow_detail::WideEqual(Id, kOutId))
        pin = GetPin(1);
    *ppPin = pin;
    if (!pin) return VFW_E_NOT_FOUND;
    pin->AddRef();
    return S_OK;
}

// Without both connections nothing is streaming, so only the state changes. m_State stays
// unchanged if StopStreaming fails.
HRESULT STDMETHODCALLTYPE CTransformFilter::Stop() {
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Stopped) return S_OK;
    if (!m_pInput || !m_pInput->IsConnected() || !m_pOutput || !m_pOutput->IsConnected()) {
        m_State = State_Stopped;
        m_bEOSDelivered = FALSE;
        return S_OK;
    }
    // Releasing the input's allocator first lets a sample in progress finish.
    m_pInput->Inactive();
    CAutoLock receive(&m_csReceive);
    // With m_csReceive held, no sample is inside Receive while the output and the streaming hooks
    // shut down.
    m_pOutput->Inactive();
    HRESULT hr = StopStreaming();
    if (SUCCEEDED(hr)) {
        m_State = State_Stopped;
        m_bEOSDelivered = FALSE;
    }
    return hr;
}

// Every path clears the skipped-sample and quality flags. StartStreaming runs only on the way out
// of Stopped, under m_csReceive.
HRESULT STDMETHODCALLTYPE CTransformFilter::Pause() {
    CAutoLock lock(&m_csFilter);
    HRESULT hr = S_OK;
    if (m_State == State_Paused) {
        // nothing to do
    } else if (!m_pInput || !m_pInput->IsConnected()) {
        // An unconnected input will never deliver, so the output gets end of stream at once, and
        // only once until the next Stop.
        if (m_pOutput && m_pOutput->IsConnected() && !m_bEOSDelivered) {
            m_pOutput->DeliverEndOfStream();
            m_bEOSDelivered = TRUE;
        }
        m_State = State_Paused;
    } else if (!m_pOutput || !m_pOutput->IsConnected()) {
        m_State = State_Paused;
    } else {
        if (m_State == State_Stopped) {
            CAutoLock receive(&m_csReceive);
            hr = StartStreaming();
        }
        if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
    }
    m_bSampleSkipped = FALSE;
    m_bQualityChanged = FALSE;
    return hr;
}

// The base version fails every sample with E_UNEXPECTED, so a filter using the two-sample Receive
// must supply Transform.
HRESULT CTransformFilter::Transform(IMediaSample*, IMediaSample*) {
    return E_UNEXPECTED;
}

// Gets an output buffer from the output pin. Start and stop times are passed only when their valid
// flags are set, and the flags say whether the last sample was skipped or this one is not a sync
// point. The input's times, sync, discontinuity, preroll and media times are then copied. The
// caller owns the returned reference.
HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample) {
    if (!pSample || !ppOutSample) return E_POINTER;
    *ppOutSample = nullptr;
    AM_SAMPLE2_PROPERTIES* const props = m_pInput->SampleProps();
    DWORD flags = m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0;
    if (!(props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT)) flags |= AM_GBF_NOTASYNCPOINT;
    REFERENCE_TIME start = props->tStart, stop = props->tStop;
    IMediaSample* out = nullptr;
    HRESULT hr =
        m_pOutput->GetDeliveryBuffer(&out, (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) ? &start : nullptr,
                                     (props->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &stop : nullptr, flags);
    if (FAILED(hr)) return hr;
    if (!out) return E_UNEXPECTED;
    if (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) {
        if (props->dwSampleFlags & AM_SAMPLE_STOPVALID)
            out->SetTime(&start, &stop);
        else
            out->SetTime(&start, nullptr);
    } else {
        out->SetTime(nullptr, nullptr);
    }
    out->SetSyncPoint((props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) != 0);
    out->SetDiscontinuity((props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0);
    out->SetPreroll((props->dwSampleFlags & AM_SAMPLE_PREROLL) != 0);
    LONGLONG mediaStart = 0, mediaEnd = 0;
    if (pSample->GetMediaTime(&mediaStart, &mediaEnd) == S_OK) out->SetMediaTime(&mediaStart, &mediaEnd);
    *ppOutSample = out;
    return S_OK;
}

// Samples whose stream id is not AM_STREAM_MEDIA are passed on unchanged. S_FALSE from Transform
// drops the sample and marks it skipped, so the next buffer request carries
// AM_GBF_PREVFRAMESKIPPED. The output sample is released on every path once it was obtained.
HRESULT CTransformFilter::Receive(IMediaSample* pSample) {
    AM_SAMPLE2_PROPERTIES* const props = m_pInput->SampleProps();
    if (props->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(pSample);
    IMediaSample* out = nullptr;
    HRESULT hr = InitializeOutputSample(pSample, &out);
    if (FAILED(hr)) return hr;
    hr = Transform(pSample, out);
    if (SUCCEEDED(hr)) {
        if (hr == S_OK) {
            hr = m_pOutput->Deliver(out);
            m_bSampleSkipped = FALSE;
        } else { // S_FALSE: this sample is dropped
            m_bSampleSkipped = TRUE;
            hr = S_OK;
        }
    }
    out->Release();
    return hr;
}

// End of stream and the flush calls go downstream only through the output pin, and succeed when it
// does not exist.
HRESULT CTransformFilter::EndOfStream() {
    return m_pOutput ? m_pOutput->DeliverEndOfStream() : S_OK;
}

HRESULT CTransformFilter::BeginFlush() {
    return m_pOutput ? m_pOutput->DeliverBeginFlush() : S_OK;
}

HRESULT CTransformFilter::EndFlush() {
    return m_pOutput ? m_pOutput->DeliverEndFlush() : S_OK;
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    if (m_pOutput && m_pOutput->IsConnected()) return m_pOutput->DeliverNewSegment(tStart, tStop, dRate);
    return S_OK;
}

// ---- In-place transforms ----
CTransInPlaceInputPin::CTransInPlaceInputPin(LPCTSTR pObjectName, CTransInPlaceFilter* pFilter, HRESULT* phr,
                                             LPCWSTR pName)
    : CTransformInputPin(pObjectName, pFilter, phr, pName), m_pTIPFilter(pFilter) {}

// An in-place input offers whatever the output's peer offers.
HRESULT STDMETHODCALLTYPE CTransInPlaceInputPin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    return EnumPeerTypes(m_pTIPFilter->OutputPin(), ppEnum);
}

HRESULT CTransInPlaceInputPin::CheckMediaType(const CMediaType* pmt) {
    return CheckPeerType(m_pTIPFilter, m_pTIPFilter->OutputPin(), pmt);
}

// With the output connected, upstream is handed the downstream pin's allocator, so both sides use
// the same buffers. The output pin also keeps a reference to it.
HRESULT STDMETHODCALLTYPE CTransInPlaceInputPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (!ppAllocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    CTransInPlaceOutputPin* out = m_pTIPFilter->OutputPin();
    if (out && out->IsConnected() && out->ConnectedIMemInputPin()) {
        HRESULT hr = out->ConnectedIMemInputPin()->GetAllocator(ppAllocator);
        if (SUCCEEDED(hr)) out->SetAllocator(*ppAllocator);
        return hr;
    }
    return CTransformInputPin::GetAllocator(ppAllocator);
}

// With the output unconnected, the base pin handles the allocator. If upstream buffers are
// read-only and the filter writes to them, the output gets a separate allocator and Receive copies
// each sample. In every other case the same allocator goes downstream. On success this pin's
// reference moves to the new allocator.
HRESULT STDMETHODCALLTYPE CTransInPlaceInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    if (!pAllocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    m_bReadOnly = bReadOnly;
    CTransInPlaceOutputPin* out = m_pTIPFilter->OutputPin();
    if (!out || !out->IsConnected() || !out->ConnectedIMemInputPin())
        return CTransformInputPin::NotifyAllocator(pAllocator, bReadOnly);

    HRESULT hr = S_OK;
    if (bReadOnly && m_pTIPFilter->m_bModifiesData) {
        // The upstream buffers may not be written: the output gets an allocator of its own.
        IMemAllocator* outAllocator = out->PeekAllocator();
        if (!outAllocator) {
            hr = out->ConnectedIMemInputPin()->GetAllocator(&outAllocator);
            // When downstream offers no allocator, a plain memory allocator is created.
            if (FAILED(hr)) hr = dshow_detail::CreateMemoryAllocator(&outAllocator);
            if (SUCCEEDED(hr)) {
                out->SetAllocator(outAllocator);
                // SetAllocator took its own reference, so this one is dropped; outAllocator stays
                // alive through the output pin.
                outAllocator->Release();
            }
        }
        // A separate copy is needed here, so sharing the upstream allocator is refused.
        if (SUCCEEDED(hr) && pAllocator == outAllocator) hr = E_FAIL;
        if (SUCCEEDED(hr)) {
            ALLOCATOR_PROPERTIES props{}, actual{};
            hr = pAllocator->GetProperties(&props);
            if (SUCCEEDED(hr)) hr = outAllocator->SetProperties(&props, &actual);
            // The output allocator must grant at least the upstream count, size and alignment.
            // Example: upstream 4 buffers of 4096 and granted 3 fails.
            if (SUCCEEDED(hr) && (props.cBuffers > actual.cBuffers || props.cbBuffer > actual.cbBuffer ||
                                  props.cbAlign > actual.cbAlign))
                hr = E_FAIL;
            if (SUCCEEDED(hr)) hr = out->ConnectedIMemInputPin()->NotifyAllocator(outAllocator, FALSE);
        }
    } else {
        hr = out->ConnectedIMemInputPin()->NotifyAllocator(pAllocator, bReadOnly);
        if (SUCCEEDED(hr)) out->SetAllocator(pAllocator);
    }
    if (SUCCEEDED(hr)) {
        pAllocator->AddRef();
        if (m_pAllocator) m_pAllocator->Release();
        m_pAllocator = pAllocator;
    }
    return hr;
}

// Requirements come from the downstream pin, or E_NOTIMPL while the output is unconnected.
HRESULT STDMETHODCALLTYPE CTransInPlaceInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
    if (!pProps) return E_POINTER;
    CTransInPlaceOutputPin* out = m_pTIPFilter->OutputPin();
    if (out && out->IsConnected() && out->ConnectedIMemInputPin())
        return out->ConnectedIMemInputPin()->GetAllocatorRequirements(pProps);
    return E_NOTIMPL;
}

CTransInPlaceOutputPin::CTransInPlaceOutputPin(LPCTSTR pObjectName, CTransInPlaceFilter* pFilter,
                                               HRESULT* phr, LPCWSTR pName)
    : CTransformOutputPin(pObjectName, pFilter, phr, pName), m_pTIPFilter(pFilter) {}

HRESULT STDMETHODCALLTYPE CTransInPlaceOutputPin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    return EnumPeerTypes(m_pTIPFilter->InputPin(), ppEnum);
}

HRESULT CTransInPlaceOutputPin::CheckMediaType(const CMediaType* pmt) {
    return CheckPeerType(m_pTIPFilter, m_pTIPFilter->InputPin(), pmt);
}

// The new allocator is referenced before the old one is released, so passing the allocator already
// held does not free it first.
void CTransInPlaceOutputPin::SetAllocator(IMemAllocator* pAllocator) {
    if (pAllocator) pAllocator->AddRef();
    if (m_pAllocator) m_pAllocator->Release();
    m_pAllocator = pAllocator;
}

// m_bModifiesData decides whether read-only upstream buffers force a separate output allocator in
// NotifyAllocator.
CTransInPlaceFilter::CTransInPlaceFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT*,
                                         bool bModifiesData)
    : CTransformFilter(pName, pUnk, clsid), m_bModifiesData(bModifiesData) {}

// This builds the in-place pin types, with display names "Input" and "Output", under the same
// rules as CTransformFilter::GetPin.
CBasePin* CTransInPlaceFilter::GetPin(int n) {
    CAutoLock lock(&m_csFilter);
    if (!MakePin<CTransInPlaceInputPin>(m_pInput, this, "TransInPlace input pin", u"Input") ||
        !MakePin<CTransInPlaceOutputPin>(m_pOutput, this, "TransInPlace output pin", u"Output"))
        return nullptr;
    return InputOrOutput(n, m_pInput, m_pOutput);
}

// Each field takes the larger of the input allocator's setting (when connected) and downstream's
// request, with a floor of 1 except the prefix. Example: input 4×4096 and downstream 2×8192 gives
// 4×8192. Fewer or smaller granted buffers fail; alignment is not rechecked.
HRESULT CTransInPlaceFilter::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties) {
    if (!pAlloc || !pProperties) return E_POINTER;
    ALLOCATOR_PROPERTIES request{};
    IMemAllocator* inAllocator = m_pInput ? m_pInput->PeekAllocator() : nullptr;
    if (m_pInput && m_pInput->IsConnected() && inAllocator) {
        HRESULT hr = inAllocator->GetProperties(&request);
        if (FAILED(hr)) return hr;
    }
    auto atLeast = [](LONG a, LONG b) { return a > b ? a : b; };
    request.cBuffers = atLeast(atLeast(request.cBuffers, pProperties->cBuffers), 1);
    request.cbBuffer = atLeast(atLeast(request.cbBuffer, pProperties->cbBuffer), 1);
    request.cbAlign = atLeast(atLeast(request.cbAlign, pProperties->cbAlign), 1);
    request.cbPrefix = atLeast(request.cbPrefix, pProperties->cbPrefix);
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = pAlloc->SetProperties(&request, &actual);
    if (FAILED(hr)) return hr;
    if (actual.cBuffers < request.cBuffers || actual.cbBuffer < request.cbBuffer) return E_FAIL;
    return S_OK;
}

HRESULT CTransInPlaceFilter::CompleteConnect(PIN_DIRECTION dir, IPin*) {
    // When the second pin connects with a type other than the first one's, the first is connected
    // again so that both carry the same type.
    if (!m_pInput || !m_pOutput || !m_pGraph) return S_OK;
    if (dir == PINDIR_OUTPUT && m_pInput->IsConnected() &&
        m_pInput->CurrentMediaType() != m_pOutput->CurrentMediaType())
        return m_pGraph->Reconnect(m_pInput);
    if (dir == PINDIR_INPUT && m_pOutput->IsConnected() &&
        m_pInput->CurrentMediaType() != m_pOutput->CurrentMediaType())
        return m_pGraph->Reconnect(m_pOutput);
    return S_OK;
}

BOOL CTransInPlaceFilter::TypesMatch() {
    return m_pInput && m_pOutput && m_pInput->IsConnected() && m_pOutput->IsConnected() &&
           m_pInput->CurrentMediaType() == m_pOutput->CurrentMediaType();
}

// The allocators differ only when NotifyAllocator gave the output its own. Receive then copies
// each sample.
BOOL CTransInPlaceFilter::UsingDifferentAllocators() const {
    return InputPin()->PeekAllocator() != OutputPin()->PeekAllocator();
}

// Returns a new output sample with the source's times and flags (through InitializeOutputSample),
// its data and its media type. It returns null, releasing any buffer obtained, when a pointer is
// unavailable or the data does not fit. The caller owns the reference.
IMediaSample* CTransInPlaceFilter::Copy(IMediaSample* pSource) {
    IMediaSample* dest = nullptr;
    if (FAILED(InitializeOutputSample(pSource, &dest)) || !dest) return nullptr;
    BYTE* from = nullptr;
    BYTE* to = nullptr;
    LONG length = pSource->GetActualDataLength();
    if (FAILED(pSource->GetPointer(&from)) || FAILED(dest->GetPointer(&to)) || length < 0 ||
        length > dest->GetSize()) {
        dest->Release();
        return nullptr;
    }
    if (length) std::memcpy(to, from, size_t(length));
    dest->SetActualDataLength(length);
    AM_MEDIA_TYPE* type = nullptr;
    if (pSource->GetMediaType(&type) == S_OK && type) {
        dest->SetMediaType(type);
        DeleteMediaType(type);
    }
    return dest;
}

// When the allocators differ, the copy is transformed and delivered, then released here. The
// upstream sample itself is never released here. S_FALSE drops the sample and marks it skipped.
HRESULT CTransInPlaceFilter::Receive(IMediaSample* pSample) {
    AM_SAMPLE2_PROPERTIES* const props = m_pInput->SampleProps();
    if (props->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(pSample);
    const bool copied = UsingDifferentAllocators();
    if (copied) {
        pSample = Copy(pSample);
        if (!pSample) return E_UNEXPECTED;
    }
    HRESULT hr = Transform(pSample);
    if (SUCCEEDED(hr)) {
        if (hr == S_OK) {
            hr = m_pOutput->Deliver(pSample);
        } else { // S_FALSE: dropped
            m_bSampleSkipped = TRUE;
            hr = S_OK;
        }
    }
    if (copied) pSample->Release();
    return hr;
}
