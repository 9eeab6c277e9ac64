// The blitter per blend mode on 16-bit and 32-bit targets at 64x64 and 640x480, each beside pixman's
// nearest operator on the same target and size; a table of the ratios is printed at the end
// (pixman's time over ours: above 1 means the blitter is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "image/blend_tables.h"
#include "image/memimg.h"
#include "softrender/blit.h"

#ifdef QUILLORN_HAVE_PIXMAN
#include <pixman.h>
#endif

namespace {

struct Image {
    MEMIMG view{};
    Image(int type, bool alpha, int w, int h, uint32_t seed) {
        SetUpMemImg(&view, w, h, -1, 0, type, 0, alpha ? 1 : 0, 0, nullptr);
        std::mt19937 rng(seed);
        const int bpp = type == 0 && !alpha ? 2 : 4;
        for (int y = 0; y < h; ++y) {
            uint8_t* line = view.pixels + y * view.base->pitch;
            for (int x = 0; x < w; ++x) {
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
    for (int y = 0; y < src.view.height; ++y)
        for (int x = 0; x < src.view.width; ++x)
            if ((x / 8 + y) % 4 == 0)
                std::memcpy(src.view.pixels + y * src.view.base->pitch + x * bpp, &key, bpp);
}

void SetRate(benchmark::State& state, int w, int h) {
    state.counters["Mpix/s"] =
        benchmark::Counter((double)state.iterations() * w * h / 1e6, benchmark::Counter::kIsRate);
}

// One blitter case and the pixman operator nearest to it.
struct Case {
    const char* name;
    int mode, param, transFlag;
    bool alpha;
    bool stretched; // a quarter-size source stretched over the target
#ifdef QUILLORN_HAVE_PIXMAN
    pixman_op_t op;
    int mask;  // constant mask alpha, 256 for none
    bool argb; // pixman's source has alpha
#endif
};

#ifdef QUILLORN_HAVE_PIXMAN
#define NEAREST(op, mask, argb) , op, mask, argb
#else
#define NEAREST(op, mask, argb)
#endif

const Case kCases[] = {
    {"copy", 0, 0, 0, false, false NEAREST(PIXMAN_OP_SRC, 256, false)},
    {"keyed_copy", 0, 0, 1, false, false NEAREST(PIXMAN_OP_OVER, 256, true)},
    {"alpha_keyed", 0, 0, 1, true, false NEAREST(PIXMAN_OP_OVER, 256, true)},
    {"alpha", 0, 0, 0, true, false NEAREST(PIXMAN_OP_OVER, 256, true)},
    {"blend_100", 1, 100, 1, false, false NEAREST(PIXMAN_OP_OVER, 100, false)},
    {"blend_128", 1, 128, 1, false, false NEAREST(PIXMAN_OP_OVER, 128, false)},
    {"alpha_blend_100", 1, 100, 1, true, false NEAREST(PIXMAN_OP_OVER, 100, true)},
    {"add_200", 2, 200, 1, false, false NEAREST(PIXMAN_OP_ADD, 200, false)},
    {"add_255", 2, 255, 1, false, false NEAREST(PIXMAN_OP_ADD, 256, false)},
    {"sub_200", 3, 200, 1, false, false NEAREST(PIXMAN_OP_DIFFERENCE, 200, false)},
    {"sub_255", 3, 255, 1, false, false NEAREST(PIXMAN_OP_DIFFERENCE, 256, false)},
    {"mul", 4, 0, 1, false, false NEAREST(PIXMAN_OP_MULTIPLY, 256, false)},
    {"invert_100", 10, 100, 1, false, false NEAREST(PIXMAN_OP_OVER, 100, false)},
    {"mulblend_100", 11, 100, 1, false, false NEAREST(PIXMAN_OP_MULTIPLY, 100, false)},
    {"stretched_copy", 0, 0, 0, false, true NEAREST(PIXMAN_OP_SRC, 256, false)},
    {"stretched_blend_100", 1, 100, 0, false, true NEAREST(PIXMAN_OP_OVER, 100, false)},
};

void RunBlit(benchmark::State& state, const Case& c, int type, int w, int h) {
    BuildBlendTables();
    const int sw = c.stretched ? w / 4 : w, sh = c.stretched ? h / 4 : h;
    Image dst(type, false, w, h, 1), src(type, c.alpha, sw, sh, 2);
    if (c.transFlag && !c.alpha) SetKeyQuarter(src);
    const BlitParams params = {c.mode, c.param, 0xFFFFFF, {0, 0, w, h}};
    const RECT full = {0, 0, w, h};
    for (auto _ : state) {
        if (c.stretched)
            CompositeMemImgScaledWith(params, &dst.view, &src.view, &full, c.transFlag, nullptr);
        else
            CompositeMemImgWith(params, &dst.view, &src.view, 0, 0, c.transFlag, nullptr);
        benchmark::DoNotOptimize(dst.view.pixels[0]);
    }
    SetRate(state, w, h);
}

#ifdef QUILLORN_HAVE_PIXMAN
void RunPixman(benchmark::State& state, const Case& c, int type, int w, int h) {
    const bool sixteen = type == 0;
    const int sw = c.stretched ? w / 4 : w, sh = c.stretched ? h / 4 : h;
    std::vector<uint32_t> d((size_t)w * h), s((size_t)sw * sh);
    std::mt19937 rng(3);
    for (auto& v : d)
        v = rng();
    for (auto& v : s)
        v = rng();
    const pixman_format_code_t df = sixteen ? PIXMAN_r5g6b5 : PIXMAN_x8r8g8b8;
    const pixman_format_code_t sf = c.argb ? PIXMAN_a8r8g8b8 : df;
    pixman_image_t* dst = pixman_image_create_bits(df, w, h, d.data(), sixteen ? w * 2 : w * 4);
    pixman_image_t* src =
        pixman_image_create_bits(sf, sw, sh, s.data(), sf == PIXMAN_r5g6b5 ? sw * 2 : sw * 4);
    if (c.stretched) {
        pixman_transform_t t;
        pixman_transform_init_scale(&t, pixman_int_to_fixed(sw) / w, pixman_int_to_fixed(sh) / h);
        pixman_image_set_transform(src, &t);
        pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
    }
    pixman_image_t* mask = nullptr;
    if (c.mask < 256) {
        pixman_color_t colour = {0, 0, 0, (uint16_t)(c.mask * 257)};
        mask = pixman_image_create_solid_fill(&colour);
    }
    for (auto _ : state) {
        pixman_image_composite32(c.op, src, mask, dst, 0, 0, 0, 0, 0, 0, w, h);
        benchmark::DoNotOptimize(d[0]);
    }
    if (mask) pixman_image_unref(mask);
    pixman_image_unref(src);
    pixman_image_unref(dst);
    SetRate(state, w, h);
}
#endif

std::string CaseKey(const Case& c, int type, int w, int h) {
    return std::string(type == 0 ? "16bit/" : "32bit/") + c.name + "/" + std::to_string(w) + "x" +
           std::to_string(h);
}

void RegisterAll() {
    const int sizes[][2] = {{64, 64}, {640, 480}};
    for (int type = 0; type < 2; ++type)
        for (const auto& size : sizes)
            for (const Case& c : kCases) {
                const int w = size[0], h = size[1];
                const std::string key = CaseKey(c, type, w, h);
                benchmark::RegisterBenchmark(("Blit/" + key).c_str(), [&c, type, w, h](benchmark::State& st) {
                    RunBlit(st, c, type, w, h);
                })->Unit(benchmark::kMicrosecond);
#ifdef QUILLORN_HAVE_PIXMAN
                benchmark::RegisterBenchmark(("Pixman/" + key).c_str(), [&c, type, w,
                                                                         h](benchmark::State& st) {
                    RunPixman(st, c, type, w, h);
                })->Unit(benchmark::kMicrosecond);
#endif
            }
}

// Clearing the whole 640x480 target to one colour.
void BM_Clear(benchmark::State& state) {
    Image dst((int)state.range(0), false, 640, 480, 1);
    for (auto _ : state) {
        PaintMemImgRect(&dst.view, nullptr, 0x00123456);
        benchmark::DoNotOptimize(dst.view.pixels[0]);
    }
    SetRate(state, 640, 480);
}
BENCHMARK(BM_Clear)->ArgName("type")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The scaled blitter at the same output size, mirrored (so the 1:1 hand-over is not taken).
void BM_CompositeMirrored(benchmark::State& state) {
    const int type = (int)state.range(0), mode = (int)state.range(1), param = (int)state.range(2);
    BuildBlendTables();
    Image dst(type, false, 640, 480, 1), src(type, false, 640, 480, 2);
    SetKeyQuarter(src);
    const BlitParams params = {mode, param, 0xFFFFFF, {0, 0, 640, 480}};
    const RECT mirrored = {640, 0, 0, 480};
    for (auto _ : state) {
        CompositeMemImgScaledWith(params, &dst.view, &src.view, &mirrored, 1, nullptr);
        benchmark::DoNotOptimize(dst.view.pixels[0]);
    }
    SetRate(state, 640, 480);
}
BENCHMARK(BM_CompositeMirrored)
    ->ArgNames({"type", "mode", "p"})
    ->Args({0, 0, 0})
    ->Args({0, 1, 100})
    ->Args({1, 0, 0})
    ->Args({1, 1, 100})
    ->Unit(benchmark::kMicrosecond);

// Keeps every run's time and prints the blitter beside pixman at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedCPUTime();
    }
    void PrintRatios() const {
        std::printf("\n%-40s %12s %12s %8s\n", "case (cpu time, us)", "blitter", "pixman", "ratio");
        for (const auto& [name, t] : times) {
            if (name.rfind("Blit/", 0) != 0) continue;
            const std::string key = name.substr(5);
            const auto p = times.find("Pixman/" + key);
            if (p == times.end()) continue;
            std::printf("%-40s %12.2f %12.2f %8.2f%s\n", key.c_str(), t, p->second, p->second / t,
                        p->second >= t ? "" : "  (pixman ahead)");
        }
    }

  private:
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv) {
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
