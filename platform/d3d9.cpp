#include "platform/d3d9.h"

#include "platform/d3d9_device.h"
#include "platform/d3d9_internal.h"
#include "platform/d3d9_refusal.h"
#include "platform/gl_probe.h"
#include "platform/stand_ins.h"
#include "platform/ddraw_internal.h"
#include "platform/win32_kernel_object.h"
#include "platform/win32_window.h"
#include "platform/window_internal.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {
TestD3d9Options g_options;
long g_lossEpoch = 0;

// The desktop's format: 16-bit screens give R5G6B5, deeper ones X8R8G8B8.
D3DFORMAT DesktopFormat() {
    int bits = PlatformDesktopBitsPerPixel();
    if (bits == 32 && PlatformEnsureVideo()) {
        SDL_DisplayMode mode;
        if (SDL_GetDesktopDisplayMode(0, &mode) == 0 && SDL_BITSPERPIXEL(mode.format) <= 16) bits = 16;
    }
    return bits <= 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8;
}

bool AdapterFormat(D3DFORMAT f) {
    return f == D3DFMT_X8R8G8B8 || f == D3DFMT_R5G6B5;
}

// Display sizes the adapter offers, from SDL's modes (the desktop's alone when SDL lists none).
std::vector<D3DDISPLAYMODE> Modes(D3DFORMAT format) {
    std::vector<D3DDISPLAYMODE> modes;
    if (!AdapterFormat(format)) return modes;
    if (PlatformEnsureVideo()) {
        int n = SDL_GetNumDisplayModes(0);
        for (int i = 0; i < n; ++i) {
            SDL_DisplayMode m;
            if (SDL_GetDisplayMode(0, i, &m) != 0) continue;
            D3DDISPLAYMODE d = {(UINT)m.w, (UINT)m.h, (UINT)(m.refresh_rate ? m.refresh_rate : 60), format};
            bool seen = std::any_of(modes.begin(), modes.end(), [&](const D3DDISPLAYMODE& o) {
                return o.Width == d.Width && o.Height == d.Height && o.RefreshRate == d.RefreshRate;
            });
            if (!seen) modes.push_back(d);
        }
    }
    if (modes.empty())
        modes.push_back(
            {(UINT)GetSystemMetrics(SM_CXSCREEN), (UINT)GetSystemMetrics(SM_CYSCREEN), 60, format});
    return modes;
}

// Mesa's software rasterisers name themselves in GL_RENDERER ("llvmpipe (LLVM ...)", "softpipe",
// "Software Rasterizer" of swrast).
bool SoftwareRenderer(const char* renderer) {
    std::string r = renderer ? renderer : "";
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
        if (r.find(name) != std::string::npos) return true;
    return false;
}

int g_softwareGl = -1; // whether the context's GL rasterises in software; -1 before it is known
std::string g_renderer; // the GL's renderer name, once known (printable ASCII)
GlProbeOutcome g_probeTrouble = GlProbeOutcome::kRenderer; // kFailed, kStalled or kTimedOut: the probe's
std::string g_refusal; // why the last CreateDevice was refused, until it is read

// The renderer's name as the log can show it: printable ASCII, of a bounded length.
std::string Printable(const char* name) {
    std::string out;
    for (const char* c = name ? name : ""; *c && out.size() < 120; ++c)
        out += (*c >= 0x20 && *c < 0x7f) ? *c : '?';
    return out;
}

// Learns from the process's own context whether its GL rasterises in software.
void LearnFromContext() {
    GlApi* gl = GlContext();
    if (!gl) return;
    g_renderer = Printable(reinterpret_cast<const char*>(gl->GetString(GL_RENDERER)));
    g_softwareGl = SoftwareRenderer(g_renderer.c_str()) ? 1 : 0;
    // A context no device will use is given back at once, with what the rasteriser holds.
    if (g_softwareGl && !DeviceOverSoftwareGlAsked()) GlReleaseContext();
}

// Learns whether the GL rasterises in software. Unless the device is asked for over a software GL
// (or a context is there already), a child process makes the context and tells the renderer, so
// that no driver is loaded here for a device that will not be made; a hardware GL then gets its
// context here as before.
void LearnRenderer() {
    if (DeviceOverSoftwareGlAsked() || GlContextMade()) {
        LearnFromContext();
        return;
    }
    const GlProbeResult answer = GlProbeAnswer();
    switch (answer.outcome) {
    case GlProbeOutcome::kRenderer:
        g_renderer = Printable(answer.renderer.c_str());
        g_softwareGl = SoftwareRenderer(g_renderer.c_str()) ? 1 : 0;
        break;
    case GlProbeOutcome::kNoContext:
        break; // no context here either: no device (asked again after a change of video driver)
    case GlProbeOutcome::kFailed:
    case GlProbeOutcome::kStalled:
    case GlProbeOutcome::kTimedOut:
        // A driver that crashes or hangs there would here: the software path, as over a software GL.
        // The refusal tells the log why (the terminal stays quiet).
        g_probeTrouble = answer.outcome;
        g_softwareGl = 1;
        break;
    case GlProbeOutcome::kNotRun:
        LearnFromContext();
        break;
    }
}

// The reason CreateDevice gives the log when no device is offered.
std::string RefusalText() {
    char text[256];
    if (g_probeTrouble == GlProbeOutcome::kStalled)
        std::snprintf(text, sizeof text, "OpenGL の確認が %d 秒間進まないためデバイスを作成しません",
                      GlProbeStallLimitSeconds());
    else if (g_probeTrouble == GlProbeOutcome::kTimedOut)
        std::snprintf(text, sizeof text, "OpenGL の確認が %d 秒以内に終わらないためデバイスを作成しません",
                      GlProbeTimeLimitSeconds());
    else if (g_probeTrouble == GlProbeOutcome::kFailed)
        std::snprintf(text, sizeof text, "OpenGL の確認に失敗したためデバイスを作成しません");
    else if (g_softwareGl == 1)
        std::snprintf(text, sizeof text,
                      "OpenGL がソフトウエア描画のためデバイスを作成しません：%s"
                      "（QUILLORN_DEVICE_ON_SOFTWARE_GL=1 で作成します）",
                      g_renderer.c_str());
    else
        std::snprintf(text, sizeof text, "OpenGL 3.3 のコンテキストを作成できませんでした");
    return text;
}

class Direct3D9 : public ComObject<IDirect3D9> {
  public:
    HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void*) override { return D3DERR_INVALIDCALL; }
    UINT STDMETHODCALLTYPE GetAdapterCount() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT Adapter, DWORD, D3DADAPTER_IDENTIFIER9* id) override {
        if (Adapter != 0 || !id) return D3DERR_INVALIDCALL;
        std::memset(id, 0, sizeof *id);
        std::snprintf(id->Driver, sizeof id->Driver, "quillorn-gl.dll");
        // No context is made for the name alone where no device is offered: the probe's answer
        // tells it then.
        const bool offered = D3d9HardwareDeviceOffered();
        GlApi* gl = offered || GlContextMade() ? GlContext() : nullptr;
        const unsigned char* renderer = gl ? gl->GetString(GL_RENDERER) : nullptr;
        std::snprintf(id->Description, sizeof id->Description, "OpenGL: %s",
                      renderer              ? reinterpret_cast<const char*>(renderer)
                      : !g_renderer.empty() ? g_renderer.c_str()
                                            : "no context");
        std::snprintf(id->DeviceName, sizeof id->DeviceName, "\\\\.\\DISPLAY1");
        return D3D_OK;
    }
    UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT Adapter, D3DFORMAT Format) override {
        return Adapter == 0 ? (UINT)Modes(Format).size() : 0;
    }
    HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT Adapter, D3DFORMAT Format, UINT Mode,
                                               D3DDISPLAYMODE* pMode) override {
        if (Adapter != 0 || !pMode) return D3DERR_INVALIDCALL;
        std::vector<D3DDISPLAYMODE> modes = Modes(Format);
        if (modes.empty()) return D3DERR_NOTAVAILABLE;
        if (Mode >= modes.size()) return D3DERR_INVALIDCALL;
        *pMode = modes[Mode];
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) override {
        if (Adapter != 0 || !pMode) return D3DERR_INVALIDCALL;
        *pMode = {(UINT)GetSystemMetrics(SM_CXSCREEN), (UINT)GetSystemMetrics(SM_CYSCREEN), 60,
                  DesktopFormat()};
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat_,
                                              D3DFORMAT BackBufferFormat, BOOL) override {
        if (Adapter != 0) return D3DERR_INVALIDCALL;
        if (DevType != D3DDEVTYPE_HAL || !AdapterFormat(AdapterFormat_) || !D3d9HardwareDeviceOffered())
            return D3DERR_NOTAVAILABLE;
        if (BackBufferFormat != D3DFMT_UNKNOWN && !D3d9ColorFormat(BackBufferFormat))
            return D3DERR_NOTAVAILABLE;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat_,
                                                DWORD Usage, D3DRESOURCETYPE RType,
                                                D3DFORMAT CheckFormat) override {
        if (Adapter != 0) return D3DERR_INVALIDCALL;
        if (DeviceType != D3DDEVTYPE_HAL || !AdapterFormat(AdapterFormat_)) return D3DERR_NOTAVAILABLE;
        // YUV formats: offscreen plain surfaces only (StretchRect converts them).
        if (D3d9YuvFormat(CheckFormat))
            return RType == D3DRTYPE_SURFACE && Usage == 0 && D3d9YuvOffered(CheckFormat)
                       ? D3D_OK
                       : D3DERR_NOTAVAILABLE;
        const D3d9FormatInfo* f = D3d9Format(CheckFormat);
        if (!f) return D3DERR_NOTAVAILABLE;
        if (RType != D3DRTYPE_SURFACE && RType != D3DRTYPE_TEXTURE) return D3DERR_NOTAVAILABLE;
        if (Usage & D3DUSAGE_DEPTHSTENCIL)
            return f->depth && CheckFormat != D3DFMT_D32 ? D3D_OK : D3DERR_NOTAVAILABLE;
        if (f->depth) return D3DERR_NOTAVAILABLE;
        if (f->blockBytes)
            return !(Usage & D3DUSAGE_RENDERTARGET) && D3d9DxtAvailable() ? D3D_OK : D3DERR_NOTAVAILABLE;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE, D3DFORMAT, BOOL,
                                                         D3DMULTISAMPLE_TYPE type, DWORD* quality) override {
        if (Adapter != 0) return D3DERR_INVALIDCALL;
        if (quality) *quality = 1;
        return type == D3DMULTISAMPLE_NONE ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE DeviceType,
                                                     D3DFORMAT AdapterFormat_, D3DFORMAT RenderTargetFormat,
                                                     D3DFORMAT DepthStencilFormat) override {
        if (Adapter != 0) return D3DERR_INVALIDCALL;
        if (DeviceType != D3DDEVTYPE_HAL || !AdapterFormat(AdapterFormat_)) return D3DERR_NOTAVAILABLE;
        const D3d9FormatInfo* d = D3d9Format(DepthStencilFormat);
        if (!d || !d->depth || !D3d9ColorFormat(RenderTargetFormat)) return D3DERR_NOTAVAILABLE;
        // The reference adapter pairs no target with D32 (the engine then takes D24X8 or D16).
        if (DepthStencilFormat == D3DFMT_D32) return D3DERR_NOTAVAILABLE;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT Adapter, D3DDEVTYPE DeviceType,
                                                          D3DFORMAT SourceFormat,
                                                          D3DFORMAT TargetFormat) override {
        if (Adapter != 0) return D3DERR_INVALIDCALL;
        if (DeviceType != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
        // StretchRect converts the YUV surfaces into any colour format a render target can have.
        return D3d9YuvOffered(SourceFormat) && D3d9ColorFormat(TargetFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) override {
        if (Adapter != 0 || !pCaps) return D3DERR_INVALIDCALL;
        if (DeviceType != D3DDEVTYPE_HAL || !D3d9HardwareDeviceOffered()) return D3DERR_NOTAVAILABLE;
        D3d9FillCaps(pCaps);
        return D3D_OK;
    }
    HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT Adapter) override {
        return Adapter == 0 ? reinterpret_cast<HMONITOR>(1) : nullptr;
    }
    HRESULT STDMETHODCALLTYPE CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow,
                                           DWORD BehaviorFlags, D3DPRESENT_PARAMETERS* pp,
                                           IDirect3DDevice9** ppDevice) override {
        if (!ppDevice) return D3DERR_INVALIDCALL;
        *ppDevice = nullptr;
        if (Adapter != 0 || !pp) return D3DERR_INVALIDCALL;
        DWORD vp = BehaviorFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING |
                                    D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING);
        if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
            vp != D3DCREATE_MIXED_VERTEXPROCESSING)
            return D3DERR_INVALIDCALL;
        if (DeviceType != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
        if (PlatformCallFails("IDirect3D9::CreateDevice")) return D3DERR_NOTAVAILABLE;
        // As on a machine without a 3D driver: no hardware device over a software rasteriser. The
        // reason goes to the log through the refusal, not to the terminal.
        if (!D3d9HardwareDeviceOffered()) {
            g_refusal = RefusalText();
            return D3DERR_NOTAVAILABLE;
        }
        return D3d9CreateDevice(this, hFocusWindow, BehaviorFlags, *pp, DesktopFormat(), ppDevice);
    }
};
} // namespace

bool D3d9MirrorOnceAvailable() {
    return GlHasExtension("GL_ARB_texture_mirror_clamp_to_edge") ||
           GlHasExtension("GL_EXT_texture_mirror_clamp") || GlHasExtension("GL_ATI_texture_mirror_once");
}

bool D3d9HardwareDeviceOffered() {
    if (g_softwareGl < 0) LearnRenderer();
    if (g_softwareGl < 0) return false;
    if (g_softwareGl && !DeviceOverSoftwareGlAsked()) return false;
    return GlContext() != nullptr;
}

const char* TakeDeviceRefusal() {
    static std::string taken;
    taken.swap(g_refusal);
    g_refusal.clear();
    return taken.c_str();
}

const TestD3d9Options& D3d9Options() {
    return g_options;
}

void D3d9FillCaps(D3DCAPS9* c) {
    std::memset(c, 0, sizeof *c);
    c->DeviceType = D3DDEVTYPE_HAL;
    c->Caps2 = D3DCAPS2_CANMANAGERESOURCE | D3DCAPS2_DYNAMICTEXTURES;
    c->PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE;
    // Only what the device evaluates is claimed: it transforms, but lights nothing (no hardware
    // transform and lighting, no lights), fogs nothing (no fog caps) and has no PREMODULATE.
    c->DevCaps = 0;
    c->PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW |
                           D3DPMISCCAPS_CULLCCW | D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_TSSARGTEMP;
    if (!g_options.noBlendOp) c->PrimitiveMiscCaps |= D3DPMISCCAPS_BLENDOP;
    c->RasterCaps = D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_SCISSORTEST | D3DPRASTERCAPS_DEPTHBIAS |
                    D3DPRASTERCAPS_MIPMAPLODBIAS;
    c->ZCmpCaps = c->AlphaCmpCaps = 0xff;
    c->SrcBlendCaps = c->DestBlendCaps = 0x3fff;
    c->ShadeCaps =
        D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB | D3DPSHADECAPS_ALPHAGOURAUDBLEND;
    c->TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_MIPMAP |
                     D3DPTEXTURECAPS_PROJECTED;
    if (g_options.squareOnly) c->TextureCaps |= D3DPTEXTURECAPS_SQUAREONLY;
    c->TextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                           D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR |
                           D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    c->StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                               D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    c->TextureAddressCaps =
        D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP | D3DPTADDRESSCAPS_BORDER;
    if (D3d9MirrorOnceAvailable()) c->TextureAddressCaps |= D3DPTADDRESSCAPS_MIRRORONCE;
    DWORD maxSize = 4096;
    if (GlApi* gl = GlContext()) {
        GLint glMax = 0;
        gl->GetIntegerv(GL_MAX_TEXTURE_SIZE, &glMax);
        if (glMax > 0) maxSize = std::min<DWORD>(maxSize, (DWORD)glMax);
    }
    if (g_options.maxTextureSize) maxSize = std::min(maxSize, g_options.maxTextureSize);
    c->MaxTextureWidth = c->MaxTextureHeight = maxSize;
    c->MaxTextureRepeat = 8192;
    c->MaxTextureAspectRatio = maxSize;
    c->MaxAnisotropy = 1;
    c->MaxVertexW = 1e10f;
    c->GuardBandLeft = c->GuardBandTop = -32768.0f;
    c->GuardBandRight = c->GuardBandBottom = 32768.0f;
    c->FVFCaps = 8;
    // Every operation but the bump-map ones and PREMODULATE.
    c->TextureOpCaps = 0x03ffffff & ~(DWORD)(D3DTEXOPCAPS_BUMPENVMAP | D3DTEXOPCAPS_BUMPENVMAPLUMINANCE |
                                             D3DTEXOPCAPS_PREMODULATE);
    c->MaxTextureBlendStages = c->MaxSimultaneousTextures = 8;
    c->MaxActiveLights = 0;
    c->MaxUserClipPlanes = 6;
    c->MaxPointSize = 1.0f;
    c->MaxPrimitiveCount = 0xfffff;
    c->MaxVertexIndex = 0xffffff;
    c->MaxStreams = 16;
    c->MaxStreamStride = 508;
    // No programmable shaders unless a test asks: the engine then keeps to the fixed function.
    c->VertexShaderVersion = g_options.shaders20 ? D3DVS_VERSION(2, 0) : D3DVS_VERSION(0, 0);
    c->PixelShaderVersion = g_options.shaders20 ? D3DPS_VERSION(2, 0) : D3DPS_VERSION(0, 0);
    c->MaxVertexShaderConst = g_options.shaders20 ? 256 : 0;
    c->NumberOfAdaptersInGroup = 1;
    c->NumSimultaneousRTs = 1;
}

void TestSetD3d9Options(const TestD3d9Options& options) {
    TestSetD3d9DeviceLost(options.deviceLost);
    g_options = options;
}

void TestResetD3d9() {
    g_options = TestD3d9Options();
}

void TestSetD3d9DeviceLost(BOOL lost) {
    if (lost && !g_options.deviceLost) ++g_lossEpoch;
    g_options.deviceLost = lost;
}

long D3d9LossEpoch() {
    return g_lossEpoch;
}

namespace {
std::atomic<long> g_bufferLocks{0};
} // namespace

void D3d9CountBufferLocks(long delta) {
    g_bufferLocks += delta;
}

long TestD3d9LockedBuffers() {
    return g_bufferLocks.load();
}

long TestD3d9ProgramBuilds() {
    return FixedFunctionProgramBuilds();
}

// Answers null when QUILLORN_SOFTWARE_RENDERING=1 asks for the software renderer.
IDirect3D9* WINAPI Direct3DCreate9(UINT) {
    if (SoftwareRenderingForced()) return nullptr;
    return new Direct3D9();
}

void RegisterGraphicsStandIns() {
    static bool done = false;
    if (done) return;
    done = true;
    RegisterModuleExport("d3d9.dll", "Direct3DCreate9",
                         reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&Direct3DCreate9)));
    RegisterDirectDrawClass();
}
