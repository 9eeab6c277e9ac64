// The program's entry point.
#include "core/engine.h"
#include "platform/win32.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    if (InitEngine() == -1) return -1;
    EndEngine();
    return 0;
}
