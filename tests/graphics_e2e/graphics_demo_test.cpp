// End-to-end: pictures drawn plain, stretched, mirrored, flipped, keyed and at alpha 192 reach an X
// window exactly. Runs only under the X server that cmake/graphics_e2e.cmake starts.
#include "core/engine.h"
#include "graphics/screen_state_internal.h"
#include "lifecycle/engine_lifecycle.h"
#include "core/window.h"
#include "graphics/draw_state.h"
#include "graphics/graph.h"
#include "graphics/presentation.h"
#include "graphics/screen_mode.h"
#include "graphics/screen_state.h"
#include "graphics/software_screen.h"
#include "image/memimg.h"
#include "graphics/software_draw.h"
#include "softrender/blit.h"
#include "tests/support/picture_files.h"

#include <filesystem>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
constexpr int kW = 640, kH = 480;
const char* kTitle = "QuillornGraphicsDemo";

// 16x8 sprite: a different colour per pixel, black (the key) on its diagonal.
uint32_t SpritePixel(int x, int y) {
    // The diagonal pixels (x = 0, 2, ..., 14) are black, the key colour set before drawing, so
    // keyed draws leave them out; elsewhere, for example, (3, 1) gives red 56, green 40, blue 40.
    if (x == y * 2) return 0x000000;
    return (uint32_t)((x * 16 + 8) << 16 | (y * 32 + 8) << 8 | ((x + y) * 8 + 8));
}

// Expected pixels in the 16-bit form To565 produces, zero where nothing is drawn; Put drops writes
// that fall outside the frame.
struct Frame {
    std::vector<uint16_t> px = std::vector<uint16_t>((size_t)kW * kH, 0);
    void Put(int x, int y, uint16_t v) {
        if (x >= 0 && y >= 0 && x < kW && y < kH) px[(size_t)y * kW + x] = v;
    }
};

// Reads a binary PPM (P6, maxval 255) into 0xRRGGBB pixels.
bool ReadPpm(const std::string& path, int* w, int* h, std::vector<uint32_t>* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    int maxval = 0;
    // fgetc eats the single whitespace byte between header and raster; a maxval other than 255 or
    // a short raster makes the result false, and the file is closed either way.
    bool ok = std::fscanf(f, "P6 %d %d %d", w, h, &maxval) == 3 && maxval == 255 && std::fgetc(f) != EOF;
    if (ok) {
        std::vector<uint8_t> raw((size_t)*w * *h * 3);
        ok = std::fread(raw.data(), 1, raw.size(), f) == raw.size();
        out->resize((size_t)*w * *h);
        for (size_t i = 0; ok && i < out->size(); ++i)
            (*out)[i] = (uint32_t)raw[i * 3] << 16 | (uint32_t)raw[i * 3 + 1] << 8 | raw[i * 3 + 2];
    }
    std::fclose(f);
    return ok;
}

TEST(GraphicsDemo, DrawsExactPixelsIntoTheXWindow) {
    if (!std::getenv("QUILLORN_E2E_X11")) GTEST_SKIP() << "needs the X server of the end-to-end run";
    const std::string dir = std::filesystem::temp_directory_path().string();
    std::vector<uint32_t> sprite(16 * 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            sprite[y * 16 + x] = SpritePixel(x, y);
    std::vector<uint32_t> grey(16 * 8, 0x808080);
    ASSERT_TRUE(WriteBmp24(dir + "/demo_sprite.bmp", 16, 8, sprite));
    ASSERT_TRUE(WriteBmp24(dir + "/demo_grey.bmp", 16, 8, grey));

    ChangeWindowTitle(kTitle);
    ChangeWindowMode(1);
    SetAllowHardwareRendering(0); // the demo reads the software screen's memory image
    ASSERT_EQ(InitEngine(), 0);
    ASSERT_EQ(g_screenState.hardware, 0);
    ASSERT_TRUE(IsMemImgReady(&g_primaryScreenMemImg));
    // The key is set before any draw, so the draw that passes 1 as its last argument skips the
    // sprite's black diagonal.
    SetTransparentColorRGB(0, 0, 0);
    SelectDrawTarget(-2);
    GraphHandle s = LoadGraphFromFile((dir + "/demo_sprite.bmp").c_str(), 1, 0, 0);
    GraphHandle grey16 = LoadGraphFromFile((dir + "/demo_grey.bmp").c_str(), 1, 0, 0);
    ASSERT_NE(s, -1);
    ASSERT_NE(grey16, -1);

    ClearTargetScreen();
    DrawGraphAtPoint(10, 10, s, 0);             // plain
    // The corners 40,10 and 72,26 span 32 x 16, twice the 16 x 8 sprite.
    DrawGraphStretched(40, 10, 72, 26, s, 0);   // stretched 2x
    DrawGraphMirrored(90, 10, s, 0);            // mirrored
    // The bottom edge 10 lies above the top edge 18, so the sprite lands upside down in rows 10 to
    // 17.
    DrawGraphStretched(120, 18, 136, 10, s, 0); // flipped
    DrawGraphAtPoint(150, 10, grey16, 0);
    // Grey goes down first at the same spot, so the keyed pixels show 0x808080 instead of black.
    DrawGraphAtPoint(150, 10, s, 1); // keyed over grey
    DrawGraphAtPoint(180, 10, grey16, 0);
    SetBlendModeAndParam(1, 192);
    DrawGraphAtPoint(180, 10, s, 0); // alpha 192 over grey
    SetBlendModeAndParam(0, 0);
    ASSERT_EQ(ShowBackScreen(), 0);

    // Expected frame, built without the graphics front ends.
    Frame want;
    // Each sprite pixel is placed by hand for every draw: at its offset, as a 2 x 2 block for the
    // stretch, at 15 - x when mirrored, at 7 - y when flipped, and as grey where keyed black.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            uint16_t v = To565(SpritePixel(x, y));
            want.Put(10 + x, 10 + y, v);
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i)
                    want.Put(40 + 2 * x + i, 10 + 2 * y + j, v);
            want.Put(90 + 15 - x, 10 + y, v);
            want.Put(120 + x, 10 + 7 - y, v);
            want.Put(150 + x, 10 + y, SpritePixel(x, y) == 0 ? To565(0x808080) : v);
        }
    // Alpha 192: the blitter's own result on memory images of the same pixels.
    MEMIMG dst{}, src{};
    // The alpha-192 reference comes from the same blitter on two 16 x 8 images of 16-bit pixels,
    // grey under sprite, so the test checks what reaches the window rather than the blend
    // arithmetic.
    ASSERT_EQ(CreateDefaultMemImg(&dst, 16, 8, 0), 0);
    ASSERT_EQ(CreateDefaultMemImg(&src, 16, 8, 0), 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            *(uint16_t*)(dst.pixels + y * dst.base->pitch + x * 2) = To565(0x808080);
            *(uint16_t*)(src.pixels + y * src.base->pitch + x * 2) = To565(SpritePixel(x, y));
        }
    SetBlendModeAndParam(1, 192);
    BlitParams params = CurrentBlitParams();
    params.area = {0, 0, 16, 8};
    CompositeMemImgWith(params, &dst, &src, 0, 0, 0, nullptr);
    SetBlendModeAndParam(0, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            want.Put(180 + x, 10 + y, *(uint16_t*)(dst.pixels + y * dst.base->pitch + x * 2));
    DropMemImgView(&dst);
    DropMemImgView(&src);

    // Let the window come up, present again and photograph it.
    for (int i = 0; i < 30; ++i) {
        // Thirty rounds of servicing messages and presenting give the window time to come up
        // before the photograph.
        ServiceMessages();
        ShowBackScreen();
    }
    std::string shot = dir + "/graphics_demo_shot.ppm";
    std::remove(shot.c_str());
    // xdotool finds the window by its title and import writes it as a binary PPM; the PNG from
    // convert is not read by the test.
    std::string cmd = "id=$(xdotool search --name '" + std::string(kTitle) +
                      "' | head -1) && /usr/bin/import -depth 8 -window \"$id\" " + shot +
                      " && /usr/bin/convert " + shot + " " + dir + "/graphics_demo_shot.png";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    int w = 0, h = 0;
    std::vector<uint32_t> got;
    ASSERT_TRUE(ReadPpm(shot, &w, &h, &got));
    // The photograph may be larger than the drawing area, so its own width w is the row stride
    // below.
    ASSERT_GE(w, kW);
    ASSERT_GE(h, kH);
    int bad = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // The photograph's 8-bit channels are reduced to 16 bits before comparing, so only
            // what the expected 16-bit pixels hold counts.
            uint16_t g565 = To565(got[(size_t)y * w + x]);
            // Every mismatch is counted, but only the first ten are reported.
            if (g565 != want.px[(size_t)y * kW + x] && bad++ < 10)
                ADD_FAILURE() << "pixel " << x << "," << y << " got " << std::hex << g565 << " want "
                              << want.px[(size_t)y * kW + x];
        }
    EXPECT_EQ(bad, 0);
    EndEngine();
}
} // namespace
