// DirectInput 8 over SDL: the keyboard from the window layer's key stream, joysticks from SDL's joysticks
// (force feedback through rumble).
#include "platform/dinput.h"
#include "platform/stand_ins.h"
#include "platform/com_object.h"
#include "platform/win32.h"
#include "platform/testing_window.h"
#include "platform/window_internal.h"
#include "platform/text_codec.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

// SetDataFormat compares the pointer it is given with the device's expected format, so only these
// exact objects are accepted; a copy with the same contents is refused with DIERR_INVALIDPARAM.
const DIDATAFORMAT c_dfDIKeyboard = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), 2, 256, 0, nullptr};
const DIDATAFORMAT c_dfDIMouse = {
    sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), 2, sizeof(DIMOUSESTATE), 0, nullptr};
const DIDATAFORMAT c_dfDIJoystick = {
    sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), 1, sizeof(DIJOYSTATE), 0, nullptr};

namespace {

// Guards g_failSteps, which tests and every PlatformDirectInputFails call touch, possibly from
// different threads.
std::mutex g_failMutex;
// Names of steps that tests have told to fail; a matching PlatformDirectInputFails call makes its
// caller return an error before doing anything.
std::set<std::string> g_failSteps;

// Joystick instance GUIDs carry the SDL device index in Data1 and this mark in Data2/Data3.
constexpr uint16_t kJoyMark2 = 0x514A, kJoyMark3 = 0x4F59;

// Exactly one of exclusive and non-exclusive, and exactly one of foreground and background:
// DISCL_NONEXCLUSIVE | DISCL_FOREGROUND passes, while setting both exclusive flags or neither
// fails.
bool ValidCooperativeLevel(DWORD flags) {
    bool excl = flags & DISCL_EXCLUSIVE, nonExcl = flags & DISCL_NONEXCLUSIVE;
    bool fg = flags & DISCL_FOREGROUND, bg = flags & DISCL_BACKGROUND;
    return excl != nonExcl && fg != bg;
}

// The state every device shares: SetDataFormat must be given the expected format before Acquire
// succeeds, and SetDataFormat and SetEventNotification are refused while the device is acquired.
class DeviceBase : public ComObject<IDirectInputDevice8A> {
  public:
    HRESULT STDMETHODCALLTYPE GetProperty(const GUID*, LPDIPROPHEADER) override { return DIERR_UNSUPPORTED; }
    // DIP_BUFFERSIZE is accepted and has no effect; properties are matched by pointer identity,
    // and every other one is unsupported.
    HRESULT STDMETHODCALLTYPE SetProperty(const GUID* property, LPCDIPROPHEADER header) override {
        if (!header || header->dwHeaderSize != sizeof(DIPROPHEADER)) return DIERR_INVALIDPARAM;
        if (property == DIPROP_BUFFERSIZE) return DI_OK;
        return DIERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE Acquire() override {
        if (!format_) return DIERR_INVALIDPARAM;
        // A second Acquire changes nothing and reports S_FALSE.
        if (acquired_) return S_FALSE;
        acquired_ = true;
        return DI_OK;
    }
    HRESULT STDMETHODCALLTYPE Unacquire() override {
        if (!acquired_) return DI_NOTATTACHED;
        acquired_ = false;
        return DI_OK;
    }
    HRESULT STDMETHODCALLTYPE SetDataFormat(LPCDIDATAFORMAT format) override {
        if (acquired_) return DIERR_ACQUIRED;
        if (format != expectedFormat_) return DIERR_INVALIDPARAM;
        format_ = format;
        return DI_OK;
    }
    HRESULT STDMETHODCALLTYPE SetEventNotification(HANDLE event) override {
        if (acquired_) return DIERR_ACQUIRED;
        event_ = event;
        return DI_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND, DWORD flags) override {
        return ValidCooperativeLevel(flags) ? DI_OK : DIERR_INVALIDPARAM;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceInfo(LPDIDEVICEINSTANCEA info) override {
        if (!info || info->dwSize != sizeof(DIDEVICEINSTANCEA)) return DIERR_INVALIDPARAM;
        *info = instance_;
        return DI_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateEffect(REFGUID, LPCDIEFFECT, IDirectInputEffect** out,
                                           LPUNKNOWN) override {
        if (out) *out = nullptr;
        return DIERR_UNSUPPORTED;
    }
    // Acquired system devices need no polling, which DI_NOTATTACHED reports; JoystickDevice
    // overrides this.
    HRESULT STDMETHODCALLTYPE Poll() override { return acquired_ ? DI_NOTATTACHED : DIERR_NOTACQUIRED; }

  protected:
    // A system device: the data format it takes, and its instance and product, both named `name`.
    void DescribeSystemDevice(LPCDIDATAFORMAT format, REFGUID guid, DWORD type, const char* name) {
        expectedFormat_ = format;
        instance_.dwSize = sizeof(instance_);
        instance_.guidInstance = guid;
        instance_.guidProduct = guid;
        instance_.dwDevType = type;
        // snprintf cuts a name longer than MAX_PATH - 1 characters and always terminates it.
        snprintf(instance_.tszInstanceName, MAX_PATH, "%s", name);
        snprintf(instance_.tszProductName, MAX_PATH, "%s", name);
    }

    // Set by each device's constructor; format_ stays null until SetDataFormat is given this same
    // pointer.
    LPCDIDATAFORMAT expectedFormat_ = nullptr;
    LPCDIDATAFORMAT format_ = nullptr;
    bool acquired_ = false;
    HANDLE event_ = nullptr;
    // Returned whole by GetDeviceInfo after its caller's dwSize is checked.
    DIDEVICEINSTANCEA instance_ = {};
};

// ---- keyboard ----

std::mutex g_keyboardMutex;
// The event of each keyboard device that asked for notification, guarded by g_keyboardMutex; each
// device holds at most one entry.
std::set<HANDLE> g_keyboardEvents;

// Installed as the window layer's key-change callback while g_keyboardEvents is non-empty; it
// signals every registered event, holding the lock so the set cannot change mid-loop.
void NotifyKeyboards() {
    std::lock_guard<std::mutex> lock(g_keyboardMutex);
    for (HANDLE e : g_keyboardEvents)
        SetEvent(e);
}

class KeyboardDevice : public DeviceBase {
  public:
    KeyboardDevice() {
        DescribeSystemDevice(&c_dfDIKeyboard, GUID_SysKeyboard, DI8DEVCLASS_KEYBOARD, "Keyboard");
    }
    // Removes this device's event and, if it was the last one, uninstalls the key-change callback.
    ~KeyboardDevice() override { SetEvent(nullptr, false); }
    // The base is called with null so its acquired check still applies while event_ stays null;
    // the event lives in g_keyboardEvents instead. A null event withdraws this keyboard's
    // registration.
    HRESULT STDMETHODCALLTYPE SetEventNotification(HANDLE event) override {
        if (PlatformDirectInputFails("SetEventNotification:Keyboard")) return E_FAIL;
        HRESULT hr = DeviceBase::SetEventNotification(nullptr);
        if (FAILED(hr)) return hr;
        SetEvent(event, true);
        return DI_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceState(DWORD size, LPVOID data) override {
        if (!data || size != 256) return DIERR_INVALIDPARAM;
        if (!acquired_) return DIERR_NOTACQUIRED;
        // Events are pumped first so key presses still queued are counted in the state returned.
        PlatformPumpEvents();
        BYTE* keys = static_cast<BYTE*>(data);
        // Each byte is 0x80 when that DIK code is down and 0 otherwise.
        for (int i = 0; i < 256; ++i)
            keys[i] = PlatformDikDown(i) ? 0x80 : 0;
        return DI_OK;
    }

  private:
    // Replaces this device's entry under the lock, then installs or clears the callback outside
    // it, according to whether any keyboard still holds an event.
    void SetEvent(HANDLE event, bool keep) {
        bool any;
        {
            std::lock_guard<std::mutex> lock(g_keyboardMutex);
            if (mine_) g_keyboardEvents.erase(mine_);
            mine_ = keep ? event : nullptr;
            if (mine_) g_keyboardEvents.insert(mine_);
            any = !g_keyboardEvents.empty();
        }
        PlatformSetKeyChangeNotify(any ? NotifyKeyboards : nullptr);
    }
    HANDLE mine_ = nullptr;
};

// ---- mouse (created and released; the engine reads nothing from it) ----

class MouseDevice : public DeviceBase {
  public:
    MouseDevice() { DescribeSystemDevice(&c_dfDIMouse, GUID_SysMouse, DI8DEVCLASS_POINTER, "Mouse"); }
    // The mouse never moves: every read of an acquired mouse returns all zeros.
    HRESULT STDMETHODCALLTYPE GetDeviceState(DWORD size, LPVOID data) override {
        if (!data || size != sizeof(DIMOUSESTATE)) return DIERR_INVALIDPARAM;
        if (!acquired_) return DIERR_NOTACQUIRED;
        memset(data, 0, size);
        return DI_OK;
    }
};

// ---- joysticks ----

class JoystickDevice;

// An effect keeps a raw pointer to its joystick; the joystick's destructor detaches every live
// effect, after which Start and Stop report DIERR_INPUTLOST. sine_ picks which of the joystick's
// two strength slots it drives.
class RumbleEffect : public ComObject<IDirectInputEffect> {
  public:
    RumbleEffect(JoystickDevice* owner, bool sine, WORD strength)
        : owner_(owner), sine_(sine), strength_(strength) {}
    HRESULT STDMETHODCALLTYPE Start(DWORD iterations, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    void Detach() { owner_ = nullptr; }
    ~RumbleEffect() override;

  private:
    JoystickDevice* owner_;
    bool sine_;
    WORD strength_;
};

// Owns an opened SDL joystick, closed in the destructor; axes_ holds range and dead zone per
// DIJOYSTATE field in the order X, Y, Z, Rx, Ry, Rz.
class JoystickDevice : public DeviceBase {
  public:
    JoystickDevice(SDL_Joystick* joy, const DIDEVICEINSTANCEA& inst) : joy_(joy) {
        expectedFormat_ = &c_dfDIJoystick;
        instance_ = inst;
        // Default range 0..65535 with no dead zone, so centre reads 32767.
        for (Axis& a : axes_)
            a = Axis{0, 65535, 0};
    }
    // Effects are detached before the handle closes so none later calls into a destroyed device;
    // rumble is stopped first.
    ~JoystickDevice() override {
        for (RumbleEffect* e : effects_)
            e->Detach();
        SDL_JoystickRumble(joy_, 0, 0, 0);
        SDL_JoystickClose(joy_);
    }
    // DIPH_DEVICE applies to all six axes; DIPH_BYOFFSET takes a byte offset of one LONG axis
    // field, divided by four into the field index, e.g. 12 gives index 3 (Rx).
    HRESULT STDMETHODCALLTYPE SetProperty(const GUID* property, LPCDIPROPHEADER header) override {
        if (!header || header->dwHeaderSize != sizeof(DIPROPHEADER)) return DIERR_INVALIDPARAM;
        if (property != DIPROP_RANGE && property != DIPROP_DEADZONE)
            return DeviceBase::SetProperty(property, header);
        int first = 0, last = 5;
        if (header->dwHow == DIPH_BYOFFSET) {
            if (header->dwObj > DIJOFS_RZ || header->dwObj % 4) return DIERR_INVALIDPARAM;
            first = last = (int)(header->dwObj / 4);
            // Field index to SDL axis, the inverse of slot in GetDeviceState: Rx (3) is SDL axis
            // 4, so it is unsupported on a stick with fewer than five axes.
            static const int sdlAxisOfField[6] = {0, 1, 2, 4, 5, 3};
            if (sdlAxisOfField[first] >= SDL_JoystickNumAxes(joy_)) return DIERR_UNSUPPORTED;
        } else if (header->dwHow != DIPH_DEVICE) {
            return DIERR_INVALIDPARAM;
        }
        if (property == DIPROP_RANGE) {
            if (header->dwSize != sizeof(DIPROPRANGE)) return DIERR_INVALIDPARAM;
            const DIPROPRANGE* r = reinterpret_cast<const DIPROPRANGE*>(header);
            // Every check runs before any axis changes, so a refused call leaves all ranges and
            // dead zones as they were.
            if (r->lMin >= r->lMax) return DIERR_INVALIDPARAM;
            for (int i = first; i <= last; ++i)
                axes_[i].min = r->lMin, axes_[i].max = r->lMax;
        } else {
            if (header->dwSize != sizeof(DIPROPDWORD)) return DIERR_INVALIDPARAM;
            const DIPROPDWORD* d = reinterpret_cast<const DIPROPDWORD*>(header);
            // Dead zone in units of 1/10,000 of the axis travel; 10000 makes every reading fall in
            // the zone, so Scale never divides by zero.
            if (d->dwData > 10000) return DIERR_INVALIDPARAM;
            for (int i = first; i <= last; ++i)
                axes_[i].deadZone = (int)d->dwData;
        }
        return DI_OK;
    }
    HRESULT STDMETHODCALLTYPE Poll() override {
        if (!acquired_) return DIERR_NOTACQUIRED;
        SDL_JoystickUpdate();
        // DIERR_INPUTLOST once SDL reports the stick detached; reacquiring does not bring it back,
        // because the handle stays the same.
        return SDL_JoystickGetAttached(joy_) ? DI_OK : DIERR_INPUTLOST;
    }
    // SDL axis i fills field slot[i], so SDL 3 goes to Rz and SDL 4 and 5 to Rx and Ry; fields
    // past the stick's axis count read their range's centre. The state is built locally and copied
    // only on success.
    HRESULT STDMETHODCALLTYPE GetDeviceState(DWORD size, LPVOID data) override {
        if (!data || size != sizeof(DIJOYSTATE)) return DIERR_INVALIDPARAM;
        if (!acquired_) return DIERR_NOTACQUIRED;
        SDL_JoystickUpdate();
        if (!SDL_JoystickGetAttached(joy_)) return DIERR_INPUTLOST;
        DIJOYSTATE s;
        memset(&s, 0, sizeof(s));
        // SDL axes 0-3 are X, Y, Z, Rz (two sticks); 4 and 5 are Rx and Ry.
        static const int slot[6] = {0, 1, 2, 5, 3, 4};
        LONG* fields[6] = {&s.lX, &s.lY, &s.lZ, &s.lRx, &s.lRy, &s.lRz};
        int n = std::min(SDL_JoystickNumAxes(joy_), 6);
        for (int i = 0; i < 6; ++i) {
            const Axis& a = axes_[slot[i]];
            *fields[slot[i]] = i < n ? Scale(SDL_JoystickGetAxis(joy_, i), a) : Centre(a);
        }
        for (int i = 0; i < 4; ++i)
            s.rgdwPOV[i] = 0xFFFFFFFF;
        // All four POVs read centred (0xFFFFFFFF) except the first, which follows hat 0 if there
        // is one.
        if (SDL_JoystickNumHats(joy_) > 0) s.rgdwPOV[0] = Pov(SDL_JoystickGetHat(joy_, 0));
        int buttons = std::min(SDL_JoystickNumButtons(joy_), 32);
        for (int i = 0; i < buttons; ++i)
            s.rgbButtons[i] = SDL_JoystickGetButton(joy_, i) ? 0x80 : 0;
        memcpy(data, &s, sizeof(s));
        return DI_OK;
    }
    // strength = 65535 * magnitude * gain / 10^8, with magnitude and gain clamped to 10000 and a
    // constant force's sign dropped: magnitude 5000 at gain 10000 gives 32767.
    HRESULT STDMETHODCALLTYPE CreateEffect(REFGUID effect, LPCDIEFFECT params, IDirectInputEffect** out,
                                           LPUNKNOWN) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!params || params->dwSize != sizeof(DIEFFECT)) return DIERR_INVALIDPARAM;
        if (!SDL_JoystickHasRumble(joy_)) return DIERR_UNSUPPORTED;
        uint64_t magnitude;
        if (effect == GUID_ConstantForce) {
            if (!params->lpvTypeSpecificParams || params->cbTypeSpecificParams != sizeof(DICONSTANTFORCE))
                return DIERR_INVALIDPARAM;
            LONG m = static_cast<const DICONSTANTFORCE*>(params->lpvTypeSpecificParams)->lMagnitude;
            magnitude = (uint64_t)std::min<LONG>(m < 0 ? -m : m, 10000);
        } else if (effect == GUID_Sine) {
            if (!params->lpvTypeSpecificParams || params->cbTypeSpecificParams != sizeof(DIPERIODIC))
                return DIERR_INVALIDPARAM;
            magnitude = std::min<DWORD>(
                static_cast<const DIPERIODIC*>(params->lpvTypeSpecificParams)->dwMagnitude, 10000);
        } else {
            return DIERR_UNSUPPORTED;
        }
        uint64_t gain = std::min<DWORD>(params->dwGain, 10000);
        WORD strength = (WORD)(65535u * magnitude * gain / (10000u * 10000u));
        RumbleEffect* e = new RumbleEffect(this, effect == GUID_Sine, strength);
        // Recorded so this device can detach the effect when it is destroyed.
        effects_.insert(e);
        *out = e;
        return DI_OK;
    }

    // Constant effects share the low-frequency slot and sine effects the high-frequency one, so
    // same-kind effects overwrite each other; both slots are resent each time, with SDL's 65,535
    // ms duration.
    void SetPlaying(bool sine, WORD strength) {
        (sine ? sine_ : constant_) = strength;
        SDL_JoystickRumble(joy_, constant_, sine_, 0xFFFF);
    }
    void Forget(RumbleEffect* e) { effects_.erase(e); }

  private:
    struct Axis {
        LONG min, max;
        int deadZone;
    };
    // Summed in 64 bits so wide ranges cannot overflow; 0..65535 gives 32767.
    static LONG Centre(const Axis& a) { return (LONG)(((int64_t)a.min + a.max) / 2); }
    // Negative raw values divide by 32768 and positive ones by 32767, so both ends reach exactly
    // ±10000. Raw 16384 on 0..65535 with dead zone 1000: v 5000, scaled 4000 * 10000 / 9000 =
    // 4444, result 32767 + 32767 * 4444 / 10000 = 47328.
    static LONG Scale(Sint16 raw, const Axis& a) {
        // Normalised to -10000..10000; the dead zone reads as centre, the rest spreads over the whole range.
        int64_t v = raw < 0 ? (int64_t)raw * 10000 / 32768 : (int64_t)raw * 10000 / 32767;
        int64_t mag = v < 0 ? -v : v;
        if (mag <= a.deadZone) return Centre(a);
        int64_t scaled = (mag - a.deadZone) * 10000 / (10000 - a.deadZone);
        int64_t half = ((int64_t)a.max - a.min) / 2;
        int64_t c = Centre(a);
        return (LONG)(v < 0 ? c - half * scaled / 10000 : c + half * scaled / 10000);
    }
    // Hundredths of a degree clockwise from up; centred and any other hat value read 0xFFFFFFFF,
    // meaning centred.
    static DWORD Pov(Uint8 hat) {
        switch (hat) {
        case SDL_HAT_UP:
            return 0;
        case SDL_HAT_RIGHTUP:
            return 4500;
        case SDL_HAT_RIGHT:
            return 9000;
        case SDL_HAT_RIGHTDOWN:
            return 13500;
        case SDL_HAT_DOWN:
            return 18000;
        case SDL_HAT_LEFTDOWN:
            return 22500;
        case SDL_HAT_LEFT:
            return 27000;
        case SDL_HAT_LEFTUP:
            return 31500;
        default:
            return 0xFFFFFFFF;
        }
    }

    SDL_Joystick* joy_;
    Axis axes_[6];
    std::set<RumbleEffect*> effects_;
    // The strengths most recently sent for each rumble slot; SetPlaying changes one and resends
    // both.
    WORD constant_ = 0, sine_ = 0;
};

// Iteration count and flags are ignored: Start just sends this effect's strength to its slot.
HRESULT RumbleEffect::Start(DWORD, DWORD) {
    if (!owner_) return DIERR_INPUTLOST;
    owner_->SetPlaying(sine_, strength_);
    return DI_OK;
}

HRESULT RumbleEffect::Stop() {
    if (!owner_) return DIERR_INPUTLOST;
    owner_->SetPlaying(sine_, 0);
    return DI_OK;
}

// A detached effect has nothing to silence; otherwise its slot is set to zero and the joystick
// forgets it.
RumbleEffect::~RumbleEffect() {
    if (owner_) {
        owner_->SetPlaying(sine_, 0);
        owner_->Forget(this);
    }
}

// Only the mark in Data2 and Data3 is checked; Data1 is taken as the SDL device index, which
// Describe range-checks against the current joystick count.
bool JoystickIndexFromGuid(REFGUID guid, int* index) {
    if (guid.Data2 != kJoyMark2 || guid.Data3 != kJoyMark3) return false;
    *index = (int)guid.Data1;
    return true;
}

// ---- the DirectInput object ----

class DirectInput8 : public ComObject<IDirectInput8A> {
  public:
    HRESULT STDMETHODCALLTYPE Initialize(HINSTANCE, DWORD version) override {
        // Only version 0x0800 initialises; every other method but CreateDevice's null check waits
        // for this.
        if (version != 0x0800) return DIERR_INVALIDPARAM;
        initialised_ = true;
        return DI_OK;
    }
    // Keyboard and mouse GUIDs are tried first; any other GUID must carry the joystick mark and
    // name an SDL index that exists now and opens, or DIERR_DEVICENOTREG is returned.
    HRESULT STDMETHODCALLTYPE CreateDevice(REFGUID guid, IDirectInputDevice8A** device, LPUNKNOWN) override {
        if (!device) return E_POINTER;
        *device = nullptr;
        if (!initialised_) return DIERR_NOTINITIALIZED;
        if (guid == GUID_SysKeyboard) {
            if (PlatformDirectInputFails("CreateDevice:Keyboard")) return DIERR_DEVICENOTREG;
            *device = new KeyboardDevice;
            return DI_OK;
        }
        if (guid == GUID_SysMouse) {
            if (PlatformDirectInputFails("CreateDevice:Mouse")) return DIERR_DEVICENOTREG;
            *device = new MouseDevice;
            return DI_OK;
        }
        int index;
        if (!JoystickIndexFromGuid(guid, &index)) return DIERR_DEVICENOTREG;
        if (PlatformDirectInputFails("CreateDevice:Joystick")) return DIERR_DEVICENOTREG;
        DIDEVICEINSTANCEA inst;
        if (!Describe(index, &inst)) return DIERR_DEVICENOTREG;
        SDL_Joystick* joy = SDL_JoystickOpen(index);
        if (!joy) return DIERR_DEVICENOTREG;
        *device = new JoystickDevice(joy, inst);
        return DI_OK;
    }
    // Only game controllers are enumerated: other classes, or joysticks SDL cannot provide, end
    // with DI_OK and no callbacks. DIENUM_STOP from the callback ends the loop early.
    HRESULT STDMETHODCALLTYPE EnumDevices(DWORD devType, LPDIENUMDEVICESCALLBACKA callback, LPVOID ref,
                                          DWORD) override {
        if (!callback) return DIERR_INVALIDPARAM;
        if (!initialised_) return DIERR_NOTINITIALIZED;
        if (devType != DI8DEVCLASS_GAMECTRL && devType != DI8DEVCLASS_ALL) return DI_OK;
        if (!PlatformEnsureJoysticks()) return DI_OK;
        SDL_JoystickUpdate();
        int n = SDL_NumJoysticks();
        for (int i = 0; i < n; ++i) {
            DIDEVICEINSTANCEA inst;
            if (!Describe(i, &inst)) continue;
            if (callback(&inst, ref) == DIENUM_STOP) break;
        }
        return DI_OK;
    }

  private:
    // guidInstance encodes the SDL index with the joystick mark; guidProduct is SDL's 16-byte
    // joystick GUID; the name, or "Joystick" when SDL has none, is passed through Utf8ToSjisLossy.
    static bool Describe(int index, DIDEVICEINSTANCEA* inst) {
        if (!PlatformEnsureJoysticks() || index < 0 || index >= SDL_NumJoysticks()) return false;
        memset(inst, 0, sizeof(*inst));
        inst->dwSize = sizeof(*inst);
        inst->guidInstance = GUID{(uint32_t)index, kJoyMark2, kJoyMark3, {0, 0, 0, 0, 0, 0, 0, 0}};
        SDL_JoystickGUID g = SDL_JoystickGetDeviceGUID(index);
        memcpy(&inst->guidProduct, g.data, sizeof(GUID));
        inst->dwDevType = DI8DEVCLASS_GAMECTRL;
        const char* name = SDL_JoystickNameForIndex(index);
        std::string sjis = Utf8ToSjisLossy(name ? name : "Joystick");
        snprintf(inst->tszInstanceName, MAX_PATH, "%s", sjis.c_str());
        snprintf(inst->tszProductName, MAX_PATH, "%s", sjis.c_str());
        return true;
    }
    bool initialised_ = false;
};

// Serves IID_IDirectInput8A and IID_IUnknown; a test-failed step reports the class as
// unregistered.
HRESULT CreateDirectInput8(REFIID riid, void** ppv) {
    if (PlatformDirectInputFails("DirectInput8Create")) return REGDB_E_CLASSNOTREG;
    if (riid != IID_IDirectInput8A && riid != IID_IUnknown) return E_NOINTERFACE;
    *ppv = static_cast<IDirectInput8A*>(new DirectInput8);
    return S_OK;
}

} // namespace

void RegisterDirectInputStandIn() {
    RegisterComClass(CLSID_DirectInput8, CreateDirectInput8);
}

// True only for a step name that TestFailDirectInput has added.
bool PlatformDirectInputFails(const char* step) {
    std::lock_guard<std::mutex> lock(g_failMutex);
    return g_failSteps.count(step) != 0;
}

// A null step clears every injected failure; otherwise the name is added, and adding it twice
// changes nothing.
void TestFailDirectInput(const char* step) {
    std::lock_guard<std::mutex> lock(g_failMutex);
    if (!step)
        g_failSteps.clear();
    else
        g_failSteps.insert(step);
}
