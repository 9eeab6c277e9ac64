// The engine's run state, read by every layer, and the fatal-error exit.
#pragma once

#include <cstdint>

struct EngineRunState {
    int32_t initialised;
    int32_t initialising;
    int32_t ending; // 1 during shutdown; the window procedure sets 4 when the user closes the window
    int32_t comInitialised;
    int32_t usePerformanceCounter;
    int64_t performanceFrequency;
    // settings, 0 by default: each 1 skips its start-up step
    int32_t noWindow;
    int32_t noInput;
    int32_t noSound;
    int32_t noGraphics;
};
extern EngineRunState g_engine;

int IsEngineInitialised();
int IsEngineStartingUp();
// The start-up's and shutdown's marks on the run state.
void SetEngineInitialised(int flag);
void SetEngineStartingUp(int flag);
void SetEngineEnding(int value);
int IsComInitialised();
void SetComInitialised(int flag);
// The settings that leave a start-up step out (1: left out).
int IsWindowLeftOut();
int IsInputLeftOut();
int IsSoundLeftOut();
int IsGraphicsLeftOut();
// Reads the performance counter's frequency into the run state (0: no counter).
void ReadPerformanceFrequency();

[[noreturn]] void ExitWithFatalError(const char* text);
[[noreturn]] void ExitWithFatalErrorFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The shutdown the fatal exit runs before the process ends (registered by the engine's start-up).
void SetFatalErrorShutdown(int (*shutdown)());
