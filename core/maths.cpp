/*
 * Small numeric helpers: absolute values, truncation to int32 that saturates, square root, sine
 * and cosine, and in-place rectangle clipping. Multiply64To128 stores the full 64×64 product as 16
 * little-endian bytes, and Divide128By64 reads that same layout, so one's output can feed the
 * other.
 */
#include "core/maths.h"

#include <cmath>
#include <cstring>

int32_t GetAbsoluteInt(int32_t value) {
    // The negation is done in unsigned arithmetic: -5 gives 5, and INT32_MIN comes back as
    // INT32_MIN.
    return value < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(value)) : value;
}

float GetAbsoluteFloat(float value) {
    return value < 0 ? -value : value;
}

int32_t TruncateDoubleToInt(double value) {
    if (std::isnan(value)) return 0;
    // Only values strictly inside the int32 range reach the cast. For example, 3e9 gives INT32_MAX
    // and -2.7 gives -2.
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value); // a C++ conversion always rounds toward zero
}

int32_t TruncateFloatToInt(float value) {
    return TruncateDoubleToInt(static_cast<double>(value));
}

float GetSquareRootFloat(float value) {
    return std::sqrt(value);
}

void GetSineAndCosine(float angle, float* sine, float* cosine) {
    // The sine and cosine are computed in long double, then each result is rounded once to float.
    long double a = angle;
    *sine = static_cast<float>(std::sin(a));
    *cosine = static_cast<float>(std::cos(a));
}

void Multiply64To128(const uint64_t* a, const uint64_t* b, uint8_t product[16]) {
    unsigned __int128 p = static_cast<unsigned __int128>(*a) * *b;
    for (int i = 0; i < 16; ++i)
        product[i] = static_cast<uint8_t>(p >> (8 * i));
}

void Divide128By64(const uint8_t dividend[16], const uint64_t* divisor, uint64_t* quotient) {
    if (*divisor == 0) {
        *quotient = 0;
        return;
    }
    unsigned __int128 d = 0;
    // Rebuilds the dividend from byte 15 (the most significant) down to byte 0. A quotient wider
    // than 64 bits keeps only its low half.
    for (int i = 15; i >= 0; --i)
        d = (d << 8) | dividend[i];
    *quotient = static_cast<uint64_t>(d / *divisor);
}

namespace {
// Moves an edge inside [low, high], the high side tested first.
void ClampEdge(LONG* edge, LONG low, LONG high) {
    if (*edge > high)
        *edge = high;
    else if (*edge < low)
        *edge = low;
}
} // namespace

int ClipRectToRect(RECT* r, const RECT* clip) {
    // Inverted sides first collapse to zero width or height. With r {0,0,10,10} and clip
    // {20,20,30,30}, bottom and top both end at 20, and right and left both end at 20.
    if (r->right < r->left) r->right = r->left;
    if (r->bottom < r->top) r->bottom = r->top;
    ClampEdge(&r->bottom, clip->top, clip->bottom);
    ClampEdge(&r->top, clip->top, clip->bottom);
    ClampEdge(&r->right, clip->left, clip->right);
    ClampEdge(&r->left, clip->left, clip->right);
    return 0;
}
