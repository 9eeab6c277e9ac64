/*
 * Presents each finished frame to the window and paces presents on the display's vertical blank.
 * On the hardware path the Direct3D swap chain presents; otherwise the software screen image is
 * copied to the window through GDI. The refresh interval that pacing relies on is measured either
 * on this thread or on a worker thread. That worker owns the interval and the last blank time
 * until FinishRefreshMeasurement joins it, so every paced wait calls that first. While the front
 * screen is the draw target, a 32 ms timer presents again and again.
 */
#include "graphics/presentation.h"
#include "graphics/screen_state_internal.h"

#include "graphics/render_state_cache.h"

#include "graphics/draw_state_internal.h"
#include "graphics/draw_state.h"
#include "graphics/graph.h"
#include "core/engine.h"
#include "core/log.h"
#include "core/message_pump.h"
#include "core/window.h"
#include "image/image_decode.h"
#include "graphics/screen_state.h"
#include "graphics/software_screen.h"
#include "graphics/testing_graphics.h"
#include "graphics/vertex_batch.h"
#include "image/color_format.h"
#include "platform/ddraw.h"
#include "platform/win32.h"

#include <cstring>

namespace {
// True when a full-screen 320×240 request was turned into 640×480, or when emulation was switched
// on after 320×240 could not be had.
bool EmulatingQvga() {
    return g_screenState.fullScreen320x240 || g_drawState.emulate320x240;
}
} // namespace

int ShowBackScreen() {
    return PresentScreen(nullptr);
}

int PresentKeepingBackBuffer() {
    if (IsFullScreenMode() && g_screenState.hardware) EnsureSubBackBuffer();
    return PresentScreen(nullptr);
}

namespace {
// The refresh measurement under way on a thread of its own, or null.
HANDLE g_refreshMeasurement = nullptr;
// The DirectDraw object of an early measurement's own, released when the measurement is finished.
IDirectDraw7* g_earlyMeasurementBlanks = nullptr;
// Whether the measurement under way was begun early and waits for its graphics start to take it.
bool g_refreshMeasurementEarly = false;
// Counts every measurement begun by any of the three entry points, early ones included;
// TestRefreshMeasurementsBegun reports it.
int g_refreshMeasurementsBegun = 0;

// Waits for the next vertical blank, but first sleeps until most of a refresh interval has passed
// since the last recorded blank. This way the thread does not spin inside the blank wait.
void PacedBlankWait(IDirectDraw7* dd) {
    ScreenState& ss = g_screenState;
    // A measured interval too short to pace by counts as unmeasured.
    int64_t threshold = ss.refreshInterval >= 4000 ? ss.refreshInterval - 3000 : 4000;
    int64_t now = GetMicrosecondCount(0);
    // A clock that went back (a new time base) waits for the next blank at once.
    if (now - ss.lastBlankTime >= threshold || now < ss.lastBlankTime) {
        if (dd) dd->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
        ss.lastBlankTime = GetMicrosecondCount(0);
        Sleep(0);
        return;
    }
    Sleep(0);
    // Sleeps in 1 ms steps until the threshold is reached, then waits for the blank proper.
    while (now - ss.lastBlankTime < threshold) {
        Sleep(1);
        now = GetMicrosecondCount(0);
    }
    if (dd) dd->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
    ss.lastBlankTime = GetMicrosecondCount(0);
}

void MeasureOnThisThread(IDirectDraw7* dd) {
    ScreenState& ss = g_screenState;
    // -1 marks the interval as unmeasured; it stays so when there is no DirectDraw object or no
    // steady run is found within 60 blanks.
    ss.refreshInterval = -1;
    if (dd) {
        dd->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
        int64_t t0 = GetMicrosecondCount(0);
        int64_t previous = 0, sum = 0;
        int run = 0;
        // Times up to 60 consecutive blanks. An interval counts toward the run only when it is
        // within 1000 µs of the one before it, and any jump restarts the run. The first interval
        // is compared with 0, so it never counts.
        for (int i = 0; i < 60; ++i) {
            dd->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
            int64_t t = GetMicrosecondCount(0);
            int64_t interval = t - t0;
            int64_t diff = previous - interval;
            if (diff < 0) diff = -diff;
            if (diff < 1000) {
                ++run;
                sum += interval;
            } else {
                run = 0;
                sum = 0;
            }
            t0 = t;
            // After ten steady intervals their average is the refresh interval. For example, ten
            // intervals near 16667 µs sum to about 166670, giving 16667.
            if (run == 10) {
                ss.refreshInterval = (int64_t)((int32_t)(uint32_t)sum / run);
                Sleep(5);
                break;
            }
            previous = interval;
        }
        // Without DirectDraw there is nothing to wait on.
        PacedBlankWait(dd);
    }
}

DWORD WINAPI MeasureOnItsOwnThread(void* blanks) {
    MeasureOnThisThread(static_cast<IDirectDraw7*>(blanks));
    return 0;
}

// Runs the measurement on a thread of its own, waiting on the blanks of dd; false when no thread
// could be had.
bool MeasureOnAThreadOfItsOwn(IDirectDraw7* dd) {
    g_screenState.refreshInterval = -1;
    // The thread gets dd without taking a reference, so dd must stay alive until
    // FinishRefreshMeasurement has joined the thread.
    g_refreshMeasurement = CreateThread(nullptr, 0, MeasureOnItsOwnThread, dd, 0, nullptr);
    return g_refreshMeasurement != nullptr;
}
} // namespace

// Joins any measuring thread, so that the interval it wrote can be read. It then releases the
// early measurement's own DirectDraw object and clears the early flag; calling it with nothing
// running is harmless.
void FinishRefreshMeasurement() {
    if (g_refreshMeasurement) {
        WaitForSingleObject(g_refreshMeasurement, INFINITE);
        CloseHandle(g_refreshMeasurement);
        g_refreshMeasurement = nullptr;
    }
    if (g_earlyMeasurementBlanks) g_earlyMeasurementBlanks->Release();
    g_earlyMeasurementBlanks = nullptr;
    g_refreshMeasurementEarly = false;
}

void BeginRefreshMeasurementEarly() {
    // A second early call while one is pending keeps the first.
    if (g_refreshMeasurementEarly) return;
    FinishRefreshMeasurement();
    if (!DirectDrawBlanksFollowRealTime()) return;
    // The display's blanks need no window: a DirectDraw object of the measurement's own waits on
    // them until the graphics start has its own.
    void* object = nullptr;
    // A null GUID asks for the primary display's driver; on failure nothing is begun and the early
    // flag stays clear.
    if (FAILED(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr)) || !object) return;
    auto* dd = static_cast<IDirectDraw7*>(object);
    if (!MeasureOnAThreadOfItsOwn(dd)) {
        dd->Release();
        return;
    }
    g_earlyMeasurementBlanks = dd;
    g_refreshMeasurementEarly = true;
    // The object is handed over only after the thread exists; otherwise it was released just
    // above.
    ++g_refreshMeasurementsBegun;
}

bool TestRefreshMeasurementRunning() {
    // A zero-timeout wait answers WAIT_TIMEOUT only while the thread has not yet exited.
    return g_refreshMeasurement && WaitForSingleObject(g_refreshMeasurement, 0) == WAIT_TIMEOUT;
}

int TestRefreshMeasurementsBegun() {
    return g_refreshMeasurementsBegun;
}

void StartRefreshMeasurement() {
    // One begun early for this graphics start is its measurement.
    if (g_refreshMeasurementEarly) {
        // The early thread and its DirectDraw object keep running. The next
        // FinishRefreshMeasurement joins the thread and releases the object.
        g_refreshMeasurementEarly = false;
        return;
    }
    FinishRefreshMeasurement();
    ++g_refreshMeasurementsBegun;
    // The measurement only waits for blanks: on a thread of its own it leaves this one free for the
    // start-up's work. A hand-stepped clock is measured here, where the caller reads it next.
    IDirectDraw7* dd = g_graphicsDevice.directDraw;
    // Falls through to measuring here when there is no device object, the clock does not follow
    // real time, or no thread could be created.
    if (dd && DirectDrawBlanksFollowRealTime() && MeasureOnAThreadOfItsOwn(dd)) return;
    MeasureOnThisThread(dd);
}

void WaitVerticalBlankPaced() {
    FinishRefreshMeasurement();
    PacedBlankWait(g_graphicsDevice.directDraw);
}

int MeasureRefreshInterval() {
    FinishRefreshMeasurement();
    ++g_refreshMeasurementsBegun;
    MeasureOnThisThread(g_graphicsDevice.directDraw);
    return 0;
}

// Replaces any earlier sub back buffer with a fresh render target of the screen's size and format.
// On failure it returns -1, with subBackBuffer left null.
int CreateSubBackBuffer() {
    GraphicsDevice& gd = g_graphicsDevice;
    if (!gd.device) return -1;
    if (gd.subBackBuffer) {
        gd.subBackBuffer->Release();
        gd.subBackBuffer = nullptr;
    }
    if (FAILED(gd.device->CreateRenderTarget((UINT)g_screenState.width, (UINT)g_screenState.height,
                                             gd.screenFormat, D3DMULTISAMPLE_NONE, 0, FALSE,
                                             &gd.subBackBuffer, nullptr)) ||
        !gd.subBackBuffer) {
        gd.subBackBuffer = nullptr;
        AppendLogText("サブバックバッファの作成に失敗しました\n");
        return -1;
    }
    return 0;
}

// Switches drawing into a sub back buffer holding a copy of the back buffer. PresentScreen copies
// it back before each present, so the drawn image outlives a present. The batch is flushed and the
// scene ended before the copy, so that pending draws are included.
int EnsureSubBackBuffer() {
    GraphicsDevice& gd = g_graphicsDevice;
    if (gd.subBackBuffer) return 0;
    FlushVertexBatch();
    EndDeviceScene();
    if (CreateSubBackBuffer() != 0) return -1;
    gd.device->StretchRect(gd.backBuffer, nullptr, gd.subBackBuffer, nullptr, D3DTEXF_NONE);
    // Forces SetDeviceRenderTarget to send even if the cache already holds this pointer; it also
    // resets the viewport to the full surface.
    g_forceReapply = 1;
    SetDeviceRenderTarget(gd.subBackBuffer);
    g_forceReapply = 0;
    return 0;
}

namespace {
int (*g_overlayEnabled)() = nullptr;
int (*g_overlayDraw)() = nullptr;
} // namespace

// Both callbacks must be set for the overlay to be drawn; passing null for either turns it off.
void SetScreenOverlay(int (*enabled)(), int (*draw)()) {
    g_overlayEnabled = enabled;
    g_overlayDraw = draw;
}

int PresentScreen(const RECT* rect) {
    ScreenState& ss = g_screenState;
    DrawState& ds = g_drawState;
    // -1 when the engine is not ready or an end has been requested; nothing is drawn or shown
    // then.
    if (!IsEngineInitialised() || GetEndRequested()) return -1;
    RECT M = {0, 0, 0, 0};
    const RECT& L = ss.lastPresentRect;
    // Maps rect from screen coordinates into the area of the last whole-screen present. Example:
    // width 640 with a last rect of 0..1280 maps left 100 to 200.
    if (rect && ss.width > 0 && ss.height > 0) {
        M.left = rect->left * (L.right - L.left) / ss.width + L.left;
        M.right = rect->right * (L.right - L.left) / ss.width + L.left;
        M.top = rect->top * (L.bottom - L.top) / ss.height + L.top;
        M.bottom = rect->bottom * (L.bottom - L.top) / ss.height + L.top;
    }
    // The overlay draws over the whole screen with blend 0 and a white tint. The caller's draw
    // area, blend mode and tint are saved around it and put back afterwards.
    if (g_overlayEnabled && g_overlayDraw && g_overlayEnabled()) {
        RECT area = ds.drawArea;
        int mode = ds.blendMode, param = ds.blendParam;
        DWORD tint = ds.tint;
        SetDrawingRect(0, 0, ss.width, ss.height);
        SetBlendModeAndParam(0, 0);
        if ((tint & 0xFFFFFF) != 0xFFFFFF) SetTintRGB(255, 255, 255);
        g_overlayDraw();
        SetDrawingRect(area.left, area.top, area.right, area.bottom);
        SetBlendModeAndParam(mode, param);
        SetTintPacked(tint);
    }
    // A zero width or height falls back to 640×480 for sizing the window's destination only.
    int w = ss.width ? ss.width : 640, h = ss.height ? ss.height : 480;
    bool emulated = EmulatingQvga() && ss.width == 640 && ss.height == 480;
    RECT D = {0, 0, ss.width, ss.height};
    // In a window the destination is either the screen size (when emulating) or the frame scaled
    // by the window scale rates.
    if (!IsFullScreenMode()) {
        if (emulated) {
            int sw = 0, sh = 0;
            GetScreenSizeOrDefault(&sw, &sh);
            D = {0, 0, sw, sh};
        } else {
            double xr = 1.0, yr = 1.0;
            GetWindowScaleRates(&xr, &yr);
            D = {0, 0, (LONG)(w * xr), (LONG)(h * yr)};
        }
    }
    if (ss.hardware) {
        GraphicsDevice& gd = g_graphicsDevice;
        FlushVertexBatch();
        EndDeviceScene();
        RECT S = {0, 0, ss.width, ss.height};
        // The emulated frame is drawn in a 320×240 corner and stretched to 640×480.
        if (emulated) {
            D = {0, 0, 640, 480};
            S = {0, 0, 320, 240};
        }
        // With a sub back buffer in use, its contents are copied into the real back buffer first;
        // a failed copy fails the present.
        if (gd.subBackBuffer &&
            FAILED(gd.device->StretchRect(gd.subBackBuffer, nullptr, gd.backBuffer, nullptr, D3DTEXF_NONE)))
            return -1;
        if (!gd.swapChain) return 0;
        // Paces only when the device does not sync presents itself and waiting has not been turned
        // off.
        if (!ds.deviceVSync && !ds.noVSyncWait) WaitVerticalBlankPaced();
        HWND window = GetMainHwnd();
        HRESULT hr;
        if (!IsFullScreenMode()) {
            if (!rect) {
                // A whole-screen present records its source rect; later partial presents scale
                // their rect against it (M above).
                ss.lastPresentRect = S;
                hr = gd.swapChain->Present(&S, &D, window, nullptr, 0);
            } else {
                hr = gd.swapChain->Present(&M, rect, window, nullptr, 0);
            }
        } else if (emulated) {
            hr = gd.swapChain->Present(&S, &D, window, nullptr, 0);
        } else {
            hr = gd.swapChain->Present(nullptr, nullptr, window, nullptr, 0);
        }
        return SUCCEEDED(hr) ? 0 : -1;
    }

    // No software screen image yet means there is nothing to show, which is not an error.
    if (!IsMemImgReady(&g_primaryScreenMemImg)) return 0;
    if (!ds.noVSyncWait) WaitVerticalBlankPaced();
    const MemImgBase* base = g_primaryScreenMemImg.base;
    struct {
        BITMAPINFOHEADER header;
        DWORD masks[3];
    } info;
    std::memset(&info, 0, sizeof(info));
    // 40 is the size of BITMAPINFOHEADER. The negative height marks the image as top-down, and
    // BI_BITFIELDS makes GDI read the three channel masks that follow.
    info.header.biSize = 40;
    info.header.biWidth = ss.width;
    info.header.biHeight = -ss.height;
    info.header.biPlanes = 1;
    info.header.biBitCount = base->format->bitDepth;
    info.header.biCompression = BI_BITFIELDS;
    info.masks[0] = base->format->redMask;
    info.masks[1] = base->format->greenMask;
    info.masks[2] = base->format->blueMask;
    const BITMAPINFO* bmi = reinterpret_cast<const BITMAPINFO*>(&info);
    HWND window = GetMainHwnd();
    HDC dc = GetDC(window);
    if (!dc) return 0;
    int dw = D.right - D.left, dh = D.bottom - D.top;
    const void* pixels = g_primaryScreenMemImg.pixels;
    if (emulated) {
        ss.lastPresentRect = {0, 0, 640, 480};
        // Stretches a 320×240 source area of the screen image to 640×480 in the window.
        StretchDIBits(dc, 0, 0, 640, 480, 0, 240, 320, 240, pixels, bmi, DIB_RGB_COLORS, SRCCOPY);
    } else if (rect) {
        // The partial copy uses rect as the destination and M as the source, with the source's
        // vertical origin taken as ss.height - M.bottom.
        StretchDIBits(dc, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, M.left,
                      ss.height - M.bottom, M.right - M.left, M.bottom - M.top, pixels, bmi, DIB_RGB_COLORS,
                      SRCCOPY);
    } else {
        ss.lastPresentRect = {0, 0, dw, dh};
        // When no scaling is needed the image is copied unstretched; otherwise it is stretched to
        // the destination size.
        if (dw == ss.width && dh == ss.height)
            SetDIBitsToDevice(dc, 0, 0, (DWORD)dw, (DWORD)dh, 0, 0, 0, (UINT)dh, pixels, bmi, DIB_RGB_COLORS);
        else
            StretchDIBits(dc, 0, 0, dw, dh, 0, 0, ss.width, ss.height, pixels, bmi, DIB_RGB_COLORS, SRCCOPY);
    }
    ReleaseDC(window, dc);
    return 0;
}

// Acts as a one-shot timer that re-arms itself. Each tick kills the timer and presents. It arms
// the timer again only while the front screen is still the draw target, so selecting another
// target lets it lapse.
void CALLBACK FrontScreenTimerProc(HWND window, UINT, UINT_PTR, DWORD) {
    KillTimer(window, FRONT_SCREEN_TIMER_ID);
    if (g_drawState.drawTarget != DrawTarget_FrontScreen) return;
    if (IsFullScreenMode() && g_screenState.hardware) EnsureSubBackBuffer();
    PresentScreen(nullptr);
    SetTimer(window, FRONT_SCREEN_TIMER_ID, 32, FrontScreenTimerProc);
}
