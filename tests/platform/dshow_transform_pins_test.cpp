// The pins of the transform base classes: how they are made and found, and how an in-place
// transform's pins take their types from the peers of their opposite numbers.
#include "tests/platform/dshow_test_filters.h"

#include "platform/testing.h"

#include <gtest/gtest.h>

using namespace dshow_test;

namespace {

// Passes video through untouched.
class PassVideo : public CTransInPlaceFilter {
  public:
    // The last constructor argument, false, tells the in-place base class that Transform leaves
    // sample data as it is; the two null arguments are the outer unknown and the HRESULT out
    // pointer.
    PassVideo() : CTransInPlaceFilter("PassVideo", nullptr, kTransformClsid, nullptr, false) {}
    // Any major type of video is taken whatever its subtype, so unconnected pins accept RGB32 and
    // refuse audio, as the second test checks.
    HRESULT CheckInputType(const CMediaType* mt) override {
        return *mt->Type() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT Transform(IMediaSample*) override { return S_OK; }
};

// QueryPinInfo hands back a reference to the owning filter in info.pFilter; releasing it keeps the
// live object count at its baseline for TearDown.
std::u16string NameOf(CBasePin* pin) {
    PIN_INFO info{};
    pin->QueryPinInfo(&info);
    if (info.pFilter) info.pFilter->Release();
    return info.achName;
}

class DShowTransformPins : public ::testing::Test {
  protected:
    // Every DirectShow object a test makes must be gone by TearDown, so each pin, enumerator and
    // Held filter has to be released before the test returns.
    void SetUp() override { baseline_ = DShowLiveObjectCount(); }
    void TearDown() override { EXPECT_EQ(DShowLiveObjectCount(), baseline_); }
    long baseline_ = 0;
};

TEST_F(DShowTransformPins, BothKindsMakeTheirPinsOnceAndFindThemById) {
    auto* widen = new WidenTransform;
    auto* pass = new PassVideo;
    // The Held wrappers own the filters; the raw widen and pass pointers stay usable only while w
    // and p live.
    Held<IBaseFilter> w(widen), p(pass);
    struct Case {
        CBaseFilter* filter;
        const char16_t* in;
        const char16_t* out;
    } cases[] = {{widen, u"XForm In", u"XForm Out"}, {pass, u"Input", u"Output"}};
    for (const Case& c : cases) {
        CBasePin* in = c.filter->GetPin(0);
        CBasePin* out = c.filter->GetPin(1);
        ASSERT_NE(in, nullptr);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(c.filter->GetPin(0), in);
        // Only indexes 0 and 1 exist; 2 and -1 both give null rather than failing.
        EXPECT_EQ(c.filter->GetPin(2), nullptr);
        EXPECT_EQ(c.filter->GetPin(-1), nullptr);
        EXPECT_EQ(NameOf(in), c.in);
        EXPECT_EQ(NameOf(out), c.out);

        IPin* found = nullptr;
        ASSERT_EQ(c.filter->FindPin(u"Out", &found), S_OK);
        EXPECT_EQ(found, static_cast<IPin*>(out));
        // FindPin returns an added reference, so each successful find is released.
        found->Release();
        ASSERT_EQ(c.filter->FindPin(u"In", &found), S_OK);
        EXPECT_EQ(found, static_cast<IPin*>(in));
        found->Release();
        // A display name is not an id, so "XForm In" is not found and the out pointer is cleared
        // to null.
        EXPECT_EQ(c.filter->FindPin(u"XForm In", &found), VFW_E_NOT_FOUND);
        EXPECT_EQ(found, nullptr);
    }
}

TEST_F(DShowTransformPins, InPlacePinsOfferAndAcceptWhatTheOtherSidesPeerDoes) {
    auto* source = new PushSource(1);
    auto* pass = new PassVideo;
    auto* renderer = new RecordingRenderer(MEDIASUBTYPE_RGB24);
    Held<IBaseFilter> s(source), p(pass), r(renderer);
    CBasePin* in = pass->GetPin(0);
    CBasePin* out = pass->GetPin(1);

    // Unconnected, neither side has types to offer; each takes what the filter takes.
    for (CBasePin* pin : {in, out}) {
        // The pointer starts at a non-null value so that the check below shows EnumMediaTypes
        // clearing it on failure.
        IEnumMediaTypes* types = reinterpret_cast<IEnumMediaTypes*>(1);
        EXPECT_EQ(pin->EnumMediaTypes(&types), VFW_E_NOT_CONNECTED);
        EXPECT_EQ(types, nullptr);
        EXPECT_EQ(pin->EnumMediaTypes(nullptr), E_POINTER);
        CMediaType rgb32 = VideoType(MEDIASUBTYPE_RGB32, 4, 2, 32);
        EXPECT_EQ(pin->CheckMediaType(&rgb32), S_OK);
        CMediaType audio(&MEDIATYPE_Audio);
        EXPECT_EQ(pin->CheckMediaType(&audio), VFW_E_TYPE_NOT_ACCEPTED);
    }

    IPin* sourceOut = FirstPin(source, PINDIR_OUTPUT);
    ASSERT_EQ(sourceOut->Connect(in, nullptr), S_OK);
    // The output now offers the source's one type and accepts only what the source accepts.
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(out->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(types->Next(1, &mt, nullptr), S_OK);
    EXPECT_EQ(mt->subtype, MEDIASUBTYPE_RGB24);
    DeleteMediaType(mt);
    // The enumerator ends after one type, with S_FALSE rather than an error.
    EXPECT_EQ(types->Next(1, &mt, nullptr), S_FALSE);
    types->Release();
    CMediaType rgb32 = VideoType(MEDIASUBTYPE_RGB32, 4, 2, 32);
    // The output asks the source's output pin, so a type the source refuses gives S_FALSE instead
    // of VFW_E_TYPE_NOT_ACCEPTED.
    EXPECT_EQ(out->CheckMediaType(&rgb32), S_FALSE);
    CMediaType rgb24 = VideoType(MEDIASUBTYPE_RGB24, 4, 2, 24);
    EXPECT_EQ(out->CheckMediaType(&rgb24), S_OK);

    IPin* rendererIn = FirstPin(renderer, PINDIR_INPUT);
    ASSERT_EQ(out->Connect(rendererIn, nullptr), S_OK);
    // And the input, the renderer's.
    EXPECT_EQ(in->CheckMediaType(&rgb32), S_FALSE);
    EXPECT_EQ(in->CheckMediaType(&rgb24), S_OK);
    // Both ends of both connections are broken so that no pin keeps its peer, and through it that
    // peer's filter, alive past the test.
    for (IPin* pin : {sourceOut, static_cast<IPin*>(in), static_cast<IPin*>(out), rendererIn})
        pin->Disconnect();
    // FirstPin returns pins holding a reference, which the test releases itself.
    sourceOut->Release();
    rendererIn->Release();
}

} // namespace
