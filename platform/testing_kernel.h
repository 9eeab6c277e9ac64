// Test controls: kernel.
#pragma once

#include "platform/win32_types.h"
