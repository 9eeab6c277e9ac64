// Windows stand-in: multimedia joystick calls.
#pragma once

#include "platform/win32_types.h"
