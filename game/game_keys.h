// DirectInput key codes the game reads (those the input header does not define yet).
#pragma once

#include "platform/dinput.h"

#ifndef DIK_ESCAPE
#define DIK_ESCAPE 0x01
#endif
#ifndef DIK_1
#define DIK_1 0x02
#endif
#ifndef DIK_2
#define DIK_2 0x03
#endif
#ifndef DIK_3
#define DIK_3 0x04
#endif
#ifndef DIK_4
#define DIK_4 0x05
#endif
#ifndef DIK_5
#define DIK_5 0x06
#endif
#ifndef DIK_6
#define DIK_6 0x07
#endif
#ifndef DIK_7
#define DIK_7 0x08
#endif
#ifndef DIK_8
#define DIK_8 0x09
#endif
#ifndef DIK_9
#define DIK_9 0x0A
#endif
#ifndef DIK_0
#define DIK_0 0x0B
#endif
#ifndef DIK_MINUS
#define DIK_MINUS 0x0C
#endif
#ifndef DIK_Q
#define DIK_Q 0x10
#endif
#ifndef DIK_W
#define DIK_W 0x11
#endif
#ifndef DIK_E
#define DIK_E 0x12
#endif
#ifndef DIK_R
#define DIK_R 0x13
#endif
#ifndef DIK_T
#define DIK_T 0x14
#endif
#ifndef DIK_Y
#define DIK_Y 0x15
#endif
#ifndef DIK_U
#define DIK_U 0x16
#endif
#ifndef DIK_I
#define DIK_I 0x17
#endif
#ifndef DIK_O
#define DIK_O 0x18
#endif
#ifndef DIK_P
#define DIK_P 0x19
#endif
#ifndef DIK_RETURN
#define DIK_RETURN 0x1C
#endif
#ifndef DIK_A
#define DIK_A 0x1E
#endif
#ifndef DIK_S
#define DIK_S 0x1F
#endif
#ifndef DIK_D
#define DIK_D 0x20
#endif
#ifndef DIK_F
#define DIK_F 0x21
#endif
#ifndef DIK_G
#define DIK_G 0x22
#endif
#ifndef DIK_H
#define DIK_H 0x23
#endif
#ifndef DIK_J
#define DIK_J 0x24
#endif
#ifndef DIK_K
#define DIK_K 0x25
#endif
#ifndef DIK_L
#define DIK_L 0x26
#endif
#ifndef DIK_Z
#define DIK_Z 0x2C
#endif
#ifndef DIK_X
#define DIK_X 0x2D
#endif
#ifndef DIK_C
#define DIK_C 0x2E
#endif
#ifndef DIK_V
#define DIK_V 0x2F
#endif
#ifndef DIK_B
#define DIK_B 0x30
#endif
#ifndef DIK_N
#define DIK_N 0x31
#endif
#ifndef DIK_M
#define DIK_M 0x32
#endif
#ifndef DIK_SPACE
#define DIK_SPACE 0x39
#endif
#ifndef DIK_NUMPAD7
#define DIK_NUMPAD7 0x47
#endif
#ifndef DIK_NUMPAD8
#define DIK_NUMPAD8 0x48
#endif
#ifndef DIK_NUMPAD9
#define DIK_NUMPAD9 0x49
#endif
#ifndef DIK_NUMPAD4
#define DIK_NUMPAD4 0x4B
#endif
#ifndef DIK_NUMPAD5
#define DIK_NUMPAD5 0x4C
#endif
#ifndef DIK_NUMPAD6
#define DIK_NUMPAD6 0x4D
#endif
#ifndef DIK_NUMPAD1
#define DIK_NUMPAD1 0x4F
#endif
#ifndef DIK_NUMPAD2
#define DIK_NUMPAD2 0x50
#endif
#ifndef DIK_NUMPAD3
#define DIK_NUMPAD3 0x51
#endif
#ifndef DIK_NUMPAD0
#define DIK_NUMPAD0 0x52
#endif
#ifndef DIK_UP
#define DIK_UP 0xC8
#endif
#ifndef DIK_LEFT
#define DIK_LEFT 0xCB
#endif
#ifndef DIK_RIGHT
#define DIK_RIGHT 0xCD
#endif
#ifndef DIK_DOWN
#define DIK_DOWN 0xD0
#endif
