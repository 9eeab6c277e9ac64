// Compares decoded movie frames with the pictures the test writer encoded.
#pragma once

#include "image/loaded_image.h"
#include "tests/support/theora_writer.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// The codec is lossy: at the quality the writer uses, a decoded frame stays above this floor
// against the picture that was encoded (measured over the three colour channels).
constexpr double kPsnrFloorDb = 30.0;

// Rows of 32-bit X8R8G8B8 or 16-bit R5G6B5 pixels.
struct PixelRows {
    const uint8_t* pixels;
    size_t pitch;
    int bytesPerPixel;
};

inline PixelRows RowsOf(const LoadedImage& image) {
    return {static_cast<const uint8_t*>(image.pixels), image.pitch, 4};
}

// Blue, green, red of one pixel.
inline void ReadBgr(const PixelRows& rows, int x, int y, double out[3]) {
    const uint8_t* p = rows.pixels + size_t(y) * rows.pitch + size_t(x) * rows.bytesPerPixel;
    if (rows.bytesPerPixel == 4) {
        for (int c = 0; c < 3; ++c)
            out[c] = p[c];
        return;
    }
    uint16_t v;
    std::memcpy(&v, p, 2);
    const int r = v >> 11, g = (v >> 5) & 63, b = v & 31;
    out[0] = (b << 3) | (b >> 2);
    out[1] = (g << 2) | (g >> 4);
    out[2] = (r << 3) | (r >> 2);
}

// Source picture of a frame in RGB, converted the way the frame image's paths do, each chroma
// sample covering the pixels its plane's scale gives it.
inline double PsnrAgainstSource(const PixelRows& rows, const TheoraMovieSpec& spec, int frame) {
    SourcePicture p = MakeSourcePicture(spec, frame);
    const int columnShift = p.chromaWidth < p.width, rowShift = p.chromaHeight < p.height;
    double squared = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            double l = (p.y[size_t(y) * p.width + x] - 16) * 1.164;
            const size_t c = size_t(y >> rowShift) * p.chromaWidth + (x >> columnShift);
            double cb = p.cb[c] - 128.0;
            double cr = p.cr[c] - 128.0;
            double want[3] = {l + 2.018 * cb, l - 0.391 * cb - 0.813 * cr, l + 1.596 * cr};
            double got[3];
            ReadBgr(rows, x, y, got);
            for (int c = 0; c < 3; ++c) {
                double w = std::fmin(255.0, std::fmax(0.0, want[c]));
                squared += (got[c] - w) * (got[c] - w);
            }
        }
    double mse = squared / (3.0 * p.width * p.height);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}
inline double PsnrAgainstSource(const LoadedImage& image, const TheoraMovieSpec& spec, int frame) {
    return PsnrAgainstSource(RowsOf(image), spec, frame);
}

// The source frame the pixels are closest to.
inline int BestMatchingFrame(const PixelRows& rows, const TheoraMovieSpec& spec) {
    int best = -1;
    double bestPsnr = -1;
    for (int f = 0; f < spec.frames; ++f) {
        double psnr = PsnrAgainstSource(rows, spec, f);
        if (psnr > bestPsnr) bestPsnr = psnr, best = f;
    }
    return best;
}
inline int BestMatchingFrame(const LoadedImage& image, const TheoraMovieSpec& spec) {
    return BestMatchingFrame(RowsOf(image), spec);
}
