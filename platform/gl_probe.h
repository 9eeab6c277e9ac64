// Layer-internal: what the GL draws with, learnt in a short-lived child process so that the GL
// driver (over a software rasteriser, a driver and a compiler of some 60 MB) is never loaded into
// this one when no device will be made over it.
#pragma once

#include <cstdint>
#include <string>

enum class GlProbeOutcome {
    kNotRun,    // no child could be started: the caller learns it in process
    kRenderer,  // the GL made a 3.3 core context; `renderer` is its GL_RENDERER
    kNoContext, // no 3.3 core context can be made with this video driver
    kFailed,    // the child ended without an answer (a driver that crashed)
    kTimedOut,  // no answer within the time limit (a driver that hangs): the child was killed
};

struct GlProbeResult {
    GlProbeOutcome outcome = GlProbeOutcome::kNotRun;
    std::string renderer;
};

// The environment's switches on the drawing path: QUILLORN_SOFTWARE_RENDERING=1 (no Direct3D 9
// object at all) and QUILLORN_DEVICE_ON_SOFTWARE_GL=1 (the device over a software GL, whose context
// is then made in this process).
bool SoftwareRenderingForced();
bool DeviceOverSoftwareGlAsked();

// Starts the child (the program itself, told by its environment to answer and end) unless one is
// running or has answered for the video driver now asked for. It makes a context on a hidden
// window, as the layer's own context is made, writes the renderer's name into a pipe and ends; its
// standard streams go nowhere. Safe on any thread and before any thread (it forks nothing: the
// child is spawned, which runs nothing of this process before the exec).
void StartGlProbe();
// Starts the probe when this process will learn the GL's renderer from it: the device is not asked
// for over a software GL (which keeps the context in process) and the software renderer is not
// forced. Meant for the very start of the program, so that the answer is ready when the device is
// made: while the process runs one thread, the child is forked (no second load of the program).
void StartGlProbeIfUseful();
// Waits for the answer until `untilUs` (CLOCK_MONOTONIC microseconds) or the probe's own time
// limit, whichever comes first; true once the answer is there (the child then reaped). False when
// it is not there yet, or no probe was started.
bool WaitGlProbe(int64_t untilUs);
// The answer, started and waited for as needed (at most the time limit, 5 s, from the start).
GlProbeResult GlProbeAnswer();
// Ends and reaps a running probe whose answer nobody will ask for.
void EndGlProbe();
// The time limit the answer is waited for, in seconds.
int GlProbeTimeLimitSeconds();

// Test control: the time limit in milliseconds (0: the normal one).
void TestSetGlProbeTimeLimitMs(int ms);
