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
int IsEditingKeyCode(uint8_t c);
