// Layer-internal: the program a present draws the back buffer with, into the window's 32-bit
// pixel layout. It is built once on the process's GL context and shared by every device made on
// it, so a device made again (a screen mode change) finds it built and the driver's code for it
// ready.
#pragma once

#include "platform/gl_api.h"

struct PresentProgram {
    GLuint program = 0;
    GLint origin = -1; // the top-left of the back buffer's part that is presented
};

// The shared program, built on first use; null when the GL refuses it (and stays so).
const PresentProgram* SharedPresentProgram(GlApi& gl);
