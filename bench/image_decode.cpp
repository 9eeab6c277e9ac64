// Decoding a 640x480 PNG and JPEG through the engine against libpng and libjpeg on their own, in the
// same run. Target: the engine takes at most 1.1 times as long.
#include <benchmark/benchmark.h>

#include <png.h>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <jpeglib.h>
#include <string>
#include <vector>

#include "core/file_layer.h"
#include "image/image_decode.h"

namespace {

std::vector<uint8_t> Picture(const char* name) {
    // Returns the named file's bytes from the build directory; when the file is missing it is
    // first made with ImageMagick, its format taken from the name's extension, with a fixed seed
    // so every run decodes the same picture. A failed command gives an empty vector.
    const std::string path = std::string(QUILLORN_BINARY_DIR) + "/" + name;
    std::ifstream probe(path, std::ios::binary);
    if (!probe) {
        const std::string cmd =
            "/usr/bin/convert -size 640x480 -seed 7 plasma:fractal -quality 90 '" + path + "'";
        if (std::system(cmd.c_str()) != 0) return {};
    }
    std::ifstream in(path, std::ios::binary);
    // Called on every read, so it has run before any engine decode in the same process.
    FillStreamFunctionTables();
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void EngineDecode(benchmark::State& state, const char* name) {
    const std::vector<uint8_t> file = Picture(name);
    // Skipped before the loop starts, so the loop runs no iterations.
    if (file.empty()) state.SkipWithError("no picture");
    for (auto _ : state) {
        // Starts zeroed each iteration, because FreeLoadedImage runs even after a failed decode.
        LoadedImage image{};
        // Any non-zero return counts as a failed decode.
        if (LoadImageFromSource(nullptr, file.data(), (uint32_t)file.size(), 1, &image, 0) != 0)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.pixels);
        FreeLoadedImage(&image);
    }
}

// An in-memory file for libpng to read: `at` is the offset of the next unread byte and never
// passes `size`.
struct PngMemory {
    const uint8_t* data;
    size_t size, at;
};

void PngRead(png_structp png, png_bytep out, png_size_t n) {
    PngMemory* m = (PngMemory*)png_get_io_ptr(png);
    // png_error does not return, so no bytes past the end are copied.
    if (m->at + n > m->size) png_error(png, "short");
    std::memcpy(out, m->data + m->at, n);
    m->at += n;
}

void LibpngDecode(benchmark::State& state) {
    const std::vector<uint8_t> file = Picture("bench_640x480.png");
    for (auto _ : state) {
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        PngMemory m{file.data(), file.size(), 0};
        png_set_read_fn(png, &m, PngRead);
        png_read_info(png, info);
        // These transforms only reach the row size once png_read_update_info has run; for example,
        // a 640-wide 3-channel row is 1920 bytes, 921,600 for 480 rows.
        png_set_strip_16(png);
        png_set_packing(png);
        png_read_update_info(png, info);
        const size_t rowBytes = png_get_rowbytes(png, info);
        const png_uint_32 height = png_get_image_height(png, info);
        std::vector<uint8_t> pixels(rowBytes * height);
        std::vector<png_bytep> rows(height);
        for (png_uint_32 y = 0; y < height; y++)
            rows[y] = pixels.data() + y * rowBytes;
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
        benchmark::DoNotOptimize(pixels.data());
        // Setup and teardown happen inside each iteration, so they are timed just as the engine's
        // are.
        png_destroy_read_struct(&png, &info, nullptr);
    }
}

void LibjpegDecode(benchmark::State& state) {
    const std::vector<uint8_t> file = Picture("bench_640x480.jpg");
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, file.data(), (unsigned long)file.size());
        // TRUE demands a full image and does not accept a tables-only stream.
        jpeg_read_header(&cinfo, TRUE);
        jpeg_start_decompress(&cinfo);
        // The output size is only known after jpeg_start_decompress.
        const size_t rowBytes = (size_t)cinfo.output_width * cinfo.output_components;
        std::vector<uint8_t> pixels(rowBytes * cinfo.output_height);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = pixels.data() + cinfo.output_scanline * rowBytes;
            // One row per call; the call advances output_scanline.
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(pixels.data());
    }
}

} // namespace

// Each engine case is registered just before its library baseline, so the two are compared in the
// same run.
BENCHMARK_CAPTURE(EngineDecode, png, "bench_640x480.png")->Unit(benchmark::kMillisecond);
BENCHMARK(LibpngDecode)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EngineDecode, jpeg, "bench_640x480.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK(LibjpegDecode)->Unit(benchmark::kMillisecond);
