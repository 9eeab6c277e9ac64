// Small filters for driving the DirectShow stand-in in tests: a push source of numbered frames, a
// transform that widens RGB24 pixels to RGB32, and a renderer that records what it gets.
#pragma once

#include "platform/dshow_base.h"
#include "platform/dshow_thread.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace dshow_test {

// Image size is width*height*bits/8, for example 4*2*24/8 = 24 bytes for the default RGB24 frame
// and 32 bytes at 32 bits; the same size becomes the sample size.
inline CMediaType VideoType(const GUID& subtype, int width, int height, int bits) {
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = WORD(bits);
    vih->bmiHeader.biSizeImage = DWORD(width * height * bits / 8);
    mt.SetSampleSize(vih->bmiHeader.biSizeImage);
    return mt;
}

// Casts the format block as it stands; the caller must know it is FORMAT_VideoInfo and long
// enough.
inline const VIDEOINFOHEADER* Vih(const CMediaType& mt) {
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
}

const GUID kSourceClsid = {0x1d0e1a01, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
// The class id under which the tests register the transform factory for intelligent connect.
const GUID kTransformClsid = {0x1d0e1a01, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
const GUID kRendererClsid = {0x1d0e1a01, 0x0003, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 3}};

// Forward declaration needed by the PushPin constructor declared below.
class PushSource;

// The source pin's positions: a fixed duration, and the last SetPositions it got.
class SourceSeeking : public IMediaSeeking {
  public:
    // The stop position starts at the duration until a SetPositions call moves it.
    SourceSeeking(IUnknown* owner, LONGLONG duration) : owner_(owner), duration_(duration), stop_(duration) {}
    // QueryInterface and both reference counts go to the owner, so this object shares the pin's
    // identity and lifetime.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return owner_->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return owner_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner_->Release(); }
    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* c) override {
        *c = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetStopPos;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* d) override {
        *d = duration_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* p) override {
        *p = stop_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override {
        return E_NOTIMPL;
    }
    // A position is copied only when its positioning bits are set and its pointer is non-null;
    // seeks counts every call, no-ops included.
    HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* c, DWORD cf, LONGLONG* s, DWORD sf) override {
        if ((cf & AM_SEEKING_PositioningBitsMask) && c) lastSeek = *c;
        if ((sf & AM_SEEKING_PositioningBitsMask) && s) stop_ = *s;
        ++seeks;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetRate(double) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRate(double*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG*) override { return E_NOTIMPL; }

    // Stays at -1 until a seek sets the current position.
    LONGLONG lastSeek = -1;
    int seeks = 0;

  private:
    IUnknown* owner_;
    LONGLONG duration_;
    LONGLONG stop_;
};

// Output pin pushing `frames` RGB24 frames (every byte = frame number) on its own thread from the
// moment the filter leaves Stopped; end of stream after the last one.
class PushPin : public CBaseOutputPin {
  public:
    // Defined after PushSource, because passing a PushSource* as a CBaseFilter* needs the complete
    // type.
    PushPin(PushSource* filter, CCritSec* lock, int frames, REFERENCE_TIME interval, int width, int height);
    // Joins the push thread if it is still running when the pin is destroyed.
    ~PushPin() override { StopThread(); }

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // Hands out the SourceSeeking member as the pin's IMediaSeeking.
        if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(&seeking), ppv);
        return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT CheckMediaType(const CMediaType* pmt) override {
        return *pmt->Type() == MEDIATYPE_Video && *pmt->Subtype() == MEDIASUBTYPE_RGB24 ? S_OK : S_FALSE;
    }
    // Offers a single type: RGB24 at the pin's size.
    HRESULT GetMediaType(int i, CMediaType* pmt) override {
        if (i < 0) return E_INVALIDARG;
        if (i > 0) return VFW_S_NO_MORE_ITEMS;
        *pmt = VideoType(MEDIASUBTYPE_RGB24, width_, height_, 24);
        return S_OK;
    }
    // Two buffers of one frame each, 4*2*3 = 24 bytes by default, and a failure if the allocator
    // grants less.
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
        ALLOCATOR_PROPERTIES want = *props, got{};
        want.cBuffers = 2;
        want.cbBuffer = width_ * height_ * 3;
        if (want.cbAlign <= 0) want.cbAlign = 1;
        HRESULT hr = alloc->SetProperties(&want, &got);
        if (FAILED(hr)) return hr;
        return got.cbBuffer >= want.cbBuffer ? S_OK : E_FAIL;
    }
    // The base Active runs first, so the thread only starts once that has succeeded; stop_ is
    // reset so each restart pushes again from frame 0.
    HRESULT Active() override {
        HRESULT hr = CBaseOutputPin::Active();
        if (FAILED(hr)) return hr;
        stop_ = false;
        thread_.Start([this] { Push(); });
        return S_OK;
    }
    // stop_ is set first so the loop ends, then the base Inactive frees a GetDeliveryBuffer that
    // is waiting, and only then is the thread joined; joining earlier could wait on a thread that
    // is stuck in GetDeliveryBuffer.
    HRESULT Inactive() override {
        stop_ = true;
        HRESULT hr = CBaseOutputPin::Inactive(); // frees a GetBuffer that waits
        thread_.Join();
        return hr;
    }

    SourceSeeking seeking;
    // Frames that Deliver accepted with S_OK.
    std::atomic<int> delivered{0};
    // The result of the last delivery, or the failure from getting a buffer.
    std::atomic<HRESULT> lastResult{S_OK};

  private:
    void StopThread() {
        stop_ = true;
        thread_.Join();
    }
    // Frame i is filled with i & 0xFF and given times i*interval to (i+1)*interval, for example 30
    // to 40 ms for frame 3 at 10 ms; a failed buffer or any result other than S_OK ends the thread
    // without sending end of stream.
    void Push() {
        for (int i = 0; i < frames_ && !stop_; ++i) {
            IMediaSample* s = nullptr;
            HRESULT hr = GetDeliveryBuffer(&s, nullptr, nullptr, 0);
            if (FAILED(hr)) {
                lastResult = hr;
                return;
            }
            BYTE* p = nullptr;
            s->GetPointer(&p);
            const LONG n = width_ * height_ * 3;
            std::memset(p, i & 0xFF, size_t(n));
            s->SetActualDataLength(n);
            REFERENCE_TIME t0 = i * interval_, t1 = (i + 1) * interval_;
            s->SetTime(&t0, &t1);
            s->SetSyncPoint(TRUE);
            hr = Deliver(s);
            s->Release();
            lastResult = hr;
            if (hr != S_OK) return;
            ++delivered;
        }
        // End of stream goes out only when every frame was pushed without a stop request.
        if (!stop_) DeliverEndOfStream();
    }

    int frames_;
    REFERENCE_TIME interval_;
    int width_, height_;
    std::atomic<bool> stop_{false};
    DShowThread thread_;
};

class PushSource : public CBaseFilter {
  public:
    // By default a 4x2 frame every 10 ms.
    explicit PushSource(int frames, REFERENCE_TIME interval = 10 * MILLISECONDS, int width = 4,
                        int height = 2)
        : CBaseFilter("PushSource", nullptr, &lock_, kSourceClsid),
          pin_(this, &lock_, frames, interval, width, height) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }
    PushPin* Pin() { return &pin_; }

  private:
    CCritSec lock_;
    PushPin pin_;
};

// The duration is frames*interval, for example 50 * 10 ms = 500 ms.
inline PushPin::PushPin(PushSource* filter, CCritSec* lock, int frames, REFERENCE_TIME interval, int width,
                        int height)
    : CBaseOutputPin("PushPin", filter, lock, nullptr, u"Out"), seeking(GetOwner(), frames * interval),
      frames_(frames), interval_(interval), width_(width), height_(height) {}

// RGB24 in, RGB32 out (alpha 0xFF), same width and height.
class WidenTransform : public CTransformFilter {
  public:
    WidenTransform() : CTransformFilter("WidenTransform", nullptr, kTransformClsid) {}

    // The format length check means later Vih reads stay within the format block.
    HRESULT CheckInputType(const CMediaType* mt) override {
        return *mt->Type() == MEDIATYPE_Video && *mt->Subtype() == MEDIASUBTYPE_RGB24 &&
                       *mt->FormatType() == FORMAT_VideoInfo && mt->FormatLength() >= sizeof(VIDEOINFOHEADER)
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The output has to be RGB32; its size is not compared with the input.
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        if (CheckInputType(in) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
        return *out->Subtype() == MEDIASUBTYPE_RGB32 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Takes the width and height from the connected input type, so it relies on the input being
    // connected.
    HRESULT GetMediaType(int i, CMediaType* mt) override {
        if (i < 0) return E_INVALIDARG;
        if (i > 0) return VFW_S_NO_MORE_ITEMS;
        const VIDEOINFOHEADER* in = Vih(m_pInput->CurrentMediaType());
        *mt = VideoType(MEDIASUBTYPE_RGB32, in->bmiHeader.biWidth, in->bmiHeader.biHeight, 32);
        return S_OK;
    }
    // One output buffer of width*height*4 bytes; the size actually granted is not checked, and
    // Transform guards against too small a buffer.
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
        const VIDEOINFOHEADER* in = Vih(m_pInput->CurrentMediaType());
        ALLOCATOR_PROPERTIES want = *props, got{};
        want.cBuffers = 1;
        want.cbBuffer = in->bmiHeader.biWidth * in->bmiHeader.biHeight * 4;
        if (want.cbAlign <= 0) want.cbAlign = 1;
        HRESULT hr = alloc->SetProperties(&want, &got);
        return FAILED(hr) ? hr : S_OK;
    }
    // pixels is the input length / 3, for example 24 bytes give 8 pixels and 32 output bytes; if
    // the output sample is too small the call fails with E_FAIL before writing.
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        BYTE *src = nullptr, *dst = nullptr;
        in->GetPointer(&src);
        out->GetPointer(&dst);
        LONG pixels = in->GetActualDataLength() / 3;
        if (pixels * 4 > out->GetSize()) return E_FAIL;
        for (LONG i = 0; i < pixels; ++i) {
            std::memcpy(dst + i * 4, src + i * 3, 3);
            dst[i * 4 + 3] = 0xFF;
        }
        out->SetActualDataLength(pixels * 4);
        ++transformed;
        return S_OK;
    }
    std::atomic<int> transformed{0};
};

// Accepts video of one subtype; records the protocol calls it sees and the samples it renders.
class RecordingRenderer : public CBaseRenderer {
  public:
    explicit RecordingRenderer(const GUID& subtype)
        : CBaseRenderer(kRendererClsid, "RecordingRenderer", nullptr, nullptr), subtype_(subtype) {}

    // A format other than VideoInfo gets E_INVALIDARG, a wrong type or subtype gets E_FAIL; every
    // call is logged.
    HRESULT CheckMediaType(const CMediaType* mt) override {
        Log("CheckMediaType");
        if (*mt->FormatType() != FORMAT_VideoInfo) return E_INVALIDARG;
        return *mt->Type() == MEDIATYPE_Video && *mt->Subtype() == subtype_ ? S_OK : E_FAIL;
    }
    // Stored under mutex_, because the graph can call this while a test thread reads.
    HRESULT SetMediaType(const CMediaType* mt) override {
        Log("SetMediaType");
        std::lock_guard<std::mutex> lock(mutex_);
        type = *mt;
        return S_OK;
    }
    HRESULT CompleteConnect(IPin*) override {
        Log("CompleteConnect");
        return S_OK;
    }
    HRESULT BreakConnect() override {
        Log("BreakConnect");
        return S_OK;
    }
    // Records the first bytes (up to 4) and the start time under the lock, then fails when this
    // sample's zero-based index equals failAt, so the failing sample still counts in Rendered.
    HRESULT DoRenderSample(IMediaSample* s) override {
        BYTE* p = nullptr;
        s->GetPointer(&p);
        REFERENCE_TIME t0 = 0, t1 = 0;
        s->GetTime(&t0, &t1);
        std::lock_guard<std::mutex> lock(mutex_);
        firstBytes.push_back(std::vector<BYTE>(p, p + std::min<LONG>(s->GetActualDataLength(), 4)));
        starts.push_back(t0);
        if (failAt >= 0 && int(firstBytes.size()) - 1 == failAt) return E_FAIL;
        return S_OK;
    }
    // Returns a copy taken under the lock.
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    size_t Rendered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return firstBytes.size();
    }

    // Written under mutex_ by connection and streaming calls; Rendered and Calls read under the
    // same lock.
    CMediaType type;
    std::vector<std::vector<BYTE>> firstBytes;
    std::vector<REFERENCE_TIME> starts;
    // -1 means no sample fails.
    int failAt = -1;

  private:
    void Log(const char* what) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(what);
    }
    GUID subtype_;
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// A reference held for the test; the object is released at scope end.
template <class T> struct Held {
    // Adds a reference on construction and releases it at scope end; copying is deleted so the
    // release happens only once.
    explicit Held(T* p) : ptr(p) { ptr->AddRef(); }
    ~Held() {
        if (ptr) ptr->Release();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    T* operator->() const { return ptr; }
    T* ptr;
};

// Returns the first pin with the given direction, keeping the reference from the enumerator, or
// null; every other pin enumerated is released.
inline IPin* FirstPin(IBaseFilter* f, PIN_DIRECTION dir) {
    IEnumPins* e = nullptr;
    f->EnumPins(&e);
    IPin* p = nullptr;
    while (e->Next(1, &p, nullptr) == S_OK) {
        PIN_DIRECTION d;
        p->QueryDirection(&d);
        if (d == dir) break;
        p->Release();
        p = nullptr;
    }
    e->Release();
    return p;
}

} // namespace dshow_test
