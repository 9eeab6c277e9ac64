#include "core/network.h"

int PumpNetworkMessages(int) {
    return 0;
}

LRESULT HandleSocketMessage(LPARAM, WPARAM) {
    return 0;
}

int ShutdownNetwork() {
    return 0;
}
