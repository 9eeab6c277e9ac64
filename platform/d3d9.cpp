#include "platform/d3d9.h"

#include "platform/d3d9_internal.h"
#include "platform/ddraw_internal.h"
#include "platform/win32_kernel_object.h"

// No device can be made here: the engine then draws in software.
IDirect3D9* WINAPI Direct3DCreate9(UINT) {
    return nullptr;
}

void RegisterGraphicsStandIns() {
    static bool done = false;
    if (done) return;
    done = true;
    RegisterModuleExport("d3d9.dll", "Direct3DCreate9",
                         reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&Direct3DCreate9)));
    RegisterDirectDrawClass();
}

namespace {
// The platform library is linked whole, so this runs in every program.
const bool g_registered = (RegisterGraphicsStandIns(), true);
} // namespace
