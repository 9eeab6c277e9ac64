// Loaded into the real game (LD_PRELOAD) by the start-up benchmark: sees the moment the game's
// first picture reaches its window. Every present of the game ends in SDL_UpdateWindowSurface or
// SDL_UpdateWindowSurfaceRects (the window surface is what X shows), or, for a window made with GL
// that the device draws into, in SDL_GL_SwapWindow (its back buffer is read before the swap). The
// window's own paints while it is made show it empty (black); the first call that shows anything
// else, once SDL has passed the picture on, writes the CLOCK_MONOTONIC time in microseconds (8 bytes) to the file descriptor
// named by PRESENT_PROBE_FD and closes it. Without that variable the probe does nothing.
#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace {
// The leading fields of SDL2's SDL_PixelFormat and SDL_Surface (a stable ABI).
struct PixelFormatHead {
    uint32_t format;
    void* palette;
    uint8_t bitsPerPixel, bytesPerPixel, padding[2];
    uint32_t rMask, gMask, bMask, aMask;
};
struct SurfaceHead {
    uint32_t flags;
    PixelFormatHead* format;
    int w, h, pitch;
    void* pixels;
};

std::atomic<bool> g_reported{false};

template <class F> F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Whether the window's surface holds anything but black.
bool ShowsAPicture(void* window) {
    using GetSurface = SurfaceHead* (*)(void*);
    static const GetSurface getSurface = Next<GetSurface>("SDL_GetWindowSurface");
    SurfaceHead* s = getSurface ? getSurface(window) : nullptr;
    if (!s || !s->pixels || !s->format || s->format->bytesPerPixel != 4) return true;
    const uint32_t colour = s->format->rMask | s->format->gMask | s->format->bMask;
    for (int y = 0; y < s->h; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) +
                                                                (size_t)y * (size_t)s->pitch);
        for (int x = 0; x < s->w; ++x)
            if (row[x] & colour) return true;
    }
    return false;
}

// Whether the back buffer of the window's GL framebuffer holds anything but black; the context
// drawing into the window is current. The read leaves the GL's state as it found it.
bool BackBufferShowsAPicture(void* window) {
    using GetProc = void* (*)(const char*);
    static const GetProc getProc = Next<GetProc>("SDL_GL_GetProcAddress");
    using DrawableSize = void (*)(void*, int*, int*);
    static const DrawableSize drawableSize = Next<DrawableSize>("SDL_GL_GetDrawableSize");
    if (!getProc || !drawableSize) return true;
    using GetIntegerv = void (*)(unsigned, int*);
    using BindFramebuffer = void (*)(unsigned, unsigned);
    using ReadBuffer = void (*)(unsigned);
    using PixelStorei = void (*)(unsigned, int);
    using BindBuffer = void (*)(unsigned, unsigned);
    using ReadPixels = void (*)(int, int, int, int, unsigned, unsigned, void*);
    const auto getIntegerv = reinterpret_cast<GetIntegerv>(getProc("glGetIntegerv"));
    const auto bindFramebuffer = reinterpret_cast<BindFramebuffer>(getProc("glBindFramebuffer"));
    const auto readBuffer = reinterpret_cast<ReadBuffer>(getProc("glReadBuffer"));
    const auto pixelStorei = reinterpret_cast<PixelStorei>(getProc("glPixelStorei"));
    const auto bindBuffer = reinterpret_cast<BindBuffer>(getProc("glBindBuffer"));
    const auto readPixels = reinterpret_cast<ReadPixels>(getProc("glReadPixels"));
    if (!getIntegerv || !bindFramebuffer || !readBuffer || !pixelStorei || !bindBuffer || !readPixels)
        return true;
    int w = 0, h = 0;
    drawableSize(window, &w, &h);
    if (w <= 0 || h <= 0) return false;
    constexpr unsigned kReadFramebufferBinding = 0x8CAA, kReadFramebuffer = 0x8CA8, kReadBufferMode = 0x0C02,
                       kBack = 0x0405, kPackAlignment = 0x0D05, kPackRowLength = 0x0D02,
                       kPackBufferBinding = 0x88ED, kPackBuffer = 0x88EB, kRgba = 0x1908, kUnsignedByte = 0x1401;
    int framebuffer = 0, buffer = 0, alignment = 4, rowLength = 0, packBuffer = 0;
    getIntegerv(kReadFramebufferBinding, &framebuffer);
    getIntegerv(kPackBufferBinding, &packBuffer);
    getIntegerv(kPackAlignment, &alignment);
    getIntegerv(kPackRowLength, &rowLength);
    bindFramebuffer(kReadFramebuffer, 0);
    getIntegerv(kReadBufferMode, &buffer);
    readBuffer(kBack);
    bindBuffer(kPackBuffer, 0);
    pixelStorei(kPackAlignment, 4);
    pixelStorei(kPackRowLength, 0);
    std::vector<uint32_t> pixels((size_t)w * (size_t)h);
    readPixels(0, 0, w, h, kRgba, kUnsignedByte, pixels.data());
    readBuffer((unsigned)buffer);
    bindFramebuffer(kReadFramebuffer, (unsigned)framebuffer);
    bindBuffer(kPackBuffer, (unsigned)packBuffer);
    pixelStorei(kPackAlignment, alignment);
    pixelStorei(kPackRowLength, rowLength);
    for (uint32_t p : pixels)
        if (p & 0x00ffffffu) return true; // red, green and blue bytes in memory order
    return false;
}

void Report() {
    const char* fdText = std::getenv("PRESENT_PROBE_FD");
    if (!fdText || g_reported.exchange(true)) return;
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    const int64_t us = (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
    const int fd = std::atoi(fdText);
    ssize_t written = write(fd, &us, sizeof us);
    (void)written;
    close(fd);
}
void ReportFirstPicture(void* window) {
    if (g_reported.load() || !std::getenv("PRESENT_PROBE_FD") || !ShowsAPicture(window)) return;
    Report();
}
} // namespace

extern "C" {
__attribute__((visibility("default"))) void SDL_GL_SwapWindow(void* window) {
    using Fn = void (*)(void*);
    static const Fn real = Next<Fn>("SDL_GL_SwapWindow");
    const bool picture =
        !g_reported.load() && std::getenv("PRESENT_PROBE_FD") && BackBufferShowsAPicture(window);
    if (real) real(window);
    if (picture) Report();
}

__attribute__((visibility("default"))) int SDL_UpdateWindowSurface(void* window) {
    using Fn = int (*)(void*);
    static const Fn real = Next<Fn>("SDL_UpdateWindowSurface");
    const int result = real ? real(window) : -1;
    ReportFirstPicture(window);
    return result;
}

__attribute__((visibility("default"))) int SDL_UpdateWindowSurfaceRects(void* window, const void* rects,
                                                                        int count) {
    using Fn = int (*)(void*, const void*, int);
    static const Fn real = Next<Fn>("SDL_UpdateWindowSurfaceRects");
    const int result = real ? real(window, rects, count) : -1;
    ReportFirstPicture(window);
    return result;
}
}
