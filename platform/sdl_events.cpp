// SDL events become the layer's messages: keys with VK_ codes and DirectInput scan codes, typed
// text, the mouse, window events, activation and dropped files. Test controls feed SDL's queue.
#include "platform/win32.h"
#include "platform/imm_internal.h"
#include "platform/keymap.h"
#include "platform/testing_window.h"
#include "platform/window_internal.h"
#include "platform/window_shared.h"
#include "platform/text_codec.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace window_layer;

namespace {

// How often, at most, the window system is asked for new events (milliseconds).
constexpr uint64_t kWindowSystemPollMs = 2;

// Held state for each DirectInput scan code. TranslateSdlEvent sets it, PlatformDikDown reads it,
// and g_lock guards it.
bool g_dikDown[256];
// Paths from SDL_DROPFILE events, held until SDL_DROPCOMPLETE posts them as one list.
std::vector<std::string> g_pendingDrops;
// Called when a scan code changes state. A repeated key-down does not call it.
void (*g_keyChangeNotify)() = nullptr;

// Takes the window with SDL id `windowId`. Id 0 or an unknown id falls back to the active window,
// which may be null.
Window* FocusTarget(uint32_t windowId) {
    Window* w = windowId ? LookupBySdlId(windowId) : nullptr;
    if (!w) w = g_active;
    return w;
}

// Does nothing when the window's state does not change, so repeated focus events post no
// duplicates. On gaining focus, WM_ACTIVATEAPP goes before WM_ACTIVATE; on losing it, the order is
// reversed. The high word of WM_ACTIVATE carries the minimized flag. Losing focus leaves
// g_foreground as it was.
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
    // Shift and Control come from the high bit of the VK state table, not from SDL.
    if (g_keyState[VK_SHIFT] & 0x80) f |= MK_SHIFT;
    if (g_keyState[VK_CONTROL] & 0x80) f |= MK_CONTROL;
    return f;
}

void TranslateSdlEvent(const SDL_Event& e) {
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const KeyMapEntry* k = FindKeyByScancode(e.key.keysym.scancode);
        // A scan code with no map entry is dropped and is not tracked.
        if (!k) return;
        bool down = e.type == SDL_KEYDOWN;
        bool wasDown = g_dikDown[k->dik];
        g_dikDown[k->dik] = down;
        if (wasDown != down && g_keyChangeNotify) g_keyChangeNotify();
        Window* w = FocusTarget(e.key.windowID);
        if (!w) return;
        bool alt = g_dikDown[0x38] || g_dikDown[0xB8];
        // With either Alt scan code held, or with F10, the key gives WM_SYS* messages as on
        // Windows.
        bool sys = alt || k->vk == VK_F10;
        UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
        // Bits 0 to 15 hold a repeat count of 1. Bits 16 to 22 hold the low seven bits of the scan
        // code, and bit 24 holds its bit 7 as the extended flag. For example, code 0xC8 puts 0x48
        // in bits 16 to 22 and sets bit 24.
        LPARAM lp = 1 | ((LPARAM)(k->dik & 0x7F) << 16) | ((LPARAM)((k->dik >> 7) & 1) << 24);
        if (alt) lp |= (LPARAM)1 << 29;
        // Bit 30, the previous state, is set for a repeated down and for every up. Bit 31 marks an
        // up.
        if (down ? wasDown : true) lp |= (LPARAM)1 << 30;
        if (!down) lp |= (LPARAM)1 << 31;
        // Marks key messages sent while SDL text input is on, when the characters arrive through
        // SDL_TEXTINPUT instead.
        if (ImeTextInput()) lp |= kKeyCharacterFromText;
        // While the input method composes, its keys reach the window as VK_PROCESSKEY.
        PostLocked(ToHwnd(w), msg, down && ImeComposing() ? 0xE5 : k->vk, lp);
        break;
    }
    case SDL_TEXTEDITING:
    case SDL_TEXTEDITING_EXT: {
        const bool ext = e.type == SDL_TEXTEDITING_EXT;
        Window* w = FocusTarget(ext ? e.editExt.windowID : e.edit.windowID);
        if (w)
            ImeTranslateEditing(ToHwnd(w), ext ? e.editExt.text : e.edit.text,
                                ext ? e.editExt.start : e.edit.start);
        // The text of the extended event is heap memory that the receiver owns. It is freed even
        // when no window takes it.
        if (ext) SDL_free(e.editExt.text);
        break;
    }
    case SDL_TEXTINPUT: {
        // With text input off, the characters come from the keys (TranslateMessage).
        if (!ImeTextInput()) return;
        Window* w = FocusTarget(e.text.windowID);
        // When ImeTranslateText takes the text, nothing more is posted. Otherwise each Shift-JIS
        // byte becomes its own WM_CHAR, so a double-byte character arrives as two messages, lead
        // byte first.
        if (!w || ImeTranslateText(ToHwnd(w), e.text.text)) return;
        std::string sjis = Utf8ToSjisLossy(e.text.text);
        for (unsigned char c : sjis) {
            if (c < 0x20 || c == 0x7F) continue; // control characters come from TranslateMessage
            PostLocked(ToHwnd(w), WM_CHAR, c, 1);
        }
        break;
    }
    case SDL_MOUSEMOTION: {
        Window* w = FocusTarget(e.motion.windowID);
        if (!w) return;
        // g_cursorPos is the window's origin plus the client offset, while the posted lParam keeps
        // client coordinates.
        g_cursorPos = {w->rect.left + e.motion.x, w->rect.top + e.motion.y};
        PostMouseMoveLocked(ToHwnd(w), MouseKeyFlags(e.motion.state), MAKELPARAM(e.motion.x, e.motion.y));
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
        QueueMouseMoveLocked(ToHwnd(w));
        g_cursorPos = {w->rect.left + e.button.x, w->rect.top + e.button.y};
        uint32_t mask = SDL_BUTTON(e.button.button);
        // The flags hold the changed button only on a down, and no other held button. For example,
        // a right-button down with Shift held gives MK_RBUTTON|MK_SHIFT, and its up gives
        // MK_SHIFT.
        uint32_t state = down ? mask : 0;
        PostLocked(ToHwnd(w), msg, MouseKeyFlags(state), MAKELPARAM(e.button.x, e.button.y));
        break;
    }
    case SDL_MOUSEWHEEL: {
        Window* w = FocusTarget(e.wheel.windowID);
        if (!w || e.wheel.y == 0) return;
        // A flipped wheel is negated, so each step is WHEEL_DELTA with the sign of a normal wheel.
        // Unlike the other mouse messages, lParam carries the screen position from g_cursorPos. An
        // event with no vertical part is dropped.
        int y = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        PostLocked(ToHwnd(w), WM_MOUSEWHEEL, MAKEWPARAM(MouseKeyFlags(0), (WORD)(SHORT)(y * WHEEL_DELTA)),
                   MAKELPARAM(g_cursorPos.x, g_cursorPos.y));
        break;
    }
    case SDL_WINDOWEVENT: {
        Window* w = LookupBySdlId(e.window.windowID);
        if (!w) return;
        HWND h = ToHwnd(w);
        // The size held before this event. MOVED keeps it, and SIZE_CHANGED compares against it.
        LONG width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
        switch (e.window.event) {
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
            w->invalid = true;
            RenewWindowPicture(w);
            break;
        case SDL_WINDOWEVENT_MOVED:
            // An event at the position already held posts no WM_MOVE.
            if (e.window.data1 != w->rect.left || e.window.data2 != w->rect.top) {
                w->rect = {e.window.data1, e.window.data2, e.window.data1 + width, e.window.data2 + height};
                PostLocked(h, WM_MOVE, 0, MAKELPARAM(w->rect.left, w->rect.top));
            }
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            RenewWindowPicture(w); // SDL makes the window surface anew
            if (e.window.data1 != width || e.window.data2 != height) {
                w->rect.right = w->rect.left + e.window.data1;
                w->rect.bottom = w->rect.top + e.window.data2;
                w->invalid = true;
                PostLocked(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(e.window.data1, e.window.data2));
            }
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            // PostActivation and the RESTORED case read this flag.
            w->minimized = true;
            PostLocked(h, WM_SIZE, SIZE_MINIMIZED, 0);
            break;
        case SDL_WINDOWEVENT_MAXIMIZED:
            RenewWindowPicture(w);
            // Reports the size held in rect at this moment.
            PostLocked(h, WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(width, height));
            break;
        case SDL_WINDOWEVENT_RESTORED:
            RenewWindowPicture(w);
            // Only a return from minimized posts WM_SIZE and marks the window for repainting. Any
            // other restore only renews the picture.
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
            // Only asks. The window is not destroyed here.
            PostLocked(h, WM_CLOSE, 0, 0);
            break;
        default:
            break;
        }
        break;
    }
    case SDL_DROPFILE:
        if (e.drop.file) {
            // The SDL string is owned by the receiver and is freed once converted.
            g_pendingDrops.push_back(Utf8ToSjisLossy(e.drop.file));
            SDL_free(e.drop.file);
        }
        break;
    case SDL_DROPCOMPLETE: {
        Window* w = FocusTarget(e.drop.windowID);
        if (w && !g_pendingDrops.empty()) {
            // The list is heap-allocated and passed as the HDROP in wParam; DragFinish deletes it.
            // Paths that complete with no target window are discarded.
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

// Pushes one event for a window that still exists; `fill` sets the event from the window.
template <class Fill> void PushForWindow(HWND hwnd, Fill fill) {
    // The window is looked up and the event pushed under g_lock. An HWND that is no longer known
    // pushes nothing.
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Window* w = Lookup(hwnd);
    if (!w) return;
    SDL_Event e = {};
    fill(e, *w);
    SDL_PushEvent(&e);
}

void PushWindowEvent(HWND hwnd, Uint8 event, int d1 = 0, int d2 = 0) {
    PushForWindow(hwnd, [&](SDL_Event& e, const Window& w) {
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = w.sdlId;
        e.window.event = event;
        e.window.data1 = d1;
        e.window.data2 = d2;
    });
}

} // namespace

// ---- layer-internal ----

void PlatformPumpEvents() {
    // Does nothing except on g_videoThread while g_videoState is 1.
    if (g_videoState != 1 || std::this_thread::get_id() != g_videoThread) return;
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // Asking the window system for events costs a handful of system calls, and a frame looks at
    // its messages and keys several times within a millisecond or two. The window system is asked
    // at most once per interval; what is already in SDL's queue (pushed events included) is taken
    // on every call. The interval is on the real clock, whatever clock the program runs on.
    static bool asked = false;
    static uint64_t lastAsked = 0;
    ImeApplyTextInput(); // a switch made on another thread
    const uint64_t now = SDL_GetTicks64();
    // `asked` forces the first call to pump. For example, calls at 10, 11 and 12 ms pump at 10 and
    // 12 only.
    if (!asked || now - lastAsked >= kWindowSystemPollMs) {
        SDL_PumpEvents();
        asked = true;
        lastAsked = now;
    }
    SDL_Event e;
    // Drains every queued event, including those pushed by the test controls, before returning.
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1)
        TranslateSdlEvent(e);
}

bool PlatformDikDown(int dik) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // A code outside 0 to 255 reads as up.
    return dik >= 0 && dik < 256 && g_dikDown[dik];
}

void PlatformSetKeyChangeNotify(void (*notify)()) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    g_keyChangeNotify = notify;
}

// ---- dropped files ----

UINT WINAPI DragQueryFileA(HDROP drop, UINT file, LPSTR buffer, UINT size) {
    DropList* list = reinterpret_cast<DropList*>(drop);
    if (!list) return 0;
    // 0xFFFFFFFF asks for the number of paths.
    if (file == 0xFFFFFFFF) return (UINT)list->paths.size();
    if (file >= list->paths.size()) return 0;
    const std::string& p = list->paths[file];
    // A null buffer gets the length without its terminator.
    if (!buffer) return (UINT)p.size();
    if (size == 0) return 0;
    // The copy is cut to size-1 and terminated, and the count copied is returned. For example, a
    // 10-character path with size 5 copies 4 and returns 4.
    UINT n = (UINT)std::min<size_t>(p.size(), size - 1);
    memcpy(buffer, p.data(), n);
    buffer[n] = 0;
    return n;
}

void WINAPI DragFinish(HDROP drop) {
    // Frees the list posted with WM_DROPFILES. The handle must not be used afterwards.
    delete reinterpret_cast<DropList*>(drop);
}

// ---- test controls ----

namespace {

// A key with no map entry, or video that cannot start, pushes nothing. The window id is taken from
// g_active when pushed. It is 0 when there is none, so FocusTarget then falls back to whatever is
// active at translation.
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

void TestReleaseAllKeys() {
    // Key events still queued are flushed first, so they cannot press keys again after the reset.
    // g_keyChangeNotify is called once, and only if some scan code was down.
    if (PlatformEnsureVideo()) SDL_FlushEvents(SDL_KEYDOWN, SDL_KEYUP);
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    bool anyDown = false;
    for (bool& down : g_dikDown) {
        anyDown = anyDown || down;
        down = false;
    }
    memset(g_keyState, 0, sizeof g_keyState);
    if (anyDown && g_keyChangeNotify) g_keyChangeNotify();
}

void TestTypeText(const char* text) {
    if (!text || !PlatformEnsureVideo()) return;
    std::string utf8 = SjisToUtf8Lossy(text);
    SDL_Event e = {};
    e.type = SDL_TEXTINPUT;
    {
        std::lock_guard<std::recursive_mutex> guard(g_lock);
        e.text.windowID = g_active ? g_active->sdlId : 0;
    }
    // Text longer than the event's fixed buffer is cut.
    snprintf(e.text.text, sizeof(e.text.text), "%s", utf8.c_str());
    SDL_PushEvent(&e);
}

void TestComposeText(const char* text, int cursor) {
    if (!text || !PlatformEnsureVideo()) return;
    std::string utf8 = SjisToUtf8Lossy(text);
    SDL_Event e = {};
    e.type = SDL_TEXTEDITING_EXT; // any length
    {
        std::lock_guard<std::recursive_mutex> guard(g_lock);
        e.editExt.windowID = g_active ? g_active->sdlId : 0;
    }
    // The copy passes to the queue, and TranslateSdlEvent frees it. It is freed here only when the
    // push fails.
    e.editExt.text = SDL_strdup(utf8.c_str());
    e.editExt.start = cursor;
    if (SDL_PushEvent(&e) != 1) SDL_free(e.editExt.text);
}

void TestSetWindowFocus(HWND hwnd, BOOL focused) {
    PushWindowEvent(hwnd, focused ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST);
}

void TestExposeWindow(HWND hwnd) {
    PushWindowEvent(hwnd, SDL_WINDOWEVENT_EXPOSED);
}

void TestRequestClose(HWND hwnd) {
    PushWindowEvent(hwnd, SDL_WINDOWEVENT_CLOSE);
}

void TestMoveMouse(HWND hwnd, int x, int y) {
    PushForWindow(hwnd, [&](SDL_Event& e, const Window& w) {
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = w.sdlId;
        e.motion.x = x;
        e.motion.y = y;
    });
}

void TestMouseButton(HWND hwnd, int button, BOOL down) {
    PushForWindow(hwnd, [&](SDL_Event& e, const Window& w) {
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = w.sdlId;
        e.button.button = (Uint8)button;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        // The click lands where the cursor last was relative to the window, so TestMoveMouse sets
        // the position beforehand.
        e.button.x = g_cursorPos.x - w.rect.left;
        e.button.y = g_cursorPos.y - w.rect.top;
    });
}

void TestMouseWheel(HWND hwnd, int steps) {
    PushForWindow(hwnd, [&](SDL_Event& e, const Window& w) {
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = w.sdlId;
        // Each step becomes one WHEEL_DELTA in WM_MOUSEWHEEL, and positive steps stay positive.
        e.wheel.y = steps;
        e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    });
}

void TestDropFiles(HWND hwnd, const char* const* paths, int count) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Window* w = Lookup(hwnd);
    if (!w) return;
    // Pushes one SDL_DROPFILE per path, then one SDL_DROPCOMPLETE, in the order SDL uses. With a
    // count of 0, only the completion is pushed, and it posts nothing because the list is empty.
    for (int i = 0; i < count; ++i) {
        SDL_Event e = {};
        e.type = SDL_DROPFILE;
        e.drop.windowID = w->sdlId;
        e.drop.file = SDL_strdup(SjisToUtf8Lossy(paths[i]).c_str());
        SDL_PushEvent(&e);
    }
    SDL_Event done = {};
    done.type = SDL_DROPCOMPLETE;
    done.drop.windowID = w->sdlId;
    SDL_PushEvent(&done);
}
