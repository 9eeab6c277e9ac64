// Renderer base classes: one input pin, samples scheduled against the graph's clock and handed to
// DoRenderSample on the streaming thread, end of stream reported to the graph as EC_COMPLETE.
#include "platform/dshow_base.h"
#include "platform/dshow_internal.h"

namespace {
// The same name serves as the pin's display name (GetPin), the Id returned by QueryId and the only
// Id FindPin accepts, so changing it changes all three.
const WCHAR kInPinName[] = u"In";
// Longest single wait for a sample's time; the state is checked again after it.
const DWORD kMaxWaitMs = 50;
} // namespace

// ---- CRendererInputPin ----
CRendererInputPin::CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR Name)
    : CBaseInputPin("Renderer pin", pRenderer, &pRenderer->m_InterfaceLock, phr, Name),
      m_pRenderer(pRenderer) {}

// The renderer's Receive does the work. A failure is reported to the graph only once per run:
// m_bRunTimeError latches. It is also reported only while the pin is neither stopped nor flushing
// and the renderer has not aborted. Wrong-state and rejected-after-end-of-stream failures still
// set the latch but raise no EC_ERRORABORT.
HRESULT STDMETHODCALLTYPE CRendererInputPin::Receive(IMediaSample* pMediaSample) {
    HRESULT hr = m_pRenderer->Receive(pMediaSample);
    if (FAILED(hr)) {
        bool report = false;
        {
            CAutoLock lock(&m_pRenderer->m_RendererLock);
            // The test and the latch share one hold of m_RendererLock, so two samples that fail at
            // once cannot both report.
            if (!IsStopped() && !IsFlushing() && !m_pRenderer->m_bAbort && !m_bRunTimeError) {
                report = true;
                m_bRunTimeError = TRUE;
            }
        }
        if (report && hr != VFW_E_WRONG_STATE && hr != VFW_E_SAMPLE_REJECTED_EOS) {
            // NotifyEvent runs without m_RendererLock. The lock is taken again only for
            // SendEndOfStream, which reads and sets m_bEOSDelivered, and only while streaming.
            m_pRenderer->NotifyEvent(EC_ERRORABORT, hr, 0);
            CAutoLock lock(&m_pRenderer->m_RendererLock);
            if (m_pRenderer->m_bStreaming) m_pRenderer->SendEndOfStream();
        }
    }
    return hr;
}

// During a flush, end of stream is dropped with S_OK. Otherwise the renderer records it first, and
// the base pin's EndOfStream runs only when that succeeded.
HRESULT STDMETHODCALLTYPE CRendererInputPin::EndOfStream() {
    if (IsFlushing()) return S_OK;
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    hr = m_pRenderer->EndOfStream();
    if (SUCCEEDED(hr)) hr = CBaseInputPin::EndOfStream();
    return hr;
}

// The pin enters flushing before the renderer sets m_RenderEvent. A Receive woken from its wait
// then sees IsFlushing and drops its sample rather than waiting again.
HRESULT STDMETHODCALLTYPE CRendererInputPin::BeginFlush() {
    CBaseInputPin::BeginFlush();
    return m_pRenderer->BeginFlush();
}

// This is the reverse order of BeginFlush. The renderer clears its end-of-stream flags, and in
// Paused re-arms m_evComplete, before the base pin leaves flushing.
HRESULT STDMETHODCALLTYPE CRendererInputPin::EndFlush() {
    HRESULT hr = m_pRenderer->EndFlush();
    if (SUCCEEDED(hr)) hr = CBaseInputPin::EndFlush();
    return hr;
}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType* pmt) {
    return m_pRenderer->CheckMediaType(pmt);
}

// The renderer can refuse the type before the base pin records it.
HRESULT CRendererInputPin::SetMediaType(const CMediaType* pmt) {
    HRESULT hr = m_pRenderer->SetMediaType(pmt);
    if (SUCCEEDED(hr)) hr = CBaseInputPin::SetMediaType(pmt);
    return hr;
}

HRESULT CRendererInputPin::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = m_pRenderer->CompleteConnect(pReceivePin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT CRendererInputPin::BreakConnect() {
    HRESULT hr = m_pRenderer->BreakConnect();
    if (FAILED(hr)) return hr;
    return CBaseInputPin::BreakConnect();
}

HRESULT CRendererInputPin::Active() {
    return m_pRenderer->Active();
}

// The renderer is told first; the base pin's own Inactive result is what the caller sees.
HRESULT CRendererInputPin::Inactive() {
    m_pRenderer->Inactive();
    return CBaseInputPin::Inactive();
}

HRESULT STDMETHODCALLTYPE CRendererInputPin::QueryId(LPWSTR* Id) {
    return dshow_detail::TaskMemWide(kInPinName, Id);
}

// ---- CBaseRenderer ----
CBaseRenderer::CBaseRenderer(REFCLSID RenderClass, LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(pName, pUnk, &m_InterfaceLock, RenderClass, phr) {}

// The position pass-through and the input pin are owned here and created lazily, so either may
// still be null.
CBaseRenderer::~CBaseRenderer() {
    delete m_pPosition;
    m_pPosition = nullptr;
    delete m_pInputPin;
    m_pInputPin = nullptr;
}

// IMediaSeeking is served by a pass-through built on first request, over the input pin, under
// m_InterfaceLock. If the pin cannot be made, the query fails with E_OUTOFMEMORY.
HRESULT STDMETHODCALLTYPE CBaseRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMediaSeeking) {
        CAutoLock lock(&m_InterfaceLock);
        if (!m_pPosition) {
            CBasePin* pin = GetPin(0);
            if (!pin) return E_OUTOFMEMORY;
            HRESULT hr = S_OK;
            m_pPosition = CreatePosPassThru(GetOwner(), pin, &hr);
            if (!m_pPosition) return FAILED(hr) ? hr : E_OUTOFMEMORY;
        }
        return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
    }
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// Asking for the count creates the pin, so 0 means only that the pin's construction failed.
int CBaseRenderer::GetPinCount() {
    if (!m_pInputPin) GetPin(0);
    return m_pInputPin ? 1 : 0;
}

// Only index 0 exists. A pin whose construction reports failure is deleted, and the next call
// tries again.
CBasePin* CBaseRenderer::GetPin(int n) {
    CAutoLock lock(&m_InterfaceLock);
    if (n != 0) return nullptr;
    if (!m_pInputPin) {
        HRESULT hr = S_OK;
        m_pInputPin = new CRendererInputPin(this, &hr, kInPinName);
        if (FAILED(hr)) {
            delete m_pInputPin;
            m_pInputPin = nullptr;
        }
    }
    return m_pInputPin;
}

// The caller receives its own reference to the pin.
HRESULT STDMETHODCALLTYPE CBaseRenderer::FindPin(LPCWSTR Id, IPin** ppPin) {
    if (!ppPin || !Id) return E_POINTER;
    *ppPin = nullptr;
    if (!dshow_detail::WideEqual(Id, kInPinName)) return VFW_E_NOT_FOUND;
    CBasePin* pin = GetPin(0);
    if (!pin) return VFW_E_NOT_FOUND;
    pin->AddRef();
    *ppPin = pin;
    return S_OK;
}

// The base filter stops first. Streaming is then ended and the end-of-stream and abort flags are
// cleared under m_RendererLock. Setting both events afterwards wakes GetState waiters, and wakes a
// Receive in its wait loop, which then sees State_Stopped and drops its sample.
HRESULT STDMETHODCALLTYPE CBaseRenderer::Stop() {
    CAutoLock lock(&m_InterfaceLock);
    if (m_State == State_Stopped) return S_OK;
    CBaseFilter::Stop();
    {
        CAutoLock renderer(&m_RendererLock);
        StopStreaming();
        m_bEOS = FALSE;
        m_bEOSDelivered = FALSE;
        m_bAbort = FALSE;
    }
    m_evComplete.Set();
    m_RenderEvent.Set();
    return S_OK;
}

// S_FALSE means the pause is not complete: no sample or end of stream has set m_evComplete yet.
// With no connection there is nothing to wait for, so the pause completes at once.
HRESULT STDMETHODCALLTYPE CBaseRenderer::Pause() {
    CAutoLock lock(&m_InterfaceLock);
    const FILTER_STATE old = m_State;
    if (old == State_Paused) return m_evComplete.Check() ? S_OK : S_FALSE;
    GetPin(0);
    if (!m_pInputPin || !m_pInputPin->IsConnected()) {
        m_State = State_Paused;
        m_evComplete.Set();
        return S_OK;
    }
    // Only a pause from Stopped re-arms m_evComplete. Coming from Running, the event is still set,
    // so the call returns S_OK.
    if (old == State_Stopped) {
        CAutoLock renderer(&m_RendererLock);
        m_evComplete.Reset();
        m_bEOS = FALSE;
        m_bEOSDelivered = FALSE;
        m_bAbort = FALSE;
    }
    HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr)) return hr;
    {
        CAutoLock renderer(&m_RendererLock);
        StopStreaming();
    }
    // Wakes a Receive waiting for its start time, so it rechecks and now waits in Paused.
    m_RenderEvent.Set();
    return m_evComplete.Check() ? S_OK : S_FALSE;
}

// If end of stream arrived while paused, StartStreaming sends EC_COMPLETE now. Setting
// m_RenderEvent wakes a sample held by the pause so it is timed against the clock.
HRESULT STDMETHODCALLTYPE CBaseRenderer::Run(REFERENCE_TIME StartTime) {
    CAutoLock lock(&m_InterfaceLock);
    if (m_State == State_Running) return S_OK;
    GetPin(0);
    if (!m_pInputPin || !m_pInputPin->IsConnected()) {
        // Nothing will arrive: this stream is complete at once.
        m_tStart = StartTime;
        m_State = State_Running;
        NotifyEvent(EC_COMPLETE, S_OK, 0);
        return S_OK;
    }
    HRESULT hr = CBaseFilter::Run(StartTime);
    if (FAILED(hr)) return hr;
    {
        CAutoLock renderer(&m_RendererLock);
        StartStreaming();
    }
    m_RenderEvent.Set();
    return S_OK;
}

// In Paused this blocks up to dwMSecs for the first sample or end of stream, and reports
// VFW_S_STATE_INTERMEDIATE if neither came.
HRESULT STDMETHODCALLTYPE CBaseRenderer::GetState(DWORD dwMSecs, FILTER_STATE* State) {
    if (!State) return E_POINTER;
    if (m_State == State_Paused && !m_evComplete.Wait(dwMSecs)) {
        *State = State_Paused;
        return VFW_S_STATE_INTERMEDIATE;
    }
    *State = m_State;
    return S_OK;
}

HRESULT CBaseRenderer::SetMediaType(const CMediaType*) {
    return S_OK;
}
HRESULT CBaseRenderer::CompleteConnect(IPin*) {
    return S_OK;
}
HRESULT CBaseRenderer::BreakConnect() {
    return S_OK;
}
HRESULT CBaseRenderer::Active() {
    return S_OK;
}
HRESULT CBaseRenderer::Inactive() {
    return S_OK;
}

// S_OK means render now and S_FALSE means wait. An S_OK from ShouldDrawSampleNow wins outright.
// Samples without times, or a filter without a clock, render at once. Example: start 5000000
// against a stream time of 4000000 gives S_FALSE.
HRESULT CBaseRenderer::GetSampleTimes(IMediaSample* pMediaSample, REFERENCE_TIME* pStartTime,
                                      REFERENCE_TIME* pEndTime) {
    HRESULT hr = ShouldDrawSampleNow(pMediaSample, pStartTime, pEndTime);
    if (hr == S_OK) return S_OK;
    if (FAILED(pMediaSample->GetTime(pStartTime, pEndTime))) return S_OK; // untimed: at once
    CRefTime now;
    if (FAILED(RendererStreamTime(now))) return S_OK; // no clock: as fast as possible
    return *pStartTime <= now.m_time ? S_OK : S_FALSE;
}

// Stream time is clock time minus the start time given to Run. Example: clock 12000000 with
// m_tStart 10000000 gives 2000000.
HRESULT CBaseRenderer::RendererStreamTime(CRefTime& rtStream) {
    IReferenceClock* clock = m_pClock;
    if (!clock) return VFW_E_NO_CLOCK;
    REFERENCE_TIME now = 0;
    HRESULT hr = clock->GetTime(&now);
    if (FAILED(hr)) return hr;
    rtStream = now - m_tStart.m_time;
    return S_OK;
}

// Runs on the streaming thread and blocks until the sample is due. The first sample in Paused
// calls OnReceiveFirstSample, and setting m_evComplete then completes the pause.
HRESULT CBaseRenderer::Receive(IMediaSample* pMediaSample) {
    if (!pMediaSample) return E_POINTER;
    HRESULT hr = m_pInputPin->CBaseInputPin::Receive(pMediaSample);
    if (hr != S_OK) return hr;
    {
        CAutoLock renderer(&m_RendererLock);
        if (m_bEOS) return VFW_E_SAMPLE_REJECTED_EOS;
        if (m_State == State_Paused && !m_evComplete.Check()) OnReceiveFirstSample(pMediaSample);
    }
    m_evComplete.Set();

    // Wait while paused, and until the sample's start time while running.
    for (;;) {
        // The event is reset before the state is checked. A Set from Stop, Pause, Run or
        // BeginFlush that lands between the check and the wait is then not lost.
        m_RenderEvent.Reset();
        // While paused, the loop wakes every kMaxWaitMs to look at the state again.
        DWORD waitMs = kMaxWaitMs;
        {
            CAutoLock renderer(&m_RendererLock);
            if (m_State == State_Stopped || m_pInputPin->IsFlushing() || m_bAbort) return S_OK; // dropped
            if (m_State == State_Running) {
                REFERENCE_TIME start = 0, end = 0;
                hr = GetSampleTimes(pMediaSample, &start, &end);
                if (FAILED(hr)) return S_OK; // the renderer chose to drop it
                if (hr == S_OK) break;
                CRefTime now;
                if (SUCCEEDED(RendererStreamTime(now))) {
                    REFERENCE_TIME ahead = start - now.m_time;
                    // Rounds the time left up to whole milliseconds, for example 125000 units with
                    // MILLISECONDS at 10000 gives 13. The wait is capped at kMaxWaitMs and is at
                    // least 1.
                    REFERENCE_TIME ms = (ahead + MILLISECONDS - 1) / MILLISECONDS;
                    if (ms < LONGLONG(waitMs)) waitMs = DWORD(ms > 0 ? ms : 1);
                }
            }
        }
        m_RenderEvent.Wait(waitMs);
    }
    // Rendering happens with no lock held, between the two hooks.
    OnRenderStart(pMediaSample);
    hr = DoRenderSample(pMediaSample);
    OnRenderEnd(pMediaSample);
    return hr;
}

// Ignored when stopped or already at end of stream. Setting m_evComplete lets a pause with no
// samples complete. EC_COMPLETE goes out now only while streaming; otherwise StartStreaming sends
// it.
HRESULT CBaseRenderer::EndOfStream() {
    CAutoLock renderer(&m_RendererLock);
    if (m_State == State_Stopped || m_bEOS) return S_OK;
    m_bEOS = TRUE;
    m_evComplete.Set();
    if (m_bStreaming) SendEndOfStream();
    return S_OK;
}

// The pin is already flushing; this only wakes a waiting Receive.
HRESULT CBaseRenderer::BeginFlush() {
    m_RenderEvent.Set();
    return S_OK;
}

HRESULT CBaseRenderer::EndFlush() {
    CAutoLock renderer(&m_RendererLock);
    m_bEOS = FALSE;
    m_bEOSDelivered = FALSE;
    // After a flush in Paused, the pause is again incomplete until a new sample arrives.
    if (m_State == State_Paused) m_evComplete.Reset();
    return S_OK;
}

// m_bEOSDelivered limits EC_COMPLETE to once. Stop, Pause from Stopped and EndFlush clear it.
HRESULT CBaseRenderer::SendEndOfStream() {
    if (m_bEOSDelivered) return S_OK;
    m_bEOSDelivered = TRUE;
    return NotifyEvent(EC_COMPLETE, S_OK, 0);
}

// Repeated calls do nothing, so OnStartStreaming runs once per start.
HRESULT CBaseRenderer::StartStreaming() {
    if (m_bStreaming) return S_OK;
    m_bStreaming = TRUE;
    OnStartStreaming();
    if (m_bEOS) SendEndOfStream();
    return S_OK;
}

HRESULT CBaseRenderer::StopStreaming() {
    if (!m_bStreaming) return S_OK;
    m_bStreaming = FALSE;
    OnStopStreaming();
    return S_OK;
}

CBaseVideoRenderer::CBaseVideoRenderer(REFCLSID RenderClass, LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseRenderer(RenderClass, pName, pUnk, phr) {}

CBaseVideoRenderer::~CBaseVideoRenderer() = default;
