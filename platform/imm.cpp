// The input method manager over SDL's text editing. SDL reports a composition (its text and cursor) and
// the committed text; it offers no candidate lists, clauses, reading strings or way to set a composition.
// Each composition message carries in wParam the serial of the state it reports; once the message is
// taken from the queue the Imm calls answer with that state, so messages handled late still see theirs.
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

constexpr size_t kMaxPending = 256;
const HIMC kContext = reinterpret_cast<HIMC>(static_cast<uintptr_t>(0x1C0));

// Guarded by g_lock.
int g_enabled = 1;
bool g_composing = false;
HWND g_composingWindow = nullptr;
WPARAM g_serial = 0;
std::deque<ImeSnapshot> g_pending; // posted, not yet taken
ImeSnapshot g_current;

void PostComposition(HWND hwnd, ImeSnapshot s, LPARAM flags) {
    s.serial = ++g_serial;
    if (g_pending.size() >= kMaxPending) g_pending.pop_front();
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

LONG Answer(const std::string& s, LPVOID buffer, DWORD bufferLen) {
    if (!buffer || bufferLen == 0) return (LONG)s.size();
    const DWORD n = bufferLen < s.size() ? bufferLen : (DWORD)s.size();
    memcpy(buffer, s.data(), n);
    return (LONG)n;
}

} // namespace

bool ImeTranslateEditing(HWND hwnd, const char* utf8, int cursorChars) {
    if (!g_enabled || !utf8) return false;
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
    if (!g_composing || !g_enabled || !utf8) return false;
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
    while (!g_pending.empty()) {
        ImeSnapshot s = std::move(g_pending.front());
        g_pending.pop_front();
        if (s.serial == serial) {
            g_current = std::move(s);
            return;
        }
    }
}

BOOL WINAPI WINNLSEnableIME(HWND, BOOL enable) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    const int was = g_enabled;
    g_enabled = enable ? 1 : 0;
    if (!g_enabled && g_composing) {
        if (VideoThread()) SDL_ClearComposition();
        EndComposition();
    }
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
    return VideoThread() && SDL_IsTextInputActive() ? TRUE : FALSE;
}

BOOL WINAPI ImmSetOpenStatus(HIMC himc, BOOL open) {
    if (himc != kContext) return FALSE;
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (!VideoThread()) return FALSE;
    const bool was = SDL_IsTextInputActive();
    if (open) {
        SDL_StartTextInput();
    } else {
        if (g_composing) EndComposition();
        SDL_StopTextInput();
    }
    if (was != (open != FALSE) && g_active) PostLocked(ToHwnd(g_active), WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0);
    return TRUE;
}

BOOL WINAPI ImmNotifyIME(HIMC himc, DWORD action, DWORD index, DWORD) {
    if (himc != kContext || action != NI_COMPOSITIONSTR || index != CPS_CANCEL) return FALSE;
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (VideoThread()) SDL_ClearComposition();
    EndComposition();
    return TRUE;
}
