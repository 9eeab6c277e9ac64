// Stand-in for DirectInput 8: system keyboard and mouse, joysticks with force feedback.
// The object is made with CoCreateInstance(CLSID_DirectInput8) and Initialize(instance, 0x0800).
#pragma once

#include "platform/com.h"
#include "platform/win32_types.h"

#define DIRECTINPUT_VERSION 0x0800

DEFINE_GUID(CLSID_DirectInput, 0x25E609E0, 0xB259, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
DEFINE_GUID(CLSID_DirectInput8, 0x25E609E4, 0xB259, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
DEFINE_GUID(IID_IDirectInput7A, 0x9A4CB684, 0x236D, 0x11D3, 0x8E, 0x9D, 0x00, 0xC0, 0x4F, 0x68, 0x44, 0xAE);
DEFINE_GUID(IID_IDirectInput8A, 0xBF798030, 0x483A, 0x4DA2, 0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00);
DEFINE_GUID(IID_IDirectInputDevice8A, 0x54D41080, 0xDC15, 0x4833, 0xA4, 0x1B, 0x74, 0x8F, 0x73, 0xA3, 0x81,
            0x79);
// Passed to IDirectInput8A::CreateDevice to open the system mouse or keyboard; a joystick is
// opened with the guidInstance that EnumDevices reports for it.
DEFINE_GUID(GUID_SysMouse, 0x6F1D2B60, 0xD5A0, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
DEFINE_GUID(GUID_SysKeyboard, 0x6F1D2B61, 0xD5A0, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
// Effect kinds for CreateEffect: a constant force takes a DICONSTANTFORCE as its type-specific
// parameters, and a sine takes a DIPERIODIC.
DEFINE_GUID(GUID_ConstantForce, 0x13541C20, 0x8E33, 0x11D0, 0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35);
DEFINE_GUID(GUID_Sine, 0x13541C23, 0x8E33, 0x11D0, 0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35);

// These three are success codes (high bit clear), so SUCCEEDED accepts them all; a caller that
// needs exactly DI_OK must compare for equality.
#define DI_OK S_OK
#define DI_NOTATTACHED S_FALSE
#define DI_POLLEDDEVICE ((HRESULT)0x00000002L)
// The error codes reuse general COM and Win32 results, all with the high bit set; a DIERR code
// therefore cannot be told apart from the same E_ code returned by another layer.
#define DIERR_INVALIDPARAM E_INVALIDARG
#define DIERR_UNSUPPORTED E_NOTIMPL
#define DIERR_DEVICENOTREG REGDB_E_CLASSNOTREG
#define DIERR_NOTINITIALIZED ((HRESULT)0x80070015L)
#define DIERR_NOTACQUIRED ((HRESULT)0x8007000CL)
#define DIERR_INPUTLOST ((HRESULT)0x8007001EL)
#define DIERR_OTHERAPPHASPRIO ((HRESULT)0x80070005L)
#define DIERR_ACQUIRED ((HRESULT)0x800700AAL)

// Device classes for EnumDevices' devType; DI8DEVCLASS_ALL (0) asks for every class.
#define DI8DEVCLASS_ALL 0
#define DI8DEVCLASS_DEVICE 1
#define DI8DEVCLASS_POINTER 2
#define DI8DEVCLASS_KEYBOARD 3
#define DI8DEVCLASS_GAMECTRL 4
#define DIEDFL_ALLDEVICES 0x00000000
#define DIEDFL_ATTACHEDONLY 0x00000001
#define DIENUM_STOP 0
#define DIENUM_CONTINUE 1

// SetCooperativeLevel takes one of the first pair ORed with one of the second, e.g.
// DISCL_NONEXCLUSIVE | DISCL_FOREGROUND = 0x6.
#define DISCL_EXCLUSIVE 0x00000001
#define DISCL_NONEXCLUSIVE 0x00000002
#define DISCL_FOREGROUND 0x00000004
#define DISCL_BACKGROUND 0x00000008

// With DIPH_DEVICE, dwObj is 0 and the property applies to the whole device; with DIPH_BYOFFSET,
// dwObj is a DIJOFS_ offset and the property applies to that one axis.
#define DIPH_DEVICE 0
#define DIPH_BYOFFSET 1
// Property ids are small integers cast to pointers and compared by address; they must never be
// dereferenced as GUIDs.
#define DIPROP_BUFFERSIZE ((const GUID*)1)
#define DIPROP_RANGE ((const GUID*)4)
#define DIPROP_DEADZONE ((const GUID*)5)

// Byte offsets of the axes in DIJOYSTATE, one 4-byte LONG apart; DIJOFS_RZ = 20 is lRz, which
// follows five LONGs.
#define DIJOFS_X 0
#define DIJOFS_Y 4
#define DIJOFS_Z 8
#define DIJOFS_RX 12
#define DIJOFS_RY 16
#define DIJOFS_RZ 20

// Magnitudes and gains are scaled to DI_FFNOMINALMAX, so 5000 is half strength; durations are in
// microseconds, so a quarter second is DI_SECONDS / 4 = 250000.
#define DI_FFNOMINALMAX 10000
#define DI_SECONDS 1000000
// DIEFFECT.dwFlags combines one way of naming axes (how rgdwAxes is read) with one coordinate
// system (how rglDirection is read).
#define DIEFF_OBJECTIDS 0x00000001
#define DIEFF_OBJECTOFFSETS 0x00000002
#define DIEFF_CARTESIAN 0x00000010
#define DIEFF_POLAR 0x00000020
#define DIEFF_SPHERICAL 0x00000040
#define DIEB_NOTRIGGER 0xFFFFFFFF
#define DIES_SOLO 0x00000001
#define DIES_NODOWNLOAD 0x80000000

// DirectInput scan codes used by the engine by name.
#define DIK_ESCAPE 0x01
#define DIK_MINUS 0x0C
#define DIK_RETURN 0x1C
#define DIK_LCONTROL 0x1D
#define DIK_A 0x1E
#define DIK_LSHIFT 0x2A
#define DIK_Z 0x2C
#define DIK_RSHIFT 0x36
#define DIK_SPACE 0x39
#define DIK_NUMPADENTER 0x9C
#define DIK_UP 0xC8
#define DIK_LEFT 0xCB
#define DIK_RIGHT 0xCD
#define DIK_DOWN 0xD0

// One object of a data format; dwOfs is where its value lands in the state buffer that
// GetDeviceState fills.
typedef struct _DIOBJECTDATAFORMAT {
    const GUID* pguid;
    DWORD dwOfs;
    DWORD dwType;
    DWORD dwFlags;
} DIOBJECTDATAFORMAT;

// dwDataSize is the size of the state buffer, and rgodf points to dwNumObjs entries.
typedef struct _DIDATAFORMAT {
    DWORD dwSize;
    DWORD dwObjSize;
    DWORD dwFlags;
    DWORD dwDataSize;
    DWORD dwNumObjs;
    const DIOBJECTDATAFORMAT* rgodf;
} DIDATAFORMAT, *LPDIDATAFORMAT;
typedef const DIDATAFORMAT* LPCDIDATAFORMAT;

extern const DIDATAFORMAT c_dfDIKeyboard;
extern const DIDATAFORMAT c_dfDIMouse;
extern const DIDATAFORMAT c_dfDIJoystick;

// dwSize is the size of the whole property struct and dwHeaderSize is that of this header: for a
// DIPROPRANGE these are 24 and 16, for a DIPROPDWORD 20 and 16.
typedef struct DIPROPHEADER {
    DWORD dwSize;
    DWORD dwHeaderSize;
    DWORD dwObj;
    DWORD dwHow;
} DIPROPHEADER, *LPDIPROPHEADER;
typedef const DIPROPHEADER* LPCDIPROPHEADER;

typedef struct DIPROPDWORD {
    DIPROPHEADER diph;
    DWORD dwData;
} DIPROPDWORD;

typedef struct DIPROPRANGE {
    DIPROPHEADER diph;
    LONG lMin;
    LONG lMax;
} DIPROPRANGE;

// Six axes (24 bytes) + two sliders (8) + four POV hats (16) + 32 buttons (32) = 80 bytes, the
// size that GetDeviceState is given with c_dfDIJoystick.
typedef struct DIJOYSTATE {
    LONG lX, lY, lZ;
    LONG lRx, lRy, lRz;
    LONG rglSlider[2];
    DWORD rgdwPOV[4];
    BYTE rgbButtons[32];
} DIJOYSTATE;
static_assert(sizeof(DIJOYSTATE) == 80, "DIJOYSTATE is 80 bytes");

// Three LONG axes (12 bytes) + four buttons (4) = 16 bytes.
typedef struct _DIMOUSESTATE {
    LONG lX, lY, lZ;
    BYTE rgbButtons[4];
} DIMOUSESTATE;

// The caller sets dwSize before GetDeviceInfo; guidInstance identifies this one device to
// CreateDevice.
typedef struct DIDEVICEINSTANCEA {
    DWORD dwSize;
    GUID guidInstance;
    GUID guidProduct;
    DWORD dwDevType;
    CHAR tszInstanceName[MAX_PATH];
    CHAR tszProductName[MAX_PATH];
    GUID guidFFDriver;
    WORD wUsagePage;
    WORD wUsage;
} DIDEVICEINSTANCEA, *LPDIDEVICEINSTANCEA;
typedef const DIDEVICEINSTANCEA* LPCDIDEVICEINSTANCEA;
// Gets each enumerated device together with the ref given to EnumDevices; returning DIENUM_STOP
// ends the enumeration after this device.
typedef BOOL(CALLBACK* LPDIENUMDEVICESCALLBACKA)(LPCDIDEVICEINSTANCEA, LPVOID);

typedef struct DIENVELOPE {
    DWORD dwSize;
    DWORD dwAttackLevel;
    DWORD dwAttackTime;
    DWORD dwFadeLevel;
    DWORD dwFadeTime;
} DIENVELOPE, *LPDIENVELOPE;

// dwPeriod is in microseconds (a 50 ms wave is 50000) and dwMagnitude is on the DI_FFNOMINALMAX
// scale.
typedef struct DIPERIODIC {
    DWORD dwMagnitude;
    LONG lOffset;
    DWORD dwPhase;
    DWORD dwPeriod;
} DIPERIODIC;

typedef struct DICONSTANTFORCE {
    LONG lMagnitude;
} DICONSTANTFORCE;

// cAxes counts the entries of both rgdwAxes and rglDirection; lpvTypeSpecificParams points to
// cbTypeSpecificParams bytes, a DICONSTANTFORCE or a DIPERIODIC that matches the GUID given to
// CreateEffect.
typedef struct DIEFFECT {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwDuration;
    DWORD dwSamplePeriod;
    DWORD dwGain;
    DWORD dwTriggerButton;
    DWORD dwTriggerRepeatInterval;
    DWORD cAxes;
    LPDWORD rgdwAxes;
    LPLONG rglDirection;
    LPDIENVELOPE lpEnvelope;
    DWORD cbTypeSpecificParams;
    LPVOID lpvTypeSpecificParams;
    DWORD dwStartDelay;
} DIEFFECT, *LPDIEFFECT;
typedef const DIEFFECT* LPCDIEFFECT;

struct IDirectInputEffect : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Start(DWORD iterations, DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
};
typedef IDirectInputEffect* LPDIRECTINPUTEFFECT;

// A device is set up with SetDataFormat and SetCooperativeLevel, then Acquire; after that, Poll
// and GetDeviceState read it, and DIERR_NOTACQUIRED or DIERR_INPUTLOST calls for another Acquire.
struct IDirectInputDevice8A : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetProperty(const GUID* property, LPDIPROPHEADER header) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProperty(const GUID* property, LPCDIPROPHEADER header) = 0;
    virtual HRESULT STDMETHODCALLTYPE Acquire() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unacquire() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceState(DWORD size, LPVOID data) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDataFormat(LPCDIDATAFORMAT format) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetEventNotification(HANDLE event) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND hwnd, DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceInfo(LPDIDEVICEINSTANCEA info) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateEffect(REFGUID effect, LPCDIEFFECT params,
                                                   IDirectInputEffect** out, LPUNKNOWN outer) = 0;
    virtual HRESULT STDMETHODCALLTYPE Poll() = 0;
};
typedef IDirectInputDevice8A* LPDIRECTINPUTDEVICE8A;

struct IDirectInput8A : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateDevice(REFGUID guid, IDirectInputDevice8A** device,
                                                   LPUNKNOWN outer) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumDevices(DWORD devType, LPDIENUMDEVICESCALLBACKA callback,
                                                  LPVOID ref, DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Initialize(HINSTANCE instance, DWORD version) = 0;
};
typedef IDirectInput8A* LPDIRECTINPUT8A;
