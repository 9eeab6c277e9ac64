// The engine's own work for one game-like frame on the software path: a full-screen background,
// twenty 32x32 keyed sprites, one 320x96 box at alpha 192 and the present up to the hand-over to SDL.
#include "core/engine.h"
#include "lifecycle/engine_lifecycle.h"
#include "core/window.h"
#include "graphics/draw_state.h"
#include "graphics/graph.h"
#include "graphics/presentation.h"
#include "graphics/screen_mode.h"
#include "graphics/screen_state.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
bool WriteBmp24(const std::string& path, int w, int h, uint32_t (*pixel)(int, int)) {
    int stride = (w * 3 + 3) & ~3;
    uint32_t dataSize = (uint32_t)(stride * h), fileSize = 54 + dataSize;
    std::vector<uint8_t> f(fileSize, 0);
    auto put16 = [&](size_t at, uint32_t v) { f[at] = (uint8_t)v, f[at + 1] = (uint8_t)(v >> 8); };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
    f[0] = 'B', f[1] = 'M';
    put32(2, fileSize), put32(10, 54), put32(14, 40), put32(18, (uint32_t)w), put32(22, (uint32_t)h);
    put16(26, 1), put16(28, 24), put32(34, dataSize);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &f[54 + (size_t)(h - 1 - y) * stride + x * 3];
            uint32_t c = pixel(x, y);
            p[0] = (uint8_t)c, p[1] = (uint8_t)(c >> 8), p[2] = (uint8_t)(c >> 16);
        }
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    bool ok = std::fwrite(f.data(), 1, f.size(), out) == f.size();
    return std::fclose(out) == 0 && ok;
}

struct Scene {
    GraphHandle background = -1, sprite = -1, box = -1;
    bool Load() {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        const std::string dir = QUILLORN_BINARY_DIR;
        WriteBmp24(dir + "/bench_bg.bmp", 640, 480,
                   [](int x, int y) { return (uint32_t)(x * 0x010203 + y * 0x030201); });
        WriteBmp24(dir + "/bench_sprite.bmp", 32, 32, [](int x, int y) {
            return (x - 16) * (x - 16) + (y - 16) * (y - 16) < 200 ? 0xFFCC33u : 0u;
        });
        WriteBmp24(dir + "/bench_box.bmp", 320, 96,
                   [](int x, int y) { return (uint32_t)(0x202060 + (x ^ y)); });
        ChangeWindowMode(1);
        if (InitEngine() != 0) return false;
        SelectDrawTarget(-2);
        SetVSyncWait(0); // measure the work, not the wait for the blank
        SetTransparentColorRGB(0, 0, 0);
        background = LoadGraphFromFile((dir + "/bench_bg.bmp").c_str(), 1, 0, 0);
        sprite = LoadGraphFromFile((dir + "/bench_sprite.bmp").c_str(), 1, 0, 0);
        box = LoadGraphFromFile((dir + "/bench_box.bmp").c_str(), 1, 0, 0);
        return background != -1 && sprite != -1 && box != -1;
    }
};

void BM_GameLikeFrame(benchmark::State& state) {
    static Scene scene;
    static bool loaded = scene.Load();
    if (!loaded) {
        state.SkipWithError("engine or pictures failed to load");
        return;
    }
    int frame = 0;
    for (auto _ : state) {
        ClearTargetScreen();
        DrawGraphAtPoint(0, 0, scene.background, 0);
        for (int i = 0; i < 20; ++i)
            DrawGraphAtPoint((i * 31 + frame) % 608, (i * 47) % 448, scene.sprite, 1);
        SetBlendModeAndParam(1, 192);
        DrawGraphAtPoint(160, 360, scene.box, 0);
        SetBlendModeAndParam(0, 0);
        ShowBackScreen();
        ++frame;
    }
}
BENCHMARK(BM_GameLikeFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
} // namespace
