// Windows stand-in: GDI: device contexts, DIB sections, SetDIBitsToDevice, StretchDIBits, device caps.
#pragma once

#include "platform/win32_types.h"
