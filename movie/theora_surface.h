// Theora frames into the device's YUV offscreen surface: which format the device offers, and the
// wanted frame written in that format's layout.
#pragma once

struct TheoraDecoder;
struct TheoraFrameSlot;

// Locks the decoder's surface (up to three attempts, the surface made again after each failure)
// and writes the slot's 4:2:0 planes into it; sets the surface-updated flag when the lock held.
void WriteTheoraSurface(TheoraDecoder* decoder, const TheoraFrameSlot& slot);
