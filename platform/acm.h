// Stand-in for the Audio Compression Manager: conversion streams from A-law, mu-law, IMA ADPCM,
// Microsoft ADPCM and MPEG audio (layers I-III) to 16-bit PCM of the same rate and channels.
#pragma once

#include "platform/mmreg.h"
#include "platform/mmsystem.h"
#include "platform/win32_kernel.h"

#ifndef MMSYSERR_NOERROR
// Each MMSYSERR value is defined here only when the included headers have not already defined it.
#define MMSYSERR_NOERROR 0
#endif
#ifndef MMSYSERR_INVALHANDLE
#define MMSYSERR_INVALHANDLE 5
#endif
#ifndef MMSYSERR_NOMEM
#define MMSYSERR_NOMEM 7
#endif
#ifndef MMSYSERR_NOTSUPPORTED
#define MMSYSERR_NOTSUPPORTED 8
#endif
#ifndef MMSYSERR_INVALFLAG
#define MMSYSERR_INVALFLAG 10
#endif

#define WAVE_FORMAT_ALAW 0x0006
#define WAVE_FORMAT_MULAW 0x0007
#define WAVE_FORMAT_IMA_ADPCM 0x0011
#define WAVE_FORMAT_MPEG 0x0050

DECLARE_HANDLE(HACMDRIVER);
// A stream handle holds the address of the stream object that acmStreamOpen allocates.
DECLARE_HANDLE(HACMSTREAM);
typedef HACMSTREAM* LPHACMSTREAM;
typedef struct wavefilter_tag WAVEFILTER, *LPWAVEFILTER;

#define ACMERR_BASE 512
// NOTPOSSIBLE marks formats or data that cannot be converted. UNPREPARED comes from convert and
// unprepare when a header lacks the PREPARED bit.
#define ACMERR_NOTPOSSIBLE (ACMERR_BASE + 0)
#define ACMERR_BUSY (ACMERR_BASE + 1)
#define ACMERR_UNPREPARED (ACMERR_BASE + 2)

#define ACM_FORMATSUGGESTF_WFORMATTAG 0x00010000L
#define ACM_METRIC_MAX_SIZE_FORMAT 50
#define ACM_STREAMOPENF_QUERY 0x00000001L
#define ACM_STREAMOPENF_NONREALTIME 0x00000004L
#define ACM_STREAMCONVERTF_BLOCKALIGN 0x00000004L
#define ACM_STREAMCONVERTF_START 0x00000010L
#define ACM_STREAMCONVERTF_END 0x00000020L
// SOURCE is zero, so acmStreamSize compares flags for equality instead of testing bits.
#define ACM_STREAMSIZEF_SOURCE 0x00000000L
#define ACM_STREAMSIZEF_DESTINATION 0x00000001L
// Bits in fdwStatus: prepare and unprepare set and clear PREPARED, and each convert sets DONE.
#define ACMSTREAMHEADER_STATUSF_DONE 0x00010000L
#define ACMSTREAMHEADER_STATUSF_PREPARED 0x00020000L

#define MPEGLAYER3_ID_MPEG 1

typedef struct tACMSTREAMHEADER {
    // Must be at least sizeof(ACMSTREAMHEADER), or prepare, unprepare and convert reject the
    // header.
    DWORD cbStruct;
    DWORD fdwStatus;
    DWORD_PTR dwUser;
    LPBYTE pbSrc;
    DWORD cbSrcLength;
    // acmStreamConvert writes these: the bytes of whole blocks or frames it consumed and produced.
    DWORD cbSrcLengthUsed;
    DWORD_PTR dwSrcUser;
    LPBYTE pbDst;
    DWORD cbDstLength;
    DWORD cbDstLengthUsed;
    DWORD_PTR dwDstUser;
    DWORD dwReservedDriver[10];
} ACMSTREAMHEADER, *LPACMSTREAMHEADER;

#pragma pack(push, 1)
// Packed to one-byte alignment, so the MPEG fields follow the 18-byte WAVEFORMATEX with no
// padding.
typedef struct mpeglayer3waveformat_tag {
    WAVEFORMATEX wfx;
    WORD wID;
    DWORD fdwFlags;
    WORD nBlockSize;
    WORD nFramesPerBlock;
    WORD nCodecDelay;
} MPEGLAYER3WAVEFORMAT;
#pragma pack(pop)
static_assert(sizeof(MPEGLAYER3WAVEFORMAT) == 30, "MPEGLAYER3WAVEFORMAT is 30 bytes");

MMRESULT WINAPI acmFormatSuggest(HACMDRIVER driver, LPWAVEFORMATEX source, LPWAVEFORMATEX dest,
                                 DWORD destSize, DWORD flags);
MMRESULT WINAPI acmMetrics(HANDLE object, UINT metric, LPVOID value);
MMRESULT WINAPI acmStreamOpen(LPHACMSTREAM stream, HACMDRIVER driver, LPWAVEFORMATEX source,
                              LPWAVEFORMATEX dest, LPWAVEFILTER filter, DWORD_PTR callback,
                              DWORD_PTR instance, DWORD flags);
MMRESULT WINAPI acmStreamClose(HACMSTREAM stream, DWORD flags);
MMRESULT WINAPI acmStreamPrepareHeader(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD flags);
MMRESULT WINAPI acmStreamUnprepareHeader(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD flags);
MMRESULT WINAPI acmStreamConvert(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD flags);
MMRESULT WINAPI acmStreamSize(HACMSTREAM stream, DWORD inputBytes, LPDWORD outputBytes, DWORD flags);
