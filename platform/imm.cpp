// The input method manager over SDL's text editing. SDL reports a composition (its text and cursor) and
// the committed text; it offers no candidate lists, clauses, reading strings or way to set a composition.
// Each composition message carries in wParam the serial of the state it reports; once the message is
// taken from the queue the Imm calls answer with that state, so messages handled late still see theirs.
// A state is kept exactly as long as its message waits in the queue.
// SDL's text input runs only while the input method is enabled (WINNLSEnableIME) and open
// (ImmSetOpenStatus); otherwise the desktop's input method gets no keys and TranslateMessage makes
// the typed characters from the key messages, as on Windows.
#include "platform/imm.h"
#include "platform/imm_internal.h"
#include "platform/text_codec.h"
#include "platform/window_shared.h"

#include <SDL2/SDL.h>

#include <cstring>
#include <deque>
#include <string>

using namespace window_layer;

namespace {

struct ImeSnapshot {
    WPARAM serial = 0;
    std::string composition; // Shift-JIS
    int cursor = 0;          // bytes into the composition
    std::string result;      // Shift-JIS
};

const HIMC kContext = reinterpret_cast<HIMC>(static_cast<uintptr_t>(0x1C0));

// Guarded by g_lock.
int g_enabled = 1;
bool g_open = true;
bool g_composing = false;
HWND g_composingWindow = nullptr;
WPARAM g_serial = 0;
std::deque<ImeSnapshot> g_pending; // posted, not yet taken, in serial order
ImeSnapshot g_current;

void PostComposition(HWND hwnd, ImeSnapshot s, LPARAM flags) {
    s.serial = ++g_serial;
    g_pending.push_back(s);
    PostLocked(hwnd, WM_IME_COMPOSITION, s.serial, flags);
}

// Ends the composition in progress without a result (cancelled, emptied or switched off).
void EndComposition() {
    if (!g_composing) return;
    g_composing = false;
    PostComposition(g_composingWindow, ImeSnapshot{}, GCS_COMPSTR | GCS_CURSORPOS);
    PostLocked(g_composingWindow, WM_IME_ENDCOMPOSITION, 0, 0);
    g_composingWindow = nullptr;
}

bool VideoThread() {
    return g_videoState == 1 && std::this_thread::get_id() == g_videoThread;
}

// Removes a waiting state; its message is gone from the queue. Messages are taken in order unless a
// filter skips some, so the state is nearly always at the front.
bool TakePending(WPARAM serial, ImeSnapshot* out) {
    for (auto it = g_pending.begin(); it != g_pending.end(); ++it) {
        if (it->serial != serial) continue;
        if (out) *out = std::move(*it);
        g_pending.erase(it);
        return true;
    }
    return false;
}

LONG Answer(const std::string& s, LPVOID buffer, DWORD bufferLen) {
    if (!buffer || bufferLen == 0) return (LONG)s.size();
    const DWORD n = bufferLen < s.size() ? bufferLen : (DWORD)s.size();
    memcpy(buffer, s.data(), n);
    return (LONG)n;
}

} // namespace

bool ImeTextInput() {
    return g_enabled && g_open;
}

void ImeApplyTextInput() {
    if (!VideoThread()) return;
    const bool on = ImeTextInput();
    if ((SDL_IsTextInputActive() == SDL_TRUE) == on) return;
    if (on)
        SDL_StartTextInput();
    else
        SDL_StopTextInput();
}

bool ImeTranslateEditing(HWND hwnd, const char* utf8, int cursorChars) {
    if (!ImeTextInput() || !utf8) return false;
    if (!*utf8) {
        EndComposition(); // everything deleted or cancelled by the input method
        return true;
    }
    if (g_composing && g_composingWindow != hwnd) EndComposition();
    if (!g_composing) {
        g_composing = true;
        g_composingWindow = hwnd;
        PostLocked(hwnd, WM_IME_STARTCOMPOSITION, 0, 0);
    }
    // The cursor counts characters; the A interface counts Shift-JIS bytes.
    std::string before;
    const char* p = utf8;
    for (int i = 0; i < cursorChars && *p; i++) {
        const char* start = p++;
        while ((*p & 0xC0) == 0x80)
            p++;
        before.append(start, p);
    }
    ImeSnapshot s;
    s.composition = Utf8ToSjisLossy(utf8);
    s.cursor = (int)Utf8ToSjisLossy(before.c_str()).size();
    PostComposition(hwnd, s, GCS_COMPSTR | GCS_CURSORPOS);
    return true;
}

bool ImeTranslateText(HWND hwnd, const char* utf8) {
    if (!g_composing || !ImeTextInput() || !utf8) return false;
    ImeSnapshot s;
    s.result = Utf8ToSjisLossy(utf8);
    PostComposition(hwnd, s, GCS_COMPSTR | GCS_CURSORPOS | GCS_RESULTSTR);
    PostLocked(hwnd, WM_IME_ENDCOMPOSITION, 0, 0);
    g_composing = false;
    g_composingWindow = nullptr;
    return true;
}

bool ImeComposing() {
    return g_composing;
}

void ImeCompositionTaken(WPARAM serial) {
    ImeSnapshot s;
    if (TakePending(serial, &s)) g_current = std::move(s);
}

void ImeCompositionDropped(WPARAM serial) {
    TakePending(serial, nullptr);
}

// The window is ignored: one thread owns the windows, and the switch holds for all of them.
BOOL WINAPI WINNLSEnableIME(HWND, BOOL enable) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    const int was = g_enabled;
    g_enabled = enable ? 1 : 0;
    if (!g_enabled && g_composing) {
        if (VideoThread()) SDL_ClearComposition();
        EndComposition();
    }
    ImeApplyTextInput(); // off the window thread, the next look at the events applies it
    return was ? TRUE : FALSE;
}

HIMC WINAPI ImmGetContext(HWND hwnd) {
    return hwnd ? kContext : nullptr;
}

BOOL WINAPI ImmReleaseContext(HWND, HIMC himc) {
    return himc == kContext ? TRUE : FALSE;
}

HWND WINAPI ImmGetDefaultIMEWnd(HWND) {
    return nullptr;
}

LONG WINAPI ImmGetCompositionStringA(HIMC himc, DWORD index, LPVOID buffer, DWORD bufferLen) {
    if (himc != kContext) return IMM_ERROR_GENERAL;
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    switch (index) {
    case GCS_COMPSTR:
        return Answer(g_current.composition, buffer, bufferLen);
    case GCS_RESULTSTR:
        return Answer(g_current.result, buffer, bufferLen);
    case GCS_CURSORPOS:
        return g_current.cursor;
    case GCS_COMPCLAUSE:
    case GCS_COMPATTR:
    case GCS_COMPREADSTR:
        return 0; // SDL reports no clauses, attributes or reading
    default:
        return IMM_ERROR_GENERAL;
    }
}

BOOL WINAPI ImmSetCompositionStringA(HIMC, DWORD, LPVOID, DWORD, LPVOID, DWORD) {
    return FALSE; // SDL cannot set a composition
}

DWORD WINAPI ImmGetCandidateListA(HIMC, DWORD, LPCANDIDATELIST, DWORD) {
    return 0; // SDL does not expose the candidates
}

BOOL WINAPI ImmGetOpenStatus(HIMC himc) {
    if (himc != kContext) return FALSE;
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    return g_open ? TRUE : FALSE;
}

// The open status is the context's own; SDL's text input follows it only while the input method
// is enabled.
BOOL WINAPI ImmSetOpenStatus(HIMC himc, BOOL open) {
    if (himc != kContext) return FALSE;
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    const bool was = g_open;
    g_open = open != FALSE;
    if (!g_open && g_composing) {
        if (VideoThread()) SDL_ClearComposition();
        EndComposition();
    }
    ImeApplyTextInput();
    if (was != g_open && g_active) PostLocked(ToHwnd(g_active), WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0);
    return TRUE;
}

BOOL WINAPI ImmNotifyIME(HIMC himc, DWORD action, DWORD index, DWORD) {
    if (himc != kContext || action != NI_COMPOSITIONSTR || index != CPS_CANCEL) return FALSE;
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (VideoThread()) SDL_ClearComposition();
    EndComposition();
    return TRUE;
}
