// Windows stand-in: kernel: threads, sync, time, memory status, modules, process, debug output.
#pragma once

#include "platform/win32_types.h"
