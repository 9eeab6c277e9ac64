// Calls of the network code that the window code makes. They have weak do-nothing stand-ins in
// window_pending.cpp until the network subsystem is built; its definitions replace them.
#pragma once

#include "platform/win32.h"

int PumpNetworkMessages(int flag);
LRESULT HandleSocketMessage(LPARAM lParam, WPARAM wParam);

// Desktop colour depth of the screen device context (BITSPIXEL x PLANES).
int ReadDesktopBitsPerPixel();
