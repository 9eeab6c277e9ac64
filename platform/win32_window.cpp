// Windows and classes over SDL2 windows, the icons and the cursor, and the start of SDL's video.
// The message queue, SDL event translation, the registry of other processes' windows, the display
// and the clipboard live in their own files of the layer (window_shared.h).
#include "platform/win32.h"
#include "platform/com_object.h"
#include "platform/gl_api.h"
#include "platform/testing_window.h"
#include "platform/text_codec.h"
#include "platform/window_internal.h"
#include "platform/imm_internal.h"
#include "platform/window_shared.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unistd.h>

namespace window_layer {

// Recursive, because layer calls that lock call other locking calls; SetWindowLongPtrA calls
// GetWindowLongPtrA, for example. Window procedures are called with it released.
std::recursive_mutex g_lock;
// The set of live windows. A handle counts as valid only while its Window is in it.
std::set<Window*> g_windows;
// The active window; ShowWindow sets it at a window's first showing, and DestroyWindow clears it
// for the destroyed window.
Window* g_active = nullptr;
// The foreground window; ShowWindow's first showing and SetForegroundWindow set it, and
// DestroyWindow clears it.
Window* g_foreground = nullptr;
// The recorded cursor position, stamped into each posted message's pt.
POINT g_cursorPos = {0, 0};
// 0 means video not started, 1 running, and -1 failed. It is atomic so PlatformEnsureVideo can
// test it before taking the lock.
std::atomic<int> g_videoState{0};
// The thread that started video. GetMessageA waits on SDL only on this thread, and
// TestUseVideoDriver restarts video only from it.
std::thread::id g_videoThread;

namespace {

// Keeps its own copy of the class name so wc.lpszClassName never points into the caller's memory.
struct WindowClass {
    WNDCLASSEXA wc;
    std::string name;
};

// Keyed by the exact, case-sensitive class name.
std::map<std::string, WindowClass> g_classes;
bool g_glWindows = false; // windows are made with GL (PlatformMakeWindowsWithGl)
// Display counter as ShowCursor keeps it. The cursor shows only while the counter is at least 0
// and a cursor is set.
int g_cursorCount = 0;
HCURSOR g_cursor = nullptr;
// Its address is the handle FindWindowA returns for a window of another process. IsWindow accepts
// it, while Lookup rejects it, so no window call acts on it.
Window g_foreignWindow; // stands for a window of another process
int g_stockIcon;        // addresses serve as icon and cursor handles
int g_stockCursor;

} // namespace

// The handle is the Window pointer itself. Comparing it with the set before use turns stale,
// foreign or made-up handles into null without reading through them.
Window* Lookup(HWND hwnd) {
    Window* w = reinterpret_cast<Window*>(hwnd);
    if (!w) return nullptr;
    if (w == &g_foreignWindow) return nullptr;
    return g_windows.count(w) ? w : nullptr;
}

// Callers hold g_lock. Every renewal takes a larger number from one counter shared by all windows,
// so a changed generation tells that the picture must be redrawn.
void RenewWindowPicture(Window* w) {
    static uint64_t generations = 0;
    w->pictureGeneration = ++generations;
}

Window* LookupBySdlId(uint32_t id) {
    if (id == 0) return nullptr; // SDL numbers its windows from 1; message-only windows have 0
    for (Window* w : g_windows)
        if (w->sdlId == id) return w;
    return nullptr;
}

} // namespace window_layer

using namespace window_layer;

namespace {

// Does nothing until video runs. Example: ShowCursor(FALSE) once makes the counter -1 and hides
// the cursor; SetCursor(nullptr) hides it too.
void ApplyCursorVisibility() {
    if (g_videoState != 1) return;
    SDL_ShowCursor(g_cursorCount >= 0 && g_cursor ? SDL_ENABLE : SDL_DISABLE);
}

// Width and height come from the window rectangle, which here is also the client area.
void SendSizeAndMove(Window* w) {
    LONG width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
    SendMessageA(ToHwnd(w), WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
    SendMessageA(ToHwnd(w), WM_MOVE, 0, MAKELPARAM(w->rect.left, w->rect.top));
}

// The SDL window that shows `w`, hidden until ShowWindow; false when SDL could not make one.
bool MakeSdlWindow(Window* w, DWORD style) {
    // Created hidden, so ShowWindow decides when it appears. WS_THICKFRAME makes it resizable, and
    // a style without WS_CAPTION makes it borderless.
    Uint32 flags = SDL_WINDOW_HIDDEN;
    if (style & WS_THICKFRAME) flags |= SDL_WINDOW_RESIZABLE;
    if (!(style & WS_CAPTION)) flags |= SDL_WINDOW_BORDERLESS;
    // The title is stored in the layer's code page and converted to UTF-8 for SDL.
    const std::string title = SjisToUtf8Lossy(w->title.c_str());
    const int x = w->rect.left, y = w->rect.top;
    // The window rectangle may be empty, but the SDL window gets at least 1 by 1.
    const int width = std::max<int>(w->rect.right - x, 1), height = std::max<int>(w->rect.bottom - y, 1);
    // With GL asked for, a GL window is tried first. On failure a plain window is made so the game
    // still shows.
    if (g_glWindows) {
        w->sdl = SDL_CreateWindow(title.c_str(), x, y, width, height, flags | SDL_WINDOW_OPENGL);
        if (!w->sdl) fprintf(stderr, "CreateWindowExA: no GL window (%s); a plain one\n", SDL_GetError());
    }
    if (!w->sdl) w->sdl = SDL_CreateWindow(title.c_str(), x, y, width, height, flags);
    if (!w->sdl) {
        fprintf(stderr, "CreateWindowExA: %s\n", SDL_GetError());
        return false;
    }
    // The SDL id lets LookupBySdlId route SDL events to this window.
    w->sdlId = SDL_GetWindowID(w->sdl);
    return true;
}

} // namespace

// ---- layer-internal ----

void PlatformSetVideoEnvironment() {
    // Windows take a true-colour visual: on a 16-bit X screen a direct-colour one shows black as
    // (8, 0, 8) through the ramp it is given. Once set (here or by the user), later calls only
    // read it.
    if (!std::getenv("SDL_VIDEO_X11_NODIRECTCOLOR")) setenv("SDL_VIDEO_X11_NODIRECTCOLOR", "1", 0);
}

namespace {

std::string g_displayFailure; // what GetDisplayFailureA answers

// An empty variable counts as unset.
const char* NonEmptyEnvironment(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// SDL's video drivers that may show the game, in SDL's order of preference, as a list for its
// driver setting. A window drawn nowhere (offscreen, dummy, evdev) is shown only when
// SDL_VIDEODRIVER asks for it: SDL would otherwise take one when the display cannot be opened, and
// the game would run unseen. Where the environment names a display (DISPLAY, WAYLAND_DISPLAY), the
// game shows there or not at all, never on the console's own screen behind the desktop; Wayland is
// tried only where a compositor is named (its library would otherwise look for a default one and
// complain on the terminal when there is none).
std::string ShowingVideoDrivers() {
    const bool wayland = NonEmptyEnvironment("WAYLAND_DISPLAY") || NonEmptyEnvironment("WAYLAND_SOCKET");
    const bool desktop = wayland || NonEmptyEnvironment("DISPLAY");
    std::string list;
    // Drivers are visited in SDL's own order, so the list keeps its preference.
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
        const char* name = SDL_GetVideoDriver(i);
        if (!name) continue;
        const auto is = [name](const char* n) { return SDL_strcasecmp(name, n) == 0; };
        if (is("offscreen") || is("dummy") || is("evdev")) continue;
        if (is("wayland") && !wayland) continue;
        // With a display named, only x11 and wayland stay in the list. Example: DISPLAY set and no
        // Wayland variables gives the list "x11".
        if (desktop && !is("x11") && !is("wayland")) continue;
        if (!list.empty()) list += ',';
        list += name;
    }
    return list;
}

// What could not be opened, as the environment names it; cut short past 400 bytes, so that it
// always fits the callers' lines.
std::string DisplayFailure(const char* askedDriver) {
    std::string text;
    // Example: "DISPLAY=:0", followed by the Wayland display when one is named, separated by a
    // space.
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        if (const char* v = NonEmptyEnvironment(variable)) {
            if (!text.empty()) text += ' ';
            text += std::string(variable) + "=" + v;
        }
    }
    // A driver asked for by name adds SDL's reason it could not start.
    if (askedDriver) {
        text +=
            std::string(text.empty() ? "" : " ") + "SDL_VIDEODRIVER=" + askedDriver + ": " + SDL_GetError();
    } else if (text.empty()) {
        text = "DISPLAY is not set";
    }
    constexpr size_t kLongest = 400;
    // Longer text is cut to 397 bytes plus "...", 400 bytes in all.
    if (text.size() > kLongest) text = text.substr(0, kLongest - 3) + "...";
    return text;
}

} // namespace

bool PlatformEnsureVideo() {
    int state = g_videoState.load();
    // Fast path without the lock. The check at the next step, under the lock, stops two threads
    // from both starting video.
    if (state != 0) return state == 1;
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (g_videoState != 0) return g_videoState == 1;
    // Hints are set before the video subsystem starts, because SDL reads them at initialisation.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1"); // compositions longer than 31 bytes
    PlatformSetVideoEnvironment();
    // The driver SDL_VIDEODRIVER names, or the first of those that show the game.
    const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    const std::string askedDriver = asked && *asked ? asked : "";
    const std::string showing = askedDriver.empty() ? ShowingVideoDrivers() : "";
    bool started = false;
    if (!askedDriver.empty() || !showing.empty()) {
        // Over an empty SDL_VIDEODRIVER too, which would otherwise stand for every driver.
        if (askedDriver.empty())
            SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, showing.c_str(), SDL_HINT_OVERRIDE);
        started = SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
        if (askedDriver.empty()) SDL_ResetHint(SDL_HINT_VIDEODRIVER);
    }
    if (!started) {
        // Nothing is printed here: the program asks why (GetDisplayFailureA) and tells the player once.
        g_displayFailure = DisplayFailure(askedDriver.empty() ? nullptr : askedDriver.c_str());
        // The failure sticks: later calls answer false without retrying until TestUseVideoDriver
        // clears it.
        g_videoState = -1;
        return false;
    }
    g_displayFailure.clear();
    g_videoThread = std::this_thread::get_id();
    g_videoState = 1;
    ImeApplyTextInput(); // SDL starts with text input on; the input method may be off
    return true;
}

BOOL TestUseVideoDriver(const char* driver) {
    if (!driver) return FALSE;
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    const char* running = g_videoState == 1 ? SDL_GetCurrentVideoDriver() : nullptr;
    if (running && std::strcmp(running, driver) != 0) {
        const bool videoWindows = std::any_of(g_windows.begin(), g_windows.end(),
                                              [](const Window* w) { return w->sdl != nullptr; });
        // Switching a running driver is refused while any SDL window or COM object lives, or when
        // called off the video thread.
        if (videoWindows || ComLiveObjectCount() != 0 || std::this_thread::get_id() != g_videoThread)
            return FALSE;
        // Shuts video down and sets the state to 0, so the next PlatformEnsureVideo starts again
        // with the new driver.
        GlReleaseContext();
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        g_videoState = 0;
    } else if (g_videoState == -1) {
        g_videoState = 0; // a driver that could not start: try the one asked for
    }
    // Overwrites SDL_VIDEODRIVER, which SDL_GetHint reads back as the driver asked for.
    setenv("SDL_VIDEODRIVER", driver, 1);
    return TRUE;
}

DWORD WINAPI GetDisplayFailureA(DWORD size, LPSTR buffer) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    const DWORD length = (DWORD)g_displayFailure.size();
    // 0 means nothing failed, or video has not been tried.
    if (length == 0) return 0;
    // A missing or small buffer answers the size needed with its terminator. Example: "DISPLAY is
    // not set" (18 bytes) with size 18 answers 19; with size 19 it copies 19 bytes and answers 18.
    if (!buffer || size <= length) return length + 1;
    std::memcpy(buffer, g_displayFailure.c_str(), length + 1);
    return length;
}

bool PlatformEnsureJoysticks() {
    // Tried once per process; the result, success or failure, is kept for every later call.
    static int state = 0;
    if (state == 0) {
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        state = SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) == 0 ? 1 : -1;
    }
    return state == 1;
}

SDL_Window* PlatformSdlWindow(HWND hwnd) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Window* w = Lookup(hwnd);
    return w ? w->sdl : nullptr;
}

void PlatformMakeWindowsWithGl(bool on) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    g_glWindows = on;
}

uint64_t PlatformWindowPictureGeneration(HWND hwnd) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Window* w = Lookup(hwnd);
    return w ? w->pictureGeneration : 0;
}

// ---- classes and windows ----

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* wc) {
    // The structure size must match exactly, and a class needs both a name and a procedure.
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc || wc->cbSize != sizeof(WNDCLASSEXA)) return 0;
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    std::string name = wc->lpszClassName;
    // A name already registered fails and leaves the existing class unchanged.
    if (g_classes.count(name)) return 0;
    g_classes[name] = WindowClass{*wc, name};
    // Points the stored class at its own copy of the name.
    g_classes[name].wc.lpszClassName = g_classes[name].name.c_str();
    // Counts up from 0xC000 by the number of classes: the first registration answers 0xC001.
    return (ATOM)(0xC000 + g_classes.size());
}

BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE) {
    if (!className) return FALSE;
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // A class cannot be removed while any window of it lives.
    for (Window* w : g_windows)
        if (w->className == className) return FALSE;
    return g_classes.erase(className) ? TRUE : FALSE;
}

HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                            LPVOID param) {
    if (!className) return nullptr;
    Window* w;
    {
        std::lock_guard<std::recursive_mutex> guard(g_lock);
        auto it = g_classes.find(className);
        if (it == g_classes.end()) return nullptr;
        // A parent of HWND_MESSAGE makes a message-only window, which needs no video and gets no
        // SDL window.
        const bool messageOnly = parent == HWND_MESSAGE;
        if (!messageOnly && !PlatformEnsureVideo()) return nullptr;
        // CW_USEDEFAULT for x places the window at 0,0; for width it gives 640 by 480. Negative
        // sizes become 0.
        if (x == CW_USEDEFAULT) x = y = 0;
        if (width == CW_USEDEFAULT) width = 640, height = 480;
        width = std::max(width, 0);
        height = std::max(height, 0);
        w = new Window;
        w->className = className;
        w->proc = it->second.wc.lpfnWndProc;
        // WS_VISIBLE is stripped here and kept as w->visible. The window appears only through the
        // ShowWindow call at the end.
        w->style = style & ~(DWORD)WS_VISIBLE;
        w->exStyle = exStyle;
        w->title = windowName ? windowName : "";
        w->rect = {x, y, x + width, y + height};
        w->icon = it->second.wc.hIcon;
        w->cursor = it->second.wc.hCursor;
        w->messageOnly = messageOnly;
        if (!messageOnly && !MakeSdlWindow(w, style)) {
            delete w;
            return nullptr;
        }
        RenewWindowPicture(w);
        g_windows.insert(w);
        if (!messageOnly) RegisterLiveWindow(w);
    }
    HWND hwnd = ToHwnd(w);
    // Fields in CREATESTRUCTA order, so cy comes before cx and y before x.
    CREATESTRUCTA cs = {param, instance, menu,        parent,     height,    width,
                        y,     x,        (LONG)style, windowName, className, exStyle};
    // A procedure answering -1 to WM_CREATE refuses the window, which is destroyed again.
    if (SendMessageA(hwnd, WM_CREATE, 0, (LPARAM)&cs) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    // The procedure may have destroyed the window itself during WM_CREATE.
    if (!IsWindow(hwnd)) return nullptr;
    // WM_SIZE and WM_MOVE come after a successful WM_CREATE and before any showing.
    SendSizeAndMove(w);
    if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
    return hwnd;
}

BOOL WINAPI DestroyWindow(HWND hwnd) {
    {
        std::lock_guard<std::recursive_mutex> guard(g_lock);
        // Checked under the lock, then released, so WM_DESTROY runs without it.
        if (!Lookup(hwnd)) return FALSE;
    }
    SendMessageA(hwnd, WM_DESTROY, 0, 0);
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // Looked up again, since the procedure may have destroyed the window during WM_DESTROY; that
    // still counts as success.
    Window* w = Lookup(hwnd);
    if (!w) return TRUE;
    g_windows.erase(w);
    UnregisterLiveWindow(w);
    if (g_active == w) g_active = nullptr;
    if (g_foreground == w) g_foreground = nullptr;
    // Drops the window's queued messages, waiting move and timers before the Window is freed.
    ForgetWindowMessages(hwnd);
    if (w->sdl) {
        // GL is told first, so the SDL window it may use is released by GL before SDL destroys it.
        GlLeaveWindow(w->sdl);
        SDL_DestroyWindow(w->sdl);
    }
    w->magic = 0;
    delete w;
    return TRUE;
}

BOOL WINAPI IsWindow(HWND hwnd) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (hwnd == ToHwnd(&g_foreignWindow)) return TRUE;
    return Lookup(hwnd) ? TRUE : FALSE;
}

HWND WINAPI FindWindowA(LPCSTR className, LPCSTR windowName) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    for (Window* w : g_windows) {
        // Message-only windows are never found. A null class or title matches any window.
        if (w->messageOnly) continue;
        if (className && w->className != className) continue;
        if (windowName && w->title != windowName) continue;
        return ToHwnd(w);
    }
    // Windows of other processes are sought only by class alone, after video has been started.
    if (className && !windowName) {
        PlatformEnsureVideo();
        if (ForeignWindowExists(className)) return ToHwnd(&g_foreignWindow);
    }
    return nullptr;
}

LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
    case WM_CLOSE:
        // Closing destroys, so SC_CLOSE and Alt+F4 both end in DestroyWindow unless the procedure
        // handles WM_CLOSE itself.
        DestroyWindow(hwnd);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits of the command are masked off, as on Windows, before comparing.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE:
            SendMessageA(hwnd, WM_CLOSE, 0, 0);
            break;
        case SC_MINIMIZE:
            ShowWindow(hwnd, SW_MINIMIZE);
            break;
        case SC_MAXIMIZE:
            ShowWindow(hwnd, SW_MAXIMIZE);
            break;
        default:
            break;
        }
        return 0;
    case WM_SYSKEYDOWN:
        // Alt+F4 is posted rather than sent. It goes through the queue as SC_CLOSE, which then
        // sends WM_CLOSE.
        if (wParam == VK_F4) PostMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    case WM_SETCURSOR: {
        std::lock_guard<std::recursive_mutex> guard(g_lock);
        Window* w = Lookup(hwnd);
        // Shows the window's class cursor; an unknown window sets none, which hides the cursor.
        SetCursor(w ? w->cursor : nullptr);
        return TRUE;
    }
    case WM_NCHITTEST:
        return HTCLIENT;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        // Paints nothing, but BeginPaint validates the window, so WM_PAINT stops coming.
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    default:
        return 0;
    }
}

LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

LONG_PTR WINAPI GetWindowLongPtrA(HWND hwnd, int index) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Window* w = Lookup(hwnd);
    if (!w) return 0;
    switch (index) {
    case GWL_STYLE:
        // WS_VISIBLE is added back from the visible flag, because the stored style never keeps it.
        return (LONG)(w->style | (w->visible ? WS_VISIBLE : 0));
    case GWL_EXSTYLE:
        return (LONG)w->exStyle;
    case GWLP_WNDPROC:
        return (LONG_PTR)w->proc;
    case GWLP_USERDATA:
        return w->userData;
    default:
        return 0;
    }
}

LONG_PTR WINAPI SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Window* w = Lookup(hwnd);
    if (!w) return 0;
    // The old value is read through GetWindowLongPtrA while the lock is held; the recursive mutex
    // allows this.
    LONG_PTR old = GetWindowLongPtrA(hwnd, index);
    switch (index) {
    case GWL_STYLE:
        // WS_VISIBLE in the new style is dropped and never shows the window; only ShowWindow does.
        w->style = (DWORD)value & ~(DWORD)WS_VISIBLE;
        if (w->sdl) {
            SDL_SetWindowBordered(w->sdl, (w->style & WS_CAPTION) ? SDL_TRUE : SDL_FALSE);
            SDL_SetWindowResizable(w->sdl, (w->style & WS_THICKFRAME) ? SDL_TRUE : SDL_FALSE);
        }
        break;
    case GWL_EXSTYLE:
        w->exStyle = (DWORD)value;
        break;
    case GWLP_WNDPROC:
        w->proc = reinterpret_cast<WNDPROC>(value);
        break;
    case GWLP_USERDATA:
        w->userData = value;
        break;
    default:
        // An unknown index changes nothing and answers 0.
        return 0;
    }
    return old;
}

// Narrows the pointer-sized value to 32 bits.
LONG WINAPI GetWindowLongA(HWND hwnd, int index) {
    return (LONG)GetWindowLongPtrA(hwnd, index);
}
LONG WINAPI SetWindowLongA(HWND hwnd, int index, LONG value) {
    return (LONG)SetWindowLongPtrA(hwnd, index, (LONG_PTR)value);
}

ULONG_PTR WINAPI GetClassLongPtrA(HWND hwnd, int index) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Window* w = Lookup(hwnd);
    if (!w) return 0;
    if (index == GCLP_HICON) return (ULONG_PTR)w->icon;
    if (index == GCLP_HCURSOR) return (ULONG_PTR)w->cursor;
    return 0;
}

ULONG_PTR WINAPI SetClassLongPtrA(HWND hwnd, int index, LONG_PTR value) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Window* w = Lookup(hwnd);
    if (!w) return 0;
    ULONG_PTR old = GetClassLongPtrA(hwnd, index);
    // Changes both the window and its class, so windows made later get the new icon or cursor.
    // Other existing windows of the class keep theirs.
    auto it = g_classes.find(w->className);
    if (index == GCLP_HICON) {
        w->icon = reinterpret_cast<HICON>(value);
        if (it != g_classes.end()) it->second.wc.hIcon = w->icon;
    } else if (index == GCLP_HCURSOR) {
        w->cursor = reinterpret_cast<HCURSOR>(value);
        if (it != g_classes.end()) it->second.wc.hCursor = w->cursor;
    }
    return old;
}

BOOL WINAPI ShowWindow(HWND hwnd, int cmdShow) {
    bool firstShow = false;
    bool wasVisible;
    {
        std::lock_guard<std::recursive_mutex> guard(g_lock);
        Window* w = Lookup(hwnd);
        // Message-only and unknown windows answer FALSE without change.
        if (!w || w->messageOnly) return FALSE; // a message-only window is never shown
        wasVisible = w->visible;
        switch (cmdShow) {
        case SW_HIDE:
            w->visible = false;
            SDL_HideWindow(w->sdl);
            break;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
            w->visible = true;
            SDL_ShowWindow(w->sdl);
            SDL_MinimizeWindow(w->sdl);
            break;
        case SW_MAXIMIZE:
            w->visible = true;
            SDL_ShowWindow(w->sdl);
            SDL_MaximizeWindow(w->sdl);
            break;
        // Every other command shows the window, marks it invalid and renews its picture, so a
        // WM_PAINT follows.
        default:
            w->visible = true;
            w->invalid = true;
            RenewWindowPicture(w);
            SDL_ShowWindow(w->sdl);
            if (cmdShow == SW_RESTORE) SDL_RestoreWindow(w->sdl);
            break;
        }
        // Records the first time the window becomes visible; a later showing never counts as first
        // again.
        if (w->visible && !w->shownOnce) {
            w->shownOnce = true;
            firstShow = true;
        }
    }
    Window* w = reinterpret_cast<Window*>(hwnd);
    if (cmdShow == SW_MINIMIZE || cmdShow == SW_SHOWMINIMIZED) {
        // A minimised window gets no WM_PAINT from NextMessage and is not painted by UpdateWindow.
        w->minimized = true;
        SendMessageA(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
    } else if (cmdShow == SW_MAXIMIZE) {
        SendMessageA(hwnd, WM_SIZE, SIZE_MAXIMIZED,
                     MAKELPARAM(w->rect.right - w->rect.left, w->rect.bottom - w->rect.top));
    }
    // A window starts active: the first showing activates it.
    if (firstShow && cmdShow != SW_HIDE && cmdShow != SW_MINIMIZE && cmdShow != SW_SHOWMINIMIZED) {
        {
            std::lock_guard<std::recursive_mutex> guard(g_lock);
            g_active = w;
            g_foreground = w;
        }
        // WM_ACTIVATEAPP comes before WM_ACTIVATE.
        SendMessageA(hwnd, WM_ACTIVATEAPP, TRUE, 0);
        SendMessageA(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), 0);
    }
    // Answers whether the window was visible before the call, not whether the call succeeded.
    return wasVisible ? TRUE : FALSE;
}

BOOL WINAPI UpdateWindow(HWND hwnd) {
    bool paint;
    {
        std::lock_guard<std::recursive_mutex> guard(g_lock);
        Window* w = Lookup(hwnd);
        if (!w) return FALSE;
        // WM_PAINT is sent straight to the procedure, bypassing the queue, and only when the
        // window is invalid, visible and not minimised.
        paint = w->invalid && w->visible && !w->minimized;
    }
    if (paint) SendMessageA(hwnd, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL WINAPI InvalidateRect(HWND hwnd, const RECT*, BOOL) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // A null window invalidates every window. The rectangle is ignored, and the whole window is
    // repainted.
    if (!hwnd) {
        for (Window* w : g_windows)
            w->invalid = true;
        return TRUE;
    }
    Window* w = Lookup(hwnd);
    if (!w) return FALSE;
    w->invalid = true;
    return TRUE;
}

BOOL WINAPI IsIconic(HWND hwnd) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Window* w = Lookup(hwnd);
    return w && w->minimized ? TRUE : FALSE;
}

BOOL WINAPI IsWindowVisible(HWND hwnd) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Window* w = Lookup(hwnd);
    return w && w->visible ? TRUE : FALSE;
}

HDC WINAPI BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
    if (!ps) return nullptr;
    memset(ps, 0, sizeof(*ps));
    {
        std::lock_guard<std::recursive_mutex> guard(g_lock);
        Window* w = Lookup(hwnd);
        if (!w) return nullptr;
        // Validates before the procedure draws. An InvalidateRect during the painting therefore
        // asks for another WM_PAINT.
        w->invalid = false;
        // The paint rectangle always covers the whole client area.
        ps->rcPaint = {0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    }
    ps->hdc = GetDC(hwnd);
    return ps->hdc;
}

BOOL WINAPI EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    if (ps && ps->hdc) ReleaseDC(hwnd, ps->hdc);
    return TRUE;
}

BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rect) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Window* w = Lookup(hwnd);
    if (!w || !rect) return FALSE;
    *rect = {0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    return TRUE;
}

BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Window* w = Lookup(hwnd);
    if (!w || !rect) return FALSE;
    *rect = w->rect;
    return TRUE;
}

BOOL WINAPI ClientToScreen(HWND hwnd, LPPOINT point) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Window* w = Lookup(hwnd);
    if (!w || !point) return FALSE;
    // The client origin is the window's top-left corner, because windows have no frame.
    point->x += w->rect.left;
    point->y += w->rect.top;
    return TRUE;
}

BOOL WINAPI ScreenToClient(HWND hwnd, LPPOINT point) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Window* w = Lookup(hwnd);
    if (!w || !point) return FALSE;
    point->x -= w->rect.left;
    point->y -= w->rect.top;
    return TRUE;
}

// The window system draws no frames: the window rectangle is the client rectangle.
BOOL WINAPI AdjustWindowRectEx(LPRECT rect, DWORD, BOOL, DWORD) {
    // Leaves the rectangle as given, answering FALSE only for a null pointer.
    return rect ? TRUE : FALSE;
}

BOOL WINAPI SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags) {
    bool moved = false, sized = false;
    {
        std::lock_guard<std::recursive_mutex> guard(g_lock);
        Window* w = Lookup(hwnd);
        if (!w) return FALSE;
        RECT r = w->rect;
        // A move keeps the size: (0,0,640,480) moved to 10,20 with SWP_NOSIZE becomes
        // (10,20,650,500). Only WM_MOVE is then sent, with 10 and 20.
        if (!(flags & SWP_NOMOVE)) {
            LONG width = r.right - r.left, height = r.bottom - r.top;
            r = {x, y, x + width, y + height};
        }
        if (!(flags & SWP_NOSIZE)) {
            // Negative sizes become 0 in the layer's rectangle; SDL still gets at least 1.
            r.right = r.left + std::max(cx, 0);
            r.bottom = r.top + std::max(cy, 0);
        }
        // Changes are measured against the old rectangle. A call that changes nothing sends no
        // WM_SIZE or WM_MOVE.
        moved = r.left != w->rect.left || r.top != w->rect.top;
        sized = (r.right - r.left) != (w->rect.right - w->rect.left) ||
                (r.bottom - r.top) != (w->rect.bottom - w->rect.top);
        w->rect = r;
        if (moved && w->sdl) SDL_SetWindowPosition(w->sdl, r.left, r.top);
        if (sized) {
            if (w->sdl)
                SDL_SetWindowSize(w->sdl, std::max<int>(r.right - r.left, 1),
                                  std::max<int>(r.bottom - r.top, 1));
            // A size change invalidates the window and renews its picture.
            w->invalid = true;
            RenewWindowPicture(w);
        }
    }
    // Showing and hiding happen after the lock is released, because ShowWindow sends messages.
    if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOW);
    if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
    RECT r = {0, 0, 0, 0};
    // The rectangle is read again for the messages; a window destroyed meanwhile leaves it at
    // zeros.
    GetWindowRect(hwnd, &r);
    if (sized) SendMessageA(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(r.right - r.left, r.bottom - r.top));
    // WM_MOVE is sent only if the window still exists after the WM_SIZE handler.
    if (moved && IsWindow(hwnd)) SendMessageA(hwnd, WM_MOVE, 0, MAKELPARAM(r.left, r.top));
    return TRUE;
}

BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
    // The repaint flag is ignored.
    return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER);
}

BOOL WINAPI SetWindowTextA(HWND hwnd, LPCSTR text) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Window* w = Lookup(hwnd);
    if (!w) return FALSE;
    w->title = text ? text : "";
    // SDL gets the title converted to UTF-8, while the stored title keeps the layer's code page.
    if (w->sdl) SDL_SetWindowTitle(w->sdl, SjisToUtf8Lossy(w->title.c_str()).c_str());
    return TRUE;
}

int WINAPI GetWindowTextA(HWND hwnd, LPSTR text, int maxCount) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Window* w = Lookup(hwnd);
    if (!w || !text || maxCount <= 0) return 0;
    // Cut to fit with its terminator: the title "Game" with maxCount 3 gives "Ga" and answers 2.
    int n = (int)std::min<size_t>(w->title.size(), (size_t)maxCount - 1);
    memcpy(text, w->title.data(), n);
    text[n] = 0;
    return n;
}

HWND WINAPI SetActiveWindow(HWND hwnd) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // Raises the window but leaves g_active unchanged; the answer is the window that was active
    // before the call.
    HWND old = ToHwnd(g_active);
    Window* w = Lookup(hwnd);
    if (w && w->sdl && g_videoState == 1) SDL_RaiseWindow(w->sdl);
    return old;
}

HWND WINAPI GetActiveWindow() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    return ToHwnd(g_active);
}

BOOL WINAPI BringWindowToTop(HWND hwnd) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Window* w = Lookup(hwnd);
    if (!w) return FALSE;
    if (w->visible) SDL_RaiseWindow(w->sdl);
    return TRUE;
}

BOOL WINAPI SetForegroundWindow(HWND hwnd) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Window* w = Lookup(hwnd);
    if (!w || w->messageOnly) return FALSE;
    g_foreground = w;
    if (w->visible) SDL_RaiseWindow(w->sdl);
    return TRUE;
}

HWND WINAPI GetForegroundWindow() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    return ToHwnd(g_foreground);
}

DWORD WINAPI GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
    // Every window is reported as this process's. A null window answers thread 0.
    if (processId) *processId = (DWORD)getpid();
    return hwnd ? GetCurrentThreadId() : 0;
}

BOOL WINAPI AttachThreadInput(DWORD, DWORD, BOOL) {
    return TRUE;
}

// ---- icons and cursor ----

// No resources are compiled in: the stock icon stands for every icon id.
HICON WINAPI LoadIconA(HINSTANCE, LPCSTR) {
    return reinterpret_cast<HICON>(&g_stockIcon);
}

HCURSOR WINAPI LoadCursorA(HINSTANCE, LPCSTR) {
    // The stock cursor stands for every cursor id.
    return reinterpret_cast<HCURSOR>(&g_stockCursor);
}

HCURSOR WINAPI SetCursor(HCURSOR cursor) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // Answers the previous cursor; a null cursor hides the pointer.
    HCURSOR old = g_cursor;
    g_cursor = cursor;
    ApplyCursorVisibility();
    return old;
}

int WINAPI ShowCursor(BOOL show) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // A counter as on Windows: two hides need two shows. From 0, FALSE gives -1 (hidden), and TRUE
    // then gives 0 (shown).
    g_cursorCount += show ? 1 : -1;
    ApplyCursorVisibility();
    return g_cursorCount;
}

BOOL WINAPI GetCursorPos(LPPOINT point) {
    if (!point) return FALSE;
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    *point = g_cursorPos;
    return TRUE;
}

BOOL WINAPI SetCursorPos(int x, int y) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // Only the recorded position changes; the pointer on screen does not move.
    g_cursorPos = {x, y};
    return TRUE;
}

BOOL WINAPI ClipCursor(const RECT*) {
    // Clipping is not done; the call always answers TRUE.
    return TRUE;
}

// ---- test controls ----

int TestCursorDisplayCount() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // Lets a test check the balance of ShowCursor calls.
    return g_cursorCount;
}

void TestSetCursorPos(int x, int y) {
    SetCursorPos(x, y);
}
