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
