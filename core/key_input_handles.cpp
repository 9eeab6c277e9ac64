/*
 * Looks up and frees key-input slots in the fixed table. A handle is valid only when
 * DecodeHandleIndex yields an index and that slot is in use with a matching check value. Deleting
 * frees the buffer, zeroes the slot, clears it as the active input and turns the IME off once no
 * slot is in use; deleting all also frees the shared text buffer.
 */
#include "core/key_input_handles.h"

#include "core/handle_table.h"
#include "core/tracked_memory.h"

#include <cstring>

KeyInputSlot g_keyInputSlots[kKeyInputSlotCount];

KeyInputSlot* GetKeyInputSlot(KeyInputHandle handle) {
    // The slots are inline records that keep their own use flag and check value.
    int index = DecodeHandleIndex(handle, HandleType_KeyInput, kKeyInputSlotCount);
    if (index < 0) return nullptr;
    KeyInputSlot* slot = &g_keyInputSlots[index];
    if (slot->used != 1 || slot->check != HandleCheckOf(handle)) return nullptr;
    return slot;
}

int DeleteKeyInput(KeyInputHandle handle) {
    KeyInputSlot* slot = GetKeyInputSlot(handle);
    if (!slot) return -1;
    if (slot->buffer) FreeTrackedMemory(slot->buffer);
    std::memset(slot, 0, sizeof *slot);
    if (activeKeyInput == handle) activeKeyInput = -1;
    for (const KeyInputSlot& s : g_keyInputSlots)
        if (s.used) return 0;
    SetImeEnabled(0);
    return 0;
}

int DeleteAllKeyInputs() {
    for (int i = 0; i < kKeyInputSlotCount; ++i)
        if (g_keyInputSlots[i].used == 1)
            DeleteKeyInput(
                MakeHandle(HandleType_KeyInput, g_keyInputSlots[i].check & (kHandleCheckLimit - 1), i));
    if (g_ime.sharedTextBuffer) {
        FreeTrackedMemory(g_ime.sharedTextBuffer);
        g_ime.sharedTextBuffer = nullptr;
    }
    activeKeyInput = -1;
    return 0;
}
