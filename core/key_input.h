// Typed characters, key-input strings and the input-method editor.
#pragma once

#include "platform/win32.h"

#include <cstdint>

typedef int KeyInputHandle;

// The record behind a KeyInputHandle.
struct KeyInputSlot {
    int used;
    int check;
    int done;
    int cancelled;
    int length;
    int maxLength;
    int selectionStart; // -1: no selection
    int selectionEnd;
    int keptPosition;
    int cursor;
    char* buffer;
    int cancelAllowed;
    int singleByteOnly;
    int numbersOnly;
};

// Control codes that the editing and clipboard keys put into the typed-character queue.
enum TypedControlCode : uint8_t {
    TypedCode_Copy = 0x03,
    TypedCode_Backspace = 0x08,
    TypedCode_Tab = 0x09,
    TypedCode_Enter = 0x0D,
    TypedCode_Delete = 0x10,
    TypedCode_PageDown = 0x15,
    TypedCode_Paste = 0x16,
    TypedCode_PageUp = 0x17,
    TypedCode_Cut = 0x18,
    TypedCode_End = 0x19,
    TypedCode_Home = 0x1A,
    TypedCode_Escape = 0x1B,
    TypedCode_Right = 0x1C,
    TypedCode_Left = 0x1D,
    TypedCode_Up = 0x1E,
    TypedCode_Down = 0x1F,
};

// A ring of typed bytes; one place always stays free, so it holds one byte less than its size.
constexpr int kTypedCharQueueSize = 1025;

struct TypedCharQueue {
    uint8_t bytes[kTypedCharQueueSize];
    int readIndex;
    int writeIndex;
};

struct ImeState {
    int imeEnabled;
    int imeWasOpen;
    int composing;
    char compositionString[1024];
    int compositionCursor;
    uint8_t clauseInfo[1024];
    int clauseCount;
    void* candidateList;
    int candidateListSize;
    int restoreStep;
    char savedComposition[1024];
    char* sharedTextBuffer;
    int limitToSpaceLeft;
    int maxCompositionLength;
    int openStatusBusy;
};

struct CaretBlink {
    uint32_t lastRestart;
    int interval;
    int visible;
};

extern TypedCharQueue g_typedChars;
extern ImeState g_ime;
extern CaretBlink g_caret;
extern KeyInputHandle activeKeyInput;

// Finds the slot of a key-input handle (null when invalid); provided with the key-input handle table.
KeyInputSlot* GetKeyInputSlot(KeyInputHandle handle);

int InitKeyInputSystem();
int PushTypedChar(uint8_t c);
// 1 when the typed-character queue takes no more bytes.
int IsTypedCharQueueFull();
int GetTypedChar(uint8_t out[2], int consume);
int SetImeEnabled(int flag);
LRESULT HandleImeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int ProcessKeyInputFrame();
int CountCharsInBytes(const char* s, int n);
// 1 for the control code of an editing key (never the lead byte of a two-byte character).
int IsEditingKeyCode(uint8_t c);
// The control code an editing key's key-down puts into the queue, or 0 for other keys.
uint8_t EditingKeyCode(WPARAM virtualKey);
