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
