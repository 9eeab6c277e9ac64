// The filter graph manager: filters, connections (direct and through inserted filters), state
// changes from the renderers upstream, completion events, positions, and the system clock.
#include "platform/dshow_base.h"
#include "platform/dshow_internal.h"
#include "platform/dshow_thread.h"
#include "platform/win32_kernel.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// ---- Registry of filters for intelligent connect ----
struct RegistryEntry {
    // RegisterDShowFilter keys entries on this value, so registering the same CLSID again replaces
    // the maker instead of adding a second entry.
    CLSID clsid;
    // MakeRegistered calls this each time the entry is tried, so every try works on a fresh filter
    // instance.
    DShowFilterMaker maker;
    // An empty name makes MakeRegistered pass null to AddFilter, which then uses its default base
    // name.
    std::u16string name;
};
// Guards the vector returned by Registry(). RegisterDShowFilter, UnregisterDShowFilter and
// RegistrySnapshot take it.
std::mutex g_registryMutex;
// A function-local static, so the vector is built on first use.
std::vector<RegistryEntry>& Registry() {
    static std::vector<RegistryEntry> entries;
    return entries;
}

// Returns a copy of the registry taken under the mutex. ForEachCandidate can then create filters
// and connect pins without holding g_registryMutex. A registration made during that loop shows up
// only in later snapshots.
std::vector<RegistryEntry> RegistrySnapshot() {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    return Registry();
}

// ---- System clock ----
class SystemClock : public CUnknown, public IReferenceClock {
  public:
    // Created with no outer unknown, so its own NonDelegating methods answer for it.
    SystemClock() : CUnknown("SystemClock", nullptr) {}
    // Sets stop_ and wakes the condition under mutex_ so the loop's while check sees it. It then
    // joins, so Loop is never left running against a destroyed object.
    ~SystemClock() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            cond_.notify_all();
        }
        thread_.Join();
    }

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    // Reports Now(), in 100-ns units, taken from the performance counter.
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTime) override {
        if (!pTime) return E_POINTER;
        *pTime = Now();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                                         DWORD_PTR* pdwAdviseCookie) override {
        if (!pdwAdviseCookie) return E_POINTER;
        // The due time is baseTime + streamTime, and a sum at or below zero is rejected. The
        // advise is added with period 0, which Loop treats as one-shot and erases after signalling
        // it once.
        if (!hEvent || baseTime + streamTime <= 0) return E_INVALIDARG;
        return Add(baseTime + streamTime, 0, hEvent, pdwAdviseCookie);
    }

    HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                             HSEMAPHORE hSemaphore, DWORD_PTR* pdwAdviseCookie) override {
        if (!pdwAdviseCookie) return E_POINTER;
        // The period must be positive because Loop advances the due time by it after each signal.
        // A start time of 0 is allowed.
        if (!hSemaphore || startTime < 0 || periodTime <= 0) return E_INVALIDARG;
        return Add(startTime, periodTime, hSemaphore, pdwAdviseCookie);
    }

    // Removes the first advise with this cookie. S_FALSE means nothing matched, for example a
    // one-shot advise that Loop has already fired and erased.
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR dwAdviseCookie) override {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = advises_.begin(); it != advises_.end(); ++it) {
            if (it->cookie == dwAdviseCookie) {
                advises_.erase(it);
                return S_OK;
            }
        }
        return S_FALSE;
    }

  private:
    // One pending notification. period is 0 for one-shot advises. handle holds the caller's event
    // or semaphore handle, and Loop passes it to SetEvent.
    struct Advise {
        DWORD_PTR cookie;
        REFERENCE_TIME due;
        REFERENCE_TIME period;
        DWORD_PTR handle;
    };

    // The count is split into whole seconds plus a remainder before multiplying by UNITS, which
    // keeps large counts from overflowing. With frequency 10,000,000 and count 25,000,000 this
    // gives 2*UNITS + 5,000,000*UNITS/10,000,000 = 25,000,000 units, i.e. 2.5 s.
    REFERENCE_TIME Now() {
        LARGE_INTEGER count{}, frequency{};
        QueryPerformanceCounter(&count);
        QueryPerformanceFrequency(&frequency);
        REFERENCE_TIME t = 0;
        // A zero frequency leaves t at 0; the clamp below then returns the last reported time.
        if (frequency.QuadPart > 0)
            t = REFERENCE_TIME(count.QuadPart / frequency.QuadPart) * UNITS +
                REFERENCE_TIME(count.QuadPart % frequency.QuadPart) * UNITS / frequency.QuadPart;
        // This uses a separate mutex from mutex_ because Loop calls Now() while holding mutex_.
        // std::mutex is not recursive, so reusing mutex_ would deadlock.
        std::lock_guard<std::mutex> lock(timeMutex_);
        if (t < last_) t = last_; // never runs backwards
        last_ = t;
        return t;
    }

    // Cookies start at 1 and only grow. The worker thread starts lazily with the first advise, so
    // a clock nobody advises never spawns one.
    HRESULT Add(REFERENCE_TIME due, REFERENCE_TIME period, DWORD_PTR handle, DWORD_PTR* cookie) {
        std::lock_guard<std::mutex> lock(mutex_);
        *cookie = ++nextCookie_;
        advises_.push_back({*cookie, due, period, handle});
        if (!thread_.Joinable()) thread_.Start([this] { Loop(); });
        // Wakes a waiting Loop so it recomputes its sleep for the new, possibly earlier, due time.
        cond_.notify_all();
        return S_OK;
    }

    // Runs on the worker thread. It holds mutex_ throughout, except inside wait_for, so Add and
    // Unadvise can only change advises_ while the loop sleeps.
    void Loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            REFERENCE_TIME now = Now();
            // The loop wakes at least every 10 ms even when no advise is due sooner.
            REFERENCE_TIME next = now + 10 * MILLISECONDS;
            for (size_t i = 0; i < advises_.size();) {
                Advise& a = advises_[i];
                if (a.due <= now) {
                    SetEvent(reinterpret_cast<HANDLE>(a.handle));
                    if (a.period > 0) {
                        // A periodic advise moves forward one period per pass. If it is several
                        // periods behind, each pass fires once, with the 1 ms minimum wait between
                        // passes, until it catches up.
                        a.due += a.period;
                    } else {
                        // The erase shifts the next element into slot i, so continue skips the ++i
                        // and re-examines that slot.
                        advises_.erase(advises_.begin() + long(i));
                        continue;
                    }
                }
                next = std::min(next, a.due);
                ++i;
            }
            // The wait is at least 1 ms even when something is already due. Dividing by 10
            // converts 100-ns units to microseconds: 10 ms = 100,000 units = 10,000 µs.
            REFERENCE_TIME waitUnits = std::max<REFERENCE_TIME>(next - now, MILLISECONDS);
            cond_.wait_for(lock, std::chrono::microseconds(waitUnits / 10));
        }
    }

    // Guards advises_, nextCookie_ and stop_, and is the mutex the condition variable waits on.
    std::mutex mutex_;
    // Guards only last_, which keeps Now() monotonic across threads.
    std::mutex timeMutex_;
    std::condition_variable cond_;
    std::vector<Advise> advises_;
    DWORD_PTR nextCookie_ = 0;
    REFERENCE_TIME last_ = 0;
    bool stop_ = false;
    DShowThread thread_;
};

// ---- Helpers over pins ----
std::vector<IPin*> FilterPins(IBaseFilter* filter, PIN_DIRECTION dir, bool unconnectedOnly) {
    // Each returned pin carries the reference the enumerator handed out, so callers must give the
    // vector to ReleaseAll. Pins whose direction query fails are dropped. With unconnectedOnly
    // set, any pin that reports a peer is also dropped.
    std::vector<IPin*> pins;
    IEnumPins* pinEnum = nullptr;
    // If enumeration cannot start, the result is simply an empty vector.
    if (FAILED(filter->EnumPins(&pinEnum)) || !pinEnum) return pins;
    IPin* pin = nullptr;
    // Fetches one pin at a time and stops on any result other than S_OK, whether the end (S_FALSE)
    // or an error.
    while (pinEnum->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        bool keep = SUCCEEDED(pin->QueryDirection(&d)) && d == dir;
        if (keep && unconnectedOnly) {
            IPin* peer = nullptr;
            // Only whether a peer exists matters, so the reference ConnectedTo added is dropped at
            // once.
            if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
                peer->Release();
                keep = false;
            }
        }
        if (keep)
            pins.push_back(pin);
        else
            pin->Release();
    }
    pinEnum->Release();
    return pins;
}

// Clears the vector after releasing, so a second call on it releases nothing twice.
void ReleaseAll(std::vector<IPin*>& pins) {
    for (IPin* p : pins)
        p->Release();
    pins.clear();
}

// The returned pointer carries no reference of its own. Callers compare it against filters_ or use
// it while something else keeps the filter alive.
IBaseFilter* PinFilter(IPin* pin) {
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
    IBaseFilter* f = info.pFilter;
    if (f) f->Release(); // the graph holds it
    return f;
}

// Returns the major type of the first media type the pin offers, or GUID_NULL when it offers none.
// Failed streams are classified by this value in PartialResult.
GUID PreferredMajorType(IPin* pin) {
    GUID major = GUID_NULL;
    IEnumMediaTypes* types = nullptr;
    if (SUCCEEDED(pin->EnumMediaTypes(&types)) && types) {
        AM_MEDIA_TYPE* mt = nullptr;
        if (types->Next(1, &mt, nullptr) == S_OK && mt) {
            major = mt->majortype;
            DeleteMediaType(mt);
        }
        types->Release();
    }
    return major;
}

// The recursion limit for ConnectThrough and RenderPin. Depths 0 through 4 may insert a filter and
// depth 5 fails, so one call chain inserts at most five filters.
const int kMaxChain = 5;
// RunAt adds this when it picks the start itself, so stream time 0 falls 10 ms after the clock
// reading it took.
const REFERENCE_TIME kStartDelay = 10 * MILLISECONDS;

// ---- Filter enumerator ----
class FilterEnum : public IEnumFilters {
  public:
    // Holds its own reference on every filter in the list for its lifetime. The list is a copy
    // taken by EnumFilters, so filters added or removed later do not appear in it.
    explicit FilterEnum(std::vector<IBaseFilter*> filters, size_t position = 0)
        : filters_(std::move(filters)), position_(position) {
        // Paired with CountObject(-1) in the destructor.
        dshow_detail::CountObject(1);
        for (IBaseFilter* f : filters_)
            f->AddRef();
    }
    ~FilterEnum() override {
        for (IBaseFilter* f : filters_)
            f->Release();
        dshow_detail::CountObject(-1);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IEnumFilters)
            return GetInterface(static_cast<IEnumFilters*>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // refs_ starts at 1, so the creator owns the first reference, and the object deletes itself
    // when the count reaches zero.
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG r = --refs_;
        if (r == 0) delete this;
        return ULONG(r);
    }
    // Each filter handed out is AddRef'd for the caller. The result is S_FALSE when fewer than
    // cFilters remain, with the real count in *pcFetched.
    HRESULT STDMETHODCALLTYPE Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) override {
        if (!ppFilter) return E_POINTER;
        // A null count pointer is accepted only when a single filter is requested.
        if (!pcFetched && cFilters > 1) return E_INVALIDARG;
        ULONG fetched = 0;
        while (fetched < cFilters && position_ < filters_.size()) {
            IBaseFilter* f = filters_[position_++];
            f->AddRef();
            ppFilter[fetched++] = f;
        }
        if (pcFetched) *pcFetched = fetched;
        return fetched == cFilters ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG cFilters) override {
        // A skip past the end clamps. With 3 filters, position 2 and a skip of 5, position becomes
        // 3 and the result is S_FALSE.
        if (position_ + cFilters > filters_.size()) {
            position_ = filters_.size();
            return S_FALSE;
        }
        position_ += cFilters;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        position_ = 0;
        return S_OK;
    }
    // The clone copies the list and current position; its constructor takes another reference on
    // every filter.
    HRESULT STDMETHODCALLTYPE Clone(IEnumFilters** ppEnum) override {
        if (!ppEnum) return E_POINTER;
        *ppEnum = new FilterEnum(filters_, position_);
        return S_OK;
    }

  private:
    std::vector<IBaseFilter*> filters_;
    size_t position_;
    std::atomic<LONG> refs_{1};
};

// ---- The graph ----
class FilterGraph : public CUnknown,
                    public IGraphBuilder,
                    public IMediaControl,
                    public IMediaEventEx,
                    public IMediaSeeking,
                    public IMediaFilter,
                    public IBasicAudio,
                    public IMediaEventSink {
  public:
    FilterGraph() : CUnknown("FilterGraph", nullptr) {}

    // Stops the graph first so no filter streams while its pins are torn down. All connections are
    // broken in one pass before any filter is released in the next, because connected pins hold
    // references across filters.
    ~FilterGraph() override {
        StopAll();
        // Connections hold references between filters: break them all before letting go.
        for (auto& e : filters_) {
            std::vector<IPin*> pins = FilterPins(e.filter, PINDIR_INPUT, false);
            std::vector<IPin*> outs = FilterPins(e.filter, PINDIR_OUTPUT, false);
            pins.insert(pins.end(), outs.begin(), outs.end());
            for (IPin* p : pins)
                p->Disconnect();
            ReleaseAll(pins);
        }
        for (auto& e : filters_) {
            // Clears each filter's clock and graph pointer before dropping the graph's reference,
            // so no filter keeps a pointer to this graph.
            e.filter->SetSyncSource(nullptr);
            e.filter->JoinFilterGraph(nullptr, nullptr);
            e.filter->Release();
        }
        filters_.clear();
        if (clock_) clock_->Release();
    }

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IFilterGraph || riid == IID_IGraphBuilder)
            return GetInterface(static_cast<IGraphBuilder*>(this), ppv);
        if (riid == IID_IMediaControl) return GetInterface(static_cast<IMediaControl*>(this), ppv);
        // Several of the implemented interfaces derive from IDispatch, so the cast goes through
        // IMediaControl to pick one base unambiguously.
        if (riid == IID_IDispatch)
            return GetInterface(static_cast<IDispatch*>(static_cast<IMediaControl*>(this)), ppv);
        if (riid == IID_IMediaEvent || riid == IID_IMediaEventEx)
            return GetInterface(static_cast<IMediaEventEx*>(this), ppv);
        if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
        if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
        if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
        if (riid == IID_IBasicAudio) return GetInterface(static_cast<IBasicAudio*>(this), ppv);
        if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    // ---- IDispatch (not automated) ----
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
        // Reports no type information, and the other IDispatch methods return E_NOTIMPL, so the
        // graph cannot be driven through Invoke.
        if (!pctinfo) return E_POINTER;
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, void*, void*, void*, UINT*) override {
        return E_NOTIMPL;
    }

    // ---- IFilterGraph ----
    HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override {
        // Adding a filter that is already in the graph fails with E_INVALIDARG.
        if (!pFilter) return E_POINTER;
        CAutoLock lock(&lock_);
        if (Find(pFilter) >= 0) return E_INVALIDARG;
        // A null or empty name falls back to "Filter".
        std::u16string base = pName && *pName ? std::u16string(pName) : std::u16string(u"Filter");
        // Leaves room for a five-character " %04d" suffix and the terminator: (MAX_FILTER_NAME -
        // 6) + 5 + 1 = MAX_FILTER_NAME.
        if (base.size() > MAX_FILTER_NAME - 6) base.resize(MAX_FILTER_NAME - 6);
        std::u16string name = base;
        HRESULT result = S_OK;
        // While the name is taken, it retries the base with " 0001", " 0002" and so on, so a
        // second "Filter" becomes "Filter 0001". Any renaming turns the result into
        // VFW_S_DUPLICATE_NAME. n % 10000 keeps the suffix at four digits.
        for (int n = 1; NameUsed(name); ++n) {
            char digits[8];
            std::snprintf(digits, sizeof digits, " %04d", n % 10000);
            name = base;
            for (const char* d = digits; *d; ++d)
                name.push_back(char16_t(*d));
            result = VFW_S_DUPLICATE_NAME;
        }
        // The filter joins the graph before it is recorded. If joining fails, the graph is left
        // unchanged and takes no reference.
        HRESULT hr = pFilter->JoinFilterGraph(static_cast<IGraphBuilder*>(this), name.c_str());
        if (FAILED(hr)) return hr;
        // This is the graph's own reference, given back by RemoveFilter or the destructor.
        pFilter->AddRef();
        filters_.push_back({pFilter, name});
        // A filter added after a clock was chosen picks that clock up here; otherwise it gets it
        // from SetSyncSource or RunAt.
        if (clock_) pFilter->SetSyncSource(clock_);
        return result;
    }

    HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* pFilter) override {
        // In a running or paused graph, only this filter is stopped. Both ends of every connection
        // on it are broken before it leaves the graph.
        if (!pFilter) return E_POINTER;
        CAutoLock lock(&lock_);
        int i = Find(pFilter);
        if (i < 0) return VFW_E_NOT_FOUND;
        if (state_ != State_Stopped) pFilter->Stop();
        DisconnectFilter(pFilter);
        pFilter->SetSyncSource(nullptr);
        pFilter->JoinFilterGraph(nullptr, nullptr);
        filters_.erase(filters_.begin() + i);
        // Released last, after every use of pFilter. If the graph held the only reference, this
        // destroys the filter.
        pFilter->Release();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** ppEnum) override {
        if (!ppEnum) return E_POINTER;
        CAutoLock lock(&lock_);
        // The enumerator gets a copy of the current list and takes its own references in its
        // constructor.
        std::vector<IBaseFilter*> list;
        for (auto& e : filters_)
            list.push_back(e.filter);
        *ppEnum = new FilterEnum(std::move(list));
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override {
        if (!pName || !ppFilter) return E_POINTER;
        CAutoLock lock(&lock_);
        for (auto& e : filters_) {
            // Names are unique within the graph, because AddFilter renames duplicates, so at most
            // one entry matches.
            if (e.name == pName) {
                e.filter->AddRef();
                *ppFilter = e.filter;
                return S_OK;
            }
        }
        *ppFilter = nullptr;
        return VFW_E_NOT_FOUND;
    }

    HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override {
        if (!ppinOut || !ppinIn) return E_POINTER;
        CAutoLock lock(&lock_);
        // Connections change only while stopped. A null pmt leaves the media type to the two pins'
        // negotiation.
        if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
        HRESULT hr = CheckPins(ppinOut, ppinIn);
        if (FAILED(hr)) return hr;
        return ppinOut->Connect(ppinIn, pmt);
    }

    // Accepts either end of a connection, breaks both sides, and reconnects output to input with
    // no media type forced.
    HRESULT STDMETHODCALLTYPE Reconnect(IPin* ppin) override {
        if (!ppin) return E_POINTER;
        CAutoLock lock(&lock_);
        if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
        IPin* peer = nullptr;
        if (FAILED(ppin->ConnectedTo(&peer)) || !peer) return VFW_E_NOT_CONNECTED;
        PIN_DIRECTION dir;
        ppin->QueryDirection(&dir);
        IPin* out = dir == PINDIR_OUTPUT ? ppin : peer;
        IPin* in = dir == PINDIR_OUTPUT ? peer : ppin;
        out->Disconnect();
        in->Disconnect();
        HRESULT hr = out->Connect(in, nullptr);
        // Drops the reference ConnectedTo added to the peer.
        peer->Release();
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Disconnect(IPin* ppin) override {
        if (!ppin) return E_POINTER;
        CAutoLock lock(&lock_);
        // Only this pin's side is disconnected; its peer keeps its own connection state until
        // Disconnect is called on it too.
        return ppin->Disconnect();
    }

    HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override {
        IReferenceClock* clock = nullptr;
        // Each call makes a new system clock. SetSyncSource takes its own reference, so the local
        // one is released.
        HRESULT hr = dshow_detail::CreateSystemClock(IID_IReferenceClock, reinterpret_cast<void**>(&clock));
        if (FAILED(hr)) return hr;
        hr = SetSyncSource(clock);
        clock->Release();
        return hr;
    }

    // ---- IGraphBuilder ----
    HRESULT STDMETHODCALLTYPE Connect(IPin* ppinOut, IPin* ppinIn) override {
        // Tries a direct connection first. On any failure other than "already connected", it looks
        // for up to kMaxChain intermediate filters through ConnectThrough.
        if (!ppinOut || !ppinIn) return E_POINTER;
        CAutoLock lock(&lock_);
        if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
        HRESULT hr = CheckPins(ppinOut, ppinIn);
        if (FAILED(hr)) return hr;
        hr = ppinOut->Connect(ppinIn, nullptr);
        if (SUCCEEDED(hr)) return S_OK;
        if (hr == VFW_E_ALREADY_CONNECTED) return hr;
        return ConnectThrough(ppinOut, ppinIn, 0) ? S_OK : VFW_E_CANNOT_CONNECT;
    }

    HRESULT STDMETHODCALLTYPE Render(IPin* ppinOut) override {
        if (!ppinOut) return E_POINTER;
        CAutoLock lock(&lock_);
        // Only a free output pin of a stopped graph can be rendered.
        if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
        PIN_DIRECTION dir;
        if (FAILED(ppinOut->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
        IPin* peer = nullptr;
        if (SUCCEEDED(ppinOut->ConnectedTo(&peer)) && peer) {
            peer->Release();
            return VFW_E_ALREADY_CONNECTED;
        }
        // failedMajors_ collects the major types of the streams that could not be rendered during
        // this call, for PartialResult.
        failedMajors_.clear();
        HRESULT hr = RenderPin(ppinOut, 0);
        if (FAILED(hr)) return hr;
        // S_FALSE from RenderPin, meaning some streams were rendered, becomes the more specific
        // partial-render code.
        return hr == S_OK ? S_OK : PartialResult();
    }

    HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR lpcwstrFile, LPCWSTR) override {
        // The second argument is ignored. A file source is added, and each of its free output pins
        // is rendered on its own.
        if (!lpcwstrFile) return E_POINTER;
        CAutoLock lock(&lock_);
        if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
        IBaseFilter* source = nullptr;
        HRESULT hr = AddSourceFilter(lpcwstrFile, lpcwstrFile, &source);
        if (FAILED(hr)) return hr;
        std::vector<IPin*> outs = FilterPins(source, PINDIR_OUTPUT, true);
        failedMajors_.clear();
        hr = VFW_E_CANNOT_RENDER;
        bool any = false, partial = false;
        for (IPin* out : outs) {
            HRESULT r = RenderPin(out, 0);
            if (SUCCEEDED(r)) {
                any = true;
                // A success that is itself partial still makes the whole file partial.
                if (r != S_OK) partial = true;
            } else {
                partial = true;
                // Records the stream's major type so PartialResult can tell missing audio or video
                // from a mixed loss.
                failedMajors_.push_back(PreferredMajorType(out));
            }
        }
        ReleaseAll(outs);
        if (!any) {
            // With no stream rendered, the source is taken out again. lock_ is already held here,
            // and CCritSec is reentrant, so RemoveFilter can lock it again.
            RemoveFilter(source);
            // Drops the reference AddSourceFilter handed back, after the graph dropped its own.
            source->Release();
            return VFW_E_UNSUPPORTED_STREAM;
        }
        source->Release();
        return partial ? PartialResult() : S_OK;
    }

    HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName,
                                              IBaseFilter** ppFilter) override {
        // *ppFilter is cleared first, so the caller sees null on every failure path.
        if (!lpcwstrFileName || !ppFilter) return E_POINTER;
        *ppFilter = nullptr;
        CAutoLock lock(&lock_);
        IBaseFilter* source = nullptr;
        HRESULT hr = dshow_detail::CreateAsyncFileSource(IID_IBaseFilter, reinterpret_cast<void**>(&source));
        if (FAILED(hr)) return hr;
        IFileSourceFilter* file = nullptr;
        // A source without IFileSourceFilter fails here, and the code falls through to the release
        // below.
        hr = source->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file));
        if (SUCCEEDED(hr)) {
            hr = file->Load(lpcwstrFileName, nullptr);
            file->Release();
        }
        // When no filter name is given, the file name is used.
        if (SUCCEEDED(hr)) hr = AddFilter(source, lpcwstrFilterName ? lpcwstrFilterName : lpcwstrFileName);
        if (FAILED(hr)) {
            source->Release();
            return hr;
        }
        *ppFilter = source;
        return S_OK;
    }

    // Accepted and ignored; these three always report success.
    HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Abort() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ShouldOperationContinue() override { return S_OK; }

    // ---- IMediaControl / IMediaFilter ----
    HRESULT STDMETHODCALLTYPE Run() override { return RunAt(nullptr); }
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override { return RunAt(&tStart); }

    HRESULT STDMETHODCALLTYPE Pause() override {
        CAutoLock lock(&lock_);
        return PauseAll();
    }

    HRESULT STDMETHODCALLTYPE Stop() override {
        CAutoLock lock(&lock_);
        return StopAll();
    }

    // Forwards to the FILTER_STATE overload and copies the state out even when that call failed.
    HRESULT STDMETHODCALLTYPE GetState(LONG msTimeout, OAFilterState* pfs) override {
        if (!pfs) return E_POINTER;
        FILTER_STATE fs = State_Stopped;
        HRESULT hr = GetState(DWORD(msTimeout), &fs);
        *pfs = fs;
        return hr;
    }

    // Queries every filter with the full timeout, so the total wait can reach that timeout once
    // per filter. The first failure is returned at once. VFW_S_STATE_INTERMEDIATE is returned if
    // any filter reports it. The state reported is the graph's own state_, not what the filters
    // said.
    HRESULT STDMETHODCALLTYPE GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override {
        if (!State) return E_POINTER;
        CAutoLock lock(&lock_);
        HRESULT result = S_OK;
        for (auto& e : filters_) {
            FILTER_STATE fs;
            HRESULT hr = e.filter->GetState(dwMilliSecsTimeout, &fs);
            if (FAILED(hr)) return hr;
            if (hr == VFW_S_STATE_INTERMEDIATE) result = hr;
        }
        *State = state_;
        return result;
    }

    HRESULT STDMETHODCALLTYPE RenderFile(BSTR strFilename) override {
        return RenderFile(strFilename, nullptr);
    }
    HRESULT STDMETHODCALLTYPE AddSourceFilter(BSTR, IDispatch**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_FilterCollection(IDispatch**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_RegFilterCollection(IDispatch**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE StopWhenReady() override {
        CAutoLock lock(&lock_);
        // Pauses first so filters see the paused state before the graph stops them.
        HRESULT hr = PauseAll();
        if (FAILED(hr)) return hr;
        return StopAll();
    }

    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override {
        if (!pClassID) return E_POINTER;
        *pClassID = CLSID_FilterGraph;
        return S_OK;
    }

    // The new clock is AddRef'd before the old one is released, so passing the current clock again
    // never drops it to zero. clockChosen_ is set even for null, so RunAt will not create a
    // default clock after an explicit null.
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* pClock) override {
        CAutoLock lock(&lock_);
        if (pClock) pClock->AddRef();
        if (clock_) clock_->Release();
        clock_ = pClock;
        clockChosen_ = true;
        for (auto& e : filters_)
            e.filter->SetSyncSource(clock_);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** pClock) override {
        if (!pClock) return E_POINTER;
        CAutoLock lock(&lock_);
        if (clock_) clock_->AddRef();
        *pClock = clock_;
        // With no clock, *pClock is null and the result is S_FALSE.
        return clock_ ? S_OK : S_FALSE;
    }

    // ---- IMediaEventSink ----
    HRESULT STDMETHODCALLTYPE Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override {
        // EC_COMPLETE events are counted, not queued. A renderer token in param2 counts once
        // however often it repeats, and a zero param2 counts every time. One EC_COMPLETE with S_OK
        // is queued when the count reaches renderers_. For example, two renderers each sending a
        // distinct token produce a single EC_COMPLETE on the second.
        std::lock_guard<std::mutex> lock(eventMutex_);
        if (EventCode == EC_COMPLETE) {
            if (EventParam2)
                completed_.insert(EventParam2);
            else
                ++anonymousCompletions_;
            // While countRenderers_ is set, renderers_ is stale, so completions are recorded but
            // produce no event until an EC_COMPLETE arrives after RunAt recounts. completeSent_
            // keeps the combined event from being sent twice.
            if (!countRenderers_ && !completeSent_ &&
                long(completed_.size()) + anonymousCompletions_ >= renderers_) {
                completeSent_ = true;
                events_.push_back({EC_COMPLETE, S_OK, 0});
                eventCond_.notify_all();
            }
            return S_OK;
        }
        // Every other event code is queued unchanged, in arrival order.
        events_.push_back({EventCode, EventParam1, EventParam2});
        eventCond_.notify_all();
        return S_OK;
    }

    // ---- IMediaEvent ----
    HRESULT STDMETHODCALLTYPE GetEventHandle(OAEVENT*) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2,
                                       LONG msTimeout) override {
        // Events come out in arrival order. A negative timeout waits forever. A timeout returns
        // E_ABORT with all three outputs zeroed.
        if (!lEventCode || !lParam1 || !lParam2) return E_POINTER;
        std::unique_lock<std::mutex> lock(eventMutex_);
        if (!WaitFor(lock, msTimeout, [this] { return !events_.empty(); })) {
            *lEventCode = 0;
            *lParam1 = *lParam2 = 0;
            return E_ABORT;
        }
        Event e = events_.front();
        events_.pop_front();
        *lEventCode = e.code;
        *lParam1 = e.p1;
        *lParam2 = e.p2;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE WaitForCompletion(LONG msTimeout, LONG* pEvCode) override {
        if (!pEvCode) return E_POINTER;
        *pEvCode = 0;
        std::unique_lock<std::mutex> lock(eventMutex_);
        // Fails unless the graph is running. running_ is checked only at entry, so a pause during
        // the wait does not end it.
        if (!running_) return VFW_E_WRONG_STATE;
        // Waits until an ending event is anywhere in the queue, not only at its front.
        auto ending = [this] {
            for (const Event& e : events_)
                if (IsEnding(e.code)) return true;
            return false;
        };
        if (!WaitFor(lock, msTimeout, ending)) return E_ABORT;
        // Events ahead of the first ending one are popped here and never reach GetEvent.
        while (!events_.empty()) {
            Event e = events_.front();
            events_.pop_front();
            if (IsEnding(e.code)) {
                *pEvCode = e.code;
                return S_OK;
            }
        }
        return E_ABORT;
    }

    // These three are accepted and have no effect.
    HRESULT STDMETHODCALLTYPE CancelDefaultHandling(LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RestoreDefaultHandling(LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetNotifyWindow(OAHWND, LONG, LONG_PTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetNotifyFlags(LONG lNoNotifyFlags) override {
        // Only stored and returned by GetNotifyFlags; nothing else in this class reads it.
        notifyFlags_ = lNoNotifyFlags;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetNotifyFlags(LONG* lplNoNotifyFlags) override {
        if (!lplNoNotifyFlags) return E_POINTER;
        *lplNoNotifyFlags = notifyFlags_;
        return S_OK;
    }

    // ---- IMediaSeeking ----
    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* pCapabilities) override {
        // ANDs together the capability bits of every seeking renderer, so the graph claims only
        // what all of them support: 0x0F and 0x05 give 0x05. With no seeking renderer the result
        // is 0 and E_NOTIMPL.
        if (!pCapabilities) return E_POINTER;
        CAutoLock lock(&lock_);
        DWORD caps = 0xFFFFFFFF;
        bool any = false;
        ForEachSeeking([&](IMediaSeeking* s) {
            DWORD c = 0;
            if (SUCCEEDED(s->GetCapabilities(&c))) {
                caps &= c;
                any = true;
            }
        });
        *pCapabilities = any ? caps : 0;
        return any ? S_OK : E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* pCapabilities) override {
        if (!pCapabilities) return E_POINTER;
        // have stays 0 when GetCapabilities fails. Wanting 0x3 with 0x1 available leaves 0x1 and
        // returns S_FALSE; nothing available returns E_FAIL.
        DWORD wanted = *pCapabilities, have = 0;
        GetCapabilities(&have);
        *pCapabilities = wanted & have;
        if (*pCapabilities == wanted) return S_OK;
        return *pCapabilities ? S_FALSE : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* pFormat) override {
        if (!pFormat) return E_POINTER;
        // Media time, in 100-ns units, is the only time format the graph supports.
        return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* pFormat) override { return GetTimeFormat(pFormat); }
    HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* pFormat) override {
        if (!pFormat) return E_POINTER;
        *pFormat = TIME_FORMAT_MEDIA_TIME;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* pFormat) override {
        if (!pFormat) return E_POINTER;
        return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* pFormat) override {
        if (!pFormat) return E_POINTER;
        return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
    }

    HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* pDuration) override {
        if (!pDuration) return E_POINTER;
        CAutoLock lock(&lock_);
        return Duration(pDuration) ? S_OK : E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* pStop) override {
        if (!pStop) return E_POINTER;
        CAutoLock lock(&lock_);
        return StopPosition(pStop) ? S_OK : E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* pCurrent) override {
        if (!pCurrent) return E_POINTER;
        CAutoLock lock(&lock_);
        *pCurrent = CurrentPosition();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                                const GUID* pSourceFormat) override {
        if (!pTarget) return E_POINTER;
        // A null format counts as the current one, and since only media time exists the value
        // passes through unchanged.
        auto media = [](const GUID* f) { return !f || *f == TIME_FORMAT_MEDIA_TIME; };
        if (!media(pTargetFormat) || !media(pSourceFormat)) return E_INVALIDARG;
        *pTarget = Source;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                           DWORD dwStopFlags) override {
        // A running graph is paused while positions change and run again at the end. Positions are
        // turned into absolute values here, and each seeking renderer receives them as absolute.
        CAutoLock lock(&lock_);
        const DWORD curMode = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
        const DWORD stopMode = dwStopFlags & AM_SEEKING_PositioningBitsMask;
        if ((curMode && !pCurrent) || (stopMode && !pStop)) return E_POINTER;
        const bool wasRunning = state_ == State_Running;
        if (wasRunning) PauseAll();

        LONGLONG current = CurrentPosition();
        LONGLONG newCurrent = current;
        // Relative and incremental current positions both add to the current position. For
        // example, 5 s plus 2 s gives 7 s.
        if (curMode == AM_SEEKING_AbsolutePositioning) newCurrent = *pCurrent;
        if (curMode == AM_SEEKING_RelativePositioning || curMode == AM_SEEKING_IncrementalPositioning)
            newCurrent = current + *pCurrent;
        LONGLONG stopBase = 0;
        bool haveStop = StopPosition(&stopBase);
        LONGLONG newStop = stopBase;
        if (stopMode == AM_SEEKING_AbsolutePositioning) newStop = *pStop;
        // A relative stop adds to the old stop, while an incremental stop adds to the new current
        // position: with a new current of 7 s, an incremental 3 s gives a stop of 10 s.
        if (stopMode == AM_SEEKING_RelativePositioning) newStop = stopBase + *pStop;
        if (stopMode == AM_SEEKING_IncrementalPositioning) newStop = newCurrent + *pStop;

        HRESULT result = E_NOTIMPL;
        ForEachSeeking([&](IMediaSeeking* s) {
            LONGLONG c = newCurrent, st = newStop;
            HRESULT hr =
                s->SetPositions(curMode ? &c : nullptr, curMode ? AM_SEEKING_AbsolutePositioning : 0,
                                stopMode ? &st : nullptr, stopMode ? AM_SEEKING_AbsolutePositioning : 0);
            // A success replaces any earlier result, and a failure replaces only E_NOTIMPL. The
            // graph therefore reports the last success if there was one, otherwise the first
            // renderer's failure.
            if (SUCCEEDED(hr) || result == E_NOTIMPL) result = hr;
        });
        if (curMode) {
            // The seek target becomes the new base with zero elapsed stream time, so
            // CurrentPosition reads the target. Completion is reset so EC_COMPLETE can fire again,
            // and renderers are recounted on the next run.
            positionBase_ = newCurrent;
            streamElapsed_ = 0;
            ResetCompletion();
        }
        if (stopMode) {
            stop_ = newStop;
            // From now on, StopPosition returns this stop instead of asking the renderers.
            stopSet_ = true;
        }
        if (dwCurrentFlags & AM_SEEKING_ReturnTime && pCurrent) *pCurrent = newCurrent;
        // Without a requested stop or a known one, the returned stop is 0.
        if (dwStopFlags & AM_SEEKING_ReturnTime && pStop) *pStop = stopMode || haveStop ? newStop : 0;
        if (wasRunning) RunAt(nullptr);
        // With no renderer able to seek the graph still keeps the positions it was given.
        return result == E_NOTIMPL ? S_OK : result;
    }

    HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override {
        CAutoLock lock(&lock_);
        if (pCurrent) *pCurrent = CurrentPosition();
        // An unknown stop position is reported as 0.
        if (pStop && !StopPosition(pStop)) *pStop = 0;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override {
        CAutoLock lock(&lock_);
        // The earliest position is always 0; the latest is the duration, or 0 when none is known.
        if (pEarliest) *pEarliest = 0;
        if (pLatest && !Duration(pLatest)) *pLatest = 0;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetRate(double dRate) override {
        if (dRate <= 0) return E_INVALIDARG;
        CAutoLock lock(&lock_);
        // Rate 1.0 succeeds even with no seeking renderer; any other rate needs one. A renderer's
        // code replaces the result while either the result or that code is a failure, so a later
        // success can clear an earlier failure. rate_ is stored only on success.
        HRESULT result = dRate == 1.0 ? S_OK : E_NOTIMPL;
        ForEachSeeking([&](IMediaSeeking* s) {
            HRESULT hr = s->SetRate(dRate);
            if (FAILED(result) || FAILED(hr)) result = hr;
        });
        if (SUCCEEDED(result)) rate_ = dRate;
        return result;
    }
    HRESULT STDMETHODCALLTYPE GetRate(double* pdRate) override {
        if (!pdRate) return E_POINTER;
        *pdRate = rate_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* pllPreroll) override {
        if (!pllPreroll) return E_POINTER;
        *pllPreroll = 0;
        return S_OK;
    }

    // ---- IBasicAudio: the audio renderers of the graph ----
    HRESULT STDMETHODCALLTYPE put_Volume(LONG lVolume) override {
        // The call goes to every filter that exposes IBasicAudio, not only one.
        return OnAudio([&](IBasicAudio* a) { return a->put_Volume(lVolume); });
    }
    HRESULT STDMETHODCALLTYPE get_Volume(LONG* plVolume) override {
        if (!plVolume) return E_POINTER;
        // Every audio filter writes to the same output, so the last one's value is what the caller
        // sees.
        return OnAudio([&](IBasicAudio* a) { return a->get_Volume(plVolume); });
    }
    HRESULT STDMETHODCALLTYPE put_Balance(LONG lBalance) override {
        return OnAudio([&](IBasicAudio* a) { return a->put_Balance(lBalance); });
    }
    HRESULT STDMETHODCALLTYPE get_Balance(LONG* plBalance) override {
        if (!plBalance) return E_POINTER;
        return OnAudio([&](IBasicAudio* a) { return a->get_Balance(plBalance); });
    }

  private:
    // filter holds the reference taken in AddFilter; name is unique within the graph.
    struct Entry {
        IBaseFilter* filter;
        std::u16string name;
    };
    struct Event {
        LONG code;
        LONG_PTR p1, p2;
    };

    // These are the codes that end WaitForCompletion.
    static bool IsEnding(LONG code) {
        return code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT;
    }

    // A negative timeout waits with no limit. The predicate guards against spurious wakeups, and
    // on timeout its last value is returned.
    template <class Pred> bool WaitFor(std::unique_lock<std::mutex>& lock, LONG msTimeout, Pred pred) {
        if (msTimeout < 0) {
            eventCond_.wait(lock, pred);
            return true;
        }
        return eventCond_.wait_for(lock, std::chrono::milliseconds(msTimeout), pred);
    }

    // Matches by pointer identity. The index is valid only until filters_ changes.
    int Find(IBaseFilter* f) const {
        for (size_t i = 0; i < filters_.size(); ++i)
            if (filters_[i].filter == f) return int(i);
        return -1;
    }

    bool NameUsed(const std::u16string& name) const {
        for (auto& e : filters_)
            if (e.name == name) return true;
        return false;
    }

    // Both pins must belong to filters in the graph. A null PinFilter result never matches,
    // because AddFilter rejects null. Joining a filter's output to its own input is the only cycle
    // checked.
    HRESULT CheckPins(IPin* out, IPin* in) {
        PIN_DIRECTION dOut, dIn;
        if (FAILED(out->QueryDirection(&dOut)) || FAILED(in->QueryDirection(&dIn))) return E_FAIL;
        if (dOut != PINDIR_OUTPUT || dIn != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
        IBaseFilter* fOut = PinFilter(out);
        IBaseFilter* fIn = PinFilter(in);
        if (Find(fOut) < 0 || Find(fIn) < 0) return VFW_E_NOT_IN_GRAPH;
        if (fOut == fIn) return VFW_E_CIRCULAR_GRAPH;
        return S_OK;
    }

    // Breaks both ends of each connection, the peer first and then this filter's pin, because
    // Disconnect affects one side only.
    void DisconnectFilter(IBaseFilter* f) {
        for (PIN_DIRECTION dir : {PINDIR_INPUT, PINDIR_OUTPUT}) {
            std::vector<IPin*> pins = FilterPins(f, dir, false);
            for (IPin* p : pins) {
                IPin* peer = nullptr;
                if (SUCCEEDED(p->ConnectedTo(&peer)) && peer) {
                    peer->Disconnect();
                    peer->Release();
                }
                p->Disconnect();
            }
            ReleaseAll(pins);
        }
    }

    // A filter made from the registry and added to the graph, or null.
    IBaseFilter* MakeRegistered(const RegistryEntry& entry) {
        IBaseFilter* f = nullptr;
        if (FAILED(entry.maker(&f)) || !f) return nullptr;
        if (FAILED(AddFilter(f, entry.name.empty() ? nullptr : entry.name.c_str()))) {
            f->Release();
            return nullptr;
        }
        f->Release(); // the graph holds it now
        return f;
    }

    // Candidates for the next filter after `out`: filters of the graph with a free input pin, then
    // filters of the registry. `tryFilter` returns true when it used the filter.
    template <class Try> bool ForEachCandidate(IPin* out, IPin* exclude, Try tryFilter) {
        // The pin's own filter and the target filter are left out, so a chain never loops back
        // into either end.
        IBaseFilter* own = PinFilter(out);
        IBaseFilter* excluded = exclude ? PinFilter(exclude) : nullptr;
        std::vector<IBaseFilter*> present;
        for (auto& e : filters_)
            if (e.filter != own && e.filter != excluded) present.push_back(e.filter);
        for (IBaseFilter* f : present) {
            if (Find(f) < 0) continue;
            if (tryFilter(f)) return true;
        }
        for (const RegistryEntry& entry : RegistrySnapshot()) {
            IBaseFilter* f = MakeRegistered(entry);
            if (!f) continue;
            if (tryFilter(f)) return true;
            // A registry filter that tryFilter did not use is removed again, which also
            // disconnects anything it was left with.
            RemoveFilter(f);
        }
        return false;
    }

    // For each candidate, each free input is connected to out. Then each free output of the
    // candidate is tried against in, directly or through a further chain one level deeper. On
    // failure both sides of the trial connection are undone before the next input is tried.
    bool ConnectThrough(IPin* out, IPin* in, int depth) {
        if (depth >= kMaxChain) return false;
        return ForEachCandidate(out, in, [&](IBaseFilter* f) {
            std::vector<IPin*> inputs = FilterPins(f, PINDIR_INPUT, true);
            bool done = false;
            for (IPin* i : inputs) {
                if (FAILED(out->Connect(i, nullptr))) continue;
                std::vector<IPin*> outputs = FilterPins(f, PINDIR_OUTPUT, true);
                for (IPin* o : outputs) {
                    if (SUCCEEDED(o->Connect(in, nullptr)) || ConnectThrough(o, in, depth + 1)) {
                        done = true;
                        break;
                    }
                }
                ReleaseAll(outputs);
                if (done) break;
                // Both pins are disconnected because each Disconnect affects only one side.
                out->Disconnect();
                i->Disconnect();
            }
            ReleaseAll(inputs);
            return done;
        });
    }

    // S_OK when every stream from `out` reaches a renderer, S_FALSE when some do, else a failure.
    HRESULT RenderPin(IPin* out, int depth) {
        // A candidate is taken once one of its outputs renders, or once the stream is seen to end
        // there. For example, a decoder whose video output renders and whose audio fails gives
        // S_FALSE, with the audio major type left in failedMajors_.
        if (depth >= kMaxChain) return VFW_E_CANNOT_RENDER;
        HRESULT result = VFW_E_CANNOT_RENDER;
        ForEachCandidate(out, nullptr, [&](IBaseFilter* f) {
            std::vector<IPin*> inputs = FilterPins(f, PINDIR_INPUT, true);
            bool done = false;
            for (IPin* i : inputs) {
                if (FAILED(out->Connect(i, nullptr))) continue;
                // Comparing all outputs with the free ones shows whether some output was already
                // connected, for instance on a filter already in the graph.
                std::vector<IPin*> allOutputs = FilterPins(f, PINDIR_OUTPUT, false);
                std::vector<IPin*> outputs = FilterPins(f, PINDIR_OUTPUT, true);
                // Remembers where this attempt's failure records begin, so a rejected candidate
                // can remove them.
                size_t failedBefore = failedMajors_.size();
                int rendered = 0, failed = 0;
                bool partial = false;
                for (IPin* o : outputs) {
                    HRESULT r = RenderPin(o, depth + 1);
                    if (SUCCEEDED(r)) {
                        ++rendered;
                        if (r != S_OK) partial = true;
                    } else {
                        ++failed;
                        failedMajors_.push_back(PreferredMajorType(o));
                    }
                }
                // A renderer (no output pins), or outputs that lead on already, ends the stream here.
                const bool ends = allOutputs.empty() || outputs.size() < allOutputs.size();
                ReleaseAll(allOutputs);
                ReleaseAll(outputs);
                if (rendered > 0 || ends) {
                    result = (failed || partial) ? S_FALSE : S_OK;
                    done = true;
                    break;
                }
                // The candidate is rejected, so its failure records are dropped and only the
                // chosen path's failures reach PartialResult.
                failedMajors_.resize(failedBefore);
                out->Disconnect();
                i->Disconnect();
            }
            ReleaseAll(inputs);
            return done;
        });
        return result;
    }

    // With no recorded major types the result is the generic partial code. [Audio, Audio] gives
    // VFW_S_AUDIO_NOT_RENDERED; [Audio, Video] gives VFW_S_PARTIAL_RENDER.
    HRESULT PartialResult() const {
        if (failedMajors_.empty()) return VFW_S_PARTIAL_RENDER;
        bool allAudio = true, allVideo = true;
        for (const GUID& g : failedMajors_) {
            allAudio = allAudio && g == MEDIATYPE_Audio;
            allVideo = allVideo && g == MEDIATYPE_Video;
        }
        if (allAudio) return VFW_S_AUDIO_NOT_RENDERED;
        if (allVideo) return VFW_S_VIDEO_NOT_RENDERED;
        return VFW_S_PARTIAL_RENDER;
    }

    // Filters ordered from the renderers upstream: each after every filter it feeds.
    std::vector<IBaseFilter*> DownstreamFirst() {
        // Depth is the longest connection path from a filter down to a filter with no connected
        // outputs. Rounds repeat until nothing changes, with at most n+1 rounds. For
        // source→decoder→renderer: round 1 gives depths 1, 1, 0; round 2 raises the source to 2;
        // round 3 changes nothing. Sorting then yields renderer, decoder, source.
        std::vector<IBaseFilter*> order;
        std::vector<int> depth(filters_.size(), 0);
        for (size_t round = 0; round < filters_.size() + 1; ++round) {
            bool changed = false;
            for (size_t i = 0; i < filters_.size(); ++i) {
                std::vector<IPin*> outs = FilterPins(filters_[i].filter, PINDIR_OUTPUT, false);
                int d = 0;
                for (IPin* o : outs) {
                    IPin* peer = nullptr;
                    if (SUCCEEDED(o->ConnectedTo(&peer)) && peer) {
                        int j = Find(PinFilter(peer));
                        // Peers on filters outside the graph add no depth.
                        if (j >= 0) d = std::max(d, depth[size_t(j)] + 1);
                        peer->Release();
                    }
                }
                ReleaseAll(outs);
                if (d != depth[i]) {
                    depth[i] = d;
                    changed = true;
                }
            }
            if (!changed) break;
        }
        std::vector<size_t> index(filters_.size());
        for (size_t i = 0; i < index.size(); ++i)
            index[i] = i;
        // A stable sort keeps filters of equal depth in the order they were added.
        std::stable_sort(index.begin(), index.end(), [&](size_t a, size_t b) { return depth[a] < depth[b]; });
        for (size_t i : index)
            order.push_back(filters_[i].filter);
        return order;
    }

    // A renderer has at least one input and no outputs, so neither a pinless filter nor a source
    // counts as one.
    bool IsRenderer(IBaseFilter* f) {
        std::vector<IPin*> ins = FilterPins(f, PINDIR_INPUT, false);
        std::vector<IPin*> outs = FilterPins(f, PINDIR_OUTPUT, false);
        bool renderer = !ins.empty() && outs.empty();
        ReleaseAll(ins);
        ReleaseAll(outs);
        return renderer;
    }

    // Only renderers are asked about seeking; upstream filters are never queried.
    template <class F> void ForEachSeeking(F fn) {
        for (auto& e : filters_) {
            if (!IsRenderer(e.filter)) continue;
            IMediaSeeking* s = nullptr;
            if (SUCCEEDED(e.filter->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&s))) && s) {
                fn(s);
                s->Release();
            }
        }
    }

    template <class F> HRESULT OnAudio(F fn) {
        CAutoLock lock(&lock_);
        // E_NOTIMPL means no filter exposes IBasicAudio. The first filter's code replaces
        // E_NOTIMPL, and any later failure replaces the result. The outcome is the last failure,
        // or else the first filter's success.
        HRESULT result = E_NOTIMPL;
        for (auto& e : filters_) {
            IBasicAudio* a = nullptr;
            if (SUCCEEDED(e.filter->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&a))) && a) {
                HRESULT hr = fn(a);
                a->Release();
                if (result == E_NOTIMPL || FAILED(hr)) result = hr;
            }
        }
        return result;
    }

    // Takes the largest duration among seeking renderers: 10 s and 12 s give 12 s. Returns false
    // when none answers.
    bool Duration(LONGLONG* out) {
        bool any = false;
        LONGLONG best = 0;
        ForEachSeeking([&](IMediaSeeking* s) {
            LONGLONG d = 0;
            if (SUCCEEDED(s->GetDuration(&d))) {
                best = any ? std::max(best, d) : d;
                any = true;
            }
        });
        if (any) *out = best;
        return any;
    }

    // Order of preference: a stop set through SetPositions, then the largest stop a renderer
    // reports, then the duration.
    bool StopPosition(LONGLONG* out) {
        if (stopSet_) {
            *out = stop_;
            return true;
        }
        bool any = false;
        LONGLONG best = 0;
        ForEachSeeking([&](IMediaSeeking* s) {
            LONGLONG p = 0;
            if (SUCCEEDED(s->GetStopPosition(&p))) {
                best = any ? std::max(best, p) : p;
                any = true;
            }
        });
        if (any) {
            *out = best;
            return true;
        }
        return Duration(out);
    }

    // Stream time is clock time minus runStart_, floored at 0, so it reads 0 during the start
    // delay. Without a usable clock, the value frozen at the last pause or stop is returned.
    LONGLONG StreamNow() {
        if (!clock_) return streamElapsed_;
        REFERENCE_TIME now = 0;
        if (FAILED(clock_->GetTime(&now))) return streamElapsed_;
        return std::max<LONGLONG>(now - runStart_, 0);
    }

    LONGLONG CurrentPosition() {
        // A graph that is not running uses the elapsed time frozen at the last pause or stop.
        LONGLONG elapsed = state_ == State_Running ? StreamNow() : streamElapsed_;
        // With positionBase_ 5 s and 3 s of stream time, the position is 8 s.
        LONGLONG position = positionBase_ + elapsed;
        LONGLONG stop = 0;
        bool complete;
        {
            // eventMutex_ is held only long enough to read completeSent_; callers already hold
            // lock_.
            std::lock_guard<std::mutex> lock(eventMutex_);
            complete = completeSent_;
        }
        // After completion, or once past the stop, the position is clamped to the stop, which may
        // be the duration.
        if (StopPosition(&stop) && (complete || position > stop)) position = stop;
        return position;
    }

    void ResetCompletion() {
        std::lock_guard<std::mutex> lock(eventMutex_);
        completed_.clear();
        anonymousCompletions_ = 0;
        completeSent_ = false;
        // Makes the next RunAt recount renderers, so completion compares against the filters
        // present at that run.
        countRenderers_ = true;
    }

    HRESULT PauseAll() {
        // Running pauses are first frozen so a later RunAt continues from the same stream time.
        // Filters pause downstream first. A failure stops the whole graph. S_FALSE reports that
        // some filter is still in transition.
        if (state_ == State_Paused) return S_OK;
        if (state_ == State_Running) {
            streamElapsed_ = StreamNow();
            std::lock_guard<std::mutex> lock(eventMutex_);
            // Clearing running_ makes later WaitForCompletion calls return VFW_E_WRONG_STATE until
            // the graph runs again.
            running_ = false;
        }
        bool intermediate = false;
        for (IBaseFilter* f : DownstreamFirst()) {
            HRESULT hr = f->Pause();
            if (FAILED(hr)) {
                StopAll();
                return hr;
            }
            if (hr == S_FALSE) intermediate = true;
        }
        state_ = State_Paused;
        return intermediate ? S_FALSE : S_OK;
    }

    HRESULT RunAt(const REFERENCE_TIME* start) {
        // lock_ is reentrant, so SetPositions can call this while holding it. A stopped graph is
        // paused first so every filter passes through the paused state.
        CAutoLock lock(&lock_);
        if (state_ == State_Running) return S_OK;
        if (state_ == State_Stopped) {
            HRESULT hr = PauseAll();
            if (FAILED(hr)) return hr;
        }
        // A default clock is made only when no clock was ever chosen, so an explicit
        // SetSyncSource(nullptr) keeps the graph clockless.
        if (!clock_ && !clockChosen_) {
            IReferenceClock* clock = nullptr;
            if (SUCCEEDED(
                    dshow_detail::CreateSystemClock(IID_IReferenceClock, reinterpret_cast<void**>(&clock)))) {
                clock_ = clock;
                for (auto& e : filters_)
                    e.filter->SetSyncSource(clock_);
            }
        }
        REFERENCE_TIME now = 0;
        if (clock_) clock_->GetTime(&now);
        // The start is subtracted back by the elapsed stream time, so playback resumes where it
        // paused. Paused at 4 s with the clock at 100 s gives runStart_ 96.01 s, and StreamNow
        // reads 4 s at 100.01 s. An explicit start is used as given.
        runStart_ = start ? *start : (clock_ ? now + kStartDelay - streamElapsed_ : 0);
        {
            std::lock_guard<std::mutex> events(eventMutex_);
            // Renderers are counted on the first run after a reset, not on each resume from pause.
            if (countRenderers_) {
                long count = 0;
                for (auto& e : filters_)
                    if (IsRenderer(e.filter)) ++count;
                renderers_ = count;
                countRenderers_ = false;
            }
            running_ = true;
        }
        // Renderers receive Run before the filters that feed them.
        for (IBaseFilter* f : DownstreamFirst()) {
            HRESULT hr = f->Run(runStart_);
            if (FAILED(hr)) {
                StopAll();
                return hr;
            }
        }
        state_ = State_Running;
        return S_OK;
    }

    // Every filter is asked to stop even after one fails, and the first failure is returned.
    // Elapsed stream time is folded into positionBase_, so a base of 5 s with 3 s played becomes 8
    // s and the next run starts there.
    HRESULT StopAll() {
        if (state_ == State_Running) streamElapsed_ = StreamNow();
        {
            std::lock_guard<std::mutex> lock(eventMutex_);
            running_ = false;
        }
        HRESULT result = S_OK;
        for (IBaseFilter* f : DownstreamFirst()) {
            HRESULT hr = f->Stop();
            if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        }
        if (state_ != State_Stopped) {
            positionBase_ += streamElapsed_;
            streamElapsed_ = 0;
        }
        state_ = State_Stopped;
        ResetCompletion();
        return result;
    }

    // lock_ guards the graph's filters, state, clock and positions. The event fields below have
    // their own mutex, so Notify, GetEvent and WaitForCompletion never take lock_.
    CCritSec lock_;
    std::vector<Entry> filters_;
    FILTER_STATE state_ = State_Stopped;
    // Holds a reference while set, released in SetSyncSource or the destructor.
    IReferenceClock* clock_ = nullptr;
    // Set by any SetSyncSource call, including with null; stops RunAt from creating a default
    // clock.
    bool clockChosen_ = false;
    // The clock time that corresponds to stream time 0.
    REFERENCE_TIME runStart_ = 0;
    LONGLONG streamElapsed_ = 0; // stream time reached when the graph last paused or stopped
    LONGLONG positionBase_ = 0;  // media position at stream time 0
    // Meaningful only once stopSet_ is true.
    LONGLONG stop_ = 0;
    bool stopSet_ = false;
    double rate_ = 1.0;
    LONG notifyFlags_ = 0;
    // Major types of streams that failed to render during the current Render or RenderFile call.
    std::vector<GUID> failedMajors_;

    std::mutex eventMutex_;
    std::condition_variable eventCond_;
    std::deque<Event> events_;
    // Distinct renderer tokens from EC_COMPLETE since the last reset.
    std::set<LONG_PTR> completed_;
    long anonymousCompletions_ = 0;
    // Number of renderers counted at the last run after a reset; completion compares against it.
    long renderers_ = 0;
    bool completeSent_ = false;
    bool countRenderers_ = true;
    // True only between a successful RunAt and the next pause or stop; read by WaitForCompletion.
    bool running_ = false;
};

// The AddRef and Release bracket keeps the new object alive through the query. If the query fails,
// no reference remains and the Release deletes the object.
template <class T> HRESULT MakeAndQuery(T* object, REFIID riid, void** ppv) {
    object->NonDelegatingAddRef();
    HRESULT hr = object->NonDelegatingQueryInterface(riid, ppv);
    object->NonDelegatingRelease();
    return hr;
}

} // namespace

// Registering a CLSID again replaces its maker, and its name when one is given. New CLSIDs go to
// the end, so ForEachCandidate tries entries in registration order.
void RegisterDShowFilter(REFCLSID clsid, DShowFilterMaker maker, LPCWSTR name) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    for (auto& e : Registry()) {
        if (e.clsid == clsid) {
            e.maker = maker;
            if (name) e.name = name;
            return;
        }
    }
    Registry().push_back({clsid, maker, name ? std::u16string(name) : std::u16string()});
}

// Removes every entry with this CLSID; RegisterDShowFilter keeps at most one.
void UnregisterDShowFilter(REFCLSID clsid) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    auto& r = Registry();
    r.erase(std::remove_if(r.begin(), r.end(), [&](const RegistryEntry& e) { return e.clsid == clsid; }),
            r.end());
}

HRESULT dshow_detail::CreateFilterGraph(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // On success the caller owns the only reference to a new graph.
    return MakeAndQuery(new FilterGraph, riid, ppv);
}

HRESULT dshow_detail::CreateSystemClock(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // Each call makes an independent clock, which gets its own worker thread when first advised.
    return MakeAndQuery(new SystemClock, riid, ppv);
}
