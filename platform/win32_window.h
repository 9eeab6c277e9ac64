// Windows stand-in: windows, classes, message queue, cursor, metrics, clipboard, timers, display settings.
#pragma once

#include "platform/win32_types.h"
