// System filters of the DirectShow stand-in: the asynchronous file source and the audio renderer.
#include "tests/platform/dshow_test_filters.h"

#include "platform/testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

using namespace dshow_test;

namespace {

// A pull-mode input pin: asks the source's pin for IAsyncReader when connecting (or not).
class PullPin : public CBasePin {
  public:
    // askReader decides whether CompleteConnect asks the upstream pin for IAsyncReader, so one
    // class can play both a proper pull consumer and a pin that never asks.
    PullPin(CBaseFilter* f, CCritSec* lock, bool askReader)
        : CBasePin("PullPin", f, lock, nullptr, u"In", PINDIR_INPUT), askReader_(askReader) {}
    // Releases the reader reference if the pin is destroyed while BreakConnect has not yet cleared
    // it.
    ~PullPin() override {
        if (reader) reader->Release();
    }
    // Only the major type is checked, so the stream the source offers passes whatever subtype its
    // file sniffing chose, such as MPEG1Audio.
    HRESULT CheckMediaType(const CMediaType* mt) override {
        return *mt->Type() == MEDIATYPE_Stream ? S_OK : S_FALSE;
    }
    // When asked, the upstream pin's IAsyncReader lands in reader with a reference this pin owns,
    // and a failed QueryInterface fails the connection; when not asked the pin accepts, and the
    // first test expects the source to fail the connection anyway.
    HRESULT CompleteConnect(IPin* pin) override {
        if (askReader_) return pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
        return S_OK;
    }
    // Clearing reader after releasing it keeps the destructor from releasing the same reference a
    // second time, and a later connection starts from null.
    HRESULT BreakConnect() override {
        if (reader) reader->Release();
        reader = nullptr;
        return S_OK;
    }
    // Flush calls succeed without doing anything, because this pin keeps no queued data.
    HRESULT STDMETHODCALLTYPE BeginFlush() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EndFlush() override { return S_OK; }
    // Owned reference taken in CompleteConnect; the tests read it directly and call the reader
    // through it.
    IAsyncReader* reader = nullptr;

  private:
    bool askReader_;
};

// One-pin filter whose pin shares the filter's lock; it carries kRendererClsid.
class PullSink : public CBaseFilter {
  public:
    explicit PullSink(bool askReader)
        : CBaseFilter("PullSink", nullptr, &lock_, kRendererClsid), pin_(this, &lock_, askReader) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }
    PullPin* Pin() { return &pin_; }

  private:
    // Declared before pin_, so it is built before the pin that receives its address and outlives
    // that pin.
    CCritSec lock_;
    PullPin pin_;
};

// Records live object and thread counts before the source exists, so TearDown can check that
// releasing the source frees everything it created and joins its worker.
class DShowFileSource : public ::testing::Test {
  protected:
    void SetUp() override {
        // ASSERT_GE with 0 accepts both S_OK and S_FALSE, the result when COM is already
        // initialised on this thread.
        ASSERT_GE(CoInitialize(nullptr), 0);
        objects_ = DShowLiveObjectCount();
        threads_ = DShowLiveThreadCount();
        // Byte i holds i*13 mod 256, for example byte 100 holds 1300 mod 256 = 20, so neighbouring
        // bytes differ and a read at the wrong offset fails the comparisons.
        data_.resize(1000);
        for (size_t i = 0; i < data_.size(); ++i)
            data_[i] = BYTE(i * 13);
        // These three bytes make up the ID3 tag that the sniffing test relies on to get the
        // MPEG1Audio subtype.
        data_[0] = 'I', data_[1] = 'D', data_[2] = '3';
        // A relative path, so the file lands in the working directory under the same name that
        // Load opens.
        FILE* f = std::fopen("source.bin", "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(data_.data(), 1, data_.size(), f);
        std::fclose(f);
        // source_ keeps the one reference from CoCreateInstance until TearDown.
        ASSERT_EQ(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&source_)),
                  S_OK);
    }
    // The source is released before the counts are compared, so its objects and worker thread must
    // be gone by then.
    void TearDown() override {
        if (source_) source_->Release();
        EXPECT_EQ(DShowLiveThreadCount(), threads_);
        EXPECT_EQ(DShowLiveObjectCount(), objects_);
        CoUninitialize();
    }
    // Loads through IFileSourceFilter and returns Load's result as is; the interface reference is
    // released straight away, so source_ remains the only reference the fixture holds.
    HRESULT Load(const char16_t* name) {
        IFileSourceFilter* file = nullptr;
        EXPECT_EQ(source_->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file)), S_OK);
        HRESULT hr = file->Load(name, nullptr);
        file->Release();
        return hr;
    }

    std::vector<BYTE> data_;
    IBaseFilter* source_ = nullptr;
    long objects_ = 0, threads_ = 0;
};

TEST_F(DShowFileSource, OffersTheSniffedStreamAndOnlyToPinsThatPull) {
    // A missing file has to fail with VFW_E_NOT_FOUND before a real file is loaded into the same
    // filter.
    EXPECT_EQ(Load(u"missing.bin"), VFW_E_NOT_FOUND);
    ASSERT_EQ(Load(u"source.bin"), S_OK);
    // FirstPin hands back an AddRef'd pin, which the test releases at its end.
    IPin* out = FirstPin(source_, PINDIR_OUTPUT);
    ASSERT_NE(out, nullptr);
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(out->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* mt = nullptr;
    // With a single item a null fetched pointer is allowed; the caller owns the returned type and
    // frees it with DeleteMediaType.
    ASSERT_EQ(types->Next(1, &mt, nullptr), S_OK);
    EXPECT_EQ(mt->majortype, MEDIATYPE_Stream);
    EXPECT_EQ(mt->subtype, MEDIASUBTYPE_MPEG1Audio); // an ID3 tag in front
    DeleteMediaType(mt);
    types->Release();

    // Held takes the reference that keeps this filter alive until the test returns, after out has
    // been released.
    auto* lazy = new PullSink(false);
    Held<IBaseFilter> hold(lazy);
    // Passing no media type lets the source offer its own; the connection has to fail because this
    // sink never queries IAsyncReader.
    EXPECT_TRUE(FAILED(out->Connect(lazy->Pin(), nullptr))); // never asked for IAsyncReader
    EXPECT_FALSE(lazy->Pin()->IsConnected());
    out->Release();
}

TEST_F(DShowFileSource, ReadsSynchronouslyAndThroughQueuedRequests) {
    ASSERT_EQ(Load(u"source.bin"), S_OK);
    auto* sink = new PullSink(true);
    Held<IBaseFilter> hold(sink);
    IPin* out = FirstPin(source_, PINDIR_OUTPUT);
    // With askReader true, CompleteConnect stores the source's reader in the sink pin.
    ASSERT_EQ(out->Connect(sink->Pin(), nullptr), S_OK);
    IAsyncReader* reader = sink->Pin()->reader;
    ASSERT_NE(reader, nullptr);

    LONGLONG total = 0, available = 0;
    ASSERT_EQ(reader->Length(&total, &available), S_OK);
    // The total length is the 1000 bytes written in SetUp.
    EXPECT_EQ(total, 1000);
    BYTE buf[64] = {};
    // Reads bytes 100 through 163, which are compared against the same slice of data_.
    ASSERT_EQ(reader->SyncRead(100, 64, buf), S_OK);
    EXPECT_EQ(std::vector<BYTE>(buf, buf + 64), std::vector<BYTE>(data_.begin() + 100, data_.begin() + 164));
    // 990 + 64 = 1054 reaches past the 1000-byte end, so only 10 bytes are there and the read
    // reports S_FALSE.
    EXPECT_EQ(reader->SyncRead(990, 64, buf), S_FALSE); // short at the end

    // Three buffers of 256 bytes, alignment 1, no prefix; a null preferred allocator lets the
    // reader supply its own.
    ALLOCATOR_PROPERTIES props{3, 256, 1, 0};
    IMemAllocator* alloc = nullptr;
    ASSERT_EQ(reader->RequestAllocator(nullptr, &props, &alloc), S_OK);
    ASSERT_EQ(alloc->Commit(), S_OK);
    // One queued request: its start byte, the length asked for, the expected result and the number
    // of bytes that should arrive.
    struct Ask {
        LONGLONG at;
        LONG want;
        HRESULT result;
        LONG got;
    } asks[] = {
        {0, 256, S_OK, 256},
        {900, 200, S_OK, 100}, // reaches past the end: read to the end
        {500, 256, S_OK, 256},
    };
    for (size_t i = 0; i < 3; ++i) {
        IMediaSample* s = nullptr;
        ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
        // Sample times carry byte offsets scaled by UNITS; for the second ask t0 = 900*UNITS and
        // t1 = 1100*UNITS, and the reader stops at byte 1000 and returns 100 bytes.
        REFERENCE_TIME t0 = asks[i].at * UNITS, t1 = (asks[i].at + asks[i].want) * UNITS;
        s->SetTime(&t0, &t1);
        // The user value is the ask's index, so completions can be matched to their asks in
        // whatever order they come back.
        ASSERT_EQ(reader->Request(s, DWORD_PTR(i)), S_OK);
    }
    for (size_t n = 0; n < 3; ++n) {
        IMediaSample* s = nullptr;
        // 99 is out of range, so the ASSERT_LT catches a WaitForNext that never sets user.
        DWORD_PTR user = 99;
        HRESULT hr = reader->WaitForNext(2000, &s, &user);
        ASSERT_LT(user, 3u);
        const Ask& a = asks[user];
        EXPECT_EQ(hr, a.result) << user;
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetActualDataLength(), a.got) << user;
        BYTE* p = nullptr;
        s->GetPointer(&p);
        EXPECT_EQ(std::vector<BYTE>(p, p + a.got),
                  std::vector<BYTE>(data_.begin() + a.at, data_.begin() + a.at + a.got));
        s->Release();
    }
    IMediaSample* none = nullptr;
    DWORD_PTR user = 0;
    // All three requests have been collected, so a short wait finds nothing and times out.
    EXPECT_EQ(reader->WaitForNext(10, &none, &user), VFW_E_TIMEOUT);

    // While flushing, requests are refused and waiters are released.
    reader->BeginFlush();
    IMediaSample* s = nullptr;
    ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    REFERENCE_TIME t0 = 0, t1 = 10 * UNITS;
    s->SetTime(&t0, &t1);
    // While flushing, the request is refused, so the sample stays with the test and is released
    // after EndFlush.
    EXPECT_EQ(reader->Request(s, 0), VFW_E_WRONG_STATE);
    EXPECT_EQ(reader->WaitForNext(1000, &none, &user), VFW_E_WRONG_STATE);
    reader->EndFlush();
    s->Release();
    // The allocator is decommitted before its last release.
    alloc->Decommit();
    alloc->Release();

    // Stopping the source joins the reader's worker, so the thread count is back to its starting
    // value before the pins are disconnected.
    source_->Stop(); // joins the reader's worker
    EXPECT_EQ(DShowLiveThreadCount(), threads_);
    // Both sides are disconnected; the sink's BreakConnect releases the reader reference it held.
    out->Disconnect();
    sink->Pin()->Disconnect();
    out->Release();
}

class DShowAudioRenderer : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_GE(CoInitialize(nullptr), 0); }
    // Resets the no-device switch, so later tests run with an audio device present.
    void TearDown() override {
        SetDShowNoAudioDevice(false);
        CoUninitialize();
    }
};

// A source pin offering 16-bit stereo PCM.
class PcmPin : public CBaseOutputPin {
  public:
    PcmPin(CBaseFilter* f, CCritSec* lock) : CBaseOutputPin("PcmPin", f, lock, nullptr, u"Audio") {}
    // Accepts any type whose subtype is PCM; neither the major type nor the format is checked.
    HRESULT CheckMediaType(const CMediaType* mt) override {
        return *mt->Subtype() == MEDIASUBTYPE_PCM ? S_OK : S_FALSE;
    }
    // Offers a single type: 2 channels of 16 bits at 22050 Hz, so block align is 2*2 = 4 and
    // average bytes per second is 22050*4 = 88200.
    HRESULT GetMediaType(int i, CMediaType* mt) override {
        if (i < 0) return E_INVALIDARG;
        if (i > 0) return VFW_S_NO_MORE_ITEMS;
        CMediaType t(&MEDIATYPE_Audio);
        t.SetSubtype(&MEDIASUBTYPE_PCM);
        t.SetFormatType(&FORMAT_WaveFormatEx);
        WAVEFORMATEX wf{WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};
        t.SetFormat(reinterpret_cast<BYTE*>(&wf), sizeof wf);
        *mt = t;
        return S_OK;
    }
    // Asks for two 4096-byte buffers and passes back SetProperties' result without checking what
    // was actually granted.
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) override {
        ALLOCATOR_PROPERTIES want{2, 4096, 1, 0}, got{};
        return a->SetProperties(&want, &got);
    }
};

class PcmSource : public CBaseFilter {
  public:
    // A one-pin source that carries kSourceClsid and shares its lock with the pin.
    PcmSource() : CBaseFilter("PcmSource", nullptr, &lock_, kSourceClsid), pin_(this, &lock_) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }

  private:
    CCritSec lock_;
    PcmPin pin_;
};

TEST_F(DShowAudioRenderer, RenderReachesTheAudioRendererUnlessThereIsNoDevice) {
    // Each pass builds a fresh graph, so the no-device pass leaves nothing behind for the device
    // pass.
    for (bool noDevice : {true, false}) {
        SetDShowNoAudioDevice(noDevice);
        IGraphBuilder* graph = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(&graph)),
                  S_OK);
        // AddFilter gives the graph its reference; releasing the graph frees the source.
        auto* source = new PcmSource;
        ASSERT_EQ(graph->AddFilter(source, u"Pcm"), S_OK);
        IPin* out = FirstPin(source, PINDIR_OUTPUT);
        // With no device nothing in the graph or the registry accepts the PCM output, so Render
        // fails.
        EXPECT_EQ(graph->Render(out), noDevice ? VFW_E_CANNOT_RENDER : S_OK) << noDevice;
        if (!noDevice) {
            IBasicAudio* audio = nullptr;
            ASSERT_EQ(graph->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&audio)), S_OK);
            // -600 lies inside the volume range of IBasicAudio, -10000 to 0, while 1 lies above it
            // and is refused without changing the stored volume.
            EXPECT_EQ(audio->put_Volume(-600), S_OK);
            EXPECT_EQ(audio->put_Volume(1), E_INVALIDARG);
            LONG v = 0;
            EXPECT_EQ(audio->get_Volume(&v), S_OK);
            EXPECT_EQ(v, -600);
            audio->Release();
        }
        out->Release();
        graph->Release();
    }
}

} // namespace
