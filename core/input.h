// Keyboard, mouse and joypad input.
#pragma once

#include "platform/win32.h"
#include "platform/dinput.h"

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
    PadRecord pads[16];
    int initialising;
    uint8_t updatingKeyboard;
};

extern InputState g_input;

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
