// Base classes for writing DirectShow filters: reference-counted objects, media types, pins,
// filters, allocators and samples, renderers and transforms. Filters derive from them and
// override the virtual methods named below; the base classes run the connection, allocator,
// streaming and state-change protocols around those methods.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/dshow.h"

typedef CHAR TCHAR;
typedef LPCSTR LPCTSTR;
#define NAME(x) (x)
#ifndef NOERROR
#define NOERROR S_OK
#endif

// ---- Locks ----
class CCritSec {
  public:
    CCritSec() = default;
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;
    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }

  private:
    std::recursive_mutex mutex_;
};

class CAutoLock {
  public:
    explicit CAutoLock(CCritSec* lock) : lock_(lock) { lock_->Lock(); }
    ~CAutoLock() { lock_->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

  private:
    CCritSec* lock_;
};

// A manual- or auto-reset event for the base classes' own waits.
class CAMEvent {
  public:
    explicit CAMEvent(BOOL manualReset = FALSE) : manual_(manualReset != FALSE) {}
    void Set();
    void Reset();
    // TRUE when set within `ms` milliseconds (INFINITE waits without limit).
    BOOL Wait(DWORD ms = 0xFFFFFFFF);
    BOOL Check() { return Wait(0); }

  private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool manual_;
    bool set_ = false;
};

// ---- Media types ----
void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt);
void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt);
AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc);
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);

class CMediaType : public AM_MEDIA_TYPE {
  public:
    CMediaType();
    explicit CMediaType(const GUID* majortype);
    CMediaType(const AM_MEDIA_TYPE& type, HRESULT* phr = nullptr);
    CMediaType(const CMediaType& type, HRESULT* phr = nullptr);
    ~CMediaType();

    CMediaType& operator=(const CMediaType& type);
    CMediaType& operator=(const AM_MEDIA_TYPE& type);
    BOOL operator==(const CMediaType& type) const;
    BOOL operator!=(const CMediaType& type) const;

    HRESULT Set(const CMediaType& type);
    HRESULT Set(const AM_MEDIA_TYPE& type);
    BOOL IsValid() const; // a major type is set

    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* type) { majortype = *type; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* type) { subtype = *type; }
    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    ULONG GetSampleSize() const;
    void SetSampleSize(ULONG size);
    void SetVariableSize();
    void SetTemporalCompression(BOOL compressed);

    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* type) { formattype = *type; }
    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    BOOL SetFormat(BYTE* format, ULONG length);
    void ResetFormatBuffer();
    BYTE* AllocFormatBuffer(ULONG length);
    BYTE* ReallocFormatBuffer(ULONG length);
    void InitMediaType();

    // Every GUID that is not GUID_NULL in `partial` matches this type's, and a format block of
    // `partial`, if any, is equal to this type's.
    BOOL MatchesPartial(const CMediaType* partial) const;
    BOOL IsPartiallySpecified() const;
};

// ---- Reference-counted objects ----
struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
    virtual ~INonDelegatingUnknown() = default;
};

class CBaseObject {
  public:
    explicit CBaseObject(LPCTSTR name);
    virtual ~CBaseObject();
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;
    static LONG ObjectsActive();

  private:
    LPCTSTR m_pName;
};

// Starts with a reference count of 0: the creator takes the first reference. An object made with
// an outer object delegates IUnknown to it.
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
  public:
    CUnknown(LPCTSTR name, LPUNKNOWN outer);
    CUnknown(LPCTSTR name, LPUNKNOWN outer, HRESULT* phr);
    ~CUnknown() override;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;
    LPUNKNOWN GetOwner() const { return m_pUnknown; }

  protected:
    std::atomic<LONG> m_cRef{0};

  private:
    // This object's IUnknown when it is not aggregated: answers through the non-delegating methods.
    struct OwnUnknown : IUnknown {
        CUnknown* self;
        explicit OwnUnknown(CUnknown* s) : self(s) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
    };
    OwnUnknown m_own{this};
    LPUNKNOWN m_pUnknown; // the outer object, or m_own
};

// Adds *ppv = pv with a reference, S_OK; E_POINTER for a null ppv.
HRESULT WINAPI GetInterface(LPUNKNOWN pUnk, void** ppv);

// The IUnknown of a class that derives from CUnknown and an interface: forwards to the owner.
#define DECLARE_IUNKNOWN                                                                                     \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {                             \
        return GetOwner()->QueryInterface(riid, ppv);                                                        \
    }                                                                                                        \
    ULONG STDMETHODCALLTYPE AddRef() override { return GetOwner()->AddRef(); }                               \
    ULONG STDMETHODCALLTYPE Release() override { return GetOwner()->Release(); }

// A class made through a factory template: name, class id, maker.
typedef class CUnknown*(WINAPI* LPFNNewCOMObject)(LPUNKNOWN outer, HRESULT* phr);
typedef void(WINAPI* LPFNInitRoutine)(BOOL loading, const CLSID* rclsid);
struct AMOVIESETUP_FILTER;
class CFactoryTemplate {
  public:
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

    BOOL IsClassID(REFCLSID rclsid) const { return *m_ClsID == rclsid; }
    CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) const { return m_lpfnNew(outer, phr); }
};

// ---- Reference time ----
class CRefTime {
  public:
    REFERENCE_TIME m_time = 0;
    CRefTime() = default;
    CRefTime(LONG msecs) : m_time(REFERENCE_TIME(msecs) * MILLISECONDS) {}
    CRefTime(REFERENCE_TIME rt) : m_time(rt) {}
    operator REFERENCE_TIME() const { return m_time; }
    CRefTime& operator=(const REFERENCE_TIME& rt) {
        m_time = rt;
        return *this;
    }
    CRefTime& operator+=(const CRefTime& rt) {
        m_time += rt.m_time;
        return *this;
    }
    CRefTime& operator-=(const CRefTime& rt) {
        m_time -= rt.m_time;
        return *this;
    }
    LONG Millisecs() const { return LONG(m_time / MILLISECONDS); }
    REFERENCE_TIME GetUnits() const { return m_time; }
};

class CBasePin;
class CBaseFilter;
class CBaseAllocator;

// Answers IMediaSeeking for a renderer or a transform's output pin by passing every call to the
// pin connected to `inputPin` (aggregated: its IUnknown is the owner's).
CUnknown* CreatePosPassThru(LPUNKNOWN owner, IPin* inputPin, HRESULT* phr);

// ---- Filters ----
// Pins count their references on their filter; the filter deletes its pins.
class CBaseFilter : public CUnknown, public IBaseFilter {
  public:
    CBaseFilter(LPCTSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid);
    CBaseFilter(LPCTSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT* phr);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPersist
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClsID) override;
    // IMediaFilter: state changes go to every connected pin (Active on leaving Stopped, Inactive on
    // Stop, Run(tStart) on Run).
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;
    HRESULT STDMETHODCALLTYPE GetState(DWORD dwMSecs, FILTER_STATE* State) override;
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* pClock) override;
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** pClock) override;
    // IBaseFilter
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) override;
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** ppPin) override;
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* pInfo) override;
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* pVendorInfo) override;

    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;
    virtual LONG GetPinVersion() { return m_PinVersion; }
    void IncrementPinVersion() { ++m_PinVersion; }

    // The stream time: clock time minus the run start; VFW_E_NO_CLOCK without a clock.
    virtual HRESULT StreamTime(CRefTime& rtStream);
    BOOL IsActive() {
        CAutoLock lock(m_pLock);
        return m_State != State_Stopped;
    }
    BOOL IsStopped() { return m_State == State_Stopped; }
    // Sends an event to the graph's sink; E_NOTIMPL outside a graph.
    HRESULT NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);
    IFilterGraph* GetFilterGraph() { return m_pGraph; }

  protected:
    FILTER_STATE m_State = State_Stopped;
    IReferenceClock* m_pClock = nullptr; // with a reference
    CRefTime m_tStart;
    CLSID m_clsid;
    CCritSec* m_pLock;
    WCHAR* m_pName = nullptr;         // the name given by JoinFilterGraph
    IFilterGraph* m_pGraph = nullptr; // no reference (the graph holds the filter)
    IMediaEventSink* m_pSink = nullptr; // no reference
    LONG m_PinVersion = 1;
};

// ---- Enumerators ----
// What an enumerator walks: its owner (held with a reference while the enumerator lives), the
// interface it answers, the item Next hands out, the owner's version that makes the enumerator
// out of date when it changes, and how one item is fetched or skipped from a position.
namespace dshow_detail {
struct PinList {
    using Owner = CBaseFilter;
    using Interface = IEnumPins;
    using Item = IPin*;
    static const IID& InterfaceId();
    static LONG Version(CBaseFilter* filter);
    // The next pin from `position` (pins the filter cannot give are passed over), with a reference.
    static bool Fetch(CBaseFilter* filter, int& position, IPin** out);
    // Moves only when all `count` pins are there to skip.
    static HRESULT Skip(CBaseFilter* filter, int& position, ULONG count);
};
struct MediaTypeList {
    using Owner = CBasePin;
    using Interface = IEnumMediaTypes;
    using Item = AM_MEDIA_TYPE*;
    static const IID& InterfaceId();
    static LONG Version(CBasePin* pin);
    // A copy of the type at `position` (CreateMediaType, freed by the caller).
    static bool Fetch(CBasePin* pin, int& position, AM_MEDIA_TYPE** out);
    // Moves over the types there are, S_FALSE when fewer than `count`.
    static HRESULT Skip(CBasePin* pin, int& position, ULONG count);
};
} // namespace dshow_detail

// An enumerator over a filter's pins or a pin's media types. Next, Skip and Clone answer
// VFW_E_ENUM_OUT_OF_SYNC once the owner's version has moved since it was made or last Reset.
template <class List> class CEnumList : public List::Interface {
  public:
    using Owner = typename List::Owner;
    using Interface = typename List::Interface;
    using Item = typename List::Item;

    // Starts at the beginning, or where `pSource` stands (a clone).
    CEnumList(Owner* pOwner, CEnumList* pSource);
    ~CEnumList() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Next(ULONG cItems, Item* ppItems, ULONG* pcFetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG cItems) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(Interface** ppEnum) override;

  private:
    Owner* m_pOwner; // with a reference
    int m_Position = 0;
    LONG m_Version;
    std::atomic<LONG> m_cRef{1};
};

extern template class CEnumList<dshow_detail::PinList>;
extern template class CEnumList<dshow_detail::MediaTypeList>;
using CEnumPins = CEnumList<dshow_detail::PinList>;
using CEnumMediaTypes = CEnumList<dshow_detail::MediaTypeList>;

// ---- Pins ----
class CBasePin : public CUnknown, public IPin {
  public:
    CBasePin(LPCTSTR objectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
             PIN_DIRECTION dir);
    ~CBasePin() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // A pin's references are its filter's.
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    // IPin. Connect: AgreeMediaType over the given type, then the receiving pin's types, then
    // this pin's (TryMediaTypes → AttemptConnection → CheckConnect, CheckMediaType,
    // SetMediaType, ReceiveConnection on the other pin, CompleteConnect).
    HRESULT STDMETHODCALLTYPE Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pPin) override;
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* pInfo) override;
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* pPinDir) override;
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* Id) override;
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override = 0;
    HRESULT STDMETHODCALLTYPE EndFlush() override = 0;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // Overridables of the connection protocol.
    virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
    virtual HRESULT SetMediaType(const CMediaType* pmt);
    virtual HRESULT CheckConnect(IPin* pPin); // the other pin's direction must differ
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin* pReceivePin);
    // The n-th preferred type: S_OK, VFW_S_NO_MORE_ITEMS past the end, E_INVALIDARG below 0.
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);
    virtual LONG GetMediaTypeVersion() { return m_TypeVersion; }
    void IncrementTypeVersion() { ++m_TypeVersion; }
    virtual HRESULT Active() { return NOERROR; }
    virtual HRESULT Inactive() { return NOERROR; }
    virtual HRESULT Run(REFERENCE_TIME /*tStart*/) { return NOERROR; }

    virtual HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
    virtual HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
    virtual HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);
    virtual HRESULT DisconnectInternal();

    BOOL IsConnected() const { return m_Connected != nullptr; }
    IPin* GetConnected() const { return m_Connected; }
    BOOL IsStopped() const { return m_pFilter->IsStopped(); }
    LPWSTR Name() const { return m_pName; }
    CBaseFilter* Filter() const { return m_pFilter; }
    PIN_DIRECTION Direction() const { return m_dir; }
    REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
    REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
    double CurrentRate() const { return m_dRate; }
    const CMediaType& CurrentMediaType() const { return m_mt; }

  protected:
    WCHAR* m_pName;
    IPin* m_Connected = nullptr; // with a reference
    PIN_DIRECTION m_dir;
    CCritSec* m_pLock;
    BOOL m_bRunTimeError = FALSE;
    BOOL m_bCanReconnectWhenActive = FALSE;
    BOOL m_bTryMyTypesFirst = FALSE;
    CBaseFilter* m_pFilter;
    LONG m_TypeVersion = 1;
    CMediaType m_mt;
    CRefTime m_tStart;
    CRefTime m_tStop{REFERENCE_TIME(0x7FFFFFFFFFFFFFFFLL)};
    double m_dRate = 1.0;
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
  public:
    CBaseInputPin(LPCTSTR objectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
    ~CBaseInputPin() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMemInputPin. GetAllocator makes a CMemAllocator when none is set; NotifyAllocator takes the
    // allocator the output pin chose.
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** ppAllocator) override;
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
    // Checks the streaming state and reads the sample's properties into m_SampleProps.
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
    HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                              LONG* nSamplesProcessed) override;
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override;

    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT BreakConnect() override;
    HRESULT Inactive() override;

    BOOL IsReadOnly() const { return m_bReadOnly; }
    BOOL IsFlushing() const { return m_bFlushing; }
    IMemAllocator* PeekAllocator() const { return m_pAllocator; }
    // S_OK while samples may be received; S_FALSE when flushing, VFW_E_WRONG_STATE when stopped,
    // VFW_E_RUNTIME_ERROR after a run-time error.
    virtual HRESULT CheckStreaming();
    AM_SAMPLE2_PROPERTIES* SampleProps() { return &m_SampleProps; }

  protected:
    IMemAllocator* m_pAllocator = nullptr; // with a reference
    BOOL m_bReadOnly = FALSE;
    std::atomic<BOOL> m_bFlushing{FALSE};
    AM_SAMPLE2_PROPERTIES m_SampleProps{};
};

class CBaseOutputPin : public CBasePin {
  public:
    CBaseOutputPin(LPCTSTR objectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
    ~CBaseOutputPin() override;

    // Takes the receiving pin's IMemInputPin (CheckConnect) and runs DecideAllocator (CompleteConnect).
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT BreakConnect() override;
    // The input pin's allocator, else a CMemAllocator of this pin (InitAllocator); sized by
    // DecideBufferSize from the input pin's requirements; NotifyAllocator to the input pin.
    virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** pAlloc);
    virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) = 0;
    virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);
    virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                      REFERENCE_TIME* pEndTime, DWORD dwFlags);
    virtual HRESULT Deliver(IMediaSample* pSample);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
    // Commit and decommit the allocator.
    HRESULT Active() override;
    HRESULT Inactive() override;

    // Output pins take no end of stream or flush from downstream.
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;

  protected:
    IMemAllocator* m_pAllocator = nullptr; // with a reference
    IMemInputPin* m_pInputPin = nullptr;   // with a reference
};

// ---- Allocators and samples ----
class CMediaSample : public IMediaSample2 {
  public:
    CMediaSample(LPCTSTR name, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer = nullptr,
                 LONG length = 0);
    ~CMediaSample() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    // The last release hands the sample back to its allocator.
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT SetPointer(BYTE* ptr, LONG cBytes);
    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** ppBuffer) override;
    LONG STDMETHODCALLTYPE GetSize() override;
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override;
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL bIsSyncPoint) override;
    HRESULT STDMETHODCALLTYPE IsPreroll() override;
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL bIsPreroll) override;
    LONG STDMETHODCALLTYPE GetActualDataLength() override;
    HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) override;
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override;
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL bDiscontinuity) override;
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
    HRESULT STDMETHODCALLTYPE GetProperties(DWORD cbProperties, BYTE* pbProperties) override;
    HRESULT STDMETHODCALLTYPE SetProperties(DWORD cbProperties, const BYTE* pbProperties) override;

  protected:
    friend class CBaseAllocator;
    friend class CMemAllocator;
    DWORD m_dwFlags = 0;
    DWORD m_dwTypeSpecificFlags = 0;
    LPBYTE m_pBuffer;
    LONG m_lActual = 0;
    LONG m_cbBuffer;
    CBaseAllocator* m_pAllocator;
    CMediaSample* m_pNext = nullptr;
    REFERENCE_TIME m_Start = 0;
    REFERENCE_TIME m_End = 0;
    LONGLONG m_MediaStart = 0;
    LONG m_MediaEnd = 0;
    BOOL m_bMediaTimeValid = FALSE;
    AM_MEDIA_TYPE* m_pMediaType = nullptr;
    DWORD m_dwStreamId = AM_STREAM_MEDIA;

  public:
    std::atomic<LONG> m_cRef{0};
};

// Keeps samples in a free list; GetBuffer waits for a free one while committed.
class CBaseAllocator : public CUnknown, public IMemAllocator {
  public:
    CBaseAllocator(LPCTSTR name, LPUNKNOWN outer, HRESULT* phr, BOOL bEvent = TRUE,
                   BOOL fEnableReleaseCallback = FALSE);
    ~CBaseAllocator() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Refuses while committed (VFW_E_ALREADY_COMMITTED) or with samples out (VFW_E_BUFFERS_OUTSTANDING).
    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
    HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT STDMETHODCALLTYPE Commit() override;
    HRESULT STDMETHODCALLTYPE Decommit() override;
    // VFW_E_NOT_COMMITTED when not committed; waits for a free sample (VFW_E_TIMEOUT with AM_GBF_NOWAIT).
    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                                        REFERENCE_TIME* pEndTime, DWORD dwFlags) override;
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* pBuffer) override;

    // VFW_E_SIZENOTSET without a count and size; S_FALSE when the samples already match; else S_OK.
    virtual HRESULT Alloc();
    virtual void Free() = 0;

    class CSampleList {
      public:
        CMediaSample* Head() const { return m_List; }
        static CMediaSample* Next(CMediaSample* pSample) { return pSample->m_pNext; }
        int GetCount() const { return m_nOnList; }
        void Add(CMediaSample* pSample) {
            pSample->m_pNext = m_List;
            m_List = pSample;
            ++m_nOnList;
        }
        CMediaSample* RemoveHead() {
            CMediaSample* s = m_List;
            if (s) {
                m_List = s->m_pNext;
                --m_nOnList;
            }
            return s;
        }
        void Remove(CMediaSample* pSample);

      private:
        CMediaSample* m_List = nullptr;
        int m_nOnList = 0;
    };

  protected:
    CSampleList m_lFree;
    CCritSec m_csLock; // the allocator's lock
    std::condition_variable_any m_freeChanged;
    LONG m_lCount = 0;
    LONG m_lAllocated = 0;
    LONG m_lSize = 0;
    LONG m_lAlignment = 0;
    LONG m_lPrefix = 0;
    BOOL m_bChanged = FALSE;
    BOOL m_bCommitted = FALSE;
    BOOL m_bDecommitInProgress = FALSE;
};

// Samples laid one after another over one block of memory (m_pBuffer, malloc'ed, freed by
// ReallyFree unless a derived class takes it away first).
class CMemAllocator : public CBaseAllocator {
  public:
    CMemAllocator(LPCTSTR name, LPUNKNOWN outer, HRESULT* phr);
    ~CMemAllocator() override;

    static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    // Alignment must be a power of two; the size is rounded up to it with the prefix.
    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;

  protected:
    HRESULT Alloc() override;
    void Free() override;
    void ReallyFree();
    LPBYTE m_pBuffer = nullptr;
};

// ---- Renderers ----
class CBaseRenderer;

class CRendererInputPin : public CBaseInputPin {
  public:
    CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR Name);

    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pMediaSample) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* Id) override;

  protected:
    CBaseRenderer* m_pRenderer;
};

// One input pin (L"In"). Receive waits for the sample's presentation time on the graph's clock
// (no clock: at once), then calls DoRenderSample on the streaming thread. End of stream after the
// last sample sends EC_COMPLETE to the graph. IMediaSeeking is passed to the upstream pin.
class CBaseRenderer : public CBaseFilter {
  public:
    CBaseRenderer(REFCLSID RenderClass, LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
    ~CBaseRenderer() override;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME StartTime) override;
    HRESULT STDMETHODCALLTYPE GetState(DWORD dwMSecs, FILTER_STATE* State) override;
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** ppPin) override;
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
    virtual HRESULT DoRenderSample(IMediaSample* pMediaSample) = 0;
    virtual HRESULT SetMediaType(const CMediaType* pmt);
    virtual HRESULT CompleteConnect(IPin* pReceivePin);
    virtual HRESULT BreakConnect();
    virtual HRESULT Active();
    virtual HRESULT Inactive();
    virtual void OnReceiveFirstSample(IMediaSample* /*pMediaSample*/) {}
    virtual void OnRenderStart(IMediaSample* /*pMediaSample*/) {}
    virtual void OnRenderEnd(IMediaSample* /*pMediaSample*/) {}
    virtual HRESULT OnStartStreaming() { return NOERROR; }
    virtual HRESULT OnStopStreaming() { return NOERROR; }
    virtual HRESULT Receive(IMediaSample* pMediaSample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    // Start and stop of the sample; S_OK to render now, S_FALSE to wait until the start time.
    virtual HRESULT GetSampleTimes(IMediaSample* pMediaSample, REFERENCE_TIME* pStartTime,
                                   REFERENCE_TIME* pEndTime);
    virtual HRESULT ShouldDrawSampleNow(IMediaSample* /*pMediaSample*/, REFERENCE_TIME* /*ptrStart*/,
                                        REFERENCE_TIME* /*ptrEnd*/) {
        return S_FALSE;
    }
    virtual HRESULT SendEndOfStream();
    virtual HRESULT StartStreaming();
    virtual HRESULT StopStreaming();

    BOOL IsEndOfStream() { return m_bEOS; }
    BOOL IsStreaming() { return m_bStreaming; }
    CRendererInputPin* InputPin() { return m_pInputPin; }

  protected:
    // The stream time as the streaming thread sees it, under the renderer lock only: taking the
    // filter lock there would wait on Run, which holds the filter lock and then takes the renderer
    // lock. The clock and the start time change only while no sample is being scheduled.
    HRESULT RendererStreamTime(CRefTime& rtStream);

    friend class CRendererInputPin;
    CRendererInputPin* m_pInputPin = nullptr;
    CCritSec m_InterfaceLock; // the filter lock
    CCritSec m_RendererLock;  // guards the streaming state
    BOOL m_bEOS = FALSE;
    BOOL m_bEOSDelivered = FALSE;
    BOOL m_bStreaming = FALSE;
    BOOL m_bAbort = FALSE;
    BOOL m_bRepaintStatus = TRUE;
    CAMEvent m_RenderEvent{TRUE}; // set to end a wait for the presentation time (flush, stop)
    CAMEvent m_evComplete{TRUE};  // set while a paused renderer has a sample or end of stream
    CUnknown* m_pPosition = nullptr; // position pass-through
};

class CBaseVideoRenderer : public CBaseRenderer {
  public:
    CBaseVideoRenderer(REFCLSID RenderClass, LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
    ~CBaseVideoRenderer() override;
};

// ---- Transforms ----
class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
  public:
    CTransformInputPin(LPCTSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr, LPCWSTR pName);

    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* Id) override;
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT CheckMediaType(const CMediaType* mtIn) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
    HRESULT CheckStreaming() override;

    CMediaType& CurrentMediaType() { return m_mt; }

  protected:
    CTransformFilter* m_pTransformFilter;
};

class CTransformOutputPin : public CBaseOutputPin {
  public:
    CTransformOutputPin(LPCTSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr, LPCWSTR pName);
    ~CTransformOutputPin() override;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* Id) override;
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
    HRESULT CheckMediaType(const CMediaType* mtOut) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

    CMediaType& CurrentMediaType() { return m_mt; }

  protected:
    CTransformFilter* m_pTransformFilter;
    CUnknown* m_pPosition = nullptr; // position pass-through to the input's upstream pin
};

// Two pins, made on first use by GetPin: input L"XForm In", output L"XForm Out". Receive gets an
// output sample from the output pin's allocator, Transform(in, out), and delivers it.
class CTransformFilter : public CBaseFilter {
  public:
    CTransformFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid);
    ~CTransformFilter() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** ppPin) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;

    virtual HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut);
    virtual HRESULT CheckInputType(const CMediaType* mtIn) = 0;
    virtual HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) = 0;
    virtual HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) = 0;
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) = 0;
    virtual HRESULT StartStreaming() { return NOERROR; }
    virtual HRESULT StopStreaming() { return NOERROR; }
    virtual HRESULT AlterQuality() { return S_FALSE; }
    virtual HRESULT SetMediaType(PIN_DIRECTION /*direction*/, const CMediaType* /*pmt*/) { return NOERROR; }
    virtual HRESULT CheckConnect(PIN_DIRECTION /*dir*/, IPin* /*pPin*/) { return NOERROR; }
    virtual HRESULT BreakConnect(PIN_DIRECTION /*dir*/) { return NOERROR; }
    virtual HRESULT CompleteConnect(PIN_DIRECTION /*direction*/, IPin* /*pReceivePin*/) { return NOERROR; }
    virtual HRESULT Receive(IMediaSample* pSample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  protected:
    friend class CTransformInputPin;
    friend class CTransformOutputPin;
    // Copies the input sample's properties to a new output sample.
    HRESULT InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample);

    BOOL m_bEOSDelivered = FALSE;
    BOOL m_bSampleSkipped = FALSE;
    BOOL m_bQualityChanged = FALSE;
    CCritSec m_csFilter;  // the filter lock
    CCritSec m_csReceive; // held while a sample is received
    CTransformInputPin* m_pInput = nullptr;
    CTransformOutputPin* m_pOutput = nullptr;
};

class CTransInPlaceFilter;

class CTransInPlaceInputPin : public CTransformInputPin {
  public:
    CTransInPlaceInputPin(LPCTSTR pObjectName, CTransInPlaceFilter* pFilter, HRESULT* phr, LPCWSTR pName);

    // Types come from the output pin's peer once it is connected.
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    // Hands out the downstream allocator when the output pin is connected.
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** ppAllocator) override;
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;

  protected:
    CTransInPlaceFilter* const m_pTIPFilter;
};

class CTransInPlaceOutputPin : public CTransformOutputPin {
  public:
    CTransInPlaceOutputPin(LPCTSTR pObjectName, CTransInPlaceFilter* pFilter, HRESULT* phr, LPCWSTR pName);

    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    void SetAllocator(IMemAllocator* pAllocator);
    IMemInputPin* ConnectedIMemInputPin() { return m_pInputPin; }
    IMemAllocator* PeekAllocator() const { return m_pAllocator; }

  protected:
    CTransInPlaceFilter* const m_pTIPFilter;
};

// Passes samples through in place (input L"Input", output L"Output"); both pins share one
// allocator where they can, else Receive copies the sample first.
class CTransInPlaceFilter : public CTransformFilter {
  public:
    CTransInPlaceFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT* phr, bool bModifiesData = true);

    CBasePin* GetPin(int n) override;
    HRESULT GetMediaType(int /*iPosition*/, CMediaType* /*pMediaType*/) override { return E_UNEXPECTED; }
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties) override;
    HRESULT CheckTransform(const CMediaType* /*mtIn*/, const CMediaType* /*mtOut*/) override { return S_OK; }
    HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* pReceivePin) override;
    HRESULT Receive(IMediaSample* pSample) override;
    virtual HRESULT Transform(IMediaSample* pSample) = 0;
    using CTransformFilter::Transform;

    CTransInPlaceInputPin* InputPin() const { return static_cast<CTransInPlaceInputPin*>(m_pInput); }
    CTransInPlaceOutputPin* OutputPin() const { return static_cast<CTransInPlaceOutputPin*>(m_pOutput); }
    BOOL TypesMatch();
    BOOL UsingDifferentAllocators() const;

  protected:
    friend class CTransInPlaceInputPin;
    friend class CTransInPlaceOutputPin;
    // An output sample with the input sample's data and properties; null when none can be had.
    IMediaSample* Copy(IMediaSample* pSource);
    const bool m_bModifiesData;
};
