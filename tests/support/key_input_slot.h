// A key-input string placed in slot 0 and made the active one, as creating it through the engine would.
#pragma once

#include "core/handle_table.h"
#include "core/key_input.h"
#include "core/key_input_handles.h"
#include "core/tracked_memory.h"

namespace keyinputslot {

// Fills slot 0 with an empty string of up to `maxLength` bytes and makes it the active key input.
inline KeyInputSlot& PlaceActive(int maxLength) {
    KeyInputSlot& s = g_keyInputSlots[0];
    s = KeyInputSlot{};
    s.used = 1;
    s.check = 1;
    s.maxLength = maxLength;
    s.selectionStart = s.selectionEnd = -1;
    s.buffer = static_cast<char*>(AllocTrackedMemoryZeroed(s.maxLength + 1, "", 0));
    activeKeyInput = MakeHandle(HandleType_KeyInput, 1, 0);
    return s;
}

} // namespace keyinputslot
