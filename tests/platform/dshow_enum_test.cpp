// The pin and media-type enumerators of the DirectShow stand-in: positions, skipping, clones, and
// falling out of step when the filter's pins or a pin's types change under them.
#include "tests/platform/dshow_test_filters.h"

#include "platform/testing.h"

#include <gtest/gtest.h>

using namespace dshow_test;

namespace {

// An output pin offering `types` RGB24 types whose widths are 1, 2, 3...
class TypesPin : public CBaseOutputPin {
  public:
    TypesPin(CBaseFilter* filter, CCritSec* lock, LPCWSTR name, int types)
        : CBaseOutputPin("TypesPin", filter, lock, nullptr, name), types_(types) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    // A negative index is refused, and an index at or past types_ ends the list. Otherwise the
    // width is i + 1: with three types, indices 0, 1 and 2 give widths 1, 2 and 3.
    HRESULT GetMediaType(int i, CMediaType* pmt) override {
        if (i < 0) return E_INVALIDARG;
        if (i >= types_) return VFW_S_NO_MORE_ITEMS;
        *pmt = VideoType(MEDIASUBTYPE_RGB24, i + 1, 1, 24);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return E_FAIL; }
    // This bumps the pin's type version. Media-type enumerators created before the bump then fall
    // out of step until they are reset.
    void ChangeTypes() { IncrementTypeVersion(); }

  private:
    int types_;
};

// Four pin places, the second one empty: pins "A", "C" and "D".
class GappedFilter : public CBaseFilter {
  public:
    // Pin A offers three types, and C and D offer one each. All three pins share the filter's
    // lock_.
    GappedFilter()
        : CBaseFilter("GappedFilter", nullptr, &lock_, kSourceClsid), a_(this, &lock_, u"A", 3),
          c_(this, &lock_, u"C", 1), d_(this, &lock_, u"D", 1) {}
    int GetPinCount() override { return 4; }
    // Place 1 and any index outside 0 to 3 give nullptr, which the pin enumerator must pass over.
    CBasePin* GetPin(int n) override {
        CBasePin* pins[] = {&a_, nullptr, &c_, &d_};
        return n >= 0 && n < 4 ? pins[n] : nullptr;
    }
    TypesPin* A() { return &a_; }

  private:
    CCritSec lock_;
    TypesPin a_, c_, d_;
};

// QueryPinInfo references the filter it returns, so that reference is dropped here. The name is
// copied into the returned string.
std::u16string PinName(IPin* pin) {
    PIN_INFO info{};
    pin->QueryPinInfo(&info);
    if (info.pFilter) info.pFilter->Release();
    return info.achName;
}

// The names Next hands out, `n` at a time until it stops; the pins are released.
std::u16string TakeNames(IEnumPins* e, ULONG n) {
    std::u16string names;
    IPin* pins[8] = {};
    ULONG fetched = 0;
    // The loop stops on a failed Next or on zero fetched. The array holds eight pins, so n must
    // not exceed eight.
    while (SUCCEEDED(e->Next(n, pins, &fetched)) && fetched > 0) {
        for (ULONG i = 0; i < fetched; ++i) {
            names += PinName(pins[i]);
            pins[i]->Release();
        }
    }
    return names;
}

// The widths of the types Next hands out, one at a time; the types are freed.
std::vector<LONG> TakeWidths(IEnumMediaTypes* e) {
    std::vector<LONG> widths;
    AM_MEDIA_TYPE* mt = nullptr;
    // The loop stops on any result other than S_OK, including the S_FALSE at the end. It reads
    // biWidth as a VIDEOINFOHEADER, the format TypesPin gives.
    while (e->Next(1, &mt, nullptr) == S_OK) {
        widths.push_back(reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader.biWidth);
        DeleteMediaType(mt);
    }
    return widths;
}

// The fixture expects the count of live DirectShow objects to match its baseline when each test
// ends.
class DShowEnum : public ::testing::Test {
  protected:
    void SetUp() override { baseline_ = DShowLiveObjectCount(); }
    void TearDown() override { EXPECT_EQ(DShowLiveObjectCount(), baseline_); }
    long baseline_ = 0;
};

TEST_F(DShowEnum, PinsPassOverEmptyPlacesAndSkipOnlyWhatIsThere) {
    auto* filter = new GappedFilter;
    Held<IBaseFilter> held(filter);
    IEnumPins* e = nullptr;
    ASSERT_EQ(filter->EnumPins(&e), S_OK);

    IPin* pins[4] = {};
    ULONG fetched = 9;
    // fetched starts at 9 so the check below shows that Next overwrote it.
    EXPECT_EQ(e->Next(4, pins, &fetched), S_FALSE); // four places, three pins
    ASSERT_EQ(fetched, 3u);
    std::u16string names;
    for (ULONG i = 0; i < fetched; ++i) {
        names += PinName(pins[i]);
        pins[i]->Release();
    }
    EXPECT_EQ(names, u"ACD");
    EXPECT_EQ(e->Next(1, pins, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);

    EXPECT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Skip(5), S_FALSE); // more than there are: the position stays
    EXPECT_EQ(e->Skip(2), S_OK);    // past "A" and the empty place

    IEnumPins* clone = nullptr;
    ASSERT_EQ(e->Clone(&clone), S_OK);
    // The clone starts at e's position, past two places. e reads one pin at a time and the clone
    // two at a time, and both yield CD.
    EXPECT_EQ(TakeNames(e, 1), u"CD");
    EXPECT_EQ(TakeNames(clone, 2), u"CD");
    EXPECT_EQ(clone->Reset(), S_OK);
    EXPECT_EQ(TakeNames(clone, 2), u"ACD");

    // A null array gives E_POINTER, and a count above one with a null fetched gives E_INVALIDARG.
    EXPECT_EQ(e->Next(1, nullptr, &fetched), E_POINTER);
    EXPECT_EQ(e->Next(2, pins, nullptr), E_INVALIDARG);
    EXPECT_EQ(e->Clone(nullptr), E_POINTER);
    clone->Release();
    e->Release();
}

TEST_F(DShowEnum, TypesAreFreshCopiesAndASkipPastTheEndStopsThere) {
    auto* filter = new GappedFilter;
    Held<IBaseFilter> held(filter);
    IEnumMediaTypes* e = nullptr;
    ASSERT_EQ(filter->A()->EnumMediaTypes(&e), S_OK);

    AM_MEDIA_TYPE* types[4] = {};
    ULONG fetched = 9;
    // A has three types, so asking for four returns S_FALSE with fetched set to 3.
    EXPECT_EQ(e->Next(4, types, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 3u);
    // Each type is its own allocation and is freed one by one.
    EXPECT_NE(types[0], types[1]);
    for (ULONG i = 0; i < fetched; ++i)
        DeleteMediaType(types[i]);

    EXPECT_EQ(e->Reset(), S_OK);
    // The enumerator skips the width-1 type, and the clone inherits that position.
    EXPECT_EQ(e->Skip(1), S_OK);
    IEnumMediaTypes* clone = nullptr;
    ASSERT_EQ(e->Clone(&clone), S_OK);
    EXPECT_EQ(TakeWidths(e), (std::vector<LONG>{2, 3}));
    EXPECT_EQ(TakeWidths(clone), (std::vector<LONG>{2, 3}));

    EXPECT_EQ(clone->Reset(), S_OK);
    EXPECT_EQ(clone->Skip(5), S_FALSE); // skips what there is
    // Unlike the pin enumerator, which keeps its position on an overlong skip, this enumerator
    // ends at the end, so nothing follows.
    EXPECT_TRUE(TakeWidths(clone).empty());

    EXPECT_EQ(e->Next(1, nullptr, &fetched), E_POINTER);
    EXPECT_EQ(e->Next(2, types, nullptr), E_INVALIDARG);
    clone->Release();
    e->Release();
}

TEST_F(DShowEnum, ChangesUnderAnEnumeratorPutItOutOfStepUntilReset) {
    auto* filter = new GappedFilter;
    Held<IBaseFilter> held(filter);
    IEnumPins* pins = nullptr;
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(filter->EnumPins(&pins), S_OK);
    ASSERT_EQ(filter->A()->EnumMediaTypes(&types), S_OK);
    // Both versions are bumped after the enumerators exist. Next, Skip and Clone then all fail
    // until Reset.
    filter->IncrementPinVersion();
    filter->A()->ChangeTypes();

    IPin* pin = nullptr;
    AM_MEDIA_TYPE* mt = nullptr;
    IEnumPins* pinClone = nullptr;
    IEnumMediaTypes* typeClone = nullptr;
    EXPECT_EQ(pins->Next(1, &pin, nullptr), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(pins->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(pins->Clone(&pinClone), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(types->Next(1, &mt, nullptr), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(types->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(types->Clone(&typeClone), VFW_E_ENUM_OUT_OF_SYNC);

    // Reset brings each enumerator up to the current version, and the full lists come back from
    // the start.
    EXPECT_EQ(pins->Reset(), S_OK);
    EXPECT_EQ(types->Reset(), S_OK);
    EXPECT_EQ(TakeNames(pins, 1), u"ACD");
    EXPECT_EQ(TakeWidths(types), (std::vector<LONG>{1, 2, 3}));
    pins->Release();
    types->Release();
}

TEST_F(DShowEnum, EachEnumeratorAnswersItsOwnInterfaceAndHoldsItsOwner) {
    auto* filter = new GappedFilter;
    // This reference is the test's own; each enumerator holds one more.
    filter->AddRef();
    IEnumPins* pins = nullptr;
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(filter->EnumPins(&pins), S_OK);
    ASSERT_EQ(filter->A()->EnumMediaTypes(&types), S_OK);

    void* got = nullptr;
    EXPECT_EQ(pins->QueryInterface(IID_IEnumPins, &got), S_OK);
    // A successful QueryInterface adds a reference, so the Release that follows balances it.
    EXPECT_EQ(got, pins);
    pins->Release();
    EXPECT_EQ(pins->QueryInterface(IID_IEnumMediaTypes, &got), E_NOINTERFACE);
    // A failed QueryInterface sets the out pointer to null.
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(types->QueryInterface(IID_IEnumMediaTypes, &got), S_OK);
    EXPECT_EQ(got, types);
    types->Release();
    EXPECT_EQ(types->QueryInterface(IID_IEnumPins, &got), E_NOINTERFACE);
    EXPECT_EQ(types->QueryInterface(IID_IEnumPins, nullptr), E_POINTER);

    EXPECT_EQ(filter->Release(), 2u); // one reference from each enumerator
    pins->Release();
    types->Release(); // the last reference: the filter goes
}

} // namespace
