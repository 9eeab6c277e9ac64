// Fuzzes the text that reaches the engine from the window system: clipboard text, the names of
// dropped files, input-method compositions and their commits, and typed text, all taken by the
// engine's window (opened once, on the headless video driver) and an active key-input string. The
// input is a list of steps: a kind byte, a length byte and that many bytes of text.
#include "core/byte_string.h"
#include "core/engine.h"
#include "core/key_input.h"
#include "core/key_input_handles.h"
#include "core/log.h"
#include "core/message_pump.h"
#include "core/tracked_memory.h"
#include "core/window.h"
#include "core/window_internal.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "tests/support/key_input_slot.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Check(bool ok, int line = __builtin_LINE()) {
    if (!ok) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        __builtin_trap();
    }
}

bool OpenWindow() {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    g_logState.logOff = 1;
    g_engineCharset = 1;
    g_window.settings = WindowSettings{};
    g_window.settings.windowMode = 1;
    g_engine.initialising = 1;
    if (CreateEngineWindow() != 0) return false;
    g_engine.initialising = 0;
    g_engine.initialised = 1;
    return InitKeyInputSystem() == 0;
}

// Frames until the window's queue is empty (each pumps a handful of messages).
void Frames() {
    for (int i = 0; i < 256 && TestPendingMessageCount() > 0; ++i)
        DispatchPendingMessages();
    DispatchPendingMessages();
    ProcessKeyInputFrame();
}

void Clipboard(const std::string& text) {
    SetClipboardText(text.c_str());
    const int size = GetClipboardText(nullptr);
    if (size <= 0) return;
    std::vector<char> out((size_t)size + 1, '\x7F');
    Check(GetClipboardText(out.data()) == 0);
    Check(std::memchr(out.data(), 0, (size_t)size) != nullptr);
}

// Names split at line feeds.
void Drop(HWND window, const std::string& text) {
    std::vector<std::string> names;
    size_t from = 0;
    for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
        names.push_back(text.substr(from, at - from));
    names.push_back(text.substr(from));
    std::vector<const char*> paths;
    for (const std::string& n : names)
        paths.push_back(n.c_str());
    TestDropFiles(window, paths.data(), (int)paths.size());
    Frames();
    Check(g_window.droppedCount <= 1000);
    ClearDroppedFiles();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = OpenWindow();
    if (!ready) return 0;
    HWND window = GetMainHwnd();
    const int32_t blocks = GetTrackedMemoryTotals().blockCount;
    KeyInputSlot& slot = keyinputslot::PlaceActive(64);
    SetImeEnabled(1);
    for (size_t at = 0; at + 2 <= size;) {
        const uint8_t kind = data[at];
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        // Text up to its first NUL, as the window system hands text over.
        std::string text(reinterpret_cast<const char*>(data + at + 2), length);
        text.resize(std::strlen(text.c_str()));
        at += 2 + length;
        switch (kind % 6) {
        case 0:
            Clipboard(text);
            break;
        case 1:
            Drop(window, text);
            break;
        case 2:
            TestComposeText(text.c_str(), kind / 6);
            Frames();
            break;
        case 3:
            TestTypeText(text.c_str());
            Frames();
            break;
        case 4:
            SetImeEnabled((kind / 6) & 1);
            Frames();
            break;
        case 5:
            for (char c : text)
                PushTypedChar((uint8_t)c);
            Frames();
            break;
        }
        Check(slot.length >= 0 && slot.length <= slot.maxLength);
        Check(std::strlen(slot.buffer) == (size_t)slot.length);
    }
    TestComposeText("", 0);
    Frames();
    SetImeEnabled(0);
    TestFlushMessages();
    g_typedChars.readIndex = g_typedChars.writeIndex;
    DeleteAllKeyInputs();
    ClearDroppedFiles();
    Check(GetTrackedMemoryTotals().blockCount == blocks);
    return 0;
}
