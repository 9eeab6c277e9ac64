// The FFmpeg decoding filter in filter graphs: RenderFile on generated movies and MP3s finds it,
// its samples reach the renderers with their times and in order, the graph completes, seeking
// restarts the stream, and data it cannot read fails the graph without leaving threads behind.
#include "platform/dshow_base.h"
#include "platform/ffmpeg_media.h"
#include "platform/testing_dshow.h"

#include "tests/support/media_writer.h"
#include "tests/support/mpg123_reference.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>

namespace {

// {3C1F0E7B-8D25-4A6E-B1F3-5E2A9C7D4B10}
DEFINE_GUID(CLSID_CollectingRenderer, 0x3C1F0E7B, 0x8D25, 0x4A6E, 0xB1, 0xF3, 0x5E, 0x2A, 0x9C, 0x7D, 0x4B,
            0x10);

struct Collected {
    REFERENCE_TIME start = 0, stop = 0;
    std::vector<uint8_t> data;
    bool discontinuity = false;
};

// A renderer that keeps a copy of every sample: RGB24 video, or PCM audio.
class CollectingRenderer : public CBaseRenderer {
  public:
    CollectingRenderer(bool video, HRESULT* phr)
        : CBaseRenderer(CLSID_CollectingRenderer, NAME("Collecting renderer"), nullptr, phr), video_(video) {}

    HRESULT CheckMediaType(const CMediaType* mt) override {
        if (video_)
            return *mt->Type() == MEDIATYPE_Video && *mt->Subtype() == MEDIASUBTYPE_RGB24 &&
                           *mt->FormatType() == FORMAT_VideoInfo
                       ? S_OK
                       : E_FAIL;
        return *mt->Type() == MEDIATYPE_Audio && *mt->Subtype() == MEDIASUBTYPE_PCM &&
                       *mt->FormatType() == FORMAT_WaveFormatEx
                   ? S_OK
                   : E_FAIL;
    }
    HRESULT SetMediaType(const CMediaType* mt) override {
        std::lock_guard<std::mutex> hold(mutex_);
        type_ = *mt;
        return S_OK;
    }
    HRESULT DoRenderSample(IMediaSample* s) override {
        Collected c;
        s->GetTime(&c.start, &c.stop);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        c.data.assign(p, p + s->GetActualDataLength());
        c.discontinuity = s->IsDiscontinuity() == S_OK;
        std::lock_guard<std::mutex> hold(mutex_);
        samples_.push_back(std::move(c));
        return S_OK;
    }

    std::vector<Collected> Take() {
        std::lock_guard<std::mutex> hold(mutex_);
        return std::exchange(samples_, {});
    }
    CMediaType Type() {
        std::lock_guard<std::mutex> hold(mutex_);
        return type_;
    }

  private:
    bool video_;
    std::mutex mutex_;
    CMediaType type_;
    std::vector<Collected> samples_;
};

// The decoding filter's class id in the layer's registry (platform/dshow_filters.cpp).
DEFINE_GUID(CLSID_LayerMediaDecoder, 0x6D5C0E21, 0x3B7A, 0x4F0B, 0x9C, 0x41, 0x51, 0x75, 0x69, 0x6C, 0x6C,
            0x01);

// {5A7C2E19-0B4D-4F63-8E21-9D3B6A1C0F52}
DEFINE_GUID(CLSID_MemorySourceDouble, 0x5A7C2E19, 0x0B4D, 0x4F63, 0x8E, 0x21, 0x9D, 0x3B, 0x6A, 0x1C, 0x0F,
            0x52);

// A pull-mode source over bytes in memory, as the engine's memory reader is: one output pin that
// offers MEDIATYPE_Stream with a chosen subtype and answers IAsyncReader's synchronous reads.
class MemorySourceDouble : public CBaseFilter {
    class Pin : public CBasePin, public IAsyncReader {
      public:
        Pin(MemorySourceDouble* f, HRESULT* phr)
            : CBasePin(NAME("Memory source pin"), f, &f->lock_, phr, u"Output", PINDIR_OUTPUT), f_(f) {}
        DECLARE_IUNKNOWN
        HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
            if (riid == IID_IAsyncReader) return GetInterface(static_cast<IAsyncReader*>(this), ppv);
            return CBasePin::NonDelegatingQueryInterface(riid, ppv);
        }
        HRESULT CheckMediaType(const CMediaType* mt) override {
            return *mt->Type() == MEDIATYPE_Stream ? S_OK : S_FALSE;
        }
        HRESULT GetMediaType(int i, CMediaType* mt) override {
            if (i < 0) return E_INVALIDARG;
            if (i > 0) return VFW_S_NO_MORE_ITEMS;
            mt->InitMediaType();
            mt->SetType(&MEDIATYPE_Stream);
            mt->SetSubtype(&f_->subtype_);
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE BeginFlush() override { return S_OK; }
        HRESULT STDMETHODCALLTYPE EndFlush() override { return S_OK; }
        HRESULT STDMETHODCALLTYPE RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*,
                                                   IMemAllocator**) override {
            return E_NOTIMPL;
        }
        HRESULT STDMETHODCALLTYPE Request(IMediaSample*, DWORD_PTR) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE WaitForNext(DWORD, IMediaSample**, DWORD_PTR*) override {
            return E_NOTIMPL;
        }
        HRESULT STDMETHODCALLTYPE SyncReadAligned(IMediaSample*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SyncRead(LONGLONG position, LONG length, BYTE* buffer) override {
            const std::vector<uint8_t>& b = f_->bytes_;
            if (position < 0 || length < 0) return E_INVALIDARG;
            if (f_->failReads_) return E_FAIL;
            LONGLONG n = std::min<LONGLONG>(length, std::max<LONGLONG>(0, LONGLONG(b.size()) - position));
            if (n > 0) std::memcpy(buffer, b.data() + position, size_t(n));
            return n == length ? S_OK : S_FALSE;
        }
        HRESULT STDMETHODCALLTYPE Length(LONGLONG* total, LONGLONG* available) override {
            if (!total) return E_POINTER;
            *total = LONGLONG(f_->bytes_.size());
            if (available) *available = *total;
            return S_OK;
        }
        MemorySourceDouble* f_;
    };

  public:
    MemorySourceDouble(std::vector<uint8_t> bytes, const GUID& subtype, HRESULT* phr)
        : CBaseFilter(NAME("Memory source double"), nullptr, &lock_, CLSID_MemorySourceDouble, phr),
          bytes_(std::move(bytes)), subtype_(subtype), pin_(this, phr) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }
    IPin* OutputPin() { return &pin_; }
    std::atomic<bool> failReads_{false};

  private:
    CCritSec lock_;
    std::vector<uint8_t> bytes_;
    GUID subtype_;
    Pin pin_;
};

template <class T> struct Ref {
    T* p = nullptr;
    ~Ref() {
        if (p) p->Release();
    }
    T** operator&() { return &p; }
    T* operator->() const { return p; }
    operator T*() const { return p; }
};

std::u16string WriteFile(const char* name, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(name, "wb");
    if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return std::u16string(name, name + std::strlen(name));
}

class FfmpegFilterGraph : public testing::Test {
  protected:
    void SetUp() override {
        CoInitialize(nullptr);
        liveObjects_ = DShowLiveObjectCount();
        ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                               IID_IGraphBuilder, reinterpret_cast<void**>(&graph_.p))));
    }
    void TearDown() override {
        for (CollectingRenderer* r : renderers_)
            r->Release();
        renderers_.clear();
        if (source_) source_->Release();
        source_ = nullptr;
        if (graph_.p) {
            graph_.p->Release();
            graph_.p = nullptr;
        }
        EXPECT_EQ(DShowLiveThreadCount(), 0);
        EXPECT_EQ(DShowLiveObjectCount(), liveObjects_);
        CoUninitialize();
    }

    CollectingRenderer* AddCollector(bool video) {
        HRESULT hr = S_OK;
        auto* r = new CollectingRenderer(video, &hr);
        r->AddRef();
        renderers_.push_back(r);
        EXPECT_EQ(graph_->AddFilter(r, video ? u"Video collector" : u"Audio collector"), S_OK);
        return r;
    }

    // Runs the graph without a clock until it reports an event; the event code.
    LONG RunToEnd() {
        Ref<IMediaFilter> filter;
        Ref<IMediaControl> control;
        Ref<IMediaEvent> events;
        EXPECT_EQ(graph_->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&filter)), S_OK);
        EXPECT_EQ(graph_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
        EXPECT_EQ(graph_->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events)), S_OK);
        if (!filter || !control || !events) return -1;
        filter->SetSyncSource(nullptr);
        EXPECT_TRUE(SUCCEEDED(control->Run()));
        LONG code = -1;
        HRESULT hr = events->WaitForCompletion(10000, &code);
        EXPECT_EQ(hr, S_OK);
        control->Stop();
        return code;
    }

    // Adds the decoding filter itself and a memory source, and renders the source's pin.
    HRESULT RenderFromMemory(std::vector<uint8_t> bytes, const GUID& subtype = MEDIASUBTYPE_MPEG1Audio) {
        HRESULT hr = S_OK;
        source_ = new MemorySourceDouble(std::move(bytes), subtype, &hr);
        source_->AddRef();
        EXPECT_EQ(graph_->AddFilter(source_, u"MemFile"), S_OK);
        IBaseFilter* decoder = nullptr;
        EXPECT_EQ(CreateFfmpegDecoderFilter(&decoder), S_OK);
        if (!decoder) return E_FAIL;
        EXPECT_EQ(graph_->AddFilter(decoder, u"Decoder"), S_OK);
        decoder->Release();
        return graph_->Render(source_->OutputPin());
    }

    Ref<IGraphBuilder> graph_;
    MemorySourceDouble* source_ = nullptr;
    std::vector<CollectingRenderer*> renderers_;
    long liveObjects_ = 0;
};

int FrameNumberOf(const Collected& c, int width, int height) {
    int64_t stride = ffmedia::MediaDecoder::RowBytes(width, 24);
    return ReadFrameNumber(width, height, 3,
                           [&](int y) { return c.data.data() + (height - 1 - y) * stride; });
}

} // namespace

// A movie renders through the decoding filter into the renderer already in the graph; every
// picture arrives once, in order, with its time, and the graph completes. A seek then restarts
// the stream at the picture showing at that time, with times counted from there.
TEST_F(FfmpegFilterGraph, MovieRendersToCompletionAndSeeks) {
    struct Case {
        const char* name;
        std::vector<uint8_t> (*write)(const MovieSpec&);
        GUID subtype;
    } cases[] = {{"MPEG-1", &WriteMpeg1Movie, MEDIASUBTYPE_MPEG1System}, {"AVI", &WriteMpeg4Avi, GUID_NULL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        MovieSpec spec;
        spec.width = 80;
        spec.height = 48;
        spec.frames = 15;
        CollectingRenderer* video = AddCollector(true);
        ASSERT_EQ(RenderFromMemory(c.write(spec), c.subtype), S_OK);

        CMediaType type = video->Type();
        ASSERT_EQ(type.FormatLength(), sizeof(VIDEOINFOHEADER));
        VIDEOINFOHEADER vih;
        std::memcpy(&vih, type.Format(), sizeof vih);
        EXPECT_EQ(vih.bmiHeader.biWidth, 80);
        EXPECT_EQ(vih.bmiHeader.biHeight, 48); // bottom-up
        EXPECT_EQ(vih.AvgTimePerFrame, 400000);

        Ref<IMediaSeeking> seeking;
        ASSERT_EQ(graph_->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
        LONGLONG duration = 0;
        ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
        EXPECT_EQ(duration, 15 * 400000);

        EXPECT_EQ(RunToEnd(), EC_COMPLETE);
        std::vector<Collected> frames = video->Take();
        ASSERT_EQ(frames.size(), 15u);
        for (int i = 0; i < 15; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(frames[size_t(i)].start, int64_t(i) * 400000);
            EXPECT_EQ(frames[size_t(i)].discontinuity, i == 0);
            EXPECT_EQ(FrameNumberOf(frames[size_t(i)], 80, 48), i);
        }

        LONGLONG at = 9 * 400000 + 100000, stop = 0;
        ASSERT_EQ(seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning),
                  S_OK);
        EXPECT_EQ(RunToEnd(), EC_COMPLETE);
        frames = video->Take();
        ASSERT_EQ(frames.size(), 6u);
        EXPECT_EQ(FrameNumberOf(frames[0], 80, 48), 9);
        EXPECT_EQ(frames[0].start, -100000); // the picture began before the seek time
        EXPECT_EQ(FrameNumberOf(frames[5], 80, 48), 14);
    }
}

// A movie with sound feeds two renderers from its one streaming thread; both streams end.
TEST_F(FfmpegFilterGraph, MovieWithSoundFeedsBothRenderers) {
    MovieSpec spec;
    spec.frames = 25;
    spec.audio = true;
    CollectingRenderer* video = AddCollector(true);
    CollectingRenderer* audio = AddCollector(false);
    ASSERT_EQ(RenderFromMemory(WriteMpeg4Avi(spec), MEDIASUBTYPE_Avi), S_OK);
    CMediaType type = audio->Type();
    WAVEFORMATEX wf;
    std::memcpy(&wf, type.Format(), sizeof wf);
    EXPECT_EQ(wf.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(wf.nChannels, 2);
    EXPECT_EQ(wf.nSamplesPerSec, 44100u);
    EXPECT_EQ(wf.wBitsPerSample, 16);
    EXPECT_EQ(RunToEnd(), EC_COMPLETE);
    EXPECT_EQ(video->Take().size(), 25u);
    size_t bytes = 0;
    for (const Collected& c : audio->Take())
        bytes += c.data.size();
    EXPECT_GE(bytes, size_t(44100 * 4));
}

// Behind a pull-mode source that announces an MPEG audio stream, as the engine's memory reader
// does, an MP3 (and an MPEG-2.5 one, which the ACM path refuses) renders to PCM equal to
// libmpg123's, in samples whose times follow on from each other.
TEST_F(FfmpegFilterGraph, Mp3RendersToPcm) {
    for (int rate : {44100, 8000}) {
        SCOPED_TRACE(rate);
        TearDown();
        SetUp();
        Mp3Spec spec;
        spec.sampleRate = rate;
        spec.channels = rate == 8000 ? 1 : 2;
        std::vector<uint8_t> mp3 = WriteMp3(spec);
        CollectingRenderer* audio = AddCollector(false);
        ASSERT_EQ(RenderFromMemory(mp3), S_OK);
        EXPECT_EQ(RunToEnd(), EC_COMPLETE);
        std::vector<int16_t> pcm;
        for (const Collected& c : audio->Take()) {
            size_t n = c.data.size() / 2;
            pcm.resize(pcm.size() + n);
            std::memcpy(pcm.data() + pcm.size() - n, c.data.data(), c.data.size());
        }

        const std::vector<int16_t> reference = mpg123ref::Mpg123Samples(mp3);
        ASSERT_EQ(pcm.size(), reference.size());
        int worst = 0;
        for (size_t i = 0; i < pcm.size(); ++i)
            worst = std::max(worst, std::abs(pcm[i] - reference[i]));
        EXPECT_LE(worst, 1);
    }
}

// Data that is not media is refused at connection, so rendering the source's pin fails; a
// source whose reads fail part way through ends the run with EC_ERRORABORT.
TEST_F(FfmpegFilterGraph, BadDataFailsTheGraph) {
    std::mt19937 random(3);
    std::vector<uint8_t> noise(50000);
    for (uint8_t& b : noise)
        b = uint8_t(random());
    const char text[] = "not a sound at all, just text";
    std::vector<uint8_t> cut = WriteMpeg1Movie(MovieSpec{});
    cut.resize(40);
    for (const std::vector<uint8_t>& bytes : {noise, std::vector<uint8_t>(text, text + sizeof text), cut}) {
        TearDown();
        SetUp();
        AddCollector(false);
        AddCollector(true);
        EXPECT_TRUE(FAILED(RenderFromMemory(bytes)));
    }

    TearDown();
    SetUp();
    // Twelve seconds of key frames (84 kB): opening reads only the start of them.
    MovieSpec spec;
    spec.frames = 300;
    spec.gop = 1;
    AddCollector(true);
    ASSERT_EQ(RenderFromMemory(WriteMpeg1Movie(spec), MEDIASUBTYPE_MPEG1System), S_OK);
    source_->failReads_ = true;
    EXPECT_EQ(RunToEnd(), EC_ERRORABORT);
}

// A paused graph holds the streaming thread inside a delivery; stopping it ends the thread.
TEST_F(FfmpegFilterGraph, StopEndsAPausedStream) {
    MovieSpec spec;
    spec.frames = 40;
    AddCollector(true);
    ASSERT_EQ(RenderFromMemory(WriteMpeg1Movie(spec), MEDIASUBTYPE_MPEG1System), S_OK);
    Ref<IMediaControl> control;
    ASSERT_EQ(graph_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
    EXPECT_TRUE(SUCCEEDED(control->Pause()));
    EXPECT_GT(DShowLiveThreadCount(), 0);
    EXPECT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(DShowLiveThreadCount(), 0);
    // And it runs again from where it was.
    EXPECT_EQ(RunToEnd(), EC_COMPLETE);
}

// RenderFile finds the file source and the decoding filter on its own: a movie file renders into
// the null renderer and the graph runs to completion.
TEST_F(FfmpegFilterGraph, RenderFileIntoTheNullRenderer) {
    // Other tests of this program take the decoder out of the registry.
    RegisterDShowFilter(CLSID_LayerMediaDecoder, &CreateFfmpegDecoderFilter, u"Decoder");
    Ref<IBaseFilter> null;
    ASSERT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&null)),
              S_OK);
    ASSERT_EQ(graph_->AddFilter(null, u"File Renderer"), S_OK);
    MovieSpec spec;
    spec.frames = 12;
    ASSERT_EQ(graph_->RenderFile(WriteFile("movie.mpg", WriteMpeg1Movie(spec)).c_str(), nullptr), S_OK);
    Ref<IMediaSeeking> seeking;
    ASSERT_EQ(graph_->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
    LONGLONG duration = 0;
    ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 12 * 400000);
    EXPECT_EQ(RunToEnd(), EC_COMPLETE);
}
