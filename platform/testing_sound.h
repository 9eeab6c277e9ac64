// Test controls: the DirectSound mixer.
#pragma once

#include "platform/win32_types.h"

#include <cstdint>
#include <vector>

// The next IDirectSound::Initialize opens no audio device; the mixer runs only when
// TestRunSoundMixer asks, at this output rate and channel count (1 or 2).
void TestUseManualSoundMixer(int rate, int channels);
// Back to the real device for the next Initialize.
void TestUseRealSoundDevice();
// The next IDirectSound::Initialize fails as on a machine without a sound device.
void TestSetNoSoundDevice(bool none);
// Capability flags and rate range that IDirectSound::GetCaps reports (0 flags: the defaults).
void TestSetSoundCaps(DWORD flags, DWORD minRate, DWORD maxRate);
// Mixes `frames` output frames on the manual clock and returns them (interleaved 16-bit).
std::vector<int16_t> TestRunSoundMixer(int frames);
// Keeps what the real device's mixer produces from now on; take it (and clear) with TestTakeMixedSound.
void TestCaptureMixedSound(bool on);
std::vector<int16_t> TestTakeMixedSound();
// Secondary buffers alive (including duplicates) and how many of them are playing.
int TestLiveSoundBuffers();
int TestPlayingSoundBuffers();
