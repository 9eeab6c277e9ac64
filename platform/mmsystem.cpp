// Multimedia joystick calls over SDL's joysticks: joystick number n is SDL's device index n.
#include "platform/mmsystem.h"
#include "platform/window_internal.h"
#include "platform/text_codec.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex g_mutex;
// One cached SDL handle per joystick number 0 to 15, guarded by g_mutex.
SDL_Joystick* g_open[16];

// Reuses the cached handle only while it is still attached and is the same instance SDL now lists
// at index `id`. Otherwise it closes the handle and opens afresh, so a pad plugged into a freed
// index is not read through a stale handle. Returns null for id 16 or above, when joysticks cannot
// be started, or when the index is beyond SDL's count.
SDL_Joystick* Open(UINT id) {
    if (id >= 16 || !PlatformEnsureJoysticks()) return nullptr;
    SDL_JoystickUpdate();
    if ((int)id >= SDL_NumJoysticks()) return nullptr;
    SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID((int)id);
    if (g_open[id] &&
        (!SDL_JoystickGetAttached(g_open[id]) || SDL_JoystickInstanceID(g_open[id]) != instance)) {
        SDL_JoystickClose(g_open[id]);
        g_open[id] = nullptr;
    }
    if (!g_open[id]) g_open[id] = SDL_JoystickOpen((int)id);
    return g_open[id];
}

// Shifts SDL's signed range onto 0 to 65535. For example, -32768 becomes 0 and 0 becomes 32768. An
// axis the device lacks reads 32767.
DWORD Position(SDL_Joystick* joy, int axis) {
    if (axis >= SDL_JoystickNumAxes(joy)) return 32767;
    return (DWORD)((int)SDL_JoystickGetAxis(joy, axis) + 32768);
}

} // namespace

// Always 16, the size of g_open, however many pads are attached. An absent one answers
// JOYERR_UNPLUGGED.
UINT WINAPI joyGetNumDevs() {
    return 16;
}

MMRESULT WINAPI joyGetDevCapsA(UINT_PTR joyId, LPJOYCAPSA caps, UINT size) {
    // The size must match exactly.
    if (!caps || size != sizeof(JOYCAPSA)) return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (joyId >= 16) return JOYERR_PARMS;
    SDL_Joystick* joy = Open((UINT)joyId);
    if (!joy) return JOYERR_UNPLUGGED;
    memset(caps, 0, sizeof(*caps));
    const char* name = SDL_JoystickName(joy);
    // The name is converted to Shift-JIS lossily and cut to fit MAXPNAMELEN with its terminator.
    snprintf(caps->szPname, MAXPNAMELEN, "%s", Utf8ToSjisLossy(name ? name : "Joystick").c_str());
    // At most six axes are reported. The minimum fields stay 0 from the memset, and the maxima of
    // 65535 match Position's range.
    int axes = std::min(SDL_JoystickNumAxes(joy), 6);
    caps->wXmax = caps->wYmax = caps->wZmax = caps->wRmax = caps->wUmax = caps->wVmax = 65535;
    caps->wNumButtons = (UINT)std::min(SDL_JoystickNumButtons(joy), 32);
    caps->wMaxButtons = 32;
    caps->wPeriodMin = 10;
    caps->wPeriodMax = 1000;
    caps->wMaxAxes = 6;
    caps->wNumAxes = (UINT)axes;
    // The third to sixth axes map to Z, R, U and V.
    if (axes >= 3) caps->wCaps |= JOYCAPS_HASZ;
    if (axes >= 4) caps->wCaps |= JOYCAPS_HASR;
    if (axes >= 5) caps->wCaps |= JOYCAPS_HASU;
    if (axes >= 6) caps->wCaps |= JOYCAPS_HASV;
    if (SDL_JoystickNumHats(joy) > 0) caps->wCaps |= JOYCAPS_HASPOV;
    return JOYERR_NOERROR;
}

MMRESULT WINAPI joyGetPosEx(UINT joyId, LPJOYINFOEX info) {
    if (!info || info->dwSize != sizeof(JOYINFOEX)) return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (joyId >= 16) return JOYERR_PARMS;
    SDL_Joystick* joy = Open(joyId);
    if (!joy) return JOYERR_UNPLUGGED;
    SDL_JoystickUpdate();
    DWORD flags = info->dwFlags;
    // Axes the caller did not ask for read 0.
    info->dwXpos = (flags & JOY_RETURNX) ? Position(joy, 0) : 0;
    info->dwYpos = (flags & JOY_RETURNY) ? Position(joy, 1) : 0;
    info->dwZpos = (flags & JOY_RETURNZ) ? Position(joy, 2) : 0;
    info->dwRpos = (flags & JOY_RETURNR) ? Position(joy, 3) : 0;
    info->dwUpos = (flags & JOY_RETURNU) ? Position(joy, 4) : 0;
    info->dwVpos = (flags & JOY_RETURNV) ? Position(joy, 5) : 0;
    info->dwButtons = 0;
    info->dwButtonNumber = 0;
    // Button i sets bit i, and only the first 32 buttons count. For example, buttons 0 and 2 held
    // give dwButtons 5 and dwButtonNumber 2.
    if (flags & JOY_RETURNBUTTONS) {
        int n = std::min(SDL_JoystickNumButtons(joy), 32);
        for (int i = 0; i < n; ++i) {
            if (SDL_JoystickGetButton(joy, i)) {
                info->dwButtons |= 1u << i;
                ++info->dwButtonNumber;
            }
        }
    }
    // The hat is not read. dwPOV reports 0xFFFF, the Windows value for a centred hat, even when
    // the device has hats.
    info->dwPOV = 0xFFFF;
    return JOYERR_NOERROR;
}

// ---- test controls: virtual joysticks ----

#include "platform/testing_window.h"

namespace {

// A virtual joystick attached by a test. joy stays open so its state can be set. low and high hold
// the last rumble strengths SDL asked for.
struct VirtualPad {
    int deviceIndex = -1;
    SDL_Joystick* joy = nullptr;
    WORD low = 0, high = 0;
};
VirtualPad g_virtual[16];

// userdata is the pad's slot in g_virtual, which never moves.
int RumbleCallback(void* userdata, Uint16 low, Uint16 high) {
    VirtualPad* p = static_cast<VirtualPad*>(userdata);
    p->low = low;
    p->high = high;
    return 0;
}

VirtualPad* FindVirtual(int index) {
    for (VirtualPad& p : g_virtual)
        if (p.joy && p.deviceIndex == index) return &p;
    return nullptr;
}

} // namespace

int TestAttachJoystick(int axes, int buttons, int hats) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!PlatformEnsureJoysticks()) return -1;
    VirtualPad* slot = nullptr;
    // Takes the first free slot, the lowest in the array.
    for (VirtualPad& p : g_virtual)
        if (!p.joy) slot = slot ? slot : &p;
    if (!slot) return -1;
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = (Uint16)axes;
    desc.nbuttons = (Uint16)buttons;
    desc.nhats = (Uint16)hats;
    desc.name = "Virtual Pad";
    desc.userdata = slot;
    desc.Rumble = RumbleCallback;
    int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) return -1;
    *slot = VirtualPad{};
    slot->deviceIndex = index;
    slot->joy = SDL_JoystickOpen(index); // keeps the virtual device's state settable
    if (!slot->joy) {
        SDL_JoystickDetachVirtual(index);
        return -1;
    }
    return index;
}

void TestDetachJoystick(int index) {
    std::lock_guard<std::mutex> lock(g_mutex);
    VirtualPad* p = FindVirtual(index);
    if (!p) return;
    // Detaching can renumber SDL's device indices. Every cached handle is therefore closed, and
    // Open reopens by index on next use.
    for (SDL_Joystick*& j : g_open) {
        if (j) {
            SDL_JoystickClose(j);
            j = nullptr;
        }
    }
    SDL_JoystickClose(p->joy);
    SDL_JoystickDetachVirtual(index);
    *p = VirtualPad{};
}

void TestSetJoystickAxis(int index, int axis, SHORT value) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (VirtualPad* p = FindVirtual(index)) SDL_JoystickSetVirtualAxis(p->joy, axis, value);
}

void TestSetJoystickButton(int index, int button, BOOL pressed) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (VirtualPad* p = FindVirtual(index)) SDL_JoystickSetVirtualButton(p->joy, button, pressed ? 1 : 0);
}

void TestGetJoystickRumble(int index, WORD* low, WORD* high) {
    std::lock_guard<std::mutex> lock(g_mutex);
    VirtualPad* p = FindVirtual(index);
    // Both outputs read 0 for an index with no pad.
    if (low) *low = p ? p->low : 0;
    if (high) *high = p ? p->high : 0;
}
