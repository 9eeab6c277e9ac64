// Test controls of the DirectShow stand-in.
#pragma once

#include "platform/dshow.h"

// Objects of the DirectShow layer alive now: graphs, filters, pins' owners, allocators, samples,
// enumerators and clocks made by the layer's base classes or classes.
long DShowLiveObjectCount();
// Threads of the DirectShow layer running now (streaming, worker and clock threads).
long DShowLiveThreadCount();
// The audio renderer behaves as on a machine without an audio device while set: it refuses to
// connect, so a graph renders without sound (VFW_S_AUDIO_NOT_RENDERED).
void SetDShowNoAudioDevice(bool noDevice);
// Takes a filter class out of the list intelligent connect tries (see RegisterDShowFilter).
void UnregisterDShowFilter(REFCLSID clsid);
