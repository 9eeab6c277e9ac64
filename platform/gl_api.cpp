// The GL context behind the Direct3D 9 device: a hidden SDL window of the layer's own with an
// OpenGL 3.3 core context, made on first use and kept for the life of the process (unless the
// adapter gives it back when it offers no device over it).
#include "platform/gl_api.h"

#include "platform/window_internal.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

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
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 0);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    s.window = SDL_CreateWindow("quillorn-gl", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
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
