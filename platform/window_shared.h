// Layer-internal: what the files of the window layer share. The windows, the active and foreground
// window, the cursor position and the key state are guarded by g_lock.
#pragma once

#include "platform/win32.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct SDL_Window;

namespace window_layer {

constexpr uint32_t kWindowMagic = 0x57494E44;

struct Window {
    uint32_t magic = kWindowMagic;
    std::string className;
    WNDPROC proc = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    std::string title;
    RECT rect = {0, 0, 0, 0};  // window rectangle in screen coordinates; frames are zero wide
    SDL_Window* sdl = nullptr; // null for a message-only window
    uint32_t sdlId = 0;
    // Made with HWND_MESSAGE as its parent: it only sends and receives messages. It has no SDL
    // window (SDL's video need not start for it), is never shown, activated or drawn, and neither
    // FindWindowA nor a broadcast reaches it.
    bool messageOnly = false;
    bool visible = false;
    bool shownOnce = false;
    bool minimized = false;
    bool invalid = true;
    HICON icon = nullptr;
    HCURSOR cursor = nullptr;
    LONG_PTR userData = 0;
    // This window's file in the registry of live windows (window_registry.cpp), held locked.
    int registryFd = -1;
    std::string registryFolder;
    std::string registryName;
    // Changes whenever the window system may have lost what the window showed (shown, exposed,
    // resized, restored): the next picture goes to it whole. Unique across windows.
    uint64_t pictureGeneration = 0;
};

// The files of a WM_DROPFILES message; the HDROP is its address.
struct DropList {
    std::vector<std::string> paths;
};

extern std::recursive_mutex g_lock;
extern std::set<Window*> g_windows;
extern Window* g_active;
extern Window* g_foreground;
extern POINT g_cursorPos;
extern BYTE g_keyState[256];
extern std::atomic<int> g_videoState; // 0 not tried, 1 ready, -1 failed
extern std::thread::id g_videoThread;

inline HWND ToHwnd(Window* w) {
    return reinterpret_cast<HWND>(w);
}

// Windows (win32_window.cpp): a live window of this process, or null.
Window* Lookup(HWND hwnd);
// Gives the window a new picture generation; the caller holds g_lock.
void RenewWindowPicture(Window* w);
Window* LookupBySdlId(uint32_t id);

// Message queue (win32_message.cpp); the caller holds g_lock.
uint64_t NowMs();
void PostLocked(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool front = false);
// The window's waiting mouse move becomes this one (the latest position and button state).
void PostMouseMoveLocked(HWND hwnd, WPARAM keys, LPARAM position);
// The window's waiting mouse move, if any, joins the queue (before a button message, so that the
// move the button ends comes first).
void QueueMouseMoveLocked(HWND hwnd);
// Drops the queued messages and the timers of a window that is being destroyed.
void ForgetWindowMessages(HWND hwnd);

// Live windows of other processes (window_registry.cpp).
void RegisterLiveWindow(Window* w);
void UnregisterLiveWindow(Window* w);
bool ForeignWindowExists(const std::string& className);
// The desktop a video driver shows on, the same for every spelling of one display; empty for
// drivers whose desktop is private to the process.
std::string DisplayRegistryScope(const char* videoDriver, const char* x11Display, const char* waylandDisplay);

// Display (win32_display.cpp).
int DesktopWidth();
int DesktopHeight();

} // namespace window_layer
