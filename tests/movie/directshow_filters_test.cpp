// The engine's own DirectShow filters on their own: the movie renderer's types and frame copies,
// the memory reader's reads and flushes, and the sample grabber's type filter and callback.
#include "movie/memory_source_filter.h"
#include "movie/movie_renderer_filter.h"
#include "movie/sample_grabber_filter.h"
#include "movie/wav_dest_filter.h"

#include "core/tracked_memory.h"
#include "platform/testing_dshow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Samples of a committed memory allocator, for handing to filters directly.
class SamplePool {
  public:
    SamplePool(LONG size, LONG count = 4) {
        HRESULT hr = S_OK;
        allocator_ = new CMemAllocator("test samples", nullptr, &hr);
        allocator_->AddRef();
        ALLOCATOR_PROPERTIES want = {count, size, 1, 0}, got = {};
        EXPECT_EQ(allocator_->SetProperties(&want, &got), S_OK);
        EXPECT_EQ(allocator_->Commit(), S_OK);
    }
    ~SamplePool() {
        allocator_->Decommit();
        allocator_->Release();
    }
    IMediaSample* Take(const std::vector<uint8_t>& bytes) {
        IMediaSample* sample = nullptr;
        EXPECT_EQ(allocator_->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        std::memcpy(p, bytes.data(), bytes.size());
        sample->SetActualDataLength(LONG(bytes.size()));
        return sample;
    }

  private:
    CMemAllocator* allocator_;
};

CMediaType VideoType(const GUID& major, const GUID& subtype, const GUID& format, LONG width, LONG height) {
    CMediaType t;
    t.majortype = major;
    t.subtype = subtype;
    t.formattype = format;
    VIDEOINFOHEADER info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biBitCount = 24;
    t.SetFormat(reinterpret_cast<BYTE*>(&info), sizeof info);
    return t;
}

class FilterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        blocks_ = GetTrackedMemoryTotals().blockCount;
        objects_ = DShowLiveObjectCount();
    }
    void TearDown() override {
        EXPECT_EQ(GetTrackedMemoryTotals().blockCount, blocks_) << "tracked blocks left behind";
        EXPECT_EQ(DShowLiveObjectCount(), objects_) << "DirectShow objects left behind";
        EXPECT_EQ(DShowLiveThreadCount(), 0);
    }
    int32_t blocks_ = 0;
    long objects_ = 0;
};

using MovieRendererTest = FilterTest;

TEST_F(MovieRendererTest, TakesOnlyRgb24VideoInfo) {
    HRESULT hr = E_FAIL;
    MovieRenderer* r = CreateMovieRenderer(nullptr, &hr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(hr, S_OK);
    r->AddRef();
    CLSID clsid;
    EXPECT_EQ(r->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_MovieRenderer);
    EXPECT_EQ(r->frame.width, 0);
    EXPECT_EQ(r->frame.buffer, nullptr);
    struct Case {
        const GUID *major, *subtype, *format;
        HRESULT result;
    } cases[] = {
        {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24, &FORMAT_VideoInfo, S_OK},
        {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32, &FORMAT_VideoInfo, E_FAIL},
        {&MEDIATYPE_Audio, &MEDIASUBTYPE_RGB24, &FORMAT_VideoInfo, E_FAIL},
        {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24, &FORMAT_WaveFormatEx, E_INVALIDARG},
        {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM, &FORMAT_WaveFormatEx, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        CMediaType t = VideoType(*c.major, *c.subtype, *c.format, 8, 8);
        EXPECT_EQ(r->CheckMediaType(&t), c.result);
    }
    EXPECT_EQ(r->CheckMediaType(nullptr), E_POINTER);
    // A format block too short for its header is not read.
    CMediaType cut = VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 8, 8);
    cut.cbFormat = 8;
    EXPECT_EQ(r->CheckMediaType(&cut), E_INVALIDARG);
    cut.cbFormat = sizeof(VIDEOINFOHEADER);
    r->Release();
}

// Rows are kept top-down whatever the order they arrive in; the pitch is 3 x width rounded up to
// four; a new type replaces the buffer and drops a frame not yet taken.
TEST_F(MovieRendererTest, FramesAreKeptTopDown) {
    HRESULT hr = S_OK;
    MovieRenderer* r = CreateMovieRenderer(nullptr, &hr);
    r->AddRef();
    const int pitches[][2] = {{640, 1920}, {641, 1924}, {1, 4}, {3, 12}};
    for (auto [width, pitch] : pitches) {
        CMediaType t = VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, width, -2);
        EXPECT_EQ(r->SetMediaType(&t), S_OK);
        EXPECT_EQ(r->frame.pitch, pitch) << width;
        EXPECT_EQ(r->frame.height, 2);
        EXPECT_EQ(r->frame.bottomUp, 0);
        EXPECT_NE(r->frame.buffer, nullptr);
    }
    // Three rows of 2 pixels: pitch 8.
    std::vector<uint8_t> rows(24);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = uint8_t(i);
    SamplePool pool(64);
    for (LONG height : {3, -3}) {
        SCOPED_TRACE(height);
        CMediaType t = VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 2, height);
        ASSERT_EQ(r->SetMediaType(&t), S_OK);
        EXPECT_EQ(r->frame.newFrame, 0);
        IMediaSample* s = pool.Take(rows);
        EXPECT_EQ(r->DoRenderSample(s), S_OK);
        s->Release();
        EXPECT_EQ(r->frame.newFrame, 1);
        for (int y = 0; y < 3; ++y) {
            const int from = height > 0 ? 2 - y : y;
            EXPECT_EQ(std::memcmp(r->frame.buffer + y * 8, rows.data() + from * 8, 8), 0) << y;
        }
    }
    // A short sample gives only the rows it holds.
    std::memset(r->frame.buffer, 0xEE, 24);
    IMediaSample* s = pool.Take(std::vector<uint8_t>(rows.begin(), rows.begin() + 12));
    EXPECT_EQ(r->DoRenderSample(s), S_OK);
    s->Release();
    EXPECT_EQ(std::memcmp(r->frame.buffer, rows.data(), 8), 0);
    EXPECT_EQ(r->frame.buffer[8], 0xEE);
    EXPECT_EQ(r->DoRenderSample(nullptr), E_POINTER);
    // A second type replaces the buffer and clears the flag.
    CMediaType t = VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 4, 4);
    EXPECT_EQ(r->SetMediaType(&t), S_OK);
    EXPECT_EQ(r->frame.newFrame, 0);
    EXPECT_EQ(r->frame.pitch, 12);
    // A size no buffer can hold leaves none, and samples are skipped.
    CMediaType huge =
        VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 0x7FFFFFFF, 0x7FFFFFFF);
    EXPECT_EQ(r->SetMediaType(&huge), S_OK);
    EXPECT_EQ(r->frame.buffer, nullptr);
    s = pool.Take(rows);
    EXPECT_EQ(r->DoRenderSample(s), S_OK);
    s->Release();
    EXPECT_EQ(r->frame.newFrame, 0);
    // The buffer is the renderer's: it goes with the last reference.
    EXPECT_EQ(r->SetMediaType(&t), S_OK);
    r->Release();
}

// ---- memory reader

class MemoryReaderTest : public FilterTest {
  protected:
    void SetUp() override {
        FilterTest::SetUp();
        data_.resize(1000);
        for (size_t i = 0; i < data_.size(); ++i)
            data_[i] = uint8_t(i * 7);
        stream_ = CreateMemStream(data_.data(), DWORD(data_.size()), 0, 0xFFFFFFFF);
        ASSERT_NE(stream_, nullptr);
        CMediaType offered;
        offered.majortype = MEDIATYPE_Stream;
        offered.subtype = MEDIASUBTYPE_MPEG1Audio;
        HRESULT hr = E_FAIL;
        reader_ = CreateMemReader(stream_, &offered, &hr);
        ASSERT_NE(reader_, nullptr);
        EXPECT_EQ(hr, S_OK);
        reader_->AddRef();
        ASSERT_EQ(reader_->GetPin(0)->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&async_)),
                  S_OK);
    }
    void TearDown() override {
        async_->Release();
        reader_->Release();
        DeleteMemStream(stream_);
        FilterTest::TearDown();
    }
    std::vector<uint8_t> data_;
    D_CMemStream* stream_ = nullptr;
    D_CMemReader* reader_ = nullptr;
    IAsyncReader* async_ = nullptr;
};

TEST_F(MemoryReaderTest, OnePinOfferingItsType) {
    EXPECT_EQ(reader_->GetPinCount(), 1);
    EXPECT_EQ(reader_->GetPin(1), nullptr);
    CBasePin* pin = reader_->GetPin(0);
    PIN_DIRECTION d;
    EXPECT_EQ(pin->QueryDirection(&d), S_OK);
    EXPECT_EQ(d, PINDIR_OUTPUT);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(pin->Name())), u"Output");
    CMediaType t;
    EXPECT_EQ(pin->GetMediaType(0, &t), S_OK);
    EXPECT_EQ(t.majortype, MEDIATYPE_Stream);
    EXPECT_EQ(t.subtype, MEDIASUBTYPE_MPEG1Audio);
    EXPECT_EQ(pin->GetMediaType(1, &t), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(pin->GetMediaType(-1, &t), E_INVALIDARG);
    CMediaType other;
    other.majortype = MEDIATYPE_Stream;
    other.subtype = MEDIASUBTYPE_Avi;
    EXPECT_EQ(pin->CheckMediaType(&other), S_FALSE);
    other.subtype = MEDIASUBTYPE_MPEG1Audio;
    EXPECT_EQ(pin->CheckMediaType(&other), S_OK);
    other.majortype = MEDIATYPE_Audio;
    EXPECT_EQ(pin->CheckMediaType(&other), S_FALSE);
    // A pin that never asked for IAsyncReader cannot complete a connection.
    pin->CheckConnect(pin); // forgets the fixture's query
    EXPECT_EQ(pin->CompleteConnect(pin), E_FAIL);
    CLSID clsid;
    EXPECT_EQ(reader_->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_AsyncSourceFilter);
    EXPECT_EQ(reader_->Register(), S_OK);
    EXPECT_EQ(reader_->Unregister(), S_OK);
}

TEST_F(MemoryReaderTest, OfferedSubtypeNullAcceptsAnySubtype) {
    CMediaType offered;
    offered.majortype = MEDIATYPE_Stream;
    HRESULT hr = S_OK;
    D_CMemReader* any = CreateMemReader(stream_, &offered, &hr);
    any->AddRef();
    CMediaType t;
    t.majortype = MEDIATYPE_Stream;
    t.subtype = MEDIASUBTYPE_Avi;
    EXPECT_EQ(any->GetPin(0)->CheckMediaType(&t), S_OK);
    any->Release();
}

TEST_F(MemoryReaderTest, ReadsStopAtTheEndOfTheData) {
    LONGLONG total = 0, available = 0;
    EXPECT_EQ(async_->Length(&total, &available), S_OK);
    EXPECT_EQ(total, 1000);
    EXPECT_EQ(async_->Length(nullptr, &available), E_POINTER);
    std::vector<uint8_t> buffer(300, 0);
    EXPECT_EQ(async_->SyncRead(100, 300, buffer.data()), S_OK);
    EXPECT_EQ(std::memcmp(buffer.data(), data_.data() + 100, 300), 0);
    EXPECT_EQ(async_->SyncRead(900, 300, buffer.data()), S_FALSE); // short
    EXPECT_EQ(std::memcmp(buffer.data(), data_.data() + 900, 100), 0);

    // Queued requests: (position, length) in samples' byte times.
    SamplePool pool(400);
    struct Case {
        LONGLONG position, length;
        HRESULT result;
        LONG actual;
    } cases[] = {
        {0, 400, S_OK, 400},
        {800, 400, S_OK, 200}, // reaches past the end: what is there, ending at the end
        {1000, 100, S_OK, 0},  // at the end: cut to nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        IMediaSample* s = pool.Take({});
        REFERENCE_TIME start = c.position * 10000000, stop = (c.position + c.length) * 10000000;
        s->SetTime(&start, &stop);
        ASSERT_EQ(async_->Request(s, 77), S_OK);
        IMediaSample* got = nullptr;
        DWORD_PTR user = 0;
        EXPECT_EQ(async_->WaitForNext(2000, &got, &user), c.result);
        EXPECT_EQ(got, s);
        EXPECT_EQ(user, 77u);
        EXPECT_EQ(s->GetActualDataLength(), c.actual);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        if (c.actual > 0) {
            EXPECT_EQ(std::memcmp(p, data_.data() + c.position, size_t(c.actual)), 0);
        }
        s->Release();
    }
    // A request starting beyond the data reads nothing and fails.
    IMediaSample* s = pool.Take({});
    REFERENCE_TIME start = 1200LL * 10000000, stop = 1300LL * 10000000;
    s->SetTime(&start, &stop);
    ASSERT_EQ(async_->Request(s, 1), S_OK);
    IMediaSample* got = nullptr;
    DWORD_PTR user = 0;
    EXPECT_EQ(async_->WaitForNext(2000, &got, &user), E_FAIL);
    EXPECT_EQ(got, s);
    EXPECT_EQ(s->GetActualDataLength(), 0);
    s->Release();
    // Aligned synchronous reads set the sample's length.
    s = pool.Take({});
    start = 990LL * 10000000, stop = 1010LL * 10000000;
    s->SetTime(&start, &stop);
    EXPECT_EQ(async_->SyncReadAligned(s), S_OK);
    EXPECT_EQ(s->GetActualDataLength(), 10);
    s->Release();
}

// A flush hands back every queued request unperformed, refuses new ones until it ends, and
// releases a waiter at once.
TEST_F(MemoryReaderTest, FlushReturnsQueuedRequests) {
    SamplePool pool(100, 3);
    ASSERT_EQ(async_->BeginFlush(), S_OK);
    IMediaSample* s = pool.Take({});
    REFERENCE_TIME start = 0, stop = 100LL * 10000000;
    s->SetTime(&start, &stop);
    EXPECT_EQ(async_->Request(s, 1), VFW_E_WRONG_STATE);
    IMediaSample* got = nullptr;
    DWORD_PTR user = 0;
    EXPECT_EQ(async_->WaitForNext(INFINITE, &got, &user), VFW_E_WRONG_STATE);
    EXPECT_EQ(got, nullptr);
    ASSERT_EQ(async_->EndFlush(), S_OK);
    EXPECT_EQ(async_->WaitForNext(10, &got, &user), VFW_E_TIMEOUT);
    ASSERT_EQ(async_->Request(s, 5), S_OK);
    EXPECT_EQ(async_->WaitForNext(2000, &got, &user), S_OK);
    EXPECT_EQ(user, 5u);
    s->Release();
}

// ---- sample grabber

using SampleGrabberTest = FilterTest;

TEST_F(SampleGrabberTest, AcceptedTypeFiltersInputs) {
    HRESULT hr = E_FAIL;
    D_CSampleGrabber* g = CreateSampleGrabber(nullptr, &hr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(hr, S_OK);
    g->AddRef();
    EXPECT_EQ(g->GetPinCount(), 2);
    ASSERT_NE(g->GetPin(0), nullptr);
    ASSERT_NE(g->GetPin(1), nullptr);
    SampleGrabberControl* control = nullptr;
    ASSERT_EQ(g->QueryInterface(IID_SampleGrabberControl, reinterpret_cast<void**>(&control)), S_OK);
    control->Release();
    CMediaType pcm;
    pcm.majortype = MEDIATYPE_Audio;
    pcm.subtype = MEDIASUBTYPE_PCM;
    pcm.formattype = FORMAT_WaveFormatEx;
    CMediaType video = VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 2, 2);
    CMediaType otherAudio = pcm;
    otherAudio.subtype = MEDIASUBTYPE_MPEG1Audio;
    CMediaType pcmOtherFormat = pcm;
    pcmOtherFormat.formattype = FORMAT_VideoInfo;
    struct Accepted {
        GUID major, subtype, format;
        HRESULT pcm, video, otherAudio, pcmOtherFormat;
    } cases[] = {
        {GUID_NULL, GUID_NULL, GUID_NULL, S_OK, S_OK, S_OK, S_OK},
        {MEDIATYPE_Audio, GUID_NULL, GUID_NULL, S_OK, VFW_E_INVALID_MEDIA_TYPE, S_OK, S_OK},
        {MEDIATYPE_Audio, MEDIASUBTYPE_PCM, GUID_NULL, S_OK, VFW_E_INVALID_MEDIA_TYPE,
         VFW_E_INVALID_MEDIA_TYPE, S_OK},
        {MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, S_OK, VFW_E_INVALID_MEDIA_TYPE,
         VFW_E_INVALID_MEDIA_TYPE, VFW_E_INVALID_MEDIA_TYPE},
    };
    for (const Accepted& c : cases) {
        AM_MEDIA_TYPE t = {};
        t.majortype = c.major;
        t.subtype = c.subtype;
        t.formattype = c.format;
        ASSERT_EQ(g->SetAcceptedType(&t), S_OK);
        EXPECT_EQ(g->CheckInputType(&pcm), c.pcm);
        EXPECT_EQ(g->CheckInputType(&video), c.video);
        EXPECT_EQ(g->CheckInputType(&otherAudio), c.otherAudio);
        EXPECT_EQ(g->CheckInputType(&pcmOtherFormat), c.pcmOtherFormat);
        // The input pin offers the accepted type.
        CMediaType offered;
        EXPECT_EQ(static_cast<CBasePin*>(g->GetPin(0))->GetMediaType(0, &offered), S_OK);
        EXPECT_EQ(offered.majortype, c.major);
        EXPECT_EQ(offered.subtype, c.subtype);
    }
    EXPECT_EQ(g->SetAcceptedType(nullptr), S_OK);
    EXPECT_EQ(g->CheckInputType(&video), S_OK);
    EXPECT_EQ(g->CheckInputType(nullptr), E_POINTER);
    AM_MEDIA_TYPE connected = {};
    EXPECT_EQ(g->GetConnectedType(&connected), VFW_E_NOT_CONNECTED);
    // The owner's delivery buffer: one buffer only, and not a null one.
    std::vector<BYTE> buffer(1024);
    EXPECT_EQ(g->SetGrabberBuffer(ALLOCATOR_PROPERTIES{2, 512, 1, 0}, buffer.data()), E_INVALIDARG);
    EXPECT_EQ(g->SetGrabberBuffer(ALLOCATOR_PROPERTIES{1, 512, 1, 0}, nullptr), E_POINTER);
    EXPECT_EQ(g->SetGrabberBuffer(ALLOCATOR_PROPERTIES{1, 1024, 1, 0}, buffer.data()), S_OK);
    g->Release();
}

// The callback sees each sample with its times moved by the segment start, and the type-changed
// flag once after each new type; its result decides whether the sample goes on.
TEST_F(SampleGrabberTest, CallbackSeesEverySample) {
    HRESULT hr = S_OK;
    D_CSampleGrabber* g = CreateSampleGrabber(nullptr, &hr);
    g->AddRef();
    struct Seen {
        std::vector<BOOL> changed;
        std::vector<REFERENCE_TIME> starts;
        HRESULT answer = S_OK;
    } seen;
    EXPECT_EQ(g->SetSampleCallback(
                  [](IMediaSample*, REFERENCE_TIME* start, REFERENCE_TIME*, BOOL changed, void* user) {
                      auto* s = static_cast<Seen*>(user);
                      s->changed.push_back(changed);
                      s->starts.push_back(*start);
                      return s->answer;
                  },
                  &seen),
              S_OK);
    SamplePool pool(16);
    IMediaSample* s = pool.Take({1, 2, 3});
    REFERENCE_TIME start = 500, stop = 600;
    s->SetTime(&start, &stop);
    CMediaType t;
    t.majortype = MEDIATYPE_Audio;
    auto* in = static_cast<CBasePin*>(g->GetPin(0));
    EXPECT_EQ(in->SetMediaType(&t), S_OK);
    EXPECT_EQ(g->Transform(s), S_OK);
    EXPECT_EQ(g->Transform(s), S_OK);
    seen.answer = S_FALSE;
    EXPECT_EQ(in->SetMediaType(&t), S_OK);
    EXPECT_EQ(g->Transform(s), S_FALSE);
    seen.answer = E_FAIL;
    EXPECT_EQ(g->Transform(s), E_FAIL);
    EXPECT_EQ(seen.changed, (std::vector<BOOL>{TRUE, FALSE, TRUE, FALSE}));
    EXPECT_EQ(seen.starts, (std::vector<REFERENCE_TIME>{500, 500, 500, 500}));
    EXPECT_EQ(g->Transform(nullptr), E_POINTER);
    // Without a callback every sample passes.
    EXPECT_EQ(g->SetSampleCallback(nullptr, nullptr), S_OK);
    EXPECT_EQ(g->Transform(s), S_OK);
    s->Release();
    g->Release();
}

// ---- WAV destination

TEST_F(FilterTest, WavDestinationTypes) {
    HRESULT hr = E_FAIL;
    CUnknown* made = CreateWavDestFilter(nullptr, &hr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(hr, S_OK);
    auto* f = static_cast<WavDestFilter*>(made);
    f->AddRef();
    ASSERT_EQ(f->GetPinCount(), 2);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(f->GetPin(0)->Name())), u"In");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(f->GetPin(1)->Name())), u"Out");
    CMediaType wave;
    wave.majortype = MEDIATYPE_Audio;
    wave.formattype = FORMAT_WaveFormatEx;
    EXPECT_EQ(f->CheckInputType(&wave), S_OK);
    CMediaType video = VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 2, 2);
    EXPECT_EQ(f->CheckInputType(&video), S_FALSE);
    EXPECT_EQ(f->CheckTransform(&video, &wave), S_FALSE);
    CMediaType out;
    EXPECT_EQ(f->GetMediaType(0, &out), S_OK);
    EXPECT_EQ(out.majortype, MEDIATYPE_Stream);
    EXPECT_EQ(out.subtype, MEDIASUBTYPE_WAVE);
    EXPECT_EQ(f->GetMediaType(1, &out), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(f->GetPin(1)->CheckMediaType(&out), S_OK);
    EXPECT_EQ(f->GetPin(1)->CheckMediaType(&wave), S_FALSE);
    EXPECT_EQ(f->DecideBufferSize(nullptr, nullptr), E_UNEXPECTED); // input not connected
    EXPECT_EQ(f->StopStreaming(), E_FAIL);                          // output not connected
    ASSERT_EQ(g_engineFilterFactoryCount, 1);
    EXPECT_EQ(std::u16string(g_engineFilterFactories[0].name), u"WAV Dest");
    EXPECT_EQ(*g_engineFilterFactories[0].clsid, CLSID_WavDestFilter);
    f->Release();
}

} // namespace
