#include "platform/display_prepare.h"

#include "platform/gl_api.h"
#include "platform/window_internal.h"

#include <cstdlib>
#include <cstring>

namespace {
// The GL driver builds its code for a kind of drawing the first time it meets it, which costs
// several milliseconds each: a depth clear of part of a surface and a shaded draw are met by every
// device's set-up. Doing both once here, on a scratch target, leaves that work done.
void WarmUpDriver(GlApi& gl) {
    // What is changed here goes back as it was: the device finds the context as it was made.
    constexpr GLenum kViewport = 0x0BA2, kScissorBox = 0x0C10;
    GLint viewport[4] = {0, 0, 0, 0}, scissor[4] = {0, 0, 0, 0};
    gl.GetIntegerv(kViewport, viewport);
    gl.GetIntegerv(kScissorBox, scissor);
    GLuint fbo = 0, color = 0, depth = 0;
    gl.GenFramebuffers(1, &fbo);
    gl.GenRenderbuffers(1, &color);
    gl.GenRenderbuffers(1, &depth);
    gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl.BindRenderbuffer(GL_RENDERBUFFER, color);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 64, 32);
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
    gl.BindRenderbuffer(GL_RENDERBUFFER, depth);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, 64, 32);
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    gl.Viewport(0, 0, 64, 32);
    gl.Enable(GL_SCISSOR_TEST);
    gl.Scissor(0, 0, 40, 30);
    gl.ClearDepth(1.0);
    gl.ClearColor(0, 0, 0, 0);
    gl.Clear(GL_DEPTH_BUFFER_BIT);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl.Disable(GL_SCISSOR_TEST);
    static const char* vs = "#version 330 core\nlayout(location=0) in vec4 p;\nvoid main(){gl_Position=p;}\n";
    static const char* fs = "#version 330 core\nout vec4 c;\nvoid main(){c=vec4(1.0);}\n";
    GLuint v = gl.CreateShader(GL_VERTEX_SHADER), f = gl.CreateShader(GL_FRAGMENT_SHADER);
    gl.ShaderSource(v, 1, &vs, nullptr);
    gl.CompileShader(v);
    gl.ShaderSource(f, 1, &fs, nullptr);
    gl.CompileShader(f);
    GLuint program = gl.CreateProgram();
    gl.AttachShader(program, v);
    gl.AttachShader(program, f);
    gl.LinkProgram(program);
    gl.UseProgram(program);
    GLuint vao = 0;
    gl.GenVertexArrays(1, &vao);
    gl.BindVertexArray(vao);
    gl.VertexAttrib4f(0, 0, 0, 0, 1);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
    gl.Finish();
    gl.BindVertexArray(0);
    gl.DeleteVertexArrays(1, &vao);
    gl.UseProgram(0);
    gl.DeleteProgram(program);
    gl.DeleteShader(v);
    gl.DeleteShader(f);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.DeleteFramebuffers(1, &fbo);
    gl.DeleteRenderbuffers(1, &color);
    gl.DeleteRenderbuffers(1, &depth);
    gl.Viewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    gl.Scissor(scissor[0], scissor[1], scissor[2], scissor[3]);
}
} // namespace

void PrepareDisplayEarly(BOOL forDevice) {
    if (!PlatformEnsureVideo()) return;
    if (!forDevice) return;
    // The same switch that keeps the layer's d3d9.dll from giving a Direct3D object.
    const char* software = std::getenv("QUILLORN_SOFTWARE_RENDERING");
    if (software && std::strcmp(software, "1") == 0) return;
    if (GlApi* gl = GlContext()) WarmUpDriver(*gl);
}
