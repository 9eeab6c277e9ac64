// Windows, classes and the message queue over SDL2.
// The layer keeps its own queue: SDL events become WM_ messages when the queue is looked at.
#include "platform/win32.h"
#include "platform/testing_window.h"
#include "platform/keymap.h"
#include "platform/window_internal.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kWindowMagic = 0x57494E44;

struct WindowClass {
    WNDCLASSEXA wc;
    std::string name;
};

struct Window {
    uint32_t magic = kWindowMagic;
    std::string className;
    WNDPROC proc = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    std::string title;
    RECT rect = {0, 0, 0, 0}; // window rectangle in screen coordinates; frames are zero wide
    SDL_Window* sdl = nullptr;
    uint32_t sdlId = 0;
    bool visible = false;
    bool shownOnce = false;
    bool minimized = false;
    bool invalid = true;
    HICON icon = nullptr;
    HCURSOR cursor = nullptr;
    LONG_PTR userData = 0;
    int registryFd = -1;
    std::string registryPath;
};

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT elapse;
    TIMERPROC proc;
    uint64_t due;
};

struct DropList {
    std::vector<std::string> paths;
};

std::recursive_mutex g_lock;
std::map<std::string, WindowClass> g_classes;
std::set<Window*> g_windows;
std::deque<MSG> g_queue;
std::vector<Timer> g_timers;
bool g_quitPosted = false;
int g_quitCode = 0;
Window* g_active = nullptr;
Window* g_foreground = nullptr;
BYTE g_keyState[256];
bool g_dikDown[256];
int g_cursorCount = 0;
HCURSOR g_cursor = nullptr;
POINT g_cursorPos = {0, 0};
bool g_screenSaverActive = true;
UINT g_foregroundLockTimeout = 200000;
int g_desktopOverrideW = 0, g_desktopOverrideH = 0;
DEVMODEA g_currentMode;
std::string g_registryScope;
std::vector<std::string> g_pendingDrops;
void (*g_keyChangeNotify)() = nullptr;
bool g_clipboardOpen = false;
HGLOBAL g_clipboardBlock = nullptr;
std::atomic<int> g_videoState{0}; // 0 not tried, 1 ready, -1 failed
std::thread::id g_videoThread;
Window g_foreignWindow; // stands for a window of another process
int g_stockIcon;        // addresses serve as icon and cursor handles
int g_stockCursor;

uint64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

Window* Lookup(HWND hwnd) {
    Window* w = reinterpret_cast<Window*>(hwnd);
    if (!w) return nullptr;
    if (w == &g_foreignWindow) return nullptr;
    return g_windows.count(w) ? w : nullptr;
}

Window* LookupBySdlId(uint32_t id) {
    for (Window* w : g_windows)
        if (w->sdlId == id) return w;
    return nullptr;
}

std::string Convert(const char* text, const char* to, const char* from) {
    std::string out;
    if (!text) return out;
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) return text;
    size_t inLeft = strlen(text);
    char* in = const_cast<char*>(text);
    std::vector<char> buf(inLeft * 4 + 16);
    while (inLeft > 0) {
        char* outp = buf.data();
        size_t outLeft = buf.size();
        size_t r = iconv(cd, &in, &inLeft, &outp, &outLeft);
        out.append(buf.data(), outp - buf.data());
        if (r == (size_t)-1) {
            if (errno == E2BIG) continue;
            // Skip the byte that cannot be converted.
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

void PostLocked(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool front = false) {
    MSG m = {};
    m.hwnd = hwnd;
    m.message = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = (DWORD)NowMs();
    m.pt = g_cursorPos;
    if (front)
        g_queue.push_front(m);
    else
        g_queue.push_back(m);
}

HWND ToHwnd(Window* w) {
    return reinterpret_cast<HWND>(w);
}

void SetKeyBit(unsigned vk, bool down) {
    if (down) {
        if (!(g_keyState[vk] & 0x80)) g_keyState[vk] ^= 1; // toggle state flips on each press
        g_keyState[vk] |= 0x80;
    } else {
        g_keyState[vk] &= (BYTE)~0x80;
    }
}

// Keyboard state follows key messages as they are taken from the queue.
void TrackKeyMessage(const MSG& m) {
    if (m.message != WM_KEYDOWN && m.message != WM_KEYUP && m.message != WM_SYSKEYDOWN &&
        m.message != WM_SYSKEYUP)
        return;
    bool down = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
    unsigned vk = (unsigned)(m.wParam & 0xFF);
    unsigned scan = (unsigned)((m.lParam >> 16) & 0xFF);
    bool extended = (m.lParam >> 24) & 1;
    unsigned sided = 0, other = 0;
    if (vk == VK_SHIFT) {
        sided = scan == 0x36 ? VK_RSHIFT : VK_LSHIFT;
        other = sided == VK_RSHIFT ? VK_LSHIFT : VK_RSHIFT;
    } else if (vk == VK_CONTROL) {
        sided = extended ? VK_RCONTROL : VK_LCONTROL;
        other = extended ? VK_LCONTROL : VK_RCONTROL;
    } else if (vk == VK_MENU) {
        sided = extended ? VK_RMENU : VK_LMENU;
        other = extended ? VK_LMENU : VK_RMENU;
    }
    if (sided) {
        SetKeyBit(sided, down);
        SetKeyBit(vk, down || (g_keyState[other] & 0x80));
    } else {
        SetKeyBit(vk, down);
    }
}

Window* FocusTarget(uint32_t windowId) {
    Window* w = windowId ? LookupBySdlId(windowId) : nullptr;
    if (!w) w = g_active;
    return w;
}

void PostActivation(Window* w, bool active) {
    if (active) {
        if (g_active == w) return;
        g_active = w;
        g_foreground = w;
        PostLocked(ToHwnd(w), WM_ACTIVATEAPP, TRUE, 0);
        PostLocked(ToHwnd(w), WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, w->minimized ? 1 : 0), 0);
    } else {
        if (g_active != w) return;
        g_active = nullptr;
        PostLocked(ToHwnd(w), WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, w->minimized ? 1 : 0), 0);
        PostLocked(ToHwnd(w), WM_ACTIVATEAPP, FALSE, 0);
    }
}

WPARAM MouseKeyFlags(uint32_t buttons) {
    WPARAM f = 0;
    if (buttons & SDL_BUTTON_LMASK) f |= MK_LBUTTON;
    if (buttons & SDL_BUTTON_RMASK) f |= MK_RBUTTON;
    if (buttons & SDL_BUTTON_MMASK) f |= MK_MBUTTON;
    if (g_keyState[VK_SHIFT] & 0x80) f |= MK_SHIFT;
    if (g_keyState[VK_CONTROL] & 0x80) f |= MK_CONTROL;
    return f;
}

void TranslateSdlEvent(const SDL_Event& e) {
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const KeyMapEntry* k = FindKeyByScancode(e.key.keysym.scancode);
        if (!k) return;
        bool down = e.type == SDL_KEYDOWN;
        bool wasDown = g_dikDown[k->dik];
        g_dikDown[k->dik] = down;
        if (wasDown != down && g_keyChangeNotify) g_keyChangeNotify();
        Window* w = FocusTarget(e.key.windowID);
        if (!w) return;
        bool alt = g_dikDown[0x38] || g_dikDown[0xB8];
        bool sys = alt || k->vk == VK_F10;
        UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
        LPARAM lp = 1 | ((LPARAM)(k->dik & 0x7F) << 16) | ((LPARAM)((k->dik >> 7) & 1) << 24);
        if (alt) lp |= (LPARAM)1 << 29;
        if (down ? wasDown : true) lp |= (LPARAM)1 << 30;
        if (!down) lp |= (LPARAM)1 << 31;
        PostLocked(ToHwnd(w), msg, k->vk, lp);
        break;
    }
    case SDL_TEXTINPUT: {
        Window* w = FocusTarget(e.text.windowID);
        if (!w) return;
        std::string sjis = Convert(e.text.text, "CP932", "UTF-8");
        for (unsigned char c : sjis) {
            if (c < 0x20 || c == 0x7F) continue; // control characters come from TranslateMessage
            PostLocked(ToHwnd(w), WM_CHAR, c, 1);
        }
        break;
    }
    case SDL_MOUSEMOTION: {
        Window* w = FocusTarget(e.motion.windowID);
        if (!w) return;
        g_cursorPos = {w->rect.left + e.motion.x, w->rect.top + e.motion.y};
        PostLocked(ToHwnd(w), WM_MOUSEMOVE, MouseKeyFlags(e.motion.state),
                   MAKELPARAM(e.motion.x, e.motion.y));
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        Window* w = FocusTarget(e.button.windowID);
        if (!w) return;
        bool down = e.type == SDL_MOUSEBUTTONDOWN;
        UINT msg;
        if (e.button.button == SDL_BUTTON_LEFT)
            msg = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
        else if (e.button.button == SDL_BUTTON_RIGHT)
            msg = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
        else if (e.button.button == SDL_BUTTON_MIDDLE)
            msg = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
        else
            return;
        g_cursorPos = {w->rect.left + e.button.x, w->rect.top + e.button.y};
        uint32_t mask = SDL_BUTTON(e.button.button);
        uint32_t state = down ? mask : 0;
        PostLocked(ToHwnd(w), msg, MouseKeyFlags(state), MAKELPARAM(e.button.x, e.button.y));
        break;
    }
    case SDL_MOUSEWHEEL: {
        Window* w = FocusTarget(e.wheel.windowID);
        if (!w || e.wheel.y == 0) return;
        int y = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        PostLocked(ToHwnd(w), WM_MOUSEWHEEL, MAKEWPARAM(MouseKeyFlags(0), (WORD)(SHORT)(y * WHEEL_DELTA)),
                   MAKELPARAM(g_cursorPos.x, g_cursorPos.y));
        break;
    }
    case SDL_WINDOWEVENT: {
        Window* w = LookupBySdlId(e.window.windowID);
        if (!w) return;
        HWND h = ToHwnd(w);
        LONG width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
        switch (e.window.event) {
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
            w->invalid = true;
            break;
        case SDL_WINDOWEVENT_MOVED:
            if (e.window.data1 != w->rect.left || e.window.data2 != w->rect.top) {
                w->rect = {e.window.data1, e.window.data2, e.window.data1 + width, e.window.data2 + height};
                PostLocked(h, WM_MOVE, 0, MAKELPARAM(w->rect.left, w->rect.top));
            }
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            if (e.window.data1 != width || e.window.data2 != height) {
                w->rect.right = w->rect.left + e.window.data1;
                w->rect.bottom = w->rect.top + e.window.data2;
                w->invalid = true;
                PostLocked(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(e.window.data1, e.window.data2));
            }
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            w->minimized = true;
            PostLocked(h, WM_SIZE, SIZE_MINIMIZED, 0);
            break;
        case SDL_WINDOWEVENT_MAXIMIZED:
            PostLocked(h, WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(width, height));
            break;
        case SDL_WINDOWEVENT_RESTORED:
            if (w->minimized) {
                w->minimized = false;
                w->invalid = true;
                PostLocked(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
            }
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            PostActivation(w, true);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            PostActivation(w, false);
            break;
        case SDL_WINDOWEVENT_CLOSE:
            PostLocked(h, WM_CLOSE, 0, 0);
            break;
        default:
            break;
        }
        break;
    }
    case SDL_DROPFILE:
        if (e.drop.file) {
            g_pendingDrops.push_back(Convert(e.drop.file, "CP932", "UTF-8"));
            SDL_free(e.drop.file);
        }
        break;
    case SDL_DROPCOMPLETE: {
        Window* w = FocusTarget(e.drop.windowID);
        if (w && !g_pendingDrops.empty()) {
            DropList* list = new DropList{g_pendingDrops};
            PostLocked(ToHwnd(w), WM_DROPFILES, (WPARAM)list, 0);
        }
        g_pendingDrops.clear();
        break;
    }
    default:
        break;
    }
}

bool Matches(const MSG& m, HWND hwnd, UINT lo, UINT hi) {
    if (hwnd == (HWND)(LONG_PTR)-1) {
        if (m.hwnd) return false;
    } else if (hwnd && m.hwnd != hwnd) {
        return false;
    }
    if (lo == 0 && hi == 0) return true;
    return m.message >= lo && m.message <= hi;
}

bool FilterAllows(UINT msg, UINT lo, UINT hi) {
    return (lo == 0 && hi == 0) || (msg >= lo && msg <= hi);
}

// Takes (or looks at) the next message: posted, quit, paint, timer, in that order.
bool NextMessage(MSG* out, HWND hwnd, UINT lo, UINT hi, bool remove) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    for (auto it = g_queue.begin(); it != g_queue.end(); ++it) {
        if (!Matches(*it, hwnd, lo, hi)) continue;
        *out = *it;
        if (remove) {
            g_queue.erase(it);
            TrackKeyMessage(*out);
        }
        return true;
    }
    bool threadScope = hwnd == nullptr || hwnd == (HWND)(LONG_PTR)-1;
    if (g_quitPosted && threadScope && FilterAllows(WM_QUIT, lo, hi)) {
        *out = MSG{};
        out->message = WM_QUIT;
        out->wParam = (WPARAM)g_quitCode;
        if (remove) g_quitPosted = false;
        return true;
    }
    if (hwnd == (HWND)(LONG_PTR)-1) return false;
    if (FilterAllows(WM_PAINT, lo, hi)) {
        for (Window* w : g_windows) {
            if (!w->invalid || !w->visible || w->minimized) continue;
            if (hwnd && ToHwnd(w) != hwnd) continue;
            *out = MSG{};
            out->hwnd = ToHwnd(w);
            out->message = WM_PAINT;
            return true; // stays until the window is validated
        }
    }
    if (FilterAllows(WM_TIMER, lo, hi)) {
        uint64_t now = NowMs();
        for (Timer& t : g_timers) {
            if (t.due > now) continue;
            if (hwnd && t.hwnd != hwnd) continue;
            *out = MSG{};
            out->hwnd = t.hwnd;
            out->message = WM_TIMER;
            out->wParam = t.id;
            out->lParam = (LPARAM)t.proc;
            if (remove) t.due = now + t.elapse;
            return true;
        }
    }
    return false;
}

std::string RegistryDir() {
    const char* tmp = getenv("TMPDIR");
    std::string dir = (tmp && *tmp) ? tmp : "/tmp";
    dir += "/quillorn-windows-" + std::to_string((unsigned)getuid());
    return dir;
}

// Empty when the desktop is private to this process (nothing to share with others).
std::string RegistryScope() {
    if (!g_registryScope.empty()) return g_registryScope;
    const char* driver = g_videoState == 1 ? SDL_GetCurrentVideoDriver() : nullptr;
    std::string d = driver ? driver : "none";
    if (d == "x11") {
        const char* disp = getenv("DISPLAY");
        return "x11" + std::string(disp ? disp : "");
    }
    if (d == "wayland") {
        const char* disp = getenv("WAYLAND_DISPLAY");
        return "wl" + std::string(disp ? disp : "");
    }
    return ""; // drivers without a shared desktop: each process has its own
}

std::string Hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string RegistryPrefix(const std::string& className) {
    std::string scope;
    for (char c : RegistryScope())
        scope += (isalnum((unsigned char)c) || c == '-') ? c : '_';
    return scope + "." + Hex(className) + ".";
}

void RegisterLiveWindow(Window* w) {
    if (RegistryScope().empty()) return;
    std::string dir = RegistryDir();
    mkdir(dir.c_str(), 0700);
    static int seq = 0;
    std::string path = dir + "/" + RegistryPrefix(w->className) + std::to_string((long)getpid()) + "." +
                       std::to_string(++seq);
    int fd = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return;
    }
    w->registryFd = fd;
    w->registryPath = path;
}

void UnregisterLiveWindow(Window* w) {
    if (w->registryFd < 0) return;
    unlink(w->registryPath.c_str());
    close(w->registryFd);
    w->registryFd = -1;
}

// A window of this class held open by another live process.
bool ForeignWindowExists(const std::string& className) {
    if (RegistryScope().empty()) return false;
    std::string dir = RegistryDir();
    std::string prefix = RegistryPrefix(className);
    std::string own = prefix + std::to_string((long)getpid()) + ".";
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* ent = readdir(d)) {
        std::string name = ent->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        if (name.compare(0, own.size(), own) == 0) continue;
        std::string path = dir + "/" + name;
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            unlink(path.c_str()); // its process is gone
        } else {
            found = true;
        }
        close(fd);
        if (found) break;
    }
    closedir(d);
    return found;
}

int DesktopWidth() {
    if (g_currentMode.dmPelsWidth) return (int)g_currentMode.dmPelsWidth;
    if (g_desktopOverrideW > 0) return g_desktopOverrideW;
    SDL_DisplayMode mode;
    if (PlatformEnsureVideo() && SDL_GetDesktopDisplayMode(0, &mode) == 0) return mode.w;
    return 1024;
}

int DesktopHeight() {
    if (g_currentMode.dmPelsHeight) return (int)g_currentMode.dmPelsHeight;
    if (g_desktopOverrideH > 0) return g_desktopOverrideH;
    SDL_DisplayMode mode;
    if (PlatformEnsureVideo() && SDL_GetDesktopDisplayMode(0, &mode) == 0) return mode.h;
    return 768;
}

void ApplyCursorVisibility() {
    if (g_videoState != 1) return;
    SDL_ShowCursor(g_cursorCount >= 0 && g_cursor ? SDL_ENABLE : SDL_DISABLE);
}

void SendSizeAndMove(Window* w) {
    LONG width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
    SendMessageA(ToHwnd(w), WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
    SendMessageA(ToHwnd(w), WM_MOVE, 0, MAKELPARAM(w->rect.left, w->rect.top));
}

void PushWindowEvent(HWND hwnd, Uint8 event, int d1 = 0, int d2 = 0) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Window* w = Lookup(hwnd);
    if (!w) return;
    SDL_Event e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = w->sdlId;
    e.window.event = event;
    e.window.data1 = d1;
    e.window.data2 = d2;
    SDL_PushEvent(&e);
}

} // namespace

// ---- layer-internal ----

bool PlatformEnsureVideo() {
    int state = g_videoState.load();
    if (state != 0) return state == 1;
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (g_videoState != 0) return g_videoState == 1;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        fprintf(stderr, "video: %s\n", SDL_GetError());
        g_videoState = -1;
        return false;
    }
    g_videoThread = std::this_thread::get_id();
    SDL_StartTextInput();
    g_videoState = 1;
    return true;
}

bool PlatformEnsureJoysticks() {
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

void PlatformPumpEvents() {
    if (g_videoState != 1 || std::this_thread::get_id() != g_videoThread) return;
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    SDL_Event e;
    while (SDL_PollEvent(&e))
        TranslateSdlEvent(e);
}

bool PlatformDikDown(int dik) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    return dik >= 0 && dik < 256 && g_dikDown[dik];
}

void PlatformSetKeyChangeNotify(void (*notify)()) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    g_keyChangeNotify = notify;
}

std::string PlatformSjisToUtf8(const char* text) {
    return Convert(text, "UTF-8", "CP932");
}
std::string PlatformUtf8ToSjis(const char* text) {
    return Convert(text, "CP932", "UTF-8");
}

// ---- classes and windows ----

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* wc) {
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc || wc->cbSize != sizeof(WNDCLASSEXA)) return 0;
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    std::string name = wc->lpszClassName;
    if (g_classes.count(name)) return 0;
    g_classes[name] = WindowClass{*wc, name};
    g_classes[name].wc.lpszClassName = g_classes[name].name.c_str();
    return (ATOM)(0xC000 + g_classes.size());
}

BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE) {
    if (!className) return FALSE;
    std::lock_guard<std::recursive_mutex> guard(g_lock);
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
        if (!PlatformEnsureVideo()) return nullptr;
        if (x == CW_USEDEFAULT) x = y = 0;
        if (width == CW_USEDEFAULT) width = 640, height = 480;
        width = std::max(width, 0);
        height = std::max(height, 0);
        w = new Window;
        w->className = className;
        w->proc = it->second.wc.lpfnWndProc;
        w->style = style & ~(DWORD)WS_VISIBLE;
        w->exStyle = exStyle;
        w->title = windowName ? windowName : "";
        w->rect = {x, y, x + width, y + height};
        w->icon = it->second.wc.hIcon;
        w->cursor = it->second.wc.hCursor;
        Uint32 flags = SDL_WINDOW_HIDDEN;
        if (style & WS_THICKFRAME) flags |= SDL_WINDOW_RESIZABLE;
        if (!(style & WS_CAPTION)) flags |= SDL_WINDOW_BORDERLESS;
        w->sdl = SDL_CreateWindow(PlatformSjisToUtf8(w->title.c_str()).c_str(), x, y, std::max(width, 1),
                                  std::max(height, 1), flags);
        if (!w->sdl) {
            fprintf(stderr, "CreateWindowExA: %s\n", SDL_GetError());
            delete w;
            return nullptr;
        }
        w->sdlId = SDL_GetWindowID(w->sdl);
        g_windows.insert(w);
        RegisterLiveWindow(w);
    }
    HWND hwnd = ToHwnd(w);
    CREATESTRUCTA cs = {param, instance, menu,        parent,     height,    width,
                        y,     x,        (LONG)style, windowName, className, exStyle};
    if (SendMessageA(hwnd, WM_CREATE, 0, (LPARAM)&cs) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    if (!IsWindow(hwnd)) return nullptr;
    SendSizeAndMove(w);
    if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
    return hwnd;
}

BOOL WINAPI DestroyWindow(HWND hwnd) {
    {
        std::lock_guard<std::recursive_mutex> guard(g_lock);
        if (!Lookup(hwnd)) return FALSE;
    }
    SendMessageA(hwnd, WM_DESTROY, 0, 0);
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Window* w = Lookup(hwnd);
    if (!w) return TRUE;
    g_windows.erase(w);
    UnregisterLiveWindow(w);
    if (g_active == w) g_active = nullptr;
    if (g_foreground == w) g_foreground = nullptr;
    for (auto it = g_queue.begin(); it != g_queue.end();) {
        if (it->hwnd == hwnd) {
            if (it->message == WM_DROPFILES) delete reinterpret_cast<DropList*>(it->wParam);
            it = g_queue.erase(it);
        } else {
            ++it;
        }
    }
    g_timers.erase(
        std::remove_if(g_timers.begin(), g_timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
        g_timers.end());
    if (w->sdl) SDL_DestroyWindow(w->sdl);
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
        if (className && w->className != className) continue;
        if (windowName && w->title != windowName) continue;
        return ToHwnd(w);
    }
    if (className && !windowName) {
        PlatformEnsureVideo();
        if (ForeignWindowExists(className)) return ToHwnd(&g_foreignWindow);
    }
    return nullptr;
}

LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_SYSCOMMAND:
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
        if (wParam == VK_F4) PostMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    case WM_SETCURSOR: {
        std::lock_guard<std::recursive_mutex> guard(g_lock);
        Window* w = Lookup(hwnd);
        SetCursor(w ? w->cursor : nullptr);
        return TRUE;
    }
    case WM_NCHITTEST:
        return HTCLIENT;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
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
    LONG_PTR old = GetWindowLongPtrA(hwnd, index);
    switch (index) {
    case GWL_STYLE:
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
        return 0;
    }
    return old;
}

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
        if (!w) return FALSE;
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
        default:
            w->visible = true;
            w->invalid = true;
            SDL_ShowWindow(w->sdl);
            if (cmdShow == SW_RESTORE) SDL_RestoreWindow(w->sdl);
            break;
        }
        if (w->visible && !w->shownOnce) {
            w->shownOnce = true;
            firstShow = true;
        }
    }
    Window* w = reinterpret_cast<Window*>(hwnd);
    if (cmdShow == SW_MINIMIZE || cmdShow == SW_SHOWMINIMIZED) {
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
        SendMessageA(hwnd, WM_ACTIVATEAPP, TRUE, 0);
        SendMessageA(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), 0);
    }
    return wasVisible ? TRUE : FALSE;
}

BOOL WINAPI UpdateWindow(HWND hwnd) {
    bool paint;
    {
        std::lock_guard<std::recursive_mutex> guard(g_lock);
        Window* w = Lookup(hwnd);
        if (!w) return FALSE;
        paint = w->invalid && w->visible && !w->minimized;
    }
    if (paint) SendMessageA(hwnd, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL WINAPI InvalidateRect(HWND hwnd, const RECT*, BOOL) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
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
        w->invalid = false;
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
    return rect ? TRUE : FALSE;
}

BOOL WINAPI SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags) {
    bool moved = false, sized = false;
    {
        std::lock_guard<std::recursive_mutex> guard(g_lock);
        Window* w = Lookup(hwnd);
        if (!w) return FALSE;
        RECT r = w->rect;
        if (!(flags & SWP_NOMOVE)) {
            LONG width = r.right - r.left, height = r.bottom - r.top;
            r = {x, y, x + width, y + height};
        }
        if (!(flags & SWP_NOSIZE)) {
            r.right = r.left + std::max(cx, 0);
            r.bottom = r.top + std::max(cy, 0);
        }
        moved = r.left != w->rect.left || r.top != w->rect.top;
        sized = (r.right - r.left) != (w->rect.right - w->rect.left) ||
                (r.bottom - r.top) != (w->rect.bottom - w->rect.top);
        w->rect = r;
        if (moved) SDL_SetWindowPosition(w->sdl, r.left, r.top);
        if (sized) {
            SDL_SetWindowSize(w->sdl, std::max<int>(r.right - r.left, 1), std::max<int>(r.bottom - r.top, 1));
            w->invalid = true;
        }
    }
    if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOW);
    if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
    RECT r = {0, 0, 0, 0};
    GetWindowRect(hwnd, &r);
    if (sized) SendMessageA(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(r.right - r.left, r.bottom - r.top));
    if (moved && IsWindow(hwnd)) SendMessageA(hwnd, WM_MOVE, 0, MAKELPARAM(r.left, r.top));
    return TRUE;
}

BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
    return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER);
}

BOOL WINAPI SetWindowTextA(HWND hwnd, LPCSTR text) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Window* w = Lookup(hwnd);
    if (!w) return FALSE;
    w->title = text ? text : "";
    SDL_SetWindowTitle(w->sdl, PlatformSjisToUtf8(w->title.c_str()).c_str());
    return TRUE;
}

int WINAPI GetWindowTextA(HWND hwnd, LPSTR text, int maxCount) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Window* w = Lookup(hwnd);
    if (!w || !text || maxCount <= 0) return 0;
    int n = (int)std::min<size_t>(w->title.size(), (size_t)maxCount - 1);
    memcpy(text, w->title.data(), n);
    text[n] = 0;
    return n;
}

HWND WINAPI SetActiveWindow(HWND hwnd) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    HWND old = ToHwnd(g_active);
    if (Lookup(hwnd) && g_videoState == 1) SDL_RaiseWindow(Lookup(hwnd)->sdl);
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
    if (!w) return FALSE;
    g_foreground = w;
    if (w->visible) SDL_RaiseWindow(w->sdl);
    return TRUE;
}

HWND WINAPI GetForegroundWindow() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    return ToHwnd(g_foreground);
}

DWORD WINAPI GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
    if (processId) *processId = (DWORD)getpid();
    return hwnd ? GetCurrentThreadId() : 0;
}

BOOL WINAPI AttachThreadInput(DWORD, DWORD, BOOL) {
    return TRUE;
}

// ---- messages ----

BOOL WINAPI PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
    if (!msg) return FALSE;
    PlatformPumpEvents();
    return NextMessage(msg, hwnd, filterMin, filterMax, (removeMsg & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL WINAPI GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (!msg) return -1;
    for (;;) {
        if (PeekMessageA(msg, hwnd, filterMin, filterMax, PM_REMOVE))
            return msg->message == WM_QUIT ? FALSE : TRUE;
        if (g_videoState == 1 && std::this_thread::get_id() == g_videoThread)
            SDL_WaitEventTimeout(nullptr, 5);
        else
            usleep(1000);
    }
}

BOOL WINAPI TranslateMessage(const MSG* msg) {
    if (!msg) return FALSE;
    if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) return FALSE;
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    unsigned vk = (unsigned)msg->wParam;
    bool ctrl = (g_keyState[VK_CONTROL] & 0x80) != 0;
    int ch = -1;
    if (vk == VK_RETURN)
        ch = 13;
    else if (vk == VK_BACK)
        ch = 8;
    else if (vk == VK_TAB)
        ch = 9;
    else if (vk == VK_ESCAPE)
        ch = 27;
    else if (ctrl && vk >= 'A' && vk <= 'Z')
        ch = (int)(vk - 'A' + 1);
    if (ch < 0) return FALSE;
    PostLocked(msg->hwnd, msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR, (WPARAM)ch, msg->lParam,
               true);
    return TRUE;
}

LRESULT WINAPI DispatchMessageA(const MSG* msg) {
    if (!msg) return 0;
    if (msg->message == WM_TIMER && msg->lParam) {
        TIMERPROC proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        {
            std::lock_guard<std::recursive_mutex> guard(g_lock);
            bool live = false;
            for (const Timer& t : g_timers)
                if (t.hwnd == msg->hwnd && t.id == msg->wParam && t.proc == proc) live = true;
            if (!live) return 0;
        }
        proc(msg->hwnd, WM_TIMER, msg->wParam, (DWORD)NowMs());
        return 0;
    }
    if (!msg->hwnd) return 0;
    return SendMessageA(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT WINAPI SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc;
    {
        std::lock_guard<std::recursive_mutex> guard(g_lock);
        Window* w = Lookup(hwnd);
        if (!w) return 0;
        proc = w->proc;
    }
    return proc ? proc(hwnd, msg, wParam, lParam) : DefWindowProcA(hwnd, msg, wParam, lParam);
}

BOOL WINAPI PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (hwnd && !Lookup(hwnd)) return FALSE;
    PostLocked(hwnd, msg, wParam, lParam);
    return TRUE;
}

BOOL WINAPI PostThreadMessageA(DWORD, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    PostLocked(nullptr, msg, wParam, lParam);
    return TRUE;
}

void WINAPI PostQuitMessage(int exitCode) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    g_quitPosted = true;
    g_quitCode = exitCode;
}

int WINAPI TranslateAcceleratorA(HWND, HACCEL, LPMSG) {
    return 0;
}
BOOL WINAPI IsDialogMessageA(HWND, LPMSG) {
    return FALSE;
}

// ---- timers ----

UINT_PTR WINAPI SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (hwnd && !Lookup(hwnd)) return 0;
    elapse = std::max<UINT>(elapse, 10);
    for (Timer& t : g_timers) {
        if (t.hwnd == hwnd && t.id == id) {
            t.elapse = elapse;
            t.proc = proc;
            t.due = NowMs() + elapse;
            return id ? id : 1;
        }
    }
    g_timers.push_back(Timer{hwnd, id, elapse, proc, NowMs() + elapse});
    return id ? id : 1;
}

BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR id) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    for (auto it = g_timers.begin(); it != g_timers.end(); ++it) {
        if (it->hwnd == hwnd && it->id == id) {
            g_timers.erase(it);
            return TRUE;
        }
    }
    return FALSE;
}

// ---- icons and cursor ----

// No resources are compiled in: the stock icon stands for every icon id.
HICON WINAPI LoadIconA(HINSTANCE, LPCSTR) {
    return reinterpret_cast<HICON>(&g_stockIcon);
}

HCURSOR WINAPI LoadCursorA(HINSTANCE, LPCSTR) {
    return reinterpret_cast<HCURSOR>(&g_stockCursor);
}

HCURSOR WINAPI SetCursor(HCURSOR cursor) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    HCURSOR old = g_cursor;
    g_cursor = cursor;
    ApplyCursorVisibility();
    return old;
}

int WINAPI ShowCursor(BOOL show) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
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
    g_cursorPos = {x, y};
    return TRUE;
}

BOOL WINAPI ClipCursor(const RECT*) {
    return TRUE;
}

// ---- keyboard ----

BOOL WINAPI GetKeyboardState(BYTE* keyState) {
    if (!keyState) return FALSE;
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    memcpy(keyState, g_keyState, 256);
    return TRUE;
}

SHORT WINAPI GetKeyState(int vk) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    BYTE s = g_keyState[vk & 0xFF];
    return (SHORT)(((s & 0x80) ? 0x8000 : 0) | (s & 1));
}

SHORT WINAPI GetAsyncKeyState(int vk) {
    PlatformPumpEvents();
    return (SHORT)(GetKeyState(vk) & 0x8000);
}

// ---- metrics and parameters ----

int WINAPI GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXSCREEN:
        return DesktopWidth();
    case SM_CYSCREEN:
        return DesktopHeight();
    case SM_MOUSEPRESENT:
        return 1;
    case SM_CMOUSEBUTTONS:
        return 3;
    default:
        return 0;
    }
}

BOOL WINAPI SystemParametersInfoA(UINT action, UINT param, PVOID data, UINT) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    switch (action) {
    case SPI_SETSCREENSAVEACTIVE:
        g_screenSaverActive = param != 0;
        if (g_videoState == 1) {
            if (g_screenSaverActive)
                SDL_EnableScreenSaver();
            else
                SDL_DisableScreenSaver();
        }
        return TRUE;
    case SPI_GETSCREENSAVEACTIVE:
        if (!data) return FALSE;
        *static_cast<BOOL*>(data) = g_screenSaverActive ? TRUE : FALSE;
        return TRUE;
    case SPI_GETFOREGROUNDLOCKTIMEOUT:
        if (!data) return FALSE;
        *static_cast<UINT*>(data) = g_foregroundLockTimeout;
        return TRUE;
    case SPI_SETFOREGROUNDLOCKTIMEOUT:
        g_foregroundLockTimeout = (UINT)(UINT_PTR)data;
        return TRUE;
    case SPI_SETSCREENSAVERRUNNING:
        return TRUE;
    default:
        return FALSE;
    }
}

// ---- clipboard ----

BOOL WINAPI OpenClipboard(HWND) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (g_clipboardOpen || !PlatformEnsureVideo()) return FALSE;
    g_clipboardOpen = true;
    return TRUE;
}

BOOL WINAPI CloseClipboard() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (!g_clipboardOpen) return FALSE;
    g_clipboardOpen = false;
    return TRUE;
}

BOOL WINAPI EmptyClipboard() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (!g_clipboardOpen) return FALSE;
    if (g_clipboardBlock) GlobalFree(g_clipboardBlock);
    g_clipboardBlock = nullptr;
    SDL_SetClipboardText("");
    return TRUE;
}

BOOL WINAPI IsClipboardFormatAvailable(UINT format) {
    if (format != CF_TEXT || !PlatformEnsureVideo()) return FALSE;
    return SDL_HasClipboardText() ? TRUE : FALSE;
}

HANDLE WINAPI GetClipboardData(UINT format) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (!g_clipboardOpen || format != CF_TEXT || !SDL_HasClipboardText()) return nullptr;
    char* utf8 = SDL_GetClipboardText();
    std::string sjis = PlatformUtf8ToSjis(utf8 ? utf8 : "");
    SDL_free(utf8);
    if (g_clipboardBlock) GlobalFree(g_clipboardBlock);
    g_clipboardBlock = GlobalAlloc(GMEM_MOVEABLE, sjis.size() + 1);
    if (!g_clipboardBlock) return nullptr;
    char* p = static_cast<char*>(GlobalLock(g_clipboardBlock));
    if (p) {
        memcpy(p, sjis.c_str(), sjis.size() + 1);
        GlobalUnlock(g_clipboardBlock);
    }
    return g_clipboardBlock;
}

HANDLE WINAPI SetClipboardData(UINT format, HANDLE mem) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (!g_clipboardOpen || format != CF_TEXT || !mem) return nullptr;
    const char* p = static_cast<const char*>(GlobalLock(mem));
    if (!p) return nullptr;
    SIZE_T size = GlobalSize(mem);
    std::string text(p, size ? strnlen(p, size) : strlen(p));
    GlobalUnlock(mem);
    SDL_SetClipboardText(PlatformSjisToUtf8(text.c_str()).c_str());
    // The clipboard owns the block from now on.
    if (g_clipboardBlock && g_clipboardBlock != mem) GlobalFree(g_clipboardBlock);
    g_clipboardBlock = mem;
    return mem;
}

// ---- display settings ----

namespace {

struct ModeKey {
    int w, h, hz;
};

std::vector<ModeKey> DisplayModes() {
    std::vector<ModeKey> modes;
    if (PlatformEnsureVideo()) {
        int n = SDL_GetNumDisplayModes(0);
        for (int i = 0; i < n; ++i) {
            SDL_DisplayMode m;
            if (SDL_GetDisplayMode(0, i, &m) != 0) continue;
            bool dup = false;
            for (const ModeKey& k : modes)
                dup = dup || (k.w == m.w && k.h == m.h && k.hz == m.refresh_rate);
            if (!dup) modes.push_back({m.w, m.h, m.refresh_rate});
        }
    }
    if (modes.empty()) modes.push_back({DesktopWidth(), DesktopHeight(), 60});
    return modes;
}

void FillMode(DEVMODEA* dm, int w, int h, int bits, int hz) {
    WORD size = dm->dmSize;
    memset(dm, 0, sizeof(*dm));
    dm->dmSize = size ? size : (WORD)sizeof(DEVMODEA);
    dm->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
    dm->dmBitsPerPel = (DWORD)bits;
    dm->dmPelsWidth = (DWORD)w;
    dm->dmPelsHeight = (DWORD)h;
    dm->dmDisplayFrequency = (DWORD)hz;
}

void BroadcastDisplayChange(int w, int h, int bits) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    for (Window* win : g_windows)
        PostLocked(ToHwnd(win), WM_DISPLAYCHANGE, (WPARAM)bits, MAKELPARAM(w, h));
}

} // namespace

BOOL WINAPI EnumDisplaySettingsA(LPCSTR, DWORD modeNum, DEVMODEA* dm) {
    if (!dm) return FALSE;
    std::vector<ModeKey> modes = DisplayModes();
    if (modeNum == ENUM_CURRENT_SETTINGS || modeNum == ENUM_REGISTRY_SETTINGS) {
        std::lock_guard<std::recursive_mutex> guard(g_lock);
        if (modeNum == ENUM_CURRENT_SETTINGS && g_currentMode.dmPelsWidth) {
            *dm = g_currentMode;
            return TRUE;
        }
        FillMode(dm, DesktopWidth(), DesktopHeight(), 32, modes[0].hz);
        return TRUE;
    }
    // Every mode is offered at 32 and at 16 bits per pixel.
    size_t index = modeNum / 2;
    if (index >= modes.size()) return FALSE;
    FillMode(dm, modes[index].w, modes[index].h, (modeNum % 2) ? 16 : 32, modes[index].hz);
    return TRUE;
}

LONG WINAPI ChangeDisplaySettingsA(DEVMODEA* dm, DWORD flags) {
    if (!dm) {
        {
            std::lock_guard<std::recursive_mutex> guard(g_lock);
            memset(&g_currentMode, 0, sizeof(g_currentMode));
        }
        BroadcastDisplayChange(DesktopWidth(), DesktopHeight(), 32);
        return DISP_CHANGE_SUCCESSFUL;
    }
    int w = (dm->dmFields & DM_PELSWIDTH) ? (int)dm->dmPelsWidth : DesktopWidth();
    int h = (dm->dmFields & DM_PELSHEIGHT) ? (int)dm->dmPelsHeight : DesktopHeight();
    int bits = (dm->dmFields & DM_BITSPERPEL) ? (int)dm->dmBitsPerPel : 32;
    if (bits != 16 && bits != 32) return DISP_CHANGE_BADMODE;
    bool known = false;
    int hz = 60;
    for (const ModeKey& k : DisplayModes()) {
        if (k.w == w && k.h == h) {
            known = true;
            hz = k.hz;
        }
    }
    if (!known) return DISP_CHANGE_BADMODE;
    if (flags & CDS_TEST) return DISP_CHANGE_SUCCESSFUL;
    {
        std::lock_guard<std::recursive_mutex> guard(g_lock);
        FillMode(&g_currentMode, w, h, bits, hz);
    }
    BroadcastDisplayChange(w, h, bits);
    return DISP_CHANGE_SUCCESSFUL;
}

// ---- dropped files ----

UINT WINAPI DragQueryFileA(HDROP drop, UINT file, LPSTR buffer, UINT size) {
    DropList* list = reinterpret_cast<DropList*>(drop);
    if (!list) return 0;
    if (file == 0xFFFFFFFF) return (UINT)list->paths.size();
    if (file >= list->paths.size()) return 0;
    const std::string& p = list->paths[file];
    if (!buffer) return (UINT)p.size();
    if (size == 0) return 0;
    UINT n = (UINT)std::min<size_t>(p.size(), size - 1);
    memcpy(buffer, p.data(), n);
    buffer[n] = 0;
    return n;
}

void WINAPI DragFinish(HDROP drop) {
    delete reinterpret_cast<DropList*>(drop);
}

// ---- test controls ----

void TestSetDesktopSize(int width, int height) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    g_desktopOverrideW = width;
    g_desktopOverrideH = height;
}

namespace {

void PushKey(UINT vk, BOOL extended, bool down) {
    const KeyMapEntry* k = FindKeyByVk(vk, extended != 0);
    if (!k || !PlatformEnsureVideo()) return;
    SDL_Event e = {};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = (SDL_Scancode)k->sdlScancode;
    e.key.keysym.sym = SDL_GetKeyFromScancode((SDL_Scancode)k->sdlScancode);
    {
        std::lock_guard<std::recursive_mutex> guard(g_lock);
        e.key.windowID = g_active ? g_active->sdlId : 0;
    }
    SDL_PushEvent(&e);
}

} // namespace

void TestPressKey(UINT vk, BOOL extended) {
    PushKey(vk, extended, true);
}
void TestReleaseKey(UINT vk, BOOL extended) {
    PushKey(vk, extended, false);
}

void TestTypeText(const char* text) {
    if (!text || !PlatformEnsureVideo()) return;
    std::string utf8 = PlatformSjisToUtf8(text);
    SDL_Event e = {};
    e.type = SDL_TEXTINPUT;
    {
        std::lock_guard<std::recursive_mutex> guard(g_lock);
        e.text.windowID = g_active ? g_active->sdlId : 0;
    }
    snprintf(e.text.text, sizeof(e.text.text), "%s", utf8.c_str());
    SDL_PushEvent(&e);
}

void TestSetWindowFocus(HWND hwnd, BOOL focused) {
    PushWindowEvent(hwnd, focused ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST);
}

void TestRequestClose(HWND hwnd) {
    PushWindowEvent(hwnd, SDL_WINDOWEVENT_CLOSE);
}

void TestMoveMouse(HWND hwnd, int x, int y) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Window* w = Lookup(hwnd);
    if (!w) return;
    SDL_Event e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = w->sdlId;
    e.motion.x = x;
    e.motion.y = y;
    SDL_PushEvent(&e);
}

void TestMouseButton(HWND hwnd, int button, BOOL down) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Window* w = Lookup(hwnd);
    if (!w) return;
    SDL_Event e = {};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = w->sdlId;
    e.button.button = (Uint8)button;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = g_cursorPos.x - w->rect.left;
    e.button.y = g_cursorPos.y - w->rect.top;
    SDL_PushEvent(&e);
}

void TestMouseWheel(HWND hwnd, int steps) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Window* w = Lookup(hwnd);
    if (!w) return;
    SDL_Event e = {};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = w->sdlId;
    e.wheel.y = steps;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    SDL_PushEvent(&e);
}

void TestDropFiles(HWND hwnd, const char* const* paths, int count) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Window* w = Lookup(hwnd);
    if (!w) return;
    for (int i = 0; i < count; ++i) {
        SDL_Event e = {};
        e.type = SDL_DROPFILE;
        e.drop.windowID = w->sdlId;
        e.drop.file = SDL_strdup(PlatformSjisToUtf8(paths[i]).c_str());
        SDL_PushEvent(&e);
    }
    SDL_Event done = {};
    done.type = SDL_DROPCOMPLETE;
    done.drop.windowID = w->sdlId;
    SDL_PushEvent(&done);
}

int TestPendingMessageCount() {
    PlatformPumpEvents();
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    return (int)g_queue.size() + (g_quitPosted ? 1 : 0);
}

void TestFlushMessages() {
    PlatformPumpEvents();
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    for (const MSG& m : g_queue)
        if (m.message == WM_DROPFILES) delete reinterpret_cast<DropList*>(m.wParam);
    g_queue.clear();
    g_quitPosted = false;
    for (Window* w : g_windows)
        w->invalid = false;
}

int TestScreenSaverActive() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    return g_screenSaverActive ? 1 : 0;
}

int TestCursorDisplayCount() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    return g_cursorCount;
}

void TestSetCursorPos(int x, int y) {
    SetCursorPos(x, y);
}

void TestSetWindowRegistryScope(const char* scope) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    g_registryScope = scope ? scope : "";
}
