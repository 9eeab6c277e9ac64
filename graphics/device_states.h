// The device states at the start of graphics on the device path, and their re-apply after the
// device has been re-created.
#pragma once

int SetDefaultDeviceStates();
int RestoreDeviceStatesAfterReset();
void ReapplyCachedDeviceStates();
int ResetDeviceStageStates();
