// Test controls: gdi.
#pragma once

#include "platform/win32_types.h"
