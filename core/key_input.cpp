// Typed characters, key-input string editing and the input-method editor.
#include "core/key_input.h"
#include "core/key_input_handles.h"

#include "core/byte_string.h"
#include "core/engine.h"
#include "core/input.h"
#include "core/log.h"
#include "core/message_pump.h"
#include "core/time_functions.h"
#include "core/tracked_memory.h"
#include "core/window.h"
#include "platform/imm.h"

#include <cstring>

// Ring of typed bytes filled by PushTypedChar and drained by GetTypedChar; a two-byte character
// sits in it as two consecutive bytes.
TypedCharQueue g_typedChars;
ImeState g_ime;
CaretBlink g_caret;
KeyInputHandle activeKeyInput = -1;

namespace {

bool IsLead(const char* p) {
    return IsLeadByteInCharset(reinterpret_cast<const uint8_t*>(p), g_engineCharset) != 0;
}

void RestartCaret() {
    g_caret.lastRestart = timeGetTime();
    g_caret.visible = 1;
}

// Byte offset of the character that ends at `pos`, found by walking from the start.
int PreviousCharStart(const char* s, int pos) {
    // The walk starts at offset 0 because a trail byte can have a lead-byte value, so stepping
    // back one byte cannot tell where a character begins; a lead byte followed by NUL counts as
    // one byte. Example: "a" then a two-byte character at 1 and 2, pos 3 steps 0, 1, 3 and returns
    // 1.
    int i = 0, last = 0;
    while (i < pos) {
        last = i;
        i += (IsLead(s + i) && s[i + 1]) ? 2 : 1;
    }
    return last;
}

// Size of the character starting at pos: 0 at or past length, 2 for a lead byte whose trail lies
// inside length, otherwise 1.
int CharSizeAt(const char* s, int pos, int length) {
    if (pos >= length) return 0;
    return (IsLead(s + pos) && pos + 1 < length) ? 2 : 1;
}

// A selection whose ends are equal counts as none, so copy and the Backspace and Delete branches
// treat it as no selection.
bool HasSelection(const KeyInputSlot* k) {
    return k->selectionStart >= 0 && k->selectionEnd >= 0 && k->selectionStart != k->selectionEnd;
}

// Orders and clamps the two ends, removes the bytes between them and puts the cursor at the lower
// end. Only an unset end stops it, so an empty selection still moves the cursor there and is
// cleared; ConsumeChar calls it before every insert.
void DeleteSelection(KeyInputSlot* k) {
    if (k->selectionStart < 0 || k->selectionEnd < 0) return;
    int lo = k->selectionStart < k->selectionEnd ? k->selectionStart : k->selectionEnd;
    int hi = k->selectionStart < k->selectionEnd ? k->selectionEnd : k->selectionStart;
    if (lo < 0) lo = 0;
    if (hi > k->length) hi = k->length;
    if (lo > hi) lo = hi;
    memmove(k->buffer + lo, k->buffer + hi, (size_t)(k->length - hi));
    k->length -= hi - lo;
    k->buffer[k->length] = 0;
    k->cursor = lo;
    k->selectionStart = k->selectionEnd = -1;
    if (k->keptPosition > k->length) k->keptPosition = k->length;
}

void CopySelection(const KeyInputSlot* k) {
    if (!HasSelection(k)) return;
    int lo = k->selectionStart < k->selectionEnd ? k->selectionStart : k->selectionEnd;
    int hi = k->selectionStart < k->selectionEnd ? k->selectionEnd : k->selectionStart;
    if (hi > k->length) hi = k->length;
    if (lo >= hi) return;
    char* text = static_cast<char*>(TRACKED_ALLOC((uint32_t)(hi - lo + 1)));
    if (!text) return;
    memcpy(text, k->buffer + lo, (size_t)(hi - lo));
    text[hi - lo] = 0;
    SetClipboardText(text);
    FreeTrackedMemory(text);
}

// Removes size bytes at pos and shifts the tail with its NUL, hence the +1; out-of-range requests
// do nothing, and the caller moves the cursor.
void DeleteAt(KeyInputSlot* k, int pos, int size) {
    if (size <= 0 || pos < 0 || pos + size > k->length) return;
    memmove(k->buffer + pos, k->buffer + pos + size, (size_t)(k->length - pos - size + 1));
    k->length -= size;
    if (k->keptPosition > k->length) k->keptPosition = k->length;
}

// Pasted bytes go through the typed-character queue, so ConsumeChar edits them on the next drain
// under the same numbersOnly, singleByteOnly and length rules as typing; bytes that find the queue
// full are dropped.
void Paste() {
    int size = GetClipboardText(nullptr);
    if (size <= 0) return;
    char* text = static_cast<char*>(TRACKED_ALLOC((uint32_t)size));
    if (!text) return;
    // The text only: its control codes would act as editing keys (a paste code pasting again).
    if (GetClipboardText(text) == 0)
        for (const char* p = text; *p; ++p)
            if ((uint8_t)*p >= 0x20) PushTypedChar((uint8_t)*p);
    FreeTrackedMemory(text);
}

// With shift, a missing selection is anchored at the old cursor and its end follows the target;
// without shift the selection fields stay unchanged and only the cursor moves.
void MoveWithSelection(KeyInputSlot* k, int to, bool shift) {
    if (shift) {
        if (k->selectionStart < 0) k->selectionStart = k->cursor;
        k->selectionEnd = to;
    }
    k->cursor = to;
}

void Insert(KeyInputSlot* k, const uint8_t* c, int size) {
    // Numbers-only input takes single bytes: digits anywhere, '-' only at offset 0, and '.' only
    // while the text has none.
    if (k->numbersOnly) {
        if (size != 1) return;
        bool ok = (c[0] >= '0' && c[0] <= '9') || (c[0] == '-' && k->cursor == 0) ||
                  (c[0] == '.' && !memchr(k->buffer, '.', (size_t)k->length));
        if (!ok) return;
    }
    if (k->singleByteOnly && size == 2) return;
    if (size > k->maxLength) return; // could never fit
    // When full, whole characters are dropped from the end of the text instead of refusing the
    // input, and the cursor is pulled back if it stood at or past the cut. Example: maxLength 4,
    // "abcd", cursor 2: typing x drops d, giving "abxc" with cursor 3.
    while (k->length + size > k->maxLength && k->length > 0) {
        int start = PreviousCharStart(k->buffer, k->length);
        bool atEnd = k->cursor >= k->length;
        k->length = start;
        k->buffer[k->length] = 0;
        if (atEnd || k->cursor > k->length) k->cursor = k->length;
    }
    memmove(k->buffer + k->cursor + size, k->buffer + k->cursor, (size_t)(k->length - k->cursor + 1));
    memcpy(k->buffer + k->cursor, c, (size_t)size);
    k->cursor += size;
    k->length += size;
}

void ConsumeChar(KeyInputSlot* k, const uint8_t* c, int size) {
    // Shift is read from the live keyboard state when the byte is processed, not when it was
    // queued.
    bool shift = QueryKeyDown(DIK_LSHIFT) || QueryKeyDown(DIK_RSHIFT);
    if (size == 1) {
        switch (c[0]) {
        case TypedCode_Copy:
            CopySelection(k);
            return;
        case TypedCode_Cut:
            CopySelection(k);
            DeleteSelection(k);
            return;
        case TypedCode_Backspace:
            // Backspace removes the selection if any, else the whole character before the cursor.
            if (HasSelection(k)) {
                DeleteSelection(k);
            } else if (k->cursor > 0) {
                int start = PreviousCharStart(k->buffer, k->cursor);
                DeleteAt(k, start, k->cursor - start);
                k->cursor = start;
            }
            return;
        case TypedCode_Delete:
            if (HasSelection(k)) {
                if (shift) CopySelection(k);
                DeleteSelection(k);
            } else {
                DeleteAt(k, k->cursor, CharSizeAt(k->buffer, k->cursor, k->length));
            }
            return;
        case TypedCode_Paste:
            Paste();
            return;
        case TypedCode_Enter:
            // Setting done ends the drain loop in ProcessKeyInputFrame; bytes still queued stay
            // there.
            k->done = 1;
            return;
        case TypedCode_Escape:
            // Escape is ignored unless cancelling is allowed; a cancel also marks the input done.
            if (k->cancelAllowed) {
                k->cancelled = 1;
                k->done = 1;
            }
            return;
        case TypedCode_End:
        case TypedCode_Home: {
            int to = c[0] == TypedCode_End ? k->length : 0;
            if (!shift) {
                k->selectionStart = k->selectionEnd = -1;
                k->cursor = to;
            } else {
                MoveWithSelection(k, to, true);
            }
            return;
        }
        case TypedCode_Right:
            if (k->cursor < k->length)
                MoveWithSelection(k, k->cursor + CharSizeAt(k->buffer, k->cursor, k->length), shift);
            return;
        case TypedCode_Left:
            if (k->cursor > 0) MoveWithSelection(k, PreviousCharStart(k->buffer, k->cursor), shift);
            return;
        case TypedCode_Tab:
        case TypedCode_Up:
        case TypedCode_Down:
            return;
        default:
            break;
        }
    }
    // Every other byte or two-byte character replaces the selection, if any, and is inserted at
    // the cursor.
    DeleteSelection(k);
    Insert(k, c, size);
}

// Trims the IME composition to the smaller of the room left in the string (with limitToSpaceLeft)
// and maxCompositionLength (when positive), cutting on character boundaries, then writes it back
// to the IME. Example: maxLength 10, length 8, three two-byte characters give allowed 2 and keep
// one.
void LimitComposition(const KeyInputSlot* k) {
    if (!g_ime.composing || (!g_ime.limitToSpaceLeft && g_ime.maxCompositionLength <= 0)) return;
    int allowed = 0x7FFFFFFF;
    if (g_ime.limitToSpaceLeft) allowed = k->maxLength - k->length;
    if (g_ime.maxCompositionLength > 0 && g_ime.maxCompositionLength < allowed)
        allowed = g_ime.maxCompositionLength;
    int len = (int)strnlen(g_ime.compositionString, sizeof(g_ime.compositionString));
    if (len <= allowed) return;
    int cut = 0;
    while (cut < len) {
        int size = CharSizeAt(g_ime.compositionString, cut, len);
        if (cut + size > allowed) break;
        cut += size;
    }
    g_ime.compositionString[cut] = 0;
    HWND w = GetMainHwnd();
    if (HIMC imc = ImmGetContext(w)) {
        ImmSetCompositionStringA(imc, SCS_SETSTR, g_ime.compositionString, (DWORD)cut, nullptr, 0);
        ImmReleaseContext(w, imc);
    }
}

// Runs the remaining restore steps in one call, from restoreStep up to 4: save and cancel the
// composition, close the IME, reopen it, then reopen and set the saved composition again. Starting
// past step 1 keeps whatever savedComposition already holds; restoreStep ends at 0.
void RestoreIme() {
    HWND w = GetMainHwnd();
    HIMC imc = ImmGetContext(w);
    while (g_ime.restoreStep >= 1 && g_ime.restoreStep <= 4) {
        switch (g_ime.restoreStep) {
        case 1:
            memcpy(g_ime.savedComposition, g_ime.compositionString, sizeof(g_ime.savedComposition));
            if (imc) ImmNotifyIME(imc, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
            break;
        case 2:
            if (imc) ImmSetOpenStatus(imc, FALSE);
            break;
        case 3:
            if (imc) ImmSetOpenStatus(imc, TRUE);
            break;
        case 4:
            if (imc) {
                ImmSetOpenStatus(imc, TRUE);
                ImmSetCompositionStringA(
                    imc, SCS_SETSTR, g_ime.savedComposition,
                    (DWORD)strnlen(g_ime.savedComposition, sizeof(g_ime.savedComposition)), nullptr, 0);
            }
            break;
        }
        ++g_ime.restoreStep;
    }
    g_ime.restoreStep = 0;
    if (imc) ImmReleaseContext(w, imc);
}

// Fetches the first candidate list with two calls, size first. When the size is 0 the old list is
// kept and the failure logged; an allocation failure ends the program, and a failed second call
// leaves no list.
void FetchCandidates(HWND window) {
    HIMC imc = ImmGetContext(window);
    DWORD size = imc ? ImmGetCandidateListA(imc, 0, nullptr, 0) : 0;
    if (size == 0) {
        AppendLogFormat("漢字変換候補のデータサイズが０でした  DefHWND:%x IMC:%x\n",
                        (unsigned)(uintptr_t)ImmGetDefaultIMEWnd(window), (unsigned)(uintptr_t)imc);
        if (imc) ImmReleaseContext(window, imc);
        return;
    }
    if (g_ime.candidateList) FreeTrackedMemory(g_ime.candidateList);
    g_ime.candidateList = TRACKED_ALLOC(size);
    if (!g_ime.candidateList)
        ExitWithFatalErrorFormat(
            "漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )",
            (int)size);
    g_ime.candidateListSize = (int)size;
    if (ImmGetCandidateListA(imc, 0, static_cast<LPCANDIDATELIST>(g_ime.candidateList), size) == 0) {
        FreeTrackedMemory(g_ime.candidateList);
        g_ime.candidateList = nullptr;
        g_ime.candidateListSize = 0;
        AppendLogFormat("漢字変換候補の取得に失敗しました  BufSize:%d\n", (int)size);
    }
    ImmReleaseContext(window, imc);
}

void FreeCandidates() {
    if (g_ime.candidateList) FreeTrackedMemory(g_ime.candidateList);
    g_ime.candidateList = nullptr;
    g_ime.candidateListSize = 0;
}

void FetchString(HIMC imc, DWORD index, char* out, size_t capacity) {
    // Reads at most capacity-1 bytes so the terminator fits; a negative result yields an empty
    // string.
    LONG n = ImmGetCompositionStringA(imc, index, out, (DWORD)(capacity - 1));
    if (n < 0) n = 0;
    if ((size_t)n > capacity - 1) n = (LONG)(capacity - 1);
    out[n] = 0;
}

} // namespace

int InitKeyInputSystem() {
    AppendLogText("文字コードバッファの初期化を行います... ");
    memset(&g_typedChars, 0, sizeof(g_typedChars));
    // Each slot's buffer, and later the candidate list, is freed before its record is zeroed,
    // since the memset would drop the pointers.
    for (KeyInputSlot& slot : g_keyInputSlots) {
        if (slot.buffer) FreeTrackedMemory(slot.buffer);
        memset(&slot, 0, sizeof(slot));
    }
    if (g_ime.candidateList) FreeTrackedMemory(g_ime.candidateList);
    memset(&g_ime, 0, sizeof(g_ime));
    activeKeyInput = -1;
    g_caret.lastRestart = 0;
    g_caret.interval = 500;
    g_caret.visible = 1;
    AppendLogText("完了しました\n");
    return 0;
}

int IsTypedCharQueueFull() {
    // Full when writeIndex is one behind readIndex, so the ring holds kTypedCharQueueSize-1 bytes
    // and equal indices always mean empty.
    return (g_typedChars.writeIndex + 1) % kTypedCharQueueSize == g_typedChars.readIndex ? 1 : 0;
}

int PushTypedChar(uint8_t c) {
    if (IsTypedCharQueueFull()) return -1;
    g_typedChars.bytes[g_typedChars.writeIndex] = c;
    g_typedChars.writeIndex = (g_typedChars.writeIndex + 1) % kTypedCharQueueSize;
    return 0;
}

namespace {
// Editing keys by virtual key, with the control code each puts into the queue.
const struct {
    WPARAM virtualKey;
    uint8_t code;
} kEditingKeys[] = {
    {VK_DELETE, TypedCode_Delete}, {VK_LEFT, TypedCode_Left},    {VK_RIGHT, TypedCode_Right},
    {VK_UP, TypedCode_Up},         {VK_DOWN, TypedCode_Down},    {VK_HOME, TypedCode_Home},
    {VK_END, TypedCode_End},       {VK_PRIOR, TypedCode_PageUp}, {VK_NEXT, TypedCode_PageDown},
};
} // namespace

uint8_t EditingKeyCode(WPARAM virtualKey) {
    for (const auto& key : kEditingKeys)
        if (key.virtualKey == virtualKey) return key.code;
    return 0;
}

int IsEditingKeyCode(uint8_t c) {
    for (const auto& key : kEditingKeys)
        if (key.code == c) return 1;
    return 0;
}

int GetTypedChar(uint8_t out[2], int consume) {
    out[0] = out[1] = 0;
    TypedCharQueue& q = g_typedChars;
    if (q.readIndex == q.writeIndex) return 0;
    int read = q.readIndex;
    uint8_t first = q.bytes[read];
    read = (read + 1) % kTypedCharQueueSize;
    int taken = 1;
    out[0] = first;
    // Editing-key codes are checked first so they are never paired with the next byte; a lead byte
    // is taken with its trail.
    if (!IsEditingKeyCode(first) && IsLeadByteInCharset(&first, g_engineCharset)) {
        // If the trail byte is not queued yet, nothing is read and the lead byte waits for a later
        // call, so a character is never split.
        if (read == q.writeIndex) {
            out[0] = 0;
            return 0; // the second byte has not arrived yet
        }
        out[1] = q.bytes[read];
        read = (read + 1) % kTypedCharQueueSize;
        taken = 2;
    }
    // With consume 0 the bytes are only peeked: readIndex stays put and the next call returns the
    // same character.
    if (consume) q.readIndex = read;
    return taken;
}

int SetImeEnabled(int flag) {
    if (flag == g_ime.imeEnabled) return 0;
    g_ime.imeEnabled = flag;
    WINNLSEnableIME(GetMainHwnd(), flag ? TRUE : FALSE);
    if (!flag) {
        FreeCandidates();
        g_ime.compositionString[0] = 0;
        g_ime.composing = 0;
    }
    return 0;
}

LRESULT HandleImeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    RestartCaret();
    switch (message) {
    case WM_IME_STARTCOMPOSITION:
        g_ime.composing = 1;
        g_ime.compositionCursor = 0;
        return 0;
    case WM_IME_ENDCOMPOSITION:
        g_ime.compositionString[0] = 0;
        g_ime.composing = 0;
        return 0;
    case WM_IME_COMPOSITION: {
        HIMC imc = ImmGetContext(window);
        if (!imc) return 0;
        if (lParam & GCS_COMPSTR)
            FetchString(imc, GCS_COMPSTR, g_ime.compositionString, sizeof(g_ime.compositionString));
        // Result bytes go through the queue one by one, so GetTypedChar pairs two-byte characters
        // again; the composition is read again because a result changes it.
        if (lParam & GCS_RESULTSTR) {
            char result[1024];
            FetchString(imc, GCS_RESULTSTR, result, sizeof(result));
            for (const char* p = result; *p; ++p)
                PushTypedChar((uint8_t)*p);
            FetchString(imc, GCS_COMPSTR, g_ime.compositionString, sizeof(g_ime.compositionString));
        }
        if (lParam & GCS_CURSORPOS) {
            // The cursor position comes back as a byte offset in the return value and is turned
            // into a character count.
            LONG bytes = ImmGetCompositionStringA(imc, GCS_CURSORPOS, nullptr, 0);
            if (bytes < 0) bytes = 0;
            g_ime.compositionCursor = CountCharsInBytes(g_ime.compositionString, (int)bytes);
        }
        if (lParam & GCS_COMPCLAUSE) {
            LONG bytes =
                ImmGetCompositionStringA(imc, GCS_COMPCLAUSE, g_ime.clauseInfo, sizeof(g_ime.clauseInfo));
            if (bytes < 0) bytes = 0;
            if (bytes > (LONG)sizeof(g_ime.clauseInfo)) bytes = sizeof(g_ime.clauseInfo);
            g_ime.clauseCount = (int)(bytes / 4);
        }
        ImmReleaseContext(window, imc);
        return 0;
    }
    case WM_IME_NOTIFY:
        switch (wParam) {
        case IMN_OPENCANDIDATE:
        case IMN_CHANGECANDIDATE:
        case IMN_SETCANDIDATEPOS:
            FetchCandidates(window);
            return 0;
        case IMN_CLOSECANDIDATE:
            FreeCandidates();
            return 0;
        case IMN_SETOPENSTATUS: {
            // openStatusBusy stops re-entry, since the pump below can deliver another open-status
            // notice. After default handling, messages are pumped until DispatchPendingMessages
            // returns non-zero or 2000 GetMicrosecondCount units pass, then the open state is
            // recorded.
            if (g_ime.openStatusBusy) return 0;
            g_ime.openStatusBusy = 1;
            LRESULT r = DefWindowProcA(window, message, wParam, lParam);
            int64_t start = GetMicrosecondCount(0);
            while (GetMicrosecondCount(0) - start < 2000) {
                if (DispatchPendingMessages() != 0) break;
            }
            HIMC imc = ImmGetContext(window);
            g_ime.imeWasOpen = imc ? ImmGetOpenStatus(imc) : 0;
            if (imc) ImmReleaseContext(window, imc);
            g_ime.openStatusBusy = 0;
            return r;
        }
        default:
            return DefWindowProcA(window, message, wParam, lParam);
        }
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

int ProcessKeyInputFrame() {
    // Pending IME restore steps run first, even with no active input; afterwards -1 means an
    // invalid handle or a slot without buffer, and a finished slot is left alone.
    if (g_ime.restoreStep >= 1 && g_ime.restoreStep <= 4) RestoreIme();
    if (activeKeyInput == -1) return 0;
    KeyInputSlot* k = GetKeyInputSlot(activeKeyInput);
    if (!k) return -1;
    if (k->done) return 0;
    if (!k->buffer) return -1;
    LimitComposition(k);
    uint8_t c[2];
    int n;
    while (!k->done && (n = GetTypedChar(c, 1)) > 0) {
        RestartCaret();
        ConsumeChar(k, c, n);
    }
    return 0;
}

// Counts characters in the first n bytes, stopping at NUL; a lead byte whose trail lies outside n
// counts alone. Example: "a" then a two-byte character, n 2 and n 3 both give 2.
int CountCharsInBytes(const char* s, int n) {
    int count = 0;
    for (int i = 0; i < n && s[i];) {
        i += (IsLead(s + i) && i + 1 < n && s[i + 1]) ? 2 : 1;
        ++count;
    }
    return count;
}
