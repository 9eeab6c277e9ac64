// Layer-internal: the DirectDraw 7 class and its 60 Hz vertical-blank clock.
#pragma once

#include <cstdint>

void RegisterDirectDrawClass();
// Microseconds of the layer's clock (the manual clock in tests).
int64_t DirectDrawClockMicroseconds();
constexpr int64_t kVerticalBlankHz = 60;
