// What the GL draws with is learnt in a child process unless the device over a software GL is asked
// for: the child names the renderer the process's own context would have, a software one gets no
// device and leaves no driver in the process, and a child that does not answer in time is killed
// and reaped. Each case runs in a fresh process of its own (no context made yet).
#include "platform/d3d9.h"
#include "platform/d3d9_refusal.h"
#include "platform/gl_api.h"
#include "platform/gl_probe.h"
#include "platform/testing.h"
#include "tests/support/device_test_setup.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

// Whether Mesa's driver or LLVM is mapped into this process.
bool GlDriverMapped() {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    const std::string m = text.str();
    return m.find("_dri.so") != std::string::npos || m.find("libLLVM") != std::string::npos ||
           m.find("libgallium") != std::string::npos;
}

bool SoftwareName(const std::string& r) {
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
        if (r.find(name) != std::string::npos) return true;
    return false;
}

[[noreturn]] void LearnRendererInChild() {
    UseOffscreenDevice();
    unsetenv("QUILLORN_DEVICE_ON_SOFTWARE_GL");
    // As the program starts it (forked while this process runs one thread, else spawned).
    StartGlProbeIfUseful();
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    const GlProbeResult answer = GlProbeAnswer();
    const bool offered =
        d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE) == D3D_OK;
    D3DPRESENT_PARAMETERS pp = WindowedPresentParameters(nullptr, 64, 64);
    IDirect3DDevice9* device = nullptr;
    const bool refused =
        !offered && d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp,
                                      &device) == D3DERR_NOTAVAILABLE;
    const std::string refusal = TakeDeviceRefusal();
    const bool mappedBefore = GlDriverMapped(), contextBefore = GlContextMade();
    d3d->Release();
    setenv("QUILLORN_DEVICE_ON_SOFTWARE_GL", "1", 1);
    GlApi* gl = GlContext();
    const std::string own = gl ? reinterpret_cast<const char*>(gl->GetString(GL_RENDERER)) : "";
    const bool software = SoftwareName(own);
    bool ok = answer.outcome == GlProbeOutcome::kRenderer && !own.empty() && answer.renderer == own;
    if (software) {
        ok = ok && refused && !mappedBefore && !contextBefore && refusal.find(own) != std::string::npos &&
             refusal.find("QUILLORN_DEVICE_ON_SOFTWARE_GL=1") != std::string::npos;
    } else {
        ok = ok && offered;
    }
    std::fprintf(stderr, "probe '%s' own '%s' offered %d refused %d mapped %d context %d\n",
                 answer.renderer.c_str(), own.c_str(), offered, refused, mappedBefore, contextBefore);
    std::fflush(stderr);
    std::_Exit(ok ? 0 : 1);
}

[[noreturn]] void LetChildRunPastItsLimit() {
    UseOffscreenDevice();
    unsetenv("QUILLORN_DEVICE_ON_SOFTWARE_GL");
    TestSetGlProbeTimeLimitMs(1); // no exec, driver load and context is that quick
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = WindowedPresentParameters(nullptr, 64, 64);
    IDirect3DDevice9* device = nullptr;
    const HRESULT hr =
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device);
    const std::string refusal = TakeDeviceRefusal();
    const bool timedOut = GlProbeAnswer().outcome == GlProbeOutcome::kTimedOut;
    // Reaped: no child of this process is left, not even a zombie.
    const bool reaped = waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
    d3d->Release();
    const bool ok = hr == D3DERR_NOTAVAILABLE && timedOut && reaped && !GlContextMade() &&
                    refusal.find("OpenGL の確認が 1 秒以内に終わらない") != std::string::npos &&
                    TakeDeviceRefusal()[0] == 0;
    std::fprintf(stderr, "timed out %d reaped %d hr %lx\n", timedOut, reaped, (unsigned long)hr);
    std::fflush(stderr);
    std::_Exit(ok ? 0 : 1);
}

// Without the switch: the child's renderer is the one the process's own context then has (made
// once the switch is set); over a software GL no device is offered, the refusal names the renderer
// and the switch, and nothing of the driver was loaded before the process made its own context.
TEST(GlProbe, ChildNamesTheRendererAndASoftwareGlStaysOutOfTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(LearnRendererInChild(), ::testing::ExitedWithCode(0), "probe");
}

// A child that does not answer within the time limit is killed and reaped; the adapter then offers
// no device and says why.
TEST(GlProbe, ChildPastItsTimeLimitIsKilledAndTheDeviceRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(LetChildRunPastItsLimit(), ::testing::ExitedWithCode(0), "timed out");
}

} // namespace
