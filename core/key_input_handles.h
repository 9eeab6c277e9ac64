// The key-input string handles: 256 inline slots (KeyInputSlot, core/key_input.h).
#pragma once

#include "core/key_input.h"

constexpr int kKeyInputSlotCount = 256;
extern KeyInputSlot g_keyInputSlots[kKeyInputSlotCount];

int DeleteKeyInput(KeyInputHandle handle);
int DeleteAllKeyInputs();
