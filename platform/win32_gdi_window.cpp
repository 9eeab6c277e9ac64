// Where GDI output meets the SDL window: the client pixels are copied into the window's surface.
#include "platform/win32_gdi_internal.h"
#include "platform/win32_window.h"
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

void GdiShowWindowPixels(HWND window, const uint32_t* xrgb, int width, int height) {
    SDL_Window* sdl = PlatformSdlWindow(window);
    if (!sdl || !xrgb || width <= 0 || height <= 0) return;
    // The window surface is plain memory handed to the window system. SDL would otherwise back it
    // with a GL texture (a software GL on most of our machines): an upload per frame, GL threads
    // and tens of megabytes for nothing. The hint is read when the surface is made.
    static const bool noAcceleration = SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    (void)noAcceleration;
    SDL_Surface* surface = SDL_GetWindowSurface(sdl);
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
