// Where GDI output meets the SDL window: the client pixels are copied into the window's surface.
#include "platform/win32_gdi_internal.h"
#include "platform/win32_window.h"
#include "platform/shown_picture.h"
#include "platform/window_internal.h"

#include <SDL.h>

bool GdiWindowClientSize(HWND window, int* width, int* height) {
    if (!PlatformSdlWindow(window)) return false;
    RECT r;
    if (!GetClientRect(window, &r)) return false;
    *width = r.right - r.left;
    *height = r.bottom - r.top;
    return true;
}

bool GdiDesktopSize(int* width, int* height) {
    if (!PlatformEnsureVideo()) return false;
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0) return false;
    *width = mode.w;
    *height = mode.h;
    return true;
}

namespace {
SDL_Surface* WindowSurface(SDL_Window* sdl) {
    // The window surface is plain memory handed to the window system. SDL would otherwise back it
    // with a GL texture (a software GL on most of our machines): an upload per frame, GL threads
    // and tens of megabytes for nothing. The hint is read when the surface is made.
    static const bool noAcceleration = SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    (void)noAcceleration;
    return SDL_GetWindowSurface(sdl);
}
} // namespace

uint32_t* GdiWindowSurfaceXrgb(HWND window, int width, int height, int* pitchPixels, uint64_t* generation) {
    SDL_Window* sdl = PlatformSdlWindow(window);
    if (generation) *generation = PlatformWindowPictureGeneration(window);
    if (!sdl || width <= 0 || height <= 0) return nullptr;
    SDL_Surface* surface = WindowSurface(sdl);
    if (!surface || SDL_MUSTLOCK(surface) || surface->format->format != SDL_PIXELFORMAT_RGB888 ||
        surface->w != width || surface->h != height || surface->pitch % 4 != 0)
        return nullptr;
    *pitchPixels = surface->pitch / 4;
    return static_cast<uint32_t*>(surface->pixels);
}

void GdiUpdateWindowSurface(HWND window) {
    SDL_Window* sdl = PlatformSdlWindow(window);
    if (sdl) SDL_UpdateWindowSurface(sdl);
}

void GdiUpdateWindowRows(HWND window, const RowRuns& runs) {
    SDL_Window* sdl = PlatformSdlWindow(window);
    if (!sdl || runs.count == 0) return;
    SDL_Surface* surface = WindowSurface(sdl);
    if (!surface) return;
    SDL_Rect rects[RowRuns::kMaxRuns];
    for (int i = 0; i < runs.count; ++i)
        rects[i] = {0, runs.first[i], surface->w, runs.end[i] - runs.first[i]};
    SDL_UpdateWindowSurfaceRects(sdl, rects, runs.count);
}

void GdiShowWindowPixels(HWND window, const uint32_t* xrgb, int width, int height) {
    SDL_Window* sdl = PlatformSdlWindow(window);
    if (!sdl || !xrgb || width <= 0 || height <= 0) return;
    SDL_Surface* surface = WindowSurface(sdl);
    if (!surface) return;
    int w = width < surface->w ? width : surface->w;
    int h = height < surface->h ? height : surface->h;
    if (w <= 0 || h <= 0) return;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_RGB888, xrgb, width * 4, surface->format->format, surface->pixels,
                      surface->pitch);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    SDL_UpdateWindowSurface(sdl);
}
