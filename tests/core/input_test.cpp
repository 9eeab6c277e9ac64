// Keyboard, mouse and joypad input over the DirectInput and joystick stand-ins (headless, virtual pads).
#include "core/api_lock.h"
#include "core/engine.h"
#include "lifecycle/engine_lifecycle.h"
#include "core/input.h"
#include "core/key_input.h"
#include "core/message_pump.h"
#include "core/system_info.h"
#include "core/window.h"
#include "core/window_internal.h"
#include "platform/com.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "tests/core/log_capture.h"
#include "tests/support/engine_window.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class Input : public ::testing::Test {
  protected:
    void SetUp() override {
        // COM is started before each test and stopped in TearDown.
        CoInitialize(nullptr);
        TestFlushMessages();
        TestReleaseAllKeys();
        ASSERT_NO_FATAL_FAILURE(enginewindow::Open());
        InitKeyInputSystem();
        savedOsCode = g_systemInfo.osCode;
        g_systemInfo.osCode = 0x109; // Windows 7: the keyboard is read through GetKeyboardState
        // The manual clock starts at 5000 ticks, so the key, pad and vibration timing below
        // depends only on the test's own advances.
        TestUseManualClock(TRUE, 5000);
    }
    void TearDown() override {
        // Input is shut down before the virtual pads are detached and the failure injections and
        // clock are reset.
        ShutdownInput();
        for (int pad : pads)
            TestDetachJoystick(pad);
        TestFailDirectInput(nullptr);
        TestUseManualClock(FALSE);
        TestReleaseAllKeys();
        enginewindow::Close();
        g_input = InputState{};
        g_systemInfo.osCode = savedOsCode;
        DestroyApiLock(); // the frames' pumps made it
        CoUninitialize();
    }
    int AttachPad(int axes, int buttons) {
        int pad = TestAttachJoystick(axes, buttons, 1);
        EXPECT_GE(pad, 0);
        pads.push_back(pad);
        return pad;
    }
    // One frame: the pump (holding the API lock, as ServiceMessages does) refreshes the keyboard.
    void Frame() {
        // Moves the clock one tick first so that each frame is a new tick for the keyboard
        // refresh.
        TestAdvanceClock(1);
        AcquireApiLock();
        DispatchPendingMessages();
        ReleaseApiLock();
    }
    std::vector<int> pads;
    int32_t savedOsCode = 0;
};

TEST_F(Input, KeysReachCopyAllKeyStatesAsDirectInputCodes) {
    ASSERT_EQ(InitInput(), 0);
    EXPECT_EQ(g_input.isDirectInput8, 1);
    TestPressKey('A');
    // The keypad Enter is pressed as an extended key.
    TestPressKey(VK_RETURN, TRUE); // keypad Enter
    TestPressKey(VK_OEM_MINUS);
    Frame();
    uint8_t keys[256];
    ASSERT_EQ(CopyAllKeyStates(keys), 0);
    EXPECT_EQ(keys[0x1E], 1);
    // Enter shows in both 0x1C and 0x9C, and 'A' in 0x1E. 0x1F was never pressed and reads 0.
    EXPECT_EQ(keys[0x1C], 1); // Enter is both Enter keys
    EXPECT_EQ(keys[0x9C], 1);
    EXPECT_EQ(keys[0x0C], 1);
    EXPECT_EQ(keys[0x1F], 0);
    EXPECT_EQ(QueryKeyDown(0x1E), 1);
    TestReleaseKey('A');
    Frame();
    EXPECT_EQ(QueryKeyDown(0x1E), 0);
}

TEST_F(Input, KeyboardMapsOntoPadOne) {
    ASSERT_EQ(InitInput(), 0);
    struct Case {
        UINT vk;
        BOOL extended;
        PadInputBits bits;
    } cases[] = {{VK_DOWN, TRUE, 1u},       {'Z', FALSE, 16u},       {VK_SPACE, FALSE, 8192u},
                 {VK_ESCAPE, FALSE, 4096u}, {VK_NUMPAD4, FALSE, 2u}, {'P', FALSE, 0u}};
    for (const Case& c : cases) {
        TestPressKey(c.vk, c.extended);
        Frame();
        EXPECT_EQ(GetPadInputBits(0x1001), c.bits) << c.vk;
        // The same bits read through 0x1001 and 0x1000.
        EXPECT_EQ(GetPadInputBits(0x1000), c.bits) << c.vk;
        TestReleaseKey(c.vk, c.extended);
        Frame();
        EXPECT_EQ(GetPadInputBits(0x1001), 0u) << c.vk;
    }
    EXPECT_EQ(GetPadInputBits(0x1011), 0u); // no 17th map
}

TEST_F(Input, JoystickGivesDirectionAndButtonBitsWithRangeAndDeadZone) {
    int pad = AttachPad(4, 6);
    ASSERT_EQ(InitInput(), 0);
    ASSERT_EQ(g_input.padCount, 1);
    struct Case {
        SHORT raw;
        LONG x;
    } cases[] = {{0, 0}, {6553, 0}, {-8191, 0}, {16384, 333}, {32767, 1000}, {-32768, -1000}};
    for (const Case& c : cases) {
        TestSetJoystickAxis(pad, 0, c.raw);
        TestAdvanceClock(1);
        GetPadInputBits(1);
        EXPECT_EQ(g_input.pads[0].state.lX, c.x) << c.raw;
    }
    TestSetJoystickAxis(pad, 0, -32768);
    TestSetJoystickAxis(pad, 1, 32767);
    TestSetJoystickButton(pad, 2, TRUE);
    TestAdvanceClock(1);
    // Full negative X and full positive Y set bits 1 and 0, the same bits as NumPad4 and Down on
    // the keyboard, and button 2 sets bit 6.
    EXPECT_EQ(GetPadInputBits(1), (1u << 1) | (1u << 0) | (1u << 6));
    TestPressKey(VK_UP, TRUE);
    Frame();
    // Read through 0x1001, the keyboard's Up adds bit 3 on top of the pad's bits.
    EXPECT_EQ(GetPadInputBits(0x1001), (1u << 1) | (1u << 0) | (1u << 6) | (1u << 3));
    // Only one pad is attached, so pad 2 reads no bits.
    EXPECT_EQ(GetPadInputBits(2), 0u);
}

TEST_F(Input, VibrationStartsBothEffectsAndStopsWhenItsTimeIsUp) {
    int pad = AttachPad(2, 4);
    ASSERT_EQ(InitInput(), 0);
    ASSERT_EQ(g_input.padCount, 1);
    PadRecord& p = g_input.pads[0];
    ASSERT_NE(p.constantEffect, nullptr);
    ASSERT_NE(p.sineEffect, nullptr);
    p.vibrationOn = 1;
    // The timer starts now with a length of 5, so advancing 6 ticks below puts it past its end.
    p.vibrationDuration = 5;
    p.vibrationTick = timeGetTime();
    ApplyPadVibration();
    WORD low, high;
    TestGetJoystickRumble(pad, &low, &high);
    EXPECT_GT(low, 0);
    EXPECT_GT(high, 0);
    TestAdvanceClock(6);
    UpdatePadVibrationTimers();
    EXPECT_EQ(p.vibrationOn, 0);
    TestGetJoystickRumble(pad, &low, &high);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 0);
}

TEST_F(Input, WithoutDirectInputTheJoystickFunctionsServe) {
    int pad = AttachPad(4, 8);
    LogCapture log;
    TestFailDirectInput("DirectInput8Create");
    ASSERT_EQ(InitInput(), 0);
    // When DirectInput8Create fails, input falls back to the joystick functions and sets 16 pad
    // slots, whatever number of pads is attached.
    EXPECT_EQ(g_input.directInput, INPUT_WITHOUT_DIRECTINPUT);
    EXPECT_EQ(g_input.noDirectInput, 1);
    EXPECT_EQ(g_input.padCount, 16);
    EXPECT_EQ(g_input.pads[0].hasZAndR, 1);
    std::string text = log.Read();
    // The log must record the failed attempt, the switch away from DirectInput and the count of
    // one pad.
    EXPECT_NE(text.find("DirectInput8 の取得を試みます...取得に失敗。\r\n"), std::string::npos);
    EXPECT_NE(text.find("DirectInput を使用しません。\r\n"), std::string::npos);
    EXPECT_NE(text.find("パッドの数は 1 個です\r\n"), std::string::npos);
    struct Case {
        int position; // 0..65535 as the joystick functions report it
        LONG x;
    } cases[] = {{30000, 0}, {10000, -593}, {50000, 367}, {0, -1000}, {65535, 1000}};
    for (const Case& c : cases) {
        TestSetJoystickAxis(pad, 0, (SHORT)(c.position - 32768));
        TestAdvanceClock(1);
        UpdatePadState(0);
        EXPECT_EQ(g_input.pads[0].state.lX, c.x) << c.position;
    }
    TestSetJoystickButton(pad, 3, TRUE);
    TestAdvanceClock(1);
    // Button 3 sets bit 7, one above the bit 6 of button 2 in the DirectInput test.
    EXPECT_EQ(GetPadInputBits(1) & (1u << 7), 1u << 7);
    EXPECT_EQ(GetPadInputBits(2), 0u); // an absent joystick reads neutral
}

TEST_F(Input, APadThatCannotBeCreatedIsSkipped) {
    AttachPad(2, 2);
    LogCapture log;
    TestFailDirectInput("CreateDevice:Joystick");
    ASSERT_EQ(InitInput(), 0);
    EXPECT_EQ(g_input.isDirectInput8, 1);
    EXPECT_EQ(g_input.padCount, 0);
    EXPECT_NE(log.Read().find("入力装置の取得に失敗しました\r\n"), std::string::npos);
    EXPECT_EQ(GetPadInputBits(1), 0u);
}

TEST_F(Input, AKeyboardEventThatCannotBeSetUpFailsTheSetUpAndLeavesNothingOpen) {
    TestFailDirectInput("SetEventNotification:Keyboard");
    // When the keyboard event fails, InitInput returns -1 and releases the DirectInput object and
    // both devices.
    EXPECT_EQ(InitInput(), -1);
    EXPECT_EQ(g_input.directInput, nullptr);
    EXPECT_EQ(g_input.keyboardDevice, nullptr);
    EXPECT_EQ(g_input.mouseDevice, nullptr);
}

TEST(InputDeath, AMouseDeviceThatCannotBeCreatedEndsTheProgram) {
    // The threadsafe style runs the statement in a fresh child process, and that child must exit
    // with code 255.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CoInitialize(nullptr);
            TestFailDirectInput("CreateDevice:Mouse");
            InitInput();
        },
        ::testing::ExitedWithCode(255), "");
}

TEST_F(Input, BeforeVistaTheDirectInputKeyboardRefreshesOncePerTickUnlessSignalled) {
    // 0x105 is below the 0x109 the fixture sets, so the keyboard is read through the DirectInput
    // device.
    g_systemInfo.osCode = 0x105;
    ASSERT_EQ(InitInput(), 0);
    ASSERT_NE(g_input.keyboardDevice, nullptr);
    TestAdvanceClock(1);
    EXPECT_EQ(UpdateKeyboardState(), 1);
    // A second update in the same tick reports nothing new.
    EXPECT_EQ(UpdateKeyboardState(), 0); // same tick, nothing new
    TestPressKey('S');
    MSG m; // looking at the queue brings the key into the layer; the device signals
    PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
    EXPECT_EQ(UpdateKeyboardState(), 1);
    // 'S' reads as 0x80 at 0x1F.
    EXPECT_EQ(g_input.keyState.keys[0x1F], 0x80);
    EXPECT_EQ(UpdateKeyboardState(), 0);
}

TEST(InputBeforeStartUp, TheFirstReadSetsInputUpAndReturnsZero) {
    g_window = WindowState{};
    g_input = InputState{};
    // With the window and input state reset, the first key query sets input up and reports the key
    // as up. The globals are cleared again afterwards.
    EXPECT_EQ(QueryKeyDown(0x1E), 0);
    EXPECT_NE(g_input.directInput, nullptr);
    ShutdownInput();
    g_input = InputState{};
}

} // namespace
