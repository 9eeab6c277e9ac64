// Layer-internal: the input method's side of the SDL event translation. The caller holds g_lock.
#pragma once

#include "platform/win32_types.h"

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
