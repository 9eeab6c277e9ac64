// Stand-in for the Audio Compression Manager: a machine without any codec installed.
#pragma once

#include "platform/mmreg.h"
#include "platform/mmsystem.h"
#include "platform/win32_kernel.h"

#ifndef MMSYSERR_NOERROR
#define MMSYSERR_NOERROR 0
#endif
#ifndef MMSYSERR_NOTSUPPORTED
#define MMSYSERR_NOTSUPPORTED 8
#endif

DECLARE_HANDLE(HACMDRIVER);

#define ACMERR_BASE 512
#define ACMERR_NOTPOSSIBLE (ACMERR_BASE + 0)
#define ACM_FORMATSUGGESTF_WFORMATTAG 0x00010000L
#define ACM_METRIC_MAX_SIZE_FORMAT 50

MMRESULT WINAPI acmFormatSuggest(HACMDRIVER driver, LPWAVEFORMATEX source, LPWAVEFORMATEX dest,
                                 DWORD destSize, DWORD flags);
MMRESULT WINAPI acmMetrics(HANDLE object, UINT metric, LPVOID value);
