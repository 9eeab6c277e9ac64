// The input method over SDL's text editing: injected compositions and commits become the composition
// messages, and the Imm calls answer for the message being handled.
#include "platform/imm.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "tests/support/test_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One message as the window sees it, with what the Imm calls answered while it was handled.
struct Seen {
    UINT msg;
    LPARAM flags;
    std::string composition;
    LONG cursor;
    std::string result;
    bool operator==(const Seen& o) const {
        return msg == o.msg && flags == o.flags && composition == o.composition && cursor == o.cursor &&
               result == o.result;
    }
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << std::hex << s.msg << " flags " << s.flags << std::dec << " comp[" << s.composition
              << "] cursor " << s.cursor << " result[" << s.result << "]";
}

std::string Fetch(HIMC imc, DWORD index) {
    LONG size = ImmGetCompositionStringA(imc, index, nullptr, 0);
    std::string s(size > 0 ? (size_t)size : 0, '\0');
    if (size > 0) {
        EXPECT_EQ(ImmGetCompositionStringA(imc, index, s.data(), (DWORD)size), size);
    }
    return s;
}

class InputMethod : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testwindow::RegisterClassOnce("ImmTest"));
        hwnd = CreateWindowExA(0, "ImmTest", "i", WS_POPUP | WS_VISIBLE, 0, 0, 8, 8, nullptr, nullptr,
                               nullptr, nullptr);
        ASSERT_NE(hwnd, nullptr);
        TestSetWindowFocus(hwnd, TRUE);
        WINNLSEnableIME(hwnd, TRUE);
        OpenInputMethod();
        Drain();
    }
    void TearDown() override {
        WINNLSEnableIME(hwnd, TRUE);
        OpenInputMethod();
        DestroyWindow(hwnd);
        TestFlushMessages();
    }

    void OpenInputMethod() {
        HIMC imc = ImmGetContext(hwnd);
        ImmSetOpenStatus(imc, TRUE);
        ImmReleaseContext(hwnd, imc);
    }

    // The input-method and character messages now queued, in order.
    std::vector<Seen> Drain() {
        std::vector<Seen> out;
        MSG m;
        while (PeekMessageA(&m, hwnd, 0, 0, PM_REMOVE)) {
            if (m.message == WM_IME_COMPOSITION) {
                HIMC imc = ImmGetContext(hwnd);
                out.push_back({m.message, m.lParam, Fetch(imc, GCS_COMPSTR),
                               ImmGetCompositionStringA(imc, GCS_CURSORPOS, nullptr, 0),
                               Fetch(imc, GCS_RESULTSTR)});
                ImmReleaseContext(hwnd, imc);
            } else if (m.message == WM_IME_STARTCOMPOSITION || m.message == WM_IME_ENDCOMPOSITION ||
                       m.message == WM_CHAR) {
                out.push_back({m.message, m.message == WM_CHAR ? (LPARAM)m.wParam : 0, "", 0, ""});
            } else if (m.message == WM_PAINT) {
                PAINTSTRUCT ps;
                BeginPaint(hwnd, &ps);
                EndPaint(hwnd, &ps);
            }
        }
        return out;
    }

    HWND hwnd = nullptr;
};

constexpr LPARAM kComp = GCS_COMPSTR | GCS_CURSORPOS;
constexpr LPARAM kResult = GCS_COMPSTR | GCS_CURSORPOS | GCS_RESULTSTR;

Seen Start() {
    return {WM_IME_STARTCOMPOSITION, 0, "", 0, ""};
}
Seen End() {
    return {WM_IME_ENDCOMPOSITION, 0, "", 0, ""};
}
Seen Comp(const char* text, LONG cursorBytes) {
    return {WM_IME_COMPOSITION, kComp, text, cursorBytes, ""};
}
Seen Result(const char* text) {
    return {WM_IME_COMPOSITION, kResult, "", 0, text};
}
Seen Char(uint8_t c) {
    return {WM_CHAR, c, "", 0, ""};
}

TEST_F(InputMethod, CompositionsAndCommitsBecomeTheirMessages) {
    const std::string longText(40, 'a'); // longer than SDL's fixed editing event
    struct Step {
        const char* name;
        std::vector<std::pair<const char*, int>> compose; // text and cursor (characters); null text: commit
        const char* commit;
        std::vector<Seen> expected;
    } steps[] = {
        {"a composition starts, grows and moves its cursor",
         {{"か", 1}, {"かん", 2}, {"漢字", 1}},
         nullptr,
         {Start(), Comp("か", 2), Comp("かん", 4), Comp("漢字", 2)}},
        {"a commit during it is the result, not characters", {}, "漢字", {Result("漢字"), End()}},
        {"text typed outside a composition stays characters", {}, "ab", {Char('a'), Char('b')}},
        {"a long composition", {{longText.c_str(), 40}}, nullptr, {Start(), Comp(longText.c_str(), 40)}},
        {"emptied, it ends", {{"", 0}}, nullptr, {Comp("", 0), End()}},
        {"mixed text counts Shift-JIS bytes",
         {{"aあb", 2}},
         "aあb",
         {Start(), Comp("aあb", 3), Result("aあb"), End()}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        for (const auto& [text, cursor] : step.compose)
            TestComposeText(text, cursor);
        if (step.commit) TestTypeText(step.commit);
        EXPECT_EQ(Drain(), step.expected);
    }
}

TEST_F(InputMethod, CancelSwitchOffAndWhatSdlCannotDo) {
    HIMC imc = ImmGetContext(hwnd);
    ASSERT_NE(imc, nullptr);

    // Cancelling ends the composition without a result.
    TestComposeText("ねこ", 2);
    EXPECT_EQ(Drain(), (std::vector<Seen>{Start(), Comp("ねこ", 4)}));
    EXPECT_TRUE(ImmNotifyIME(imc, NI_COMPOSITIONSTR, CPS_CANCEL, 0));
    EXPECT_EQ(Drain(), (std::vector<Seen>{Comp("", 0), End()}));

    // With the input method off, SDL reports neither compositions nor text: injected ones are ignored.
    WINNLSEnableIME(hwnd, FALSE);
    TestComposeText("い", 1);
    TestTypeText("い");
    EXPECT_EQ(Drain(), std::vector<Seen>{});

    // Switching it off mid-composition ends the composition.
    WINNLSEnableIME(hwnd, TRUE);
    TestComposeText("う", 1);
    Drain();
    WINNLSEnableIME(hwnd, FALSE);
    EXPECT_EQ(Drain(), (std::vector<Seen>{Comp("", 0), End()}));
    WINNLSEnableIME(hwnd, TRUE);

    // The open status is the context's.
    EXPECT_TRUE(ImmGetOpenStatus(imc));
    EXPECT_TRUE(ImmSetOpenStatus(imc, FALSE));
    EXPECT_FALSE(ImmGetOpenStatus(imc));
    EXPECT_TRUE(ImmSetOpenStatus(imc, TRUE));
    EXPECT_TRUE(ImmGetOpenStatus(imc));

    // No candidates, clauses or settable compositions; a null context answers errors.
    EXPECT_EQ(ImmGetCandidateListA(imc, 0, nullptr, 0), 0u);
    EXPECT_EQ(ImmGetCompositionStringA(imc, GCS_COMPCLAUSE, nullptr, 0), 0);
    char text[] = "x";
    EXPECT_FALSE(ImmSetCompositionStringA(imc, SCS_SETSTR, text, 1, nullptr, 0));
    EXPECT_EQ(ImmGetCompositionStringA(nullptr, GCS_COMPSTR, nullptr, 0), IMM_ERROR_GENERAL);
    EXPECT_FALSE(ImmNotifyIME(nullptr, NI_COMPOSITIONSTR, CPS_CANCEL, 0));
    ImmReleaseContext(hwnd, imc);
}

// However many composition updates wait unhandled, each message answers with its own state, and a
// commit with its own text, not an earlier one.
TEST_F(InputMethod, EveryCommitDeliversItsOwnTextHoweverManyUpdatesWait) {
    const int waiting[] = {0, 1, 255, 256, 257, 600};
    int round = 0;
    for (int updates : waiting) {
        SCOPED_TRACE(updates);
        const std::string commit = "確定" + std::to_string(round++);
        TestComposeText("かく", 2);
        for (int i = 0; i < updates; i++)
            TestComposeText(i % 2 ? "かく" : "かくて", i % 2 ? 2 : 3);
        TestTypeText(commit.c_str());
        const std::vector<Seen> got = Drain();
        ASSERT_EQ(got.size(), (size_t)updates + 4);
        EXPECT_EQ(got[0], Start());
        EXPECT_EQ(got[1], Comp("かく", 4));
        for (int i = 0; i < updates; i++)
            ASSERT_EQ(got[2 + i], i % 2 ? Comp("かく", 4) : Comp("かくて", 6)) << i;
        EXPECT_EQ(got[updates + 2], Result(commit.c_str()));
        EXPECT_EQ(got[updates + 3], End());
    }
    // Messages dropped unhandled (the window's queue flushed) leave nothing behind for later ones.
    TestComposeText("ねこ", 2);
    TestTypeText("猫");
    TestFlushMessages();
    TestComposeText("いぬ", 2);
    TestTypeText("犬");
    EXPECT_EQ(Drain(), (std::vector<Seen>{Start(), Comp("いぬ", 4), Result("犬"), End()}));
}

// Characters as the engine's pump sees them: every message translated, the characters in order.
std::string TypedCharacters(HWND hwnd) {
    std::string typed;
    MSG m;
    while (PeekMessageA(&m, hwnd, 0, 0, PM_REMOVE)) {
        if (m.message == WM_PAINT) {
            PAINTSTRUCT ps;
            BeginPaint(hwnd, &ps);
            EndPaint(hwnd, &ps);
        }
        TranslateMessage(&m);
        if (m.message == WM_CHAR) typed += (char)m.wParam;
    }
    return typed;
}

void Tap(UINT vk) {
    TestPressKey(vk);
    TestReleaseKey(vk);
}

// A key typed with modifiers held around it.
void Chord(const std::vector<UINT>& held, UINT vk) {
    for (UINT h : held)
        TestPressKey(h);
    Tap(vk);
    for (UINT h : held)
        TestReleaseKey(h);
}

// With the input method off (or closed), the desktop's input method gets no keys: the characters
// come from the key messages through the keyboard layout, and each key types exactly once.
TEST_F(InputMethod, SwitchedOffTheKeysTypeTheirCharacters) {
    HIMC imc = ImmGetContext(hwnd);
    WINNLSEnableIME(hwnd, FALSE);
    TypedCharacters(hwnd);
    // Each key: the modifiers held around it, then the key.
    struct Key {
        std::vector<UINT> held;
        UINT vk;
    };
    struct Case {
        const char* name;
        std::vector<Key> keys;
        std::string typed;
    } cases[] = {
        {"letters in lower case", {{{}, 'K'}, {{}, 'A'}}, "ka"},
        {"with Shift in upper case", {{{VK_LSHIFT}, 'A'}, {{VK_RSHIFT}, 'Z'}}, "AZ"},
        {"Caps Lock swaps the case",
         {{{}, VK_CAPITAL}, {{}, 'B'}, {{VK_LSHIFT}, 'B'}, {{}, VK_CAPITAL}, {{}, 'B'}},
         "Bbb"},
        {"digits, signs and space",
         {{{}, '5'}, {{}, VK_OEM_MINUS}, {{}, VK_SPACE}, {{}, VK_OEM_PERIOD}},
         "5- ."},
        {"Shift on the number row", {{{VK_LSHIFT}, '1'}}, "!"},
        {"the keypad", {{{}, VK_NUMPAD7}, {{}, VK_SUBTRACT}}, "7-"},
        {"keys that type nothing", {{{}, VK_F1}, {{}, VK_LEFT}, {{}, VK_LSHIFT}, {{}, VK_DELETE}}, ""},
        {"editing keys and Ctrl give control codes",
         {{{}, VK_RETURN}, {{}, VK_BACK}, {{VK_LCONTROL}, 'C'}},
         "\r\b\x03"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Key& k : c.keys)
            Chord(k.held, k.vk);
        EXPECT_EQ(TypedCharacters(hwnd), c.typed);
    }
    // A text event with the key (as SDL would send with text input on) is not a second character.
    TestPressKey('Q');
    TestTypeText("q");
    TestReleaseKey('Q');
    EXPECT_EQ(TypedCharacters(hwnd), "q");

    // The open status and its notification work on top; opening does not bring text input back
    // while the input method is off.
    EXPECT_TRUE(ImmSetOpenStatus(imc, FALSE));
    EXPECT_FALSE(ImmGetOpenStatus(imc));
    EXPECT_TRUE(ImmSetOpenStatus(imc, TRUE));
    EXPECT_TRUE(ImmGetOpenStatus(imc));
    TestPressKey('Q');
    TestTypeText("q");
    TestReleaseKey('Q');
    TestComposeText("か", 1);
    EXPECT_EQ(TypedCharacters(hwnd), "q");

    // Switched on, text and compositions come from the input method again and keys type nothing
    // printable themselves; closed, the keys type again.
    WINNLSEnableIME(hwnd, TRUE);
    TestPressKey('Q');
    TestTypeText("q");
    TestReleaseKey('Q');
    Tap('W');
    EXPECT_EQ(TypedCharacters(hwnd), "q");
    TestComposeText("か", 1);
    EXPECT_EQ(Drain(), (std::vector<Seen>{Start(), Comp("か", 2)}));
    EXPECT_TRUE(ImmSetOpenStatus(imc, FALSE));
    EXPECT_EQ(Drain(), (std::vector<Seen>{Comp("", 0), End()}));
    TestPressKey('Q');
    TestTypeText("q");
    TestReleaseKey('Q');
    EXPECT_EQ(TypedCharacters(hwnd), "q");
    EXPECT_TRUE(ImmSetOpenStatus(imc, TRUE));
    ImmReleaseContext(hwnd, imc);
}

} // namespace
