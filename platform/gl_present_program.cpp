#include "platform/gl_present_program.h"

#include "platform/gl_fixed_function.h"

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
bool g_tried = false;
PresentProgram g_program;
} // namespace

const PresentProgram* SharedPresentProgram(GlApi& gl) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_tried) {
        g_tried = true;
        g_program.program = BuildGlProgram(gl, kVertex, kFragment);
        if (g_program.program) {
            g_program.origin = gl.GetUniformLocation(g_program.program, "uOrigin");
            GLint current = 0;
            gl.GetIntegerv(GL_CURRENT_PROGRAM, &current);
            gl.UseProgram(g_program.program);
            gl.Uniform1i(gl.GetUniformLocation(g_program.program, "uSource"), 0);
            gl.UseProgram((GLuint)current);
        }
    }
    return g_program.program ? &g_program : nullptr;
}
