// Windows stand-in: multimedia joystick calls (the timer calls are in win32_kernel.h).
#pragma once

#include "platform/win32_types.h"

// Result codes from the joystick calls.
typedef UINT MMRESULT;

#define JOYERR_NOERROR 0
// joyGetDevCapsA and joyGetPosEx return JOYERR_PARMS for a number of 16 or above and
// JOYERR_UNPLUGGED for an index SDL does not list. They return MMSYSERR_INVALPARAM for a null
// record or a wrong size.
#define JOYERR_PARMS 165
#define JOYERR_UNPLUGGED 167
#define MMSYSERR_NODRIVER 6
#define MMSYSERR_INVALPARAM 11

// Joystick numbers are SDL device indices.
#define JOYSTICKID1 0
#define JOYSTICKID2 1

#define JOYCAPS_HASZ 0x0001
#define JOYCAPS_HASR 0x0002
#define JOYCAPS_HASU 0x0004
#define JOYCAPS_HASV 0x0008
#define JOYCAPS_HASPOV 0x0010

// Bits of JOYINFOEX::dwFlags that choose which fields joyGetPosEx fills. JOY_RETURNALL is all
// eight. JOY_RETURNPOV has no effect, because dwPOV is always 0xFFFF.
#define JOY_RETURNX 0x00000001
#define JOY_RETURNY 0x00000002
#define JOY_RETURNZ 0x00000004
#define JOY_RETURNR 0x00000008
#define JOY_RETURNU 0x00000010
#define JOY_RETURNV 0x00000020
#define JOY_RETURNPOV 0x00000040
#define JOY_RETURNBUTTONS 0x00000080
#define JOY_RETURNALL 0x000000FF

#define MAXPNAMELEN 32
#define MAX_JOYSTICKOEMVXDNAME 260

// The caller passes sizeof(JOYCAPSA) as the size. szRegKey and szOEMVxD come back empty.
typedef struct tagJOYCAPSA {
    WORD wMid;
    WORD wPid;
    CHAR szPname[MAXPNAMELEN];
    UINT wXmin, wXmax;
    UINT wYmin, wYmax;
    UINT wZmin, wZmax;
    UINT wNumButtons;
    UINT wPeriodMin, wPeriodMax;
    UINT wRmin, wRmax;
    UINT wUmin, wUmax;
    UINT wVmin, wVmax;
    UINT wCaps;
    UINT wMaxAxes;
    UINT wNumAxes;
    UINT wMaxButtons;
    CHAR szRegKey[MAXPNAMELEN];
    CHAR szOEMVxD[MAX_JOYSTICKOEMVXDNAME];
} JOYCAPSA, *LPJOYCAPSA;

// dwSize must equal sizeof(JOYINFOEX) before the call.
typedef struct joyinfoex_tag {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwXpos;
    DWORD dwYpos;
    DWORD dwZpos;
    DWORD dwRpos;
    DWORD dwUpos;
    DWORD dwVpos;
    DWORD dwButtons;
    DWORD dwButtonNumber;
    DWORD dwPOV;
    DWORD dwReserved1;
    DWORD dwReserved2;
} JOYINFOEX, *LPJOYINFOEX;

MMRESULT WINAPI joyGetDevCapsA(UINT_PTR joyId, LPJOYCAPSA caps, UINT size);
MMRESULT WINAPI joyGetPosEx(UINT joyId, LPJOYINFOEX info);
UINT WINAPI joyGetNumDevs();
