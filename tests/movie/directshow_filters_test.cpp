// The movie renderer's types and frame copies, and the WAV destination's types, on their own.
#include "movie/movie_renderer_filter.h"
#include "movie/wav_dest_filter.h"
#include "tests/support/dshow_filter_test.h"

#include <algorithm>
#include <string>

namespace {

using namespace dshowtest;

using MovieRendererTest = FilterTest;

TEST_F(MovieRendererTest, TakesOnlyRgb24VideoInfo) {
    HRESULT hr = E_FAIL;
    MovieRenderer* r = CreateMovieRenderer(nullptr, &hr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(hr, S_OK);
    // AddRef pairs with the Release at the end of the test; the checks below show that a new
    // renderer starts with no frame size and no buffer.
    r->AddRef();
    CLSID clsid;
    EXPECT_EQ(r->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_MovieRenderer);
    EXPECT_EQ(r->frame.width, 0);
    EXPECT_EQ(r->frame.buffer, nullptr);
    // Only Video, RGB24 and VideoInfo together pass. A wrong subtype or major type gives E_FAIL,
    // but a wrong format type gives E_INVALIDARG even when the major type is also wrong, as in the
    // Audio, PCM row.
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
    // 8 bytes is shorter than a VIDEOINFOHEADER, so the check fails with E_INVALIDARG.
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
    // The pitch is width * 3 rounded up to a multiple of four: 641 * 3 = 1923 gives 1924, and 3 *
    // 3 = 9 gives 12.
    const int pitches[][2] = {{640, 1920}, {641, 1924}, {1, 4}, {3, 12}};
    for (auto [width, pitch] : pitches) {
        // A negative height gives a top-down frame: height 2 with bottomUp 0.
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
    // With a positive height the rows arrive bottom-up, so buffer row y comes from sample row 2 -
    // y; with a negative height the rows are copied in order.
    for (LONG height : {3, -3}) {
        SCOPED_TRACE(height);
        CMediaType t = VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 2, height);
        ASSERT_EQ(r->SetMediaType(&t), S_OK);
        // Setting a type clears newFrame, and rendering a sample sets it.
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
    // 12 bytes hold one full 8-byte row and part of a second. Only the full row is copied, so byte
    // 8 keeps its 0xEE fill. The last type set was top-down, so row 0 maps to row 0.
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
    // Width 4 gives 12 bytes, which is already a multiple of four.
    EXPECT_EQ(r->frame.pitch, 12);
    // A size no buffer can hold leaves none, and samples are skipped.
    CMediaType huge =
        VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 0x7FFFFFFF, 0x7FFFFFFF);
    // The type is still accepted with S_OK, even though no buffer is made.
    EXPECT_EQ(r->SetMediaType(&huge), S_OK);
    EXPECT_EQ(r->frame.buffer, nullptr);
    s = pool.Take(rows);
    // Rendering still succeeds, but with no buffer newFrame stays 0.
    EXPECT_EQ(r->DoRenderSample(s), S_OK);
    s->Release();
    EXPECT_EQ(r->frame.newFrame, 0);
    // The buffer is the renderer's: it goes with the last reference.
    EXPECT_EQ(r->SetMediaType(&t), S_OK);
    r->Release();
}

// ---- WAV destination

TEST_F(FilterTest, WavDestinationTypes) {
    HRESULT hr = E_FAIL;
    CUnknown* made = CreateWavDestFilter(nullptr, &hr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(hr, S_OK);
    // The factory returns a CUnknown; the cast gives the WavDestFilter used below.
    auto* f = static_cast<WavDestFilter*>(made);
    f->AddRef();
    ASSERT_EQ(f->GetPinCount(), 2);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(f->GetPin(0)->Name())), u"In");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(f->GetPin(1)->Name())), u"Out");
    CMediaType wave;
    wave.majortype = MEDIATYPE_Audio;
    wave.formattype = FORMAT_WaveFormatEx;
    // No subtype is set on wave, yet it still passes; video is refused with S_FALSE rather than an
    // error code.
    EXPECT_EQ(f->CheckInputType(&wave), S_OK);
    CMediaType video = VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 2, 2);
    EXPECT_EQ(f->CheckInputType(&video), S_FALSE);
    CMediaType out;
    // The output offers exactly one type, a WAVE byte stream, and position 1 already reports no
    // more items.
    EXPECT_EQ(f->GetMediaType(0, &out), S_OK);
    EXPECT_EQ(out.majortype, MEDIATYPE_Stream);
    EXPECT_EQ(out.subtype, MEDIASUBTYPE_WAVE);
    EXPECT_EQ(f->GetMediaType(1, &out), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(f->GetPin(1)->CheckMediaType(&out), S_OK);
    EXPECT_EQ(f->GetPin(1)->CheckMediaType(&wave), S_FALSE);
    EXPECT_EQ(f->DecideBufferSize(nullptr, nullptr), E_UNEXPECTED); // input not connected
    EXPECT_EQ(f->StopStreaming(), E_FAIL);                          // output not connected
    // The engine's factory table holds exactly one entry, and it is the WAV destination.
    ASSERT_EQ(g_engineFilterFactoryCount, 1);
    EXPECT_EQ(std::u16string(g_engineFilterFactories[0].name), u"WAV Dest");
    EXPECT_EQ(*g_engineFilterFactories[0].clsid, CLSID_WavDestFilter);
    f->Release();
}

// A source of 16-bit mono PCM samples pushed by the test.
class PcmSource : public CBaseFilter {
  public:
    // This output pin offers one 16-bit mono 8000 Hz PCM type, accepts any WaveFormatEx type, and
    // asks for a single 256-byte buffer.
    class Pin : public CBaseOutputPin {
      public:
        Pin(PcmSource* f, HRESULT* hr) : CBaseOutputPin("pcm out", f, &f->lock_, hr, u"Out") {}
        HRESULT CheckMediaType(const CMediaType* t) override {
            return t && t->formattype == FORMAT_WaveFormatEx ? S_OK : S_FALSE;
        }
        HRESULT GetMediaType(int position, CMediaType* t) override {
            if (position < 0) return E_INVALIDARG;
            if (position > 0) return VFW_S_NO_MORE_ITEMS;
            // The fields in order are: tag, 1 channel, 8000 samples per second, 16000 bytes per
            // second, 2-byte blocks, 16 bits, cbSize 0.
            WAVEFORMATEX f = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
            t->majortype = MEDIATYPE_Audio;
            t->subtype = MEDIASUBTYPE_PCM;
            t->formattype = FORMAT_WaveFormatEx;
            t->SetFormat(reinterpret_cast<BYTE*>(&f), 16); // the 16-byte PCM block
            return S_OK;
        }
        HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
            p->cBuffers = 1;
            // The single 256-byte buffer sets the limit for Push, which copies each part into it;
            // the test's largest part is 100 bytes.
            p->cbBuffer = 256;
            ALLOCATOR_PROPERTIES actual;
            return a->SetProperties(p, &actual);
        }
        // Push gets a free buffer, fills it, sets its length and delivers it downstream. No times
        // are set here, and the pin drops its own reference once Deliver returns.
        HRESULT Push(const std::vector<uint8_t>& bytes) {
            IMediaSample* s = nullptr;
            HRESULT hr = GetDeliveryBuffer(&s, nullptr, nullptr, 0);
            if (FAILED(hr)) return hr;
            BYTE* p = nullptr;
            s->GetPointer(&p);
            std::memcpy(p, bytes.data(), bytes.size());
            s->SetActualDataLength(LONG(bytes.size()));
            hr = Deliver(s);
            s->Release();
            return hr;
        }
    };
    PcmSource() : CBaseFilter("pcm source", nullptr, &lock_, GUID_NULL), pin_(this, &hr_) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }
    Pin* OutPin() { return &pin_; }

  private:
    // lock_ and hr_ are declared before pin_, so they are set up before pin_'s constructor
    // receives their addresses.
    CCritSec lock_;
    HRESULT hr_ = S_OK;
    Pin pin_;
};

// A file writer: its input pin writes each sample at the byte position of its start time and
// answers IStream for the header.
class MemoryFileWriter : public CBaseFilter {
  public:
    // This pin also answers IStream through NonDelegatingQueryInterface. Sample data arrives
    // through Receive, other writes arrive through Seek and Write, and both land in the owning
    // filter's bytes.
    class Pin : public CBaseInputPin, public IStream {
      public:
        Pin(MemoryFileWriter* f, HRESULT* hr) : CBaseInputPin("file in", f, &f->lock_, hr, u"In"), file_(f) {}
        DECLARE_IUNKNOWN
        HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override {
            if (iid == IID_IStream) return GetInterface(static_cast<IStream*>(this), out);
            return CBaseInputPin::NonDelegatingQueryInterface(iid, out);
        }
        HRESULT CheckMediaType(const CMediaType* t) override {
            return t->majortype == MEDIATYPE_Stream && t->subtype == MEDIASUBTYPE_WAVE ? S_OK : S_FALSE;
        }
        HRESULT STDMETHODCALLTYPE Receive(IMediaSample* s) override {
            // The base class check runs first; any result other than S_OK returns before the
            // sample is stored.
            HRESULT hr = CBaseInputPin::Receive(s);
            if (hr != S_OK) return hr;
            REFERENCE_TIME start = 0, stop = 0;
            s->GetTime(&start, &stop);
            BYTE* p = nullptr;
            s->GetPointer(&p);
            // The start time is taken as the byte offset in the file, so a sample stamped 100 is
            // stored from byte 100.
            file_->Put(size_t(start), p, size_t(s->GetActualDataLength()));
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG size, ULONG* written) override {
            file_->Put(position_, static_cast<const uint8_t*>(data), size);
            position_ += size;
            if (written) *written = size;
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD, ULARGE_INTEGER*) override {
            // The move is taken as an absolute offset, whatever the origin argument, and no new
            // position is reported.
            position_ = size_t(move.QuadPart);
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                         ULARGE_INTEGER*) override {
            return E_NOTIMPL;
        }
        HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
            return E_NOTIMPL;
        }
        HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
            return E_NOTIMPL;
        }
        HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

      private:
        MemoryFileWriter* file_;
        size_t position_ = 0;
    };
    MemoryFileWriter() : CBaseFilter("file writer", nullptr, &lock_, GUID_NULL), pin_(this, &hr_) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }
    // Put grows bytes to at + n when needed, with zeros in any gap, then overwrites that range, so
    // a later write to the same place replaces an earlier one.
    void Put(size_t at, const uint8_t* p, size_t n) {
        if (bytes.size() < at + n) bytes.resize(at + n);
        std::memcpy(bytes.data() + at, p, n);
    }
    std::vector<uint8_t> bytes;

  private:
    CCritSec lock_;
    HRESULT hr_ = S_OK;
    Pin pin_;
};

// Reads a little-endian 32-bit value starting at byte offset at.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Samples go through stamped with their place in the file; at the stop the RIFF header is written
// in front of them.
TEST_F(FilterTest, WavDestinationWritesAWaveFile) {
    HRESULT hr = S_OK;
    auto* wav = static_cast<WavDestFilter*>(CreateWavDestFilter(nullptr, &hr));
    auto* source = new PcmSource();
    auto* writer = new MemoryFileWriter();
    for (CBaseFilter* f : {static_cast<CBaseFilter*>(wav), static_cast<CBaseFilter*>(source),
                           static_cast<CBaseFilter*>(writer)})
        f->AddRef();
    // The source is connected to the WAV input, then the WAV output to the writer.
    ASSERT_EQ(source->OutPin()->Connect(wav->GetPin(0), nullptr), S_OK);
    ASSERT_EQ(wav->GetPin(1)->Connect(writer->GetPin(0), nullptr), S_OK);
    // Downstream filters pause first and stop last, so no filter is ever active while the one it
    // delivers to is stopped.
    for (CBaseFilter* f : {static_cast<CBaseFilter*>(writer), static_cast<CBaseFilter*>(wav),
                           static_cast<CBaseFilter*>(source)})
        ASSERT_EQ(f->Pause(), S_OK);
    std::vector<uint8_t> data;
    // Parts of 100, 50 and 30 bytes carry a running count, so file byte 44 + k should hold k, 180
    // bytes in all.
    for (size_t n : {100u, 50u, 30u}) {
        std::vector<uint8_t> part(n);
        for (size_t i = 0; i < n; ++i)
            part[i] = uint8_t(data.size() + i);
        ASSERT_EQ(source->OutPin()->Push(part), S_OK);
        data.insert(data.end(), part.begin(), part.end());
    }
    EXPECT_EQ(wav->DataBytes(), 180u);
    for (CBaseFilter* f : {static_cast<CBaseFilter*>(source), static_cast<CBaseFilter*>(wav),
                           static_cast<CBaseFilter*>(writer)})
        EXPECT_EQ(f->Stop(), S_OK);
    const std::vector<uint8_t>& file = writer->bytes;
    // The file is a 44-byte header followed by the 180 data bytes.
    ASSERT_EQ(file.size(), 44u + 180u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    // The RIFF size counts everything after its own 8 bytes: 224 - 8 = 216 = 180 + 36.
    EXPECT_EQ(U32(file, 4), 180u + 36u);
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(U32(file, 16), 16u);
    // Format tag 1 sits in the low half and channel count 1 in the high half.
    EXPECT_EQ(U32(file, 20), 0x00010001u); // PCM, mono
    EXPECT_EQ(U32(file, 24), 8000u);
    EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
    EXPECT_EQ(U32(file, 40), 180u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 44));
    // Both ends of each link are disconnected before the filters are released.
    wav->GetPin(0)->Disconnect();
    source->OutPin()->Disconnect();
    wav->GetPin(1)->Disconnect();
    writer->GetPin(0)->Disconnect();
    for (CBaseFilter* f : {static_cast<CBaseFilter*>(wav), static_cast<CBaseFilter*>(source),
                           static_cast<CBaseFilter*>(writer)})
        f->Release();
}

} // namespace
