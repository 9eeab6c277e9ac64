#include "core/engine.h"

#include "core/api_lock.h"
#include "core/byte_string.h"
#include "core/log.h"
#include "platform/win32.h"

#include <cstdarg>

EngineRunState g_engine = {};

namespace {
int (*g_fatalShutdown)() = nullptr;
}

int IsEngineInitialised() {
    return g_engine.initialised;
}

int IsEngineStartingUp() {
    return g_engine.initialising;
}

void SetFatalErrorShutdown(int (*shutdown)()) {
    g_fatalShutdown = shutdown;
}

void ExitWithFatalError(const char* text) {
    AppendLogText(text ? text : "");
    AppendLogText("\n");
    if (g_fatalShutdown) g_fatalShutdown();
    DestroyApiLock();
    ExitProcess(static_cast<UINT>(-1));
}

void ExitWithFatalErrorFormat(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    FormatTextBounded(buffer, sizeof buffer, format, args);
    va_end(args);
    ExitWithFatalError(buffer);
}
