// The blitter per blend mode on 16-bit and 32-bit targets at 64x64 and 640x480, plain, stretched,
// mirrored and through a source's run map, each beside pixman's nearest operator drawing the same
// pictures: the same target, and the same source in pixman's layout (a key colour becomes clear
// pixels, alpha is premultiplied). A table of the ratios is printed at the end (pixman's time over
// ours: above 1 means the blitter is faster).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "image/blend_tables.h"
#include "image/memimg.h"
#include "softrender/blit.h"

#ifdef QUILLORN_HAVE_PIXMAN
#include <pixman.h>
#endif

namespace {

// What a source picture holds besides its colours.
enum class Kind {
    Plain, // colours only (a target, or a source drawn without its key)
    Keyed, // every fourth 8-pixel run is the key colour
    Alpha  // a quarter clear, a quarter opaque, the rest partly transparent
};
constexpr uint32_t kKey16 = 0xF81F, kKey32 = 0x00FF00FF;

// One picture as the blitter takes it and as pixman takes it.
struct Picture {
    MEMIMG view{};
    std::vector<uint32_t> pixmanPixels;
    int pixmanStride = 0; // bytes
    bool pixmanAlpha = false;

    Picture(int type, Kind kind, int w, int h, uint32_t seed, bool runMap = false) {
        const bool alpha = kind == Kind::Alpha;
        const uint32_t key = type == 0 ? kKey16 : kKey32;
        SetUpMemImg(&view, w, h, -1, kind == Kind::Keyed ? key : 0, type, 0, alpha ? 1 : 0, runMap ? 1 : 0,
                    nullptr);
        std::mt19937 rng(seed);
        const int bpp = type == 0 && !alpha ? 2 : 4;
        for (int y = 0; y < h; ++y) {
            uint8_t* line = view.pixels + y * view.base->pitch;
            for (int x = 0; x < w; ++x) {
                uint32_t v = rng();
                if (alpha) {
                    const uint32_t a = (v >> 24) < 64 ? 0 : (v >> 24) < 128 ? 255 : (v >> 24);
                    v = type == 0 ? (v & 0xFFFF) | a << 16 : (v & 0xFFFFFF) | a << 24;
                } else if (type == 1) {
                    v &= 0xFFFFFF;
                }
                if (kind == Kind::Keyed) {
                    if ((x / 8 + y) % 4 == 0)
                        v = key;
                    else if ((v & (type == 0 ? 0xFFFF : 0xFFFFFF)) == key)
                        v ^= 1;
                }
                std::memcpy(line + x * bpp, &v, bpp);
            }
        }
        // The run map as the image conversion builds it (with its line values for a source with alpha).
        if (runMap) {
            BuildMemImgRunMap(&view);
            view.base->runMapValid = 1;
        }
        // pixman's copy: the same bytes for a plain picture; otherwise premultiplied 8-bit channels
        // with alpha, the key colour clear.
        pixmanAlpha = kind != Kind::Plain;
        if (!pixmanAlpha) {
            pixmanStride = view.base->pitch;
            pixmanPixels.resize((size_t)pixmanStride * h / 4);
            std::memcpy(pixmanPixels.data(), view.pixels, (size_t)pixmanStride * h);
            return;
        }
        pixmanStride = w * 4;
        pixmanPixels.resize((size_t)w * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint32_t v = 0;
                std::memcpy(&v, view.pixels + y * view.base->pitch + x * bpp, bpp);
                uint32_t r, g, b, a = 255;
                if (type == 0) {
                    const uint32_t c = v & 0xFFFF;
                    r = (c >> 11) << 3 | (c >> 13);
                    g = ((c >> 5) & 63) << 2 | ((c >> 9) & 3);
                    b = (c & 31) << 3 | ((c >> 2) & 7);
                    if (alpha) a = (v >> 16) & 255;
                } else {
                    r = (v >> 16) & 255;
                    g = (v >> 8) & 255;
                    b = v & 255;
                    if (alpha) a = v >> 24;
                }
                if (kind == Kind::Keyed && (type == 0 ? (v & 0xFFFF) : (v & 0xFFFFFF)) == key) a = 0;
                r = (r * a + 127) / 255;
                g = (g * a + 127) / 255;
                b = (b * a + 127) / 255;
                pixmanPixels[(size_t)y * w + x] = a << 24 | r << 16 | g << 8 | b;
            }
    }
    ~Picture() { DropMemImgView(&view); }
};

void SetRate(benchmark::State& state, int w, int h) {
    state.counters["Mpix/s"] =
        benchmark::Counter((double)state.iterations() * w * h / 1e6, benchmark::Counter::kIsRate);
}

// How the source lands on the target.
enum class Shape {
    Plain,     // at the top-left, one pixel per pixel
    Stretched, // a quarter-size source stretched over the target
    Mirrored,  // a source of the target's size drawn right to left (the scaled blitter)
    RunMap     // at the top-left, through the source's run map
};

// One blitter case and the pixman operator nearest to it.
struct Case {
    const char* name;
    int mode, param, transFlag;
    Kind kind;
    Shape shape;
#ifdef QUILLORN_HAVE_PIXMAN
    pixman_op_t op;
    int mask; // constant mask alpha, 256 for none
#endif
};

#ifdef QUILLORN_HAVE_PIXMAN
#define NEAREST(op, mask) , op, mask
#else
#define NEAREST(op, mask)
#endif

const Case kCases[] = {
    {"copy", 0, 0, 0, Kind::Plain, Shape::Plain NEAREST(PIXMAN_OP_SRC, 256)},
    {"keyed_copy", 0, 0, 1, Kind::Keyed, Shape::Plain NEAREST(PIXMAN_OP_OVER, 256)},
    {"alpha_keyed", 0, 0, 1, Kind::Alpha, Shape::Plain NEAREST(PIXMAN_OP_OVER, 256)},
    {"alpha", 0, 0, 0, Kind::Alpha, Shape::Plain NEAREST(PIXMAN_OP_OVER, 256)},
    {"blend_100", 1, 100, 1, Kind::Keyed, Shape::Plain NEAREST(PIXMAN_OP_OVER, 100)},
    {"blend_128", 1, 128, 1, Kind::Keyed, Shape::Plain NEAREST(PIXMAN_OP_OVER, 128)},
    {"alpha_blend_100", 1, 100, 1, Kind::Alpha, Shape::Plain NEAREST(PIXMAN_OP_OVER, 100)},
    {"add_200", 2, 200, 1, Kind::Keyed, Shape::Plain NEAREST(PIXMAN_OP_ADD, 200)},
    {"add_255", 2, 255, 1, Kind::Keyed, Shape::Plain NEAREST(PIXMAN_OP_ADD, 256)},
    {"sub_200", 3, 200, 1, Kind::Keyed, Shape::Plain NEAREST(PIXMAN_OP_DIFFERENCE, 200)},
    {"sub_255", 3, 255, 1, Kind::Keyed, Shape::Plain NEAREST(PIXMAN_OP_DIFFERENCE, 256)},
    {"mul", 4, 0, 1, Kind::Keyed, Shape::Plain NEAREST(PIXMAN_OP_MULTIPLY, 256)},
    {"invert_100", 10, 100, 1, Kind::Keyed, Shape::Plain NEAREST(PIXMAN_OP_OVER, 100)},
    {"mulblend_100", 11, 100, 1, Kind::Keyed, Shape::Plain NEAREST(PIXMAN_OP_MULTIPLY, 100)},
    {"stretched_copy", 0, 0, 0, Kind::Plain, Shape::Stretched NEAREST(PIXMAN_OP_SRC, 256)},
    {"stretched_blend_100", 1, 100, 0, Kind::Plain, Shape::Stretched NEAREST(PIXMAN_OP_OVER, 100)},
    {"mirrored_copy", 0, 0, 0, Kind::Plain, Shape::Mirrored NEAREST(PIXMAN_OP_SRC, 256)},
    {"mirrored_keyed_copy", 0, 0, 1, Kind::Keyed, Shape::Mirrored NEAREST(PIXMAN_OP_OVER, 256)},
    {"mirrored_blend_100", 1, 100, 1, Kind::Keyed, Shape::Mirrored NEAREST(PIXMAN_OP_OVER, 100)},
    {"mirrored_alpha", 0, 0, 1, Kind::Alpha, Shape::Mirrored NEAREST(PIXMAN_OP_OVER, 256)},
    {"runmap_keyed_copy", 0, 0, 1, Kind::Keyed, Shape::RunMap NEAREST(PIXMAN_OP_OVER, 256)},
    {"runmap_alpha", 0, 0, 1, Kind::Alpha, Shape::RunMap NEAREST(PIXMAN_OP_OVER, 256)},
    {"runmap_blend_100", 1, 100, 1, Kind::Keyed, Shape::RunMap NEAREST(PIXMAN_OP_OVER, 100)},
    {"runmap_alpha_blend_100", 1, 100, 1, Kind::Alpha, Shape::RunMap NEAREST(PIXMAN_OP_OVER, 100)},
    {"runmap_add_200", 2, 200, 1, Kind::Keyed, Shape::RunMap NEAREST(PIXMAN_OP_ADD, 200)},
    {"runmap_alpha_add_200", 2, 200, 1, Kind::Alpha, Shape::RunMap NEAREST(PIXMAN_OP_ADD, 200)},
    {"runmap_mul", 4, 0, 1, Kind::Keyed, Shape::RunMap NEAREST(PIXMAN_OP_MULTIPLY, 256)},
};

int SourceWidth(const Case& c, int w) {
    return c.shape == Shape::Stretched ? w / 4 : w;
}
int SourceHeight(const Case& c, int h) {
    return c.shape == Shape::Stretched ? h / 4 : h;
}

void RunBlit(benchmark::State& state, const Case& c, int type, int w, int h) {
    BuildBlendTables();
    Picture dst(type, Kind::Plain, w, h, 1);
    Picture src(type, c.kind, SourceWidth(c, w), SourceHeight(c, h), 2, c.shape == Shape::RunMap);
    const BlitParams params = {c.mode, c.param, 0xFFFFFF, {0, 0, w, h}};
    const RECT rect = c.shape == Shape::Mirrored ? RECT{w, 0, 0, h} : RECT{0, 0, w, h};
    for (auto _ : state) {
        if (c.shape == Shape::Stretched || c.shape == Shape::Mirrored)
            CompositeMemImgScaledWith(params, &dst.view, &src.view, &rect, c.transFlag, nullptr);
        else
            CompositeMemImgWith(params, &dst.view, &src.view, 0, 0, c.transFlag, nullptr);
        benchmark::DoNotOptimize(dst.view.pixels[0]);
    }
    SetRate(state, w, h);
}

#ifdef QUILLORN_HAVE_PIXMAN
void RunPixman(benchmark::State& state, const Case& c, int type, int w, int h) {
    const bool sixteen = type == 0;
    const int sw = SourceWidth(c, w), sh = SourceHeight(c, h);
    Picture d(type, Kind::Plain, w, h, 1);
    Picture s(type, c.kind, sw, sh, 2);
    const pixman_format_code_t df = sixteen ? PIXMAN_r5g6b5 : PIXMAN_x8r8g8b8;
    const pixman_format_code_t sf = s.pixmanAlpha ? PIXMAN_a8r8g8b8 : df;
    pixman_image_t* dst = pixman_image_create_bits(df, w, h, d.pixmanPixels.data(), d.pixmanStride);
    pixman_image_t* src = pixman_image_create_bits(sf, sw, sh, s.pixmanPixels.data(), s.pixmanStride);
    if (c.shape == Shape::Stretched) {
        pixman_transform_t t;
        pixman_transform_init_scale(&t, pixman_int_to_fixed(sw) / w, pixman_int_to_fixed(sh) / h);
        pixman_image_set_transform(src, &t);
        pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
    } else if (c.shape == Shape::Mirrored) {
        pixman_transform_t t;
        pixman_transform_init_scale(&t, pixman_int_to_fixed(-1), pixman_int_to_fixed(1));
        pixman_transform_translate(&t, nullptr, pixman_int_to_fixed(w), 0);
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
        benchmark::DoNotOptimize(d.pixmanPixels[0]);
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
    Picture dst((int)state.range(0), Kind::Plain, 640, 480, 1);
    for (auto _ : state) {
        PaintMemImgRect(&dst.view, nullptr, 0x00123456);
        benchmark::DoNotOptimize(dst.view.pixels[0]);
    }
    SetRate(state, 640, 480);
}
BENCHMARK(BM_Clear)->ArgName("type")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    RegisterAll();
    // The blitter beside pixman; with repetitions, each side's fastest.
    const ratiobench::RatioTable table = {
        .heading = "case (cpu time, us; best repetition)",
        .caseWidth = 44,
        .timeWidth = 12,
        .first = "Blit/",
        .firstLabel = "blitter",
        .second = "Pixman/",
        .secondLabel = "pixman",
        .ratio = [](double blitter, double pixman) { return pixman / blitter; },
        .note = [](double blitter, double pixman) { return pixman >= blitter ? "" : "  (pixman ahead)"; }};
    return ratiobench::RunWithRatios(argc, argv, table);
}
