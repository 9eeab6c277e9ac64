// Base classes of DirectShow filters: media types, reference counting, filters, pins, allocators
// and samples.
#include "platform/dshow_base.h"
#include "platform/dshow_internal.h"
#include "platform/dshow_thread.h"
#include "platform/testing_dshow.h"

#include <cstdlib>
#include <cstring>
#include <string>

// ---- Live counts ----
namespace {
// Count of live objects that register themselves. Base objects, enumerators and samples each add
// one on construction and subtract one on destruction, and both DShowLiveObjectCount and
// CBaseObject::ObjectsActive read this value.
std::atomic<long> g_liveObjects{0};
// Count of threads started through DShowThread whose body has not yet returned. It goes up before
// the thread is created and down as the thread's last step.
std::atomic<long> g_liveThreads{0};
} // namespace

void dshow_detail::CountObject(long delta) {
    g_liveObjects += delta;
}
long DShowLiveObjectCount() {
    return g_liveObjects.load();
}
long DShowLiveThreadCount() {
    return g_liveThreads.load();
}

// Refuses to start a second thread while the previous one is still joinable. The caller has to
// Join first.
bool DShowThread::Start(std::function<void()> body) {
    if (thread_.joinable()) return false;
    // The count rises before the thread exists, so a thread that has been started but not yet
    // scheduled is already counted.
    ++g_liveThreads;
    // The body is moved into the lambda, so the caller's function object is left empty. The
    // decrement runs only if body returns normally.
    thread_ = std::thread([body = std::move(body)] {
        body();
        --g_liveThreads;
    });
    return true;
}

// A thread that was never started, or was already joined, makes this a no-op. That lets Join be
// called more than once.
void DShowThread::Join() {
    if (!thread_.joinable()) return;
    // std::thread::join on the calling thread's own handle throws, so this case is handled
    // separately.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach(); // the thread's own last act: it ends by itself right after
    else
        thread_.join();
}

// ---- Wide strings ----
size_t dshow_detail::WideLength(LPCWSTR s) {
    // A null string counts as length 0, so every helper below treats null and an empty string the
    // same way when reading.
    size_t n = 0;
    if (s)
        while (s[n])
            ++n;
    return n;
}

// Returns a new[] array that the caller frees with delete[], as the pin and filter destructors do.
// A null source gives a one-element array holding only the terminator.
WCHAR* dshow_detail::WideDuplicate(LPCWSTR s) {
    size_t n = WideLength(s);
    WCHAR* copy = new WCHAR[n + 1];
    if (n) std::memcpy(copy, s, n * sizeof(WCHAR));
    copy[n] = 0;
    return copy;
}

// Two nulls are equal, and exactly one null is unequal. Otherwise the loop stops at the first
// difference or at the end of a, and the final compare decides. For "ab" against "abc" the loop
// stops at i=2, where 0 is not 'c', so the result is false.
bool dshow_detail::WideEqual(LPCWSTR a, LPCWSTR b) {
    if (!a || !b) return a == b;
    size_t i = 0;
    for (; a[i] && a[i] == b[i]; ++i) {
    }
    return a[i] == b[i];
}

void dshow_detail::WideCopyBounded(WCHAR* dst, size_t capacity, LPCWSTR src) {
    size_t n = WideLength(src);
    // Truncates so that the terminator always fits. With capacity 4 and "hello", n goes from 5 to
    // 3, and dst receives "hel" plus a terminator.
    if (n >= capacity) n = capacity - 1;
    if (n) std::memcpy(dst, src, n * sizeof(WCHAR));
    dst[n] = 0;
}

// Copies into task memory, so the caller frees the result with CoTaskMemFree rather than delete[].
// A null s yields an allocated empty string.
HRESULT dshow_detail::TaskMemWide(LPCWSTR s, LPWSTR* out) {
    if (!out) return E_POINTER;
    size_t n = WideLength(s);
    auto* copy = static_cast<WCHAR*>(CoTaskMemAlloc((n + 1) * sizeof(WCHAR)));
    // On allocation failure the out pointer is cleared, so the caller never sees a stale value.
    if (!copy) {
        *out = nullptr;
        return E_OUTOFMEMORY;
    }
    if (n) std::memcpy(copy, s, n * sizeof(WCHAR));
    copy[n] = 0;
    *out = copy;
    return S_OK;
}

// ---- CAMEvent ----
void CAMEvent::Set() {
    // Setting the flag under the mutex before notifying keeps a waiter from missing the signal
    // between its check and its sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    // All waiters wake, but in auto-reset mode only the first to retake the mutex still finds set_
    // true. The others see false again and keep waiting, or time out.
    cond_.notify_all();
}

// Reset only clears the flag. A thread already waiting stays asleep until the next Set.
void CAMEvent::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
}

BOOL CAMEvent::Wait(DWORD ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // 0xFFFFFFFF means wait without a limit. Any other value is a timeout in milliseconds, and 0
    // just tests the flag.
    if (ms == 0xFFFFFFFF)
        cond_.wait(lock, [this] { return set_; });
    else
        cond_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return set_; });
    // The flag is tested after the wait, whatever the wait returned, so a timeout that races with
    // Set still reports TRUE.
    if (!set_) return FALSE;
    // An auto-reset event consumes the signal, so the next Wait blocks again. A manual event stays
    // signalled until Reset.
    if (!manual_) set_ = false;
    return TRUE;
}

// ---- Media types ----
void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt) {
    // Frees only what the structure points to, never the structure itself. It leaves a zero-length
    // format and a null pUnk, so the struct can be filled again or freed twice without harm.
    if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
    mt.cbFormat = 0;
    mt.pbFormat = nullptr;
    if (mt.pUnk) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

// For structures allocated with CoTaskMemAlloc, such as those from CreateMediaType or the
// enumerators. It must not be used on a CMediaType.
void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt) {
    if (!pmt) return;
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

// Whatever the target held before is overwritten without being freed. That is why CMediaType::Set
// calls FreeMediaType first.
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
    if (!pmtTarget || !pmtSource) return E_POINTER;
    // Copying onto itself would otherwise replace pbFormat with a fresh buffer and take a second
    // reference on pUnk.
    if (pmtTarget == pmtSource) return S_OK;
    *pmtTarget = *pmtSource;
    if (pmtSource->cbFormat && pmtSource->pbFormat) {
        pmtTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
        // After the struct copy, the target still points at the source's format and pUnk. Both are
        // cleared here so a failed copy neither shares the source's block nor holds an unowned
        // reference.
        if (!pmtTarget->pbFormat) {
            pmtTarget->cbFormat = 0;
            pmtTarget->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
    } else {
        // A format with a size but no block, or a block with no size, is normalised to empty.
        pmtTarget->cbFormat = 0;
        pmtTarget->pbFormat = nullptr;
    }
    // The copied pUnk gets its own reference, so each copy is released on its own by
    // FreeMediaType.
    if (pmtTarget->pUnk) pmtTarget->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc) {
    if (!pSrc) return nullptr;
    auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!pmt) return nullptr;
    // Zeroing first means a failed copy leaves nothing that needs freeing before the block is
    // returned.
    std::memset(pmt, 0, sizeof *pmt);
    if (FAILED(CopyMediaType(pmt, pSrc))) {
        CoTaskMemFree(pmt);
        return nullptr;
    }
    return pmt;
}

CMediaType::CMediaType() {
    InitMediaType();
}

CMediaType::CMediaType(const GUID* type) {
    InitMediaType();
    if (type) majortype = *type;
}

// phr is written only on failure, so callers preset it to S_OK. On failure the object is left in
// its initialised empty state.
CMediaType::CMediaType(const AM_MEDIA_TYPE& type, HRESULT* phr) {
    InitMediaType();
    HRESULT hr = CopyMediaType(this, &type);
    if (FAILED(hr) && phr) *phr = hr;
}

// The base is value-initialised and then reset, so no bits of the source are shared before the
// deep copy.
CMediaType::CMediaType(const CMediaType& type, HRESULT* phr) : AM_MEDIA_TYPE() {
    InitMediaType();
    HRESULT hr = CopyMediaType(this, &type);
    if (FAILED(hr) && phr) *phr = hr;
}

// Releases the deep-copied format and pUnk. Raw AM_MEDIA_TYPE copies made by CopyMediaType need
// their own FreeMediaType.
CMediaType::~CMediaType() {
    FreeMediaType(*this);
}

CMediaType& CMediaType::operator=(const CMediaType& type) {
    Set(type);
    return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& type) {
    Set(type);
    return *this;
}

BOOL CMediaType::operator==(const CMediaType& type) const {
    // Compares the three GUIDs and the format bytes only. Sample size, the fixed-size flag,
    // temporal compression and pUnk do not affect equality.
    return majortype == type.majortype && subtype == type.subtype && formattype == type.formattype &&
           cbFormat == type.cbFormat &&
           (cbFormat == 0 || std::memcmp(pbFormat, type.pbFormat, cbFormat) == 0);
}

BOOL CMediaType::operator!=(const CMediaType& type) const {
    return !(*this == type);
}

HRESULT CMediaType::Set(const CMediaType& type) {
    return Set(static_cast<const AM_MEDIA_TYPE&>(type));
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& type) {
    // Without this guard, FreeMediaType would free the very format block about to be copied.
    if (&type == this) return S_OK;
    FreeMediaType(*this);
    HRESULT hr = CopyMediaType(this, &type);
    // Any failure is reported as E_OUTOFMEMORY. The pointers are never null here, so a failed
    // allocation is the only way CopyMediaType can fail.
    return FAILED(hr) ? E_OUTOFMEMORY : S_OK;
}

BOOL CMediaType::IsValid() const {
    return majortype != GUID_NULL;
}

ULONG CMediaType::GetSampleSize() const {
    // A variable-size type reports 0, whatever lSampleSize still holds.
    return IsFixedSize() ? lSampleSize : 0;
}

void CMediaType::SetSampleSize(ULONG size) {
    // Zero means variable size. lSampleSize keeps its old value and is ignored, because
    // GetSampleSize checks the fixed flag.
    if (size == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = size;
    }
}

void CMediaType::SetVariableSize() {
    bFixedSizeSamples = FALSE;
}

void CMediaType::SetTemporalCompression(BOOL compressed) {
    bTemporalCompression = compressed;
}

BOOL CMediaType::SetFormat(BYTE* format, ULONG length) {
    // A length with no data is rejected. A zero length clears the buffer and succeeds whatever
    // format is.
    if (length && !format) return FALSE;
    // AllocFormatBuffer returns null for a zero length, so the failure test applies only when
    // bytes were requested.
    if (!AllocFormatBuffer(length) && length) return FALSE;
    if (length) std::memcpy(pbFormat, format, length);
    return TRUE;
}

void CMediaType::ResetFormatBuffer() {
    if (pbFormat) CoTaskMemFree(pbFormat);
    cbFormat = 0;
    pbFormat = nullptr;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    // A buffer of the same size is reused as is, and its old contents are not zeroed.
    if (cbFormat == length && pbFormat) return pbFormat;
    auto* fresh = static_cast<BYTE*>(CoTaskMemAlloc(length));
    // The old buffer is freed only after the new one exists, so a failed allocation leaves the
    // previous format intact.
    if (!fresh) return nullptr;
    std::memset(fresh, 0, length);
    ResetFormatBuffer();
    cbFormat = length;
    pbFormat = fresh;
    return pbFormat;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
    // Keeps the existing bytes when the size is unchanged. The other branches copy the common
    // prefix into a zeroed block.
    if (length == cbFormat && pbFormat) return pbFormat;
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    auto* fresh = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!fresh) return nullptr;
    std::memset(fresh, 0, length);
    // Copies min(old, new) bytes. Growing 4 bytes to 8 keeps the first 4 and zeros the rest, while
    // shrinking 8 to 4 keeps the first 4.
    if (pbFormat) std::memcpy(fresh, pbFormat, cbFormat < length ? cbFormat : length);
    ResetFormatBuffer();
    cbFormat = length;
    pbFormat = fresh;
    return pbFormat;
}

void CMediaType::InitMediaType() {
    // Only the AM_MEDIA_TYPE part is zeroed. The defaults below mean a fixed size of 1, matching
    // the default that ConnectionMediaType reports when unconnected.
    std::memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
    lSampleSize = 1;
    bFixedSizeSamples = TRUE;
}

// Fields left as GUID_NULL in partial act as wildcards. For example, partial {majortype=video,
// subtype=GUID_NULL, formattype=GUID_NULL} matches every video type.
BOOL CMediaType::MatchesPartial(const CMediaType* partial) const {
    if (partial->majortype != GUID_NULL && partial->majortype != majortype) return FALSE;
    if (partial->subtype != GUID_NULL && partial->subtype != subtype) return FALSE;
    // Format bytes are compared only when the partial type names a format type, and then their
    // lengths must match exactly.
    if (partial->formattype != GUID_NULL) {
        if (partial->formattype != formattype) return FALSE;
        if (partial->cbFormat != cbFormat) return FALSE;
        if (cbFormat && std::memcmp(partial->pbFormat, pbFormat, cbFormat) != 0) return FALSE;
    }
    return TRUE;
}

BOOL CMediaType::IsPartiallySpecified() const {
    // A null subtype alone does not make the type partial. Only the major type or the format type
    // count here.
    return majortype == GUID_NULL || formattype == GUID_NULL;
}

// ---- Reference counting ----
CBaseObject::CBaseObject(LPCTSTR name) : m_pName(name) {
    // Every CBaseObject adds itself to the live object count, which is how tests can detect leaks.
    dshow_detail::CountObject(1);
}

CBaseObject::~CBaseObject() {
    dshow_detail::CountObject(-1);
}

LONG CBaseObject::ObjectsActive() {
    return LONG(g_liveObjects.load());
}

// The inner unknown forwards to the non-delegating methods. Callers therefore reach this object's
// own identity even when m_pUnknown names an outer object.
HRESULT STDMETHODCALLTYPE CUnknown::OwnUnknown::QueryInterface(REFIID riid, void** ppv) {
    return self->NonDelegatingQueryInterface(riid, ppv);
}
ULONG STDMETHODCALLTYPE CUnknown::OwnUnknown::AddRef() {
    return self->NonDelegatingAddRef();
}
ULONG STDMETHODCALLTYPE CUnknown::OwnUnknown::Release() {
    return self->NonDelegatingRelease();
}

// m_pUnknown is the outer object when aggregated and otherwise the object's own inner unknown.
// Either way, it names the identity that IUnknown calls belong to.
CUnknown::CUnknown(LPCTSTR name, LPUNKNOWN outer) : CBaseObject(name), m_pUnknown(outer ? outer : &m_own) {}

// The HRESULT pointer is accepted and never written.
CUnknown::CUnknown(LPCTSTR name, LPUNKNOWN outer, HRESULT*) : CUnknown(name, outer) {}

CUnknown::~CUnknown() = default;

HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // IID_IUnknown returns the inner unknown, not m_pUnknown. An aggregating outer object
    // therefore holds the non-delegating interface it needs to control this object's lifetime.
    if (riid == IID_IUnknown) return GetInterface(&m_own, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef() {
    return ULONG(++m_cRef);
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease() {
    // When the count reaches zero the object deletes itself. The count is set back to 1 first, so
    // an AddRef and Release pair made during destruction cannot reach zero and delete again.
    LONG r = --m_cRef;
    if (r == 0) {
        m_cRef = 1; // a release from the destructor must not delete again
        delete this;
        return 0;
    }
    // A count that went negative is reported as 1, not as a large unsigned number.
    return ULONG(r > 0 ? r : 1);
}

// Stores the pointer and takes a reference through it. For the filter and pin classes, this
// reference goes to the object that owns that interface.
HRESULT WINAPI GetInterface(LPUNKNOWN pUnk, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = pUnk;
    pUnk->AddRef();
    return S_OK;
}

// ---- CBaseFilter ----
CBaseFilter::CBaseFilter(LPCTSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid)
    : CUnknown(name, outer), m_clsid(clsid), m_pLock(lock) {}

CBaseFilter::CBaseFilter(LPCTSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT*)
    : CBaseFilter(name, outer, lock, clsid) {}

// m_pName here is the copy made by JoinFilterGraph, so it is freed with delete[]. The clock
// reference is the one taken in SetSyncSource.
CBaseFilter::~CBaseFilter() {
    delete[] m_pName;
    if (m_pClock) m_pClock->Release();
}

HRESULT STDMETHODCALLTYPE CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // Each interface is cast separately because the filter inherits several COM interfaces, so
    // each pointer value differs.
    if (riid == IID_IBaseFilter) return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
    if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CBaseFilter::GetClassID(CLSID* pClsID) {
    if (!pClsID) return E_POINTER;
    *pClsID = m_clsid;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Stop() {
    // Pins are visited under the filter lock, so the pin set cannot change while states change.
    CAutoLock lock(m_pLock);
    HRESULT result = S_OK;
    // Only pins of a filter that was paused or running are deactivated. Stopping an already
    // stopped filter just confirms the state.
    if (m_State != State_Stopped) {
        for (int i = 0, n = GetPinCount(); i < n; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->Inactive();
                // The first failure is kept, but the loop still deactivates every remaining pin,
                // and the filter ends up stopped anyway.
                if (FAILED(hr) && SUCCEEDED(result)) result = hr;
            }
        }
    }
    m_State = State_Stopped;
    return result;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Pause() {
    CAutoLock lock(m_pLock);
    // Pins are activated only on the transition from stopped. Pausing a running filter changes the
    // state with no pin calls.
    if (m_State == State_Stopped) {
        for (int i = 0, n = GetPinCount(); i < n; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->Active();
                // The first failing pin aborts the call, and the filter stays stopped. Pins
                // visited before it have already been activated.
                if (FAILED(hr)) return hr;
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(m_pLock);
    // The start time is stored first, even if a later step fails, so StreamTime measures from the
    // new start.
    m_tStart = tStart;
    if (m_State == State_Stopped) {
        // From stopped, the filter passes through Pause so the pins are activated before they run.
        // Pause takes m_pLock again while this call holds it, so the lock must allow the same
        // thread to enter twice.
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    if (m_State != State_Running) {
        for (int i = 0, n = GetPinCount(); i < n; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->Run(tStart);
                if (FAILED(hr)) return hr;
            }
        }
    }
    m_State = State_Running;
    return S_OK;
}

// The timeout argument is ignored, and the state is reported at once.
HRESULT STDMETHODCALLTYPE CBaseFilter::GetState(DWORD, FILTER_STATE* State) {
    if (!State) return E_POINTER;
    *State = m_State;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
    CAutoLock lock(m_pLock);
    // The new clock is AddRef'd before the old one is released, so passing the clock already held
    // cannot drop it to zero in between.
    if (pClock) pClock->AddRef();
    if (m_pClock) m_pClock->Release();
    m_pClock = pClock;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
    if (!pClock) return E_POINTER;
    CAutoLock lock(m_pLock);
    // The caller receives its own reference and must release it. A null clock is returned as null
    // with S_OK.
    if (m_pClock) m_pClock->AddRef();
    *pClock = m_pClock;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::EnumPins(IEnumPins** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = new CEnumPins(this, nullptr);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
    if (!ppPin || !Id) return E_POINTER;
    CAutoLock lock(m_pLock);
    for (int i = 0, n = GetPinCount(); i < n; ++i) {
        CBasePin* pin = GetPin(i);
        // Pins are matched by exact name, including case. A null pin slot is skipped.
        if (pin && dshow_detail::WideEqual(pin->Name(), Id)) {
            *ppPin = pin;
            pin->AddRef();
            return S_OK;
        }
    }
    *ppPin = nullptr;
    return VFW_E_NOT_FOUND;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
    if (!pInfo) return E_POINTER;
    // The name is truncated to fit MAX_FILTER_NAME, and a filter that has not joined a graph
    // reports an empty name.
    dshow_detail::WideCopyBounded(pInfo->achName, MAX_FILTER_NAME, m_pName);
    pInfo->pGraph = m_pGraph;
    // The caller must release pGraph when it is non-null.
    if (m_pGraph) m_pGraph->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
    CAutoLock lock(m_pLock);
    // The graph pointer is kept without a reference. Passing null detaches the filter and clears
    // the event sink.
    m_pGraph = pGraph;
    m_pSink = nullptr;
    if (pGraph) {
        IMediaEventSink* sink = nullptr;
        if (SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) && sink) {
            m_pSink = sink;
            sink->Release(); // the graph outlives its filters' membership; no reference is kept
        }
    }
    delete[] m_pName;
    // The filter keeps its own copy of the name, so the caller's string need not outlive the call.
    m_pName = pName ? dshow_detail::WideDuplicate(pName) : nullptr;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::QueryVendorInfo(LPWSTR*) {
    return E_NOTIMPL;
}

HRESULT CBaseFilter::StreamTime(CRefTime& rtStream) {
    CAutoLock lock(m_pLock);
    if (!m_pClock) return VFW_E_NO_CLOCK;
    REFERENCE_TIME now = 0;
    HRESULT hr = m_pClock->GetTime(&now);
    if (FAILED(hr)) return hr;
    // Stream time is the clock time minus the start time given to Run. For example, a clock at
    // 5000000 and a start of 2000000 give 3000000.
    rtStream = now - m_tStart.m_time;
    return S_OK;
}

HRESULT CBaseFilter::NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
    IMediaEventSink* sink = m_pSink;
    // Without an event sink, which means no graph or a graph lacking IMediaEventSink, events are
    // dropped and E_NOTIMPL is returned.
    if (!sink) return E_NOTIMPL;
    // For EC_COMPLETE the second parameter is always replaced by this filter's IBaseFilter
    // pointer, so the receiver can tell which filter finished.
    if (EventCode == EC_COMPLETE) EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    return sink->Notify(EventCode, EventParam1, EventParam2);
}

// ---- Enumerators ----
namespace dshow_detail {
const IID& PinList::InterfaceId() {
    return IID_IEnumPins;
}
// The filter's pin version lets an enumerator detect that the pin set changed after it was
// created.
LONG PinList::Version(CBaseFilter* filter) {
    return filter->GetPinVersion();
}
// Advances past null pin slots. Each returned pin carries a reference that the enumerator's caller
// releases.
bool PinList::Fetch(CBaseFilter* filter, int& position, IPin** out) {
    int count = filter->GetPinCount();
    while (position < count) {
        CBasePin* pin = filter->GetPin(position++);
        if (!pin) continue;
        pin->AddRef();
        *out = pin;
        return true;
    }
    return false;
}
// Position is not moved when the skip runs past the end. With 3 pins and position 1, skipping 3
// leaves 2, so the result is S_FALSE.
HRESULT PinList::Skip(CBaseFilter* filter, int& position, ULONG count) {
    int left = filter->GetPinCount() - position;
    if (LONG(count) > left) return S_FALSE;
    position += int(count);
    return S_OK;
}

const IID& MediaTypeList::InterfaceId() {
    return IID_IEnumMediaTypes;
}
LONG MediaTypeList::Version(CBasePin* pin) {
    return pin->GetMediaTypeVersion();
}
// Any result other than S_OK from GetMediaType ends the list, including S_FALSE and error codes.
bool MediaTypeList::Fetch(CBasePin* pin, int& position, AM_MEDIA_TYPE** out) {
    CMediaType mt;
    if (pin->GetMediaType(position, &mt) != S_OK) return false;
    ++position;
    // The caller gets a task-memory copy, which it frees with DeleteMediaType. The position has
    // already advanced, so a failed copy skips that type.
    AM_MEDIA_TYPE* copy = CreateMediaType(&mt);
    if (!copy) return false;
    *out = copy;
    return true;
}
HRESULT MediaTypeList::Skip(CBasePin* pin, int& position, ULONG count) {
    // Positions are checked one at a time. When the list ends early, the positions already passed
    // stay consumed and S_FALSE is returned.
    for (; count > 0; --count) {
        CMediaType mt;
        if (pin->GetMediaType(position, &mt) != S_OK) return S_FALSE;
        ++position;
    }
    return S_OK;
}
} // namespace dshow_detail

// The enumerator references its owner for its whole life, so the filter or pin stays alive while
// enumeration is in progress.
template <class List>
CEnumList<List>::CEnumList(Owner* pOwner, CEnumList* pSource)
    : m_pOwner(pOwner), m_Version(List::Version(pOwner)) {
    dshow_detail::CountObject(1);
    m_pOwner->AddRef();
    // A clone copies both position and version, so it is in sync exactly when its source is.
    if (pSource) {
        m_Position = pSource->m_Position;
        m_Version = pSource->m_Version;
    }
}

template <class List> CEnumList<List>::~CEnumList() {
    m_pOwner->Release();
    dshow_detail::CountObject(-1);
}

template <class List> HRESULT STDMETHODCALLTYPE CEnumList<List>::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == List::InterfaceId())
        return GetInterface(static_cast<Interface*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

template <class List> ULONG STDMETHODCALLTYPE CEnumList<List>::AddRef() {
    return ULONG(++m_cRef);
}

// The object deletes itself at zero. Enumerators cannot be aggregated, so there is no inner
// unknown.
template <class List> ULONG STDMETHODCALLTYPE CEnumList<List>::Release() {
    LONG r = --m_cRef;
    if (r == 0) delete this;
    return ULONG(r);
}

template <class List>
HRESULT STDMETHODCALLTYPE CEnumList<List>::Next(ULONG cItems, Item* ppItems, ULONG* pcFetched) {
    if (!ppItems) return E_POINTER;
    // pcFetched may be null only when at most one item is requested, because otherwise the caller
    // could not tell how many arrived.
    if (!pcFetched && cItems > 1) return E_INVALIDARG;
    // A changed pin set or type list makes every call fail until Reset picks up the new version.
    if (m_Version != List::Version(m_pOwner)) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG fetched = 0;
    Item item = nullptr;
    // Items are written in order, and the loop stops at the first missing one. Asking for 3 with 2
    // left fetches 2 and returns S_FALSE.
    while (fetched < cItems && List::Fetch(m_pOwner, m_Position, &item))
        ppItems[fetched++] = item;
    if (pcFetched) *pcFetched = fetched;
    return fetched == cItems ? S_OK : S_FALSE;
}

template <class List> HRESULT STDMETHODCALLTYPE CEnumList<List>::Skip(ULONG cItems) {
    if (m_Version != List::Version(m_pOwner)) return VFW_E_ENUM_OUT_OF_SYNC;
    return List::Skip(m_pOwner, m_Position, cItems);
}

template <class List> HRESULT STDMETHODCALLTYPE CEnumList<List>::Reset() {
    // Reset is the only way to accept a new version, and it restarts from the beginning.
    m_Version = List::Version(m_pOwner);
    m_Position = 0;
    return S_OK;
}

template <class List> HRESULT STDMETHODCALLTYPE CEnumList<List>::Clone(Interface** ppEnum) {
    if (!ppEnum) return E_POINTER;
    if (m_Version != List::Version(m_pOwner)) return VFW_E_ENUM_OUT_OF_SYNC;
    *ppEnum = new CEnumList(m_pOwner, this);
    return S_OK;
}

// The template bodies live in this file, so both kinds of enumerator are instantiated here for
// other files to link against.
template class CEnumList<dshow_detail::PinList>;
template class CEnumList<dshow_detail::MediaTypeList>;

// ---- CBasePin ----
namespace {
// Success codes other than S_OK, E_FAIL and E_INVALIDARG all mean the type was simply refused.
// Callers turn them into VFW_E_TYPE_NOT_ACCEPTED, while other errors pass through unchanged.
bool IsTypeRefusal(HRESULT hr) {
    return SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG;
}
} // namespace

// Pins are never aggregated, and the name is copied, so the caller's string may be temporary. The
// HRESULT pointer is not written.
CBasePin::CBasePin(LPCTSTR objectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT*, LPCWSTR pName,
                   PIN_DIRECTION dir)
    : CUnknown(objectName, nullptr), m_pName(dshow_detail::WideDuplicate(pName)), m_dir(dir), m_pLock(pLock),
      m_pFilter(pFilter) {}

CBasePin::~CBasePin() {
    // Drops the reference to the peer if the pin is destroyed while still connected.
    if (m_Connected) {
        m_Connected->Release();
        m_Connected = nullptr;
    }
    delete[] m_pName;
}

HRESULT STDMETHODCALLTYPE CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Pins share their filter's reference count. Every reference to a pin keeps the whole filter
// alive, and a pin is never deleted through its own count.
ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingAddRef() {
    return m_pFilter->AddRef();
}

ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingRelease() {
    return m_pFilter->Release();
}

HRESULT STDMETHODCALLTYPE CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    if (!pReceivePin) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    // Connecting while paused or running is allowed only for pins that opt in through
    // m_bCanReconnectWhenActive.
    if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
    if (pmt) {
        // The caller's type is copied into a CMediaType so that later steps can use its matching
        // helpers.
        CMediaType type(*pmt);
        return AgreeMediaType(pReceivePin, &type);
    }
    return AgreeMediaType(pReceivePin, nullptr);
}

HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
    // A fully specified type gets exactly one attempt. No lists are enumerated.
    if (pmt && !pmt->IsPartiallySpecified()) return AttemptConnection(pReceivePin, pmt);
    HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int pass = 0; pass < 2; ++pass) {
        IEnumMediaTypes* types = nullptr;
        // Two passes cover both pins' lists. When m_bTryMyTypesFirst is false, pass 0 uses the
        // receiving pin's types and pass 1 uses this pin's own. When it is true, the order is
        // reversed.
        HRESULT hr =
            pass == int(m_bTryMyTypesFirst) ? pReceivePin->EnumMediaTypes(&types) : EnumMediaTypes(&types);
        if (SUCCEEDED(hr) && types) {
            hr = TryMediaTypes(pReceivePin, pmt, types);
            types->Release();
            if (SUCCEEDED(hr)) return S_OK;
            // Plain refusals are not kept. A real error from either pass replaces
            // VFW_E_NO_ACCEPTABLE_TYPES, and the second pass's error wins if both fail that way.
            if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED) failure = hr;
        }
    }
    return failure;
}

HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
    // The enumerator is rewound so a list already partly read is tried from the start.
    if (FAILED(pEnum->Reset())) return E_FAIL;
    HRESULT failure = S_OK;
    bool resynced = false;
    for (;;) {
        AM_MEDIA_TYPE* type = nullptr;
        ULONG fetched = 0;
        HRESULT hr = pEnum->Next(1, &type, &fetched);
        // One resync is allowed if the list changes during the walk. A second change ends the walk
        // with whatever failure has been kept so far.
        if (hr == VFW_E_ENUM_OUT_OF_SYNC && !resynced) {
            resynced = true;
            pEnum->Reset();
            continue;
        }
        if (hr != S_OK || fetched != 1 || !type) break;
        CMediaType candidate(*type);
        // The candidate is copied into a CMediaType before the task-memory original is freed, so
        // it stays valid for the attempt.
        DeleteMediaType(type);
        // When a partial type was given, only candidates matching its named fields are tried.
        if (!pmt || candidate.MatchesPartial(pmt)) {
            hr = AttemptConnection(pReceivePin, &candidate);
            if (SUCCEEDED(hr)) return hr;
            // The first real error is kept. Later ones and plain refusals do not replace it.
            if (SUCCEEDED(failure) && hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED)
                failure = hr;
        }
    }
    return SUCCEEDED(failure) ? VFW_E_NO_ACCEPTABLE_TYPES : failure;
}

HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
    // CheckConnect must run before CheckMediaType, because output pins fetch the peer's
    // IMemInputPin there and CompleteConnect uses it.
    CAutoLock lock(m_pLock);
    HRESULT hr = CheckConnect(pReceivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(pmt);
    // Only exactly S_OK accepts the type. S_FALSE and other codes are treated as refusal.
    if (hr == S_OK) {
        // The peer is recorded, with its own reference, before SetMediaType and ReceiveConnection,
        // so overrides called during those steps can already see it.
        m_Connected = pReceivePin;
        m_Connected->AddRef();
        hr = SetMediaType(pmt);
        if (SUCCEEDED(hr)) {
            hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
            if (SUCCEEDED(hr)) {
                hr = CompleteConnect(pReceivePin);
                if (SUCCEEDED(hr)) return hr;
                // If the receiver accepted but this side could not finish, the receiver is told to
                // drop its half of the link.
                pReceivePin->Disconnect();
            }
        }
    } else if (IsTypeRefusal(hr)) {
        hr = VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Every failure path clears the peer and calls BreakConnect, which leaves the pin unconnected.
    if (m_Connected) {
        m_Connected->Release();
        m_Connected = nullptr;
    }
    BreakConnect();
    return hr;
}

// Mirrors AttemptConnection from the receiving side. It does not call back into the connector,
// which drives the rest of the handshake.
HRESULT STDMETHODCALLTYPE CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
    if (!pConnector || !pmt) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(pConnector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType type(*pmt);
    hr = CheckMediaType(&type);
    if (hr != S_OK) {
        BreakConnect();
        // Refusals become VFW_E_TYPE_NOT_ACCEPTED, and the connector then tries its next candidate
        // type.
        return IsTypeRefusal(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    }
    m_Connected = pConnector;
    m_Connected->AddRef();
    hr = SetMediaType(&type);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pConnector);
        // Success is reported as S_OK, even if CompleteConnect returned another success code.
        if (SUCCEEDED(hr)) return S_OK;
    }
    m_Connected->Release();
    m_Connected = nullptr;
    BreakConnect();
    return hr;
}

HRESULT STDMETHODCALLTYPE CBasePin::Disconnect() {
    CAutoLock lock(m_pLock);
    // Disconnecting is refused unless the filter is stopped. DisconnectInternal skips that check.
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

HRESULT CBasePin::DisconnectInternal() {
    CAutoLock lock(m_pLock);
    // An unconnected pin reports S_FALSE, so a disconnect repeated on the same pin is harmless.
    if (!m_Connected) return S_FALSE;
    HRESULT hr = BreakConnect();
    // If BreakConnect fails, the link and its reference are kept, and the pin stays connected.
    if (FAILED(hr)) return hr;
    m_Connected->Release();
    m_Connected = nullptr;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::ConnectedTo(IPin** pPin) {
    if (!pPin) return E_POINTER;
    CAutoLock lock(m_pLock);
    *pPin = m_Connected;
    // The out pointer is set to null before the not-connected error, so callers never read a stale
    // pin.
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    m_Connected->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_Connected) {
        // When unconnected, a zeroed type with the same fixed-size defaults as InitMediaType is
        // returned, so callers can still free it safely.
        std::memset(pmt, 0, sizeof *pmt);
        pmt->lSampleSize = 1;
        pmt->bFixedSizeSamples = TRUE;
        return VFW_E_NOT_CONNECTED;
    }
    // The caller frees the copy with FreeMediaType, and anything pmt held before is overwritten
    // without being freed.
    return CopyMediaType(pmt, &m_mt);
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
    if (!pInfo) return E_POINTER;
    pInfo->pFilter = m_pFilter;
    // The caller must release pFilter. The name is truncated to MAX_PIN_NAME.
    if (m_pFilter) m_pFilter->AddRef();
    dshow_detail::WideCopyBounded(pInfo->achName, MAX_PIN_NAME, m_pName);
    pInfo->dir = m_dir;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
    if (!pPinDir) return E_POINTER;
    *pPinDir = m_dir;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryId(LPWSTR* Id) {
    // The id is the pin name in task memory, which the caller frees with CoTaskMemFree.
    return dshow_detail::TaskMemWide(m_pName, Id);
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    CMediaType type(*pmt);
    HRESULT hr = CheckMediaType(&type);
    // Errors from CheckMediaType are turned into S_FALSE. Success codes, S_OK included, are passed
    // through.
    return FAILED(hr) ? S_FALSE : hr;
}

HRESULT STDMETHODCALLTYPE CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = new CEnumMediaTypes(this, nullptr);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryInternalConnections(IPin**, ULONG*) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CBasePin::EndOfStream() {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    // The segment is only recorded, and nothing is passed downstream here.
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = dRate;
    return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    return m_mt.Set(*pmt);
}

HRESULT CBasePin::CheckConnect(IPin* pPin) {
    PIN_DIRECTION dir;
    HRESULT hr = pPin->QueryDirection(&dir);
    if (FAILED(hr)) return hr;
    // Two pins of the same direction cannot connect. A failure while querying the peer's direction
    // is returned as is.
    return dir == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() {
    return S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin*) {
    return S_OK;
}

HRESULT CBasePin::GetMediaType(int iPosition, CMediaType*) {
    // The default pin offers no types: a negative position is invalid, and every other position
    // ends the list at once.
    return iPosition < 0 ? E_INVALIDARG : E_UNEXPECTED;
}

// ---- CBaseInputPin ----
CBaseInputPin::CBaseInputPin(LPCTSTR objectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                             LPCWSTR pName)
    : CBasePin(objectName, pFilter, pLock, phr, pName, PINDIR_INPUT) {}

// Drops the allocator held from GetAllocator or NotifyAllocator.
CBaseInputPin::~CBaseInputPin() {
    if (m_pAllocator) {
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (!ppAllocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    // The pin creates an allocator on first request and keeps it, so repeated calls return the
    // same one with a new reference each time.
    if (!m_pAllocator) {
        HRESULT hr = dshow_detail::CreateMemoryAllocator(&m_pAllocator);
        if (FAILED(hr)) {
            *ppAllocator = nullptr;
            return hr;
        }
    }
    *ppAllocator = m_pAllocator;
    m_pAllocator->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    if (!pAllocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    IMemAllocator* old = m_pAllocator;
    // The new allocator is AddRef'd before the old one is released, so notifying the allocator
    // already held cannot free it.
    pAllocator->AddRef();
    m_pAllocator = pAllocator;
    if (old) old->Release();
    m_bReadOnly = bReadOnly;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::Receive(IMediaSample* pSample) {
    if (!pSample) return E_POINTER;
    // S_FALSE while flushing and the error codes are returned to the sender before any sample
    // property is read.
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;

    IMediaSample2* sample2 = nullptr;
    // Samples that expose IMediaSample2 fill m_SampleProps in one call. pMediaType then points at
    // the sample's own type and is valid only while the sample keeps it.
    if (SUCCEEDED(pSample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2))) &&
        sample2) {
        hr = sample2->GetProperties(sizeof m_SampleProps, reinterpret_cast<BYTE*>(&m_SampleProps));
        sample2->Release();
        if (FAILED(hr)) return hr;
    } else {
        // Otherwise the properties are rebuilt one by one from the plain IMediaSample calls.
        std::memset(&m_SampleProps, 0, sizeof m_SampleProps);
        m_SampleProps.cbData = sizeof m_SampleProps;
        m_SampleProps.dwStreamId = AM_STREAM_MEDIA;
        hr = pSample->GetTime(&m_SampleProps.tStart, &m_SampleProps.tStop);
        // VFW_S_NO_STOP_TIME is still a success, so it marks the start time as valid. Only S_OK
        // also marks the stop time valid.
        if (SUCCEEDED(hr)) m_SampleProps.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
        if (hr == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_STOPVALID;
        if (pSample->IsSyncPoint() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
        if (pSample->IsPreroll() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_PREROLL;
        if (pSample->IsDiscontinuity() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
        m_SampleProps.lActual = pSample->GetActualDataLength();
        m_SampleProps.cbBuffer = pSample->GetSize();
        pSample->GetPointer(&m_SampleProps.pbBuffer);
        AM_MEDIA_TYPE* type = nullptr;
        // A sample carrying a new type is checked against this pin before its data is accepted.
        if (pSample->GetMediaType(&type) == S_OK && type) {
            CMediaType changed(*type);
            DeleteMediaType(type);
            if (CheckMediaType(&changed) != S_OK) {
                // A rejected type sets the runtime error flag, so every later Receive fails with
                // VFW_E_RUNTIME_ERROR until EndFlush or Inactive clears it.
                m_bRunTimeError = TRUE;
                EndOfStream();
                m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
                return VFW_E_INVALIDMEDIATYPE;
            }
            m_SampleProps.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
        }
        return S_OK;
    }
    // For IMediaSample2 samples, the same type check runs on the type reported in the properties.
    if ((m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && m_SampleProps.pMediaType) {
        CMediaType changed(*m_SampleProps.pMediaType);
        if (CheckMediaType(&changed) != S_OK) {
            m_bRunTimeError = TRUE;
            EndOfStream();
            m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
            return VFW_E_INVALIDMEDIATYPE;
        }
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                                         LONG* nSamplesProcessed) {
    if (!pSamples || !nSamplesProcessed) return E_POINTER;
    HRESULT hr = S_OK;
    *nSamplesProcessed = 0;
    // Samples are handed to Receive in order. The count tells the caller how many were accepted
    // before the first result other than S_OK.
    while (nSamples-- > 0) {
        // With 5 samples where the third arrives during a flush, 2 are processed and S_FALSE is
        // returned.
        hr = Receive(pSamples[*nSamplesProcessed]);
        if (hr != S_OK) break;
        ++*nSamplesProcessed;
    }
    return hr;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::ReceiveCanBlock() {
    // The answer depends on this filter's output pins. With no output pins at all, receiving is
    // assumed to possibly block.
    int outputs = 0;
    for (int i = 0, n = m_pFilter->GetPinCount(); i < n; ++i) {
        CBasePin* pin = m_pFilter->GetPin(i);
        if (!pin || pin->Direction() != PINDIR_OUTPUT) continue;
        ++outputs;
        IPin* peer = pin->GetConnected();
        // Unconnected output pins are skipped. If every output pin is unconnected, the result is
        // S_FALSE.
        if (!peer) continue;
        IMemInputPin* input = nullptr;
        if (SUCCEEDED(peer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input))) && input) {
            HRESULT hr = input->ReceiveCanBlock();
            input->Release();
            // A downstream pin that may block, or that does not answer S_FALSE, makes this pin
            // report that it may block too.
            if (hr != S_FALSE) return S_OK;
        } else {
            // A peer without IMemInputPin cannot be asked, so blocking is assumed.
            return S_OK;
        }
    }
    return outputs == 0 ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::BeginFlush() {
    CAutoLock lock(m_pLock);
    // While this flag is set, Receive returns S_FALSE through CheckStreaming and samples are
    // dropped.
    m_bFlushing = TRUE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::EndFlush() {
    CAutoLock lock(m_pLock);
    m_bFlushing = FALSE;
    // Ending a flush also clears a runtime error left by a rejected type change, so streaming can
    // resume.
    m_bRunTimeError = FALSE;
    return S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
    if (m_pAllocator) {
        // The allocator is decommitted before it is dropped, so its samples are freed once they
        // all come back.
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
    // Deactivation clears both streaming flags, so the next run starts without a stale error or
    // flush.
    m_bRunTimeError = FALSE;
    m_bFlushing = FALSE;
    // A pin that pulls its data has no allocator to give back.
    return m_pAllocator ? m_pAllocator->Decommit() : S_OK;
}

HRESULT CBaseInputPin::CheckStreaming() {
    // The checks run in a fixed order: stopped, then flushing, then runtime error. A stopped pin
    // reports VFW_E_WRONG_STATE even while flushing.
    if (IsStopped()) return VFW_E_WRONG_STATE;
    if (m_bFlushing) return S_FALSE;
    if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

// ---- CBaseOutputPin ----
CBaseOutputPin::CBaseOutputPin(LPCTSTR objectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                               LPCWSTR pName)
    : CBasePin(objectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
    if (m_pAllocator) m_pAllocator->Release();
    if (m_pInputPin) m_pInputPin->Release();
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
    // Uses the IMemInputPin that CheckConnect obtained from the same peer, so it relies on
    // CheckConnect having run first.
    return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
    HRESULT hr = CBasePin::CheckConnect(pPin);
    if (FAILED(hr)) return hr;
    // An input pin left over from an earlier attempt is released before the new peer is queried.
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    hr = pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
    // The receiving pin must support IMemInputPin. A query that succeeds but returns null counts
    // as E_NOINTERFACE.
    if (FAILED(hr) || !m_pInputPin) {
        m_pInputPin = nullptr;
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
    if (m_pAllocator) {
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
    if (!pPin || !ppAlloc) return E_POINTER;
    // Any allocator held from before is dropped first, so a failed decision never leaves a stale
    // one in place.
    if (*ppAlloc) {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }
    ALLOCATOR_PROPERTIES props{};
    // The result is ignored. A pin that sets no requirements leaves the props zeroed, and a zero
    // alignment is raised to 1.
    pPin->GetAllocatorRequirements(&props);
    if (props.cbAlign == 0) props.cbAlign = 1;

    // The input pin's own allocator is tried first. DecideBufferSize sets the sizes on it, and
    // NotifyAllocator tells the input pin it was chosen.
    HRESULT hr = pPin->GetAllocator(ppAlloc);
    if (SUCCEEDED(hr) && *ppAlloc) {
        hr = DecideBufferSize(*ppAlloc, &props);
        if (SUCCEEDED(hr)) {
            hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
            if (SUCCEEDED(hr)) return S_OK;
        }
    }
    if (*ppAlloc) {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }
    // If the input pin's allocator is missing or fails, this pin's own allocator from
    // InitAllocator is tried with the same properties.
    hr = InitAllocator(ppAlloc);
    if (SUCCEEDED(hr) && *ppAlloc) {
        hr = DecideBufferSize(*ppAlloc, &props);
        if (SUCCEEDED(hr)) {
            hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
            if (SUCCEEDED(hr)) return S_OK;
        }
    }
    if (*ppAlloc) {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }
    // When the last step returned a success code but produced no allocator, the result is E_FAIL
    // rather than success.
    return FAILED(hr) ? hr : E_FAIL;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
    return dshow_detail::CreateMemoryAllocator(ppAlloc);
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags) {
    // The allocator exists only between connection and disconnection. GetBuffer fails too until
    // Active has committed it.
    if (!m_pAllocator) return E_NOINTERFACE;
    return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
    // Samples go through IMemInputPin, while the Deliver methods below go through the peer's IPin.
    if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
    return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    return m_Connected->NewSegment(tStart, tStop, dRate);
}

HRESULT CBaseOutputPin::Active() {
    // An unconnected output pin has no allocator. CBaseFilter only calls Active and Inactive on
    // connected pins.
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Decommit();
}

HRESULT STDMETHODCALLTYPE CBaseOutputPin::EndOfStream() {
    // Stream and flush notifications travel downstream to input pins, so an output pin refuses
    // them.
    return E_UNEXPECTED;
}
HRESULT STDMETHODCALLTYPE CBaseOutputPin::BeginFlush() {
    return E_UNEXPECTED;
}
HRESULT STDMETHODCALLTYPE CBaseOutputPin::EndFlush() {
    return E_UNEXPECTED;
}

// ---- CMediaSample ----
namespace {
HRESULT FlagAnswer(DWORD flags, DWORD flag) {
    // Maps a flag bit to the S_OK or S_FALSE convention used by the Is methods.
    return (flags & flag) ? S_OK : S_FALSE;
}
HRESULT PutFlag(DWORD& flags, DWORD flag, BOOL on) {
    if (on)
        flags |= flag;
    else
        flags &= ~flag;
    return S_OK;
}
} // namespace

// The buffer is not owned by the sample. For allocator samples it lies inside the allocator's
// block.
CMediaSample::CMediaSample(LPCTSTR, CBaseAllocator* pAllocator, HRESULT*, LPBYTE pBuffer, LONG length)
    : m_pBuffer(pBuffer), m_cbBuffer(length), m_pAllocator(pAllocator) {
    dshow_detail::CountObject(1);
}

CMediaSample::~CMediaSample() {
    // Frees the sample's own copy of a changed media type.
    DeleteMediaType(m_pMediaType);
    dshow_detail::CountObject(-1);
}

HRESULT STDMETHODCALLTYPE CMediaSample::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMediaSample || riid == IID_IMediaSample2)
        return GetInterface(static_cast<IMediaSample2*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CMediaSample::AddRef() {
    return ULONG(++m_cRef);
}

ULONG STDMETHODCALLTYPE CMediaSample::Release() {
    LONG r = --m_cRef;
    if (r == 0) {
        // At zero the sample is reset for reuse. Flags, the type change, the stream id and the
        // media time are cleared, but the buffer and its size stay.
        if (m_dwFlags & AM_SAMPLE_TYPECHANGED) SetMediaType(nullptr);
        m_dwFlags = 0;
        m_dwTypeSpecificFlags = 0;
        m_dwStreamId = AM_STREAM_MEDIA;
        m_bMediaTimeValid = FALSE;
        // Allocator samples go back to the free list instead of being deleted, and GetBuffer sets
        // their count back to 1. Samples without an allocator delete themselves.
        if (m_pAllocator)
            m_pAllocator->ReleaseBuffer(this);
        else
            delete this;
    }
    return ULONG(r);
}

HRESULT CMediaSample::SetPointer(BYTE* ptr, LONG cBytes) {
    // The new pointer and size replace the old ones, and the whole buffer counts as valid data.
    if (cBytes < 0) return VFW_E_BUFFER_OVERFLOW;
    m_pBuffer = ptr;
    m_cbBuffer = cBytes;
    m_lActual = cBytes;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetPointer(BYTE** ppBuffer) {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = m_pBuffer;
    return S_OK;
}

LONG STDMETHODCALLTYPE CMediaSample::GetSize() {
    return m_cbBuffer;
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    if (!(m_dwFlags & AM_SAMPLE_TIMEVALID)) return VFW_E_SAMPLE_TIME_NOT_SET;
    if (pTimeStart) *pTimeStart = m_Start;
    // Without a stop time, the end is reported as start plus 1 together with VFW_S_NO_STOP_TIME. A
    // start of 100 gives an end of 101.
    if (!(m_dwFlags & AM_SAMPLE_STOPVALID)) {
        if (pTimeEnd) *pTimeEnd = m_Start + 1;
        return VFW_S_NO_STOP_TIME;
    }
    if (pTimeEnd) *pTimeEnd = m_End;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    // A null start clears both times. A start with no end keeps the start and clears only the stop
    // time.
    if (!pTimeStart) {
        m_dwFlags &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
    } else if (!pTimeEnd) {
        m_Start = *pTimeStart;
        m_dwFlags |= AM_SAMPLE_TIMEVALID;
        m_dwFlags &= ~AM_SAMPLE_STOPVALID;
    } else {
        m_Start = *pTimeStart;
        m_End = *pTimeEnd;
        m_dwFlags |= AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::IsSyncPoint() {
    return FlagAnswer(m_dwFlags, AM_SAMPLE_SPLICEPOINT);
}
HRESULT STDMETHODCALLTYPE CMediaSample::SetSyncPoint(BOOL bIsSyncPoint) {
    return PutFlag(m_dwFlags, AM_SAMPLE_SPLICEPOINT, bIsSyncPoint);
}
HRESULT STDMETHODCALLTYPE CMediaSample::IsPreroll() {
    return FlagAnswer(m_dwFlags, AM_SAMPLE_PREROLL);
}
HRESULT STDMETHODCALLTYPE CMediaSample::SetPreroll(BOOL bIsPreroll) {
    return PutFlag(m_dwFlags, AM_SAMPLE_PREROLL, bIsPreroll);
}

LONG STDMETHODCALLTYPE CMediaSample::GetActualDataLength() {
    return m_lActual;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetActualDataLength(LONG length) {
    // The valid length must lie between 0 and the buffer size, inclusive.
    if (length < 0 || length > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
    m_lActual = length;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
    if (!ppMediaType) return E_POINTER;
    *ppMediaType = nullptr;
    // S_FALSE means the type did not change. The copy returned otherwise is the caller's to free
    // with DeleteMediaType.
    if (!(m_dwFlags & AM_SAMPLE_TYPECHANGED) || !m_pMediaType) return S_FALSE;
    *ppMediaType = CreateMediaType(m_pMediaType);
    return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
    // The sample keeps its own copy, so the caller's type may be freed after the call. A null type
    // clears the change flag.
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
    if (!pMediaType) {
        m_dwFlags &= ~AM_SAMPLE_TYPECHANGED;
        return S_OK;
    }
    m_pMediaType = CreateMediaType(pMediaType);
    // If the copy fails, the change flag is cleared so that flag and pointer always agree.
    if (!m_pMediaType) {
        m_dwFlags &= ~AM_SAMPLE_TYPECHANGED;
        return E_OUTOFMEMORY;
    }
    m_dwFlags |= AM_SAMPLE_TYPECHANGED;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::IsDiscontinuity() {
    return FlagAnswer(m_dwFlags, AM_SAMPLE_DATADISCONTINUITY);
}
HRESULT STDMETHODCALLTYPE CMediaSample::SetDiscontinuity(BOOL bDiscontinuity) {
    return PutFlag(m_dwFlags, AM_SAMPLE_DATADISCONTINUITY, bDiscontinuity);
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    if (!m_bMediaTimeValid) return VFW_E_MEDIA_TIME_NOT_SET;
    if (pTimeStart) *pTimeStart = m_MediaStart;
    // m_MediaEnd holds a length relative to the start. Setting 1000 to 1500 stores 500, and 1500
    // is returned here.
    if (pTimeEnd) *pTimeEnd = m_MediaStart + m_MediaEnd;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    if (!pTimeStart) {
        m_bMediaTimeValid = FALSE;
        return S_OK;
    }
    if (!pTimeEnd) return E_POINTER;
    m_MediaStart = *pTimeStart;
    m_MediaEnd = LONG(*pTimeEnd - *pTimeStart);
    m_bMediaTimeValid = TRUE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetProperties(DWORD cbProperties, BYTE* pbProperties) {
    // A zero size asks for nothing and succeeds, even with a null buffer.
    if (cbProperties == 0) return S_OK;
    if (!pbProperties) return E_POINTER;
    AM_SAMPLE2_PROPERTIES props{};
    // Only the first cbProperties bytes are copied, capped at the structure size, and cbData
    // reports how many were written.
    props.cbData = cbProperties < sizeof props ? cbProperties : DWORD(sizeof props);
    props.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
    props.dwSampleFlags = m_dwFlags;
    props.lActual = m_lActual;
    props.tStart = m_Start;
    props.tStop = m_End;
    props.dwStreamId = m_dwStreamId;
    // The type pointer is the sample's own copy, not a new one, so it is valid only while the
    // sample keeps it.
    props.pMediaType = (m_dwFlags & AM_SAMPLE_TYPECHANGED) ? m_pMediaType : nullptr;
    props.pbBuffer = m_pBuffer;
    props.cbBuffer = m_cbBuffer;
    std::memcpy(pbProperties, &props, props.cbData);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetProperties(DWORD cbProperties, const BYTE* pbProperties) {
    if (cbProperties == 0) return S_OK;
    if (!pbProperties) return E_POINTER;
    AM_SAMPLE2_PROPERTIES props{};
    // A short buffer fills only the leading fields, and the rest of props stays zeroed.
    std::memcpy(&props, pbProperties, cbProperties < sizeof props ? cbProperties : sizeof props);
    const size_t had = cbProperties < sizeof props ? cbProperties : sizeof props;
    // A field is applied only when the supplied bytes reach its end. A buffer that ends after
    // lActual updates the flags and the length but leaves the times unchanged.
    auto covers = [had](size_t end) { return had >= end; };
    if (covers(offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags) + sizeof(DWORD))) {
        m_dwTypeSpecificFlags = props.dwTypeSpecificFlags;
        // The type-changed bit cannot be set or cleared through the flags. It follows SetMediaType
        // below, so the flag and the stored type stay consistent.
        m_dwFlags =
            (m_dwFlags & AM_SAMPLE_TYPECHANGED) | (props.dwSampleFlags & ~DWORD(AM_SAMPLE_TYPECHANGED));
    }
    if (covers(offsetof(AM_SAMPLE2_PROPERTIES, lActual) + sizeof(LONG))) {
        // An out-of-range length stops the update. The flags applied just before it stay changed.
        if (props.lActual < 0 || props.lActual > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
        m_lActual = props.lActual;
    }
    if (covers(offsetof(AM_SAMPLE2_PROPERTIES, tStop) + sizeof(REFERENCE_TIME))) {
        m_Start = props.tStart;
        m_End = props.tStop;
    }
    if (covers(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId) + sizeof(DWORD))) m_dwStreamId = props.dwStreamId;
    // A type is taken only when the caller's flags mark it as changed. The pointer and buffer size
    // fields are never applied.
    if (covers(offsetof(AM_SAMPLE2_PROPERTIES, pMediaType) + sizeof(void*)) &&
        (props.dwSampleFlags & AM_SAMPLE_TYPECHANGED)) {
        HRESULT hr = SetMediaType(props.pMediaType);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// ---- Allocators ----
void CBaseAllocator::CSampleList::Remove(CMediaSample* pSample) {
    // Walks the links through a pointer-to-pointer, so removing the head needs no special case. A
    // sample not on the list is ignored.
    CMediaSample** link = &m_List;
    while (*link && *link != pSample)
        link = &(*link)->m_pNext;
    if (*link) {
        *link = pSample->m_pNext;
        --m_nOnList;
    }
}

// The HRESULT pointer and both flags are accepted and not used.
CBaseAllocator::CBaseAllocator(LPCTSTR name, LPUNKNOWN outer, HRESULT*, BOOL, BOOL) : CUnknown(name, outer) {}

CBaseAllocator::~CBaseAllocator() = default;

HRESULT STDMETHODCALLTYPE CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                                        ALLOCATOR_PROPERTIES* pActual) {
    if (!pRequest || !pActual) return E_POINTER;
    CAutoLock lock(&m_csLock);
    // Properties can change only while the allocator is decommitted and every sample is back on
    // the free list.
    if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
    if (m_lAllocated != m_lFree.GetCount()) return VFW_E_BUFFERS_OUTSTANDING;
    *pActual = *pRequest;
    m_lSize = pRequest->cbBuffer;
    m_lCount = pRequest->cBuffers;
    m_lAlignment = pRequest->cbAlign;
    m_lPrefix = pRequest->cbPrefix;
    m_bChanged = TRUE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
    if (!pProps) return E_POINTER;
    CAutoLock lock(&m_csLock);
    pProps->cBuffers = m_lCount;
    pProps->cbBuffer = m_lSize;
    pProps->cbAlign = m_lAlignment;
    pProps->cbPrefix = m_lPrefix;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::Commit() {
    CAutoLock lock(&m_csLock);
    // Committing twice is harmless. Only the first commit allocates and takes the extra reference.
    if (m_bCommitted) return S_OK;
    m_bCommitted = TRUE;
    // Recommitting while a decommit waits for samples just cancels the wait. The buffers and the
    // extra reference from the first commit are still in place.
    if (m_bDecommitInProgress) {
        m_bDecommitInProgress = FALSE;
        return S_OK;
    }
    HRESULT hr = Alloc();
    // A failed Alloc leaves the allocator uncommitted and takes no reference.
    if (FAILED(hr)) {
        m_bCommitted = FALSE;
        return hr;
    }
    AddRef(); // a committed allocator stays alive until its samples are back
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::Decommit() {
    bool release = false;
    {
        CAutoLock lock(&m_csLock);
        if (!m_bCommitted) return S_OK;
        m_bCommitted = FALSE;
        // With samples still outstanding, freeing is deferred until ReleaseBuffer gets the last
        // one back.
        if (m_lFree.GetCount() < m_lAllocated) {
            m_bDecommitInProgress = TRUE;
        } else {
            m_bDecommitInProgress = FALSE;
            Free();
            release = true;
        }
        // Threads blocked in GetBuffer wake and see the allocator is no longer committed, so they
        // return VFW_E_NOT_COMMITTED.
        m_freeChanged.notify_all();
    }
    // The commit reference is dropped outside the lock because this Release may delete the
    // allocator, lock included.
    if (release) Release();
    return S_OK;
}

namespace {
// Adapts a CCritSec to the lock and unlock interface of std::unique_lock, so m_freeChanged can
// wait on the allocator's own lock.
struct CritSecLockable {
    CCritSec* section;
    void lock() { section->Lock(); }
    void unlock() { section->Unlock(); }
};
} // namespace

HRESULT STDMETHODCALLTYPE CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME*, REFERENCE_TIME*,
                                                    DWORD dwFlags) {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = nullptr;
    CritSecLockable lockable{&m_csLock};
    std::unique_lock<CritSecLockable> lock(lockable);
    for (;;) {
        // Commitment is rechecked after every wake, so a Decommit during the wait ends it with
        // VFW_E_NOT_COMMITTED.
        if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
        CMediaSample* sample = m_lFree.RemoveHead();
        if (sample) {
            // A sample on the free list has reached zero references, so it is handed out with a
            // count of exactly 1.
            sample->m_cRef = 1;
            *ppBuffer = sample;
            return S_OK;
        }
        // With AM_GBF_NOWAIT the caller gets VFW_E_TIMEOUT at once instead of blocking. The time
        // arguments are ignored.
        if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
        m_freeChanged.wait(lock);
    }
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
    if (!pBuffer) return E_POINTER;
    bool release = false;
    {
        CAutoLock lock(&m_csLock);
        // Called from CMediaSample::Release when a sample's count reaches zero. The sample goes
        // back on the free list, and one waiter can take it.
        m_lFree.Add(static_cast<CMediaSample*>(pBuffer));
        m_freeChanged.notify_all();
        // The last sample returning during a pending decommit frees the buffers and drops the
        // commit reference, outside the lock as in Decommit.
        if (m_bDecommitInProgress && m_lFree.GetCount() == m_lAllocated) {
            Free();
            m_bDecommitInProgress = FALSE;
            release = true;
        }
    }
    if (release) Release();
    return S_OK;
}

HRESULT CBaseAllocator::Alloc() {
    CAutoLock lock(&m_csLock);
    // Count, size and alignment must all be positive before anything is allocated.
    if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0) return VFW_E_SIZENOTSET;
    // S_FALSE means the existing samples can be reused: all of them are free, none of the
    // properties changed, and there are as many as requested.
    if (m_lFree.GetCount() == m_lAllocated && !m_bChanged && m_lAllocated == m_lCount) return S_FALSE;
    return S_OK;
}

CMemAllocator::CMemAllocator(LPCTSTR name, LPUNKNOWN outer, HRESULT* phr)
    : CBaseAllocator(name, outer, phr) {}

CMemAllocator::~CMemAllocator() {
    ReallyFree();
}

CUnknown* WINAPI CMemAllocator::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    HRESULT ignored = S_OK;
    // A null phr is replaced by a local, so the constructor always has somewhere to write.
    return new CMemAllocator("CMemAllocator", outer, phr ? phr : &ignored);
}

HRESULT STDMETHODCALLTYPE CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                                       ALLOCATOR_PROPERTIES* pActual) {
    if (!pRequest || !pActual) return E_POINTER;
    CAutoLock lock(&m_csLock);
    if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
    if (m_lAllocated != m_lFree.GetCount()) return VFW_E_BUFFERS_OUTSTANDING;
    const LONG align = pRequest->cbAlign;
    // The alignment must be a positive power of two. For 24, 24 & 23 is 16, so it is rejected.
    if (align <= 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
    if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) return E_INVALIDARG;
    long long size = (long long)pRequest->cbBuffer + pRequest->cbPrefix;
    // The buffer plus prefix is rounded up to the alignment, and the prefix is then taken back
    // off. A request of 100 bytes with prefix 4 and align 32 rounds 104 up to 128, and 124 is
    // granted.
    if (size % align) size += align - size % align;
    size -= pRequest->cbPrefix;
    // A granted size that does not fit in a LONG is reported as E_OUTOFMEMORY.
    if (size > 0x7FFFFFFFLL) return E_OUTOFMEMORY;
    pActual->cbBuffer = m_lSize = LONG(size);
    pActual->cBuffers = m_lCount = pRequest->cBuffers;
    pActual->cbAlign = m_lAlignment = align;
    pActual->cbPrefix = m_lPrefix = pRequest->cbPrefix;
    m_bChanged = TRUE;
    return S_OK;
}

HRESULT CMemAllocator::Alloc() {
    CAutoLock lock(&m_csLock);
    HRESULT hr = CBaseAllocator::Alloc();
    if (FAILED(hr)) return hr;
    // The base check found the existing samples reusable, so nothing is rebuilt.
    if (hr == S_FALSE) return S_OK;
    // Old samples and memory are discarded before new ones are made for the new properties.
    if (m_pBuffer || m_lAllocated) ReallyFree();

    long long stride = (long long)m_lSize + m_lPrefix;
    // Each sample's slot, prefix included, is rounded up to the alignment. With size 124, prefix 4
    // and align 32, the stride is 128.
    if (m_lAlignment > 1 && stride % m_lAlignment) stride += m_lAlignment - stride % m_lAlignment;
    const long long total = stride * m_lCount;
    // The whole block must be positive and at most 2^31 bytes. Three slots of 128 bytes need 384.
    if (total <= 0 || total > (1LL << 31)) return E_OUTOFMEMORY;
    // The block is aligned to at least 16 bytes. It comes from posix_memalign, so it is released
    // with std::free in ReallyFree.
    size_t alignment = m_lAlignment > 16 ? size_t(m_lAlignment) : 16;
    void* block = nullptr;
    if (posix_memalign(&block, alignment, size_t(total)) != 0 || !block) return E_OUTOFMEMORY;
    m_pBuffer = static_cast<LPBYTE>(block);
    for (LONG i = 0; i < m_lCount; ++i) {
        HRESULT sampleHr = S_OK;
        // Sample i starts after its slot's prefix. With a stride of 128 and a prefix of 4, sample
        // 1 begins at offset 132.
        auto* sample = new CMediaSample("Default memory media sample", this, &sampleHr,
                                        m_pBuffer + stride * i + m_lPrefix, m_lSize);
        m_lFree.Add(sample);
        ++m_lAllocated;
    }
    // The samples now match the properties, so the next Commit can reuse them.
    m_bChanged = FALSE;
    return S_OK;
}

void CMemAllocator::Free() {
    // Memory stays until the properties change or the allocator goes.
}

void CMemAllocator::ReallyFree() {
    // Only samples on the free list are deleted here, and the allocator's count of samples is set
    // back to zero.
    while (CMediaSample* sample = m_lFree.RemoveHead())
        delete sample;
    m_lAllocated = 0;
    if (m_pBuffer) std::free(m_pBuffer);
    m_pBuffer = nullptr;
}

HRESULT dshow_detail::CreateMemoryAllocator(IMemAllocator** ppAllocator) {
    if (!ppAllocator) return E_POINTER;
    HRESULT hr = S_OK;
    // The allocator is created unaggregated. The HRESULT from its constructor decides whether it
    // is kept.
    auto* allocator = new CMemAllocator("CMemAllocator", nullptr, &hr);
    if (FAILED(hr)) {
        delete allocator;
        *ppAllocator = nullptr;
        return hr;
    }
    // The interface pointer returned carries the reference taken by this query.
    hr = allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(ppAllocator));
    if (FAILED(hr)) delete allocator;
    return hr;
}

// ---- Position pass-through ----
namespace {

// Answers IMediaSeeking on behalf of the object that owns it. Every call is forwarded to whatever
// pin is currently connected upstream of the given input pin, so nothing is cached between calls.
class PosPassThru : public CUnknown, public IMediaSeeking {
  public:
    // Always aggregated by owner. The input pin is kept without a reference, so it must outlive
    // this object.
    PosPassThru(LPUNKNOWN owner, IPin* inputPin) : CUnknown("PosPassThru", owner), input_(inputPin) {}

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* p) override {
        return Pass([&](IMediaSeeking* s) { return s->GetCapabilities(p); });
    }
    HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* p) override {
        return Pass([&](IMediaSeeking* s) { return s->CheckCapabilities(p); });
    }
    HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* f) override {
        return Pass([&](IMediaSeeking* s) { return s->IsFormatSupported(f); });
    }
    HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* f) override {
        return Pass([&](IMediaSeeking* s) { return s->QueryPreferredFormat(f); });
    }
    HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* f) override {
        return Pass([&](IMediaSeeking* s) { return s->GetTimeFormat(f); });
    }
    HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* f) override {
        return Pass([&](IMediaSeeking* s) { return s->IsUsingTimeFormat(f); });
    }
    HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* f) override {
        return Pass([&](IMediaSeeking* s) { return s->SetTimeFormat(f); });
    }
    HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* d) override {
        return Pass([&](IMediaSeeking* s) { return s->GetDuration(d); });
    }
    HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* p) override {
        return Pass([&](IMediaSeeking* s) { return s->GetStopPosition(p); });
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* p) override {
        return Pass([&](IMediaSeeking* s) { return s->GetCurrentPosition(p); });
    }
    HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG src,
                                                const GUID* sf) override {
        return Pass([&](IMediaSeeking* s) { return s->ConvertTimeFormat(t, tf, src, sf); });
    }
    HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* c, DWORD cf, LONGLONG* st, DWORD sf) override {
        return Pass([&](IMediaSeeking* s) { return s->SetPositions(c, cf, st, sf); });
    }
    HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* c, LONGLONG* st) override {
        return Pass([&](IMediaSeeking* s) { return s->GetPositions(c, st); });
    }
    HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* e, LONGLONG* l) override {
        return Pass([&](IMediaSeeking* s) { return s->GetAvailable(e, l); });
    }
    HRESULT STDMETHODCALLTYPE SetRate(double r) override {
        return Pass([&](IMediaSeeking* s) { return s->SetRate(r); });
    }
    HRESULT STDMETHODCALLTYPE GetRate(double* r) override {
        return Pass([&](IMediaSeeking* s) { return s->GetRate(r); });
    }
    HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* p) override {
        return Pass([&](IMediaSeeking* s) { return s->GetPreroll(p); });
    }

  private:
    template <class F> HRESULT Pass(F call) {
        IPin* upstream = nullptr;
        // The upstream pin is looked up on every call, so reconnecting the input pin needs no
        // update here. An unconnected input gives VFW_E_NOT_CONNECTED.
        if (FAILED(input_->ConnectedTo(&upstream)) || !upstream) return VFW_E_NOT_CONNECTED;
        IMediaSeeking* seeking = nullptr;
        HRESULT hr = upstream->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
        // The reference to the upstream pin is dropped once its seeking interface is held, and
        // that interface is released after the single forwarded call.
        upstream->Release();
        // An upstream pin without IMediaSeeking makes every forwarded call return E_NOTIMPL.
        if (FAILED(hr) || !seeking) return E_NOTIMPL;
        hr = call(seeking);
        seeking->Release();
        return hr;
    }

    IPin* input_;
};

} // namespace

CUnknown* CreatePosPassThru(LPUNKNOWN owner, IPin* inputPin, HRESULT* phr) {
    // Both an owner and an input pin are required, because the object is always aggregated and
    // always forwards through that pin.
    if (!owner || !inputPin) {
        if (phr) *phr = E_POINTER;
        return nullptr;
    }
    return new PosPassThru(owner, inputPin);
}
