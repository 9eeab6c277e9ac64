// Stand-in for the input method manager over SDL's text editing (see imm.cpp): compositions and results, no
// candidate lists, clauses or reading strings.
#pragma once

#include "platform/win32_types.h"

// Index values for ImmGetCompositionStringA and the flags carried in a WM_IME_COMPOSITION lParam;
// a result message carries GCS_COMPSTR, GCS_CURSORPOS and GCS_RESULTSTR together.
#define GCS_COMPREADSTR 0x0001
#define GCS_COMPSTR 0x0008
#define GCS_COMPATTR 0x0010
#define GCS_COMPCLAUSE 0x0020
#define GCS_CURSORPOS 0x0080
#define GCS_RESULTSTR 0x0800

#define IMN_CLOSECANDIDATE 0x0004
#define IMN_OPENCANDIDATE 0x0005
#define IMN_CHANGECANDIDATE 0x0003
// Sent by ImmSetOpenStatus as the wParam of WM_IME_NOTIFY to the active window, and only when the
// open status really changes.
#define IMN_SETOPENSTATUS 0x0008
#define IMN_SETCANDIDATEPOS 0x0009

// ImmNotifyIME acts only on this action with CPS_CANCEL; any other pair returns FALSE.
#define NI_COMPOSITIONSTR 0x0015
#define CPS_CANCEL 0x0004
#define SCS_SETSTR (GCS_COMPREADSTR | GCS_COMPSTR)

#define IMM_ERROR_NODATA (-1)
// Returned for a context other than the one ImmGetContext hands out, or for an unknown index.
#define IMM_ERROR_GENERAL (-2)

// Variable-length layout whose offsets run past dwOffset[1]; ImmGetCandidateListA returns 0 and
// never writes to it.
typedef struct tagCANDIDATELIST {
    DWORD dwSize;
    DWORD dwStyle;
    DWORD dwCount;
    DWORD dwSelection;
    DWORD dwPageStart;
    DWORD dwPageSize;
    DWORD dwOffset[1];
} CANDIDATELIST, *LPCANDIDATELIST;

BOOL WINAPI WINNLSEnableIME(HWND hwnd, BOOL enable);
HIMC WINAPI ImmGetContext(HWND hwnd);
BOOL WINAPI ImmReleaseContext(HWND hwnd, HIMC himc);
HWND WINAPI ImmGetDefaultIMEWnd(HWND hwnd);
// With a null buffer or a zero length it returns the string's full byte count; otherwise it
// returns the bytes copied, cut at bufferLen and with no terminator; GCS_CURSORPOS returns a
// Shift-JIS byte offset.
LONG WINAPI ImmGetCompositionStringA(HIMC himc, DWORD index, LPVOID buffer, DWORD bufferLen);
BOOL WINAPI ImmSetCompositionStringA(HIMC himc, DWORD index, LPVOID comp, DWORD compLen, LPVOID read,
                                     DWORD readLen);
DWORD WINAPI ImmGetCandidateListA(HIMC himc, DWORD index, LPCANDIDATELIST list, DWORD bufferLen);
BOOL WINAPI ImmGetOpenStatus(HIMC himc);
BOOL WINAPI ImmSetOpenStatus(HIMC himc, BOOL open);
BOOL WINAPI ImmNotifyIME(HIMC himc, DWORD action, DWORD index, DWORD value);
