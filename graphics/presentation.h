// Frame presentation and vertical-blank pacing.
#pragma once

#include "platform/win32_types.h"

constexpr UINT_PTR FRONT_SCREEN_TIMER_ID = 32767;

int ShowBackScreen();
int PresentScreen(const RECT* rect);
void WaitVerticalBlankPaced();
// Measures the refresh interval and returns once it is known.
int MeasureRefreshInterval();
// Starts measuring the refresh interval on a thread of its own and returns at once; the interval and
// the last blank's time belong to that thread until FinishRefreshMeasurement, which every paced wait,
// every new measurement and the release of the DirectDraw object call first. Measures before
// returning, as MeasureRefreshInterval does, when no thread can be had or the clock is stepped by
// hand.
void StartRefreshMeasurement();
void FinishRefreshMeasurement();
// Starts the engine start's refresh measurement before its graphics start, on a DirectDraw object
// of the measurement's own, so that the window, input and sound set-up run during its wait; the
// graphics start's StartRefreshMeasurement then takes it as its own. Nothing is begun on a
// hand-stepped clock, when DirectDraw cannot be had, or when one begun early is under way already.
// Safe on another thread while the calling thread's start-up touches no measurement.
void BeginRefreshMeasurementEarly();
int CreateSubBackBuffer();
int EnsureSubBackBuffer();
int PresentKeepingBackBuffer();
void CALLBACK FrontScreenTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);

// An overlay drawn over each presented frame while `enabled` answers non-zero (the on-screen log
// registers itself here at start-up); none by default.
void SetScreenOverlay(int (*enabled)(), int (*draw)());
