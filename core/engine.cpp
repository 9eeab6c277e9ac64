/*
 * Holds the single EngineRunState that start-up and shutdown mark through small getters and
 * setters, and provides the fatal exit. ExitWithFatalError logs the text and runs the shutdown
 * registered with SetFatalErrorShutdown, if any. It then destroys the API lock and ends the
 * process with exit code -1 cast to UINT, so it never returns.
 */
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

void SetEngineInitialised(int flag) {
    g_engine.initialised = flag;
}

void SetEngineStartingUp(int flag) {
    g_engine.initialising = flag;
}

void SetEngineEnding(int value) {
    g_engine.ending = value;
}

int IsComInitialised() {
    return g_engine.comInitialised;
}

void SetComInitialised(int flag) {
    g_engine.comInitialised = flag;
}

int IsWindowLeftOut() {
    return g_engine.noWindow;
}

int IsInputLeftOut() {
    return g_engine.noInput;
}

int IsSoundLeftOut() {
    return g_engine.noSound;
}

int IsGraphicsLeftOut() {
    return g_engine.noGraphics;
}

void ReadPerformanceFrequency() {
    LARGE_INTEGER frequency;
    frequency.QuadPart = 0;
    QueryPerformanceFrequency(&frequency);
    g_engine.performanceFrequency = frequency.QuadPart;
    // usePerformanceCounter is 1 only when a non-zero frequency was reported.
    g_engine.usePerformanceCounter = frequency.QuadPart != 0 ? 1 : 0;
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
    // Text longer than 1023 bytes is cut by FormatTextBounded, which never leaves half a two-byte
    // character at the end.
    char buffer[1024];
    va_list args;
    va_start(args, format);
    FormatTextBounded(buffer, sizeof buffer, format, args);
    va_end(args);
    ExitWithFatalError(buffer);
}
