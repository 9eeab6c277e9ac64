// A filter graph made for one test. Releasing it at the end must stop every streaming thread it
// started and free every object it made.
#pragma once

#include "platform/dshow.h"
#include "platform/testing_dshow.h"
#include "platform/win32.h"

#include <gtest/gtest.h>

namespace dshow_test {

class GraphTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GE(CoInitialize(nullptr), 0);
        objects_ = DShowLiveObjectCount();
        threads_ = DShowLiveThreadCount();
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                   IID_IGraphBuilder, reinterpret_cast<void**>(&graph_)),
                  S_OK);
    }
    void TearDown() override {
        if (graph_) graph_->Release();
        graph_ = nullptr;
        EXPECT_EQ(DShowLiveThreadCount(), threads_);
        EXPECT_EQ(DShowLiveObjectCount(), objects_);
        CoUninitialize();
    }

    IGraphBuilder* graph_ = nullptr;
    long objects_ = 0, threads_ = 0;
};

} // namespace dshow_test
