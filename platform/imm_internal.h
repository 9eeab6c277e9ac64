// Layer-internal: the input method's side of the SDL event translation. The caller holds g_lock.
#pragma once

#include "platform/win32_types.h"

// A key message whose character comes as a text event of its own (SDL's text input was on when the
// key went down): TranslateMessage makes no printable character for it. A bit Windows reserves.
constexpr LPARAM kKeyCharacterFromText = (LPARAM)1 << 25;

// Whether SDL's text input should run: the input method is enabled and open. While it does not,
// the desktop's input method leaves the keys alone, text events are ignored and TranslateMessage
// makes the characters from the keys.
bool ImeTextInput();
// Starts or stops SDL's text input to match ImeTextInput (window thread only; elsewhere nothing).
void ImeApplyTextInput();
// A composition from SDL's text editing (UTF-8, cursor in characters). Posts the composition messages
// while the input method is enabled; false when it is off and the event means nothing.
bool ImeTranslateEditing(HWND hwnd, const char* utf8, int cursorChars);
// Committed text: during a composition it becomes the composition's result (true); otherwise the
// caller posts it as typed characters (false).
bool ImeTranslateText(HWND hwnd, const char* utf8);
// Whether a composition is in progress (its keys go to the input method).
bool ImeComposing();
// A composition message was taken from the queue: the Imm calls now answer for it.
void ImeCompositionTaken(WPARAM serial);
// A composition message left the queue without being taken (its window went, or a test flushed it).
void ImeCompositionDropped(WPARAM serial);
