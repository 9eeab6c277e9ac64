// Keyboard, mouse and joypad input.
#pragma once

#include "platform/win32.h"
#include "platform/dinput.h"

// Key codes (DirectInput scan codes) for the keys the platform header leaves out: the digit row, the
// letters, and the number pad.
#define DIK_1 0x02
// Digit-row codes run in keyboard order from 0x02 for 1 to 0x0B, so 0 comes after 9, not before 1.
#define DIK_2 0x03
#define DIK_3 0x04
#define DIK_4 0x05
#define DIK_5 0x06
#define DIK_6 0x07
#define DIK_7 0x08
#define DIK_8 0x09
#define DIK_9 0x0A
#define DIK_0 0x0B
// Letter codes follow the physical key rows rather than the alphabet: the top row starts at 0x10
// with Q, and each further row continues from its own base, skipping codes this header does not
// name.
#define DIK_Q 0x10
#define DIK_W 0x11
#define DIK_E 0x12
#define DIK_R 0x13
#define DIK_T 0x14
#define DIK_Y 0x15
#define DIK_U 0x16
#define DIK_I 0x17
#define DIK_O 0x18
#define DIK_P 0x19
#define DIK_S 0x1F
#define DIK_D 0x20
#define DIK_F 0x21
#define DIK_G 0x22
#define DIK_H 0x23
#define DIK_J 0x24
#define DIK_K 0x25
#define DIK_L 0x26
#define DIK_X 0x2D
#define DIK_C 0x2E
#define DIK_V 0x2F
#define DIK_B 0x30
#define DIK_N 0x31
#define DIK_M 0x32
// Number-pad codes go row by row from the 7-8-9 row down to 0, leaving 0x4A and 0x4E between the
// rows unnamed here.
#define DIK_NUMPAD7 0x47
#define DIK_NUMPAD8 0x48
#define DIK_NUMPAD9 0x49
#define DIK_NUMPAD4 0x4B
#define DIK_NUMPAD5 0x4C
#define DIK_NUMPAD6 0x4D
#define DIK_NUMPAD1 0x4F
#define DIK_NUMPAD2 0x50
#define DIK_NUMPAD3 0x51
#define DIK_NUMPAD0 0x52

struct KeyStateBuffer {
    uint8_t keys[256]; // by DirectInput scan code; bit 7 = down
};

typedef uint32_t PadInputBits; // bit 0 down, 1 left, 2 right, 3 up, 4-27 buttons 0-23

struct PadRecord {
    IDirectInputDevice8A* device;
    IDirectInputEffect* constantEffect;
    IDirectInputEffect* sineEffect;
    HANDLE event;
    DIJOYSTATE state;
    int hasZAndR;
    uint32_t updateTime;
    int vibrationOn;
    int vibrationPower;
    int vibrationDuration;
    int vibrationElapsed;
    uint32_t vibrationTick;
    int constantPlaying;
    int sinePlaying;
    char instanceName[260];
    char productName[260];
};

struct InputState {
    int noDirectInput;             // setting, kept
    int directInputKeyboardAlways; // setting, kept
    int noKeyboardDevice;
    IDirectInput8A* directInput; // (IDirectInput8A*)-1: set up without DirectInput
    int isDirectInput8;
    IDirectInputDevice8A* mouseDevice;
    IDirectInputDevice8A* keyboardDevice;
    HANDLE keyboardEvent;
    uint32_t keyboardUpdateTime;
    KeyStateBuffer keyState;
    int keyToPadMap[16][32][4];
    int padCount;
    // Fixed room for 16 pads, the same count as the first index of keyToPadMap.
    PadRecord pads[16];
    int initialising;
    uint8_t updatingKeyboard;
};

extern InputState g_input;

// Pointer-sized -1 stored in directInput for a setup without DirectInput; the intptr_t cast turns
// the integer into a pointer value, so code must compare against it before using directInput as an
// interface.
#define INPUT_WITHOUT_DIRECTINPUT ((IDirectInput8A*)(intptr_t)-1)

int InitInput();
int ShutdownInput();
int UpdateKeyboardState();
int QueryKeyDown(int scanCode);
int CopyAllKeyStates(uint8_t out[256]);
PadInputBits GetPadInputBits(int padSpec);
int StopPadVibration(int padNumber);
int UpdatePadVibrationTimers();
int ApplyPadVibration();
int ReacquireInputDevices();
int UpdatePadState(int index);
