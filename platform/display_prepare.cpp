#include "platform/display_prepare.h"

#include "platform/gl_api.h"
#include "platform/window_internal.h"

#include <cstdlib>
#include <cstring>

void PrepareDisplayEarly(BOOL forDevice) {
    if (!PlatformEnsureVideo()) return;
    if (!forDevice) return;
    // The same switch that keeps the layer's d3d9.dll from giving a Direct3D object.
    const char* software = std::getenv("QUILLORN_SOFTWARE_RENDERING");
    if (software && std::strcmp(software, "1") == 0) return;
    GlContext();
}
