// A 640x480 textured quad (two triangles, one texel per pixel) per blend mode on 16-bit and 32-bit
// targets, drawn as the four-corner software draw draws it (both triangles in one call), beside the
// blitter drawing the same rectangle in the same mode from the same picture into the same target; a
// table of the ratios is printed at the end (the quad's time over the blitter's).
//
// Both draw from one source picture into one target picture, made once per target type by the
// engine's own memory-image creation, so placed as the game's pictures are: the two sides share the
// pictures' memory and so their placement.
//
// Each side's fastest of ten runs is compared, the runs of all cases in one shuffled order.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bench/ratio_reporter.h"
#include "image/blend_tables.h"
#include "image/memimg.h"
#include "softrender/blit.h"
#include "softrender/raster.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

// A picture of random pixels, made as the engine makes its pictures.
struct Picture {
    MEMIMG view{};
    Picture(int type, uint32_t seed) {
        CreateDefaultMemImg(&view, kWidth, kHeight, type);
        const size_t bytes = (size_t)view.base->pitch * kHeight;
        std::mt19937 rng(seed);
        for (size_t i = 0; i < bytes; i += 4) {
            const uint32_t v = rng() & (type == 0 ? 0xFFFFFFFFu : 0x00FFFFFFu);
            std::memcpy(view.pixels + i, &v, 4);
        }
    }
    ~Picture() { DropMemImgView(&view); }
};

struct Pair {
    Picture src, dst;
    explicit Pair(int type) : src(type, 2), dst(type, 1) {}
};

Pair& PicturesOf(int type) {
    static Pair sixteen(0), thirtyTwo(1);
    return type == 0 ? sixteen : thirtyTwo;
}

BlitParams ParamsOf(const benchmark::State& state) {
    return {(int)state.range(1), 128, 0xFFFFFF, RECT{0, 0, kWidth, kHeight}};
}

void TexturedQuad(benchmark::State& state) {
    BuildBlendTables();
    Pair& p = PicturesOf((int)state.range(0));
    const BlitParams params = ParamsOf(state);
    const RasterVertex a[3] = {{0, 0, 0, 0}, {kWidth, 0, kWidth, 0}, {0, kHeight, 0, kHeight}};
    const RasterVertex b[3] = {
        {kWidth, 0, kWidth, 0}, {0, kHeight, 0, kHeight}, {kWidth, kHeight, kWidth, kHeight}};
    for (auto _ : state) {
        RasterizeMemImgQuadWith(params, &p.dst.view, &p.src.view, a, b, 0, nullptr, 0);
        benchmark::DoNotOptimize(p.dst.view.pixels[0]);
    }
}
// The blitter drawing the same rectangle in the same mode, for the ratio to the quad.
void BlitRectangle(benchmark::State& state) {
    BuildBlendTables();
    Pair& p = PicturesOf((int)state.range(0));
    const BlitParams params = ParamsOf(state);
    for (auto _ : state) {
        CompositeMemImgWith(params, &p.dst.view, &p.src.view, 0, 0, 0, nullptr);
        benchmark::DoNotOptimize(p.dst.view.pixels[0]);
    }
}
// Both target types and every blend mode the rasteriser and the blitter share (the mix and the
// subtraction at a parameter of 128).
void EachBlendMode(benchmark::internal::Benchmark* b) {
    b->ArgNames({"type", "mode"});
    for (int type : {0, 1})
        for (int mode : {0, 1, 2, 3, 4, 10, 11})
            b->Args({type, mode});
    b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BlitRectangle)->Apply(EachBlendMode);
BENCHMARK(TexturedQuad)->Apply(EachBlendMode);

} // namespace

int main(int argc, char** argv) {
    // The quad beside the blitter; with repetitions, each side's fastest.
    const ratiobench::RatioTable table = {
        .heading = "case (cpu time, us; best)",
        .caseWidth = 28,
        .timeWidth = 10,
        .first = "TexturedQuad/",
        .firstLabel = "quad",
        .second = "BlitRectangle/",
        .secondLabel = "blitter",
        .ratio = [](double quad, double blitter) { return quad / blitter; },
        .note = [](double quad, double blitter) { return quad <= 1.5 * blitter ? "" : "  (above 1.5)"; }};
    // Unless the command line says otherwise, every case runs ten times with both sides' runs in one
    // shuffled order: a change in the machine's load then falls on both sides alike, where a run of
    // all the blitter's cases before all the quad's set two different moments side by side.
    char repetitions[] = "--benchmark_repetitions=10";
    char shuffled[] = "--benchmark_enable_random_interleaving=true";
    char minTime[] = "--benchmark_min_time=0.05";
    std::vector<char*> args(argv, argv + argc);
    args.insert(args.begin() + 1, {repetitions, shuffled, minTime});
    int count = (int)args.size();
    args.push_back(nullptr);
    return ratiobench::RunWithRatios(count, args.data(), table);
}
