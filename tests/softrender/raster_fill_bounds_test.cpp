#include <gtest/gtest.h>

#include <vector>

#include "draw_params.h"
#include "image/memimg.h"
#include "softrender/raster.h"

namespace {

// A draw area larger than the image (the screen's, say) must not let a fill write past the image.
TEST(RasterFillBounds, FillStaysInsideTheImageWhateverTheDrawArea) {
    const int w = 8, h = 8, guard = 64;
    std::vector<uint16_t> memory(size_t(w) * h + guard, 0x1234);
    MemImgBase base{};
    base.width = w;
    base.height = h;
    base.pitch = w * 2;
    base.colorType = 0;
    base.format = PickMemImgColorFormat(0, 0, 0);
    base.pixels = reinterpret_cast<uint8_t*>(memory.data());
    MEMIMG view{MEMIMG_MARK, w, h, base.pixels, nullptr, &base};
    BlitParams saved = g_draw;
    g_draw = {0, 255, 0xFFFFFF, {0, 0, 640, 480}};
    RECT rect = {4, 4, 100, 100};
    FillMemImgBlended(&view, &rect, 0xFFFF);
    g_draw = saved;
    EXPECT_EQ(memory[size_t(7) * w + 7], 0xFFFF);
    EXPECT_EQ(memory[0], 0x1234);
    for (int i = 0; i < guard; ++i)
        EXPECT_EQ(memory[size_t(w) * h + i], 0x1234) << i;
}

} // namespace
