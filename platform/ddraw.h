// Stand-in for DirectDraw 7: the object serves the cooperative level and the vertical-blank wait.
#pragma once

#include "platform/com.h"

DEFINE_GUID(CLSID_DirectDraw7, 0x3c305196, 0x50db, 0x11d3, 0x9c, 0xfe, 0x00, 0xc0, 0x4f, 0xd9, 0x30, 0xc5);
DEFINE_GUID(IID_IDirectDraw7, 0x15e65ec0, 0x3b9c, 0x11d2, 0xb9, 0x2f, 0x00, 0x60, 0x97, 0x97, 0xea, 0x5b);

#define DD_OK S_OK
#define DDERR_GENERIC E_FAIL
#define DDERR_INVALIDPARAMS E_INVALIDARG
#define DDERR_NOTINITIALIZED ((HRESULT)0x800401F0L)
#define DDERR_ALREADYINITIALIZED ((HRESULT)0x88760005L)

#define DDSCL_FULLSCREEN 0x00000001
#define DDSCL_ALLOWREBOOT 0x00000002
#define DDSCL_NORMAL 0x00000008
#define DDSCL_EXCLUSIVE 0x00000010

#define DDWAITVB_BLOCKBEGIN 0x00000001
#define DDWAITVB_BLOCKBEGINEVENT 0x00000002
#define DDWAITVB_BLOCKEND 0x00000004

struct IDirectDraw7 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Initialize(GUID* driver) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND window, DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE WaitForVerticalBlank(DWORD flags, HANDLE event) = 0;
};
typedef IDirectDraw7* LPDIRECTDRAW7;

// Makes a DirectDraw 7 object, ready for use (no COM start and no Initialize needed). Only the
// display (driver null), IID_IDirectDraw7 and no outer object are served: anything else is refused
// with DDERR_INVALIDPARAMS.
HRESULT WINAPI DirectDrawCreateEx(GUID* driver, LPVOID* dd, REFIID iid, IUnknown* outer);

// Whether the vertical-blank waits follow the real clock. While the clock is stepped by hand (tests),
// each wait moves the clock that every thread reads: waits for blanks then belong on the thread that
// reads the clock after them.
BOOL DirectDrawBlanksFollowRealTime();
