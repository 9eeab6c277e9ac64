// Calls of the graphics, network and handle-table code that the window code makes. Those not yet built
// have weak do-nothing stand-ins in window_pending.cpp; their owners' definitions replace them.
#pragma once

#include "platform/win32.h"
#include "graphics/draw_state.h"
#include "graphics/graph.h"
#include "graphics/mask_screen.h"
#include "graphics/presentation.h"
#include "graphics/screen_mode.h"
#include "graphics/vertex_batch.h"

int PumpNetworkMessages(int flag);
LRESULT HandleSocketMessage(LPARAM lParam, WPARAM wParam);

// Desktop colour depth of the screen device context (BITSPIXEL x PLANES).
int ReadDesktopBitsPerPixel();
