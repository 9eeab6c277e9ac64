// Text drawing with a warm glyph cache, and default-font style changes as a menu frame makes them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "font/font_handle.h"
#include "graphics/screen_state_internal.h"
#include "font/text_draw.h"
#include "graphics/draw_state.h"
#include "graphics/screen_state.h"
#include "image/memimg.h"

namespace {

// A 640x480 target of 16-bit pixels backed by its own vector; view and base point into this
// object, so both live exactly as long as the Screen.
struct Screen {
    MemImgBase base{};
    MEMIMG view{};
    std::vector<uint16_t> pixels = std::vector<uint16_t>(640 * 480);
    Screen() {
        base.width = 640;
        base.height = 480;
        // 640 pixels of 2 bytes each.
        base.pitch = 1280;
        base.pixels = reinterpret_cast<uint8_t*>(pixels.data());
        view = {MEMIMG_MARK, 640, 480, base.pixels, nullptr, &base};
    }
};

// Must run before any font is made: it clears the whole font system and then sets the default
// font's size, thickness, edge and charset, on a 16-bit screen with a white tint.
void Prepare() {
    g_screenState.bits = 16;
    SetTintPacked(0xFFFFFF);
    std::memset(&g_fontSystem, 0, sizeof g_fontSystem);
    g_fontSystem.defaultFont = -1;
    g_fontSystem.defaultSize = 16;
    g_fontSystem.defaultThickness = 6;
    g_fontSystem.defaultEdgeSize = 1;
    g_fontSystem.defaultCharsetIndex = 1;
}

void BM_JapaneseLineWarmCache(benchmark::State& state) {
    Prepare();
    Screen screen;
    // The benchmark's argument (0 or 3) is passed as the fourth parameter, so each value runs as
    // its own case.
    FontHandle font = CreateFontToHandle(nullptr, 16, 2, state.range(0), 1, -1, 0);
    const char* text = "東京スカイツリーと浅草寺と上野動物園へ行く"; // 20 characters
    RECT clip = {0, 0, 640, 480};
    // This untimed first draw fills the glyph cache, so the loop measures only cached glyphs.
    RenderOrMeasureText(1, 8, 8, 0, 1, 1, text, 0xFFFF, &screen.view, &clip, 1, font, 0, -1, 0, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(RenderOrMeasureText(1, 8, 8, 0, 1, 1, text, 0xFFFF, &screen.view, &clip, 1,
                                                     font, 0, -1, 0, nullptr));
    DestroyFontHandle(font);
}
BENCHMARK(BM_JapaneseLineWarmCache)->Arg(0)->Arg(3);

// The area list's frame: five changes, text drawn after three of them; the two fonts in between
// draw nothing.
void BM_FiveDefaultFontChanges(benchmark::State& state) {
    Prepare();
    Screen screen;
    RECT clip = {0, 0, 640, 480};
    auto draw = [&](const char* text) {
        RenderOrMeasureText(1, 8, 8, 0, 1, 1, text, 0xFFFF, &screen.view, &clip, 1, FetchDefaultFontHandle(),
                            0, -1, 0, nullptr);
    };
    RefreshDefaultFont();
    for (auto _ : state) {
        // Each iteration ends at size 11 and kind 0, so the next one's size 14 and kind 3 are real
        // changes again and every iteration pays all five.
        ChangeDefaultFontSize(14);
        ChangeDefaultFontKind(3);
        draw("上下カーソルキーで目的地を選んで"); // 16 characters
        ChangeDefaultFontSize(16);
        ChangeDefaultFontKind(0);
        draw("東京都");
        ChangeDefaultFontSize(11);
        draw("3 / 12");
    }
    // The default font handle is made during the run, so it is destroyed here.
    DestroyFontHandle(FetchDefaultFontHandle());
}
BENCHMARK(BM_FiveDefaultFontChanges)->Unit(benchmark::kMicrosecond);

} // namespace
