// Layer-internal: the program a present draws the back buffer with, into the window's 32-bit
// pixel layout, and the texture it draws into. They are made once on the process's GL context and
// shared by every device made on it, so a device made again (a screen mode change) finds them made
// and the driver's code for them ready.
#pragma once

#include "platform/gl_api.h"

struct PresentProgram {
    GLuint program = 0;
    GLint origin = -1; // the top-left of the back buffer's part that is presented
};

// The shared program, built on first use; null when the GL refuses it (and stays so).
const PresentProgram* SharedPresentProgram(GlApi& gl);

// The framebuffer over the shared RGBA8 texture a present stages its pixels in, at least w x h
// (made again at that size when it is another); 0 when the GL refuses it.
GLuint SharedPresentTarget(GlApi& gl, int w, int h);
