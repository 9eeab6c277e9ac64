/*
 * Maps physical keys to virtual keys and DirectInput scan codes through one table, which each
 * finder searches from the front, so the first matching entry wins. KeyCharacter works out the
 * character a key types: the keypad by virtual key, letters from SDL's current keymap with Shift
 * and Caps Lock, and other printable keys through a second table holding Japanese and US shifted
 * characters. The layout is judged on each call from what SDL reports for the key beside P; no
 * state is kept between calls.
 */
#include "platform/keymap.h"

#include <SDL2/SDL.h>

namespace {

// Order matters: several keys share a virtual key, so the finders' choice depends on which entry
// comes first. Both Shifts share 0x10, both Ctrls 0x11, both Alts 0x12, Return and keypad Enter
// 0x0D, and 0xE2 and 0xDD each appear twice. A dik with bit 7 set (0x9C and above) marks an
// extended key.
const KeyMapEntry kKeys[] = {
    {SDL_SCANCODE_ESCAPE, 0x1B, 0x01},
    {SDL_SCANCODE_1, '1', 0x02},
    {SDL_SCANCODE_2, '2', 0x03},
    {SDL_SCANCODE_3, '3', 0x04},
    {SDL_SCANCODE_4, '4', 0x05},
    {SDL_SCANCODE_5, '5', 0x06},
    {SDL_SCANCODE_6, '6', 0x07},
    {SDL_SCANCODE_7, '7', 0x08},
    {SDL_SCANCODE_8, '8', 0x09},
    {SDL_SCANCODE_9, '9', 0x0A},
    {SDL_SCANCODE_0, '0', 0x0B},
    {SDL_SCANCODE_MINUS, 0xBD, 0x0C},
    {SDL_SCANCODE_EQUALS, 0xDE, 0x0D},
    {SDL_SCANCODE_BACKSPACE, 0x08, 0x0E},
    {SDL_SCANCODE_TAB, 0x09, 0x0F},
    {SDL_SCANCODE_Q, 'Q', 0x10},
    {SDL_SCANCODE_W, 'W', 0x11},
    {SDL_SCANCODE_E, 'E', 0x12},
    {SDL_SCANCODE_R, 'R', 0x13},
    {SDL_SCANCODE_T, 'T', 0x14},
    {SDL_SCANCODE_Y, 'Y', 0x15},
    {SDL_SCANCODE_U, 'U', 0x16},
    {SDL_SCANCODE_I, 'I', 0x17},
    {SDL_SCANCODE_O, 'O', 0x18},
    {SDL_SCANCODE_P, 'P', 0x19},
    {SDL_SCANCODE_LEFTBRACKET, 0xC0, 0x1A},
    {SDL_SCANCODE_RIGHTBRACKET, 0xDB, 0x1B},
    {SDL_SCANCODE_RETURN, 0x0D, 0x1C},
    {SDL_SCANCODE_LCTRL, 0x11, 0x1D},
    {SDL_SCANCODE_A, 'A', 0x1E},
    {SDL_SCANCODE_S, 'S', 0x1F},
    {SDL_SCANCODE_D, 'D', 0x20},
    {SDL_SCANCODE_F, 'F', 0x21},
    {SDL_SCANCODE_G, 'G', 0x22},
    {SDL_SCANCODE_H, 'H', 0x23},
    {SDL_SCANCODE_J, 'J', 0x24},
    {SDL_SCANCODE_K, 'K', 0x25},
    {SDL_SCANCODE_L, 'L', 0x26},
    {SDL_SCANCODE_SEMICOLON, 0xBB, 0x27},
    {SDL_SCANCODE_APOSTROPHE, 0xBA, 0x28},
    {SDL_SCANCODE_GRAVE, 0xF3, 0x29},
    {SDL_SCANCODE_LSHIFT, 0x10, 0x2A},
    {SDL_SCANCODE_BACKSLASH, 0xDD, 0x2B},
    {SDL_SCANCODE_NONUSHASH, 0xDD, 0x2B},
    {SDL_SCANCODE_Z, 'Z', 0x2C},
    {SDL_SCANCODE_X, 'X', 0x2D},
    {SDL_SCANCODE_C, 'C', 0x2E},
    {SDL_SCANCODE_V, 'V', 0x2F},
    {SDL_SCANCODE_B, 'B', 0x30},
    {SDL_SCANCODE_N, 'N', 0x31},
    {SDL_SCANCODE_M, 'M', 0x32},
    {SDL_SCANCODE_COMMA, 0xBC, 0x33},
    {SDL_SCANCODE_PERIOD, 0xBE, 0x34},
    {SDL_SCANCODE_SLASH, 0xBF, 0x35},
    {SDL_SCANCODE_RSHIFT, 0x10, 0x36},
    {SDL_SCANCODE_KP_MULTIPLY, 0x6A, 0x37},
    {SDL_SCANCODE_LALT, 0x12, 0x38},
    {SDL_SCANCODE_SPACE, 0x20, 0x39},
    {SDL_SCANCODE_CAPSLOCK, 0x14, 0x3A},
    {SDL_SCANCODE_F1, 0x70, 0x3B},
    {SDL_SCANCODE_F2, 0x71, 0x3C},
    {SDL_SCANCODE_F3, 0x72, 0x3D},
    {SDL_SCANCODE_F4, 0x73, 0x3E},
    {SDL_SCANCODE_F5, 0x74, 0x3F},
    {SDL_SCANCODE_F6, 0x75, 0x40},
    {SDL_SCANCODE_F7, 0x76, 0x41},
    {SDL_SCANCODE_F8, 0x77, 0x42},
    {SDL_SCANCODE_F9, 0x78, 0x43},
    {SDL_SCANCODE_F10, 0x79, 0x44},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x90, 0x45},
    {SDL_SCANCODE_SCROLLLOCK, 0x91, 0x46},
    {SDL_SCANCODE_KP_7, 0x67, 0x47},
    {SDL_SCANCODE_KP_8, 0x68, 0x48},
    {SDL_SCANCODE_KP_9, 0x69, 0x49},
    {SDL_SCANCODE_KP_MINUS, 0x6D, 0x4A},
    {SDL_SCANCODE_KP_4, 0x64, 0x4B},
    {SDL_SCANCODE_KP_5, 0x65, 0x4C},
    {SDL_SCANCODE_KP_6, 0x66, 0x4D},
    {SDL_SCANCODE_KP_PLUS, 0x6B, 0x4E},
    {SDL_SCANCODE_KP_1, 0x61, 0x4F},
    {SDL_SCANCODE_KP_2, 0x62, 0x50},
    {SDL_SCANCODE_KP_3, 0x63, 0x51},
    {SDL_SCANCODE_KP_0, 0x60, 0x52},
    {SDL_SCANCODE_KP_PERIOD, 0x6E, 0x53},
    {SDL_SCANCODE_NONUSBACKSLASH, 0xE2, 0x56},
    {SDL_SCANCODE_F11, 0x7A, 0x57},
    {SDL_SCANCODE_F12, 0x7B, 0x58},
    {SDL_SCANCODE_INTERNATIONAL2, 0xF2, 0x70},
    {SDL_SCANCODE_INTERNATIONAL1, 0xE2, 0x73},
    {SDL_SCANCODE_INTERNATIONAL4, 0x1C, 0x79},
    {SDL_SCANCODE_INTERNATIONAL5, 0x1D, 0x7B},
    {SDL_SCANCODE_INTERNATIONAL3, 0xDC, 0x7D},
    {SDL_SCANCODE_KP_EQUALS, 0x0C, 0x8D},
    {SDL_SCANCODE_KP_ENTER, 0x0D, 0x9C},
    {SDL_SCANCODE_RCTRL, 0x11, 0x9D},
    {SDL_SCANCODE_KP_DIVIDE, 0x6F, 0xB5},
    {SDL_SCANCODE_PRINTSCREEN, 0x2C, 0xB7},
    {SDL_SCANCODE_RALT, 0x12, 0xB8},
    {SDL_SCANCODE_PAUSE, 0x13, 0xC5},
    {SDL_SCANCODE_HOME, 0x24, 0xC7},
    {SDL_SCANCODE_UP, 0x26, 0xC8},
    {SDL_SCANCODE_PAGEUP, 0x21, 0xC9},
    {SDL_SCANCODE_LEFT, 0x25, 0xCB},
    {SDL_SCANCODE_RIGHT, 0x27, 0xCD},
    {SDL_SCANCODE_END, 0x23, 0xCF},
    {SDL_SCANCODE_DOWN, 0x28, 0xD0},
    {SDL_SCANCODE_PAGEDOWN, 0x22, 0xD1},
    {SDL_SCANCODE_INSERT, 0x2D, 0xD2},
    {SDL_SCANCODE_DELETE, 0x2E, 0xD3},
    {SDL_SCANCODE_LGUI, 0x5B, 0xDB},
    {SDL_SCANCODE_RGUI, 0x5C, 0xDC},
    {SDL_SCANCODE_APPLICATION, 0x5D, 0xDD},
};

// Unshifted and shifted characters of the keys that are not letters, on the Japanese and the US
// layout (0: the key types nothing).
struct LayoutKey {
    // Matched against the scancode of the KeyMapEntry passed to KeyCharacter.
    int sdlScancode;
    // A 0 here makes KeyCharacter return 0 for that case.
    char jp, jpShift, us, usShift;
};

// Consulted only when the key's unshifted SDL character equals the plain character for the chosen
// layout. For example, on the Japanese layout SDL_SCANCODE_EQUALS must report '^', and with Shift
// it gives '~'.
const LayoutKey kLayoutKeys[] = {
    {SDL_SCANCODE_1, '1', '!', '1', '!'},
    {SDL_SCANCODE_2, '2', '"', '2', '@'},
    {SDL_SCANCODE_3, '3', '#', '3', '#'},
    {SDL_SCANCODE_4, '4', '$', '4', '$'},
    {SDL_SCANCODE_5, '5', '%', '5', '%'},
    {SDL_SCANCODE_6, '6', '&', '6', '^'},
    {SDL_SCANCODE_7, '7', '\'', '7', '&'},
    {SDL_SCANCODE_8, '8', '(', '8', '*'},
    {SDL_SCANCODE_9, '9', ')', '9', '('},
    {SDL_SCANCODE_0, '0', 0, '0', ')'},
    {SDL_SCANCODE_MINUS, '-', '=', '-', '_'},
    {SDL_SCANCODE_EQUALS, '^', '~', '=', '+'},
    {SDL_SCANCODE_LEFTBRACKET, '@', '`', '[', '{'},
    {SDL_SCANCODE_RIGHTBRACKET, '[', '{', ']', '}'},
    {SDL_SCANCODE_BACKSLASH, ']', '}', '\\', '|'},
    {SDL_SCANCODE_NONUSHASH, ']', '}', '\\', '|'},
    {SDL_SCANCODE_SEMICOLON, ';', '+', ';', ':'},
    {SDL_SCANCODE_APOSTROPHE, ':', '*', '\'', '"'},
    {SDL_SCANCODE_GRAVE, 0, 0, '`', '~'},
    {SDL_SCANCODE_COMMA, ',', '<', ',', '<'},
    {SDL_SCANCODE_PERIOD, '.', '>', '.', '>'},
    {SDL_SCANCODE_SLASH, '/', '?', '/', '?'},
    {SDL_SCANCODE_INTERNATIONAL1, '\\', '_', '\\', '_'},
    {SDL_SCANCODE_INTERNATIONAL3, '\\', '|', '\\', '|'},
    {SDL_SCANCODE_NONUSBACKSLASH, '\\', '|', '\\', '|'},
    {SDL_SCANCODE_SPACE, ' ', ' ', ' ', ' '},
};

// The keypad by virtual key (NumLock on).
char KeypadCharacter(unsigned vk) {
    // Virtual keys 0x60 to 0x69 give '0' to '9'; for example, 0x67 gives '7'.
    if (vk >= 0x60 && vk <= 0x69) return (char)('0' + (vk - 0x60));
    switch (vk) {
    case 0x6A:
        return '*';
    case 0x6B:
        return '+';
    case 0x6D:
        return '-';
    case 0x6E:
        return '.';
    case 0x6F:
        return '/';
    default:
        // A 0 tells KeyCharacter to go on to the layout. Keypad Enter (0x0D) lands here, so it
        // does not count as a keypad character.
        return 0;
    }
}

} // namespace

unsigned char KeyCharacter(const KeyMapEntry& key, bool shift, bool capsLock) {
    // The keypad comes first, so Shift, Caps Lock and the layout never change its character.
    if (char c = KeypadCharacter(key.vk)) return (unsigned char)c;
    const SDL_Keycode base = SDL_GetKeyFromScancode((SDL_Scancode)key.sdlScancode);
    // Shift and Caps Lock cancel each other: with both on, 'a' stays lowercase; with one on, it
    // becomes 'A'.
    if (base >= 'a' && base <= 'z') return (unsigned char)(shift != capsLock ? base - 'a' + 'A' : base);
    // Keycodes outside printable ASCII, such as those of keys with no character, type nothing.
    if (base < 0x20 || base > 0x7E) return 0; // none, or not ASCII
    // The desktop's layout is taken for Japanese when its key beside P types '@'.
    const bool jp = SDL_GetKeyFromScancode(SDL_SCANCODE_LEFTBRACKET) == '@';
    for (const LayoutKey& k : kLayoutKeys) {
        if (k.sdlScancode != key.sdlScancode) continue;
        const char plain = jp ? k.jp : k.us;
        // A mismatch means the desktop's layout is neither of the two, so its shifted character is
        // unknown. The loop exits, and the key gives its unshifted character, or 0 with Shift.
        if (plain != (char)base) break; // another layout: its unshifted character only
        // For example, SDL_SCANCODE_2 with Shift gives '@' on the US layout and '"' on the
        // Japanese one.
        return (unsigned char)(shift ? (jp ? k.jpShift : k.usShift) : plain);
    }
    // Also reached by printable keys missing from kLayoutKeys: without Shift they type SDL's
    // character, with Shift they type nothing.
    return shift ? 0 : (unsigned char)base;
}

// Returns null for a scancode not in the table.
const KeyMapEntry* FindKeyByScancode(int sdlScancode) {
    for (const KeyMapEntry& k : kKeys)
        if (k.sdlScancode == sdlScancode) return &k;
    return nullptr;
}

// Because the backslash entry comes first, 0x2B finds SDL_SCANCODE_BACKSLASH and never
// SDL_SCANCODE_NONUSHASH.
const KeyMapEntry* FindKeyByDik(unsigned dik) {
    for (const KeyMapEntry& k : kKeys)
        if (k.dik == dik) return &k;
    return nullptr;
}

const KeyMapEntry* FindKeyByVk(unsigned vk, bool extended) {
    // The table holds only the generic Shift, Ctrl and Alt codes, so the sided codes 0xA0 to 0xA5
    // are resolved by scancode.
    switch (vk) {
    case 0xA0:
        return FindKeyByScancode(SDL_SCANCODE_LSHIFT);
    case 0xA1:
        return FindKeyByScancode(SDL_SCANCODE_RSHIFT);
    case 0xA2:
        return FindKeyByScancode(SDL_SCANCODE_LCTRL);
    case 0xA3:
        return FindKeyByScancode(SDL_SCANCODE_RCTRL);
    case 0xA4:
        return FindKeyByScancode(SDL_SCANCODE_LALT);
    case 0xA5:
        return FindKeyByScancode(SDL_SCANCODE_RALT);
    default:
        break;
    }
    const KeyMapEntry* plain = nullptr;
    for (const KeyMapEntry& k : kKeys) {
        if (k.vk != vk) continue;
        // An entry wins at once when its dik bit 7 agrees with extended. For example, 0x0D gives
        // keypad Enter (dik 0x9C) when extended is true, and Return otherwise.
        if (((k.dik & 0x80) != 0) == extended) return &k;
        if (!plain) plain = &k;
    }
    // When no entry's extension agrees, the first entry with the virtual key is returned. For
    // example, 0x24 with extended false still finds Home, whose dik 0xC7 is extended. The result
    // is null when no entry has the virtual key at all.
    return plain;
}
