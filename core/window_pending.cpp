// Weak stand-ins for calls whose owners have not built them yet; a real definition elsewhere wins.
#include "core/window_pending.h"

#define PENDING __attribute__((weak))

PENDING int PumpNetworkMessages(int) {
    return 0;
}
PENDING LRESULT HandleSocketMessage(LPARAM, WPARAM) {
    return 0;
}

int ReadDesktopBitsPerPixel() {
    HDC dc = GetDC(nullptr);
    if (!dc) return 0;
    int bits = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
    ReleaseDC(nullptr, dc);
    return bits;
}
