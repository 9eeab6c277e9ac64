#include "graphics/draw_state.h"
#include "graphics/screen_state_internal.h"
#include "graphics/draw_state_internal.h"
#include "graphics/graph.h"
#include "core/engine.h"
#include "core/log.h"
#include "core/system_info.h"
#include "core/window.h"
#include "graphics/lights.h"
#include "graphics/mask_screen.h"
#include "graphics/presentation.h"
#include "graphics/screen_mode.h"
#include "graphics/screen_state.h"
#include "graphics/software_screen.h"
#include "image/blend_tables.h"
#include "platform/win32.h"

namespace {
bool EmulatingQvga() {
    return g_screenState.fullScreen320x240 || g_drawState.emulate320x240;
}
} // namespace

int IsFullScreenMode() {
    return IsWindowedMode() ? 0 : 1;
}

int SetAllowHardwareRendering(int flag) {
    if (IsEngineInitialised()) return -1;
    g_screenState.softwareForced = flag == 0 ? 1 : 0;
    return 0;
}

int EnableDeviceDialogBoxes(int) {
    return 0;
}

int CheckBlendGraphCovers(GraphRecord* graph) {
    GraphRecord* blend = GetGraphRecord(g_drawState.blendGraph);
    if (!blend) return -1;
    if (blend->width < graph->width || blend->height < graph->height) return -1;
    return 0;
}

int CreateDirectDrawObject() {
    GraphicsDevice& gd = g_graphicsDevice;
    if (gd.directDraw) {
        gd.directDraw->Release();
        gd.directDraw = nullptr;
    }
    AppendLogText("DirectDraw オブジェクトの取得を行います....  ");
    void* object = nullptr;
    if (FAILED(CoCreateInstance(CLSID_DirectDraw7, nullptr, CLSCTX_ALL, IID_IDirectDraw7, &object)) ||
        !object) {
        AppendLogText("オブジェクトの取得に失敗しました\n");
        return -1;
    }
    gd.directDraw = static_cast<IDirectDraw7*>(object);
    AppendLogText("成功\n");
    AppendLogText("引き続き初期化処理... ");
    if (FAILED(gd.directDraw->Initialize(nullptr))) {
        AppendLogText("DirectDrawオブジェクトの初期化に失敗しました\n");
        gd.directDraw->Release();
        gd.directDraw = nullptr;
        return -1;
    }
    AppendLogText("初期化に成功しました\n");
    gd.directDraw->SetCooperativeLevel(GetMainHwnd(), DDSCL_NORMAL);
    return 0;
}

int CreateDirect3DObject() {
    GraphicsDevice& gd = g_graphicsDevice;
    if (gd.direct3D) {
        gd.direct3D->Release();
        gd.direct3D = nullptr;
    }
    AppendLogText("IDirect3D9 オブジェクトを取得します.... ");
    auto create = reinterpret_cast<PFN_Direct3DCreate9>(
        reinterpret_cast<void*>(GetProcAddress(gd.module, "Direct3DCreate9")));
    if (!create) {
        AppendLogText("Direct3DCreate9 APIのアドレス取得に失敗しました\n");
        return -1;
    }
    gd.direct3D = create(D3D_SDK_VERSION);
    if (gd.direct3D) { // device path not built yet: keep to the software renderer
        gd.direct3D->Release();
        gd.direct3D = nullptr;
    }
    if (!gd.direct3D) {
        AppendLogText("IDirect3D9 オブジェクトの取得に失敗しました\n");
        return -1;
    }
    AppendLogText("成功\n");
    return 0;
}

// The stand-in layer cannot make a device; without the Direct3D object both steps fail.
int CreateDirect3DDevice() {
    if (!g_graphicsDevice.direct3D) return -1;
    AppendLogText("IDirect3DDevice9 オブジェクトを取得します.... ");
    AppendLogText("Direct3DDevice9 の作成に失敗しました\n");
    return -1;
}

int CreateDepthBuffer() {
    return g_graphicsDevice.device ? 0 : -1;
}

namespace {
void ReleaseAndForget(IUnknown*& object) {
    if (object) object->Release();
    object = nullptr;
}
template <class T> void ReleaseAndForget(T*& object) {
    IUnknown* u = object;
    ReleaseAndForget(u);
    object = nullptr;
}
} // namespace

int SetupGraphicsDevice() {
    GraphicsDevice& gd = g_graphicsDevice;
    gd.module = LoadLibraryA("d3d9.dll");
    if (!gd.module) {
        AppendLogText("d3d9.dll の読み込みに失敗しました\n");
        return -1;
    }
    if (CreateDirectDrawObject() != 0) {
        FreeLibrary(gd.module);
        gd.module = nullptr;
        return -1;
    }
    g_screenState.hardware = 0;
    if (!g_screenState.softwareForced) {
        bool skipDevice = false;
        if (IsFullScreenMode() && GetOsCode() >= 264 && EmulatingQvga())
            skipDevice = ChangeFullScreenDisplayMode() != 0;
        if (!skipDevice && CreateDirect3DObject() == 0 && CreateDirect3DDevice() == 0 &&
            CreateDepthBuffer() == 0) {
            g_screenState.hardware = 1;
            return 0;
        }
        ReleaseAndForget(gd.depthBuffer);
        ReleaseAndForget(gd.backBuffer);
        ReleaseAndForget(gd.swapChain);
        ReleaseAndForget(gd.device);
        ReleaseAndForget(gd.direct3D);
    }
    if (IsFullScreenMode() && ChangeFullScreenDisplayMode() != 0) return -1;
    MeasureRefreshInterval();
    return 0;
}

int ReleaseDeviceObjects() {
    GraphicsDevice& gd = g_graphicsDevice;
    if (IsFullScreenMode() && !(g_screenState.hardware && (GetOsCode() < 264 || !EmulatingQvga())))
        ChangeDisplaySettingsA(nullptr, 0);
    ReleaseAndForget(gd.depthBuffer);
    ReleaseAndForget(gd.subBackBuffer);
    ReleaseAndForget(gd.backBuffer);
    ReleaseAndForget(gd.swapChain);
    ReleaseAndForget(gd.device);
    ReleaseAndForget(gd.direct3D);
    ReleaseAndForget(gd.directDraw);
    if (gd.module) FreeLibrary(gd.module);
    gd.module = nullptr;
    FreeDisplayModeList();
    return 0;
}

namespace {
GraphicsFollower g_follower = {};
} // namespace

void SetGraphicsFollower(const GraphicsFollower& follower) {
    g_follower = follower;
}

const GraphicsFollower& GetGraphicsFollower() {
    return g_follower;
}

int StartGraphics() {
    ScreenState& ss = g_screenState;
    if (ss.started) return 0;
    g_graphTable.count = 0;
    g_graphTable.highWater = 0;
    if (ss.width == 0) ss.width = 640;
    if (ss.height == 0) ss.height = 480;
    if (ss.bits == 0) ss.bits = 16;
    if (IsFullScreenMode() && ss.width == 320 && ss.height == 240) {
        ss.width = 640;
        ss.height = 480;
        ss.fullScreen320x240 = 1;
    }
    if (SetupGraphicsDevice() != 0) {
        ShutdownGraphics();
        return -1;
    }
    ss.started = 1;
    CreateScreenMemImgs();
    ResetDrawState();
    BuildBlendTables();
    if (g_follower.started) g_follower.started();
    return 0;
}

int ShutdownGraphics() {
    if (g_follower.ending) g_follower.ending();
    if (!g_screenState.started) return 0;
    ReleaseAllGraphs();
    DeleteAllUserShaders();
    ReleaseMaskScreen();
    DeleteAllMasks();
    DeleteAllLightsButDefault();
    DeleteLight(g_drawState.defaultLight);
    g_drawState.defaultLight = -1;
    ReleaseDeviceObjects();
    DropScreenMemImgs();
    g_screenState.started = 0;
    return 0;
}
