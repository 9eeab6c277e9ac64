/*
 * Implements the RGB canvas that make_data draws its pictures on, plus text drawn with FreeType
 * from a face chosen through fontconfig. Each pixel has a colour in px_ and a flag in opaque_.
 * Every coloured write goes through Opaque, so a painted pixel never holds pure black, while
 * clearPixel and unpainted pixels keep kClear. blend and paste read the flag to choose between
 * mixing, replacing and skipping. writeBmp writes px_ as a 24-bit BMP in which black marks the
 * transparent pixels, and the font face is opened lazily on first use and kept in globals for the
 * rest of the run.
 */
#include "tools/make_data/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

// Linear mix per channel, rounded to nearest; t is clamped first, so values outside 0..1 give a or
// b. Example: a=(0,0,0), b=(250,250,250), t=0.15 gives 37.5 per channel, which rounds to 38.
Rgb MixRgb(Rgb a, Rgb b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return Rgb{uint8_t(std::lround(a.r + (b.r - a.r) * t)), uint8_t(std::lround(a.g + (b.g - a.g) * t)),
               uint8_t(std::lround(a.b + (b.b - a.b) * t))};
}

// Multiplies each channel by k and clamps to 0..255, so brightening cannot wrap around:
// (200,100,50) scaled by 1.5 gives (255,150,75).
Rgb ScaleRgb(Rgb c, double k) {
    auto s = [k](int v) { return uint8_t(std::clamp<long>(std::lround(v * k), 0, 255)); };
    return Rgb{s(c.r), s(c.g), s(c.b)};
}

// Only a colour whose every channel would fall to zero in 16-bit form is replaced, always by the
// same dark grey: (7,3,7) becomes (16,16,20), while kInk (28,28,40) passes unchanged.
Rgb Opaque(Rgb c) {
    // R5G6B5 drops the low 3 (red, blue) and 2 (green) bits.
    if (c.r < 8 && c.g < 4 && c.b < 8) return Rgb{16, 16, 20};
    return c;
}

// A black fill leaves every pixel transparent; any other fill is passed through Opaque and marks
// every pixel opaque.
Canvas::Canvas(int w, int h, Rgb fill) : w_(w), h_(h), px_(size_t(w) * h, fill), opaque_(size_t(w) * h, 0) {
    if (fill.r || fill.g || fill.b) {
        std::fill(px_.begin(), px_.end(), Opaque(fill));
        std::fill(opaque_.begin(), opaque_.end(), 1);
    }
}

// Reads outside the canvas return kClear, the same value a transparent pixel holds.
Rgb Canvas::get(int x, int y) const {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return kClear;
    return px_[size_t(y) * w_ + x];
}

// Off-canvas writes are dropped silently, so the shapes below may reach past the edges and rely on
// this for clipping.
void Canvas::set(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
    px_[size_t(y) * w_ + x] = Opaque(c);
    opaque_[size_t(y) * w_ + x] = 1;
}

void Canvas::clearPixel(int x, int y) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
    px_[size_t(y) * w_ + x] = kClear;
    opaque_[size_t(y) * w_ + x] = 0;
}

// Transparent pixels get no partial mix: coverage of 0.5 or more paints the full colour and
// anything lower leaves them transparent. Opaque pixels are mixed by a, and non-positive a does
// nothing.
void Canvas::blend(int x, int y, Rgb c, double a) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_ || a <= 0) return;
    size_t i = size_t(y) * w_ + x;
    if (!opaque_[i]) {
        if (a >= 0.5) set(x, y, c);
        return;
    }
    px_[i] = Opaque(MixRgb(px_[i], c, a));
}

void Canvas::fillRect(int x0, int y0, int x1, int y1, Rgb c) {
    // Half-open: columns x1 and rows y1 are excluded, and the bounds are clipped to the canvas
    // before looping.
    for (int y = std::max(0, y0); y < std::min(h_, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(w_, x1); ++x)
            set(x, y, c);
}

void Canvas::fillRectV(int x0, int y0, int x1, int y1, Rgb top, Rgb bottom) {
    for (int y = std::max(0, y0); y < std::min(h_, y1); ++y) {
        // The gradient runs from row y0 (top) to row y1-1 (bottom) and is computed from the
        // unclipped y0, so clipping does not shift the colours. With y0=0 and y1=200, row 199 gets
        // t=1. A one-row rectangle takes top.
        Rgb c = MixRgb(top, bottom, y1 - y0 > 1 ? double(y - y0) / (y1 - y0 - 1) : 0.0);
        for (int x = std::max(0, x0); x < std::min(w_, x1); ++x)
            set(x, y, c);
    }
}

// Four strips of thickness t laid inside the rectangle; the corner squares are painted twice, and
// the later write simply wins.
void Canvas::frameRect(int x0, int y0, int x1, int y1, Rgb c, int t) {
    fillRect(x0, y0, x1, y0 + t, c);
    fillRect(x0, y1 - t, x1, y1, c);
    fillRect(x0, y0, x0 + t, y1, c);
    fillRect(x1 - t, y0, x1, y1, c);
}

void Canvas::fillEllipse(double cx, double cy, double rx, double ry, Rgb c) {
    if (rx <= 0 || ry <= 0) return;
    for (int y = int(std::floor(cy - ry)); y <= int(std::ceil(cy + ry)); ++y)
        for (int x = int(std::floor(cx - rx)); x <= int(std::ceil(cx + rx)); ++x) {
            // A pixel is filled when its centre (x+0.5, y+0.5) lies inside the ellipse; the loops
            // scan the bounding box rounded outward.
            double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
            if (dx * dx + dy * dy <= 1.0) set(x, y, c);
        }
}

void Canvas::fillCircle(double cx, double cy, double r, Rgb c) {
    fillEllipse(cx, cy, r, r, c);
}

void Canvas::ring(double cx, double cy, double r, double t, Rgb c) {
    for (int y = int(std::floor(cy - r)); y <= int(std::ceil(cy + r)); ++y)
        for (int x = int(std::floor(cx - r)); x <= int(std::ceil(cx + r)); ++x) {
            // Keeps pixels whose centre distance d satisfies r-t <= d <= r, so the band of
            // thickness t lies inside radius r.
            double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            if (d <= r && d >= r - t) set(x, y, c);
        }
}

// Scanline fill using the even-odd rule. Each row is sampled at its centre, the edge crossings are
// sorted and filled in pairs, so where the polygon overlaps itself the parts alternate. Fewer than
// three points draw nothing.
void Canvas::fillPolygon(const std::vector<std::pair<double, double>>& pts, Rgb c) {
    if (pts.size() < 3) return;
    double minY = pts[0].second, maxY = pts[0].second;
    for (auto& p : pts) {
        minY = std::min(minY, p.second);
        maxY = std::max(maxY, p.second);
    }
    for (int y = std::max(0, int(std::floor(minY))); y <= std::min(h_ - 1, int(std::ceil(maxY))); ++y) {
        double sy = y + 0.5;
        std::vector<double> xs;
        for (size_t i = 0; i < pts.size(); ++i) {
            auto a = pts[i], b = pts[(i + 1) % pts.size()];
            // A crossing counts when one endpoint is at or below the sample line and the other is
            // strictly above it. Horizontal edges never count, so the division never has a zero
            // denominator.
            if ((a.second <= sy && b.second > sy) || (b.second <= sy && a.second > sy))
                xs.push_back(a.first + (sy - a.second) * (b.first - a.first) / (b.second - a.second));
        }
        std::sort(xs.begin(), xs.end());
        // Fills the pixels whose centres lie in [xa, xb). For xa=2.0 and xb=5.0, the loop runs
        // from ceil(1.5)=2 up to ceil(4.5)=5, giving x=2,3,4. Columns are not clipped here; set
        // discards them.
        for (size_t i = 0; i + 1 < xs.size(); i += 2)
            for (int x = int(std::ceil(xs[i] - 0.5)); x < int(std::ceil(xs[i + 1] - 0.5)); ++x)
                set(x, y, c);
    }
}

void Canvas::line(double x0, double y0, double x1, double y1, double t, Rgb c) {
    double len = std::hypot(x1 - x0, y1 - y0);
    // Stamps discs of diameter t along the segment at two steps per pixel of length, so
    // neighbouring discs overlap. A 10-pixel line gets 20 steps and 21 discs, and a zero-length
    // line still draws its disc.
    int steps = std::max(1, int(len * 2));
    for (int i = 0; i <= steps; ++i) {
        double k = double(i) / steps;
        fillCircle(x0 + (x1 - x0) * k, y0 + (y1 - y0) * k, t / 2, c);
    }
}

// Two crossing rectangles cover everything but the corners, and a circle of radius r, centred r in
// from each corner, rounds them off.
void Canvas::fillRoundRect(int x0, int y0, int x1, int y1, int r, Rgb c) {
    fillRect(x0 + r, y0, x1 - r, y1, c);
    fillRect(x0, y0 + r, x1, y1 - r, c);
    fillCircle(x0 + r, y0 + r, r, c);
    fillCircle(x1 - r, y0 + r, r, c);
    fillCircle(x0 + r, y1 - r, r, c);
    fillCircle(x1 - r, y1 - r, r, c);
}

void Canvas::paste(const Canvas& src, int x, int y, bool mirror) {
    for (int sy = 0; sy < src.h_; ++sy)
        for (int sx = 0; sx < src.w_; ++sx) {
            size_t i = size_t(sy) * src.w_ + sx;
            // Only opaque source pixels are copied. With mirror, source column sx lands at w-1-sx,
            // which flips the picture left to right; set clips and re-applies Opaque.
            if (src.opaque_[i]) set(x + (mirror ? src.w_ - 1 - sx : sx), y + sy, src.px_[i]);
        }
}

// Returns a w x h copy of a region of this canvas; any part of the region that lies outside this
// canvas stays transparent in the result.
Canvas Canvas::cell(int x, int y, int w, int h) const {
    Canvas out(w, h);
    for (int sy = 0; sy < h; ++sy)
        for (int sx = 0; sx < w; ++sx) {
            int px = x + sx, py = y + sy;
            if (px < 0 || py < 0 || px >= w_ || py >= h_) continue;
            size_t i = size_t(py) * w_ + px;
            if (opaque_[i]) out.set(sx, sy, px_[i]);
        }
    return out;
}

// Writes an uncompressed 24-bit BMP: a 14-byte file header and a 40-byte info header, followed by
// the rows bottom-up, each padded to a multiple of 4 bytes.
bool Canvas::writeBmp(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // Example: a width of 33 gives 99 bytes of pixels, which is rounded up to 100.
    int rowBytes = (w_ * 3 + 3) & ~3;
    uint32_t dataSize = uint32_t(rowBytes) * h_;
    uint8_t hdr[54] = {'B', 'M'};
    // Stores v little-endian at byte offset at.
    auto put32 = [&hdr](int at, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            hdr[at + k] = uint8_t(v >> (8 * k));
    };
    // Standard header fields in order: total file size, offset of the pixel data, info header
    // size, width, then a positive height, which means the rows are stored bottom-up.
    put32(2, 54 + dataSize);
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w_));
    put32(22, uint32_t(h_));
    // One plane and 24 bits per pixel; the compression field at offset 30 stays zero, meaning
    // uncompressed.
    hdr[26] = 1;
    hdr[28] = 24;
    put32(34, dataSize);
    // Horizontal and vertical resolution, in pixels per metre.
    put32(38, 2835);
    put32(42, 2835);
    bool ok = std::fwrite(hdr, 1, 54, f) == 54;
    std::vector<uint8_t> row(rowBytes, 0);
    // Rows are written last to first to match the positive height. Transparent pixels hold kClear
    // and come out black. The loop stops at the first short write.
    for (int y = h_ - 1; y >= 0 && ok; --y) {
        for (int x = 0; x < w_; ++x) {
            Rgb c = px_[size_t(y) * w_ + x];
            // BMP stores each pixel's bytes in the order blue, green, red.
            row[x * 3] = c.b;
            row[x * 3 + 1] = c.g;
            row[x * 3 + 2] = c.r;
        }
        ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    // fclose runs even after a failed write, so the file is closed on every path that opened it.
    return std::fclose(f) == 0 && ok;
}

namespace {
// Library and face handles are shared by every text call and kept for the rest of the process;
// nothing here releases them.
FT_Library g_ft = nullptr;
FT_Face g_face = nullptr;

bool OpenFace() {
    // Once a face is open, later calls return at once.
    if (g_face) return true;
    if (FT_Init_FreeType(&g_ft)) return false;
    FcInit();
    // Asks fontconfig for the best match to a family name with Japanese language. Substitution
    // fills in the defaults before matching, and the matched file path is then opened as face
    // index 0.
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>("IPAPGothic:lang=ja"));
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res;
    FcPattern* match = FcFontMatch(nullptr, pat, &res);
    FcChar8* file = nullptr;
    bool ok = false;
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
        ok = FT_New_Face(g_ft, reinterpret_cast<const char*>(file), 0, &g_face) == 0;
    // Both patterns are destroyed whether or not the face opened.
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pat);
    return ok;
}
} // namespace

// Lets callers find out whether the font is available before drawing anything.
bool TextReady() {
    return OpenFace();
}

// Sums the horizontal advances at the given pixel size. Advances are 26.6 fixed point, so >>6
// gives whole pixels: 1280 becomes 20. Characters that fail to load add nothing, and with no face
// the result is 0.
int MeasureText(const std::u32string& text, int pixelSize) {
    if (!OpenFace()) return 0;
    FT_Set_Pixel_Sizes(g_face, 0, pixelSize);
    int w = 0;
    for (char32_t ch : text)
        if (FT_Load_Char(g_face, ch, FT_LOAD_DEFAULT) == 0) w += int(g_face->glyph->advance.x >> 6);
    return w;
}

int DrawText(Canvas& c, const std::u32string& text, int x, int baseline, int pixelSize, Rgb colour, Rgb edge,
             int edgeWidth) {
    if (!OpenFace()) return 0;
    FT_Set_Pixel_Sizes(g_face, 0, pixelSize);
    // Pass 0 runs only when edgeWidth is positive and stamps the outline; pass 1 then blends the
    // glyphs over it, so the fill always lies on top of the edge.
    for (int pass = edgeWidth > 0 ? 0 : 1; pass < 2; ++pass) {
        int pen = x;
        for (char32_t ch : text) {
            // Characters that fail to load are skipped without moving the pen.
            if (FT_Load_Char(g_face, ch, FT_LOAD_RENDER) != 0) continue;
            FT_GlyphSlot g = g_face->glyph;
            for (unsigned row = 0; row < g->bitmap.rows; ++row)
                for (unsigned col = 0; col < g->bitmap.width; ++col) {
                    // Coverage from 0 to 1 taken from the 8-bit grey bitmap, addressed by row
                    // through its pitch.
                    double a = g->bitmap.buffer[row * g->bitmap.pitch + col] / 255.0;
                    if (a <= 0) continue;
                    // Each glyph bitmap sits bitmap_left to the right of the pen and bitmap_top
                    // above the baseline.
                    int px = pen + g->bitmap_left + int(col), py = baseline - g->bitmap_top + int(row);
                    if (pass == 0) {
                        // Pixels under 0.3 coverage get no edge. Every other pixel stamps an
                        // opaque square of side 2*edgeWidth+1 in the edge colour.
                        if (a < 0.3) continue;
                        for (int dy = -edgeWidth; dy <= edgeWidth; ++dy)
                            for (int dx = -edgeWidth; dx <= edgeWidth; ++dx)
                                c.set(px + dx, py + dy, edge);
                    } else {
                        // Where pass 0 has already made the pixel opaque, this mixes by coverage;
                        // on transparent pixels, blend paints only at coverage 0.5 or more.
                        c.blend(px, py, colour, a);
                    }
                }
            pen += int(g->advance.x >> 6);
        }
        // Returns how far the fill pass moved the pen from x.
        if (pass == 1) return pen - x;
    }
    return 0;
}
