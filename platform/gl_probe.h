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
    kStalled,   // the child got no further for the stall limit (a driver that waits for good on
                // something that does not come, as an X server that does not answer): killed
    kTimedOut,  // no answer within the time limit, however it got on (a driver that spins): killed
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
// child is spawned, which runs nothing of this process before the exec). The child ends with the
// thread that started it (with the process, when that is the main thread), however that ends.
void StartGlProbe();
// Starts the probe when this process will learn the GL's renderer from it: the device is not asked
// for over a software GL (which keeps the context in process) and the software renderer is not
// forced. Meant for the very start of the program, so that the answer is ready when the device is
// made: while the process runs one thread, the child is forked (no second load of the program).
void StartGlProbeIfUseful();
// Waits for the answer until `untilUs` (CLOCK_MONOTONIC microseconds), or until the child is
// stuck (the stall limit, 5 s, with none of its threads running, waiting for a processor or for
// the disk) or past the time limit (60 s from its start), whichever comes first; true once the
// answer is there (the child then reaped). False when it is not there yet, or no probe was started.
// A busy machine or a cold disk makes the answer later, not a failure.
bool WaitGlProbe(int64_t untilUs);
// The answer, started and waited for as needed (until the child answers, is stuck or is past its
// time limit).
GlProbeResult GlProbeAnswer();
// Ends and reaps a running probe whose answer nobody will ask for.
void EndGlProbe();
// The time limit and the stall limit, in seconds.
int GlProbeTimeLimitSeconds();
int GlProbeStallLimitSeconds();

// Test control: the time limit and the stall limit in milliseconds (0: the normal one).
void TestSetGlProbeTimeLimitMs(int ms);
void TestSetGlProbeStallLimitMs(int ms);
