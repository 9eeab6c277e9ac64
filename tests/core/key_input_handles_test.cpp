/*
 * Checks that a key-input slot is found only through a handle whose family, check value and index
 * all match. Deleting a slot clears it, its buffer and the active handle. Deleting the last live
 * slot also switches the input method off and frees the shared text buffer. The tracked-memory
 * block count taken first must match at the end, so every buffer allocated here has to be freed by
 * the deletes.
 */
#include "core/handle_table.h"
#include "core/key_input_handles.h"
#include "core/tracked_memory.h"

#include <gtest/gtest.h>

namespace {
// Fills slot `index` by hand with a tracked 32-byte buffer and returns the handle that names it.
KeyInputHandle makeSlot(int index, int check) {
    KeyInputSlot& s = g_keyInputSlots[index];
    s.used = 1;
    s.check = check;
    s.buffer = static_cast<char*>(AllocTrackedMemory(32, "", 0));
    return MakeHandle(HandleType_KeyInput, check, index);
}

TEST(KeyInputHandles, DeleteFreesTheSlotAndClearsTheActiveHandle) {
    int32_t blocks = GetTrackedMemoryTotals().blockCount;
    KeyInputHandle a = makeSlot(0, 3);
    KeyInputHandle b = makeSlot(7, 9);
    EXPECT_EQ(a, 0x38030000);
    EXPECT_EQ(GetKeyInputSlot(b), &g_keyInputSlots[7]);
    EXPECT_EQ(GetKeyInputSlot(MakeHandle(HandleType_KeyInput, 8, 7)), nullptr); // stale check
    EXPECT_EQ(GetKeyInputSlot(MakeHandle(HandleType_Font, 9, 7)), nullptr);     // other family
    EXPECT_EQ(GetKeyInputSlot(MakeHandle(HandleType_KeyInput, 0, 256)), nullptr);
    activeKeyInput = b;
    g_ime.imeEnabled = 1;
    EXPECT_EQ(DeleteKeyInput(b), 0);
    EXPECT_EQ(g_ime.imeEnabled, 1); // another string is still there
    EXPECT_EQ(activeKeyInput, -1);
    EXPECT_EQ(g_keyInputSlots[7].used, 0);
    EXPECT_EQ(g_keyInputSlots[7].buffer, nullptr);
    // The slot is already free, so a second delete of the same handle finds nothing and returns
    // -1.
    EXPECT_EQ(DeleteKeyInput(b), -1);
    activeKeyInput = a;
    g_ime.sharedTextBuffer = static_cast<char*>(AllocTrackedMemory(64, "", 0));
    EXPECT_EQ(DeleteAllKeyInputs(), 0);
    EXPECT_EQ(g_ime.imeEnabled, 0); // the last one switched the input method off
    EXPECT_EQ(g_keyInputSlots[0].used, 0);
    EXPECT_EQ(g_ime.sharedTextBuffer, nullptr);
    EXPECT_EQ(activeKeyInput, -1);
    EXPECT_EQ(GetTrackedMemoryTotals().blockCount, blocks);
}
} // namespace
