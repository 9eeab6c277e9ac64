// Bringing the display up ahead of its first use.
#pragma once

#include "platform/win32_types.h"

// Starts the video subsystem and, when forDevice is TRUE and the software renderer is not asked
// for, the GL context behind the Direct3D 9 device, with the driver's code for a first clear, draw
// and present built when the context is ready within 80 ms; meanwhile, on a thread of its own,
// opens the standard font face and readies heap memory for as long as 80 ms have not gone by: the
// slow parts of a first window, a first device and a first font, and the page faults of a
// start-up's first blocks. Meant to run alongside a wait of about 100 ms. Nothing else of it can be
// seen through the layer's calls: the window and the device are made later as before and find the
// work done (or its failure noted, which they report as they always did), except that with the
// context made, windows made from then on carry GL so that the device's presents hand their frames
// to the window without reading them back. Call on the thread that will own the window.
void PrepareDisplayEarly(BOOL forDevice);

// Starts the joystick and game-controller support that the input devices' enumeration reads, which
// takes some milliseconds; meant for the same wait, after PrepareDisplayEarly. Nothing of it can be
// seen through the layer's calls: the enumeration finds the same devices.
void PrepareInputEarly();
