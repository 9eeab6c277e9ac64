// The filter graph manager: building (direct and intelligent connect, Render, RenderFile), running
// (state changes, completion, errors, the clock), positions, and teardown.
#include "tests/platform/dshow_graph_fixture.h"
#include "tests/platform/dshow_test_filters.h"

#include "platform/testing.h"
#include "platform/win32_kernel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

using namespace dshow_test;

namespace {

// Monotonic seconds, so the pacing checks are unaffected if the wall clock changes during a test.
double Seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

class DShowGraph : public GraphTest {
  protected:
    void SetUp() override {
        GraphTest::SetUp();
        // An ASSERT failure in the base SetUp leaves only that function, so this check keeps the
        // code from querying a null graph_.
        if (HasFatalFailure()) return;
        ASSERT_EQ(graph_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control_)), S_OK);
        ASSERT_EQ(graph_->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events_)), S_OK);
        ASSERT_EQ(graph_->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking_)), S_OK);
        ASSERT_EQ(graph_->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&filter_)), S_OK);
    }
    // The four interfaces are released before the base TearDown releases the graph, so the graph
    // loses its last reference there and the live counts can match.
    void TearDown() override {
        for (IUnknown* u : std::initializer_list<IUnknown*>{filter_, seeking_, events_, control_})
            if (u) u->Release();
        // Releasing the graph stops it, joins every streaming thread and frees every filter.
        GraphTest::TearDown();
    }

    // source -> transform -> renderer(RGB32), connected through the graph.
    void BuildChain(PushSource* source, WidenTransform* transform, RecordingRenderer* renderer) {
        ASSERT_EQ(graph_->AddFilter(source, u"Source"), S_OK);
        ASSERT_EQ(graph_->AddFilter(transform, u"Transform"), S_OK);
        ASSERT_EQ(graph_->AddFilter(renderer, u"Renderer"), S_OK);
        // FirstPin returns AddRef'd pins, which are released once Connect has run.
        IPin* out = FirstPin(source, PINDIR_OUTPUT);
        IPin* in = FirstPin(renderer, PINDIR_INPUT);
        // The RGB24 output cannot go straight into the RGB32 renderer, so Connect has to find the
        // transform that was added to the graph.
        ASSERT_EQ(graph_->Connect(out, in), S_OK); // the transform in the graph goes between
        out->Release();
        in->Release();
    }

    // Waits in 100 ms slices, so 5000 ms makes 50 tries; every slice that times out must report
    // E_ABORT, and the result is the completion code, or 0 if the graph never completes.
    LONG WaitForEnd(int maxMs = 5000) {
        LONG code = 0;
        for (int waited = 0; waited < maxMs; waited += 100) {
            HRESULT hr = events_->WaitForCompletion(100, &code);
            if (hr == S_OK) return code;
            EXPECT_EQ(hr, E_ABORT);
        }
        return 0;
    }

    IMediaControl* control_ = nullptr;
    IMediaEvent* events_ = nullptr;
    IMediaSeeking* seeking_ = nullptr;
    IMediaFilter* filter_ = nullptr;
};

TEST_F(DShowGraph, AddFilterNamesFiltersUniquelyAndEnumeratesThem) {
    auto* a = new RecordingRenderer(MEDIASUBTYPE_RGB24);
    auto* b = new RecordingRenderer(MEDIASUBTYPE_RGB24);
    EXPECT_EQ(graph_->AddFilter(a, u"Renderer"), S_OK);
    // The second "Renderer" is renamed with a suffix and reported with VFW_S_DUPLICATE_NAME, while
    // adding a filter already in the graph is refused.
    EXPECT_EQ(graph_->AddFilter(b, u"Renderer"), VFW_S_DUPLICATE_NAME);
    EXPECT_EQ(graph_->AddFilter(a, u"Again"), E_INVALIDARG);
    FILTER_INFO info{};
    // QueryFilterInfo hands back an AddRef'd graph pointer, hence the Release.
    ASSERT_EQ(b->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.achName), u"Renderer 0001");
    EXPECT_NE(info.pGraph, nullptr);
    info.pGraph->Release();

    IEnumFilters* filters = nullptr;
    ASSERT_EQ(graph_->EnumFilters(&filters), S_OK);
    IBaseFilter* got[3] = {};
    ULONG fetched = 0;
    // Asking for three filters when only two exist returns S_FALSE with both, in the order they
    // were added.
    EXPECT_EQ(filters->Next(3, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(got[0], static_cast<IBaseFilter*>(a));
    EXPECT_EQ(got[1], static_cast<IBaseFilter*>(b));
    got[0]->Release();
    got[1]->Release();
    filters->Release();

    IBaseFilter* found = nullptr;
    EXPECT_EQ(graph_->FindFilterByName(u"Renderer 0001", &found), S_OK);
    EXPECT_EQ(found, static_cast<IBaseFilter*>(b));
    found->Release();
    EXPECT_EQ(graph_->RemoveFilter(b), S_OK);
    // A filter removed once is no longer found.
    EXPECT_EQ(graph_->RemoveFilter(b), VFW_E_NOT_FOUND);
}

TEST_F(DShowGraph, IntelligentConnectInsertsAFilterOfTheGraphThenOfTheRegistry) {
    auto* source = new PushSource(1);
    auto* transform = new WidenTransform;
    auto* renderer = new RecordingRenderer(MEDIASUBTYPE_RGB32);
    BuildChain(source, transform, renderer);
    // The renderer ending up with RGB32 shows that the transform sits between source and renderer.
    EXPECT_EQ(renderer->type.subtype, MEDIASUBTYPE_RGB32);

    // Without the transform in the graph, the registered one is made and inserted.
    auto* source2 = new PushSource(1);
    auto* renderer2 = new RecordingRenderer(MEDIASUBTYPE_RGB32);
    ASSERT_EQ(graph_->AddFilter(source2, u"Source 2"), S_OK);
    ASSERT_EQ(graph_->AddFilter(renderer2, u"Renderer 2"), S_OK);
    IPin* out = FirstPin(source2, PINDIR_OUTPUT);
    IPin* in = FirstPin(renderer2, PINDIR_INPUT);
    // The only transform in the graph already has both pins connected, and nothing is registered
    // yet, so the connection fails.
    EXPECT_EQ(graph_->Connect(out, in), VFW_E_CANNOT_CONNECT);
    // The factory hands back a new transform carrying one reference for the caller.
    RegisterDShowFilter(kTransformClsid, [](IBaseFilter** f) {
        *f = new WidenTransform;
        (*f)->AddRef();
        return S_OK;
    });
    EXPECT_EQ(graph_->Connect(out, in), S_OK);
    // The transform that was made stays in the graph after unregistering; only the factory is
    // removed.
    UnregisterDShowFilter(kTransformClsid);
    EXPECT_EQ(graph_->Connect(out, in), VFW_E_ALREADY_CONNECTED);
    out->Release();
    in->Release();
    IEnumFilters* filters = nullptr;
    graph_->EnumFilters(&filters);
    IBaseFilter* all[8] = {};
    ULONG n = 0;
    filters->Next(8, all, &n);
    // Source, transform and renderer from the chain, source2 and renderer2, plus the transform
    // made from the registry: 6.
    EXPECT_EQ(n, 6u); // the made transform joined the graph
    for (ULONG i = 0; i < n; ++i)
        all[i]->Release();
    filters->Release();
}

TEST_F(DShowGraph, RenderFindsRenderersAndFailsCleanlyWhenNoneTakesTheStream) {
    auto* source = new PushSource(1);
    auto* renderer = new RecordingRenderer(MEDIASUBTYPE_RGB24);
    ASSERT_EQ(graph_->AddFilter(source, u"Source"), S_OK);
    IPin* out = FirstPin(source, PINDIR_OUTPUT);
    // Nothing in the graph or the registry takes RGB24 video.
    EXPECT_EQ(graph_->Render(out), VFW_E_CANNOT_RENDER);
    IEnumFilters* filters = nullptr;
    graph_->EnumFilters(&filters);
    IBaseFilter* all[4] = {};
    ULONG n = 0;
    filters->Next(4, all, &n);
    // Only the source is left, because filters added while trying to render were removed again.
    EXPECT_EQ(n, 1u); // filters tried and refused are gone again
    for (ULONG i = 0; i < n; ++i)
        all[i]->Release();
    filters->Release();

    ASSERT_EQ(graph_->AddFilter(renderer, u"Renderer"), S_OK);
    EXPECT_EQ(graph_->Render(out), S_OK);
    // The output is already connected, so a second Render is refused.
    EXPECT_EQ(graph_->Render(out), VFW_E_ALREADY_CONNECTED);
    IPin* in = FirstPin(renderer, PINDIR_INPUT);
    // Render only takes output pins.
    EXPECT_EQ(graph_->Render(in), VFW_E_INVALID_DIRECTION);
    in->Release();
    out->Release();
}

TEST_F(DShowGraph, RunWithoutClockDeliversEveryFrameThenCompletes) {
    auto* source = new PushSource(20, 100 * MILLISECONDS);
    auto* transform = new WidenTransform;
    auto* renderer = new RecordingRenderer(MEDIASUBTYPE_RGB32);
    BuildChain(source, transform, renderer);
    // A second renderer left unconnected completes at once and does not hold completion back.
    ASSERT_EQ(graph_->AddFilter(new RecordingRenderer(MEDIASUBTYPE_RGB24), u"Spare"), S_OK);

    LONG code = -1;
    // Before Run there is nothing to complete, so WaitForCompletion reports the wrong state.
    EXPECT_EQ(events_->WaitForCompletion(0, &code), VFW_E_WRONG_STATE);
    // A null sync source makes renderers draw samples as soon as they arrive.
    ASSERT_EQ(filter_->SetSyncSource(nullptr), S_OK);
    const double t0 = Seconds();
    ASSERT_EQ(control_->Run(), S_OK);
    EXPECT_EQ(WaitForEnd(), EC_COMPLETE);
    // 20 frames 100 ms apart: without a clock they are not paced.
    EXPECT_LT(Seconds() - t0, 1.0);
    ASSERT_EQ(renderer->Rendered(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(renderer->firstBytes[size_t(i)], (std::vector<BYTE>{BYTE(i), BYTE(i), BYTE(i), 0xFF})) << i;
    EXPECT_EQ(transform->transformed, 20);
    OAFilterState state = -1;
    // After completion the graph stays Running until Stop.
    EXPECT_EQ(control_->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    EXPECT_EQ(control_->Stop(), S_OK);
    // Stop returns only once the streaming thread has been joined.
    EXPECT_EQ(DShowLiveThreadCount(), threads_); // Stop joined the streaming thread
}

TEST_F(DShowGraph, TheDefaultClockPacesSamplesByTheirTimes) {
    auto* source = new PushSource(6, 20 * MILLISECONDS);
    auto* transform = new WidenTransform;
    auto* renderer = new RecordingRenderer(MEDIASUBTYPE_RGB32);
    BuildChain(source, transform, renderer);
    const double t0 = Seconds();
    ASSERT_EQ(control_->Run(), S_OK);
    EXPECT_EQ(WaitForEnd(), EC_COMPLETE);
    // Frame 5 starts at 5*20 = 100 ms; the bound of 0.095 s allows for timer granularity.
    EXPECT_GE(Seconds() - t0, 0.095); // the last frame starts 100 ms into the stream
    EXPECT_EQ(renderer->Rendered(), 6u);
    IReferenceClock* clock = nullptr;
    EXPECT_EQ(filter_->GetSyncSource(&clock), S_OK);
    ASSERT_NE(clock, nullptr);
    REFERENCE_TIME a = 0, b = 0;
    clock->GetTime(&a);
    clock->GetTime(&b);
    // Two reads of the clock must never go backwards.
    EXPECT_GE(b, a);
    clock->Release();
}

TEST_F(DShowGraph, PausedGraphHoldsTheFirstFrameUntilRun) {
    auto* source = new PushSource(3);
    auto* transform = new WidenTransform;
    auto* renderer = new RecordingRenderer(MEDIASUBTYPE_RGB32);
    BuildChain(source, transform, renderer);
    filter_->SetSyncSource(nullptr);
    HRESULT hr = control_->Pause();
    // Pause may return S_FALSE while the change to Paused is still under way.
    EXPECT_TRUE(hr == S_OK || hr == S_FALSE);
    OAFilterState state = -1;
    // A 2000 ms timeout lets GetState wait until the renderer has received its first sample.
    EXPECT_EQ(control_->GetState(2000, &state), S_OK); // cued once the first sample arrived
    EXPECT_EQ(state, State_Paused);
    // A paused renderer holds that sample without drawing it.
    EXPECT_EQ(renderer->Rendered(), 0u);
    ASSERT_EQ(control_->Run(), S_OK);
    EXPECT_EQ(WaitForEnd(), EC_COMPLETE);
    EXPECT_EQ(renderer->Rendered(), 3u);
}

TEST_F(DShowGraph, StopWhileStreamingEndsTheThreadsAndARendererErrorAborts) {
    // 1000 frames 100 ms apart under the default clock would take 100 s, so the stream is still
    // running when Stop comes.
    auto* source = new PushSource(1000, 100 * MILLISECONDS);
    auto* transform = new WidenTransform;
    auto* renderer = new RecordingRenderer(MEDIASUBTYPE_RGB32);
    BuildChain(source, transform, renderer);
    ASSERT_EQ(control_->Run(), S_OK);
    LONG code = 0;
    // The 50 ms wait times out with E_ABORT and leaves code as it was.
    EXPECT_EQ(events_->WaitForCompletion(50, &code), E_ABORT);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(control_->Stop(), S_OK);
    EXPECT_EQ(DShowLiveThreadCount(), threads_);
    EXPECT_LT(renderer->Rendered(), 1000u);

    // A renderer that fails a sample reports EC_ERRORABORT.
    renderer->failAt = int(renderer->Rendered()) + 1;
    // Without a clock the failing sample comes right away.
    filter_->SetSyncSource(nullptr);
    ASSERT_EQ(control_->Run(), S_OK);
    EXPECT_EQ(WaitForEnd(), EC_ERRORABORT);
}

TEST_F(DShowGraph, PositionsComeFromTheRenderersUpstreamAndSeeksGoThere) {
    auto* source = new PushSource(50, 10 * MILLISECONDS);
    auto* transform = new WidenTransform;
    auto* renderer = new RecordingRenderer(MEDIASUBTYPE_RGB32);
    BuildChain(source, transform, renderer);
    LONGLONG duration = 0, stop = 0, current = -1;
    ASSERT_EQ(seeking_->GetDuration(&duration), S_OK);
    // 50 frames at 10 ms each make 500 ms, the duration of SourceSeeking.
    EXPECT_EQ(duration, 50 * 10 * MILLISECONDS);
    ASSERT_EQ(seeking_->GetStopPosition(&stop), S_OK);
    EXPECT_EQ(stop, duration);
    ASSERT_EQ(seeking_->GetCurrentPosition(&current), S_OK);
    EXPECT_EQ(current, 0);

    LONGLONG to = 200 * MILLISECONDS;
    // The current position moves to 200 ms, and NoPositioning leaves the stop position alone.
    ASSERT_EQ(seeking_->SetPositions(&to, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning),
              S_OK);
    // The seek reaches the source pin's SourceSeeking, upstream of the renderer.
    EXPECT_EQ(source->Pin()->seeking.lastSeek, to);
    ASSERT_EQ(seeking_->GetCurrentPosition(&current), S_OK);
    // SourceSeeking returns E_NOTIMPL for the current position, so this value comes from the graph
    // itself.
    EXPECT_EQ(current, to);
    ASSERT_EQ(seeking_->GetStopPosition(&stop), S_OK);
    EXPECT_EQ(stop, duration);

    GUID format = GUID_NULL;
    EXPECT_EQ(seeking_->GetTimeFormat(&format), S_OK);
    // Media time is reported even though SourceSeeking returns E_NOTIMPL for GetTimeFormat.
    EXPECT_EQ(format, TIME_FORMAT_MEDIA_TIME);

    // After the stream completes the position is the stop position.
    filter_->SetSyncSource(nullptr);
    ASSERT_EQ(control_->Run(), S_OK);
    EXPECT_EQ(WaitForEnd(), EC_COMPLETE);
    ASSERT_EQ(seeking_->GetCurrentPosition(&current), S_OK);
    // Once the stream completes, the current position equals the stop position, which was left at
    // the duration.
    EXPECT_EQ(current, duration);
}

TEST_F(DShowGraph, RenderFileFailsForMissingAndUnknownFiles) {
    EXPECT_EQ(graph_->RenderFile(u"no such file.mpg", nullptr), VFW_E_NOT_FOUND);
    const char* name = "garbage.bin";
    FILE* f = std::fopen(name, "wb");
    ASSERT_NE(f, nullptr);
    // Writes 4096 bytes of (i*7) & 0xFF; * binds tighter than &.
    for (int i = 0; i < 4096; ++i)
        std::fputc(i * 7 & 0xFF, f);
    std::fclose(f);
    // The file opens but its type is unknown, so this is a different error from the missing file.
    EXPECT_EQ(graph_->RenderFile(u"garbage.bin", nullptr), VFW_E_UNSUPPORTED_STREAM);
    IEnumFilters* filters = nullptr;
    graph_->EnumFilters(&filters);
    IBaseFilter* any = nullptr;
    // S_FALSE with nothing fetched means the failed RenderFile took out every filter it had added.
    EXPECT_EQ(filters->Next(1, &any, nullptr), S_FALSE); // nothing left behind
    filters->Release();
}

TEST_F(DShowGraph, GraphInterfacesAnswerTheEngineQueries) {
    IBasicAudio* audio = nullptr;
    ASSERT_EQ(graph_->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&audio)), S_OK);
    LONG volume = 1;
    // The graph hands out IBasicAudio, but without an audio renderer get_Volume returns E_NOTIMPL.
    EXPECT_EQ(audio->get_Volume(&volume), E_NOTIMPL); // no audio renderer in the graph
    audio->Release();
    IBaseFilter* nullRenderer = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&nullRenderer)),
              S_OK);
    // The graph takes its own reference, so the test's reference can be dropped right after.
    EXPECT_EQ(graph_->AddFilter(nullRenderer, u"File Renderer"), S_OK);
    IPin* in = FirstPin(nullRenderer, PINDIR_INPUT);
    ASSERT_NE(in, nullptr);
    in->Release();
    nullRenderer->Release();
}

} // namespace

namespace {

// On the manual clock: the advice comes due when the clock says so, however slowly the clock's
// thread gets to run.
TEST(DShowClock, AdviseSetsTheEventAtItsTimeAndUnadviseCancels) {
    ASSERT_GE(CoInitialize(nullptr), 0);
    // From here on, time moves only when TestAdvanceClock is called.
    TestUseManualClock(TRUE, 1000);
    // Taken before the clock exists, so releasing the clock must also end the clock's thread.
    const long threads = DShowLiveThreadCount();
    IReferenceClock* clock = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                               reinterpret_cast<void**>(&clock)),
              S_OK);
    // Auto-reset events, created unset.
    HANDLE once = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE never = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    REFERENCE_TIME now = 0;
    ASSERT_EQ(clock->GetTime(&now), S_OK);
    DWORD_PTR a = 0, b = 0;
    // Advising with a null event is refused.
    EXPECT_EQ(clock->AdviseTime(now, 0, 0, &a), E_INVALIDARG);
    // The first advice is due 30 ms after now; the second is 60 s out and is never reached.
    ASSERT_EQ(clock->AdviseTime(now, 30 * MILLISECONDS, HEVENT(once), &a), S_OK);
    ASSERT_EQ(clock->AdviseTime(now, 60 * UNITS, HEVENT(never), &b), S_OK);
    // TestAdvanceClock takes milliseconds: 29 here plus 1 below gives the 30 ms that later - now
    // must equal.
    TestAdvanceClock(29);
    EXPECT_EQ(WaitForSingleObject(once, 50), DWORD(WAIT_TIMEOUT)); // a millisecond early
    TestAdvanceClock(1);
    // The long timeout allows for the clock's thread being slow to notice the advance.
    EXPECT_EQ(WaitForSingleObject(once, 20000), DWORD(WAIT_OBJECT_0));
    REFERENCE_TIME later = 0;
    clock->GetTime(&later);
    EXPECT_EQ(later - now, 30 * MILLISECONDS);
    // A one-shot advice that has fired is gone, so Unadvise returns S_FALSE, while the pending one
    // is cancelled with S_OK.
    EXPECT_EQ(clock->Unadvise(a), S_FALSE); // already fired
    EXPECT_EQ(clock->Unadvise(b), S_OK);
    clock->Release();
    EXPECT_EQ(DShowLiveThreadCount(), threads);
    CloseHandle(once);
    CloseHandle(never);
    // Back to the real clock, so later tests are not held by manual time.
    TestUseManualClock(FALSE);
    CoUninitialize();
}

} // namespace
