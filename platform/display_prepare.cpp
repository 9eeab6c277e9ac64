#include "platform/display_prepare.h"

#include "platform/d3d9.h"
#include "platform/d3d9_device.h"
#include "platform/gl_api.h"
#include "platform/gl_fixed_function.h"
#include "platform/gl_probe.h"
#include "platform/win32_font.h"
#include "platform/win32_gdi.h"
#include "platform/window_internal.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include <SDL.h>

namespace {
// A vertex with a screen position, a colour and one coordinate pair, as 2D drawing gives it.
struct ScreenVertex {
    float x, y, z, rhw;
    uint32_t colour;
    float u, v;
};

// The device's program for a one-stage, flat-shaded draw of screen positions; the stage reads the
// diffuse colour, or modulates a texture by it.
FixedFunctionKey ScreenDrawKey(bool textured) {
    FixedFunctionKey key;
    std::memset(&key, 0, sizeof key);
    key.pretransformed = 1;
    key.flat = 1;
    key.stageCount = 1;
    FixedFunctionStage& st = key.stages[0];
    if (textured) {
        key.texCoordCount = 1;
        st = {D3DTOP_MODULATE,
              D3DTA_CURRENT,
              D3DTA_TEXTURE,
              D3DTA_DIFFUSE,
              D3DTOP_SELECTARG1,
              D3DTA_CURRENT,
              D3DTA_TEXTURE,
              D3DTA_DIFFUSE,
              0,
              0,
              1,
              0};
    } else {
        key.specularAdd = 1;
        st = {D3DTOP_SELECTARG2,
              D3DTA_CURRENT,
              D3DTA_DIFFUSE,
              D3DTA_DIFFUSE,
              D3DTOP_SELECTARG2,
              D3DTA_CURRENT,
              D3DTA_DIFFUSE,
              D3DTA_DIFFUSE,
              0,
              0,
              0,
              0};
    }
    return key;
}

// The GL compiles the code behind a program anew for each target format, vertex layout, blending,
// depth test and texture format it is drawn with. A device's set-up draws a point through depth
// testing, and a 2D frame's first pictures and text are blended textured triangles from 16-bit
// textures: both are drawn here once, into the device's target formats, with the programs the
// device will take over (the state the device sets on every draw goes back to the GL's defaults).
void PrepareFirstDraws(GlApi& gl, GLuint fbo) {
    const FixedFunctionProgram* point = PrepareFixedFunctionProgram(gl, ScreenDrawKey(false));
    const FixedFunctionProgram* textured = PrepareFixedFunctionProgram(gl, ScreenDrawKey(true));
    if (!point || !textured) return;
    GLuint target = 0, texture = 0, buffer = 0, vao = 0;
    gl.GenTextures(1, &target);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, target);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl.TexImage2D(GL_TEXTURE_2D, 0, (GLint)GL_RGB8, 64, 32, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    // A 16-bit picture texture, made as the device makes one.
    texture = D3d9MakeGlTexture(D3d9Format(D3DFMT_A4R4G4B4), 4, 4, 1);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        const ScreenVertex quad[6] = {{0, 0, 0, 1, 0xffffffff, 0, 0}, {8, 0, 0, 1, 0xffffffff, 1, 0},
                                      {0, 8, 0, 1, 0xffffffff, 0, 1}, {8, 0, 0, 1, 0xffffffff, 1, 0},
                                      {8, 8, 0, 1, 0xffffffff, 1, 1}, {0, 8, 0, 1, 0xffffffff, 0, 1}};
        gl.GenVertexArrays(1, &vao);
        gl.BindVertexArray(vao);
        gl.GenBuffers(1, &buffer);
        gl.BindBuffer(GL_ARRAY_BUFFER, buffer);
        gl.BufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
        gl.ProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
        gl.Viewport(0, 0, 64, 32);
        gl.Enable(GL_SCISSOR_TEST);
        gl.Scissor(0, 0, 64, 32);
        gl.PolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        gl.Disable(GL_CULL_FACE);

        // The set-up's point: colour and position only, depth tested without writing.
        const GLsizei colourStride = 20;
        gl.EnableVertexAttribArray(kFfAttribPosition);
        gl.VertexAttribPointer(kFfAttribPosition, 4, GL_FLOAT, 0, colourStride, nullptr);
        gl.EnableVertexAttribArray(kFfAttribDiffuse);
        gl.VertexAttribPointer(kFfAttribDiffuse, (GLint)GL_BGRA, GL_UNSIGNED_BYTE, 1, colourStride,
                               reinterpret_cast<const void*>((uintptr_t)16));
        gl.DisableVertexAttribArray(kFfAttribSpecular);
        gl.VertexAttrib4f(kFfAttribSpecular, 0.0f, 0.0f, 0.0f, 0.0f);
        gl.Disable(GL_BLEND);
        gl.Enable(GL_DEPTH_TEST);
        gl.DepthFunc(GL_LEQUAL);
        gl.DepthMask(0);
        gl.UseProgram(point->program);
        gl.Uniform4f(point->viewport, 0.0f, 0.0f, 64.0f, 32.0f);
        gl.DrawArrays(GL_POINTS, 0, 1);

        // Pictures and text: blended, textured triangles.
        const GLsizei stride = (GLsizei)sizeof(ScreenVertex);
        gl.VertexAttribPointer(kFfAttribPosition, 4, GL_FLOAT, 0, stride, nullptr);
        gl.VertexAttribPointer(kFfAttribDiffuse, (GLint)GL_BGRA, GL_UNSIGNED_BYTE, 1, stride,
                               reinterpret_cast<const void*>(offsetof(ScreenVertex, colour)));
        gl.EnableVertexAttribArray(kFfAttribTexCoord0);
        gl.VertexAttribPointer(kFfAttribTexCoord0, 2, GL_FLOAT, 0, stride,
                               reinterpret_cast<const void*>(offsetof(ScreenVertex, u)));
        gl.Disable(GL_DEPTH_TEST);
        gl.Enable(GL_BLEND);
        gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        gl.UseProgram(textured->program);
        gl.Uniform4f(textured->viewport, 0.0f, 0.0f, 64.0f, 32.0f);
        gl.DrawArrays(GL_TRIANGLES, 0, 6);
        gl.Finish();

        gl.Disable(GL_BLEND);
        gl.BlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ZERO);
        gl.DepthFunc(GL_LESS);
        gl.DepthMask(1);
        gl.Disable(GL_SCISSOR_TEST);
        gl.ProvokingVertex(GL_LAST_VERTEX_CONVENTION);
        for (GLuint a : {kFfAttribPosition, kFfAttribDiffuse, kFfAttribTexCoord0})
            gl.DisableVertexAttribArray(a);
        gl.UseProgram(0);
        gl.BindBuffer(GL_ARRAY_BUFFER, 0);
        gl.BindVertexArray(0);
        gl.DeleteBuffers(1, &buffer);
        gl.DeleteVertexArrays(1, &vao);
    }
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    gl.DeleteTextures(1, &texture);
    gl.DeleteTextures(1, &target);
}

// A device's present copies its 32-bit back buffer (RGB8, alpha read as one) upside down into
// the window's back buffer: the driver builds its code for that copy by the two formats, so it is
// met here once, into the context's own window, whose buffers are those of the windows made with
// GL.
void PrepareFirstPresent(GlApi& gl) {
    constexpr GLsizei w = 16, h = 16;
    GLuint source = D3d9MakeGlTextureName(D3d9Format(D3DFMT_X8R8G8B8), 1), fbo = 0;
    gl.TexImage2D(GL_TEXTURE_2D, 0, (GLint)GL_RGB8, w, h, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    gl.GenFramebuffers(1, &fbo);
    gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, source, 0);
    if (gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        gl.Disable(GL_SCISSOR_TEST);
        gl.ColorMask(1, 1, 1, 1);
        gl.ClearColor(0, 0, 0, 1);
        gl.Clear(GL_COLOR_BUFFER_BIT);
        gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        gl.BlitFramebuffer(0, 0, w, h, 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        gl.Finish();
    }
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.DeleteFramebuffers(1, &fbo);
    gl.DeleteTextures(1, &source);
}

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
    PrepareFirstDraws(gl, fbo);
    PrepareFirstPresent(gl);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.DeleteFramebuffers(1, &fbo);
    gl.DeleteRenderbuffers(1, &color);
    gl.DeleteRenderbuffers(1, &depth);
    gl.Viewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    gl.Scissor(scissor[0], scissor[1], scissor[2], scissor[3]);
}
// The first font of a program starts the font library and the system's font configuration and
// opens the face, which take some milliseconds: the standard gothic, in the regular and the bold
// weight at the usual 16 pixels, is asked for once here so that they are ready.
void WarmUpFonts() {
    for (int weight : {FW_NORMAL, FW_SEMIBOLD}) {
        HFONT font =
            CreateFontA(16, 0, 0, 0, weight, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
                        CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, FIXED_PITCH, "ＭＳ ゴシック");
        if (font) DeleteObject(font);
    }
}
int64_t MonotonicMicroseconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

// A start-up takes memory by the megabyte on this thread (pictures' memory copies, the GL's
// texture and depth stores, font caches), and each page of a block faults in as it is first
// written. The program keeps freed memory in the process (KeepFreedMemoryInProcess), so a block
// taken here, written through and given back leaves its pages ready for those to reuse. The block
// comes from this thread's heap; another thread may write it through (pages belong to the
// process), stopping at `deadline`.
constexpr size_t kHeapBytes = 16u << 20;
void TouchPages(volatile char* block, int64_t deadline) {
    constexpr size_t kPage = 4096, kPagesPerCheck = 64;
    for (size_t i = 0; i < kHeapBytes; i += kPage) {
        if (i % (kPage * kPagesPerCheck) == 0 && MonotonicMicroseconds() >= deadline) return;
        block[i] = 0;
    }
}
} // namespace

void PrepareDisplayEarly(BOOL forDevice) {
    // What only saves later work is left out once most of the time it runs alongside is gone.
    constexpr int64_t kHelpfulFor = 80000;
    const int64_t deadline = MonotonicMicroseconds() + kHelpfulFor;
    // The same switch that keeps the layer's d3d9.dll from giving a Direct3D object.
    const bool device = forDevice && !SoftwareRenderingForced();
    // Over a software GL the device is made only when asked for; unless it is, whether the GL
    // rasterises in software is learnt in a child process (begun at the program's start where the
    // program does that), and nothing of the driver is loaded here before the answer.
    const bool driverWanted = device && DeviceOverSoftwareGlAsked();
    if (!device) EndGlProbe();
    std::thread driver;
    if (device) {
        // The video start writes the environment; the driver's libraries read it as they load (a
        // write moves the environment's array and frees the old one under a reader). Written here,
        // before the thread starts; the video start's own write then finds it set and changes
        // nothing.
        PlatformSetVideoEnvironment();
        if (driverWanted)
            driver = std::thread(GlPreloadDriver, GlDriverFolder());
        else
            StartGlProbe();
    }
    if (!PlatformEnsureVideo()) {
        if (driver.joinable()) driver.join();
        return;
    }
    // The font face and the heap's pages are readied on a thread of their own meanwhile.
    auto* block = static_cast<volatile char*>(std::malloc(kHeapBytes));
    std::thread helper([block, deadline] {
        WarmUpFonts();
        if (block) TouchPages(block, deadline);
    });
    if (device) {
        if (driver.joinable()) driver.join();
        // Over a software GL the adapter offers no device unless asked to: nothing to warm then.
        // The child's answer is waited for whatever it takes (until the child is stuck or past
        // its time limit), so that a hardware GL's device always presents into a window made with
        // GL, as without the child; the wait replaces the driver's loading that the device's
        // making would do here anyway, and takes as long on a busy machine.
        if ((driverWanted || WaitGlProbe(INT64_MAX)) && D3d9HardwareDeviceOffered()) {
            if (GlApi* gl = GlContext()) {
                // The device's set-up and first frame meet the same work alongside the refresh
                // measurements when the wait this runs alongside is mostly gone.
                if (MonotonicMicroseconds() < deadline) WarmUpDriver(*gl);
                // The device presents into the window the start-up makes next.
                PlatformMakeWindowsWithGl(true);
            }
        }
    }
    helper.join();
    std::free(const_cast<char*>(block));
}

void PrepareInputEarly() {
    PlatformEnsureJoysticks();
}
