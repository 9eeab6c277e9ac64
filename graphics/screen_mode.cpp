/*
 * Handles screen-mode requests and graphics restarts, with fallbacks, and changes the full-screen
 * display mode. It rebuilds the device after a reset or loss and chooses the draw target.
 * Selecting a target also resets the camera, so that one unit on the z=0 plane is one pixel of
 * that target. The list of display modes (16 bits and up) is built once on first query and cached
 * until FreeDisplayModeList. SwitchScreenMode shuts graphics down before changing the mode fields
 * and restarts them through StartGraphics. ResetGraphicsDevice releases graph textures before the
 * device objects and recreates them afterwards.
 */
#include "graphics/screen_mode.h"
#include "graphics/screen_state_internal.h"

#include "graphics/draw_state_internal.h"
#include "graphics/graph.h"
#include "core/engine.h"
#include "core/input.h"
#include "core/log.h"
#include "core/message_pump.h"
#include "core/window.h"
#include "graphics/device_states.h"
#include "graphics/draw_state.h"
#include "graphics/lights.h"
#include "graphics/mask_screen.h"
#include "graphics/model_system.h"
#include "graphics/presentation.h"
#include "graphics/render_state_cache.h"
#include "graphics/screen_state.h"
#include "graphics/software_screen.h"
#include "graphics/vertex_batch.h"
#include "platform/win32.h"

#include <cstring>

namespace {
DisplayModeEntry* g_displayModes = nullptr;
int g_displayModeCount = 0;
bool g_displayModesBuilt = false;

struct Mode {
    int w, h, bits, refresh;
};
Mode CurrentMode() {
    const ScreenState& ss = g_screenState;
    return {ss.width, ss.height, ss.bits, ss.refreshRate};
}
void SetMode(const Mode& m) {
    g_screenState.width = m.w;
    g_screenState.height = m.h;
    g_screenState.bits = m.bits;
    g_screenState.refreshRate = m.refresh;
}
} // namespace

// Answers 0 when the exact mode was reached and -2 when the switch fell back to 640×480, 16 bits,
// default refresh. It answers -1 for a refused request, an unchanged mode or any other result.
// Before the engine is initialised the mode is only recorded.
int RequestScreenMode(int w, int h, int bits, int refresh) {
    // 8 bits cannot be shown by either path: refused like other bad depths.
    if (w == 0 || h == 0 || (bits != 16 && bits != 32)) return -1;
    if (!IsEngineInitialised()) {
        SetMode({w, h, bits, refresh});
        return 0;
    }
    Mode old = CurrentMode();
    SwitchScreenMode(w, h, bits, 0, refresh);
    Mode now = CurrentMode();
    if (now.w == w && now.h == h && now.bits == bits && now.refresh == refresh) return 0;
    if (now.w == old.w && now.h == old.h && now.bits == old.bits && now.refresh == old.refresh) return -1;
    if (now.w == 640 && now.h == 480 && now.bits == 16 && now.refresh == 0) return -2;
    return -1;
}

int SwitchScreenMode(int w, int h, int bits, int force, int refresh) {
    ScreenState& ss = g_screenState;
    bool wasStarted = ss.started != 0;
    const GraphicsFollower& follower = GetGraphicsFollower();
    // In full screen, 320×240 is shown as 640×480 with a flag set, so that presents can stretch a
    // 320×240 area. A forced windowed switch from that state goes back to a real 320×240. -1 keeps
    // the current width, height, bits or refresh.
    if (IsFullScreenMode() && w == 320 && h == 240) {
        w = 640, h = 480;
        ss.fullScreen320x240 = 1;
    } else {
        if (!IsFullScreenMode() && force == 1 && ss.fullScreen320x240 == 1 && ss.width == 640 &&
            ss.height == 480)
            w = 320, h = 240;
        ss.fullScreen320x240 = 0;
        if (w == -1) w = ss.width;
        if (h == -1) h = ss.height;
    }
    if (bits == -1) bits = ss.bits;
    if (refresh == -1) refresh = ss.refreshRate;
    // A request matching the current mode does nothing unless forced.
    if (w == ss.width && h == ss.height && bits == ss.bits && refresh == ss.refreshRate && force == 0)
        return 0;
    AppendLogText("画面モード変更処理を開始します\n");
    IncreaseLogIndent();
    if (follower.modeChangeBegins) follower.modeChangeBegins(wasStarted ? 1 : 0);
    Mode old = CurrentMode();
    if (!IsEngineInitialised() && !IsEngineStartingUp()) {
        DecreaseLogIndent();
        return 0;
    }
    // A running engine whose graphics were left out (no-graphics setting) keeps them out: the mode
    // is only recorded for a later start.
    if (!wasStarted && !IsEngineStartingUp()) {
        SetMode({w, h, bits, refresh});
        DecreaseLogIndent();
        return 0;
    }
    if (ss.started) ShutdownGraphics();
    SetMode({w, h, bits, refresh});
    // When the start fails, it falls back in turn to 640×480 emulating 320×240 (only for a 320×240
    // request), then the old mode, then 640×480 at 16 bits. If all of these fail it stops with a
    // fatal error.
    if (StartGraphics() != 0) {
        bool ok = false;
        if (w == 320 && h == 240) {
            SetMode({640, 480, bits, refresh});
            g_drawState.emulate320x240 = 1;
            ok = StartGraphics() == 0;
        }
        if (!ok) {
            SetMode(old);
            ok = StartGraphics() == 0;
        }
        if (!ok) {
            SetMode({640, 480, 16, 0});
            ok = StartGraphics() == 0;
        }
        if (!ok) ExitWithFatalError("予期せぬ画面モード変更不能現象が起きました2\n");
    }
    if (!IsFullScreenMode()) ApplyWindowStyle();
    if (follower.modeChangeEnds) follower.modeChangeEnds();
    DecreaseLogIndent();
    AppendLogText("画面モード変更処理は正常に終了しました\n");
    DispatchPendingMessages();
    // Selecting the draw target again rebinds it on the new device and resets the drawing rect and
    // camera for it.
    SelectDrawTarget(g_drawState.drawTarget);
    return 0;
}

int ChangeFullScreenDisplayMode() {
    ScreenState& ss = g_screenState;
    AppendLogFormat("画面モードの変更処理を開始します %u x %u  %u bit ", (unsigned)ss.width,
                    (unsigned)ss.height, (unsigned)ss.bits);
    IncreaseLogIndent();
    if (ss.bits != 16 && ss.bits != 32) {
        DecreaseLogIndent();
        return -1;
    }
    AppendLogText("画面解像度を変更します... ");
    DEVMODEA mode;
    std::memset(&mode, 0, sizeof(mode));
    mode.dmSize = sizeof(mode);
    mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
    mode.dmBitsPerPel = (DWORD)ss.bits;
    mode.dmPelsWidth = (DWORD)ss.width;
    mode.dmPelsHeight = (DWORD)ss.height;
    if (ss.refreshRate != 0) {
        mode.dmFields |= DM_DISPLAYFREQUENCY;
        mode.dmDisplayFrequency = (DWORD)ss.refreshRate;
    }
    // The first try asks for the refresh rate as a full-screen change. On failure the rate is
    // dropped and reset to 0, and the mode is tried again with flags 0. A 320×240 mode that still
    // fails becomes 640×480 with emulation on.
    bool ok = ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN) == DISP_CHANGE_SUCCESSFUL;
    if (!ok) {
        mode.dmFields &= ~(DWORD)DM_DISPLAYFREQUENCY;
        ss.refreshRate = 0;
        ok = ChangeDisplaySettingsA(&mode, 0) == DISP_CHANGE_SUCCESSFUL;
    }
    if (!ok && ss.width == 320 && ss.height == 240) {
        ss.width = 640;
        ss.height = 480;
        g_drawState.emulate320x240 = 1;
        mode.dmPelsWidth = 640;
        mode.dmPelsHeight = 480;
        ok = ChangeDisplaySettingsA(&mode, 0) == DISP_CHANGE_SUCCESSFUL;
        if (ok) ApplyWindowStyle();
    }
    if (!ok) {
        AppendLogText("画面モードの変更に失敗しました\n");
        DecreaseLogIndent();
        return -1;
    }
    AppendLogText("成功しました\n");
    DecreaseLogIndent();
    return 0;
}

// Rebuilds the device in the current mode. Graphs keep their handles; their pixels come back
// through the restore hook. A reset that ends on the software path makes the screen images
// again, so that drawing and presenting go on working there.
int ResetGraphicsDevice() {
    ScreenState& ss = g_screenState;
    DrawState& ds = g_drawState;
    if (ss.hardware) {
        ReleaseMaskScreenObjects();
        ReleaseAllGraphTextures();
    }
    ReleaseDeviceObjects();
    ShutdownInput();
    SetupGraphicsDevice();
    if (ss.hardware) {
        RecreateAllGraphTextures();
        RecreateMaskScreen();
        // View, projection and screen viewport are saved before SelectDrawTarget, which resets
        // world and view, and are put back at the end.
        const Matrix view = ds.view, projection = ds.projection, screenViewport = ds.screenViewport;
        SelectDrawTarget(ds.drawTarget);
        RestoreDeviceStatesAfterReset();
        RebindBlendGraph();
        // Clears the target and presents two frames in a row.
        for (int i = 0; i < 2; ++i) {
            ClearDrawTargetRect(nullptr);
            PresentScreen(nullptr);
        }
        RunGraphRestoreHook();
        // Runs after the restore hook and pushes the whole state cache back into the new device.
        ReapplyCachedDeviceStates();
        RebuildAllModelBaseBuffers();
        g_lightTable.reassignAll = 1;
        const Matrix world = ds.world;
        SetWorldMatrix(&world);
        SetViewMatrix(&view);
        SetCameraProjectionMatrix(projection.m);
        SetScreenViewportMatrix(&screenViewport);
    } else if (!IsMemImgReady(&g_primaryScreenMemImg) && ss.started) {
        CreateScreenMemImgs();
        SelectDrawTarget(ds.drawTarget);
    }
    GraphicsNoOp();
    return 0;
}

int RecoverLostDevice() {
    return ResetGraphicsDevice();
}

int SetGraphRestoreHook(GraphRestoreHook hook) {
    // A null hook puts back the default file restore, so a hook is always set after this call.
    g_drawState.restoreHook = hook ? hook : &RestoreGraphsFromFiles;
    return 0;
}

int HasGraphRestoreHook() {
    return g_drawState.restoreHook ? 1 : 0;
}

int RunGraphRestoreHook() {
    if (g_drawState.restoreHook)
        g_drawState.restoreHook();
    else
        RestoreGraphsFromFiles();
    RestoreModelTextures();
    if (const GraphicsFollower& follower = GetGraphicsFollower(); follower.graphsRestored)
        follower.graphsRestored();
    return 0;
}

IDirect3DSurface9* DeviceTargetSurface(GraphRecord* rec) {
    const GraphicsDevice& gd = g_graphicsDevice;
    // The screen target prefers the sub back buffer when one exists. A graph uses its first
    // piece's own surface, or else level 0 of its texture; null means no surface could be had.
    if (!rec) return gd.subBackBuffer ? gd.subBackBuffer : gd.backBuffer;
    if (!rec->store || rec->store->pieceCount < 1 || !rec->store->pieces) return nullptr;
    TexturePiece& piece = rec->store->pieces[0];
    if (piece.surface) return piece.surface;
    if (!piece.texture) return nullptr;
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(piece.texture->GetSurfaceLevel(0, &surface)) || !surface) return nullptr;
    surface->Release(); // the texture keeps its level alive
    return surface;
}

int ClearDeviceTargetRect(const RECT* rect) {
    GraphicsDevice& gd = g_graphicsDevice;
    if (!gd.device) return 0;
    FlushVertexBatch();
    EndDeviceScene();
    const DrawState& ds = g_drawState;
    IDirect3DSurface9* surface = DeviceTargetSurface(GetGraphRecord(ds.drawTarget));
    int r = 0, g = 0, b = 0;
    GetWindowBackgroundColor(&r, &g, &b);
    // The colour fill uses the window's background colour and covers rect, or the whole surface
    // when rect is null.
    if (surface) gd.device->ColorFill(surface, rect, D3DCOLOR_XRGB(r & 0xFF, g & 0xFF, b & 0xFF));
    if (gd.depthBuffer) {
        // Depth clears are limited to the viewport, so the viewport is widened to the whole target
        // for the clear and then set back to the draw area.
        D3DVIEWPORT9 whole = {0, 0, (DWORD)ds.targetWidth, (DWORD)ds.targetHeight, 0.0f, 1.0f};
        SetDeviceViewport(whole);
        D3DRECT area = {0, 0, 0, 0};
        if (rect) area = {rect->left, rect->top, rect->right, rect->bottom};
        gd.device->Clear(rect ? 1 : 0, rect ? &area : nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        const RECT& a = ds.drawArea;
        SetDeviceViewportRect(a.left, a.top, a.right, a.bottom);
    }
    return 0;
}

namespace {

void SelectDeviceTarget(GraphRecord* rec) {
    DeviceStateCache& C = g_deviceStateCache;
    FlushVertexBatch();
    EndDeviceScene();
    // The cached draw texture is dropped and marked dirty, so that the next draw binds its texture
    // again on the new target.
    if (C.drawTexture || g_forceReapply) {
        FlushVertexBatch();
        C.textureDirty = 1;
        if (C.drawTexture) C.blendDirty = 1;
        C.drawTexture = nullptr;
    }
    if (IDirect3DSurface9* surface = DeviceTargetSurface(rec)) SetDeviceRenderTarget(surface);
}
} // namespace

int SelectDrawTarget(int target) {
    if (!g_screenState.started) return -1;
    if (!IsWindowActive()) WaitWhileInactive();
    GraphRecord* rec = nullptr;
    if (!IsScreenDrawTarget(target)) {
        rec = GetGraphRecord(target);
        // A graph can be a target only when it has a store that is a render target.
        if (!rec || !rec->store || !rec->store->renderTarget) return -1;
    }
    DrawState& ds = g_drawState;
    int maskRequested = g_maskScreen.maskDrawRequested;
    // Mask drawing is switched off during the change and restored to the earlier request at the
    // end.
    SelectMaskTarget(0);
    if (g_screenState.hardware && g_graphicsDevice.device)
        SelectDeviceTarget(rec);
    else if (!g_screenState.hardware)
        g_targetMemImg = rec ? &rec->view : &g_primaryScreenMemImg;
    int oldW = ds.targetWidth, oldH = ds.targetHeight;
    ds.drawTarget = target;
    if (target == DrawTarget_FrontScreen)
        SetTimer(GetMainHwnd(), FRONT_SCREEN_TIMER_ID, 32, FrontScreenTimerProc);
    int w = g_screenState.width, h = g_screenState.height;
    if (rec) w = rec->width, h = rec->height;
    ds.targetWidth = w;
    ds.targetHeight = h;
    // The drawing rect is kept when the new target has the same size; otherwise it becomes the
    // whole target.
    if (w == oldW && h == oldH)
        SetDrawingRect(ds.drawArea.left, ds.drawArea.top, ds.drawArea.right, ds.drawArea.bottom);
    else
        SetDrawingRect(0, 0, w, h);
    Matrix m;
    CreateIdentityMatrix(&m);
    SetWorldMatrix(&m);
    float W = (float)w, H = (float)h;
    CreateViewportMatrix(&ds.areaViewport, W / 2, H / 2, W, H);
    InverseMatrix(&ds.areaViewportInverse, &ds.areaViewport);
    SetCameraScreenCenter(W * 0.5f, H * 0.5f);
    // 0.5773502588 is tan 30°, so D is the distance at which a 60° vertical field of view spans
    // exactly h pixels. Example: h = 480 gives D ≈ 415.7, with near ≈ 41.6 and far ≈ 20415.7. An
    // odd height is halved by integer division first.
    float D = (float)((double)(h / 2) / (double)0.5773502588272095f);
    Vector eye = {W / 2, H / 2, -D}, at = {W / 2, H / 2, 1.0f - D}, up = {0.0f, 1.0f, 0.0f};
    CreateLookAtMatrix(&m, &eye, &at, &up);
    SetViewMatrix(&m);
    SetCameraFieldOfView(1.0471976f);
    SetCameraNearFar(D * 0.1f, D + 20000.0f);
    SelectMaskTarget(maskRequested);
    return 0;
}

void FreeDisplayModeList() {
    if (g_displayModes) HeapFree(GetProcessHeap(), 0, g_displayModes);
    g_displayModes = nullptr;
    g_displayModeCount = 0;
    g_displayModesBuilt = false;
}

// Counts the modes of 16 bits or more, then stores them in a second pass. Any earlier list is
// freed first. When nothing qualifies, or the allocation fails, the list is null with count 0.
void BuildDisplayModeList(int* count, DisplayModeEntry** list) {
    if (*list) HeapFree(GetProcessHeap(), 0, *list);
    *list = nullptr;
    *count = 0;
    DEVMODEA mode;
    int n = 0;
    for (DWORD i = 0;; ++i) {
        std::memset(&mode, 0, sizeof(mode));
        if (!EnumDisplaySettingsA(nullptr, i, &mode)) break;
        if (mode.dmBitsPerPel >= 16) ++n;
    }
    if (n == 0) return;
    auto* entries = (DisplayModeEntry*)HeapAlloc(GetProcessHeap(), 0, sizeof(DisplayModeEntry) * (size_t)n);
    if (!entries) return;
    int stored = 0;
    // The second pass stops at the counted number, even if enumeration now reports more modes.
    for (DWORD i = 0; stored < n; ++i) { // never store more than counted
        std::memset(&mode, 0, sizeof(mode));
        if (!EnumDisplaySettingsA(nullptr, i, &mode)) break;
        if (mode.dmBitsPerPel < 16) continue;
        entries[stored++] = {(int)mode.dmPelsWidth, (int)mode.dmPelsHeight, (int)mode.dmBitsPerPel,
                             (int)mode.dmDisplayFrequency};
    }
    *list = entries;
    *count = stored;
}

namespace {
void EnsureDisplayModes() {
    // An empty list still counts as built, so enumeration is not repeated until
    // FreeDisplayModeList.
    if (g_displayModesBuilt) return;
    BuildDisplayModeList(&g_displayModeCount, &g_displayModes);
    g_displayModesBuilt = true;
}
} // namespace

int CountDisplayModes() {
    EnsureDisplayModes();
    return g_displayModeCount;
}

DisplayModeEntry GetDisplayModeByIndex(int index) {
    EnsureDisplayModes();
    // An index out of range answers an entry with all four fields -1.
    if (index < 0 || index >= g_displayModeCount) return {-1, -1, -1, -1};
    return g_displayModes[index];
}

int IsDisplayModeAvailable(int w, int h, int bits) {
    EnsureDisplayModes();
    // Refresh rate is not compared: any listed rate counts as available.
    for (int i = 0; i < g_displayModeCount; ++i)
        if (g_displayModes[i].width == w && g_displayModes[i].height == h && g_displayModes[i].bits == bits)
            return 1;
    return 0;
}
