// Layer-internal: physical keys (SDL scancodes) to virtual keys and DirectInput scan codes.
// Virtual keys follow the Japanese keyboard layout, as on a Japanese Windows.
#pragma once

struct KeyMapEntry {
    int sdlScancode;
    unsigned char vk;  // generic virtual key as sent in key messages
    unsigned char dik; // DirectInput scan code; bit 7 marks an extended key
};

const KeyMapEntry* FindKeyByScancode(int sdlScancode);
// Finds the key for a virtual key (generic or sided); extended picks the keypad Enter, the right Ctrl/Alt.
const KeyMapEntry* FindKeyByVk(unsigned vk, bool extended);
