// Layer-internal: physical keys (SDL scancodes) to virtual keys and DirectInput scan codes.
// Virtual keys follow the Japanese keyboard layout, as on a Japanese Windows.
#pragma once

struct KeyMapEntry {
    int sdlScancode;
    unsigned char vk;  // generic virtual key as sent in key messages
    unsigned char dik; // DirectInput scan code; bit 7 marks an extended key
};

const KeyMapEntry* FindKeyByScancode(int sdlScancode);
// Finds the key for a DirectInput scan code (bit 7: extended).
const KeyMapEntry* FindKeyByDik(unsigned dik);
// Finds the key for a virtual key (generic or sided); extended picks the keypad Enter, the right Ctrl/Alt.
const KeyMapEntry* FindKeyByVk(unsigned vk, bool extended);

// The character a key types through the keyboard layout (what TranslateMessage puts in WM_CHAR), or 0
// when it types none. Letters and the keys' unshifted characters come from the desktop's layout as
// SDL reports it; shifted characters follow the Japanese layout, or the US one when the desktop's
// keys say so. Only ASCII characters are made; the keypad types its digits and signs.
unsigned char KeyCharacter(const KeyMapEntry& key, bool shift, bool capsLock);
