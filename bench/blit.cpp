// Full-screen (640x480) blits per blend mode on 16-bit and 32-bit targets, beside pixman's composite.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "image/blend_tables.h"
#include "image/memimg.h"
#include "softrender/blit.h"

#ifdef QUILLORN_HAVE_PIXMAN
#include <pixman.h>
#endif

namespace {

constexpr int kW = 640, kH = 480;

struct Image {
    MEMIMG view{};
    explicit Image(int type, bool alpha, uint32_t seed) {
        SetUpMemImg(&view, kW, kH, -1, 0, type, 0, alpha ? 1 : 0, 0, nullptr);
        std::mt19937 rng(seed);
        const int bpp = type == 0 && !alpha ? 2 : 4;
        for (int y = 0; y < kH; ++y) {
            uint8_t* line = view.pixels + y * view.base->pitch;
            for (int x = 0; x < kW; ++x) {
                uint32_t v = rng();
                if (alpha) { // a quarter clear, a quarter opaque, the rest partly transparent
                    const uint32_t a = (v >> 24) < 64 ? 0 : (v >> 24) < 128 ? 255 : (v >> 24);
                    v = type == 0 ? (v & 0xFFFF) | a << 16 : (v & 0xFFFFFF) | a << 24;
                }
                std::memcpy(line + x * bpp, &v, bpp);
            }
        }
    }
    ~Image() { DropMemImgView(&view); }
};

void SetKeyQuarter(Image& src) {
    // Every fourth 8-pixel run is the key colour.
    const int bpp = src.view.base->colorType == 0 ? 2 : 4;
    const uint32_t key = src.view.base->colorType == 0 ? 0xF81F : 0x00FF00FF;
    src.view.base->transparentColor = key;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if ((x / 8 + y) % 4 == 0)
                std::memcpy(src.view.pixels + y * src.view.base->pitch + x * bpp, &key, bpp);
}

void SetRate(benchmark::State& state) {
    state.counters["Mpix/s"] =
        benchmark::Counter((double)state.iterations() * kW * kH / 1e6, benchmark::Counter::kIsRate);
}

// args: colour type, blend mode, parameter, transFlag, source with alpha
void BM_Composite(benchmark::State& state) {
    const int type = (int)state.range(0), mode = (int)state.range(1), param = (int)state.range(2);
    const int transFlag = (int)state.range(3);
    const bool alpha = state.range(4) != 0;
    BuildBlendTables();
    Image dst(type, false, 1), src(type, alpha, 2);
    if (transFlag && !alpha) SetKeyQuarter(src);
    const BlitParams params = {mode, param, 0xFFFFFF, {0, 0, kW, kH}};
    for (auto _ : state) {
        CompositeMemImgWith(params, &dst.view, &src.view, 0, 0, transFlag, nullptr);
        benchmark::DoNotOptimize(dst.view.pixels[0]);
    }
    SetRate(state);
}

void CompositeArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"type", "mode", "p", "key", "alpha"});
    for (int type = 0; type < 2; ++type) {
        b->Args({type, 0, 0, 0, 0});   // block copy
        b->Args({type, 0, 0, 1, 0});   // keyed copy
        b->Args({type, 0, 0, 1, 1});   // per-pixel alpha, keyed
        b->Args({type, 0, 0, 0, 1});   // per-pixel alpha, every pixel blended (copy on the plain blit)
        b->Args({type, 1, 100, 1, 0}); // alpha blend by the parameter
        b->Args({type, 1, 128, 1, 0}); // half blend
        b->Args({type, 1, 100, 1, 1});
        b->Args({type, 2, 200, 1, 0});
        b->Args({type, 2, 255, 1, 0});
        b->Args({type, 3, 200, 1, 0});
        b->Args({type, 4, 0, 1, 0});
        b->Args({type, 10, 100, 1, 0});
        b->Args({type, 11, 100, 1, 0});
    }
}
BENCHMARK(BM_Composite)->Apply(CompositeArgs)->Unit(benchmark::kMicrosecond);

// Clearing the whole target to one colour.
void BM_Clear(benchmark::State& state) {
    Image dst((int)state.range(0), false, 1);
    for (auto _ : state) {
        PaintMemImgRect(&dst.view, nullptr, 0x00123456);
        benchmark::DoNotOptimize(dst.view.pixels[0]);
    }
    SetRate(state);
}
BENCHMARK(BM_Clear)->ArgName("type")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The scaled blitter at the same output size (mirrored, so the 1:1 hand-over is not taken).
void BM_CompositeMirrored(benchmark::State& state) {
    const int type = (int)state.range(0), mode = (int)state.range(1), param = (int)state.range(2);
    BuildBlendTables();
    Image dst(type, false, 1), src(type, false, 2);
    SetKeyQuarter(src);
    const BlitParams params = {mode, param, 0xFFFFFF, {0, 0, kW, kH}};
    const RECT mirrored = {kW, 0, 0, kH};
    for (auto _ : state) {
        CompositeMemImgScaledWith(params, &dst.view, &src.view, &mirrored, 1, nullptr);
        benchmark::DoNotOptimize(dst.view.pixels[0]);
    }
    SetRate(state);
}
BENCHMARK(BM_CompositeMirrored)
    ->ArgNames({"type", "mode", "p"})
    ->Args({0, 0, 0})
    ->Args({0, 1, 100})
    ->Args({1, 0, 0})
    ->Args({1, 1, 100})
    ->Unit(benchmark::kMicrosecond);

// A 160x120 cell stretched to the whole target (the ride's background cells).
void BM_CompositeStretched(benchmark::State& state) {
    const int type = (int)state.range(0), mode = (int)state.range(1), param = (int)state.range(2);
    BuildBlendTables();
    Image dst(type, false, 1), whole(type, false, 2);
    MEMIMG cell{};
    MakeMemImgSubView(&cell, &whole.view, 0, 0, 160, 120);
    const BlitParams params = {mode, param, 0xFFFFFF, {0, 0, kW, kH}};
    const RECT full = {0, 0, kW, kH};
    for (auto _ : state) {
        CompositeMemImgScaledWith(params, &dst.view, &cell, &full, 0, nullptr);
        benchmark::DoNotOptimize(dst.view.pixels[0]);
    }
    DropMemImgView(&cell);
    SetRate(state);
}
BENCHMARK(BM_CompositeStretched)
    ->ArgNames({"type", "mode", "p"})
    ->Args({0, 0, 0})
    ->Args({0, 1, 100})
    ->Args({1, 0, 0})
    ->Args({1, 1, 100})
    ->Unit(benchmark::kMicrosecond);

#ifdef QUILLORN_HAVE_PIXMAN
// pixman's composite of the same size: args: 16-bit target, operator, constant mask alpha (256 none),
// a8r8g8b8 source.
void BM_Pixman(benchmark::State& state) {
    const bool sixteen = state.range(0) != 0;
    const auto op = (pixman_op_t)state.range(1);
    const int maskAlpha = (int)state.range(2);
    const bool argbSource = state.range(3) != 0;
    std::vector<uint32_t> d((size_t)kW * kH), s((size_t)kW * kH);
    std::mt19937 rng(3);
    for (auto& v : d)
        v = rng();
    for (auto& v : s)
        v = rng();
    const pixman_format_code_t df = sixteen ? PIXMAN_r5g6b5 : PIXMAN_x8r8g8b8;
    const pixman_format_code_t sf = argbSource ? PIXMAN_a8r8g8b8 : df;
    pixman_image_t* dst = pixman_image_create_bits(df, kW, kH, d.data(), sixteen ? kW * 2 : kW * 4);
    pixman_image_t* src =
        pixman_image_create_bits(sf, kW, kH, s.data(), sf == PIXMAN_r5g6b5 ? kW * 2 : kW * 4);
    pixman_image_t* mask = nullptr;
    if (maskAlpha < 256) {
        pixman_color_t c = {0, 0, 0, (uint16_t)(maskAlpha * 257)};
        mask = pixman_image_create_solid_fill(&c);
    }
    for (auto _ : state) {
        pixman_image_composite32(op, src, mask, dst, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::DoNotOptimize(d[0]);
    }
    if (mask) pixman_image_unref(mask);
    pixman_image_unref(src);
    pixman_image_unref(dst);
    SetRate(state);
}
BENCHMARK(BM_Pixman)
    ->ArgNames({"r5g6b5", "op", "mask", "argb"})
    ->Args({1, PIXMAN_OP_SRC, 256, 0})
    ->Args({1, PIXMAN_OP_OVER, 256, 1})
    ->Args({1, PIXMAN_OP_OVER, 100, 0})
    ->Args({1, PIXMAN_OP_ADD, 200, 0})
    ->Args({1, PIXMAN_OP_DIFFERENCE, 200, 0})
    ->Args({1, PIXMAN_OP_MULTIPLY, 256, 0})
    ->Args({0, PIXMAN_OP_SRC, 256, 0})
    ->Args({0, PIXMAN_OP_OVER, 256, 1})
    ->Args({0, PIXMAN_OP_OVER, 100, 0})
    ->Args({0, PIXMAN_OP_ADD, 200, 0})
    ->Args({0, PIXMAN_OP_DIFFERENCE, 200, 0})
    ->Args({0, PIXMAN_OP_MULTIPLY, 256, 0})
    ->Unit(benchmark::kMicrosecond);
#endif

} // namespace
