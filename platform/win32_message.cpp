// The layer's own message queue: posted and sent messages, the mouse's latest move, WM_QUIT, WM_PAINT
// and WM_TIMER in the order Windows gives them, timers, the keyboard state that follows the key
// messages taken, and the characters TranslateMessage makes from keys.
#include "platform/win32.h"
#include "platform/imm_internal.h"
#include "platform/keymap.h"
#include "platform/testing_window.h"
#include "platform/window_internal.h"
#include "platform/window_shared.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <deque>
#include <unistd.h>

namespace window_layer {

// Keyboard state indexed by virtual key. Bit 0x80 means the key is down, and bit 1 is a toggle
// that flips on each fresh press. NextMessage changes it only as key messages are removed from the
// queue. GetKeyState, GetKeyboardState and TranslateMessage read it.
BYTE g_keyState[256];

namespace {

// Timers run on the tick count (GetTickCount), the clock a test can drive by hand; a timer is due
// once `elapse` ms have passed since it was armed, counted so that the tick count may wrap.
struct Timer {
    HWND hwnd;
    UINT_PTR id;
    // At least 10, because SetTimer raises smaller intervals to 10.
    UINT elapse;
    // Null sends WM_TIMER to the window procedure. Otherwise the callback rides in the message's
    // lParam and DispatchMessageA calls it.
    TIMERPROC proc;
    // Tick count when the timer was set or last taken. NextMessage resets it on each removal, so
    // missed intervals never pile up into several WM_TIMERs.
    DWORD armedAt;
};

// Ordinary posted messages in arrival order. PostLocked with front set puts a message at the head;
// TranslateMessage uses this for characters.
std::deque<MSG> g_queue;
// Mouse moves are not queued: each window has at most one waiting, the latest, taken when no queued
// message waits (so a burst of moves never holds back a key).
std::vector<MSG> g_moves;
// NextMessage searches the timers in the order they were added, and the first due one is answered.
std::vector<Timer> g_timers;
// A flag rather than a queue entry. Several PostQuitMessage calls give a single WM_QUIT carrying
// the last exit code.
bool g_quitPosted = false;
int g_quitCode = 0;

// Example for Caps Lock starting at 0: a press gives 0x81. An auto-repeat press while 0x80 is
// still set leaves the toggle alone. Release gives 0x01, and the next press gives 0x80 with the
// toggle now off.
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
    // Only the four key messages change the state; every other message leaves it alone.
    if (m.message != WM_KEYDOWN && m.message != WM_KEYUP && m.message != WM_SYSKEYDOWN &&
        m.message != WM_SYSKEYUP)
        return;
    bool down = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
    // Virtual key from the low byte of wParam, scan code from bits 16 to 23, and the extended flag
    // from bit 24 of lParam.
    unsigned vk = (unsigned)(m.wParam & 0xFF);
    unsigned scan = (unsigned)((m.lParam >> 16) & 0xFF);
    bool extended = (m.lParam >> 24) & 1;
    unsigned sided = 0, other = 0;
    // Shift's side comes from its scan code: 0x36 is the right Shift and any other is the left.
    // Ctrl and Alt take their side from the extended flag.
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
        // The generic key stays down while the other side is held. Releasing left Shift with right
        // Shift still down leaves VK_SHIFT down.
        SetKeyBit(vk, down || (g_keyState[other] & 0x80));
    } else {
        SetKeyBit(vk, down);
    }
}

// A handle of -1 selects only thread messages (null hwnd), null selects every message, and any
// other handle selects that window only. A filter of 0 and 0 means every message; otherwise the
// range is inclusive at both ends.
bool Matches(const MSG& m, HWND hwnd, UINT lo, UINT hi) {
    if (hwnd == (HWND)(LONG_PTR)-1) {
        if (m.hwnd) return false;
    } else if (hwnd && m.hwnd != hwnd) {
        return false;
    }
    if (lo == 0 && hi == 0) return true;
    return m.message >= lo && m.message <= hi;
}

// The same filter rule as Matches, applied to messages that are made up rather than queued.
bool FilterAllows(UINT msg, UINT lo, UINT hi) {
    return (lo == 0 && hi == 0) || (msg >= lo && msg <= hi);
}

// Takes (or looks at) the next message: posted, quit, paint, timer, in that order.
bool NextMessage(MSG* out, HWND hwnd, UINT lo, UINT hi, bool remove) {
    // Lookup order is queued messages, then waiting mouse moves, then WM_QUIT, then WM_PAINT, then
    // WM_TIMER. A pending quit therefore never overtakes input already queued.
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    for (auto it = g_queue.begin(); it != g_queue.end(); ++it) {
        if (!Matches(*it, hwnd, lo, hi)) continue;
        *out = *it;
        if (remove) {
            g_queue.erase(it);
            // Key state changes only when a message is removed. A peek without PM_REMOVE leaves
            // GetKeyState as it was.
            TrackKeyMessage(*out);
            if (out->message == WM_IME_COMPOSITION) ImeCompositionTaken(out->wParam);
        }
        return true;
    }
    // Waiting moves are answered only when no matching queued message exists.
    for (auto it = g_moves.begin(); it != g_moves.end(); ++it) {
        if (!Matches(*it, hwnd, lo, hi)) continue;
        *out = *it;
        if (remove) g_moves.erase(it);
        return true;
    }
    // WM_QUIT is a thread message, so a filter naming one window never receives it.
    bool threadScope = hwnd == nullptr || hwnd == (HWND)(LONG_PTR)-1;
    if (g_quitPosted && threadScope && FilterAllows(WM_QUIT, lo, hi)) {
        *out = MSG{};
        out->message = WM_QUIT;
        out->wParam = (WPARAM)g_quitCode;
        // A peek leaves the flag set, so the next GetMessageA still ends its loop.
        if (remove) g_quitPosted = false;
        return true;
    }
    // Thread-only scope stops here, because paint and timer messages always belong to a window.
    if (hwnd == (HWND)(LONG_PTR)-1) return false;
    if (FilterAllows(WM_PAINT, lo, hi)) {
        for (Window* w : g_windows) {
            // Hidden, minimised or already valid windows produce no WM_PAINT.
            if (!w->invalid || !w->visible || w->minimized) continue;
            if (hwnd && ToHwnd(w) != hwnd) continue;
            *out = MSG{};
            out->hwnd = ToHwnd(w);
            out->message = WM_PAINT;
            return true; // stays until the window is validated
        }
    }
    if (FilterAllows(WM_TIMER, lo, hi)) {
        DWORD now = GetTickCount();
        for (Timer& t : g_timers) {
            // The unsigned subtraction survives a wrap of the tick count. Example: armedAt
            // 0xFFFFFFF0 and now 0x10 give 0x20, so 32 ms have elapsed.
            if (DWORD(now - t.armedAt) < t.elapse) continue;
            if (hwnd && t.hwnd != hwnd) continue;
            *out = MSG{};
            out->hwnd = t.hwnd;
            out->message = WM_TIMER;
            out->wParam = t.id;
            out->lParam = (LPARAM)t.proc;
            // A peek leaves the timer armed, so the same WM_TIMER is seen again until it is taken.
            if (remove) t.armedAt = now;
            return true;
        }
    }
    return false;
}

} // namespace

// Milliseconds on the monotonic clock, so wall-clock changes do not move it. Message times keep
// only the low 32 bits.
uint64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

// Callers hold g_lock, as PostMessageA and TranslateMessage do. The message is stamped with the
// current time and the cursor position at posting.
void PostLocked(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool front) {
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

// Keyed by window: a newer move overwrites that window's waiting move. Only the latest position
// and button state survive a burst.
void PostMouseMoveLocked(HWND hwnd, WPARAM keys, LPARAM position) {
    MSG m = {};
    m.hwnd = hwnd;
    m.message = WM_MOUSEMOVE;
    m.wParam = keys;
    m.lParam = position;
    m.time = (DWORD)NowMs();
    m.pt = g_cursorPos;
    for (MSG& waiting : g_moves) {
        if (waiting.hwnd != hwnd) continue;
        waiting = m;
        return;
    }
    g_moves.push_back(m);
}

// Moves the window's waiting move to the tail of the ordinary queue. It is then taken in order
// with messages posted after it, instead of waiting for the queue to empty.
void QueueMouseMoveLocked(HWND hwnd) {
    for (auto it = g_moves.begin(); it != g_moves.end(); ++it) {
        if (it->hwnd != hwnd) continue;
        g_queue.push_back(*it);
        g_moves.erase(it);
        return;
    }
}

namespace {

// A queued message leaves without being taken.
void DropQueued(const MSG& m) {
    // A WM_DROPFILES wParam points at a DropList the message owns. One that leaves untaken is
    // deleted here so it is not leaked.
    if (m.message == WM_DROPFILES) delete reinterpret_cast<DropList*>(m.wParam);
    if (m.message == WM_IME_COMPOSITION) ImeCompositionDropped(m.wParam);
}

} // namespace

// DestroyWindow calls this with g_lock held. It drops the window's waiting move, its queued
// messages (freeing their payloads) and its timers. WM_PAINT needs nothing here, since paint comes
// from the window list.
void ForgetWindowMessages(HWND hwnd) {
    g_moves.erase(
        std::remove_if(g_moves.begin(), g_moves.end(), [&](const MSG& m) { return m.hwnd == hwnd; }),
        g_moves.end());
    for (auto it = g_queue.begin(); it != g_queue.end();) {
        if (it->hwnd == hwnd) {
            DropQueued(*it);
            it = g_queue.erase(it);
        } else {
            ++it;
        }
    }
    g_timers.erase(
        std::remove_if(g_timers.begin(), g_timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
        g_timers.end());
}

} // namespace window_layer

using namespace window_layer;

// ---- messages ----

BOOL WINAPI PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
    if (!msg) return FALSE;
    // Pumps SDL events and wakes the socket poller first, so input that has arrived by now is
    // already queued when the lookup runs.
    PlatformPumpEvents();
    PlatformWakeSocketPoller();
    return NextMessage(msg, hwnd, filterMin, filterMax, (removeMsg & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL WINAPI GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    // -1 on a null message, as on Windows. Otherwise the loop returns only when a message is
    // taken.
    if (!msg) return -1;
    for (;;) {
        if (PeekMessageA(msg, hwnd, filterMin, filterMax, PM_REMOVE))
            return msg->message == WM_QUIT ? FALSE : TRUE;
        // On the thread that started video, it waits on SDL for up to 5 ms so an event ends the
        // wait early. Other threads sleep 1 ms. Either way it keeps polling, so timers fall due
        // while it waits.
        if (g_videoState == 1 && std::this_thread::get_id() == g_videoThread)
            SDL_WaitEventTimeout(nullptr, 5);
        else
            usleep(1000);
    }
}

// The character of a key message through the keyboard layout, with the Shift, Ctrl and Caps Lock
// state of the keys taken so far. Printable characters are left to the text event when one follows.
BOOL WINAPI TranslateMessage(const MSG* msg) {
    if (!msg) return FALSE;
    // Only key-down messages make characters; a key-up returns FALSE and posts nothing.
    if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) return FALSE;
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    unsigned vk = (unsigned)msg->wParam & 0xFF;
    // Modifiers come from the key messages already taken, so a message must be taken before it is
    // translated.
    bool ctrl = (g_keyState[VK_CONTROL] & 0x80) != 0;
    bool shift = (g_keyState[VK_SHIFT] & 0x80) != 0;
    bool capsLock = (g_keyState[VK_CAPITAL] & 1) != 0;
    // ch stays -1 when the key has no character. Return, Backspace, Tab and Escape give 13, 8, 9
    // and 27 whatever the modifiers. With Ctrl down, A to Z give 1 to 26 (Ctrl+C gives 3). Other
    // keys go through the layout only without Ctrl, and only when lParam lacks
    // kKeyCharacterFromText.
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
    else if (!ctrl && !(msg->lParam & kKeyCharacterFromText)) {
        // The key by its scan code when the message has one, else by its virtual key.
        const unsigned dik = (unsigned)((msg->lParam >> 16) & 0x7F) | (unsigned)((msg->lParam >> 17) & 0x80);
        // The key is looked up by a number formed from scan bits 16 to 22, plus the extended bit
        // 24 moved to 0x80. Scan 0x1C with the extended flag gives 0x9C; zero means there is no
        // scan code.
        const KeyMapEntry* key = dik ? FindKeyByDik(dik) : nullptr;
        // Falls back to the virtual key when the scan code is missing, unknown, or maps to a
        // different virtual key.
        if (!key || key->vk != vk) key = FindKeyByVk(vk, (msg->lParam >> 24) & 1);
        if (key)
            if (unsigned char c = KeyCharacter(*key, shift, capsLock)) ch = c;
    }
    if (ch < 0) return FALSE;
    // Posted at the front of the queue, so the character is the next message taken, ahead of
    // anything already waiting. WM_SYSKEYDOWN gives WM_SYSCHAR, and the key's lParam is kept.
    PostLocked(msg->hwnd, msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR, (WPARAM)ch, msg->lParam,
               true);
    return TRUE;
}

LRESULT WINAPI DispatchMessageA(const MSG* msg) {
    if (!msg) return 0;
    // A timer callback runs only if a timer with the same window, id and callback still exists.
    // KillTimer or SetTimer may have run between taking and dispatching. The check runs under the
    // lock, but the call runs outside it.
    if (msg->message == WM_TIMER && msg->lParam) {
        TIMERPROC proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        {
            std::lock_guard<std::recursive_mutex> guard(g_lock);
            bool live = false;
            for (const Timer& t : g_timers)
                if (t.hwnd == msg->hwnd && t.id == msg->wParam && t.proc == proc) live = true;
            if (!live) return 0;
        }
        // The callback's last argument is the tick count at dispatch.
        proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
    }
    // Thread messages have no window to go to and return 0.
    if (!msg->hwnd) return 0;
    return SendMessageA(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT WINAPI SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The procedure is read under the lock and called after releasing it, so other threads are not
    // held while the window procedure runs. An unknown window answers 0, and a null procedure
    // falls to DefWindowProcA.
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
    // A null window posts a thread message; a handle that names no live window fails.
    if (hwnd && !Lookup(hwnd)) return FALSE;
    PostLocked(hwnd, msg, wParam, lParam);
    return TRUE;
}

// The thread id is ignored, because there is only one queue.
BOOL WINAPI PostThreadMessageA(DWORD, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    PostLocked(nullptr, msg, wParam, lParam);
    return TRUE;
}

void WINAPI PostQuitMessage(int exitCode) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // NextMessage reports the quit once every queued message and waiting move has been taken.
    g_quitPosted = true;
    g_quitCode = exitCode;
}

// No accelerator tables exist, so no message is ever consumed here.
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
    // Intervals below 10 ms become 10; for example, 0 fires every 10 ms.
    elapse = std::max<UINT>(elapse, 10);
    // Setting the same window and id again changes the existing timer and restarts its interval
    // instead of adding a second one.
    for (Timer& t : g_timers) {
        if (t.hwnd == hwnd && t.id == id) {
            t.elapse = elapse;
            t.proc = proc;
            t.armedAt = GetTickCount();
            return id ? id : 1;
        }
    }
    g_timers.push_back(Timer{hwnd, id, elapse, proc, GetTickCount()});
    return id ? id : 1;
}

BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR id) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // Both window and id must match exactly; otherwise it answers FALSE.
    for (auto it = g_timers.begin(); it != g_timers.end(); ++it) {
        if (it->hwnd == hwnd && it->id == id) {
            g_timers.erase(it);
            return TRUE;
        }
    }
    return FALSE;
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
    // Any int works as a key: only the low byte indexes the table.
    BYTE s = g_keyState[vk & 0xFF];
    // The down bit becomes 0x8000 and the toggle stays in bit 0. State 0x81 gives 0x8001, which
    // reads as negative.
    return (SHORT)(((s & 0x80) ? 0x8000 : 0) | (s & 1));
}

SHORT WINAPI GetAsyncKeyState(int vk) {
    // Only the down bit is kept. The state is still that of the key messages taken, because
    // pumping only queues messages.
    PlatformPumpEvents();
    return (SHORT)(GetKeyState(vk) & 0x8000);
}

// ---- test controls ----

int TestPendingMessageCount() {
    PlatformPumpEvents();
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // Counts queued messages, waiting moves and a pending quit. Paint and timer messages are made
    // on demand and are not counted.
    return (int)(g_queue.size() + g_moves.size()) + (g_quitPosted ? 1 : 0);
}

void TestFlushMessages() {
    PlatformPumpEvents();
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // Payloads of dropped messages are freed, as when a window is destroyed.
    for (const MSG& m : g_queue)
        DropQueued(m);
    g_queue.clear();
    g_moves.clear();
    g_quitPosted = false;
    // Marks every window valid so no WM_PAINT follows the flush; timers are left running.
    for (Window* w : g_windows)
        w->invalid = false;
}
