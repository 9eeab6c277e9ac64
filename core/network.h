// The network layer's calls that the window code and the shutdown make. The network layer is not
// built: they do nothing and succeed.
#pragma once

#include "platform/win32_types.h"

int PumpNetworkMessages(int flag);
LRESULT HandleSocketMessage(LPARAM lParam, WPARAM wParam);
int ShutdownNetwork();
