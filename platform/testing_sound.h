// Test controls: sound.
#pragma once

#include "platform/win32_types.h"
