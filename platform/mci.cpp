// No device is ever opened, so every command names an unknown device.
#include "platform/mci.h"

MCIERROR WINAPI mciSendCommandA(MCIDEVICEID, UINT, DWORD_PTR, DWORD_PTR) {
    return MCIERR_INVALID_DEVICE_ID;
}
