#include <gtest/gtest.h>

#include <vector>

#include "graphics/draw_state.h"
#include "image/memimg.h"
#include "graphics/software_draw.h"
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
    DrawState saved = g_drawState;
    g_drawState.drawArea = {0, 0, 640, 480};
    g_drawState.blendMode = 0;
    g_drawState.blendParam = 255;
    g_drawState.tint = 0xFFFFFF;
    RECT rect = {4, 4, 100, 100};
    FillMemImgBlended(&view, &rect, 0xFFFF);
    g_drawState = saved;
    EXPECT_EQ(memory[size_t(7) * w + 7], 0xFFFF);
    EXPECT_EQ(memory[0], 0x1234);
    for (int i = 0; i < guard; ++i) EXPECT_EQ(memory[size_t(w) * h + i], 0x1234) << i;
}

} // namespace
