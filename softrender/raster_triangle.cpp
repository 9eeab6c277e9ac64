// Triangle set-up, scan conversion and the copy spans.
#include <algorithm>
#include <climits>
#include <cstring>

#include "core/maths.h"
#include "image/blend_tables.h"
#include "softrender/blit_kernels.h"
#include "softrender/raster.h"
#include "softrender/raster_pixels.h"

namespace {

constexpr int32_t kOne = 1 << 18;

// 32-bit wrap-around arithmetic.
inline int32_t Add(int32_t a, int32_t b) {
    return (int32_t)((uint32_t)a + (uint32_t)b);
}
inline int32_t Sub(int32_t a, int32_t b) {
    return (int32_t)((uint32_t)a - (uint32_t)b);
}
inline int32_t Mul(int32_t a, int32_t b) {
    return (int32_t)((uint32_t)a * (uint32_t)b);
}
// Whole part of a 14.18 value, rounded toward zero.
inline int32_t Whole(int32_t v) {
    return v / kOne;
}

struct Segment {
    int32_t x, slope, rows, startRow;
};

struct Side {
    Segment seg[2];
    int32_t count;
};

struct Setup {
    int32_t dudx, dvdx, dudy, dvdy;
    int32_t refX, refY, refU, refV;
    int32_t startY;
    Side left, right;
};

Segment MakeSegment(int32_t x0, int32_t x1, int32_t rows) {
    return {x0, Sub(x1, x0) / rows, rows, 0};
}

// False when nothing is to be drawn (zero area).
bool SetUpTriangle(const RasterVertex verts[3], Setup* s) {
    int32_t X[3], Y[3], U[3], V[3], yi[3];
    for (int k = 0; k < 3; ++k) {
        X[k] = Add(Mul(verts[k].x, kOne), kOne / 2);
        Y[k] = Add(Mul(verts[k].y, kOne), kOne / 2);
        U[k] = Mul(verts[k].u, kOne);
        V[k] = Mul(verts[k].v, kOne);
        yi[k] = verts[k].y;
    }
    int a[3] = {0, 1, 2}, b[3] = {0, 1, 2};
    for (int i = 0; i < 2; ++i) {
        for (int j = i + 1; j < 3; ++j) {
            if (X[a[i]] > X[a[j]]) {
                const int t = a[i];
                a[i] = a[j];
                a[j] = t;
            }
            if (Y[b[i]] > Y[b[j]]) {
                const int t = b[i];
                b[i] = b[j];
                b[j] = t;
            }
        }
    }
    const int32_t dx1 = Whole(Sub(X[a[1]], X[a[0]])), dx2 = Whole(Sub(X[a[2]], X[a[0]]));
    const int32_t dy1 = Whole(Sub(Y[a[1]], Y[a[0]])), dy2 = Whole(Sub(Y[a[2]], Y[a[0]]));
    const int32_t du1 = Whole(Sub(U[a[1]], U[a[0]])), du2 = Whole(Sub(U[a[2]], U[a[0]]));
    const int32_t dv1 = Whole(Sub(V[a[1]], V[a[0]])), dv2 = Whole(Sub(V[a[2]], V[a[0]]));
    const int32_t area = Sub(Mul(dy1, dx2), Mul(dy2, dx1));
    if (area == 0) return false;
    const double da = (double)area;
    s->dudx = TruncateDoubleToInt((double)Sub(Mul(dy1, du2), Mul(dy2, du1)) * 262144.0 / da);
    s->dudy = TruncateDoubleToInt((double)Sub(Mul(du1, dx2), Mul(dx1, du2)) * 262144.0 / da);
    s->dvdx = TruncateDoubleToInt((double)Sub(Mul(dy1, dv2), Mul(dy2, dv1)) * 262144.0 / da);
    s->dvdy = TruncateDoubleToInt((double)Sub(Mul(dv1, dx2), Mul(dx1, dv2)) * 262144.0 / da);
    s->refX = Whole(X[a[0]]);
    s->refY = Whole(Y[a[0]]);
    s->refU = U[a[0]];
    s->refV = V[a[0]];

    const int t = b[0], m = b[1], n = b[2];
    s->startY = Whole(Y[t]);
    if (Y[t] == Y[m]) {
        const int l = X[t] > X[m] ? m : t;
        const int r = X[t] > X[m] ? t : m;
        const int32_t rows = yi[n] - yi[t];
        s->left = {{MakeSegment(X[l], X[n], rows)}, 1};
        s->right = {{MakeSegment(X[r], X[n], rows)}, 1};
    } else if (Y[m] == Y[n]) {
        const int r = X[m] > X[n] ? m : n;
        const int l = r == m ? n : m;
        const int32_t rows = yi[m] - yi[t];
        s->left = {{MakeSegment(X[t], X[l], rows)}, 1};
        s->right = {{MakeSegment(X[t], X[r], rows)}, 1};
    } else {
        const double q1 = (double)Sub(X[m], X[t]) / ((double)Sub(Y[m], Y[t]) * (1.0 / 262144.0));
        const double q2 = (double)Sub(X[n], X[t]) / ((double)Sub(Y[n], Y[t]) * (1.0 / 262144.0));
        const Segment whole = MakeSegment(X[t], X[n], yi[n] - yi[t]);
        const Segment upper = MakeSegment(X[t], X[m], yi[m] - yi[t]);
        if (q1 < q2) {
            Segment lower = MakeSegment(X[m], X[n], yi[n] - yi[m]);
            lower.startRow = Whole(Y[m]);
            s->left = {{upper, lower}, 2};
            s->right = {{whole}, 1};
        } else {
            const Segment lower = MakeSegment(Add(X[m], 1), X[n], yi[n] - yi[m]);
            s->left = {{whole}, 1};
            s->right = {{upper, lower}, 2};
        }
    }
    return true;
}

// Calls span(y, x0, x1) for each visited row's clipped span (x1 exclusive).
template <class Span> void WalkTriangle(const Setup& s, const RECT& area, Span span) {
    int32_t y = s.startY;
    int li = 0, ri = 0;
    int32_t lx = s.left.seg[0].x, rx = s.right.seg[0].x;
    int32_t lrows = s.left.seg[0].rows, rrows = s.right.seg[0].rows;
    for (;;) {
        const int32_t xl = Whole(lx), xr = Whole(rx);
        const int32_t x0 = xl < area.left ? (int32_t)area.left : xl;
        if (!(y < area.top || y >= area.bottom || x0 >= area.right || xr < x0)) {
            const int32_t end = xr < area.right ? xr + 1 : (int32_t)area.right;
            span(y, x0, end);
        }
        lx = Add(lx, s.left.seg[li].slope);
        rx = Add(rx, s.right.seg[ri].slope);
        ++y;
        --lrows;
        --rrows;
        if (lrows == 0) {
            if (li + 1 >= s.left.count) return;
            ++li;
            lx = s.left.seg[li].x;
            lrows = s.left.seg[li].rows;
            y = s.left.seg[li].startRow;
        }
        if (rrows == 0) {
            if (ri + 1 >= s.right.count) return;
            ++ri;
            rx = s.right.seg[ri].x;
            rrows = s.right.seg[ri].rows;
        }
    }
}

// Rows a triangle of one edge on either side is walked over.
inline int32_t RowsOf(const Setup& s) {
    return std::min(s.left.seg[0].rows, s.right.seg[0].rows);
}

// Whether two triangles may be walked together, row by row: each has one edge on either side
// (a flat top or a flat bottom) walked over at least one row, and textured ones give every pixel the
// same texture coordinates.
bool PairWalksTogether(const Setup& a, const Setup& b, bool textured) {
    for (const Setup* s : {&a, &b}) {
        if (s->left.count != 1 || s->right.count != 1) return false;
        const int32_t rows = RowsOf(*s);
        if (rows < 1 || (int64_t)s->startY + rows > INT32_MAX) return false;
    }
    if (!textured) return true;
    if (a.dudx != b.dudx || a.dudy != b.dudy || a.dvdx != b.dvdx || a.dvdy != b.dvdy) return false;
    // u and v at pixel (x, y) are base + x * d/dx + y * d/dy, all modulo 2^32.
    auto base = [](const Setup& s, int32_t ref, int32_t ddx, int32_t ddy) {
        return Sub(Sub(ref, Mul(s.refX, ddx)), Mul(s.refY, ddy));
    };
    return base(a, a.refU, a.dudx, a.dudy) == base(b, b.refU, b.dudx, b.dudy) &&
           base(a, a.refV, a.dvdx, a.dvdy) == base(b, b.refV, b.dvdx, b.dvdy);
}

// The clipped span [x0, x1) WalkTriangle visits on row y of a triangle PairWalksTogether accepted;
// false where there is none.
inline bool RowSpan(const Setup& s, int32_t y, const RECT& area, int32_t* x0, int32_t* x1) {
    if (y < s.startY || y - s.startY >= RowsOf(s)) return false;
    const int32_t k = y - s.startY;
    const int32_t xl = Whole(Add(s.left.seg[0].x, Mul(k, s.left.seg[0].slope)));
    const int32_t xr = Whole(Add(s.right.seg[0].x, Mul(k, s.right.seg[0].slope)));
    *x0 = xl < area.left ? (int32_t)area.left : xl;
    if (*x0 >= area.right || xr < *x0) return false;
    *x1 = xr < area.right ? xr + 1 : (int32_t)area.right;
    return true;
}

inline bool SameEdge(const Segment& a, const Segment& b) {
    return a.x == b.x && a.slope == b.slope;
}

// An upright rectangle split along a diagonal: l's right edge is r's left edge, both walk the same
// rows, and l's left edge and r's right edge are upright, with the diagonal between them on every
// row. Each row's spans then meet in one span, the same on every row, and overlap in the diagonal's
// pixel alone.
bool SplitRectangle(const Setup& l, const Setup& r) {
    if (!SameEdge(l.right.seg[0], r.left.seg[0]) || l.startY != r.startY || RowsOf(l) != RowsOf(r))
        return false;
    if (l.left.seg[0].slope != 0 || r.right.seg[0].slope != 0) return false;
    const Segment& diag = l.right.seg[0];
    const int32_t xl = Whole(l.left.seg[0].x), xr = Whole(r.right.seg[0].x);
    // The diagonal's pixel moves one way only, so its first and last rows bound it.
    const int32_t first = Whole(diag.x), last = Whole(Add(diag.x, Mul(RowsOf(l) - 1, diag.slope)));
    return xl <= std::min(first, last) && std::max(first, last) <= xr;
}

struct LineRedraw;

// Where a walk hands its spans: span(context, y, x0, x1, rows) draws [x0, x1) on rows y to
// y + rows - 1, again(sink, ys, xs, n) draws n pixels (xs[i], ys[i]) a second time, through lines
// when it is set. The walks are made once for every span routine.
struct SpanSink {
    static constexpr int32_t kBatch = 16; // most pixels handed to again at once
    void* context;
    void (*span)(void* context, int32_t y, int32_t x0, int32_t x1, int32_t rows);
    void (*again)(const SpanSink& sink, const int32_t* ys, const int32_t* xs, int32_t n);
    const LineRedraw* lines;
};

// Second draws pixel by pixel through the span.
void AgainBySpan(const SpanSink& sink, const int32_t* ys, const int32_t* xs, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        sink.span(sink.context, ys[i], xs[i], xs[i] + 1, 1);
}

// A sink whose spans go to a callable.
template <class Span> SpanSink SinkOf(Span& span) {
    return {&span,
            [](void* c, int32_t y, int32_t x0, int32_t x1, int32_t rows) {
                (*static_cast<Span*>(c))(y, x0, x1, rows);
            },
            AgainBySpan, nullptr};
}

void WalkTriangleInto(const Setup& s, const RECT& area, const SpanSink& sink) {
    WalkTriangle(s, area, [&](int32_t y, int32_t x0, int32_t x1) { sink.span(sink.context, y, x0, x1, 1); });
}

// Pixels to be drawn a second time, handed on a batch at a time.
struct Redraws {
    const SpanSink& sink;
    int32_t ys[SpanSink::kBatch] = {}, xs[SpanSink::kBatch] = {}, count = 0;

    void Add(int32_t y, int32_t x) {
        ys[count] = y;
        xs[count] = x;
        if (++count == SpanSink::kBatch) Flush();
    }
    void Flush() {
        if (count) sink.again(sink, ys, xs, count);
        count = 0;
    }
};

// Two triangles drawn as if one after the other, walked together: on each row, spans that meet are
// drawn as one, and where they overlap, the pixels are drawn once more when redraw is set (a second
// draw over the same pixels changes them), after the first. Right only when every pixel's result
// depends on its own target pixel alone and no source memory is drawn over.
void WalkPair(const Setup& a, const Setup& b, const RECT& area, bool redraw, const SpanSink& sink) {
    auto span = [&](int32_t y, int32_t x0, int32_t x1, int32_t rows) {
        sink.span(sink.context, y, x0, x1, rows);
    };
    Redraws redraws{sink};
    const bool aLeft = SplitRectangle(a, b);
    if (aLeft || SplitRectangle(b, a)) {
        const Setup& l = aLeft ? a : b;
        const Setup& r = aLeft ? b : a;
        const int32_t top = std::max(l.startY, (int32_t)area.top);
        const int32_t bottom = (int32_t)std::min<int64_t>((int64_t)l.startY + RowsOf(l), area.bottom);
        const int32_t xl = Whole(l.left.seg[0].x), xr = Whole(r.right.seg[0].x);
        const int32_t x0 = xl < area.left ? (int32_t)area.left : xl;
        if (top >= bottom || x0 >= area.right || xr < x0) return;
        const int32_t x1 = xr < area.right ? xr + 1 : (int32_t)area.right;
        span(top, x0, x1, bottom - top);
        if (!redraw) return;
        // The diagonal's pixels are drawn again once the whole band is done: a band cut into short
        // runs of rows, each followed by its few second draws, took longer than the second draws
        // themselves.
        const Segment& diag = l.right.seg[0];
        int32_t dx = Add(diag.x, Mul(top - l.startY, diag.slope));
        for (int32_t y = top; y < bottom; ++y, dx = Add(dx, diag.slope)) {
            const int32_t x = Whole(dx);
            if (x >= area.left && x < area.right) redraws.Add(y, x);
        }
        redraws.Flush();
        return;
    }
    const int32_t top = std::max(std::min(a.startY, b.startY), (int32_t)area.top);
    const int32_t bottom =
        std::min(std::max(a.startY + RowsOf(a), b.startY + RowsOf(b)), (int32_t)area.bottom);
    for (int32_t y = top; y < bottom; ++y) {
        int32_t a0, a1, b0, b1;
        const bool hasA = RowSpan(a, y, area, &a0, &a1), hasB = RowSpan(b, y, area, &b0, &b1);
        if (hasA && hasB) {
            const int32_t lo = std::max(a0, b0), hi = std::min(a1, b1);
            if (lo <= hi) {
                span(y, std::min(a0, b0), std::max(a1, b1), 1);
                if (redraw)
                    for (int32_t x = lo; x < hi; ++x)
                        redraws.Add(y, x);
            } else {
                span(y, a0, a1, 1);
                span(y, b0, b1, 1);
            }
        } else if (hasA) {
            span(y, a0, a1, 1);
        } else if (hasB) {
            span(y, b0, b1, 1);
        }
    }
    redraws.Flush();
}

// The rows of one call: one triangle, or a pair WalkPair draws together.
struct Walk {
    const Setup& s; // the triangle, or the first of the pair (its texture coordinates are both's)
    const Setup* second;
    bool redraw;

    void Run(const RECT& area, const SpanSink& sink) const {
        if (second)
            WalkPair(s, *second, area, redraw, sink);
        else
            WalkTriangleInto(s, area, sink);
    }
};

using namespace raster_pixels;

// Channel width in bits and largest value: bytes on 32-bit targets, else red, green, blue fields.
template <bool Is32> constexpr int32_t WidthOf(int i) {
    return Is32 ? 8 : (i == 1 ? 6 : 5);
}
template <bool Is32> constexpr int32_t MaxOf(int i) {
    return (1 << WidthOf<Is32>(i)) - 1;
}

struct Operands {
    uint32_t transparentColor;
    const uint8_t* palette;
    const uint32_t* tintRow[3]; // blue, green, red
    const uint32_t* paramRow;
    const int32_t* signedRow; // entry for t = 0
    int32_t p;
};

// Per-pixel colour of a texel: 32-bit targets hold blue, green, red in ch[0..2] and the whole
// pixel in raw; 16-bit targets hold red, green, blue fields in ch[0..2].
struct Texel {
    uint32_t whole;
    int32_t ch[3];
};

enum class Kind { Palette, Direct, DirectAlpha16 };

template <bool Is32, Kind K> constexpr int32_t TexelSize() {
    if (K == Kind::Palette) return 1;
    if (Is32 || K == Kind::DirectAlpha16) return 4;
    return 2;
}

// Span step of one blend mode for one combination of options.
template <bool Is32, Kind K, int Mode, bool Blend, bool Tint, bool Alpha, bool Key> struct TexPixel {
    const Operands& o;

    void operator()(uint8_t* d, const uint8_t* t, const uint8_t* b) const {
        uint32_t raw;
        if constexpr (K == Kind::Palette)
            raw = t[0];
        else if constexpr (Is32 || K == Kind::DirectAlpha16)
            raw = Load32(t);
        else
            raw = Load16(t);
        if constexpr (Key && !Alpha) {
            if (raw == o.transparentColor) return;
        }
        int32_t a = 255;
        if constexpr (Alpha) {
            a = Is32 ? (int32_t)(raw >> 24) : (int32_t)((raw >> 16) & 0xFF);
            if constexpr (Key && Mode != 4 && Mode != 11) {
                if (a == 0) return;
            }
        }
        uint32_t colour;
        if constexpr (K == Kind::Palette)
            colour = Is32 ? Load32(o.palette + 4 * raw) : Load16(o.palette + 2 * raw);
        else if constexpr (Is32)
            colour = raw;
        else
            colour = raw & 0xFFFF;

        int32_t s[3];
        if constexpr (Is32) {
            for (int i = 0; i < 3; ++i)
                s[i] = (int32_t)((colour >> (8 * i)) & 0xFF);
        } else {
            s[0] = (int32_t)(colour >> 11) & 31;
            s[1] = (int32_t)(colour >> 5) & 63;
            s[2] = (int32_t)colour & 31;
        }
        if constexpr (Mode == 10) {
            for (int i = 0; i < 3; ++i)
                s[i] = MaxOf<Is32>(i) - s[i];
        }
        const int32_t f[3] = {s[0], s[1], s[2]};
        if constexpr (Tint) {
            if constexpr (Is32) {
                for (int i = 0; i < 3; ++i)
                    s[i] = (int32_t)(o.tintRow[i][s[i]] & 0xFF);
            } else {
                s[0] = (int32_t)(o.tintRow[2][s[0]] & 0xFFFF);
                s[1] = (int32_t)(o.tintRow[1][s[1]] & 0xFFFF);
                s[2] = (int32_t)(o.tintRow[0][s[2]] & 0xFFFF);
            }
        }
        const int32_t w = Blend ? BlendBorderRamp[*b] : 255;
        // Key variant: a = 255 drops the alpha.
        const bool useAlpha = Alpha && !(Key && a == 255);

        if constexpr (Mode == 0) {
            if (!Blend && !useAlpha) {
                if constexpr (!Tint) {
                    if constexpr (Is32)
                        Store32(d, colour);
                    else
                        Store16(d, (uint16_t)colour);
                } else {
                    WriteChannels(d, s);
                }
                return;
            }
            int32_t dc[3];
            ReadChannels(d, dc);
            for (int i = 0; i < 3; ++i) {
                const int32_t diff = s[i] - dc[i];
                if (Blend && useAlpha)
                    dc[i] += (diff * w * a) >> 16;
                else if (Blend)
                    dc[i] += (diff * w) >> 8;
                else
                    dc[i] += (diff * a) >> 8;
            }
            WriteChannels(d, dc);
        } else if constexpr (Mode == 1 || Mode == 10) {
            int32_t dc[3];
            ReadChannels(d, dc);
            const int32_t p = o.p;
            for (int i = 0; i < 3; ++i) {
                const int32_t diff = s[i] - dc[i];
                if (Blend && useAlpha)
                    dc[i] += (int32_t)(((int64_t)diff * w * a * p) >> 24);
                else if (Blend)
                    dc[i] += (diff * w * p) >> 16;
                else if (useAlpha)
                    dc[i] += (diff * a * p) >> 16;
                else
                    dc[i] += Is32 ? (diff * p) >> 8 : o.signedRow[diff];
            }
            WriteChannels(d, dc);
        } else if constexpr (Mode == 4) {
            int32_t dc[3];
            ReadChannels(d, dc);
            for (int i = 0; i < 3; ++i) {
                uint64_t prod = (uint64_t)dc[i] * (uint64_t)s[i];
                int32_t shift = WidthOf<Is32>(i);
                if (Blend) {
                    prod *= (uint64_t)w;
                    shift += 8;
                }
                if (useAlpha) {
                    prod *= (uint64_t)a;
                    shift += 8;
                }
                dc[i] = (int32_t)(prod >> shift);
            }
            WriteChannels(d, dc);
        } else if constexpr (Mode == 11) {
            int32_t dc[3];
            ReadChannels(d, dc);
            const int64_t p = o.p;
            for (int i = 0; i < 3; ++i) {
                const int32_t e = ((s[i] * dc[i]) >> WidthOf<Is32>(i)) - dc[i];
                if (Blend && useAlpha)
                    dc[i] += (int32_t)(((int64_t)e * w * a * p) >> 24);
                else if (Blend)
                    dc[i] += (int32_t)(((int64_t)e * w * p) >> 16);
                else if (useAlpha) {
                    if (!Is32 && !Tint && i == 1) {
                        // Green kept in place in the pixel: five more fraction bits.
                        const int64_t g = ((s[i] * dc[i]) >> 1) - 32 * dc[i];
                        dc[i] += (int32_t)((g * a * p) >> 21);
                    } else {
                        dc[i] += (int32_t)(((int64_t)e * a * p) >> 16);
                    }
                } else
                    dc[i] += Is32 ? (int32_t)((e * p) >> 8) : o.signedRow[e];
            }
            WriteChannels(d, dc);
        } else if constexpr (Mode == 2 || Mode == 3) {
            const uint32_t p = (uint32_t)o.p;
            uint32_t x[3];
            for (int i = 0; i < 3; ++i) {
                const uint32_t si = (uint32_t)s[i];
                if constexpr (Is32) {
                    if (Blend && useAlpha)
                        x[i] = si * (uint32_t)w * (uint32_t)a * p >> 24;
                    else if (Blend)
                        x[i] = si * (uint32_t)w * p >> 16;
                    else if (useAlpha)
                        x[i] = si * (uint32_t)a * p >> 16;
                    else
                        x[i] = o.paramRow[si] & 0xFF;
                } else {
                    uint32_t j;
                    if (Blend && useAlpha)
                        j = si * (uint32_t)w * (uint32_t)a >> 16;
                    else if (Blend)
                        j = si * (uint32_t)w >> 8;
                    else if (useAlpha) {
                        // Alpha scales the untinted field; the tint follows.
                        j = (uint32_t)f[i] * (uint32_t)a >> 8;
                        if constexpr (Tint) j = o.tintRow[2 - i][j] & 0xFFFF;
                    } else
                        j = si;
                    x[i] = o.paramRow[j] & 0xFFFF;
                }
            }
            if constexpr (Is32) {
                const uint32_t X = x[0] | (x[1] << 8) | (x[2] << 16);
                Store32(d, Mode == 2 ? AddPixelSaturated32(X, Load32(d))
                                     : SubtractPixelSaturated32(X, Load32(d)));
            } else {
                const uint16_t X = (uint16_t)((x[0] << 11) | (x[1] << 5) | x[2]);
                Store16(d, Mode == 2 ? AddPixelSaturated16(X, Load16(d))
                                     : SubtractPixelSaturated16(X, Load16(d)));
            }
        }
    }

    static void ReadChannels(const uint8_t* d, int32_t c[3]) {
        if constexpr (Is32) {
            for (int i = 0; i < 3; ++i)
                c[i] = d[i];
        } else {
            const uint32_t v = Load16(d);
            c[0] = (int32_t)(v >> 11) & 31;
            c[1] = (int32_t)(v >> 5) & 63;
            c[2] = (int32_t)v & 31;
        }
    }
    static void WriteChannels(uint8_t* d, const int32_t c[3]) {
        if constexpr (Is32) {
            for (int i = 0; i < 3; ++i)
                d[i] = (uint8_t)c[i];
        } else {
            Store16(d, (uint16_t)((c[0] << 11) | (c[1] << 5) | c[2]));
        }
    }
};

struct Surface {
    uint8_t* pixels;
    int32_t pitch;
};

// A texture drawn one texel per pixel along each line: the spans go through the blitter's line
// kernels, whose per-pixel results are the same as TexPixel's for the combinations chosen here.
struct LineKernel {
    blit::PlainKernel run;
    blit::BlitSetup c;
    int32_t copyBytes; // bytes per texel of a plain copy (texels are the target's pixels), else 0
    int32_t srcBytes, dstBytes; // bytes per texel and per target pixel
    // Copies whose bytes follow on from the copy before, in the source and in the target alike, join
    // it and are made as one block; only where the source lies apart from the target.
    bool join = false;
    const uint8_t* joinedSrc = nullptr;
    uint8_t* joinedDst = nullptr;
    size_t joinedBytes = 0;

    void Run(const uint8_t* src, uint8_t* dst, int32_t width) {
        if (copyBytes) {
            const size_t bytes = (size_t)width * (size_t)copyBytes;
            if (!join) {
                std::memmove(dst, src, bytes);
            } else if (joinedBytes && src == joinedSrc + joinedBytes && dst == joinedDst + joinedBytes) {
                joinedBytes += bytes;
            } else {
                Flush();
                joinedSrc = src;
                joinedDst = dst;
                joinedBytes = bytes;
            }
            return;
        }
        c.src = src;
        c.dst = dst;
        c.width = width;
        run(c);
    }
    // rows lines, each pitch bytes below the one before in the source and in the target.
    void RunRows(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width,
                 int32_t rows) {
        if (copyBytes) {
            for (int32_t r = 0; r < rows; ++r, src += srcPitch, dst += dstPitch)
                Run(src, dst, width);
            return;
        }
        c.src = src;
        c.dst = dst;
        c.width = width;
        c.height = rows;
        c.srcSkip = srcPitch - width * srcBytes;
        c.dstSkip = dstPitch - width * dstBytes;
        run(c);
        c.height = 1;
        c.srcSkip = c.dstSkip = 0;
    }
    void Flush() {
        if (joinedBytes) std::memmove(joinedDst, joinedSrc, joinedBytes);
        joinedBytes = 0;
    }
};

// Where a draw's texels lie: texel (u, v) of 14.18 coordinates u, v below width and height (in the
// same units) at pixels + (v >> 18) * pitch + (u >> 18) * the texel's size.
struct Texels {
    const uint8_t* pixels;
    int32_t pitch;
    uint32_t width, height;
};

// A pair's second draw of the few pixels both triangles cover, through the line kernel as one line
// of those pixels' texels and target pixels, gathered and put back.
struct LineRedraw {
    const Setup& s;
    Texels tex;
    const Surface& dst;
    LineKernel* lines;
};
// TexSize and DstSize: bytes per texel and per target pixel.
template <int32_t TexSize, int32_t DstSize>
void AgainThroughLines(const SpanSink& sink, const int32_t* ys, const int32_t* xs, int32_t n) {
    const LineRedraw& r = *sink.lines;
    const Setup& s = r.s;
    const Texels& tex = r.tex;
    constexpr int32_t dstSize = DstSize;
    uint8_t texels[SpanSink::kBatch * 4], targets[SpanSink::kBatch * 4];
    uint8_t* at[SpanSink::kBatch];
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t x = xs[i], y = ys[i];
        const int32_t u = Add(Add(s.refU, Mul(Sub(x, s.refX), s.dudx)), Mul(Sub(y, s.refY), s.dudy));
        const int32_t v = Add(Add(s.refV, Mul(Sub(x, s.refX), s.dvdx)), Mul(Sub(y, s.refY), s.dvdy));
        if ((uint32_t)u >= tex.width || (uint32_t)v >= tex.height) continue;
        const uint8_t* t = tex.pixels + (intptr_t)(v >> 18) * tex.pitch + (intptr_t)(u >> 18) * TexSize;
        at[m] = r.dst.pixels + (intptr_t)y * r.dst.pitch + (intptr_t)x * dstSize;
        std::memcpy(texels + m * TexSize, t, (size_t)TexSize);
        std::memcpy(targets + m * dstSize, at[m], (size_t)dstSize);
        ++m;
    }
    if (m == 0) return;
    r.lines->Run(texels, targets, m);
    for (int32_t i = 0; i < m; ++i)
        std::memcpy(at[i], targets + i * dstSize, (size_t)dstSize);
}

template <bool Is32, Kind K, class Op>
void DrawTextured(const Walk& walk, const RECT& area, const Surface& dst, const MEMIMG* src,
                  const MEMIMG* blend, Op op, LineKernel* lines) {
    const Setup& s = walk.s;
    constexpr int32_t dstSize = Is32 ? 4 : 2;
    constexpr int32_t texSize = TexelSize<Is32, K>();
    const uint32_t srcW = (uint32_t)src->width << 18, srcH = (uint32_t)src->height << 18;
    const uint8_t* srcPixels = src->pixels;
    const int32_t srcPitch = src->base->pitch;
    const uint8_t* blendPixels = blend ? blend->pixels : nullptr;
    const int32_t blendPitch = blend ? blend->base->pitch : 0;
    // Pixel by pixel, the texel of each found on its own.
    auto pixels = [&](int32_t y, int32_t x0, int32_t x1) {
        int32_t u = Add(Add(s.refU, Mul(Sub(x0, s.refX), s.dudx)), Mul(Sub(y, s.refY), s.dudy));
        int32_t v = Add(Add(s.refV, Mul(Sub(x0, s.refX), s.dvdx)), Mul(Sub(y, s.refY), s.dvdy));
        uint8_t* d = dst.pixels + (intptr_t)y * dst.pitch + (intptr_t)x0 * dstSize;
        for (int32_t x = x0; x < x1; ++x, d += dstSize) {
            if ((uint32_t)u < srcW && (uint32_t)v < srcH) {
                const int32_t tx = u >> 18, ty = v >> 18;
                const uint8_t* t = srcPixels + (intptr_t)ty * srcPitch + (intptr_t)tx * texSize;
                const uint8_t* b = blendPixels ? blendPixels + (intptr_t)ty * blendPitch + tx : nullptr;
                op(d, t, b);
            }
            u = Add(u, s.dudx);
            v = Add(v, s.dvdx);
        }
    };
    // Where each row reads the texel row below the one before, the rows of a band go through the
    // line kernel together.
    const bool bandsThroughLines = lines && s.dudy == 0 && s.dvdy == kOne;
    // Not inlined: the triangle walk and the pair walk both call it.
    auto span = [&](int32_t y, int32_t x0, int32_t x1, int32_t rows) __attribute__((noinline)) {
        for (int32_t r = 0; r < rows; ++r, ++y) {
            const int32_t u = Add(Add(s.refU, Mul(Sub(x0, s.refX), s.dudx)), Mul(Sub(y, s.refY), s.dudy));
            // One texel per pixel: v is the same along the span and u stays in range over one stretch.
            if (!lines || (int64_t)u + (int64_t)(x1 - x0 - 1) * kOne > INT32_MAX) {
                pixels(y, x0, x1);
                continue;
            }
            const int32_t v = Add(Add(s.refV, Mul(Sub(x0, s.refX), s.dvdx)), Mul(Sub(y, s.refY), s.dvdy));
            uint8_t* d = dst.pixels + (intptr_t)y * dst.pitch + (intptr_t)x0 * dstSize;
            const int64_t n = x1 - x0, u0 = u, room = (int64_t)srcW - u0;
            const int64_t k0 = u0 >= 0 ? 0 : (-u0 + kOne - 1) / kOne;
            const int64_t k1 = room <= 0 ? 0 : std::min(n, (room + kOne - 1) / kOne);
            if (k1 <= k0) continue;
            const int32_t tx = (int32_t)((u0 + k0 * kOne) >> 18);
            if (rows - r > 1 && bandsThroughLines) {
                // u is the same on every row left and v steps one texel row a row: the rows whose v
                // lies inside the source, together.
                const int64_t v0 = v, left = rows - r;
                const int64_t r0 = v0 >= 0 ? 0 : (-v0 + kOne - 1) / kOne;
                const int64_t r1 =
                    (int64_t)srcH <= v0 ? 0 : std::min(left, ((int64_t)srcH - v0 + kOne - 1) / kOne);
                if (r1 > r0) {
                    const int32_t ty = (int32_t)((v0 + r0 * kOne) >> 18);
                    lines->RunRows(srcPixels + (intptr_t)ty * srcPitch + (intptr_t)tx * texSize, srcPitch,
                                   d + (intptr_t)r0 * dst.pitch + k0 * dstSize, dst.pitch, (int32_t)(k1 - k0),
                                   (int32_t)(r1 - r0));
                }
                return;
            }
            if ((uint32_t)v < srcH)
                lines->Run(srcPixels + (intptr_t)(v >> 18) * srcPitch + (intptr_t)tx * texSize,
                           d + k0 * dstSize, (int32_t)(k1 - k0));
        }
    };
    SpanSink sink = SinkOf(span);
    // A pair's second draw of the few pixels both triangles cover goes through the line kernel.
    const LineRedraw redraw{s, {srcPixels, srcPitch, srcW, srcH}, dst, lines};
    if (lines && !lines->copyBytes) {
        sink.again = AgainThroughLines<texSize, dstSize>;
        sink.lines = &redraw;
    }
    walk.Run(area, sink);
    if (lines) lines->Flush();
}

template <bool Is32, int Mode>
void DrawFlat(const Walk& walk, const RECT& area, const Surface& dst, uint32_t c, const Operands& o) {
    constexpr int32_t dstSize = Is32 ? 4 : 2;
    int32_t cc[3];
    if constexpr (Is32) {
        for (int i = 0; i < 3; ++i)
            cc[i] = (int32_t)((c >> (8 * i)) & 0xFF);
    } else {
        cc[0] = (int32_t)(c >> 11) & 31;
        cc[1] = (int32_t)(c >> 5) & 63;
        cc[2] = (int32_t)c & 31;
    }
    if constexpr (Mode == 10) {
        for (int i = 0; i < 3; ++i)
            cc[i] = MaxOf<Is32>(i) - cc[i];
    }
    // Scaled colour of the add and subtract modes.
    const uint32_t X = Is32 ? (o.paramRow[cc[0]] | o.paramRow[cc[1]] << 8 | o.paramRow[cc[2]] << 16)
                            : (o.paramRow[cc[0]] << 11 | o.paramRow[cc[1]] << 5 | o.paramRow[cc[2]]);
    auto pixels = [&](int32_t y, int32_t x0, int32_t x1) {
        uint8_t* d = dst.pixels + (intptr_t)y * dst.pitch + (intptr_t)x0 * dstSize;
        for (int32_t x = x0; x < x1; ++x, d += dstSize) {
            if constexpr (Mode == 0) {
                if constexpr (Is32)
                    Store32(d, c);
                else
                    Store16(d, (uint16_t)c);
            } else if constexpr (Mode == 1 || Mode == 10) {
                if constexpr (Is32) {
                    for (int i = 0; i < 3; ++i)
                        d[i] = (uint8_t)(d[i] + (((cc[i] - d[i]) * o.p) >> 8));
                } else {
                    const uint32_t v = Load16(d);
                    int32_t f[3] = {(int32_t)(v >> 11) & 31, (int32_t)(v >> 5) & 63, (int32_t)v & 31};
                    for (int i = 0; i < 3; ++i)
                        f[i] += o.signedRow[cc[i] - f[i]];
                    Store16(d, (uint16_t)((f[0] << 11) | (f[1] << 5) | f[2]));
                }
            } else if constexpr (Mode == 4 || Mode == 11) {
                int32_t f[3];
                if constexpr (Is32) {
                    for (int k = 0; k < 3; ++k)
                        f[k] = d[k];
                } else {
                    const uint32_t v = Load16(d);
                    f[0] = (int32_t)(v >> 11) & 31;
                    f[1] = (int32_t)(v >> 5) & 63;
                    f[2] = (int32_t)v & 31;
                }
                for (int k = 0; k < 3; ++k) {
                    const int32_t t = (f[k] * cc[k]) >> WidthOf<Is32>(k);
                    if constexpr (Mode == 4)
                        f[k] = t;
                    else
                        f[k] += Is32 ? ((t - f[k]) * o.p) >> 8 : o.signedRow[t - f[k]];
                }
                if constexpr (Is32) {
                    for (int k = 0; k < 3; ++k)
                        d[k] = (uint8_t)f[k];
                } else {
                    Store16(d, (uint16_t)((f[0] << 11) | (f[1] << 5) | f[2]));
                }
            } else if constexpr (Mode == 2 || Mode == 3) {
                if constexpr (Is32)
                    Store32(d, Mode == 2 ? AddPixelSaturated32(X, Load32(d))
                                         : SubtractPixelSaturated32(X, Load32(d)));
                else
                    Store16(d, Mode == 2 ? AddPixelSaturated16((uint16_t)X, Load16(d))
                                         : SubtractPixelSaturated16((uint16_t)X, Load16(d)));
            }
        }
    };
    // Not inlined: the triangle walk and the pair walk both call it.
    auto span = [&](int32_t y, int32_t x0, int32_t x1, int32_t rows) __attribute__((noinline)) {
        for (int32_t r = 0; r < rows; ++r)
            pixels(y + r, x0, x1);
    };
    walk.Run(area, SinkOf(span));
}

struct DrawCall {
    const Walk& walk;
    const RECT& area;
    const Surface& dst;
    const MEMIMG* src;
    const MEMIMG* blend;
    const Operands& o;
    LineKernel* lines;
};

template <bool Is32, Kind K, int Mode, bool Blend, bool Tint, bool Alpha, bool Key>
void RunRoutine(const DrawCall& c) {
    DrawTextured<Is32, K>(c.walk, c.area, c.dst, c.src, c.blend,
                          TexPixel<Is32, K, Mode, Blend, Tint, Alpha, Key>{c.o}, c.lines);
}

// The line kernel for an untinted, unweighted texture at one texel per pixel, or false.
bool ChooseLineKernel(const Setup& s, int32_t mode, int32_t p, bool is32, const MEMIMG* src, bool palette,
                      bool alpha, bool key, LineKernel* out) {
    if (s.dudx != kOne || s.dvdx != 0 || src->width >= 8192 || src->height >= 8192) return false;
    using blit::Op;
    using blit::Skip;
    Op op;
    if (!blit::BaseOpForMode(mode, &op)) return false;
    // The blend at one half has a whole-pixel form of the rule on either target.
    if (op == Op::Blend && p == 128 && !alpha) op = is32 ? Op::Mean : Op::HalfToDest;
    // Keyed alpha textures skip clear texels, except in the two multiplying modes.
    if (alpha && key && (mode == 4 || mode == 11)) return false;
    const Skip skip =
        alpha ? (key ? Skip::AlphaTested : Skip::AlphaAlways) : (key ? Skip::KeyWhole : Skip::KeyNone);
    const blit::Src kind = palette ? blit::Src::Pal : alpha ? blit::Src::Alpha : blit::Src::Direct;
    const blit::KernelChoice k = {blit::KSet::Plain, kind, op, false, false, skip};
    const bool avx2 = blit::SoftRenderUsesAvx2();
    // The 16-bit half-way blend toward the target also has an AVX-512 build, taken where it runs.
    out->run = !is32 && blit::SoftRenderUsesAvx512() ? blit::PickPlain16Avx512(k) : nullptr;
    if (!out->run)
        out->run = is32 ? (avx2 ? blit::PickPlain32Avx2 : blit::PickPlain32)(k)
                        : (avx2 ? blit::PickPlain16Avx2 : blit::PickPlain16)(k);
    if (!out->run) return false;
    out->copyBytes =
        op == Op::Copy && skip == Skip::KeyNone && kind == blit::Src::Direct ? (is32 ? 4 : 2) : 0;
    out->srcBytes = palette ? 1 : (is32 || alpha) ? 4 : 2;
    out->dstBytes = is32 ? 4 : 2;
    blit::BlitSetup& c = out->c;
    c = {};
    c.height = 1;
    c.palette = src->base->palette;
    c.key = src->base->transparentColor;
    c.param = (uint32_t)p;
    c.paramRow = BlendProductTable[p & 0xFF];
    c.signedRow = &BlendSignedProductTable[p & 0xFF][256];
    return true;
}

// Turns the options, tested once per call, into one routine.
template <bool Is32, Kind K, int Mode> struct Dispatch {
    static void Run(const DrawCall& c, bool blend, bool tint, bool alpha, bool key) {
        if (blend)
            Tinted<true>(c, tint, alpha, key);
        else
            Tinted<false>(c, tint, alpha, key);
    }
    template <bool B> static void Tinted(const DrawCall& c, bool tint, bool alpha, bool key) {
        if (tint)
            Alphaed<B, true>(c, alpha, key);
        else
            Alphaed<B, false>(c, alpha, key);
    }
    template <bool B, bool T> static void Alphaed(const DrawCall& c, bool alpha, bool key) {
        if constexpr (K == Kind::Palette) {
            Keyed<B, T, false>(c, key);
        } else {
            if (alpha)
                Keyed<B, T, true>(c, key);
            else
                Keyed<B, T, false>(c, key);
        }
    }
    template <bool B, bool T, bool A> static void Keyed(const DrawCall& c, bool key) {
        if (key)
            RunRoutine<Is32, K, Mode, B, T, A, true>(c);
        else
            RunRoutine<Is32, K, Mode, B, T, A, false>(c);
    }
};

struct Options {
    bool blend, tint, alpha, key;
};

template <int Mode> void DrawTexturedMode(const DrawCall& c, bool is32, bool palette, const Options& o) {
    if (is32) {
        if (palette)
            Dispatch<true, Kind::Palette, Mode>::Run(c, o.blend, o.tint, o.alpha, o.key);
        else
            Dispatch<true, Kind::Direct, Mode>::Run(c, o.blend, o.tint, o.alpha, o.key);
    } else {
        if (palette)
            Dispatch<false, Kind::Palette, Mode>::Run(c, o.blend, o.tint, o.alpha, o.key);
        else if (o.alpha)
            Dispatch<false, Kind::DirectAlpha16, Mode>::Run(c, o.blend, o.tint, o.alpha, o.key);
        else
            Dispatch<false, Kind::Direct, Mode>::Run(c, o.blend, o.tint, o.alpha, o.key);
    }
}

// Lowest and one past the highest address of rows [top, bottom), bytes [left, right) of each, the
// rows pitch bytes apart; false when the range is empty.
struct ByteRange {
    uintptr_t lo, hi;
};
bool RowBytes(const uint8_t* p, int64_t pitch, int64_t top, int64_t bottom, int64_t left, int64_t right,
              ByteRange* out) {
    if (bottom <= top || right <= left) return false;
    const int64_t first = top * pitch, last = (bottom - 1) * pitch;
    out->lo = (uintptr_t)p + (uintptr_t)(std::min(first, last) + left);
    out->hi = (uintptr_t)p + (uintptr_t)(std::max(first, last) + right);
    return true;
}

// Whether the texels, palette and blend-image bytes a draw may read lie apart from the target rows
// of the draw area.
bool PairReadsApart(const RECT& area, const MEMIMG* dst, const MEMIMG* src, bool is32, const MEMIMG* blend) {
    const int64_t dstSize = is32 ? 4 : 2;
    ByteRange target, r;
    if (!RowBytes(dst->pixels, dst->base->pitch, area.top, area.bottom, area.left * dstSize,
                  area.right * dstSize, &target))
        return true;
    auto meets = [&](const ByteRange& b) { return b.lo < target.hi && target.lo < b.hi; };
    if (!src) return true;
    const MemImgBase* sb = src->base;
    const bool palette = sb->hasPalette == 1;
    const int64_t texSize = palette ? 1 : (is32 || sb->hasAlpha == 1) ? 4 : 2;
    if (RowBytes(src->pixels, sb->pitch, 0, src->height, 0, src->width * texSize, &r) && meets(r))
        return false;
    if (palette && RowBytes(sb->palette, 0, 0, 1, 0, 256 * dstSize, &r) && meets(r)) return false;
    // The blend image is read at the source's coordinates.
    if (blend && RowBytes(blend->pixels, blend->base->pitch, 0, src->height, 0, src->width, &r) && meets(r))
        return false;
    return true;
}

// Draws one triangle, or with second a pair PairWalksTogether accepted, as two calls would.
void Draw(const BlitParams& params, MEMIMG* dst, MEMIMG* src, const Setup& s, const Setup* second,
          int32_t transFlag, MEMIMG* blendImage, uint32_t flatColour) {
    const MemImgBase* dbase = dst->base;
    if (src != nullptr && src->base->colorType != dbase->colorType) return;
    if (dbase->hasPalette == 1 || dbase->hasAlpha == 1) return;

    const uint32_t tint = params.tint;
    const int32_t p = params.param;
    Operands o{};
    o.tintRow[0] = BlendProductTable[tint & 0xFF];
    o.tintRow[1] = BlendProductTable[(tint >> 8) & 0xFF];
    o.tintRow[2] = BlendProductTable[(tint >> 16) & 0xFF];
    o.paramRow = BlendProductTable[p & 0xFF];
    o.signedRow = &BlendSignedProductTable[p & 0xFF][256];
    o.p = p;

    const int32_t type = dbase->colorType;
    if (type != 0 && type != 1) return;
    const bool is32 = type == 1;

    int32_t mode = params.mode;
    if ((uint32_t)mode > 11 || (mode >= 5 && mode <= 9)) return;
    if (mode == 1) {
        if (p == 255)
            mode = 0;
        else if (p == 0)
            return;
    }
    const Surface target{dst->pixels, dbase->pitch};
    const RECT area = params.area;
    // A pair is walked together only where no pixel it reads lies in the rows it may draw on.
    if (second && !PairReadsApart(area, dst, src, is32, blendImage)) {
        Draw(params, dst, src, s, nullptr, transFlag, blendImage, flatColour);
        Draw(params, dst, src, *second, nullptr, transFlag, blendImage, flatColour);
        return;
    }

    if (src == nullptr) {
        uint32_t c;
        if (is32) {
            c = (flatColour & 0xFF000000u) | (o.tintRow[2][(flatColour >> 16) & 0xFF] << 16) |
                (o.tintRow[1][(flatColour >> 8) & 0xFF] << 8) | o.tintRow[0][flatColour & 0xFF];
        } else {
            const uint32_t f = flatColour & 0xFFFF;
            c = (o.tintRow[2][f >> 11] << 11) | (o.tintRow[1][(f >> 5) & 63] << 5) | o.tintRow[0][f & 31];
        }
        const Walk walk{s, second, mode != 0};
        switch (mode) {
        case 0:
            return is32 ? DrawFlat<true, 0>(walk, area, target, c, o)
                        : DrawFlat<false, 0>(walk, area, target, c, o);
        case 1:
            return is32 ? DrawFlat<true, 1>(walk, area, target, c, o)
                        : DrawFlat<false, 1>(walk, area, target, c, o);
        case 2:
            if (p == 0) return;
            return is32 ? DrawFlat<true, 2>(walk, area, target, c, o)
                        : DrawFlat<false, 2>(walk, area, target, c, o);
        case 3:
            if (p == 0) return;
            return is32 ? DrawFlat<true, 3>(walk, area, target, c, o)
                        : DrawFlat<false, 3>(walk, area, target, c, o);
        case 4:
            return is32 ? DrawFlat<true, 4>(walk, area, target, c, o)
                        : DrawFlat<false, 4>(walk, area, target, c, o);
        case 10:
            return is32 ? DrawFlat<true, 10>(walk, area, target, c, o)
                        : DrawFlat<false, 10>(walk, area, target, c, o);
        case 11:
            return is32 ? DrawFlat<true, 11>(walk, area, target, c, o)
                        : DrawFlat<false, 11>(walk, area, target, c, o);
        default:
            return;
        }
    }

    const MemImgBase* sbase = src->base;
    o.transparentColor = sbase->transparentColor;
    o.palette = sbase->palette;
    const bool palette = sbase->hasPalette == 1;
    const bool alpha = !palette && sbase->hasAlpha == 1;
    const Options opts{blendImage != nullptr, (tint & 0xFFFFFF) != 0xFFFFFF, alpha, transFlag != 0};
    LineKernel lineKernel;
    const bool lines = !opts.blend && !opts.tint &&
                       ChooseLineKernel(s, mode, p, is32, src, palette, alpha, opts.key, &lineKernel);
    lineKernel.join = second != nullptr;
    // A copy without blend image or alpha draws the same pixel twice as it draws it once.
    const Walk walk{s, second, !(mode == 0 && !opts.blend && !alpha)};
    const DrawCall call{walk, area, target, src, blendImage, o, lines ? &lineKernel : nullptr};
    switch (mode) {
    case 0:
        return DrawTexturedMode<0>(call, is32, palette, opts);
    case 1:
        return DrawTexturedMode<1>(call, is32, palette, opts);
    case 2:
        if (p == 0) return;
        return DrawTexturedMode<2>(call, is32, palette, opts);
    case 3:
        if (p == 0 && !palette) return;
        return DrawTexturedMode<3>(call, is32, palette, opts);
    case 4:
        return DrawTexturedMode<4>(call, is32, palette, opts);
    case 10:
        return DrawTexturedMode<10>(call, is32, palette, opts);
    case 11:
        return DrawTexturedMode<11>(call, is32, palette, opts);
    default:
        return;
    }
}

} // namespace

void RasterizeMemImgTriangleWith(const BlitParams& params, MEMIMG* dst, MEMIMG* src,
                                 const RasterVertex verts[3], int32_t transFlag, MEMIMG* blendImage,
                                 uint32_t flatColour) {
    Setup s;
    if (!SetUpTriangle(verts, &s)) return;
    Draw(params, dst, src, s, nullptr, transFlag, blendImage, flatColour);
}

void RasterizeMemImgQuadWith(const BlitParams& params, MEMIMG* dst, MEMIMG* src, const RasterVertex first[3],
                             const RasterVertex second[3], int32_t transFlag, MEMIMG* blendImage,
                             uint32_t flatColour) {
    Setup a, b;
    if (SetUpTriangle(first, &a) && SetUpTriangle(second, &b) && PairWalksTogether(a, b, src != nullptr)) {
        Draw(params, dst, src, a, &b, transFlag, blendImage, flatColour);
        return;
    }
    RasterizeMemImgTriangleWith(params, dst, src, first, transFlag, blendImage, flatColour);
    RasterizeMemImgTriangleWith(params, dst, src, second, transFlag, blendImage, flatColour);
}
