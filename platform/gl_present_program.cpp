/*
 * Copies a present's back buffer into a staging texture by drawing one full-screen triangle whose
 * fragments fetch texels directly, with no filtering or scaling. One program and one staging
 * framebuffer are kept per process behind a single mutex: SharedPresentProgram builds the program
 * once and points its sampler at texture unit 0, and SharedPresentTarget makes the framebuffer or
 * remakes its texture at the asked size. A draw with the program needs the source texture on unit
 * 0 and uOrigin set to the presented part's top-left.
 */
#include "platform/gl_present_program.h"

#include "platform/gl_fixed_function.h"

#include <cstdio>
#include <mutex>

namespace {
// One full-screen triangle; each pixel fetches its back-buffer texel and writes it as blue,
// green, red and zero, the bytes of a 32-bit window pixel.
const char* const kVertex = "#version 330 core\n"
                            "void main() {\n"
                            "    vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), "
                            "float((gl_VertexID & 2) * 2 - 1));\n"
                            "    gl_Position = vec4(p, 0.0, 1.0);\n"
                            "}\n";
const char* const kFragment =
    "#version 330 core\n"
    "uniform sampler2D uSource;\n"
    "uniform vec4 uOrigin;\n"
    "out vec4 colour;\n"
    "void main() {\n"
    "    vec3 c = texelFetch(uSource, ivec2(gl_FragCoord.xy) + ivec2(uOrigin.xy), 0).rgb;\n"
    "    colour = vec4(c.b, c.g, c.r, 0.0);\n"
    "}\n";

std::mutex g_lock;
// Set on the first call whatever the outcome, so a refused program is never built again.
bool g_tried = false;
PresentProgram g_program;

struct PresentTarget {
    GLuint framebuffer = 0, texture = 0;
    int width = 0, height = 0;
};
PresentTarget g_target;
} // namespace

const PresentProgram* SharedPresentProgram(GlApi& gl) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_tried) {
        g_tried = true;
        g_program.program = BuildGlProgram(gl, kVertex, kFragment);
        if (g_program.program) {
            g_program.origin = gl.GetUniformLocation(g_program.program, "uOrigin");
            GLint current = 0;
            // The previous program is restored after setting the sampler, since Uniform1i acts on
            // the current program.
            gl.GetIntegerv(GL_CURRENT_PROGRAM, &current);
            gl.UseProgram(g_program.program);
            gl.Uniform1i(gl.GetUniformLocation(g_program.program, "uSource"), 0);
            gl.UseProgram((GLuint)current);
        }
    }
    return g_program.program ? &g_program : nullptr;
}

GLuint SharedPresentTarget(GlApi& gl, int w, int h) {
    std::lock_guard<std::mutex> hold(g_lock);
    PresentTarget& t = g_target;
    // Reused when the size matches; otherwise the texture is replaced while the framebuffer object
    // stays. Width and height are cleared first, so an incomplete result makes the next call
    // remake it.
    if (t.framebuffer && t.width == w && t.height == h) return t.framebuffer;
    if (!t.framebuffer) gl.GenFramebuffers(1, &t.framebuffer);
    if (t.texture) gl.DeleteTextures(1, &t.texture);
    t.width = t.height = 0;
    gl.GenTextures(1, &t.texture);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, t.texture);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl.TexImage2D(GL_TEXTURE_2D, 0, (GLint)GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl.BindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture, 0);
    if (gl.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        fprintf(stderr, "d3d9: the present's staging framebuffer is incomplete\n");
        return 0;
    }
    t.width = w;
    t.height = h;
    return t.framebuffer;
}
