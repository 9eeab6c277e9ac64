// Loaded into the real game (LD_PRELOAD) by the start-up benchmark: sees the moment the game's
// first picture reaches its window. Every present of the game ends in SDL_UpdateWindowSurface or
// SDL_UpdateWindowSurfaceRects (the window surface is what X shows). The window's own paints while
// it is made show it empty (black); the first call that shows anything else, once SDL has passed
// the picture on, writes the CLOCK_MONOTONIC time in microseconds (8 bytes) to the file descriptor
// named by PRESENT_PROBE_FD and closes it. Without that variable the probe does nothing.
#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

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

void ReportFirstPicture(void* window) {
    if (g_reported.load()) return;
    const char* fdText = std::getenv("PRESENT_PROBE_FD");
    if (!fdText || !ShowsAPicture(window) || g_reported.exchange(true)) return;
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    const int64_t us = (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
    const int fd = std::atoi(fdText);
    ssize_t written = write(fd, &us, sizeof us);
    (void)written;
    close(fd);
}
} // namespace

extern "C" {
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
