// The memory reader's reads and flushes and the sample grabber's type filter and callback, on
// their own.
#include "sound/memory_source_filter.h"
#include "sound/sample_grabber_filter.h"

#include "tests/support/dshow_filter_test.h"

#include <string>

namespace {

using namespace dshowtest;

// Byte i of the data is i × 7 modulo 256, so any read can be checked against its offset. The
// reader offers Stream / MPEG1Audio, holds a reference of its own and the output pin's
// IAsyncReader until TearDown.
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
    // Releases the interface, then the reader, and only then the stream the reader reads from.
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

// One output pin named "Output" offering exactly the type given at creation; a type matches only
// with both major type and subtype equal.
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
    // A negative index is invalid, while index 1 is simply past the single offered type.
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
    // offered leaves its subtype unset, so this pin accepts a Stream type with any subtype.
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
    // A read past the end copies what is there, 100 bytes here, and answers S_FALSE for the short
    // read.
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
        // The same value 77 passed to Request comes back from WaitForNext as the user value,
        // showing which request finished.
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
        // A request cut to nothing has no bytes to compare.
        if (c.actual > 0) {
            EXPECT_EQ(std::memcmp(p, data_.data() + c.position, size_t(c.actual)), 0);
        }
        s->Release();
    }
    // A request starting beyond the data reads nothing and fails.
    IMediaSample* s = pool.Take({});
    // Starts at byte 1200, past the 1000-byte end, so nothing can be read.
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
    // From byte 990 asking for 20 bytes, only 10 remain before the end.
    start = 990LL * 10000000, stop = 1010LL * 10000000;
    s->SetTime(&start, &stop);
    EXPECT_EQ(async_->SyncReadAligned(s), S_OK);
    EXPECT_EQ(s->GetActualDataLength(), 10);
    s->Release();
}

// A flush hands back every queued request unperformed, refuses new ones until it ends, and
// releases a waiter at once.
TEST_F(MemoryReaderTest, FlushReturnsQueuedRequests) {
    // Three samples of 100 bytes.
    SamplePool pool(100, 3);
    ASSERT_EQ(async_->BeginFlush(), S_OK);
    IMediaSample* s = pool.Take({});
    REFERENCE_TIME start = 0, stop = 100LL * 10000000;
    s->SetTime(&start, &stop);
    // During a flush new requests are refused instead of queued.
    EXPECT_EQ(async_->Request(s, 1), VFW_E_WRONG_STATE);
    IMediaSample* got = nullptr;
    DWORD_PTR user = 0;
    // Answers at once despite INFINITE, since a flush releases any waiter.
    EXPECT_EQ(async_->WaitForNext(INFINITE, &got, &user), VFW_E_WRONG_STATE);
    EXPECT_EQ(got, nullptr);
    ASSERT_EQ(async_->EndFlush(), S_OK);
    // After the flush nothing is queued, so a 10 ms wait times out.
    EXPECT_EQ(async_->WaitForNext(10, &got, &user), VFW_E_TIMEOUT);
    // The same sample refused during the flush is accepted again once it ends.
    ASSERT_EQ(async_->Request(s, 5), S_OK);
    EXPECT_EQ(async_->WaitForNext(2000, &got, &user), S_OK);
    EXPECT_EQ(user, 5u);
    s->Release();
}

// A reader released the moment its last read completes still ends its worker: the worker running
// out of work must not swallow the wake-up that comes with the stop.
TEST_F(MemoryReaderTest, ReleasedRightAfterAReadEndsItsWorker) {
    SamplePool pool(100, 1);
    // Three hundred rounds, so a lost wake-up between the last read and the release would show as
    // a hang.
    for (int round = 0; round < 300; ++round) {
        CMediaType offered;
        offered.majortype = MEDIATYPE_Stream;
        offered.subtype = MEDIASUBTYPE_MPEG1Audio;
        HRESULT hr = E_FAIL;
        D_CMemReader* reader = CreateMemReader(stream_, &offered, &hr);
        ASSERT_NE(reader, nullptr);
        reader->AddRef();
        IAsyncReader* async = nullptr;
        ASSERT_EQ(reader->GetPin(0)->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&async)),
                  S_OK);
        IMediaSample* s = pool.Take({});
        REFERENCE_TIME start = 0, stop = 10LL * 10000000;
        s->SetTime(&start, &stop);
        ASSERT_EQ(async->Request(s, 1), S_OK);
        IMediaSample* got = nullptr;
        DWORD_PTR user = 0;
        EXPECT_EQ(async->WaitForNext(2000, &got, &user), S_OK);
        s->Release();
        async->Release();
        reader->Release(); // joins the worker
    }
}

// ---- sample grabber

using SampleGrabberTest = FilterTest;

// The grabber has two pins and a control interface. Each row sets an accepted type; a GUID_NULL
// field matches anything, so the audio-only row refuses video yet passes other audio and PCM with
// another format type.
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
    // A null accepted type accepts every input again, even video.
    EXPECT_EQ(g->SetAcceptedType(nullptr), S_OK);
    EXPECT_EQ(g->CheckInputType(&video), S_OK);
    EXPECT_EQ(g->CheckInputType(nullptr), E_POINTER);
    AM_MEDIA_TYPE connected = {};
    // Before a connection there is no connected type to report.
    EXPECT_EQ(g->GetConnectedType(&connected), VFW_E_NOT_CONNECTED);
    // The owner's delivery buffer: one buffer only, and not a null one.
    std::vector<BYTE> buffer(1024);
    // A buffer count other than one is an invalid argument; a null buffer is a pointer error.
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
    // Setting a type, even the same one, makes the next Transform report the type as changed; the
    // one after reports no change.
    EXPECT_EQ(in->SetMediaType(&t), S_OK);
    EXPECT_EQ(g->Transform(s), S_OK);
    EXPECT_EQ(g->Transform(s), S_OK);
    seen.answer = S_FALSE;
    EXPECT_EQ(in->SetMediaType(&t), S_OK);
    EXPECT_EQ(g->Transform(s), S_FALSE);
    seen.answer = E_FAIL;
    EXPECT_EQ(g->Transform(s), E_FAIL);
    // Two SetMediaType calls give the changed flag on the first and third Transform only.
    EXPECT_EQ(seen.changed, (std::vector<BOOL>{TRUE, FALSE, TRUE, FALSE}));
    // The start the callback sees stays 500 each time, the time set on the sample.
    EXPECT_EQ(seen.starts, (std::vector<REFERENCE_TIME>{500, 500, 500, 500}));
    EXPECT_EQ(g->Transform(nullptr), E_POINTER);
    // Without a callback every sample passes.
    EXPECT_EQ(g->SetSampleCallback(nullptr, nullptr), S_OK);
    // With no callback Transform passes the sample with S_OK.
    EXPECT_EQ(g->Transform(s), S_OK);
    s->Release();
    g->Release();
}

} // namespace
