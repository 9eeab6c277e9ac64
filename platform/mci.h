// Stand-in for MCI: a machine without a MIDI sequencer.
#pragma once

#include "platform/win32_types.h"

#define MCI_CLOSE 0x0804
#define MCI_PLAY 0x0806
#define MCI_NOTIFY 0x00000001L
#define MCI_FROM 0x00000004L
#define MCIERR_BASE 256
#define MCIERR_INVALID_DEVICE_ID (MCIERR_BASE + 1)

typedef DWORD MCIERROR;
typedef UINT MCIDEVICEID;

MCIERROR WINAPI mciSendCommandA(MCIDEVICEID device, UINT message, DWORD_PTR flags, DWORD_PTR param);
