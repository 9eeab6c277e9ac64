// Integer and float helpers, rectangle clipping and the 128-bit arithmetic of the microsecond clock.
#pragma once

#include <cstdint>

#include "platform/win32_types.h"

int32_t GetAbsoluteInt(int32_t value);
float GetAbsoluteFloat(float value);
// Round toward zero whatever the rounding mode; out-of-range values saturate, NaN gives 0.
int32_t TruncateFloatToInt(float value);
int32_t TruncateDoubleToInt(double value);
float GetSquareRootFloat(float value);
void GetSineAndCosine(float angle, float* sine, float* cosine);
// Full unsigned product, little-endian.
void Multiply64To128(const uint64_t* a, const uint64_t* b, uint8_t product[16]);
// Floor division; the low 64 bits of the quotient are stored. A zero divisor stores 0.
void Divide128By64(const uint8_t dividend[16], const uint64_t* divisor, uint64_t* quotient);

// Clips r in place to clip; an outside rectangle ends with zero width or height on clip's nearest edge.
int ClipRectToRect(RECT* r, const RECT* clip);
