// Test controls: the graphics module.
#pragma once

// Lets start-up take the device path when a device can be made (off by default: the engine keeps
// to the software renderer until the device path is complete).
void TestEnableDevicePath(bool on);
bool TestDevicePathEnabled();
