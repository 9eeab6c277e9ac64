// The GL context behind the Direct3D 9 device: a hidden SDL window of the layer's own with an
// OpenGL 3.3 core context, made on first use and kept for the life of the process (unless the
// adapter gives it back when it offers no device over it). Windows made with GL afterwards get the
// same attributes, so the context also draws into them (a device's presents).
#include "platform/gl_api.h"

#include "platform/window_internal.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unordered_set>
#include <vector>

namespace {
struct GlState {
    bool tried = false;
    bool ok = false;
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    GlApi api;
    std::unordered_set<std::string> extensions;
};

GlState& State() {
    static GlState s;
    return s;
}

bool LoadEntryPoints(GlApi& api) {
    bool all = true;
#define QUILLORN_GL_LOAD(ret, name, args)                                                                    \
    api.name = reinterpret_cast<ret(*) args>(SDL_GL_GetProcAddress("gl" #name));                             \
    if (!api.name) {                                                                                         \
        fprintf(stderr, "d3d9: GL entry point gl%s is missing\n", #name);                                    \
        all = false;                                                                                         \
    }
    QUILLORN_GL_FUNCTIONS(QUILLORN_GL_LOAD)
#undef QUILLORN_GL_LOAD
    return all;
}

bool MakeContext(GlState& s) {
    if (!PlatformEnsureVideo()) return false;
    s.window = GlMakeContextWindow();
    if (!s.window) {
        fprintf(stderr, "d3d9: no GL window: %s\n", SDL_GetError());
        return false;
    }
    s.context = SDL_GL_CreateContext(s.window);
    if (!s.context) {
        fprintf(stderr, "d3d9: no GL 3.3 core context: %s\n", SDL_GetError());
        SDL_DestroyWindow(s.window);
        s.window = nullptr;
        return false;
    }
    if (!LoadEntryPoints(s.api)) {
        SDL_GL_DeleteContext(s.context);
        SDL_DestroyWindow(s.window);
        s.context = nullptr;
        s.window = nullptr;
        return false;
    }
    GLint count = 0;
    s.api.GetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const unsigned char* name = s.api.GetStringi(GL_EXTENSIONS, (GLuint)i);
        if (name) s.extensions.insert(reinterpret_cast<const char*>(name));
    }
    if (s.extensions.count("GL_ARB_copy_image"))
        s.api.CopyImageSubData =
            reinterpret_cast<decltype(s.api.CopyImageSubData)>(SDL_GL_GetProcAddress("glCopyImageSubData"));
    return true;
}
} // namespace

std::string GlDriverFolder() {
    std::string folder;
    if (const char* paths = std::getenv("LIBGL_DRIVERS_PATH")) {
        folder = paths;
        return folder.substr(0, folder.find(':'));
    }
    // Mesa's drivers sit in dri/ beside the system's libraries, SDL's among them.
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(&SDL_Init), &info) || !info.dli_fname) return "";
    folder = info.dli_fname;
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return "";
    return folder.substr(0, slash) + "/dri";
}

void GlPreloadDriver(const std::string& folder) {
    // The context's own loads take these with the same flags; the handles stay open, as the
    // libraries do once a context has loaded them.
    for (const char* library : {"libGL.so.1", "libGLX_mesa.so.0"})
        dlopen(library, RTLD_NOW | RTLD_GLOBAL);
    if (!folder.empty()) dlopen((folder + "/swrast_dri.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
}

SDL_Window* GlMakeContextWindow() {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    return SDL_CreateWindow("quillorn-gl", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
}

bool GlContextMade() {
    return State().ok;
}

GlApi* GlContext() {
    GlState& s = State();
    if (!s.tried) {
        s.tried = true;
        s.ok = MakeContext(s);
    }
    if (!s.ok) return nullptr;
    if (SDL_GL_GetCurrentContext() != s.context) SDL_GL_MakeCurrent(s.window, s.context);
    return &s.api;
}

void GlReleaseContext() {
    GlState& s = State();
    if (s.context) {
        SDL_GL_MakeCurrent(s.window, nullptr);
        SDL_GL_DeleteContext(s.context);
    }
    if (s.window) SDL_DestroyWindow(s.window);
    s.context = nullptr;
    s.window = nullptr;
    s.api = GlApi();
    s.extensions.clear();
    s.ok = s.tried = false;
}

bool GlHasExtension(const char* name) {
    return GlContext() && State().extensions.count(name) != 0;
}

bool GlDrawIntoWindow(SDL_Window* window) {
    GlState& s = State();
    if (!window || !GlContext()) return false;
    if (SDL_GL_GetCurrentWindow() == window && SDL_GL_GetCurrentContext() == s.context) return true;
    if (!(SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL)) return false;
    if (SDL_GL_MakeCurrent(window, s.context) != 0) {
        fprintf(stderr, "d3d9: the GL context cannot draw into the window: %s\n", SDL_GetError());
        SDL_GL_MakeCurrent(s.window, s.context);
        return false;
    }
    // Presents keep to the layer's own clock of blanks; the swap itself does not wait for one.
    SDL_GL_SetSwapInterval(0);
    return true;
}

void GlLeaveWindow(SDL_Window* window) {
    GlState& s = State();
    if (!window || SDL_GL_GetCurrentWindow() != window) return;
    if (s.context && s.window)
        SDL_GL_MakeCurrent(s.window, s.context);
    else
        SDL_GL_MakeCurrent(window, nullptr);
}

void GlWindowDrawableSize(SDL_Window* window, int* w, int* h) {
    SDL_GL_GetDrawableSize(window, w, h);
}

void GlShowWindowBackBuffer(SDL_Window* window) {
    SDL_GL_SwapWindow(window);
}

bool GlReadWindowPixels(SDL_Window* window, int w, int h, uint32_t* rows, int rowPixels) {
    // Only on the thread that draws with the context (it is current there).
    if (w <= 0 || h <= 0 || !State().context || SDL_GL_GetCurrentContext() != State().context ||
        !GlDrawIntoWindow(window))
        return false;
    GlApi& gl = State().api;
    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(window, &dw, &dh);
    if (w > dw || h > dh) return false;
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // A swap shows the back buffer and leaves the front one holding it; a window of one buffer
    // shows what was drawn into that one.
    GLboolean doubled = 0;
    gl.GetBooleanv(GL_DOUBLEBUFFER, &doubled);
    gl.ReadBuffer(doubled ? GL_FRONT : GL_BACK);
    std::vector<uint32_t> bottomUp((size_t)w * h);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
    gl.ReadPixels(0, dh - h, w, h, GL_BGRA, GL_UNSIGNED_BYTE, bottomUp.data());
    gl.ReadBuffer(GL_BACK);
    for (int y = 0; y < h; ++y) {
        const uint32_t* from = &bottomUp[(size_t)(h - 1 - y) * w];
        uint32_t* to = rows + (size_t)y * rowPixels;
        for (int x = 0; x < w; ++x)
            to[x] = from[x] & 0xffffff;
    }
    return true;
}
