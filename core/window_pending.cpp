// Weak stand-ins for calls whose owners have not built them yet; a real definition elsewhere wins.
#include "core/window_pending.h"

#include "platform/win32_kernel_object.h"

#define PENDING __attribute__((weak))

PENDING int PumpNetworkMessages(int) { return 0; }
PENDING LRESULT HandleSocketMessage(LPARAM, WPARAM) {
    return 0;
}

HDC WINAPI GetDC(HWND hwnd) __attribute__((weak));
int WINAPI ReleaseDC(HWND hwnd, HDC hdc) __attribute__((weak));
int WINAPI GetDeviceCaps(HDC dc, int index) __attribute__((weak));

int ReadDesktopBitsPerPixel() {
    if (GetDC && ReleaseDC && GetDeviceCaps) {
        HDC dc = GetDC(nullptr);
        if (dc) {
            int bits = GetDeviceCaps(dc, 12 /* BITSPIXEL */) * GetDeviceCaps(dc, 14 /* PLANES */);
            ReleaseDC(nullptr, dc);
            return bits;
        }
    }
    return PlatformDesktopBitsPerPixel();
}
