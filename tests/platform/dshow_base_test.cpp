// Base classes of the DirectShow stand-in: media types, allocators and samples, and the connection
// protocol between pins.
#include "tests/platform/dshow_test_filters.h"

#include "platform/testing.h"

#include <gtest/gtest.h>

#include <thread>

using namespace dshow_test;

namespace {

// The copy constructor copies the format block: the two pointers differ but the types compare
// equal. Changing one width makes them unequal, so == compares the block's bytes and not its
// address.
TEST(DShowMediaType, CopiesOwnTheirFormatAndCompareByContent) {
    CMediaType a = VideoType(MEDIASUBTYPE_RGB24, 4, 2, 24);
    CMediaType b(a);
    ASSERT_NE(a.Format(), b.Format());
    EXPECT_TRUE(a == b);
    reinterpret_cast<VIDEOINFOHEADER*>(b.Format())->bmiHeader.biWidth = 5;
    EXPECT_TRUE(a != b);

    // CreateMediaType hands back a copy that is freed with DeleteMediaType, and DeleteMediaType
    // must accept a null pointer.
    AM_MEDIA_TYPE* copy = CreateMediaType(&a);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(CMediaType(*copy) == a);
    DeleteMediaType(copy);
    DeleteMediaType(nullptr);
}

TEST(DShowMediaType, PartialMatchTreatsNullGuidsAsWildcards) {
    const CMediaType full = VideoType(MEDIASUBTYPE_RGB24, 4, 2, 24);
    struct Case {
        const char* what;
        GUID major, sub, format;
        bool matches;
    } cases[] = {
        {"all wildcards", GUID_NULL, GUID_NULL, GUID_NULL, true},
        {"major only", MEDIATYPE_Video, GUID_NULL, GUID_NULL, true},
        {"other major", MEDIATYPE_Audio, GUID_NULL, GUID_NULL, false},
        {"major and subtype", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, GUID_NULL, true},
        {"other subtype", MEDIATYPE_Video, MEDIASUBTYPE_RGB32, GUID_NULL, false},
        {"format type without a block", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, false},
    };
    for (const Case& c : cases) {
        CMediaType partial;
        partial.majortype = c.major;
        partial.subtype = c.sub;
        partial.formattype = c.format;
        // A GUID_NULL field matches anything, and a set field must equal the full type's field. In
        // the last case a format type is named but the partial type has no format block, and that
        // does not match.
        EXPECT_EQ(full.MatchesPartial(&partial) != FALSE, c.matches) << c.what;
    }
    // A partial type that is a full copy, format block included, matches.
    CMediaType sameFormat(full);
    EXPECT_TRUE(full.MatchesPartial(&sameFormat));
    EXPECT_FALSE(full.IsPartiallySpecified());
    // A type built from a major type alone leaves its subtype and format type null, so it counts
    // as partially specified.
    EXPECT_TRUE(CMediaType(&MEDIATYPE_Video).IsPartiallySpecified());
}

// The fixture records the count of live DirectShow objects before each test and expects the same
// count after it, so any sample or allocator left alive fails the test.
class DShowAllocator : public ::testing::Test {
  protected:
    void SetUp() override {
        baseline_ = DShowLiveObjectCount();
        HRESULT hr = S_OK;
        alloc_ = new CMemAllocator("test", nullptr, &hr);
        // This reference is the test's own; TearDown decommits the allocator first and then drops
        // the reference.
        alloc_->NonDelegatingAddRef();
    }
    void TearDown() override {
        alloc_->Decommit();
        alloc_->NonDelegatingRelease();
        EXPECT_EQ(DShowLiveObjectCount(), baseline_);
    }
    CMemAllocator* alloc_ = nullptr;
    long baseline_ = 0;
};

TEST_F(DShowAllocator, PropertiesAreRoundedToTheAlignmentAndBadAlignmentsRefused) {
    // The fields are cBuffers 3, cbBuffer 10, cbAlign 8 and cbPrefix 2.
    ALLOCATOR_PROPERTIES want{3, 10, 8, 2}, got{};
    ASSERT_EQ(alloc_->SetProperties(&want, &got), S_OK);
    EXPECT_EQ(got.cBuffers, 3);
    EXPECT_EQ(got.cbBuffer, 14); // 10 + prefix 2 rounded up to 16, less the prefix
    EXPECT_EQ(got.cbAlign, 8);
    EXPECT_EQ(got.cbPrefix, 2);
    // A zero, a non-power-of-two and a negative alignment are each refused.
    for (LONG align : {0, 3, -4}) {
        ALLOCATOR_PROPERTIES bad{1, 10, align, 0};
        EXPECT_EQ(alloc_->SetProperties(&bad, &got), VFW_E_BADALIGN) << align;
    }
}

TEST_F(DShowAllocator, BuffersComeOnlyWhileCommittedAndReturnOnRelease) {
    IMediaSample* s = nullptr;
    // Commit needs SetProperties first, and after Commit the properties are locked.
    EXPECT_EQ(alloc_->Commit(), VFW_E_SIZENOTSET);
    ALLOCATOR_PROPERTIES want{2, 64, 16, 0}, got{};
    ASSERT_EQ(alloc_->SetProperties(&want, &got), S_OK);
    EXPECT_EQ(alloc_->GetBuffer(&s, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    ASSERT_EQ(alloc_->Commit(), S_OK);
    EXPECT_EQ(alloc_->SetProperties(&want, &got), VFW_E_ALREADY_COMMITTED);

    IMediaSample *a = nullptr, *b = nullptr;
    ASSERT_EQ(alloc_->GetBuffer(&a, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(alloc_->GetBuffer(&b, nullptr, nullptr, 0), S_OK);
    BYTE *pa = nullptr, *pb = nullptr;
    a->GetPointer(&pa);
    b->GetPointer(&pb);
    EXPECT_NE(pa, pb);
    // Each buffer starts on a cbAlign boundary, here 16. Its size is cbBuffer, 64, and a data
    // length past that size is refused.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pa) % 16, 0u);
    EXPECT_EQ(a->GetSize(), 64);
    EXPECT_EQ(a->SetActualDataLength(65), VFW_E_BUFFER_OVERFLOW);
    // Both buffers are out, so a request that must not wait times out instead of blocking.
    EXPECT_EQ(alloc_->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);

    // A waiting GetBuffer gets the sample that comes back.
    IMediaSample* waited = nullptr;
    // The waiter blocks because both buffers are out. Releasing a returns it to the pool and wakes
    // the waiter, which gets that same sample object back.
    std::thread waiter([&] { EXPECT_EQ(alloc_->GetBuffer(&waited, nullptr, nullptr, 0), S_OK); });
    a->Release();
    waiter.join();
    EXPECT_EQ(waited, a);

    // Decommit with a sample out: the properties stay locked until it is back; a waiting
    // GetBuffer is released with VFW_E_NOT_COMMITTED.
    std::thread blocked([&] { EXPECT_EQ(alloc_->GetBuffer(&s, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED); });
    // Decommit succeeds while samples are out and wakes the blocked GetBuffer with
    // VFW_E_NOT_COMMITTED.
    ASSERT_EQ(alloc_->Decommit(), S_OK);
    blocked.join();
    waited->Release();
    // b is still out, so the properties stay locked; once b is released they are accepted again.
    EXPECT_EQ(alloc_->SetProperties(&want, &got), VFW_E_BUFFERS_OUTSTANDING);
    b->Release();
    EXPECT_EQ(alloc_->SetProperties(&want, &got), S_OK);
}

// The sample wraps a caller-owned 8-byte array and has no allocator.
TEST(DShowSample, TimesFlagsAndTypeTravelWithTheSample) {
    HRESULT hr = S_OK;
    BYTE data[8] = {};
    auto* s = new CMediaSample("s", nullptr, &hr, data, sizeof data);
    s->AddRef();
    REFERENCE_TIME t0 = 0, t1 = 0;
    EXPECT_EQ(s->GetTime(&t0, &t1), VFW_E_SAMPLE_TIME_NOT_SET);
    REFERENCE_TIME start = 100;
    s->SetTime(&start, nullptr);
    // With only a start set, GetTime reports VFW_S_NO_STOP_TIME and gives start + 1 as the stop:
    // 100 gives 101.
    EXPECT_EQ(s->GetTime(&t0, &t1), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(t1, 101);
    REFERENCE_TIME stop = 250;
    s->SetTime(&start, &stop);
    EXPECT_EQ(s->GetTime(&t0, &t1), S_OK);
    EXPECT_EQ(t1, 250);

    AM_MEDIA_TYPE* mt = nullptr;
    // Until a type is set, GetMediaType returns S_FALSE.
    EXPECT_EQ(s->GetMediaType(&mt), S_FALSE);
    CMediaType type = VideoType(MEDIASUBTYPE_RGB24, 2, 2, 24);
    ASSERT_EQ(s->SetMediaType(&type), S_OK);
    s->SetDiscontinuity(TRUE);
    AM_SAMPLE2_PROPERTIES props{};
    // SetMediaType shows up as AM_SAMPLE_TYPECHANGED, SetDiscontinuity as
    // AM_SAMPLE_DATADISCONTINUITY, and the stop time set earlier as AM_SAMPLE_STOPVALID.
    ASSERT_EQ(s->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)), S_OK);
    EXPECT_TRUE(props.dwSampleFlags & AM_SAMPLE_TYPECHANGED);
    EXPECT_TRUE(props.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY);
    EXPECT_TRUE(props.dwSampleFlags & AM_SAMPLE_STOPVALID);
    ASSERT_NE(props.pMediaType, nullptr);
    EXPECT_TRUE(CMediaType(*props.pMediaType) == type);
    s->Release(); // no allocator: the last release deletes it
}

// ---- Connections ----
class DShowConnect : public ::testing::Test {
  protected:
    // This fixture runs the same live-object check as DShowAllocator: every filter, pin and type
    // must be gone when the test ends.
    void SetUp() override { baseline_ = DShowLiveObjectCount(); }
    void TearDown() override { EXPECT_EQ(DShowLiveObjectCount(), baseline_); }
    long baseline_ = 0;
};

TEST_F(DShowConnect, ConnectRunsTheCheckSetCompleteChainOnTheReceivingPin) {
    auto* source = new PushSource(1);
    auto* renderer = new RecordingRenderer(MEDIASUBTYPE_RGB24);
    Held<IBaseFilter> s(source), r(renderer);
    IPin* out = FirstPin(source, PINDIR_OUTPUT);
    IPin* in = FirstPin(renderer, PINDIR_INPUT);

    // Given no type, Connect negotiates one, and the receiving pin runs CheckMediaType, then
    // SetMediaType, then CompleteConnect, in that order.
    ASSERT_EQ(out->Connect(in, nullptr), S_OK);
    EXPECT_EQ(renderer->Calls(),
              (std::vector<std::string>{"CheckMediaType", "SetMediaType", "CompleteConnect"}));
    EXPECT_EQ(out->Connect(in, nullptr), VFW_E_ALREADY_CONNECTED);

    IPin* peer = nullptr;
    // ConnectedTo hands back a referenced peer, which is released right after.
    ASSERT_EQ(in->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer, out);
    peer->Release();
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(in->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB24);
    // ConnectionMediaType fills the caller's structure, and FreeMediaType frees the format block
    // it allocated.
    FreeMediaType(mt);
    // The renderer keeps the negotiated type, with the source's width of 4.
    EXPECT_EQ(Vih(renderer->type)->bmiHeader.biWidth, 4);

    // Each side disconnects on its own, and a second Disconnect returns S_FALSE. The renderer's
    // last recorded call is BreakConnect.
    EXPECT_EQ(in->Disconnect(), S_OK);
    EXPECT_EQ(out->Disconnect(), S_OK);
    EXPECT_EQ(in->Disconnect(), S_FALSE);
    EXPECT_EQ(in->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(in->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(renderer->Calls().back(), "BreakConnect");
    out->Release();
    in->Release();
}

TEST_F(DShowConnect, RefusedTypesAndWrongDirectionsFail) {
    auto* source = new PushSource(1);
    auto* renderer = new RecordingRenderer(MEDIASUBTYPE_RGB32); // the source offers only RGB24
    auto* transform = new WidenTransform;
    Held<IBaseFilter> s(source), r(renderer), t(transform);
    IPin* out = FirstPin(source, PINDIR_OUTPUT);
    IPin* in = FirstPin(renderer, PINDIR_INPUT);
    IPin* tin = FirstPin(transform, PINDIR_INPUT);

    // Without a type, none of the source's offers is accepted. With RGB24 named outright, the
    // renderer's refusal surfaces as VFW_E_TYPE_NOT_ACCEPTED.
    EXPECT_EQ(out->Connect(in, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
    CMediaType rgb24 = VideoType(MEDIASUBTYPE_RGB24, 4, 2, 24);
    EXPECT_EQ(out->Connect(in, &rgb24), VFW_E_TYPE_NOT_ACCEPTED); // the renderer's E_FAIL, reported as such
    EXPECT_EQ(in->QueryAccept(&rgb24), S_FALSE);
    IPin* tout = FirstPin(transform, PINDIR_OUTPUT);
    EXPECT_EQ(out->Connect(tout, nullptr), VFW_E_INVALID_DIRECTION); // two outputs

    // The transform's output offers nothing until its input is connected.
    EXPECT_EQ(tout->Connect(in, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
    // Once the transform's input holds RGB24, its output offers a widened type that the RGB32
    // renderer takes at 32 bits.
    ASSERT_EQ(out->Connect(tin, nullptr), S_OK);
    ASSERT_EQ(tout->Connect(in, nullptr), S_OK);
    EXPECT_EQ(renderer->type.subtype, MEDIASUBTYPE_RGB32);
    EXPECT_EQ(Vih(renderer->type)->bmiHeader.biBitCount, 32);
    // Every pin is disconnected and released before the filters' holders go out of scope, so the
    // live count is back at its baseline.
    for (IPin* p : {out, tin, tout, in}) {
        p->Disconnect();
        p->Release();
    }
}

TEST_F(DShowConnect, PinsShareTheirFilterReferenceAndEnumeratorsHoldIt) {
    auto* source = new PushSource(1);
    // This reference is the test's own; the enumerator adds a second one.
    source->AddRef();
    IEnumPins* pins = nullptr;
    ASSERT_EQ(source->EnumPins(&pins), S_OK);
    EXPECT_EQ(source->Release(), 1u); // the enumerator keeps the filter
    IPin* pin = nullptr;
    ULONG fetched = 0;
    ASSERT_EQ(pins->Next(1, &pin, &fetched), S_OK);
    // The source has a single pin, so the second Next returns S_FALSE and sets fetched to zero.
    EXPECT_EQ(pins->Next(1, &pin, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    pins->Release();
    PIN_INFO info{};
    ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
    // QueryPinInfo returns a referenced filter pointer, which is released below.
    EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(source));
    EXPECT_EQ(info.dir, PINDIR_OUTPUT);
    EXPECT_EQ(std::u16string(info.achName), u"Out");
    info.pFilter->Release();
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(pin->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* mt = nullptr;
    // The enumerated type is a separate allocation that the caller frees with DeleteMediaType.
    ASSERT_EQ(types->Next(1, &mt, &fetched), S_OK);
    EXPECT_EQ(mt->subtype, MEDIASUBTYPE_RGB24);
    DeleteMediaType(mt);
    EXPECT_EQ(types->Next(1, &mt, &fetched), S_FALSE);
    types->Release();
    pin->Release(); // the last reference: the filter goes
}

} // namespace
