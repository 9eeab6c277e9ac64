// Music played through the multimedia device (MIDI). Not built yet: no music handle exists, so the
// notification finds nothing to do and the per-frame update reports no music playing.
#pragma once

int HandleMidiNotify();
int UpdateMusicPlayState();
