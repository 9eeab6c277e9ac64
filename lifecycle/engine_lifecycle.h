// The engine's public calls (start, per-frame service, end) and the start-up and shutdown
// sequences that start and stop every subsystem.
#pragma once

#include <cstdint>

int InitEngine();
int ServiceMessages();
int EndEngine();
int StartUpEngine();
int ShutDownEngine();
int LoadPictureToGraph(const char* fileName, int32_t flag);

// The calls of other subsystems that start-up and shutdown make, in one table so that tests can
// watch the order. The defaults call the real functions.
struct EngineSteps {
    int (*getScreenSizeOrDefault)(int* w, int* h);
    int (*countDisplayModes)();
    int (*getDisplayModeSize)(int index, int* w, int* h);
    int (*changeWindowMode)(int flag);
    int (*isWindowedMode)();
    int (*softwareForced)();
    int (*setFullScreen320x240)(int flag);
    int (*setRequestedScreenSize)(int w, int h);
    int (*buildYuvTables)();
    int (*releaseUnusedArchives)();
    int (*useDefaultFileFunctions)();
    int (*readCurrentDirectory)(char* out, int size);
    int (*createLogFile)();
    int (*desktopColorDepth)();
    int (*getScreenBitDepth)();
    int (*logSystemInfo)();
    int (*fillStreamFunctionTables)();
    int (*useDefaultGraphRestoreHook)();
    int (*coInitialize)();
    int (*createEngineWindow)();
    int (*initInput)();
    int (*initSoundDevice)();
    int (*startGraphics)();
    int (*initKeyInputSystem)();
    int (*isUserWindowMode)();
    int (*forceMainWindowToFront)();
    int (*initScreenLog)();
    int (*selectDrawTarget)(int target);
    int (*startModelSystem)();
    // shutdown
    int (*endScreenLog)();
    int (*shutdownNetwork)();
    int (*stopCurrentMusic)();
    int (*endModelSystem)();
    int (*shutdownGraphics)();
    int (*shutdownInput)();
    int (*shutdownSound)();
    int (*destroyEngineWindow)();
    int (*coUninitialize)();
    int (*endImageHandles)();
    int (*dispatchPendingMessages)();
    int (*endRequested)();
    int (*windowDestroyed)();
    int (*setCurrentDirectory)(const char* path);
    int (*dumpTrackedAllocations)();
    int (*loadGraphFromFile)(const char* fileName, int flag, int mirror, int movieMode);
};
extern EngineSteps g_engineSteps;
const EngineSteps& DefaultEngineSteps();
