// Helpers of the DirectShow filter tests: samples to hand to a filter, a video media type, and a
// fixture that checks that a test leaves no tracked block, DirectShow object or thread behind.
#pragma once

#include "core/tracked_memory.h"
#include "platform/dshow_base.h"
#include "platform/testing_dshow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace dshowtest {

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
        if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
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

} // namespace dshowtest
