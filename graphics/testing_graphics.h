// Test controls: the graphics module.
#pragma once

// Start-up takes the device path whenever a device can be made (on by default); a test that needs
// the software path whatever the video driver offers switches it off.
void TestEnableDevicePath(bool on);
bool TestDevicePathEnabled();

// Whether a refresh measurement is still running on a thread of its own.
bool TestRefreshMeasurementRunning();
// How many refresh measurements have begun in this process.
int TestRefreshMeasurementsBegun();
