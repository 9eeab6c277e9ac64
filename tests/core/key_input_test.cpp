// The typed-character queue and key-input string editing.
#include "core/byte_string.h"
#include "core/handle_table.h"
#include "core/input.h"
#include "core/key_input.h"
#include "core/key_input_handles.h"
#include "core/tracked_memory.h"
#include "core/window.h"
#include "tests/support/engine_window.h"
#include "tests/support/key_input_slot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(TypedChars, QueueHolds1024BytesAndRefusesMore) {
    InitKeyInputSystem();
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(PushTypedChar((uint8_t)('a' + i % 26)), 0) << i;
    EXPECT_EQ(PushTypedChar('x'), -1);
    uint8_t c[2];
    EXPECT_EQ(GetTypedChar(c, 0), 1);
    EXPECT_EQ(c[0], 'a');
    EXPECT_EQ(GetTypedChar(c, 1), 1); // peeking did not consume
    EXPECT_EQ(c[0], 'a');
    EXPECT_EQ(PushTypedChar('x'), 0);
}

TEST(TypedChars, ALeadByteWaitsForItsSecondByte) {
    g_engineCharset = 1;
    InitKeyInputSystem();
    uint8_t c[2];
    PushTypedChar(0x82);
    EXPECT_EQ(GetTypedChar(c, 1), 0);
    PushTypedChar(0xA0);
    EXPECT_EQ(GetTypedChar(c, 1), 2);
    EXPECT_EQ(c[0], 0x82);
    EXPECT_EQ(c[1], 0xA0);
    PushTypedChar(0x10); // an editing code is never a lead byte
    EXPECT_EQ(GetTypedChar(c, 1), 1);
    EXPECT_EQ(CountCharsInBytes("aあb", 3), 2);
    EXPECT_EQ(CountCharsInBytes("aあb", 10), 3);
}

// A key-input string in slot 0, fed through the typed-character queue.
class KeyInputString : public ::testing::Test {
  protected:
    void SetUp() override {
        g_engineCharset = 1;
        InitKeyInputSystem();
        g_input = InputState{};
        g_input.directInput = INPUT_WITHOUT_DIRECTINPUT; // Shift is read from the key table below
        keyinputslot::PlaceActive(8);
    }
    void TearDown() override {
        DeleteAllKeyInputs();
        g_input = InputState{};
    }
    KeyInputSlot& slot() { return g_keyInputSlots[0]; }
    void Type(const std::string& bytes, bool shift = false) {
        g_input.keyState.keys[0x2A] = shift ? 0x80 : 0;
        for (unsigned char c : bytes)
            PushTypedChar(c);
        EXPECT_EQ(ProcessKeyInputFrame(), 0);
        g_input.keyState.keys[0x2A] = 0;
    }
    std::string text() { return std::string(slot().buffer, slot().length); }
};

TEST_F(KeyInputString, EditingKeys) {
    struct Case {
        const char* keys;
        bool shift;
        const char* text;
        int cursor;
    } cases[] = {
        {"abc", false, "abc", 3},
        {"\x1D\x08", false, "ac", 1}, // Left, Backspace
        {"\x1A\x10", false, "c", 0},  // Home, Delete
        {"xy\x19", false, "xyc", 3},  // insert at the start, End
        {"\x1D\x1D", true, "xyc", 1}, // Shift+Left twice selects "yc"
        {"Z", false, "xZ", 2},        // typing replaces the selection
        {"\x1A\x19", false, "xZ", 2},
        {"あい", false, "xZあい", 6},
        {"\x08", false, "xZあ", 4},         // Backspace takes the whole two-byte character
        {"\x1D\x1D", false, "xZあ", 1},     // Left steps over it whole
        {"\x09\x1E\x1F", false, "xZあ", 1}, // ignored
    };
    for (const Case& c : cases) {
        Type(c.keys, c.shift);
        EXPECT_EQ(text(), c.text) << c.keys;
        EXPECT_EQ(slot().cursor, c.cursor) << c.keys;
    }
    Type("\r");
    EXPECT_EQ(slot().done, 1);
    Type("q");
    EXPECT_EQ(text(), "xZあ"); // a finished string takes nothing more
}

TEST_F(KeyInputString, BackspaceAfterATwoByteCharacterWithALeadLikeSecondByte) {
    Type("＝a"); // 81 81 61: the byte two places back is a second byte that looks like a lead byte
    Type("\x08");
    EXPECT_EQ(text(), "＝");
}

TEST_F(KeyInputString, NumbersOnlyAcceptsOneLeadingMinusAndOnePoint) {
    slot().numbersOnly = 1;
    Type("1-2.3.4a-");
    EXPECT_EQ(text(), "12.34");
    Type("\x1A-");
    EXPECT_EQ(text(), "-12.34");
}

TEST_F(KeyInputString, InsertingIntoAFullStringDropsItsLastCharacterFirst) {
    Type("abcdefgh");
    Type("\x1D\x1D"
         "X");
    EXPECT_EQ(text(), "abcdefXg");
    slot().singleByteOnly = 1;
    Type("あ");
    EXPECT_EQ(text(), "abcdefXg");
}

TEST_F(KeyInputString, EscapeCancelsOnlyWhenAllowed) {
    Type("ab\x1B");
    EXPECT_EQ(slot().done, 0);
    slot().cancelAllowed = 1;
    Type("\x1B");
    EXPECT_EQ(slot().done, 1);
    EXPECT_EQ(slot().cancelled, 1);
}

// Pasting inserts the clipboard's text; control codes in it are not taken for editing keys (a
// paste code in the clipboard would otherwise paste again without end).
TEST_F(KeyInputString, PastingInsertsTheClipboardTextWithoutItsControlCodes) {
    ASSERT_NO_FATAL_FAILURE(enginewindow::Open());
    SetClipboardText("a\x16" "b\r\x03\x08" "c\x1B");
    Type("\x16");
    EXPECT_EQ(text(), "abc");
    EXPECT_EQ(slot().done, 0);
    uint8_t c[2];
    EXPECT_EQ(GetTypedChar(c, 0), 0);
    enginewindow::Close();
}

TEST_F(KeyInputString, AnInvalidActiveHandleIsReported) {
    activeKeyInput = MakeHandle(HandleType_KeyInput, 2, 0);
    EXPECT_EQ(ProcessKeyInputFrame(), -1);
    activeKeyInput = -1;
    EXPECT_EQ(ProcessKeyInputFrame(), 0);
}

} // namespace
