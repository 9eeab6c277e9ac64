// The clipboard: CF_TEXT in Shift-JIS over SDL's UTF-8 clipboard.
#include "platform/win32.h"
#include "platform/window_internal.h"
#include "platform/window_shared.h"
#include "platform/text_codec.h"

#include <SDL2/SDL.h>

#include <cstring>

using namespace window_layer;

namespace {

// Set by OpenClipboard and cleared by CloseClipboard; while it is set a second OpenClipboard
// fails, and the data calls below need it set.
bool g_clipboardOpen = false;
// The block last handed out by GetClipboardData or taken by SetClipboardData; each new one frees
// the one before, so a handle from GetClipboardData holds only until the next get, set or empty.
HGLOBAL g_clipboardBlock = nullptr;

} // namespace

BOOL WINAPI OpenClipboard(HWND) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // Fails too when video cannot be brought up, as SDL's clipboard is reached through it.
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
    // Only CF_TEXT is offered; this check needs no open clipboard and takes no lock.
    if (format != CF_TEXT || !PlatformEnsureVideo()) return FALSE;
    return SDL_HasClipboardText() ? TRUE : FALSE;
}

HANDLE WINAPI GetClipboardData(UINT format) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (!g_clipboardOpen || format != CF_TEXT || !SDL_HasClipboardText()) return nullptr;
    char* utf8 = SDL_GetClipboardText();
    // Characters with no Shift-JIS form are dropped, not reported.
    std::string sjis = Utf8ToSjisLossy(utf8 ? utf8 : "");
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
    // A zero size falls back to strlen; otherwise the text ends at the first zero byte inside the
    // block.
    std::string text(p, size ? strnlen(p, size) : strlen(p));
    GlobalUnlock(mem);
    SDL_SetClipboardText(SjisToUtf8Lossy(text.c_str()).c_str());
    // The clipboard owns the block from now on.
    if (g_clipboardBlock && g_clipboardBlock != mem) GlobalFree(g_clipboardBlock);
    g_clipboardBlock = mem;
    return mem;
}
