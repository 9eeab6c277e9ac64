// The input method through the engine's window: compositions from the window layer update the IME state
// and the active key-input string receives exactly the committed text.
#include "core/byte_string.h"
#include "core/engine.h"
#include "core/handle_table.h"
#include "core/input.h"
#include "core/key_input.h"
#include "core/key_input_handles.h"
#include "core/message_pump.h"
#include "core/tracked_memory.h"
#include "core/window.h"
#include "core/window_internal.h"
#include "platform/imm.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "tests/support/engine_window.h"
#include "tests/support/key_input_slot.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class EngineIme : public ::testing::Test {
  protected:
    void SetUp() override {
        TestFlushMessages();
        TestSetDesktopSize(1024, 768);
        ASSERT_NO_FATAL_FAILURE(enginewindow::Open());
        savedCharset = g_engineCharset;
        g_engineCharset = 1;
        InitKeyInputSystem();
        hwnd = GetMainHwnd();
        ASSERT_NE(hwnd, nullptr);
        keyinputslot::PlaceActive(32);
        SetImeEnabled(1);
    }
    void TearDown() override {
        SetImeEnabled(0);
        DeleteAllKeyInputs();
        enginewindow::Close();
        TestFlushMessages();
        TestSetDesktopSize(0, 0);
        g_engineCharset = savedCharset;
        g_input = InputState{};
    }
    // A few frames of the engine's pump (it handles a handful of messages per call).
    void Frames() {
        for (int i = 0; i < 8; i++)
            DispatchPendingMessages();
    }
    std::string text() { return std::string(g_keyInputSlots[0].buffer, g_keyInputSlots[0].length); }
    HWND hwnd = nullptr;
    int32_t savedCharset = 0;
};

TEST_F(EngineIme, TheKeyInputStringHoldsExactlyTheCommittedText) {
    // While composing, the string is untouched and the composition is kept for display.
    TestComposeText("か", 1);
    TestComposeText("かんじ", 2);
    Frames();
    EXPECT_EQ(g_ime.composing, 1);
    EXPECT_STREQ(g_ime.compositionString, "かんじ");
    EXPECT_EQ(g_ime.compositionCursor, 2);
    EXPECT_EQ(text(), "");

    // The commit arrives once; so does text typed outside a composition.
    TestComposeText("漢字", 2);
    TestTypeText("漢字");
    TestTypeText("a");
    Frames();
    EXPECT_EQ(g_ime.composing, 0);
    EXPECT_STREQ(g_ime.compositionString, "");
    EXPECT_EQ(text(), "漢字a");

    // Enter that commits a conversion goes to the input method, not to the string.
    TestComposeText("あ", 1);
    Frames();
    TestPressKey(VK_RETURN);
    TestReleaseKey(VK_RETURN);
    TestTypeText("あ");
    Frames();
    EXPECT_EQ(text(), "漢字aあ");
    EXPECT_EQ(g_keyInputSlots[0].done, 0);

    // A cancelled composition leaves nothing.
    TestComposeText("ね", 1);
    Frames();
    HIMC imc = ImmGetContext(hwnd);
    ImmNotifyIME(imc, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
    ImmReleaseContext(hwnd, imc);
    Frames();
    EXPECT_EQ(g_ime.composing, 0);
    EXPECT_EQ(text(), "漢字aあ");

    // Switched off, the input method neither composes nor commits: the keys type, once each.
    SetImeEnabled(0);
    TestComposeText("い", 1);
    Frames();
    EXPECT_EQ(g_ime.composing, 0);
    TestTypeText("い");
    TestPressKey('I');
    TestTypeText("i");
    TestReleaseKey('I');
    Frames();
    EXPECT_EQ(text(), "漢字aあi");
}

// The restore steps run when the window comes back with the input method open: the composition is
// cancelled and the method closed and opened again, after which it commits as before. With the input
// method off they change only the open status; the keys still type.
TEST_F(EngineIme, TheRestoreStepsLeaveTheInputMethodAsTheyFoundIt) {
    HIMC imc = ImmGetContext(hwnd);
    TestComposeText("ね", 1);
    Frames();
    ASSERT_EQ(g_ime.composing, 1);
    g_ime.restoreStep = 1;
    ProcessKeyInputFrame();
    Frames();
    EXPECT_EQ(g_ime.restoreStep, 0);
    EXPECT_EQ(g_ime.composing, 0);
    EXPECT_STREQ(g_ime.savedComposition, "ね");
    EXPECT_TRUE(ImmGetOpenStatus(imc));
    TestComposeText("ねこ", 2);
    TestTypeText("猫");
    Frames();
    EXPECT_EQ(text(), "猫");

    SetImeEnabled(0);
    g_ime.restoreStep = 1;
    ProcessKeyInputFrame();
    Frames();
    EXPECT_TRUE(ImmGetOpenStatus(imc));
    TestPressKey('K');
    TestTypeText("k");
    TestReleaseKey('K');
    TestComposeText("か", 1);
    Frames();
    EXPECT_EQ(g_ime.composing, 0);
    EXPECT_EQ(text(), "猫k");
    ImmReleaseContext(hwnd, imc);
}

} // namespace
