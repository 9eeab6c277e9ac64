// Frame presentation and vertical-blank pacing.
#pragma once

#include "platform/win32_types.h"

constexpr UINT_PTR FRONT_SCREEN_TIMER_ID = 32767;

int ShowBackScreen();
int PresentScreen(const RECT* rect);
void WaitVerticalBlankPaced();
int MeasureRefreshInterval();
int CreateSubBackBuffer();
int EnsureSubBackBuffer();
int PresentKeepingBackBuffer();
void CALLBACK FrontScreenTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);

// An overlay drawn over each presented frame while `enabled` answers non-zero (the on-screen log
// registers itself here at start-up); none by default.
void SetScreenOverlay(int (*enabled)(), int (*draw)());
