// Weak stand-ins for calls of subsystems not built yet; a real definition elsewhere replaces each.
// Owners: delete yours from here when you land it.
#include "graphics/graphics_deps.h"

#include <cstring>

#define PENDING __attribute__((weak))


// movies
PENDING int CloseMovieHandle(int) {
    return -1;
}
PENDING int SyncMovieFrame(int, int) {
    return 0;
}

// memory images and the blitter: images stay not ready, so nothing is drawn
PENDING int32_t SetUpMemImg(MEMIMG*, int32_t, int32_t, int32_t, uint32_t, int32_t, int32_t, int32_t, int32_t,
                            void*) {
    return -1;
}
PENDING int32_t CreateDefaultMemImg(MEMIMG* view, int32_t, int32_t, int32_t) {
    std::memset(view, 0, sizeof(*view));
    return 0;
}
PENDING void MakeMemImgSubView(MEMIMG* view, const MEMIMG*, int32_t, int32_t, int32_t, int32_t) {
    std::memset(view, 0, sizeof(*view));
}
PENDING int32_t IsMemImgReady(const MEMIMG*) {
    return 0;
}
PENDING void DropMemImgView(MEMIMG*) {}
PENDING void PaintMemImgRect(MEMIMG*, const RECT*, uint32_t) {}
PENDING const ColorFormat* PickMemImgColorFormat(int32_t, int32_t, int32_t) {
    return nullptr;
}
PENDING int32_t ConvertLoadedImageToMemImg(const LoadedImage*, const LoadedImage*, MEMIMG*, int32_t, int32_t,
                                           int32_t, int32_t, int32_t, int32_t, int32_t) {
    return -1;
}
