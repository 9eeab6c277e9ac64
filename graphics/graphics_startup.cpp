/*
 * Starts and stops the graphics subsystem on top of Direct3D 9, with a software fallback.
 * StartGraphics fills in a default screen size and calls SetupGraphicsDevice. That loads d3d9.dll
 * and creates a DirectDraw object, then tries to create the Direct3D object, the device (which
 * picks the depth and texture formats) and a depth buffer, strictly in that order. If any step
 * fails, the partial device objects are released and the software path is used, changing the
 * display mode itself when full-screen. All results live in the shared g_graphicsDevice,
 * g_screenState and g_deviceStateCache. ShutdownGraphics frees the engine-level resources and then
 * the device objects through ReleaseDeviceObjects.
 */
#include "graphics/draw_state.h"
#include "graphics/screen_state_internal.h"
#include "graphics/draw_state_internal.h"
#include "graphics/graph.h"
#include "core/engine.h"
#include "core/log.h"
#include "core/system_info.h"
#include "core/window.h"
#include "graphics/device_states.h"
#include "graphics/lights.h"
#include "graphics/mask_screen.h"
#include "graphics/model_system.h"
#include "graphics/presentation.h"
#include "graphics/render_state_cache.h"
#include "graphics/screen_mode.h"
#include "graphics/screen_state.h"
#include "graphics/shader_constants.h"
#include "graphics/shader_pack.h"
#include "graphics/software_screen.h"
#include "graphics/testing_graphics.h"
#include "graphics/vertex_batch.h"
#include "image/blend_tables.h"
#include "platform/d3d9_refusal.h"
#include "platform/win32.h"

#include <cstring>

namespace {
// True both for a full-screen 320x240 request that StartGraphics turned into 640x480 and for the
// draw state's own 320x240 emulation flag.
bool EmulatingQvga() {
    return g_screenState.fullScreen320x240 || g_drawState.emulate320x240;
}
} // namespace

int IsFullScreenMode() {
    return IsWindowedMode() ? 0 : 1;
}

// Only takes effect before the engine has initialised, and returns -1 afterwards. A flag of 0
// forces the software path, and any other value allows the device path again.
int SetAllowHardwareRendering(int flag) {
    if (IsEngineInitialised()) return -1;
    g_screenState.softwareForced = flag == 0 ? 1 : 0;
    return 0;
}

// Does nothing on the software path or with no device. Otherwise it always turns the mode off
// first and on again only for a nonzero flag, so passing 0 switches the dialog boxes off.
int EnableDeviceDialogBoxes(int flag) {
    if (!g_screenState.hardware || !g_graphicsDevice.device) return 0;
    SetDeviceDialogBoxMode(FALSE);
    if (flag) SetDeviceDialogBoxMode(TRUE);
    return 0;
}

// Needs a blend graph that is set and at least as wide and as tall as the graph. For example, a
// 256x256 blend graph against a 300x200 graph gives -1 because it is too narrow.
int CheckBlendGraphCovers(GraphRecord* graph) {
    GraphRecord* blend = GetGraphRecord(g_drawState.blendGraph);
    if (!blend) return -1;
    if (blend->width < graph->width || blend->height < graph->height) return -1;
    return 0;
}

// Replaces any earlier DirectDraw object. On any failure it returns -1 with gd.directDraw left
// null.
int CreateDirectDrawObject() {
    GraphicsDevice& gd = g_graphicsDevice;
    // A measurement waiting on the old object ends before it goes; one begun early on its own
    // object goes on, for this start to take.
    if (gd.directDraw) {
        FinishRefreshMeasurement();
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
    // The normal cooperative level leaves the display mode alone. The result is not checked.
    gd.directDraw->SetCooperativeLevel(GetMainHwnd(), DDSCL_NORMAL);
    return 0;
}

namespace {
// Tests that need the software path whatever the video driver offers switch the device path off.
bool g_devicePathEnabled = true;
} // namespace

// A test hook. The flag is read only by CreateDirect3DObject.
void TestEnableDevicePath(bool on) {
    g_devicePathEnabled = on;
}

bool TestDevicePathEnabled() {
    return g_devicePathEnabled;
}

// Looks Direct3DCreate9 up in gd.module, so d3d9.dll must already be loaded by
// SetupGraphicsDeviceSteps.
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
    // Dropping a successfully created object makes a disabled device path fail through exactly the
    // same branch as a real failure.
    if (gd.direct3D && !g_devicePathEnabled) { // switched off for a test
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

namespace {
struct NamedFormat {
    D3DFORMAT format;
    const char* name;
};

// Asks the hardware device on adapter 0 whether it can make a texture of this format, with this
// usage, against the screen format.
bool HalFormatUsable(D3DFORMAT screen, DWORD usage, D3DFORMAT format) {
    return SUCCEEDED(g_graphicsDevice.direct3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, screen, usage,
                                                                  D3DRTYPE_TEXTURE, format));
}

// The first candidate the adapter takes for a texture of that usage, or null.
const NamedFormat* FirstUsable(D3DFORMAT screen, DWORD usage, const NamedFormat* list, int count) {
    // The list order is the order of preference.
    for (int i = 0; i < count; ++i)
        if (HalFormatUsable(screen, usage, list[i].format)) return &list[i];
    return nullptr;
}

// Fills the texture-format table; -1 when a required entry finds no format.
int ChooseTextureFormats() {
    GraphicsDevice& gd = g_graphicsDevice;
    const D3DFORMAT screen = gd.screenFormat;
    D3DFORMAT* t = gd.textureFormats;

    static const NamedFormat color16[] = {{D3DFMT_R5G6B5, "D_D3DFMT_R5G6B5"},
                                          {D3DFMT_X1R5G5B5, "D_D3DFMT_X1R5G5B5"}};
    const NamedFormat* f = FirstUsable(screen, 0, color16, 2);
    if (!f) {
        AppendLogText("使用できる 16bit カラーフォーマットが見つかりませんでした\n");
        return -1;
    }
    const NamedFormat* entry0 = f;
    t[0] = f->format;
    AppendLogFormat("16bit カラーフォーマットは %s です", f->name);

    static const NamedFormat color32[] = {{D3DFMT_X8R8G8B8, "D_D3DFMT_X8R8G8B8"}};
    f = FirstUsable(screen, 0, color32, 1);
    // With no X8R8G8B8, entry 1 takes entry 0's format, so it is never left empty.
    if (!f) f = entry0;
    t[1] = f->format;
    AppendLogFormat("32bit カラーフォーマットは %s です", f->name);

    struct Required {
        int entry;
        NamedFormat candidates[3];
        int count;
        const char* line;
        const char* missing;
    };
    static const Required required[] = {
        {2,
         {{D3DFMT_A4R4G4B4, "D_D3DFMT_A4R4G4B4"}, {D3DFMT_A8R8G8B8, "D_D3DFMT_A8R8G8B8"}},
         2,
         "アルファ付き 16bit カラーフォーマットは %s です",
         "使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした\n"},
        {3,
         {{D3DFMT_A8R8G8B8, "D_D3DFMT_A8R8G8B8"}, {D3DFMT_A4R4G4B4, "D_D3DFMT_A4R4G4B4"}},
         2,
         "アルファ付き 32bit カラーフォーマットは %s です",
         "使用できるアルファ付き 32bit カラーフォーマットが見つかりませんでした\n"},
        {4,
         {{D3DFMT_A1R5G5B5, "D_D3DFMT_A1R5G5B5"},
          {D3DFMT_A8R8G8B8, "D_D3DFMT_A8R8G8B8"},
          {D3DFMT_A4R4G4B4, "D_D3DFMT_A4R4G4B4"}},
         3,
         "アルファテスト用 16bit カラーフォーマットは %s です",
         "使用できるアルファテスト用 16bit カラーフォーマットが見つかりませんでした\n"},
        {5,
         {{D3DFMT_A8R8G8B8, "D_D3DFMT_A8R8G8B8"},
          {D3DFMT_A1R5G5B5, "D_D3DFMT_A1R5G5B5"},
          {D3DFMT_A4R4G4B4, "D_D3DFMT_A4R4G4B4"}},
         3,
         "アルファテスト用 32bit カラーフォーマットは %s です",
         "使用できるアルファテスト用 32bit カラーフォーマットが見つかりませんでした\n"},
    };
    // Entries 2 to 5 are required, each trying its candidates in order. The first entry without a
    // usable format returns -1, and the entries before it stay written.
    for (const Required& r : required) {
        f = FirstUsable(screen, 0, r.candidates, r.count);
        if (!f) {
            AppendLogText(r.missing);
            return -1;
        }
        t[r.entry] = f->format;
        AppendLogFormat(r.line, f->name);
    }

    struct Compressed {
        D3DFORMAT format;
        const char* line;
        const char* name;
    };
    static const Compressed dxt[] = {
        {D3DFMT_DXT1, "ＤＸＴ１テクスチャフォーマットは%s", " D_D3DFMT_DXT1 です"},
        {D3DFMT_DXT2, "ＤＸＴ２テクスチャフォーマットは%s", " D_D3DFMT_DXT2 です"},
        {D3DFMT_DXT3, "ＤＸＴ３テクスチャフォーマットは%s", " D_D3DFMT_DXT3 です"},
        {D3DFMT_DXT4, "ＤＸＴ４テクスチャフォーマットは%s", " D_D3DFMT_DXT4 です"},
        {D3DFMT_DXT5, "ＤＸＴ５テクスチャフォーマットは%s", " D_D3DFMT_DXT5 です"},
    };
    // For example, when DXT3 is unusable, entry 8 becomes entry 3's alpha format, so a DXT3
    // picture still gets an uncompressed texture that keeps its alpha.
    for (int i = 0; i < 5; ++i) {
        bool usable = HalFormatUsable(screen, 0, dxt[i].format);
        // Without the compressed format, DXT1 falls back to the alpha-test format and the others
        // to the alpha format.
        t[6 + i] = usable ? dxt[i].format : (i == 0 ? t[4] : t[3]);
        AppendLogFormat(dxt[i].line, usable ? dxt[i].name : "使えません");
    }

    struct Drawable {
        int entry;
        NamedFormat candidates[3];
        int count;
        const char* line;
        const char* missing;
    };
    // The 16-bit drawable entry tries the screen's own 16-bit layout first, then the other one,
    // then X8R8G8B8.
    const bool screen565 = screen == D3DFMT_R5G6B5;
    const Drawable drawable[] = {
        {11,
         {screen565 ? NamedFormat{D3DFMT_R5G6B5, "D3DFMT_R5G6B5"}
                    : NamedFormat{D3DFMT_X1R5G5B5, "D_D3DFMT_R5G5B5"},
          screen565 ? NamedFormat{D3DFMT_X1R5G5B5, "D3DFMT_R5G5B5"}
                    : NamedFormat{D3DFMT_R5G6B5, "D_D3DFMT_R5G6B5"},
          {D3DFMT_X8R8G8B8, "D_D3DFMT_X8R8G8B8"}},
         3,
         "描画用 16bit カラーフォーマットは %s です",
         "使用できる描画用 16bit カラーフォーマットがありませんでした\n"},
        {12,
         {{D3DFMT_X8R8G8B8, "D_D3DFMT_X8R8G8B8"},
          {D3DFMT_R5G6B5, "D3DFMT_R5G6B5"},
          {D3DFMT_X1R5G5B5, "D3DFMT_R5G5B5"}},
         3,
         "描画用 32bit カラーフォーマットは %s です",
         "使用できる描画用 32bit カラーフォーマットがありませんでした\n"},
        {13,
         {{D3DFMT_A8R8G8B8, "D_D3DFMT_A8R8G8B8"}, {D3DFMT_A4R4G4B4, "D3DFMT_A4R4G4B4"}},
         2,
         "描画用アルファ付き 32bit カラーフォーマットは %s です",
         "使用できる描画用アルファ付き 32bit カラーフォーマットがありませんでした\n"},
    };
    // Drawable entries are tested as render targets and are optional: a missing one is logged and
    // set to D3DFMT_UNKNOWN without failing the start.
    for (const Drawable& d : drawable) {
        f = FirstUsable(screen, D3DUSAGE_RENDERTARGET, d.candidates, d.count);
        if (!f) {
            AppendLogText(d.missing);
            t[d.entry] = D3DFMT_UNKNOWN;
            continue;
        }
        t[d.entry] = f->format;
        AppendLogFormat(d.line, f->name);
    }

    // A depth of 32 takes the 32-bit drawable and alpha-test entries, and any other depth takes
    // the 16-bit ones. The drawable format may therefore be D3DFMT_UNKNOWN.
    if (g_screenState.bits == 32) {
        gd.drawableFormat = t[12];
        gd.alphaTestFormat = t[5];
    } else {
        gd.drawableFormat = t[11];
        gd.alphaTestFormat = t[4];
    }
    return 0;
}

// Only used for the log line. Null for other formats, so the caller logs the numeric value
// instead.
const char* ScreenFormatName(D3DFORMAT f) {
    switch (f) {
    case D3DFMT_X8R8G8B8:
        return "D3DFMT_X8R8G8B8";
    case D3DFMT_R5G6B5:
        return "D3DFMT_R5G6B5";
    case D3DFMT_X1R5G5B5:
        return "D3DFMT_X1R5G5B5";
    default:
        return nullptr;
    }
}

// Clears the back buffer to the window's background colour.
void ClearToBackground(IDirect3DDevice9* device) {
    int r = 0, g = 0, b = 0;
    GetWindowBackgroundColor(&r, &g, &b);
    // Each component is masked to a byte before packing. Only the target is cleared, so the depth
    // value passed has no effect here.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(r & 0xFF, g & 0xFF, b & 0xFF), 1.0f, 0);
}

// The smallest power of two not below v, and 1 for v of 1 or less. For example, 640 gives 1024 and
// 480 gives 512.
int NextPowerOfTwo(int v) {
    int p = 1;
    while (p < v)
        p <<= 1;
    return p;
}
} // namespace

namespace {
// Whether the refresh measurement of the graphics start under way has begun.
bool g_refreshMeasuredThisStart = false;

// Starts the refresh measurement of a graphics start, unless it has begun already.
void MeasureRefreshOncePerStart() {
    // Both SetupGraphicsDeviceSteps and CreateDirect3DDevice call this, and only the first call in
    // a start measures.
    if (g_refreshMeasuredThisStart) return;
    g_refreshMeasuredThisStart = true;
    StartRefreshMeasurement();
}
} // namespace

int CreateDirect3DDevice() {
    GraphicsDevice& gd = g_graphicsDevice;
    ScreenState& ss = g_screenState;
    // Needs CreateDirect3DObject to have succeeded. Any previous device is released before a new
    // one is made.
    if (!gd.direct3D) return -1;
    if (gd.device) {
        gd.device->Release();
        gd.device = nullptr;
    }
    AppendLogText("IDirect3DDevice9 オブジェクトを取得します.... ");
    IDirect3D9* d3d = gd.direct3D;
    HWND window = GetMainHwnd();

    // The back buffer is lockable and presented by copying. There is no automatic depth buffer,
    // because CreateDepthBuffer makes its own.
    D3DPRESENT_PARAMETERS pp;
    std::memset(&pp, 0, sizeof pp);
    pp.BackBufferWidth = (UINT)ss.width;
    pp.BackBufferHeight = (UINT)ss.height;
    pp.BackBufferCount = 1;
    pp.MultiSampleType = D3DMULTISAMPLE_NONE;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    pp.hDeviceWindow = window;
    pp.EnableAutoDepthStencil = FALSE;
    pp.PresentationInterval =
        g_drawState.deviceVSync ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
    // A depth of 16 uses R5G6B5 when the adapter lists display modes for it and X1R5G5B5
    // otherwise, and 32 uses X8R8G8B8. Any other depth makes device creation fail.
    auto formatByBits = [&]() -> bool {
        if (ss.bits == 16) {
            pp.BackBufferFormat =
                d3d->GetAdapterModeCount(0, D3DFMT_R5G6B5) != 0 ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5;
        } else if (ss.bits == 32) {
            pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        } else {
            AppendLogText("非対応のバックバッファービット深度が指定されました\n");
            return false;
        }
        return true;
    };
    // In a window the back buffer takes the desktop format, and ss.bits is rewritten to match it.
    // SetupGraphicsDeviceSteps restores the requested depth if the device path later fails.
    if (!IsFullScreenMode()) {
        pp.Windowed = TRUE;
        D3DDISPLAYMODE desktop;
        std::memset(&desktop, 0, sizeof desktop);
        d3d->GetAdapterDisplayMode(0, &desktop);
        pp.BackBufferFormat = desktop.Format;
        if (desktop.Format == D3DFMT_X8R8G8B8)
            ss.bits = 32;
        else if (desktop.Format == D3DFMT_R5G6B5 || desktop.Format == D3DFMT_X1R5G5B5 ||
                 desktop.Format == D3DFMT_A1R5G5B5)
            ss.bits = 16;
    } else if (GetOsCode() >= 264 && EmulatingQvga()) {
        // This branch runs after SetupGraphicsDeviceSteps has changed the display mode with
        // ChangeFullScreenDisplayMode, so the device itself is created windowed.
        pp.Windowed = TRUE; // the display mode was changed beforehand
        if (!formatByBits()) return -1;
    } else {
        pp.Windowed = FALSE;
        pp.FullScreen_RefreshRateInHz = (UINT)ss.refreshRate;
        if (!formatByBits()) return -1;
    }

    D3DCAPS9 adapterCaps;
    std::memset(&adapterCaps, 0, sizeof adapterCaps);
    d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &adapterCaps);
    // The low word of each caps version holds the major and minor shader version, so 0x200 and
    // above means version 2.0 or later for both the vertex and the pixel shader.
    gd.shaderModel2 = (adapterCaps.VertexShaderVersion & 0xFFFF) >= 0x200 &&
                              (adapterCaps.PixelShaderVersion & 0xFFFF) >= 0x200
                          ? 1
                          : 0;
    gd.vertexShader2Usable = gd.pixelShader2Usable = 0;

    IDirect3DDevice9* device = nullptr;
    DWORD behaviour =
        gd.shaderModel2 ? D3DCREATE_MIXED_VERTEXPROCESSING : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    // The first attempt gets a copy of the parameters, so the retry with software vertex
    // processing starts from the values built above.
    D3DPRESENT_PARAMETERS first = pp;
    bool firstTry =
        SUCCEEDED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, behaviour, &first, &device)) && device;
    if (!firstTry) {
        device = nullptr;
        // After a failed first attempt the device never counts as shader-model-2, so both shader
        // flags stay 0.
        gd.shaderModel2 = 0;
        if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp,
                                     &device)) ||
            !device) {
            AppendLogText("Direct3DDevice9 の作成に失敗しました\n");
            // The layer's reason, once (which GL, and how to have the device over a software one).
            const char* reason = TakeDeviceRefusal();
            if (*reason) AppendLogFormat("%s", reason);
            return -1;
        }
    }
    gd.device = device;
    AppendLogText(firstTry ? "ハードウエア頂点演算を使用します\n" : "ソフトウエア頂点演算を使用します\n");

    // A windowed start has usually begun the measurement already, and this call then does nothing.
    MeasureRefreshOncePerStart();
    // Records that point at the old device's objects would keep the next setting from this one.
    DeviceStateCache& cache = g_deviceStateCache;
    cache.renderTarget = nullptr;
    cache.drawTexture = nullptr;
    cache.blendTexture = nullptr;
    cache.cachedFvf = 0;
    // Every stage: a new texture at a freed one's address must not pass for the old one.
    for (TextureStageRecord& stage : cache.stages)
        stage.texture = 0;
    // Marking the texture and blend records dirty makes the next draw set them on the new device.
    cache.textureDirty = cache.blendDirty = 1;

    device->SetRenderState(D3DRS_ZENABLE, TRUE);
    // Presents the background colour three times, then leaves the back buffer cleared for the
    // first frame.
    for (int i = 0; i < 3; ++i) {
        ClearToBackground(device);
        device->Present(nullptr, nullptr, window, nullptr);
    }
    ClearToBackground(device);

    // References kept in gd are released by ReleaseDeviceObjects or by the failure path in
    // SetupGraphicsDeviceSteps.
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &gd.backBuffer);
    device->GetSwapChain(0, &gd.swapChain);
    AppendLogText("成功\n");

    std::memset(&gd.caps, 0, sizeof gd.caps);
    device->GetDeviceCaps(&gd.caps);
    // The device's own caps are checked only when the adapter caps qualified and the first
    // creation attempt succeeded.
    if (gd.shaderModel2) {
        gd.vertexShader2Usable = (gd.caps.VertexShaderVersion & 0xFFFF) >= 0x200 ? 1 : 0;
        gd.pixelShader2Usable = (gd.caps.PixelShaderVersion & 0xFFFF) >= 0x200 ? 1 : 0;
    }
    gd.blendOpSupported = (gd.caps.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP) ? 1 : 0;
    // A zero limit counts as 256. The smaller side wins, so 4096x2048 gives a maximum texture size
    // of 2048.
    int maxW = gd.caps.MaxTextureWidth ? (int)gd.caps.MaxTextureWidth : 256;
    int maxH = gd.caps.MaxTextureHeight ? (int)gd.caps.MaxTextureHeight : 256;
    gd.maxTextureSize = maxW < maxH ? maxW : maxH;
    gd.squareOnly = (gd.caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) ? 1 : 0;
    cache.diffuseMaterialSource = 255;
    cache.specularMaterialSource = 255;

    D3DADAPTER_IDENTIFIER9 id;
    std::memset(&id, 0, sizeof id);
    d3d->GetAdapterIdentifier(0, 0, &id);
    // Sets the last byte of each identifier string to zero before they are logged with %s.
    id.Driver[sizeof id.Driver - 1] = 0;
    id.Description[sizeof id.Description - 1] = 0;
    AppendLogFormat("Driver:%s  Description:%s", id.Driver, id.Description);

    D3DSURFACE_DESC desc;
    std::memset(&desc, 0, sizeof desc);
    // The description was zeroed above, so without a back buffer the format stays 0 and the
    // unsupported-format line is logged.
    if (gd.backBuffer) gd.backBuffer->GetDesc(&desc);
    gd.screenFormat = desc.Format;
    if (const char* name = ScreenFormatName(desc.Format))
        AppendLogFormat("画面のフォーマットは %s です", name);
    else
        AppendLogFormat("バックバッファが対応していないフォーマット %d です", (int)desc.Format);

    // Takes the first of D16, D24X8 and D32 that matches the screen format both as display and as
    // render-target format. With none, it returns -1 and leaves the device in gd for the caller to
    // release.
    static const NamedFormat depth[] = {
        {D3DFMT_D16, "D3DFMT_D16"}, {D3DFMT_D24X8, "D3DFMT_D24X8"}, {D3DFMT_D32, "D3DFMT_D32"}};
    const NamedFormat* z = nullptr;
    for (const NamedFormat& candidate : depth)
        if (SUCCEEDED(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, gd.screenFormat, gd.screenFormat,
                                                  candidate.format))) {
            z = &candidate;
            break;
        }
    if (!z) {
        AppendLogText("使用できる Zバッファフォーマットが見つかりませんでした\n");
        return -1;
    }
    gd.depthFormat = z->format;
    AppendLogFormat("Ｚバッファのフォーマットは %s です", z->name);

    // Runs last because it reads gd.screenFormat, which was set from the back buffer above.
    return ChooseTextureFormats();
}

// Sizes the depth buffer to powers of two covering the screen: 800x600 gives 1024x1024. On success
// the buffer is bound to the device and cleared to depth 1.
int CreateDepthBuffer() {
    GraphicsDevice& gd = g_graphicsDevice;
    if (!gd.device) return -1;
    if (gd.depthBuffer) {
        gd.depthBuffer->Release();
        gd.depthBuffer = nullptr;
    }
    AppendLogText("Ｚバッファを作成します.... ");
    gd.depthWidth = NextPowerOfTwo(g_screenState.width);
    gd.depthHeight = NextPowerOfTwo(g_screenState.height);
    if (FAILED(gd.device->CreateDepthStencilSurface((UINT)gd.depthWidth, (UINT)gd.depthHeight, gd.depthFormat,
                                                    D3DMULTISAMPLE_NONE, 0, TRUE, &gd.depthBuffer,
                                                    nullptr)) ||
        !gd.depthBuffer) {
        gd.depthBuffer = nullptr;
        AppendLogText("Ｚバッファの作成に失敗しました\n");
        return -1;
    }
    gd.device->SetDepthStencilSurface(gd.depthBuffer);
    gd.device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    AppendLogText("成功\n");
    return 0;
}

namespace {
// Releases the object if there is one and always leaves the caller's pointer null.
void ReleaseAndForget(IUnknown*& object) {
    if (object) object->Release();
    object = nullptr;
}
// Lets typed COM pointers use the IUnknown version while still nulling the caller's own variable.
template <class T> void ReleaseAndForget(T*& object) {
    IUnknown* u = object;
    ReleaseAndForget(u);
    object = nullptr;
}
} // namespace

namespace {
// Failing to load d3d9.dll or to create the DirectDraw object ends the start even when software
// rendering is forced.
int SetupGraphicsDeviceSteps() {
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
    // Hardware stays 0 until the whole device chain has succeeded.
    g_screenState.hardware = 0;
    // In a window the display keeps its mode, so its refresh can be measured from here on: the
    // measurement, which only waits for blanks, then runs alongside the device's set-up.
    if (!IsFullScreenMode()) MeasureRefreshOncePerStart();
    if (!g_screenState.softwareForced) {
        // Window mode gives the device the desktop's depth; a device that then fails leaves the
        // software path at the depth that was asked for.
        const int requestedBits = g_screenState.bits;
        bool skipDevice = false;
        // When emulating 320x240 full-screen on these OS codes, the display mode is changed before
        // the device is created. If that change fails, the device is skipped.
        if (IsFullScreenMode() && GetOsCode() >= 264 && EmulatingQvga())
            skipDevice = ChangeFullScreenDisplayMode() != 0;
        // Each step runs only if the one before it succeeded, in the order direct3D, device, depth
        // buffer.
        if (!skipDevice && CreateDirect3DObject() == 0 && CreateDirect3DDevice() == 0 &&
            CreateDepthBuffer() == 0) {
            g_screenState.hardware = 1;
            SetupProgrammableShaders();
            if (g_deviceStateCache.shadersUsable == 1) CreateVertexDeclarations();
            return 0;
        }
        // Releases whatever the chain created before it failed, so the software path starts with
        // no device objects.
        ReleaseAndForget(gd.depthBuffer);
        ReleaseAndForget(gd.backBuffer);
        ReleaseAndForget(gd.swapChain);
        ReleaseAndForget(gd.device);
        ReleaseAndForget(gd.direct3D);
        g_screenState.bits = requestedBits;
    }
    // Full-screen software rendering sets the display mode itself, and failing to do so fails the
    // start.
    if (IsFullScreenMode() && ChangeFullScreenDisplayMode() != 0) return -1;
    MeasureRefreshOncePerStart();
    return 0;
}
} // namespace

int SetupGraphicsDevice() {
    // Cleared before and after, so every start measures at most once and the next start begins
    // afresh.
    g_refreshMeasuredThisStart = false;
    const int result = SetupGraphicsDeviceSteps();
    g_refreshMeasuredThisStart = false;
    return result;
}

int ReleaseDeviceObjects() {
    GraphicsDevice& gd = g_graphicsDevice;
    // Model buffers, vertex declarations and shaders go first, while the device they were made on
    // still exists.
    ReleaseAllModelBuffers();
    ReleaseVertexDeclarations();
    ReleaseAllShaders();
    // The mode is reset for software full-screen and for the emulated 320x240 device, the cases
    // where ChangeFullScreenDisplayMode set it. A plain full-screen device is not reset here.
    if (IsFullScreenMode() && !(g_screenState.hardware && (GetOsCode() < 264 || !EmulatingQvga())))
        ChangeDisplaySettingsA(nullptr, 0);
    ReleaseAndForget(gd.depthBuffer);
    ReleaseAndForget(gd.subBackBuffer);
    ReleaseAndForget(gd.backBuffer);
    ReleaseAndForget(gd.swapChain);
    ReleaseAndForget(gd.device);
    ReleaseAndForget(gd.direct3D);
    // Ends the refresh measurement before the DirectDraw object goes, the same order
    // CreateDirectDrawObject keeps.
    FinishRefreshMeasurement();
    ReleaseAndForget(gd.directDraw);
    if (gd.module) FreeLibrary(gd.module);
    gd.module = nullptr;
    FreeDisplayModeList();
    return 0;
}

namespace {
// Optional callbacks: started runs after a successful StartGraphics, and ending runs at the top of
// every ShutdownGraphics call.
GraphicsFollower g_follower = {};
} // namespace

void SetGraphicsFollower(const GraphicsFollower& follower) {
    g_follower = follower;
}

const GraphicsFollower& GetGraphicsFollower() {
    return g_follower;
}

// Returns 0 and does nothing when graphics has already started. A zero width, height or depth
// becomes 640, 480 or 16.
int StartGraphics() {
    ScreenState& ss = g_screenState;
    if (ss.started) return 0;
    g_graphTable.count = 0;
    g_graphTable.highWater = 0;
    if (ss.width == 0) ss.width = 640;
    if (ss.height == 0) ss.height = 480;
    if (ss.bits == 0) ss.bits = 16;
    // A full-screen 320x240 request runs at 640x480 with fullScreen320x240 set, which
    // EmulatingQvga reports.
    if (IsFullScreenMode() && ss.width == 320 && ss.height == 240) {
        ss.width = 640;
        ss.height = 480;
        ss.fullScreen320x240 = 1;
    }
    // Started is still 0 here, so this ShutdownGraphics call runs the ending callback and then
    // returns.
    if (SetupGraphicsDevice() != 0) {
        ShutdownGraphics();
        return -1;
    }
    ss.started = 1;
    // The device path gets its default render states, and the software path gets its screen memory
    // images.
    if (ss.hardware)
        SetDefaultDeviceStates();
    else
        CreateScreenMemImgs();
    ResetDrawState();
    BuildBlendTables();
    if (g_follower.started) g_follower.started();
    return 0;
}

// Graphs, shaders, masks and lights are freed before the device objects they may use. The default
// light handle is set to -1 once it is deleted.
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
    FreeShaderPack();
    ClearDeviceLightCache();
    g_screenState.started = 0;
    return 0;
}
