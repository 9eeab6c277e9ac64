// Test controls: the graphics module.
#pragma once

// Start-up takes the device path whenever a device can be made (on by default); a test that needs
// the software path whatever the video driver offers switches it off.
void TestEnableDevicePath(bool on);
bool TestDevicePathEnabled();
