// Test controls of the MCI stand-in: a device that records the commands it gets and posts its
// notification to the window a play named, on request.
#pragma once

#include "platform/mci.h"

#include <vector>

struct TestMciCommand {
    UINT message;
    DWORD flags;
    DWORD from;
    DWORD_PTR callback;
};

// A new open device; its id is never 0.
MCIDEVICEID TestOpenRecordingMciDevice();
// The commands the device got, open or already closed; empty for an id never handed out.
std::vector<TestMciCommand> TestMciCommands(MCIDEVICEID device);
bool TestMciDeviceIsOpen(MCIDEVICEID device);
// Posts MM_MCINOTIFY (MCI_NOTIFY_SUCCESSFUL, the device id) to the window of the last play with
// MCI_NOTIFY; false when the device is closed or no play asked for a notification.
bool TestMciPostPlayEnd(MCIDEVICEID device);
// Forgets every recording device.
void TestResetMci();
