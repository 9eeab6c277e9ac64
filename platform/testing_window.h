// Test controls: window.
#pragma once

#include "platform/win32_types.h"
