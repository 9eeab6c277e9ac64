// No codec is installed: nothing converts and no format is suggested.
#include "platform/acm.h"

MMRESULT WINAPI acmFormatSuggest(HACMDRIVER, LPWAVEFORMATEX source, LPWAVEFORMATEX dest, DWORD destSize,
                                 DWORD) {
    if (!source || !dest || destSize < sizeof(PCMWAVEFORMAT)) return MMSYSERR_INVALPARAM;
    return ACMERR_NOTPOSSIBLE;
}

MMRESULT WINAPI acmMetrics(HANDLE, UINT metric, LPVOID value) {
    if (!value) return MMSYSERR_INVALPARAM;
    if (metric != ACM_METRIC_MAX_SIZE_FORMAT) return MMSYSERR_NOTSUPPORTED;
    *static_cast<DWORD*>(value) = sizeof(WAVEFORMATEX);
    return MMSYSERR_NOERROR;
}
