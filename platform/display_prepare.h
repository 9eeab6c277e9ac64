// Bringing the display up ahead of its first use.
#pragma once

#include "platform/win32_types.h"

// Starts the video subsystem, opens the standard font face and, when forDevice is TRUE and the
// software renderer is not asked for, the GL context behind the Direct3D 9 device, with the
// driver's code for a first clear, draw and present built: the slow parts of a first window, a
// first font and a first device. Nothing of it can be seen through the
// layer's calls: the window and the device are made later as before and find the work done (or its failure
// noted, which they report as they always did). Call on the thread that will own the window.
void PrepareDisplayEarly(BOOL forDevice);
