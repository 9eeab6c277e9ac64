// The demultiplexing and decoding filter: its input pin pulls the file's bytes through the upstream
// pin's IAsyncReader, FFmpeg (platform/ffmpeg_media.h) demultiplexes and decodes them, and RGB24
// or RGB32 pictures leave on the "Video" pin and 16-bit PCM on the "Audio" pin, each pin present
// only when the file has that stream. A demultiplexing thread decodes and queues; a delivery
// thread per connected pin delivers. Seeking comes through IMediaSeeking on the output pins
// (renderers pass the graph's seeking upstream to them).
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/dshow_base.h"
#include "platform/dshow_thread.h"
#include "platform/ffmpeg_media.h"

namespace {

// {6B1E3D0A-52C4-4F0B-9A63-2D8E5C1F7A40}
DEFINE_GUID(CLSID_FfmpegDecoderFilter, 0x6B1E3D0A, 0x52C4, 0x4F0B, 0x9A, 0x63, 0x2D, 0x8E, 0x5C, 0x1F, 0x7A,
            0x40);

// Read asks SyncRead for at most 1 << 20 = 1,048,576 bytes per call; a larger request comes back
// with that many bytes and that count returned.
constexpr LONG kMaxReadChunk = 1 << 20;

class FfmpegDecoderFilter;

// CheckConnect takes an IAsyncReader reference from the upstream pin, CompleteConnect opens the
// decoder through Source and Read, and BreakConnect closes the decoder before releasing the
// reader.
class DecoderInputPin : public CBasePin {
  public:
    DecoderInputPin(FfmpegDecoderFilter* filter, CCritSec* lock, HRESULT* phr);
    // Releases a reader still held when the pin is destroyed while connected.
    ~DecoderInputPin() override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    // The bytes are pulled: nothing is pushed here to flush.
    HRESULT STDMETHODCALLTYPE BeginFlush() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EndFlush() override { return S_OK; }

    // Packs this pin, the static Read callback and the stream's total length (-1 when the reader
    // cannot tell) into the byte source the decoder reads through.
    ffmedia::ByteSource Source();

  private:
    // Called with this pin as context; returns the byte count read, 0 at or past the end, -1 on
    // failure.
    static int64_t Read(void* context, int64_t position, uint8_t* buffer, int64_t count);
    FfmpegDecoderFilter* owner_;
    IAsyncReader* reader_ = nullptr; // with a reference while connected
};

// One pin per decoded stream, created by OpenSource; it offers and accepts only formats matching
// the decoder's picture size or audio layout and hands out the filter's IMediaSeeking.
class DecoderOutputPin : public CBaseOutputPin {
  public:
    DecoderOutputPin(FfmpegDecoderFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name,
                     ffmedia::Stream kind);

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;

    ffmedia::Stream Kind() const { return kind_; }
    // Set by DecideBufferSize; for audio it is capped at a fifth of a second so samples stay that
    // short even when the allocator grants larger buffers.
    LONG BufferBytes() const { return bufferBytes_; }

    // Decoded units on their way to this pin's delivery thread. The demultiplexing thread waits
    // while the queue is full, so a renderer that holds its first sample (a paused graph) stalls
    // only its own stream until the others have had theirs.
    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<ffmedia::DecodedUnit> queue;
    // Set under queueLock by the demultiplexing thread; the delivery thread drains what is left,
    // then sends end of stream.
    bool ended = false;            // nothing more will be queued this run
    // Set when the pin is unconnected at start, its delivery thread fails to start, or a delivery
    // fails; the demultiplexing thread then drops this stream's units and stops once every pin is
    // done.
    std::atomic<bool> done{false}; // downstream takes nothing more this run
    // Started by StartStreaming only for connected pins, joined by EndStreaming and the filter's
    // destructor.
    DShowThread delivery;
    // At most 8 pictures or 64 audio units wait here; the demultiplexing thread blocks at this
    // limit.
    size_t QueueLimit() const { return kind_ == ffmedia::Stream::Video ? 8 : 64; }

  private:
    FfmpegDecoderFilter* owner_;
    ffmedia::Stream kind_;
    LONG bufferBytes_ = 0;
};

// Pin 0 is the input; output pins exist only while a connected input has an open decoder, and
// GetPin numbers them from 1.
class FfmpegDecoderFilter : public CBaseFilter {
  public:
    explicit FfmpegDecoderFilter(HRESULT* phr);
    ~FfmpegDecoderFilter() override;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;

    // The input pin's connection opens and closes the decoder and the output pins.
    HRESULT OpenSource(const ffmedia::ByteSource& source);
    void CloseSource();
    // Null while the input is unconnected or opening failed; output pins then refuse media types
    // with VFW_E_NOT_CONNECTED.
    ffmedia::MediaDecoder* Decoder() { return decoder_.get(); }
    IMediaSeeking* Seeking() { return &seeking_; }

  private:
    // IMediaSeeking of the filter and of its output pins; positions in 100 ns units.
    struct SeekingImpl : IMediaSeeking {
        // Back pointer; QueryInterface and reference counts go to the filter's owner, so this
        // embedded interface lives exactly as long as the filter.
        FfmpegDecoderFilter* f;
        explicit SeekingImpl(FfmpegDecoderFilter* owner) : f(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
            return f->GetOwner()->QueryInterface(riid, ppv);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return f->GetOwner()->AddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return f->GetOwner()->Release(); }
        HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* caps) override;
        HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* caps) override;
        HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* format) override;
        HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* format) override;
        HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* format) override;
        HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* format) override;
        HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* format) override;
        HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* duration) override;
        HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* stop) override;
        HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* current) override;
        HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                                    LONGLONG source, const GUID* sourceFormat) override;
        HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                               DWORD stopFlags) override;
        HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* current, LONGLONG* stop) override;
        HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
        HRESULT STDMETHODCALLTYPE SetRate(double rate) override;
        HRESULT STDMETHODCALLTYPE GetRate(double* rate) override;
        HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* preroll) override;
    };

    // Called with lock_ held; does nothing when already streaming or no decoder is open.
    void StartStreaming();
    // Ends the streaming threads: downstream is flushed so a blocked delivery returns.
    void EndStreaming(bool decommit);
    void DemultiplexLoop();
    void DeliveryLoop(DecoderOutputPin* pin);
    // Returns false when this pin must take no more units this run.
    bool DeliverUnit(DecoderOutputPin* pin, const ffmedia::DecodedUnit& unit, bool* first);
    // The stop position, clamped to the duration when the duration is positive.
    REFERENCE_TIME EndPosition() const;
    DecoderOutputPin* PinFor(ffmedia::Stream kind);
    // Caller holds lock_.
    HRESULT SeekTo(REFERENCE_TIME position);

    // Shared with every pin as its CBasePin lock; guards outputs_, decoder_, the filter state and
    // the start and end of streaming.
    CCritSec lock_;
    DecoderInputPin* input_ = nullptr;
    std::vector<DecoderOutputPin*> outputs_; // visible pins
    // Pins removed by CloseSource stay allocated here and are deleted only in the destructor.
    std::vector<DecoderOutputPin*> retired_; // pins of an earlier connection, kept until deletion
    std::unique_ptr<ffmedia::MediaDecoder> decoder_;
    SeekingImpl seeking_{this};

    // The demultiplexing thread.
    DShowThread thread_;
    // Set by EndStreaming and the destructor; every loop and every queue wait checks it.
    std::atomic<bool> stopThread_{false};
    // True between StartStreaming and EndStreaming, making a second call of either a no-op.
    std::atomic<bool> streaming_{false};
    bool consumed_ = false; // the decoder has moved on since the last seek
    // Position of the last seek; sample times are made relative to it and it opens each
    // NewSegment.
    std::atomic<REFERENCE_TIME> segmentStart_{0};
    // A unit starting at or after this time ends its pin's stream.
    std::atomic<REFERENCE_TIME> stop_{0};
    // Highest end time delivered on any pin; it only moves forward during a run and is reset by a
    // seek.
    std::atomic<REFERENCE_TIME> current_{0};
};

// ---- Input pin ----

DecoderInputPin::DecoderInputPin(FfmpegDecoderFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBasePin(NAME("Decoder input pin"), filter, lock, phr, u"Input", PINDIR_INPUT), owner_(filter) {}

DecoderInputPin::~DecoderInputPin() {
    if (reader_) reader_->Release();
}

HRESULT DecoderInputPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    // Any byte stream: what it holds is found by probing the bytes.
    return *pmt->Type() == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// The reader is taken here so CompleteConnect can read through it; one held from an earlier
// attempt is released first, and the reference QueryInterface added is the one reader_ keeps.
HRESULT DecoderInputPin::CheckConnect(IPin* pPin) {
    HRESULT hr = CBasePin::CheckConnect(pPin);
    if (FAILED(hr)) return hr;
    IAsyncReader* reader = nullptr;
    if (FAILED(pPin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))) || !reader)
        return E_NOINTERFACE;
    if (reader_) reader_->Release();
    reader_ = reader;
    return S_OK;
}

// Opening the decoder probes the bytes through Read and creates an output pin for each stream
// found.
HRESULT DecoderInputPin::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = CBasePin::CompleteConnect(pReceivePin);
    if (FAILED(hr)) return hr;
    if (!reader_) return E_NOINTERFACE;
    hr = owner_->OpenSource(Source());
    if (FAILED(hr)) return hr;
    // A stream announced as MPEG audio is taken only as MPEG audio, as an MPEG audio parser would.
    ffmedia::MediaDecoder* decoder = owner_->Decoder();
    // A stream whose agreed subtype is MPEG-1 audio is kept only when the decoder opened it as the
    // "mp3" container with no video stream; anything else closes the decoder again, removing the
    // pins just created, and refuses the connection.
    if (m_mt.subtype == MEDIASUBTYPE_MPEG1Audio &&
        (!decoder || decoder->HasVideo() || std::strcmp(decoder->ContainerName(), "mp3") != 0)) {
        owner_->CloseSource();
        return VFW_E_UNSUPPORTED_STREAM;
    }
    return hr;
}

// The decoder is destroyed before the reader it reads through is released.
HRESULT DecoderInputPin::BreakConnect() {
    owner_->CloseSource();
    if (reader_) {
        reader_->Release();
        reader_ = nullptr;
    }
    return CBasePin::BreakConnect();
}

ffmedia::ByteSource DecoderInputPin::Source() {
    LONGLONG total = -1, available = -1;
    if (!reader_ || FAILED(reader_->Length(&total, &available))) total = -1;
    return {this, &DecoderInputPin::Read, total};
}

// Example: total 1000, position 900, count 4096 reads 100 bytes and returns 100; position 1000
// returns 0 without reading.
int64_t DecoderInputPin::Read(void* context, int64_t position, uint8_t* buffer, int64_t count) {
    auto* pin = static_cast<DecoderInputPin*>(context);
    IAsyncReader* reader = pin->reader_;
    if (!reader) return -1;
    LONGLONG total = -1, available = -1;
    // The length is asked on every call rather than kept from Source.
    if (FAILED(reader->Length(&total, &available))) return -1;
    // SyncRead reports no count for a short read: ask only for what the stream holds.
    if (total >= 0) {
        if (position >= total) return 0;
        count = std::min<int64_t>(count, total - position);
    }
    count = std::min<int64_t>(count, kMaxReadChunk);
    if (count <= 0) return 0;
    // The LONG cast cannot overflow, since count is at most kMaxReadChunk here.
    HRESULT hr = reader->SyncRead(position, LONG(count), buffer);
    if (FAILED(hr)) return -1;
    return count;
}

// ---- Output pins ----

DecoderOutputPin::DecoderOutputPin(FfmpegDecoderFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name,
                                   ffmedia::Stream kind)
    : CBaseOutputPin(NAME("Decoder output pin"), filter, lock, phr, name), owner_(filter), kind_(kind) {}

HRESULT STDMETHODCALLTYPE DecoderOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // Renderers query their upstream pin for IMediaSeeking, so seeking the graph reaches this
    // filter.
    if (riid == IID_IMediaSeeking) return GetInterface(owner_->Seeking(), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// Video must be uncompressed RGB24 or RGB32 of the decoder's exact width and height, either row
// order; audio must be 16-bit PCM with the decoder's channel count and sample rate.
HRESULT DecoderOutputPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    ffmedia::MediaDecoder* d = owner_->Decoder();
    if (!d) return VFW_E_NOT_CONNECTED;
    if (kind_ == ffmedia::Stream::Video) {
        if (*pmt->Type() != MEDIATYPE_Video || *pmt->FormatType() != FORMAT_VideoInfo || !pmt->Format() ||
            pmt->FormatLength() < sizeof(VIDEOINFOHEADER))
            return VFW_E_TYPE_NOT_ACCEPTED;
        int bits = *pmt->Subtype() == MEDIASUBTYPE_RGB24   ? 24
                   : *pmt->Subtype() == MEDIASUBTYPE_RGB32 ? 32
                                                           : 0;
        VIDEOINFOHEADER vih;
        // The format block is copied so it is read whatever its alignment.
        std::memcpy(&vih, pmt->Format(), sizeof vih);
        const BITMAPINFOHEADER& b = vih.bmiHeader;
        // A negative biHeight means top-down rows; its size compares the same, so -480 and 480
        // both match a 480-row picture.
        int64_t height = b.biHeight < 0 ? -int64_t(b.biHeight) : b.biHeight;
        if (bits == 0 || b.biBitCount != bits || b.biCompression != BI_RGB || b.biWidth != d->Video().width ||
            height != d->Video().height)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    // 16 bytes is the PCM format without cbSize; the copy below takes at most the struct's size
    // and leaves the rest zero.
    if (*pmt->Type() != MEDIATYPE_Audio || *pmt->Subtype() != MEDIASUBTYPE_PCM ||
        *pmt->FormatType() != FORMAT_WaveFormatEx || !pmt->Format() || pmt->FormatLength() < 16)
        return VFW_E_TYPE_NOT_ACCEPTED;
    WAVEFORMATEX wf{};
    std::memcpy(&wf, pmt->Format(), std::min<size_t>(pmt->FormatLength(), sizeof wf));
    if (wf.wFormatTag != WAVE_FORMAT_PCM || wf.wBitsPerSample != 16 || wf.nChannels != d->Audio().channels ||
        wf.nSamplesPerSec != DWORD(d->Audio().sampleRate))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// Video offers RGB24 at position 0 and RGB32 at position 1; audio offers one 16-bit PCM type.
HRESULT DecoderOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
    if (iPosition < 0) return E_INVALIDARG;
    if (!pmt) return E_POINTER;
    ffmedia::MediaDecoder* d = owner_->Decoder();
    if (!d) return VFW_E_NOT_CONNECTED;
    pmt->InitMediaType();
    if (kind_ == ffmedia::Stream::Video) {
        if (iPosition > 1) return VFW_S_NO_MORE_ITEMS;
        int bits = iPosition == 0 ? 24 : 32;
        ffmedia::VideoInfo v = d->Video();
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
        if (!vih) return E_OUTOFMEMORY;
        std::memset(vih, 0, sizeof *vih);
        DWORD image = DWORD(ffmedia::MediaDecoder::RowBytes(v.width, bits) * v.height);
        vih->rcSource = {0, 0, v.width, v.height};
        vih->rcTarget = vih->rcSource;
        vih->AvgTimePerFrame = v.frameDuration;
        // Bits per second = image × 8 × UNITS / frameDuration: an image of 921,600 bytes with
        // frameDuration 400,000 (25 per second) gives 184,320,000, and the result is clamped to
        // the DWORD maximum.
        if (v.frameDuration > 0)
            vih->dwBitRate =
                DWORD(std::min<int64_t>(0xFFFFFFFF, int64_t(image) * 8 * UNITS / v.frameDuration));
        vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        vih->bmiHeader.biWidth = v.width;
        vih->bmiHeader.biHeight = v.height; // rows bottom-up, as DIBs are
        vih->bmiHeader.biPlanes = 1;
        vih->bmiHeader.biBitCount = WORD(bits);
        vih->bmiHeader.biCompression = BI_RGB;
        vih->bmiHeader.biSizeImage = image;
        pmt->SetType(&MEDIATYPE_Video);
        pmt->SetSubtype(bits == 24 ? &MEDIASUBTYPE_RGB24 : &MEDIASUBTYPE_RGB32);
        pmt->SetFormatType(&FORMAT_VideoInfo);
        pmt->SetTemporalCompression(FALSE);
        pmt->SetSampleSize(image);
        return S_OK;
    }
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    ffmedia::AudioInfo a = d->Audio();
    auto* wf = reinterpret_cast<WAVEFORMATEX*>(pmt->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    if (!wf) return E_OUTOFMEMORY;
    std::memset(wf, 0, sizeof *wf);
    wf->wFormatTag = WAVE_FORMAT_PCM;
    wf->nChannels = WORD(a.channels);
    wf->nSamplesPerSec = DWORD(a.sampleRate);
    // Two bytes per sample per channel: stereo gives 4, and at 44,100 Hz 176,400 bytes per second.
    wf->nBlockAlign = WORD(2 * a.channels);
    wf->nAvgBytesPerSec = wf->nSamplesPerSec * wf->nBlockAlign;
    wf->wBitsPerSample = 16;
    pmt->SetType(&MEDIATYPE_Audio);
    pmt->SetSubtype(&MEDIASUBTYPE_PCM);
    pmt->SetFormatType(&FORMAT_WaveFormatEx);
    pmt->SetTemporalCompression(FALSE);
    pmt->SetSampleSize(wf->nBlockAlign);
    return S_OK;
}

// Tells the decoder the chosen bit depth and row order after the base class has stored the type; a
// positive biHeight asks for bottom-up rows.
HRESULT DecoderOutputPin::SetMediaType(const CMediaType* pmt) {
    HRESULT hr = CBaseOutputPin::SetMediaType(pmt);
    if (FAILED(hr)) return hr;
    ffmedia::MediaDecoder* d = owner_->Decoder();
    if (kind_ == ffmedia::Stream::Video && d) {
        VIDEOINFOHEADER vih;
        std::memcpy(&vih, pmt->Format(), sizeof vih);
        d->SetVideoFormat(vih.bmiHeader.biBitCount, vih.bmiHeader.biHeight > 0);
    }
    return S_OK;
}

// Video needs one whole picture per buffer; audio asks for a fifth of a second, trimmed to whole
// blocks.
HRESULT DecoderOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    if (!pAlloc || !pProps) return E_POINTER;
    ffmedia::MediaDecoder* d = owner_->Decoder();
    if (!d) return VFW_E_NOT_CONNECTED;
    LONG needed;
    if (kind_ == ffmedia::Stream::Video) {
        VIDEOINFOHEADER vih;
        std::memcpy(&vih, m_mt.Format(), sizeof vih);
        needed = LONG(ffmedia::MediaDecoder::RowBytes(d->Video().width, vih.bmiHeader.biBitCount) *
                      d->Video().height);
    } else {
        // A fifth of a second per sample; longer decoded frames are cut into several samples.
        LONG block = 2 * d->Audio().channels;
        // Example: 44,100 Hz stereo has block 4 and needs 8,820 × 4 = 35,280 bytes; a small rate
        // falls back to 4,096, which with block 6 trims to 4,092.
        needed = std::max<LONG>(4096, d->Audio().sampleRate / 5 * block);
        needed -= needed % block;
    }
    ALLOCATOR_PROPERTIES request = *pProps, actual{};
    // At least 2 video or 4 audio buffers, and never less than the downstream pin already asked
    // for.
    request.cBuffers = std::max<LONG>(request.cBuffers, kind_ == ffmedia::Stream::Video ? 2 : 4);
    request.cbBuffer = std::max<LONG>(request.cbBuffer, needed);
    request.cbAlign = std::max<LONG>(request.cbAlign, 1);
    HRESULT hr = pAlloc->SetProperties(&request, &actual);
    if (FAILED(hr)) return hr;
    // The allocator may grant smaller buffers than asked; those would not hold a picture or audio
    // part.
    if (actual.cbBuffer < needed) return E_FAIL;
    bufferBytes_ = actual.cbBuffer;
    if (kind_ == ffmedia::Stream::Audio) bufferBytes_ = std::min<LONG>(bufferBytes_, needed);
    return S_OK;
}

// ---- The filter ----

FfmpegDecoderFilter::FfmpegDecoderFilter(HRESULT* phr)
    : CBaseFilter(NAME("FFmpeg decoder"), nullptr, &lock_, CLSID_FfmpegDecoderFilter, phr) {
    // Only the input pin exists at construction; output pins come with a connection.
    input_ = new (std::nothrow) DecoderInputPin(this, &lock_, phr);
    if (!input_ && phr) *phr = E_OUTOFMEMORY;
}

// Stops and wakes any waiting threads before joining them, so none stays blocked on a queue; pins
// are deleted only after every thread has ended.
FfmpegDecoderFilter::~FfmpegDecoderFilter() {
    stopThread_ = true;
    for (DecoderOutputPin* p : outputs_) {
        std::lock_guard<std::mutex> hold(p->queueLock);
        p->queueChanged.notify_all();
    }
    thread_.Join();
    for (DecoderOutputPin* p : outputs_)
        p->delivery.Join();
    for (DecoderOutputPin* p : outputs_)
        delete p;
    for (DecoderOutputPin* p : retired_)
        delete p;
    delete input_;
}

HRESULT STDMETHODCALLTYPE FfmpegDecoderFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMediaSeeking) return GetInterface(&seeking_, ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

int FfmpegDecoderFilter::GetPinCount() {
    CAutoLock lock(&lock_);
    // The input plus the visible output pins.
    return 1 + int(outputs_.size());
}

CBasePin* FfmpegDecoderFilter::GetPin(int n) {
    CAutoLock lock(&lock_);
    if (n == 0) return input_;
    if (n > 0 && size_t(n) <= outputs_.size()) return outputs_[size_t(n - 1)];
    return nullptr;
}

// Closes any earlier source, opens the decoder, adds a pin per stream present, and resets the
// positions so the stop position is the whole duration.
HRESULT FfmpegDecoderFilter::OpenSource(const ffmedia::ByteSource& source) {
    CAutoLock lock(&lock_);
    CloseSource();
    const char* why = nullptr;
    decoder_ = ffmedia::MediaDecoder::Open(source, &why);
    if (!decoder_) {
        std::fprintf(stderr, "dshow: the decoding filter refuses the stream: %s\n", why ? why : "unknown");
        return VFW_E_UNSUPPORTED_STREAM;
    }
    HRESULT hr = S_OK;
    if (decoder_->HasVideo())
        outputs_.push_back(new (std::nothrow)
                               DecoderOutputPin(this, &lock_, &hr, u"Video", ffmedia::Stream::Video));
    if (decoder_->HasAudio())
        outputs_.push_back(new (std::nothrow)
                               DecoderOutputPin(this, &lock_, &hr, u"Audio", ffmedia::Stream::Audio));
    // A failed nothrow new leaves a null pin, and a pin constructor can report failure through hr;
    // either way everything opened here is closed again.
    if (FAILED(hr) || std::find(outputs_.begin(), outputs_.end(), nullptr) != outputs_.end()) {
        CloseSource();
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    segmentStart_ = 0;
    current_ = 0;
    stop_ = decoder_->Duration();
    consumed_ = false;
    // Tells the graph that the set of pins changed.
    IncrementPinVersion();
    return S_OK;
}

// Ends streaming without decommitting, disconnects every output and retires the pins along with
// the decoder.
void FfmpegDecoderFilter::CloseSource() {
    CAutoLock lock(&lock_);
    EndStreaming(false);
    for (DecoderOutputPin* p : outputs_) {
        if (!p) continue;
        // The pins go with the stream they carried; a peer still attached is let go first.
        if (IPin* peer = p->GetConnected()) {
            // The reference keeps the peer alive across its own Disconnect.
            peer->AddRef();
            peer->Disconnect();
            p->Disconnect();
            peer->Release();
        }
        retired_.push_back(p);
    }
    if (!outputs_.empty()) IncrementPinVersion();
    outputs_.clear();
    decoder_.reset();
}

DecoderOutputPin* FfmpegDecoderFilter::PinFor(ffmedia::Stream kind) {
    for (DecoderOutputPin* p : outputs_)
        if (p->Kind() == kind) return p;
    return nullptr;
}

// Threads start only on leaving Stopped; Running to Paused keeps them.
HRESULT STDMETHODCALLTYPE FfmpegDecoderFilter::Pause() {
    CAutoLock lock(&lock_);
    bool wasStopped = m_State == State_Stopped;
    HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr)) return hr;
    if (wasStopped) StartStreaming();
    return hr;
}

HRESULT STDMETHODCALLTYPE FfmpegDecoderFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(&lock_);
    // From Stopped, Run goes through Pause so the streaming threads start first.
    if (m_State == State_Stopped) {
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    return CBaseFilter::Run(tStart);
}

HRESULT STDMETHODCALLTYPE FfmpegDecoderFilter::Stop() {
    CAutoLock lock(&lock_);
    // Decommitting the allocators releases a delivery thread waiting for a free sample.
    EndStreaming(true);
    return CBaseFilter::Stop();
}

void FfmpegDecoderFilter::StartStreaming() {
    if (!decoder_ || streaming_) return;
    // A new run continues from where the last one stopped.
    if (consumed_) {
        decoder_->Seek(current_);
        segmentStart_ = current_.load();
        consumed_ = false;
    }
    stopThread_ = false;
    streaming_ = true;
    // Set so the next start re-seeks unless a seek resets it in between.
    consumed_ = true;
    for (DecoderOutputPin* p : outputs_) {
        p->queue.clear();
        p->ended = false;
        // An unconnected pin is done from the start, so its units are dropped and never waited on.
        p->done = !p->IsConnected();
        if (!p->done && !p->delivery.Start([this, p] { DeliveryLoop(p); })) p->done = true;
    }
    // If the demultiplexing thread cannot start, every pin is marked ended so the delivery threads
    // send end of stream instead of waiting.
    if (!thread_.Start([this] { DemultiplexLoop(); })) {
        for (DecoderOutputPin* p : outputs_) {
            std::lock_guard<std::mutex> hold(p->queueLock);
            p->ended = true;
            p->queueChanged.notify_all();
        }
    }
}

// Order matters: set the stop flag and wake waiters, begin flushing so a blocked Deliver returns,
// optionally decommit, join all threads, empty the queues, then end flushing.
void FfmpegDecoderFilter::EndStreaming(bool decommit) {
    if (!streaming_) return;
    stopThread_ = true;
    for (DecoderOutputPin* p : outputs_) {
        std::lock_guard<std::mutex> hold(p->queueLock);
        p->queueChanged.notify_all();
    }
    for (DecoderOutputPin* p : outputs_)
        if (p->IsConnected()) p->DeliverBeginFlush();
    // Decommitted allocators end a wait for a free sample.
    if (decommit)
        for (DecoderOutputPin* p : outputs_)
            if (p->IsConnected()) p->Inactive();
    thread_.Join();
    for (DecoderOutputPin* p : outputs_) {
        p->delivery.Join();
        p->queue.clear();
    }
    for (DecoderOutputPin* p : outputs_)
        if (p->IsConnected()) p->DeliverEndFlush();
    streaming_ = false;
}

// Example: stop 50 s with a 30 s duration gives 30 s; a zero or negative duration leaves the stop
// position as it is.
REFERENCE_TIME FfmpegDecoderFilter::EndPosition() const {
    REFERENCE_TIME duration = decoder_->Duration();
    return duration > 0 ? std::min<REFERENCE_TIME>(stop_, duration) : stop_.load();
}

void FfmpegDecoderFilter::DemultiplexLoop() {
    ffmedia::DecodedUnit unit;
    while (!stopThread_) {
        // Stops reading once no pin will take more.
        if (std::all_of(outputs_.begin(), outputs_.end(), [](DecoderOutputPin* p) { return p->done.load(); }))
            break;
        ffmedia::ReadResult r = decoder_->ReadNext(&unit);
        if (r == ffmedia::ReadResult::End) break;
        if (r == ffmedia::ReadResult::Failed) {
            std::fprintf(stderr, "dshow: the decoding filter could not read its stream\n");
            NotifyEvent(EC_ERRORABORT, VFW_E_FILE_TOO_SHORT, 0);
            break;
        }
        DecoderOutputPin* pin = PinFor(unit.stream);
        // Units of a stream without a pin, or for a pin that is done, are dropped.
        if (!pin || pin->done) continue;
        std::unique_lock<std::mutex> hold(pin->queueLock);
        if (pin->ended) continue;
        // A unit at or past the stop position ends only its own pin; the others go on until they
        // reach it or the file ends.
        if (unit.start >= stop_) {
            pin->ended = true;
            pin->queueChanged.notify_all();
            continue;
        }
        // Blocks while this pin's queue is full, until it drains, its pin stops taking units, or
        // streaming ends.
        pin->queueChanged.wait(
            hold, [&] { return stopThread_ || pin->done || pin->queue.size() < pin->QueueLimit(); });
        if (stopThread_) break;
        if (pin->done) continue;
        pin->queue.push_back(std::move(unit));
        // Leaves the moved-from unit empty for the next ReadNext.
        unit = {};
        pin->queueChanged.notify_all();
    }
    // Whatever ended the loop, every pin is marked ended so its delivery thread finishes.
    for (DecoderOutputPin* p : outputs_) {
        std::lock_guard<std::mutex> hold(p->queueLock);
        p->ended = true;
        p->queueChanged.notify_all();
    }
}

// Each run opens with NewSegment from segmentStart_ to stop_ at rate 1.0.
void FfmpegDecoderFilter::DeliveryLoop(DecoderOutputPin* pin) {
    pin->DeliverNewSegment(segmentStart_, stop_, 1.0);
    bool first = true;
    for (;;) {
        ffmedia::DecodedUnit unit;
        {
            std::unique_lock<std::mutex> hold(pin->queueLock);
            pin->queueChanged.wait(hold, [&] { return stopThread_ || pin->ended || !pin->queue.empty(); });
            // On stop the thread returns without sending end of stream.
            if (stopThread_) return;
            // Ended and drained: leave the loop to send end of stream.
            if (pin->queue.empty()) break; // ended
            unit = std::move(pin->queue.front());
            pin->queue.pop_front();
            pin->queueChanged.notify_all();
        }
        // After a failed delivery the pin keeps draining until ended, discarding units, so it
        // still sends end of stream.
        if (pin->done) continue;
        if (!DeliverUnit(pin, unit, &first)) {
            std::lock_guard<std::mutex> hold(pin->queueLock);
            pin->done = true;
            pin->queue.clear();
            pin->queueChanged.notify_all();
            if (stopThread_) return;
            continue;
        }
        // current_ is raised to the largest end reached: if video reached 5 s and audio now
        // reaches 4.8 s, it stays at 5 s.
        REFERENCE_TIME reached = std::min<REFERENCE_TIME>(unit.stop, stop_);
        REFERENCE_TIME seen = current_;
        while (reached > seen && !current_.compare_exchange_weak(seen, reached)) {
        }
    }
    // At end of stream the current position moves up to the end position.
    REFERENCE_TIME end = EndPosition(), seen = current_;
    while (end > seen && !current_.compare_exchange_weak(seen, end)) {
    }
    pin->DeliverEndOfStream();
}

// A video unit must fit one sample; an audio unit is cut into block-aligned parts, one sample
// each.
bool FfmpegDecoderFilter::DeliverUnit(DecoderOutputPin* pin, const ffmedia::DecodedUnit& unit, bool* first) {
    const bool video = unit.stream == ffmedia::Stream::Video;
    const size_t total = unit.data.size();
    size_t offset = 0;
    LONG block = video ? 1 : LONG(2 * decoder_->Audio().channels);
    do {
        if (stopThread_) return false;
        IMediaSample* sample = nullptr;
        if (FAILED(pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) || !sample) return false;
        BYTE* data = nullptr;
        LONG room = sample->GetSize();
        if (!video && pin->BufferBytes() > 0) room = std::min(room, pin->BufferBytes());
        // Keeps whole sample blocks: room 35,282 with block 4 becomes 35,280.
        room -= room % block;
        size_t part = std::min(total - offset, size_t(std::max<LONG>(room, 0)));
        if (FAILED(sample->GetPointer(&data)) || !data || part == 0 || (video && part < total)) {
            sample->Release();
            return false;
        }
        std::memcpy(data, unit.data.data() + offset, part);
        sample->SetActualDataLength(LONG(part));
        // Times run from the segment's start; a cut frame's parts share its time in proportion.
        REFERENCE_TIME length = unit.stop - unit.start;
        // Example: a unit from 0 to 1,000,000 with 70,560 bytes cut at 35,280 gives samples
        // 0–500,000 and 500,000–1,000,000, each then less segmentStart_.
        REFERENCE_TIME s = unit.start + (total ? length * REFERENCE_TIME(offset) / REFERENCE_TIME(total) : 0);
        REFERENCE_TIME e =
            unit.start + (total ? length * REFERENCE_TIME(offset + part) / REFERENCE_TIME(total) : 0);
        s -= segmentStart_;
        e -= segmentStart_;
        sample->SetTime(&s, &e);
        sample->SetSyncPoint(TRUE);
        // Only the first sample of a run is marked as a discontinuity.
        sample->SetDiscontinuity(*first ? TRUE : FALSE);
        *first = false;
        HRESULT hr = pin->Deliver(sample);
        sample->Release();
        if (hr != S_OK) return false; // downstream wants no more (flushing, stopped or failed)
        offset += part;
    } while (offset < total);
    return true;
}

// Stops the threads without decommitting, seeks, and restarts them if they were running; a failed
// seek restarts them at the old place.
HRESULT FfmpegDecoderFilter::SeekTo(REFERENCE_TIME position) {
    bool wasStreaming = streaming_;
    EndStreaming(false);
    if (!decoder_->Seek(position)) {
        if (wasStreaming) StartStreaming();
        return E_FAIL;
    }
    segmentStart_ = position;
    current_ = position;
    // Cleared so StartStreaming does not seek again to current_.
    consumed_ = false;
    if (wasStreaming) StartStreaming();
    return S_OK;
}

// ---- IMediaSeeking ----

constexpr DWORD kSeekingCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                               AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                               AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;

HRESULT STDMETHODCALLTYPE FfmpegDecoderFilter::SeekingImpl::GetCapabilities(DWORD* caps) {
    if (!caps) return E_POINTER;
    *caps = kSeekingCaps;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FfmpegDecoderFilter::SeekingImpl::CheckCapabilities(DWORD* caps) {
    if (!caps) return E_POINTER;
    DWORD asked = *caps;
    *caps &= kSeekingCaps;
    // S_OK when every asked capability is offered, S_FALSE when only some are (they are left in
    // *caps), E_FAIL when none are.
    return *caps == asked ? S_OK : *caps ? S_FALSE : E_FAIL;
}

HRESULT STDMETHODCALLTYPE FfmpegDecoderFilter::SeekingImpl::IsFormatSupported(const GUID* format) {
    if (!format) return E_POINTER;
    // Only 100 ns media time is supported.
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE FfmpegDecoderFilter::SeekingImpl::QueryPreferredFormat(GUID* format) {
    if (!format) return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FfmpegDecoderFilter::SeekingImpl::GetTimeFormat(GUID* format) {
    return QueryPreferredFormat(format);
}

HRESULT STDMETHODCALLTYPE FfmpegDecoderFilter::SeekingImpl::IsUsingTimeFormat(const GUID* format) {
    return IsFormatSupported(format);
}

HRESULT STDMETHODCALLTYPE FfmpegDecoderFilter::SeekingImpl::SetTimeFormat(const GUID* format) {
    if (!format) return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

HRESULT STDMETHODCALLTYPE FfmpegDecoderFilter::SeekingImpl::GetDuration(LONGLONG* duration) {
    if (!duration) return E_POINTER;
    CAutoLock lock(&f->lock_);
    if (!f->decoder_) return VFW_E_NOT_CONNECTED;
    *duration = f->decoder_->Duration();
    return S_OK;
}

// Read without the filter lock; the positions are atomic.
HRESULT STDMETHODCALLTYPE FfmpegDecoderFilter::SeekingImpl::GetStopPosition(LONGLONG* stop) {
    if (!stop) return E_POINTER;
    *stop = f->stop_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FfmpegDecoderFilter::SeekingImpl::GetCurrentPosition(LONGLONG* current) {
    if (!current) return E_POINTER;
    *current = f->current_;
    return S_OK;
}

// A null format means the current one, media time; the value passes through unchanged.
HRESULT STDMETHODCALLTYPE FfmpegDecoderFilter::SeekingImpl::ConvertTimeFormat(LONGLONG* target,
                                                                              const GUID* targetFormat,
                                                                              LONGLONG source,
                                                                              const GUID* sourceFormat) {
    if (!target) return E_POINTER;
    if ((targetFormat && *targetFormat != TIME_FORMAT_MEDIA_TIME) ||
        (sourceFormat && *sourceFormat != TIME_FORMAT_MEDIA_TIME))
        return E_INVALIDARG;
    *target = source;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FfmpegDecoderFilter::SeekingImpl::SetPositions(LONGLONG* current,
                                                                         DWORD currentFlags, LONGLONG* stop,
                                                                         DWORD stopFlags) {
    CAutoLock lock(&f->lock_);
    if (!f->decoder_) return VFW_E_NOT_CONNECTED;
    DWORD currentMode = currentFlags & AM_SEEKING_PositioningBitsMask;
    DWORD stopMode = stopFlags & AM_SEEKING_PositioningBitsMask;
    if ((currentMode != AM_SEEKING_NoPositioning && !current) ||
        (stopMode != AM_SEEKING_NoPositioning && !stop))
        return E_POINTER;
    // Modes not given keep the current values.
    REFERENCE_TIME newCurrent = f->current_, newStop = f->stop_;
    if (currentMode == AM_SEEKING_AbsolutePositioning)
        newCurrent = *current;
    else if (currentMode == AM_SEEKING_RelativePositioning)
        newCurrent += *current;
    else if (currentMode != AM_SEEKING_NoPositioning)
        return E_INVALIDARG;
    if (stopMode == AM_SEEKING_AbsolutePositioning)
        newStop = *stop;
    else if (stopMode == AM_SEEKING_RelativePositioning)
        newStop += *stop;
    else if (stopMode == AM_SEEKING_IncrementalPositioning)
        newStop = newCurrent + *stop;
    else if (stopMode != AM_SEEKING_NoPositioning)
        return E_INVALIDARG;
    // A negative current position is clamped to 0.
    newCurrent = std::max<REFERENCE_TIME>(newCurrent, 0);
    // Stored before the seek so the restarted delivery threads open their segment with the new
    // stop.
    f->stop_ = newStop;
    if (currentMode != AM_SEEKING_NoPositioning) {
        HRESULT hr = f->SeekTo(newCurrent);
        if (FAILED(hr)) return hr;
    }
    // With AM_SEEKING_ReturnTime the resulting positions are written back.
    if (current && (currentFlags & AM_SEEKING_ReturnTime)) *current = f->current_;
    if (stop && (stopFlags & AM_SEEKING_ReturnTime)) *stop = f->stop_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FfmpegDecoderFilter::SeekingImpl::GetPositions(LONGLONG* current, LONGLONG* stop) {
    if (current) *current = f->current_;
    if (stop) *stop = f->stop_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FfmpegDecoderFilter::SeekingImpl::GetAvailable(LONGLONG* earliest,
                                                                         LONGLONG* latest) {
    CAutoLock lock(&f->lock_);
    if (earliest) *earliest = 0;
    // The whole duration counts as available, or 0 with no decoder.
    if (latest) *latest = f->decoder_ ? f->decoder_->Duration() : 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FfmpegDecoderFilter::SeekingImpl::SetRate(double rate) {
    // Only normal speed is accepted.
    return rate == 1.0 ? S_OK : E_INVALIDARG;
}

HRESULT STDMETHODCALLTYPE FfmpegDecoderFilter::SeekingImpl::GetRate(double* rate) {
    if (!rate) return E_POINTER;
    *rate = 1.0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FfmpegDecoderFilter::SeekingImpl::GetPreroll(LONGLONG* preroll) {
    if (!preroll) return E_POINTER;
    *preroll = 0;
    return S_OK;
}

} // namespace

// Returns the filter with one reference; a failure reported by the constructor deletes it and
// returns that failure.
HRESULT CreateFfmpegDecoderFilter(IBaseFilter** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    HRESULT hr = S_OK;
    auto* filter = new (std::nothrow) FfmpegDecoderFilter(&hr);
    if (!filter) return E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete filter;
        return hr;
    }
    IBaseFilter* f = filter;
    f->AddRef();
    *out = f;
    return S_OK;
}
