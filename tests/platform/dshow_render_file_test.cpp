// Files through the whole stand-in: the file source, the decoding filter found by intelligent
// connect, and renderers of the graph and of the registry.
#include "tests/platform/dshow_graph_fixture.h"
#include "tests/platform/dshow_test_filters.h"
#include "tests/support/media_writer.h"

#include "platform/testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using namespace dshow_test;

namespace {

// An ASSERT in here leaves only Save, so the caller keeps running after a failed open.
void Save(const char* name, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(name, "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

class DShowRenderFile : public GraphTest {
  protected:
    void TearDown() override {
        GraphTest::TearDown();
        // Resets the no-device switch only after the graph and its counts have been checked.
        SetDShowNoAudioDevice(false);
    }
    // Hands back the interface with a reference the caller must release; a failed query is
    // recorded as a test failure and returns null.
    template <class I> I* Query(REFIID iid) {
        I* p = nullptr;
        EXPECT_EQ(graph_->QueryInterface(iid, reinterpret_cast<void**>(&p)), S_OK);
        return p;
    }
    // Runs without a clock and waits up to 100 slices of 100 ms; Stop is called even on a timeout
    // so streaming threads are joined, and 0 comes back if completion never happened.
    LONG RunToEnd() {
        IMediaFilter* filter = Query<IMediaFilter>(IID_IMediaFilter);
        IMediaControl* control = Query<IMediaControl>(IID_IMediaControl);
        IMediaEvent* events = Query<IMediaEvent>(IID_IMediaEvent);
        filter->SetSyncSource(nullptr);
        EXPECT_EQ(control->Run(), S_OK);
        LONG code = 0;
        for (int i = 0; i < 100 && events->WaitForCompletion(100, &code) != S_OK; ++i) {
        }
        control->Stop();
        events->Release();
        control->Release();
        filter->Release();
        return code;
    }
};

TEST_F(DShowRenderFile, AMovieRendersIntoTheVideoRendererOfTheGraphAndRunsToItsEnd) {
    MovieSpec spec;
    spec.frames = 10;
    Save("movie.mpg", WriteMpeg1Movie(spec));
    auto* renderer = new RecordingRenderer(MEDIASUBTYPE_RGB24);
    ASSERT_EQ(graph_->AddFilter(renderer, u"MovieRenderer"), S_OK);
    // RenderFile uses the RGB24 renderer already in the graph instead of adding one from the
    // registry.
    ASSERT_EQ(graph_->RenderFile(u"movie.mpg", nullptr), S_OK);
    ASSERT_TRUE(renderer->InputPin()->IsConnected());
    EXPECT_EQ(Vih(renderer->type)->bmiHeader.biWidth, 64);
    // A bottom-up frame has a negative height, so only the size of the height is compared.
    EXPECT_EQ(std::abs(Vih(renderer->type)->bmiHeader.biHeight), 48);

    IMediaSeeking* seeking = Query<IMediaSeeking>(IID_IMediaSeeking);
    LONGLONG duration = 0;
    EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
    // Ten frames should give about 0.4 s, with 0.05 s of tolerance.
    EXPECT_NEAR(double(duration), 0.4 * UNITS, 0.05 * UNITS);
    EXPECT_EQ(RunToEnd(), EC_COMPLETE);
    EXPECT_EQ(renderer->Rendered(), 10u);
    seeking->Release();
}

TEST_F(DShowRenderFile, SoundGoesToTheAudioRendererOrIsReportedNotRendered) {
    MovieSpec spec;
    spec.frames = 5;
    spec.audio = true;
    Save("sound_movie.mpg", WriteMpeg1Movie(spec));
    SetDShowNoAudioDevice(true);
    auto* renderer = new RecordingRenderer(MEDIASUBTYPE_RGB24);
    ASSERT_EQ(graph_->AddFilter(renderer, u"MovieRenderer"), S_OK);
    // With no device the video still gets connected, and the missing audio is reported with the
    // success code VFW_S_AUDIO_NOT_RENDERED.
    EXPECT_EQ(graph_->RenderFile(u"sound_movie.mpg", nullptr), VFW_S_AUDIO_NOT_RENDERED);
    EXPECT_TRUE(renderer->InputPin()->IsConnected());

    SetDShowNoAudioDevice(false);
    Save("tone.mp3", WriteMp3());
    // A second graph that the test releases itself, so the fixture's leak checks include it.
    IGraphBuilder* second = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&second)),
              S_OK);
    EXPECT_EQ(second->RenderFile(u"tone.mp3", nullptr), S_OK);
    IBasicAudio* audio = nullptr;
    ASSERT_EQ(second->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&audio)), S_OK);
    LONG volume = 1;
    EXPECT_EQ(audio->get_Volume(&volume), S_OK); // an audio renderer joined the graph
    // A volume of 0 means full volume, the value a new audio renderer starts with.
    EXPECT_EQ(volume, 0);
    audio->Release();
    second->Release();
}

} // namespace
