// Process entry: hands over to the program's WinMain as Windows would.
#include "platform/gl_probe.h"
#include "platform/process_memory.h"
#include "platform/win32.h"

#include <string>

int main(int argc, char** argv) {
    // What the GL draws with is learnt alongside the start-up, in a child of its own.
    StartGlProbeIfUseful();
    KeepFreedMemoryInProcess();
    std::string cmdLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) cmdLine += ' ';
        cmdLine += argv[i];
    }
    return WinMain(nullptr, nullptr, cmdLine.data(), 1);
}
