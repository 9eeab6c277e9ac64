// The movie renderer's types and frame copies, and the WAV destination's types, on their own.
#include "movie/movie_renderer_filter.h"
#include "movie/wav_dest_filter.h"
#include "tests/support/dshow_filter_test.h"

#include <string>

namespace {

using namespace dshowtest;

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
