// A 640x480 textured quad (two triangles) per blend mode on a 16-bit target.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "image/blend_tables.h"
#include "image/memimg.h"
#include "softrender/blit.h"
#include "softrender/raster.h"

namespace {

struct Surface16 {
    MemImgBase base{};
    MEMIMG view{};
    std::vector<uint8_t> pixels;
    Surface16(int w, int h) : pixels((size_t)w * h * 2) {
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = (uint8_t)(i * 37 + 11);
        base.width = w;
        base.height = h;
        base.pitch = w * 2;
        base.colorType = 0;
        base.pixels = pixels.data();
        view.mark = MEMIMG_MARK;
        view.width = w;
        view.height = h;
        view.pixels = pixels.data();
        view.base = &base;
    }
};

void TexturedQuad(benchmark::State& state) {
    BuildBlendTables();
    Surface16 src(640, 480), dst(640, 480);
    const BlitParams params = {(int)state.range(0), 128, 0xFFFFFF, RECT{0, 0, 640, 480}};
    const RasterVertex a[3] = {{0, 0, 0, 0}, {640, 0, 640, 0}, {0, 480, 0, 480}};
    const RasterVertex b[3] = {{640, 0, 640, 0}, {0, 480, 0, 480}, {640, 480, 640, 480}};
    for (auto _ : state) {
        RasterizeMemImgTriangleWith(params, &dst.view, &src.view, a, 0, nullptr, 0);
        RasterizeMemImgTriangleWith(params, &dst.view, &src.view, b, 0, nullptr, 0);
        benchmark::DoNotOptimize(dst.pixels.data());
    }
}
// The blitter drawing the same rectangle in the same mode, for the ratio to the quad.
void BlitRectangle(benchmark::State& state) {
    BuildBlendTables();
    Surface16 src(640, 480), dst(640, 480);
    const BlitParams params = {(int)state.range(0), 128, 0xFFFFFF, RECT{0, 0, 640, 480}};
    for (auto _ : state) {
        CompositeMemImgWith(params, &dst.view, &src.view, 0, 0, 0, nullptr);
        benchmark::DoNotOptimize(dst.pixels.data());
    }
}
// Every blend mode the rasteriser and the blitter share.
void EachBlendMode(benchmark::internal::Benchmark* b) {
    for (int mode : {0, 1, 2, 3, 4, 10, 11})
        b->Arg(mode);
    b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BlitRectangle)->Apply(EachBlendMode);

BENCHMARK(TexturedQuad)->Apply(EachBlendMode);

} // namespace
